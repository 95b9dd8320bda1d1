/*
 * Describes one entry kind in a constant record and hands it, with a version map shared by the
 * whole process, to the generic BasicType.
 */
#include "tlog/pkg/types/hashedpeltod/hashedpeltod.h"

namespace varnel::types::hashedpeltod {
namespace {

const KindInfo& Info() {
  static const KindInfo info{std::string(kKind),
                             "0.0.1",
                             IsEnvelope<models::Hashedpeltod>,
                             "cannot unmarshal non-hashed Peltod types",
                             true,
                             "fetching hashed Peltod version implementation"};
  return info;
}

}  // namespace

std::shared_ptr<VersionEntryFactoryMap> VersionMap() {
  // Created on the first call and shared by every caller, so registration and lookup meet in one
  // map.
  static const auto map = std::make_shared<SemVerEntryFactoryMap>();
  return map;
}

std::unique_ptr<TypeImpl> New() { return std::make_unique<BasicType>(Info(), VersionMap()); }

}  // namespace varnel::types::hashedpeltod
