/*
 * Holds the constant lookup tables, version strings and key-selection errors that the option
 * records and run steps share. The tables and composed texts are function-local statics: each is
 * built on the first call, which C++ makes thread-safe, and callers then get a reference to that
 * same object.
 */
#include "cmd/varnel/cli/options/tables.h"

#include <fmt/format.h>

#include "internal/publicinstance/public_instance.h"
#include "varnel_version.h"

namespace varnel::options {

// Keys are lower case because HashAlgorithm() lowers the user's text before the lookup.
const std::map<std::string, signature::Hash>& supportedSignatureAlgorithms() {
  static const std::map<std::string, signature::Hash> table = {
      {"sha224", signature::Hash::kSHA224},
      {"sha256", signature::Hash::kSHA256},
      {"sha384", signature::Hash::kSHA384},
      {"sha512", signature::Hash::kSHA512},
  };
  return table;
}

std::string_view Version() { return VARNEL_VERSION_TEXT; }

// Chosen by the compile target, not the running machine: a 32-bit x86 build on a 64-bit host still
// says 386. The names follow Go's GOARCH values; 32-bit RISC-V falls through to unknown.
std::string_view BuildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

const std::string& uaString() {
  // The system name is a literal; for version 1.2.3 on x86-64 this gives "varnel/1.2.3 (linux;
  // amd64)".
  static const std::string ua = fmt::format("varnel/{} (linux; {})", Version(), BuildArch());
  return ua;
}

// Defines an accessor named fn whose list holds the remaining arguments in the order given.
#define VARNEL_EXTS(fn, ...)                               \
  const std::vector<std::string>& fn() {                   \
    static const std::vector<std::string> v = {__VA_ARGS__}; \
    return v;                                              \
  }
VARNEL_EXTS(privateKeyExts, "key")
VARNEL_EXTS(publicKeyExts, "pub")
VARNEL_EXTS(certificateExts, "cert", "crt", "pem")
VARNEL_EXTS(signatureExts, "sig")
VARNEL_EXTS(bundleExts, "bundle")
VARNEL_EXTS(sbomExts, "json", "xml", "spdx")
VARNEL_EXTS(logExts, "log")
VARNEL_EXTS(wasmExts, "wasm")
VARNEL_EXTS(peltoEntryTypes, "dsse", "intoto")
#undef VARNEL_EXTS

const std::string& SBOMDeprecationWarning() {
  static const std::string text = fmt::format(
      "WARNING: SBOM attachments are deprecated and support will be removed in a Varnel release "
      "soon after 2024-02-22 ({}). Instead, please use SBOM attestations.",
      publicinstance::kSBOMRemovalIssueURL);
  return text;
}

// The detail record carries no data; its type alone lets callers tell this error from the other
// two.
Error NewKeyParseError() {
  return Error::Typed("exactly one of: key reference (--key), or hardware token (--sk) must be provided",
                      std::make_shared<const KeyParseError>());
}

Error NewPubKeyParseError() {
  return Error::Typed(
      "exactly one of: key reference (--key), certificate (--cert) or hardware token (--sk) must be "
      "provided",
      std::make_shared<const PubKeyParseError>());
}

Error NewKeyAndIdentityParseError() {
  return Error::Typed(
      "exactly one of: key reference (--key) or certificate identity (--certificate-identity or "
      "--certificate-identity-regexp), must be provided. To determine which to use, inspect the "
      "bundle's 'verificationMaterial' field: if 'publicKey' is present, use key reference; if "
      "'certificate' or 'x509CertificateChain' is present, use certificate identity",
      std::make_shared<const KeyAndIdentityParseError>());
}

}  // namespace varnel::options
