#include "tlog/pkg/types/peltod/peltod.h"

namespace varnel::types::peltod {
namespace {

const KindInfo& Info() {
  static const KindInfo info{
      std::string(kKind),
      "0.0.1",
      [](const models::ProposedEntry& entry) {
        return dynamic_cast<const models::Peltod*>(&entry) != nullptr;
      },
      [](const models::ProposedEntry& entry) {
        (void)entry;
        return Error::New("cannot unmarshal non-Peltod types");
      },
      [](const Error& err) { return Errorf("fetching Peltod version implementation: {}", err); },
  };
  return info;
}

}  // namespace

std::shared_ptr<VersionEntryFactoryMap> VersionMap() {
  static const auto map = std::make_shared<SemVerEntryFactoryMap>();
  return map;
}

std::unique_ptr<TypeImpl> New() { return std::make_unique<BasicType>(Info(), VersionMap()); }

}  // namespace varnel::types::peltod
