/*
 * Adds or reads the algorithm name in front of a hex digest. Both functions first ask whether the
 * text holds exactly one colon; if so the prefix decides, and if not the length of the whole text
 * does.
 */
#include "tlog/pkg/util/sha.h"

#include <algorithm>

namespace varnel::util {
namespace {

bool HasOnePrefix(std::string_view digest) { return std::ranges::count(digest, ':') == 1; }

// Lengths are in hex digits, two per byte: a 20-byte SHA-1 digest has 40 and a 32-byte SHA-256
// digest has 64.
signature::Hash HashOfLength(size_t length) {
  switch (length) {
    case 40: return signature::Hash::kSHA1;
    case 64: return signature::Hash::kSHA256;
    case 96: return signature::Hash::kSHA384;
    case 128: return signature::Hash::kSHA512;
    default: return signature::Hash::kNone;
  }
}

}  // namespace

std::string PrefixSHA(std::string_view digest) {
  // The name before the colon is not looked at here, so "md5:abc" comes back unchanged.
  if (HasOnePrefix(digest)) return std::string(digest);
  std::string_view prefix;
  switch (HashOfLength(digest.size())) {
    case signature::Hash::kSHA1: prefix = "sha1:"; break;
    case signature::Hash::kSHA256: prefix = "sha256:"; break;
    case signature::Hash::kSHA384: prefix = "sha384:"; break;
    case signature::Hash::kSHA512: prefix = "sha512:"; break;
    default: break;
  }
  return std::string(prefix).append(digest);
}

std::pair<signature::Hash, std::string> UnprefixSHA(std::string_view digest) {
  if (HasOnePrefix(digest)) {
    size_t colon = digest.find(':');
    std::string_view name = digest.substr(0, colon);
    signature::Hash hash = signature::Hash::kNone;
    if (name == "sha1") hash = signature::Hash::kSHA1;
    if (name == "sha256") hash = signature::Hash::kSHA256;
    if (name == "sha384") hash = signature::Hash::kSHA384;
    if (name == "sha512") hash = signature::Hash::kSHA512;
    // The match is exact and case-sensitive, so "SHA256:" followed by 64 digits is unknown, and
    // the length is not tried as a fallback.
    if (hash == signature::Hash::kNone) return {hash, ""};
    return {hash, std::string(digest.substr(colon + 1))};
  }
  signature::Hash hash = HashOfLength(digest.size());
  if (hash == signature::Hash::kNone) return {hash, ""};
  return {hash, std::string(digest)};
}

}  // namespace varnel::util
