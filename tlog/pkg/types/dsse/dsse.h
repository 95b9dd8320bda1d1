// The front-end of the "dsse" kind (DSSE envelopes): its version map, into
// which each version registers at start-up, and its TypeImpl.
#pragma once

#include <memory>
#include <string_view>

#include "tlog/pkg/types/types.h"

namespace varnel::types::dsse {

inline constexpr std::string_view kKind = "dsse";

// The kind's one version map, shared by every front-end value.
std::shared_ptr<VersionEntryFactoryMap> VersionMap();

// A fresh front-end; the factory stored in the kind registry.
std::unique_ptr<TypeImpl> New();

}  // namespace varnel::types::dsse
