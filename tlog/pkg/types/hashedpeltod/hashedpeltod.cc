#include "tlog/pkg/types/hashedpeltod/hashedpeltod.h"

namespace varnel::types::hashedpeltod {
namespace {

const KindInfo& Info() {
  static const KindInfo info{
      std::string(kKind),
      "0.0.1",
      [](const models::ProposedEntry& entry) {
        return dynamic_cast<const models::Hashedpeltod*>(&entry) != nullptr;
      },
      [](const models::ProposedEntry& entry) {
        (void)entry;
        return Errorf("cannot unmarshal non-hashed Peltod types: {}", entry.Kind());
      },
      [](const Error& err) { return Errorf("fetching hashed Peltod version implementation: {}", err); },
  };
  return info;
}

}  // namespace

std::shared_ptr<VersionEntryFactoryMap> VersionMap() {
  static const auto map = std::make_shared<SemVerEntryFactoryMap>();
  return map;
}

std::unique_ptr<TypeImpl> New() { return std::make_unique<BasicType>(Info(), VersionMap()); }

}  // namespace varnel::types::hashedpeltod
