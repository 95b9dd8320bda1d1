// The cluster server's version, read to decide whether a secret can be made
// immutable (a feature of servers from 1.21 on).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel::kubernetes {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

// Strict semantic version: optional leading blanks and "v", exactly three
// numeric parts without leading zeros, optional "-pre.release" and
// "+build" parts. Anything else fails.
Result<SemanticVersion> ParseSemantic(std::string_view text);

// Whether a server of this version accepts immutable secrets.
bool SupportsImmutableSecrets(const SemanticVersion& v);

}  // namespace varnel::kubernetes
