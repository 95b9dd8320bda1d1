#include "tlog/pkg/pki/pkitypes/pkitypes.h"

#include <re2/re2.h>

#include "internal/encoding/encoding.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::pki {
namespace {

// The characters of internationalised addresses allowed wherever a letter is.
#define VARNEL_UCS "\\x{00A0}-\\x{D7FF}\\x{F900}-\\x{FDCF}\\x{FDF0}-\\x{FFEF}"

constexpr const char* kEmailPattern =
    // local part: dot-atoms ...
    "^(?:(?:[A-Za-z0-9!#$%&'*+\\-/=?^_`{|}~" VARNEL_UCS "]+"
    "(?:\\.[A-Za-z0-9!#$%&'*+\\-/=?^_`{|}~" VARNEL_UCS "]+)*)"
    // ... or a quoted string with optional folding white space
    "|(?:\"(?:(?:[\\t ]*\\r\\n)?[\\t ]+)?"
    "(?:(?:[\\x{01}-\\x{08}\\x{0B}\\x{0C}\\x{0E}-\\x{1F}\\x{7F}!\\x{23}-\\x{5B}\\x{5D}-\\x{7E}" VARNEL_UCS
    "]|\\([\\x{01}-\\x{09}\\x{0B}\\x{0C}\\x{0D}-\\x{7F}" VARNEL_UCS "])"
    "(?:(?:[\\t ]*\\r\\n)?[\\t ]+)?)*"
    "(?:(?:[\\t ]*\\r\\n)?[\\t ]+)?\"))"
    "@"
    // domain: labels each followed by a dot, then a final label that
    // neither starts nor ends with a digit, and an optional final dot
    "(?:(?:[A-Za-z0-9" VARNEL_UCS "]|[A-Za-z0-9" VARNEL_UCS "][A-Za-z0-9\\-._~" VARNEL_UCS
    "]*[A-Za-z0-9" VARNEL_UCS "])\\.)+"
    "(?:[A-Za-z" VARNEL_UCS "]|[A-Za-z" VARNEL_UCS "][A-Za-z0-9\\-_~" VARNEL_UCS "]*[A-Za-z" VARNEL_UCS
    "])\\.?$";

#undef VARNEL_UCS

}  // namespace

bool IsValidEmail(std::string_view text) {
  static const RE2 pattern(kEmailPattern);
  return RE2::FullMatch(text, pattern);
}

std::string Sha256Hex(std::string_view data) {
  return HexEncode(signature::Digest(signature::Hash::kSHA256, data));
}

}  // namespace varnel::pki
