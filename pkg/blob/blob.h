// Loads the whole content of an input the user names on the command line: a
// local file path, an http:// or https:// URL, or env://NAME for the value
// of an environment variable, optionally checked against a sha256 or sha512
// digest. Key references, certificates, signatures, payloads and the initial
// TUF root all come in through here.
//
// Only a successful (2xx) HTTP answer counts as content; any other status is
// an error, so an error page is never mistaken for a key or a certificate.
// Safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel {

// The most a URL may answer: keys, certificates and signatures take a few
// KiB, payloads and TUF roots more, so the cap is generous but bounded.
inline constexpr uint64_t kMaxURLContentBytes = 32ull << 20;

// The reference has a scheme other than env://, http:// or https://
// (compared exactly). Message: "loading URL: unrecognized scheme: <Scheme>".
struct UnrecognizedSchemeError : ErrorDetail {
  std::string Scheme;  // the scheme with its "://", e.g. "file://"
};

// The content named by `ref`:
//   - no "://": a file path, cleaned lexically ("a//b/../c" reads "a/c");
//   - "env://NAME": the variable's value, read straight from the process
//     environment (set to "" gives empty content);
//   - "http://..." or "https://...": the body of a GET that follows
//     redirects and runs under `ctx`, at most kMaxURLContentBytes (a larger
//     answer is an error, the rest left unread).
Result<std::string> LoadFileOrURL(const Context& ctx, std::string_view ref);

// Like LoadFileOrURL, then compares the content's digest with `checksum`:
// "<hex>" (SHA-256) or "sha256:<hex>" or "sha512:<hex>", with the digest in
// lowercase hex. The checksum's form is checked before anything is loaded.
Result<std::string> LoadFileOrURLWithChecksum(const Context& ctx, std::string_view ref,
                                              std::string_view checksum);

}  // namespace varnel
