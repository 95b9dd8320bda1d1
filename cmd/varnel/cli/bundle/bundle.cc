/*
 * Turns the command's options into one serialized bundle, written to a file or to standard output.
 * Exec checks the flags, has ReadPieces decode the input files into a Pieces value, loads the key,
 * makes the log client when an address is given, and passes everything to AssembleNewBundle. That
 * function digests the artifact, builds either DSSE or message-signature content, looks up the log
 * entry through FindOneEntry, and lets the bundle library validate the result. Nothing is kept
 * between calls, and an error from a step ends the command before output starts.
 */
#include "cmd/varnel/cli/bundle/bundle.h"

#include <unistd.h>

#include <memory>
#include <string_view>
#include <utility>

#include "cmd/varnel/cli/pelto/pelto.h"
#include "cmd/varnel/cli/verify/verify_blob.h"
#include "cmd/varnel/cli/verify/verify_setup.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/io/writer.h"
#include "internal/ui/messages.h"
#include "pkg/oci/signature.h"
#include "pkg/varnel/bundle/bundle.h"
#include "pkg/varnel/check_opts.h"
#include "pkg/varnel/fetch.h"
#include "pkg/varnel/keys/hash_reader.h"
#include "pkg/varnel/tlog.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/hash.h"
#include "tlog/pkg/types/kinds/kinds.h"

namespace varnel::cli::bundle {
namespace {

constexpr char kMediaType[] = "application/vnd.dev.bramwick.bundle+json;version=0.3";

// Without a log there is nothing to search for the entry the bundle must
// carry, so the command stops before it reads anything.
constexpr char kNeedLog[] =
    "--pelto-url must not be empty unless --ignore-tlog is set: the bundle's transparency log "
    "entry is looked up there";

// The SHA-256 of the artifact, read as a stream in blocks.
Result<std::string> StreamedDigest(const Context& ctx, const std::string& artifact) {
  auto blob = verify::OpenBlob(ctx, artifact);
  if (!blob) return Fail(blob.error());
  return DigestOfStream(**blob, signature::Hash::kSHA256);
}

// What the command reads from its files before assembling.
struct Pieces {
  // Decoded signature bytes, not base64 text. May be set together with an envelope, in which case
  // AssembleNewBundle builds the content from the envelope.
  std::string signature;
  std::string timestamp;
  // Counts as absent while its Signatures list is empty; there is no separate flag for it.
  dsse::Envelope envelope;
  // When set, it takes the place of the loaded key, both in the log search and in the bundle's
  // verification material.
  std::optional<Certificate> cert;
};

// The older blob-bundle file: its certificate and its signature, which is a
// DSSE envelope when it decodes to one.
Status ReadOlderBundle(const std::string& path, Pieces& p) {
  auto local = FetchLocalSignedPayloadFromPath(path);
  if (!local) return Fail(local.error());
  if (!*local) return {};  // the literal null holds no pieces
  if (!(*local)->Cert.empty()) {
    auto pem = Base64DecodeLenient((*local)->Cert);
    if (!pem) return Fail(pem.error());
    auto certs = UnmarshalCertificatesFromPEM(*pem);
    if (!certs) return Fail(certs.error());
    // An empty list is not a parse error: a "cert" that decodes to a lone line end gets here with
    // zero certificates. The check also protects the front() call below.
    if (certs->empty()) return Fail(Error::New("no certs found in bundle"));
    // Only the first certificate is kept; any chain after it is not carried over.
    p.cert = std::move(certs->front());
  }
  if (!(*local)->Base64Signature.empty()) {
    auto decoded = Base64DecodeLenient((*local)->Base64Signature);
    if (!decoded) return Fail(decoded.error());
    // A failed parse is not an error here. It means the decoded bytes are a raw signature, so they
    // are stored unchanged.
    if (auto envelope = dsse::ParseEnvelope(*decoded)) {
      p.envelope = std::move(*envelope);
    } else {
      p.signature = std::move(*decoded);
    }
  }
  return {};
}

// A file holding standard base64 text (line ends ignored), decoded.
Result<std::string> ReadBase64File(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return Fail(text.error());
  return Base64DecodeLenient(*text);
}

// Order decides precedence: the older bundle is read first, and each dedicated file then
// overwrites the piece it supplies. With --bundle and --certificate both given, the signature can
// come from the bundle while the certificate comes from the file. A piece that no option supplies
// stays empty.
Result<Pieces> ReadPieces(const CreateCmd& cmd) {
  Pieces p;
  if (!cmd.BundlePath.empty()) {
    if (auto st = ReadOlderBundle(cmd.BundlePath, p); !st) return Fail(st.error());
  }
  if (!cmd.SignaturePath.empty()) {
    auto sig = ReadBase64File(cmd.SignaturePath);
    if (!sig) return Fail(sig.error());
    p.signature = std::move(*sig);
  }
  if (!cmd.RFC3161TimestampPath.empty()) {
    auto text = ReadFile(cmd.RFC3161TimestampPath);
    if (!text) return Fail(text.error());
    auto stamp = oci::RFC3161Timestamp::Describe().Unmarshal(*text);
    if (!stamp) return Fail(stamp.error());
    p.timestamp = std::move(stamp->SignedRFC3161Timestamp);
  }
  // The file is base64 around PEM, so there are two layers to undo before the DER. A plain PEM
  // file already fails at the base64 step.
  if (!cmd.CertificatePath.empty()) {
    auto pem = ReadBase64File(cmd.CertificatePath);
    if (!pem) return Fail(pem.error());
    auto block = DecodePem(*pem);
    if (!block) return Fail(Error::New("unable to decode provided certificate"));
    auto cert = Certificate::ParseDER(block->bytes);
    if (!cert) return Fail(cert.error());
    p.cert = std::move(*cert);
  }
  // Unlike the signature and certificate files, this one holds the envelope JSON directly, without
  // outer base64. A parse failure ends the command, since there is no raw-signature reading to
  // fall back on.
  if (!cmd.AttestationPath.empty()) {
    auto text = ReadFile(cmd.AttestationPath);
    if (!text) return Fail(text.error());
    auto envelope = dsse::ParseEnvelope(*text);
    if (!envelope) return Fail(envelope.error());
    p.envelope = std::move(*envelope);
  }
  return p;
}

// The PEM the signer's log entry was made with: the certificate's, else the
// verifier's public key, else empty.
Result<std::string> SignerPem(const std::optional<Certificate>& cert,
                              const signature::Verifier* verifier) {
  if (cert) return MarshalCertificateToPEM(*cert);
  // With neither certificate nor key, the search goes ahead with an empty PEM instead of failing
  // here.
  if (verifier == nullptr) return std::string();
  auto key = verifier->PublicKey();
  if (!key) return Fail(key.error());
  return MarshalPublicKeyToPEM(*key);
}

// The one log entry of the signature (or, with an envelope that has
// signatures, of the envelope). `artifact_bytes` is the search payload of a
// raw signature.
Result<models::LogEntryAnon> FindOneEntry(const Context& ctx, ::varnel::client::Pelto& pelto,
                                          const std::string& sig, const dsse::Envelope& envelope,
                                          const std::string& artifact_bytes,
                                          const std::optional<Certificate>& cert,
                                          const signature::Verifier* verifier) {
  auto pem = SignerPem(cert, verifier);
  if (!pem) return Fail(pem.error());
  // Declared at function level because payload may point into envelope_json and must remain valid
  // through the search.
  std::string signature_text, envelope_json;
  std::string_view payload = artifact_bytes;  // not copied: it may be large
  // An envelope is searched for by its whole JSON with an empty signature text; a raw signature is
  // searched for by its base64 text and the artifact's bytes.
  if (!envelope.Signatures.empty()) {
    envelope_json = dsse::MarshalEnvelope(envelope);
    payload = envelope_json;
  } else {
    signature_text = Base64Encode(sig);
  }
  auto entries = FindTlogEntry(ctx, pelto, signature_text, payload, *pem);
  if (!entries) return Fail(entries.error());
  // Exactly one match is accepted. An envelope logged both as a dsse and as an intoto entry gives
  // two, and the command does not choose between them.
  if (entries->empty()) return Fail(Error::New("unable to find tlog entry"));
  if (entries->size() > 1) return Fail(Error::New("too many tlog entries; should only have 1"));
  return std::move(entries->front());
}

}  // namespace

Result<::varnel::bundle::Bundle> AssembleNewBundle(
    const Context& ctx, const std::string& sig, const std::string& timestamp,
    const dsse::Envelope& envelope, const std::string& artifact,
    const std::optional<Certificate>& cert, bool ignore_tlog, const signature::Verifier* verifier,
    ::varnel::client::Pelto* pelto) {
  // Exec makes a similar check on the address, but direct callers arrive here without it, and
  // pelto is dereferenced for the search below.
  if (!ignore_tlog && pelto == nullptr) return Fail(Error::New(kNeedLog));
  // The proposed entries of the search, the entry's conversion and the
  // bundle's validation all read entry kinds.
  types::kinds::RegisterKinds();
  const bool has_envelope = !envelope.Signatures.empty();

  // Only a raw signature's search needs the artifact's bytes; otherwise the
  // digest is taken as the artifact streams past.
  std::string artifact_bytes, digest;
  // The artifact is read once in either branch. That matters for "-", because standard input
  // cannot be read a second time to get the digest after the bytes.
  if (!ignore_tlog && !has_envelope) {
    auto bytes = verify::payloadBytes(ctx, artifact);
    if (!bytes) return Fail(bytes.error());
    artifact_bytes = std::move(*bytes);
    digest = signature::Digest(signature::Hash::kSHA256, artifact_bytes);
  } else {
    auto streamed = StreamedDigest(ctx, artifact);
    if (!streamed) return Fail(streamed.error());
    digest = std::move(*streamed);
  }

  ::varnel::bundle::BundleMessage content;
  if (has_envelope) {
    if (envelope.Signatures.size() > 1) {
      ui::Warnf(ctx, "the DSSE envelope holds {} signatures; only the first is kept, {} dropped",
                envelope.Signatures.size(), envelope.Signatures.size() - 1);
    }
    // The envelope carries signature and payload as base64 text, while the protobuf fields take
    // raw bytes, so both are decoded first.
    auto first = Base64DecodeLenient(envelope.Signatures.front().Sig);
    if (!first) return Fail(first.error());
    auto payload = Base64DecodeLenient(envelope.Payload);
    if (!payload) return Fail(payload.error());
    auto* dsse_envelope = content.mutable_dsse_envelope();
    dsse_envelope->set_payload(std::move(*payload));
    dsse_envelope->set_payloadtype(envelope.PayloadType);
    dsse_envelope->add_signatures()->set_sig(std::move(*first));
  } else {
    auto* ms = content.mutable_message_signature();
    ms->mutable_message_digest()->set_algorithm(dev::bramwick::common::v1::SHA2_256);
    // The raw 32 digest bytes, not hex; they appear as base64 in the bundle's JSON.
    ms->mutable_message_digest()->set_digest(digest);
    ms->set_signature(sig);
  }

  // Stays empty when a certificate is present or no key was loaded. Otherwise it is 44 characters,
  // the base64 length of a 32-byte digest.
  std::string hint;
  if (!cert && verifier != nullptr) {
    auto key = verifier->PublicKey();
    if (!key) return Fail(key.error());
    auto der = MarshalPublicKeyToDER(*key);
    if (!der) return Fail(der.error());
    hint = Base64Encode(signature::Digest(signature::Hash::kSHA256, *der));
  }

  // Left unset under ignore_tlog, which passes a null entry to MakeProtobufBundle.
  std::optional<models::LogEntryAnon> entry;
  if (!ignore_tlog) {
    auto found = FindOneEntry(ctx, *pelto, sig, envelope, artifact_bytes, cert, verifier);
    if (!found) return Fail(found.error());
    entry = std::move(*found);
  }

  auto message = ::varnel::bundle::MakeProtobufBundle(
      hint, cert ? std::string_view(cert->Raw()) : std::string_view(), entry ? &*entry : nullptr,
      timestamp);
  if (!message) return Fail(message.error());
  // The media type and content must be in place before NewBundle, which validates the finished
  // message.
  message->set_media_type(kMediaType);
  if (has_envelope) {
    *message->mutable_dsse_envelope() = std::move(*content.mutable_dsse_envelope());
  } else {
    *message->mutable_message_signature() = std::move(*content.mutable_message_signature());
  }
  return ::varnel::bundle::NewBundle(std::move(*message));
}

Status Exec(const Context& ctx, const CreateCmd& cmd) {
  if (cmd.Artifact.empty()) return Fail(Error::New("must supply --artifact"));
  // --attestation alone does not satisfy this check, although its envelope, when it has
  // signatures, takes precedence over the signature supplied here.
  if (cmd.BundlePath.empty() && cmd.SignaturePath.empty()) {
    return Fail(Error::New("must at least supply signature via --bundle or --signature"));
  }
  if (cmd.PeltoURL.empty() && !cmd.IgnoreTlog) return Fail(Error::New(kNeedLog));

  auto pieces = ReadPieces(cmd);
  if (!pieces) return Fail(pieces.error());

  // A key given with --key wins over --sk, which this build refuses.
  CheckOpts unused;
  auto loaded = verify::LoadVerifierFromKeyOrCert(ctx, cmd.KeyRef, cmd.Slot, "", "",
                                                  signature::Hash::kSHA256, cmd.Sk,
                                                  /*cert_only=*/false, unused);
  if (!loaded) return Fail(loaded.error());
  // Declared after loaded, so it is destroyed first, while the verifier still exists.
  verify::CloseOnExit closer(loaded->Close);

  // Stays null without an address, which the check above allows only with --ignore-tlog. An
  // address given beside --ignore-tlog still builds a client, but no search is made.
  std::shared_ptr<::varnel::client::Pelto> log_client;
  if (!cmd.PeltoURL.empty()) {
    auto made = pelto::NewClient(cmd.PeltoURL);
    if (!made) return Fail(made.error());
    log_client = std::move(*made);
  }

  auto assembled =
      AssembleNewBundle(ctx, pieces->signature, pieces->timestamp, pieces->envelope, cmd.Artifact,
                        pieces->cert, cmd.IgnoreTlog, loaded->Verifier.get(), log_client.get());
  if (!assembled) return Fail(assembled.error());
  auto json = assembled->MarshalJSON();
  if (!json) return Fail(json.error());
  if (!cmd.Out.empty()) return WriteFileAtomic(cmd.Out, *json, 0600);
  return WriteAllFd(STDOUT_FILENO, *json + "\n", "/dev/stdout");
}

}  // namespace varnel::cli::bundle
