/*
 * Parses the server's version text in two steps, a strict match of the whole text and then the
 * conversion of its three numbers, and compares the result with 1.21.
 */
#include "pkg/varnel/kubernetes/server_version.h"

#include <re2/re2.h>

#include <charconv>

#include "internal/base/format.h"

namespace varnel::kubernetes {

Result<SemanticVersion> ParseSemantic(std::string_view text) {
  static const RE2 kVersion(
      R"(\s*v?(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
      R"((?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?)");
  std::string major, minor, patch;
  SemanticVersion v;
  if (!RE2::FullMatch(text, kVersion, &major, &minor, &patch, &v.pre_release, &v.build)) {
    return Fail(Errorf("could not parse {} as version", Quote(text)));
  }
  for (auto [digits, out] : {std::pair{&major, &v.major}, {&minor, &v.minor}, {&patch, &v.patch}}) {
    // The pattern admits digits only, so overflow is what can fail here: 18446744073709551616
    // matches but does not fit into uint64_t.
    auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), *out);
    if (ec != std::errc() || end != digits->data() + digits->size()) {
      return Fail(Errorf("illegal version string {}", Quote(text)));
    }
  }
  return v;
}

bool SupportsImmutableSecrets(const SemanticVersion& v) { return v.major >= 1 && v.minor >= 21; }

}  // namespace varnel::kubernetes
