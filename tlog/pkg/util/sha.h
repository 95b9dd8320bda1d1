// Algorithm prefixes on hex digests ("sha256:abc..."), chosen and read by
// the digest's length when no prefix is given. The hex itself is not
// checked here.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "signing/pkg/signature/hash.h"

namespace varnel::util {

// The input unchanged when it already has exactly one ":"; else the prefix
// its length implies (40 "sha1:", 64 "sha256:", 96 "sha384:", 128
// "sha512:", none otherwise) followed by the input.
std::string PrefixSHA(std::string_view digest);

// The algorithm a prefix names (or the length implies, when there is not
// exactly one ":") and the hex text; Hash::kNone and "" when unknown.
std::pair<signature::Hash, std::string> UnprefixSHA(std::string_view digest);

}  // namespace varnel::util
