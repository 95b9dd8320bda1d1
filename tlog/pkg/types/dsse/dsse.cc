/*
 * Hands BasicType the kind's description and version map. Both are function-local statics built on
 * first use, so a version that registers at start-up finds the map ready, whatever the
 * initialization order.
 */
#include "tlog/pkg/types/dsse/dsse.h"

namespace varnel::types::dsse {
namespace {

const KindInfo& Info() {
  static const KindInfo info{std::string(kKind),
                             "0.0.1",
                             IsEnvelope<models::DSSE>,
                             "cannot unmarshal non-DSSE types",
                             false,
                             "fetching DSSE version implementation"};
  return info;
}

}  // namespace

std::shared_ptr<VersionEntryFactoryMap> VersionMap() {
  static const auto map = std::make_shared<SemVerEntryFactoryMap>();
  return map;
}

std::unique_ptr<TypeImpl> New() { return std::make_unique<BasicType>(Info(), VersionMap()); }

}  // namespace varnel::types::dsse
