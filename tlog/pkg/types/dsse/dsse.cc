#include "tlog/pkg/types/dsse/dsse.h"

namespace varnel::types::dsse {
namespace {

const KindInfo& Info() {
  static const KindInfo info{
      std::string(kKind),
      "0.0.1",
      [](const models::ProposedEntry& entry) {
        return dynamic_cast<const models::DSSE*>(&entry) != nullptr;
      },
      [](const models::ProposedEntry& entry) {
        (void)entry;
        return Error::New("cannot unmarshal non-DSSE types");
      },
      [](const Error& err) { return Errorf("fetching DSSE version implementation: {}", err); },
  };
  return info;
}

}  // namespace

std::shared_ptr<VersionEntryFactoryMap> VersionMap() {
  static const auto map = std::make_shared<SemVerEntryFactoryMap>();
  return map;
}

std::unique_ptr<TypeImpl> New() { return std::make_unique<BasicType>(Info(), VersionMap()); }

}  // namespace varnel::types::dsse
