#include "cmd/varnel/cli/verify/verify_blob.h"

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "cmd/varnel/errors/errors.h"
#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "internal/ui/messages.h"
#include "pkg/blob/blob.h"
#include "pkg/signature/keys.h"

namespace varnel::verify {
namespace {

bool IsURL(std::string_view ref) { return ref.starts_with("http://") || ref.starts_with("https://"); }

// Standard base64 read the usual lenient way: line ends are skipped.
Result<std::string> DecodeBase64Lines(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c != '\r' && c != '\n') compact += c;
  }
  return Base64Decode(compact);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The older local bundle: a JSON object with the base64 signature, the
// signer's certificate and the log's promise.
struct LocalSignedPayload {
  std::string Base64Signature;
  bool has_cert = false;
  bool new_format = false;  // a protobuf bundle (it names its media type)
};

Result<LocalSignedPayload> ReadLocalBundle(const std::string& path) {
  auto file = FileReader::Open(path);
  if (!file) return Fail(file.error());
  auto text = ReadAll(*file);
  if (!text) return Fail(text.error());
  auto doc = ParseJson(*text);
  if (!doc) return Fail(doc.error());
  static constexpr std::string_view kFields[] = {"base64Signature", "cert", "peltoBundle"};
  LocalSignedPayload out;
  if (!doc->is_object()) return Fail(Errorf("reading bundle {}: not a JSON object", path));
  out.new_format = doc->FindExact("mediaType") != nullptr;
  if (const JsonValue* sig = doc->FindField("base64Signature", kFields); sig && sig->is_string()) {
    out.Base64Signature = sig->text();
  }
  if (const JsonValue* cert = doc->FindField("cert", kFields); cert && cert->is_string()) {
    out.has_cert = !cert->text().empty();
  }
  return out;
}

}  // namespace

Result<std::string> base64signature(const Context& ctx, const std::string& sig_ref) {
  if (sig_ref.empty()) return Fail(Error::New("missing flag '--signature'"));
  std::string raw;
  if (IsURL(sig_ref) || PathExists(sig_ref)) {
    auto loaded = LoadFileOrURL(ctx, sig_ref);
    if (!loaded) return Fail(loaded.error());
    raw = std::move(*loaded);
  } else {
    raw = sig_ref;
  }
  if (DecodeBase64Lines(raw)) return raw;
  return Base64Encode(raw);
}

Status VerifyBlobCmd::Exec(const Context& ctx, const std::string& blob_ref) {
  using errors::NewUnavailableError;
  if (HashAlgorithm == signature::Hash::kNone) HashAlgorithm = signature::Hash::kSHA256;
  if (options::NOf(KeyOpts.KeyRef, CertRef, KeyOpts.Sk, KeyOpts.BundlePath) == 0) {
    return Fail(Error::New(
        "provide a key with --key or --sk, a certificate to verify against with --certificate, or "
        "a bundle with --bundle"));
  }
  if (options::NOf(KeyOpts.KeyRef, CertVerifyOptions.CertIdentity, CertVerifyOptions.CertIdentityRegexp) > 1) {
    return Fail(options::NewKeyAndIdentityParseError());
  }
  if (options::NOf(KeyOpts.KeyRef, KeyOpts.Sk, CertRef) > 1) return Fail(options::NewPubKeyParseError());
  if (KeyOpts.KeyRef.empty()) {
    if (KeyOpts.Sk) return Fail(Errorf("loading verifier from key opts: {}", Error::New("unimplemented")));
    return Fail(NewUnavailableError("verification with a certificate or bundle (no --key)"));
  }
  std::optional<LocalSignedPayload> bundle;
  if (!KeyOpts.BundlePath.empty()) {
    auto b = ReadLocalBundle(KeyOpts.BundlePath);
    if (!b) return Fail(b.error());
    if (b->new_format) return Fail(NewUnavailableError("verification of new-format bundles"));
    if (b->has_cert) return Fail(NewUnavailableError("verification with the certificate of a bundle"));
    bundle = std::move(*b);
  }
  if (!TrustedRootPath.empty()) {
    return Fail(Error::New("--trusted-root only supported with --new-bundle-format"));
  }
  const bool signed_timestamps = !KeyOpts.TSACertChainPath.empty() || UseSignedTimestamps;
  if (!KeyOpts.RFC3161TimestampPath.empty() && !signed_timestamps) {
    return Fail(Error::New(
        "when specifying --rfc3161-timestamp-path, you must also specify --use-signed-timestamps or "
        "--timestamp-certificate-chain"));
  }
  if (signed_timestamps && KeyOpts.RFC3161TimestampPath.empty()) {
    return Fail(Error::New(
        "when specifying --use-signed-timestamps or --timestamp-certificate-chain, you must also "
        "specify --rfc3161-timestamp-path"));
  }
  if (signed_timestamps) return Fail(NewUnavailableError("RFC 3161 timestamp verification"));
  if (!IgnoreTlog) {
    return Fail(NewUnavailableError("transparency-log verification (use --insecure-ignore-tlog)"));
  }
  if (!CertChain.empty() || !CARoots.empty() || !CAIntermediates.empty() || !SCTRef.empty()) {
    return Fail(NewUnavailableError("certificate chains and SCTs with a key"));
  }

  auto verifier = signature::PublicKeyFromKeyRefWithHashAlgo(ctx, KeyOpts.KeyRef, HashAlgorithm);
  if (!verifier) return Fail(Errorf("loading verifier from key opts: {}", verifier.error()));
  // Without --signature the older bundle's signature is the one checked.
  auto sig_b64 = SigRef.empty() && bundle ? Result<std::string>(bundle->Base64Signature)
                                          : base64signature(ctx, SigRef);
  if (!sig_b64) return Fail(sig_b64.error());
  auto sig = DecodeBase64Lines(*sig_b64);
  if (!sig) return Fail(sig.error());

  std::unique_ptr<Reader> blob;
  if (blob_ref == "-") {
    blob = std::make_unique<signcommon::StdinReader>();
  } else if (IsURL(blob_ref)) {
    auto body = LoadFileOrURL(ctx, blob_ref);
    if (!body) return Fail(body.error());
    blob = std::make_unique<StringReader>(StringReader::Owning(std::move(*body)));
  } else {
    auto file = FileReader::Open(blob_ref);
    if (!file) return Fail(file.error());
    blob = std::make_unique<FileReader>(std::move(*file));
  }
  StringReader sig_reader(*sig);
  if (auto st = (*verifier)->VerifySignature(&sig_reader, blob.get(), {signature::WithContext(ctx)}); !st) {
    return st;
  }
  ui::Infof(ctx, "Verified OK");
  return {};
}

}  // namespace varnel::verify
