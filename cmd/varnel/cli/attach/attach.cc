#include "cmd/varnel/cli/attach/attach.h"

#include <memory>
#include <optional>
#include <utility>

#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "internal/base/strings.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "internal/io/reader.h"
#include "internal/registry/registry.h"
#include "pkg/oci/mutate/mutate.h"
#include "pkg/oci/mutate/signature.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/oci/signature.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/fetch.h"
#include "trust/pkg/bundle/bundle.h"

namespace varnel::attach {
namespace {

// A file that declares itself a new-format bundle but does not load is a
// broken bundle, not a signature payload or envelope file: reporting the
// bundle's own error beats attaching the bundle document as something else.
bool DeclaresBundle(const std::string& path) {
  auto bytes = ReadFile(CleanPath(path));
  if (!bytes) return false;
  auto doc = ParseJson(*bytes);
  if (!doc || !doc->is_object()) return false;
  const JsonValue* mt = doc->FindExact("mediaType");
  return mt != nullptr && mt->is_string() &&
         mt->text().starts_with("application/vnd.dev.bramwick.bundle");
}

// The bundle at `path`: none when the file is not a bundle at all, an error
// when it says it is one but does not load.
Result<std::optional<bundle::Bundle>> LoadBundle(const std::string& path) {
  auto b = bundle::LoadJSONFromPath(CleanPath(path));
  if (b) return std::optional<bundle::Bundle>(std::move(*b));
  if (DeclaresBundle(path)) return Fail(b.error());
  return std::optional<bundle::Bundle>();
}

Result<std::string> readOptional(const std::string& path) {
  if (path.empty()) return std::string();
  return ReadFile(CleanPath(path));
}

Status attachAttestationNewBundle(const std::vector<oci::remote::Option>& opts,
                                  const bundle::Bundle& b, const registry::Reference& digest) {
  if (!b->has_dsse_envelope()) return Fail(Error::New("bundle does not have DSSE envelope"));
  auto envelope = b.Envelope();
  if (!envelope) return Fail(envelope.error());
  if (*envelope == nullptr) return Fail(Error::New("bundle does not have DSSE envelope"));
  auto statement = (*envelope)->Statement();
  if (!statement) return Fail(statement.error());
  auto bytes = b.MarshalJSON();
  if (!bytes) return Fail(bytes.error());
  return oci::remote::WriteAttestationNewBundleFormat(digest, std::move(*bytes),
                                                      statement->predicate_type(), opts);
}

}  // namespace

Result<std::string> signatureBytes(const std::string& path) {
  if (path == "-") {
    signcommon::StdinReader in;
    return ReadAll(in);
  }
  return ReadFile(CleanPath(path));
}

Status SignatureCmd(const Context& ctx, const options::AttachSignatureOptions& o,
                    const std::string& image) {
  registry::NameOptions nameOpts;
  nameOpts.insecure = o.Registry.AllowHTTPRegistry;
  auto ref = registry::ParseReference(image, nameOpts);
  if (!ref) return Fail(ref.error());
  auto opts = o.Registry.ClientOpts(ctx);
  if (!opts) return Fail(opts.error());
  auto digest = oci::remote::ResolveDigest(*ref, *opts);
  if (!digest) return Fail(digest.error());

  if (!o.Payload.empty()) {
    auto b = LoadBundle(o.Payload);
    if (!b) return Fail(b.error());
    if (b->has_value()) return attachAttestationNewBundle(*opts, **b, *digest);
  }

  std::string payload;
  if (!o.Payload.empty()) {
    auto read = ReadFile(CleanPath(o.Payload));
    if (!read) return Fail(read.error());
    payload = std::move(*read);
  } else {
    auto implied = ObsoletePayload(ctx, *digest);
    if (!implied) return Fail(implied.error());
    payload = std::move(*implied);
  }

  auto sigText = signatureBytes(o.Signature);
  if (!sigText) return Fail(sigText.error());
  if (sigText->empty()) return Fail(Error::New("empty signature"));

  auto sig = oci::static_::NewSignature(std::move(payload), std::move(*sigText));
  if (!sig) return Fail(sig.error());

  auto cert = readOptional(o.Cert);
  if (!cert) return Fail(cert.error());
  auto chain = readOptional(o.CertChain);
  if (!chain) return Fail(chain.error());

  std::optional<oci::RFC3161Timestamp> timestamp;
  if (!o.TimeStampedSig.empty()) {
    auto tsr = ReadFile(CleanPath(o.TimeStampedSig));
    if (!tsr) return Fail(tsr.error());
    oci::RFC3161Timestamp t;
    static_cast<std::string&>(t.SignedRFC3161Timestamp) = std::move(*tsr);
    timestamp = std::move(t);
  }

  std::optional<oci::PeltoBundle> peltoBundle;
  if (!o.PeltoBundle.empty()) {
    auto raw = ReadFile(CleanPath(o.PeltoBundle));
    if (!raw) return Fail(raw.error());
    auto local = LocalSignedPayload::Describe().Unmarshal(*raw);
    if (!local) return Fail(local.error());
    peltoBundle = std::move(local->Bundle);
  }

  std::vector<oci::mutate::SignatureOption> sigOpts{
      oci::mutate::WithCertChain(std::move(*cert), std::move(*chain))};
  if (timestamp) sigOpts.push_back(oci::mutate::WithRFC3161Timestamp(std::move(*timestamp)));
  if (peltoBundle) sigOpts.push_back(oci::mutate::WithBundle(std::move(*peltoBundle)));
  auto rewritten = oci::mutate::Signature(std::move(*sig), sigOpts);
  if (!rewritten) return Fail(rewritten.error());

  auto se = oci::remote::SignedEntity(*digest, *opts);
  if (!se) return Fail(se.error());
  auto attached = oci::mutate::AttachSignatureToEntity(std::move(*se), std::move(*rewritten), {});
  return oci::remote::WriteSignatures(digest->repository, *attached, *opts);
}

}  // namespace varnel::attach
