/*
 * Builds the peltod front-end as a BasicType over fixed kind facts and one process-wide version
 * map.
 */
#include "tlog/pkg/types/peltod/peltod.h"

namespace varnel::types::peltod {
namespace {

const KindInfo& Info() {
  static const KindInfo info{std::string(kKind),
                             "0.0.1",
                             IsEnvelope<models::Peltod>,
                             "cannot unmarshal non-Peltod types",
                             false,
                             "fetching Peltod version implementation"};
  return info;
}

}  // namespace

std::shared_ptr<VersionEntryFactoryMap> VersionMap() {
  // Every call returns this same map, so a version added by v001::Register is seen by front-ends
  // from New.
  static const auto map = std::make_shared<SemVerEntryFactoryMap>();
  return map;
}

std::unique_ptr<TypeImpl> New() { return std::make_unique<BasicType>(Info(), VersionMap()); }

}  // namespace varnel::types::peltod
