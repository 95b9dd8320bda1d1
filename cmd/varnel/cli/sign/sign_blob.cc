/*
 * Signs one blob in a single streaming pass: the key decides the hash, a hashing reader takes the
 * digest as the bytes go by, and the signature and bundle are built from that pass. SignBlobCmd
 * drives the run. With a signing configuration it hands over to SignWithSigningConfig; otherwise
 * it signs, stamps, uploads and writes in that order. The HashReader is the state these steps
 * share: its Sum() stands for the blob only once the stream has been read to its end, so the
 * signing step must finish before the upload or a bundle uses it.
 */
#include "cmd/varnel/cli/sign/sign_blob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/io/writer.h"
#include "internal/ui/messages.h"
#include "internal/ui/prompt.h"
#include "pkg/oci/signature.h"
#include "pkg/varnel/bundle/bundle.h"
#include "pkg/varnel/fetch.h"
#include "pkg/varnel/tlog.h"
#include "pkg/varnel/tsa/client.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "trust/pkg/sign/content.h"
#include "trust/protos/protojson.h"

namespace varnel::sign {
namespace {

// Bounds the memory Drain needs, whatever the size of the blob: 1 << 20 is 1,048,576 bytes.
constexpr size_t kChunk = 1 << 20;

signature::Hash HashOf(signature::HashAlgorithm alg) {
  switch (alg) {
    case signature::HashAlgorithm::SHA2_384:
      return signature::Hash::kSHA384;
    case signature::HashAlgorithm::SHA2_512:
      return signature::Hash::kSHA512;
    // SHA2_256 lands here together with every value not named above, so an unspecified algorithm
    // also hashes with SHA-256.
    default:
      return signature::Hash::kSHA256;
  }
}

// The value a message-signature bundle records for the blob's hash.
signature::HashAlgorithm BundleHashAlgorithm(signature::Hash hash) {
  switch (hash) {
    case signature::Hash::kSHA256:
      return signature::HashAlgorithm::SHA2_256;
    case signature::Hash::kSHA384:
      return signature::HashAlgorithm::SHA2_384;
    case signature::Hash::kSHA512:
      return signature::HashAlgorithm::SHA2_512;
    default:
      return signature::HashAlgorithm::HASH_ALGORITHM_UNSPECIFIED;
  }
}

// The signing services are not asked for a signature that could not be
// written: the bundle path must be given and its folder writable.
Status CheckBundlePath(const std::string& path) {
  if (path.empty()) return Fail(Error::New("no bundle path given (--bundle)"));
  struct stat st {};
  // A path that does not exist yet passes, as does an existing file; only a folder in its place is
  // refused here.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail(Errorf("open {}: {}", path, std::strerror(EISDIR)));
  }
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare name such as "b.json" has an empty parent path and means the current folder;
  // "out/b.json" gives "out".
  if (folder.empty()) folder = ".";
  // Creating a file in a folder takes both write and search permission on it, so both are asked
  // for.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Fail(Errorf("folder {} is not writable: {}", folder, std::strerror(errno)));
  }
  return {};
}

// Reads the stream to its end so that its hash covers all of it.
Status Drain(Reader& r) {
  std::string buffer(kChunk, '\0');
  for (;;) {
    auto n = r.Read(buffer.data(), buffer.size());
    if (!n) return Fail(n.error());
    // A read of zero bytes marks the end; a short read does not. A blob of 3 MiB and 5 bytes
    // therefore takes at least five reads: three full ones, one of 5 bytes and the empty one.
    if (*n == 0) return {};
  }
}

// Pure Ed25519 (an Ed25519 key loaded without the pre-hashed option) has
// no digest to sign: it signs the message.
bool SignsMessageItself(const signcommon::SignerVerifier& sv, const options::KeyOpts& ko) {
  auto pub = sv.PublicKey();
  if (!pub || pub->family() != signature::KeyFamily::kEd25519) return false;
  // Unset options stand for the pre-hashed form, so an Ed25519 key counts as pure only when the
  // caller has set options without it, as SignBlobCmd does when the log is off.
  const signature::LoadOptions opts =
      ko.DefaultLoadOptions ? *ko.DefaultLoadOptions
                            : signature::LoadOptions{signature::WithED25519ph(true)};
  auto row = signature::GetDefaultAlgorithmDetails(*pub, opts);
  return row && row->GetHashType() == signature::Hash::kNone;
}

// Yields no transport when nothing calls for one: there is no CA file and the client certificate
// and key are not both given. A CA file alone is enough to build one, while a client certificate
// without its key is not.
Result<std::optional<HttpClientOptions>> TSATransport(const options::KeyOpts& ko) {
  if (ko.TSAClientCACert.empty() && (ko.TSAClientCert.empty() || ko.TSAClientKey.empty())) {
    return std::optional<HttpClientOptions>();
  }
  auto transport = tsa::GetHTTPTransport(ko.TSAClientCACert, ko.TSAClientCert, ko.TSAClientKey,
                                         ko.TSAServerName, std::chrono::seconds(30));
  if (!transport) return Fail(transport.error());
  return std::optional<HttpClientOptions>(std::move(*transport));
}

// The signing-configuration road: the streamed digest is signed as a
// prehash through bundle assembly.
Result<std::string> SignWithSigningConfig(const Context& ctx, const options::KeyOpts& ko,
                                          const signcommon::KeypairAndToken& kt, HashReader& blob) {
  // The digest is taken from the reader on the next line, so the stream has to be drained first.
  if (auto st = Drain(blob); !st) return Fail(Errorf("reading payload: {}", st.error()));
  const sign::PrehashedData content(blob.Sum(), kt.Keypair->GetHashAlgorithm());
  auto transport = TSATransport(ko);
  if (!transport) return Fail(Errorf("getting TSA client transport: {}", transport.error()));
  std::optional<std::string> cert;
  // An empty certificate is passed on as absent, not as an empty string.
  if (!kt.Cert.empty()) cert = kt.Cert;
  auto json = bundle::SignData(ctx, content, *kt.Keypair, kt.Token, cert, *ko.SigningConfig,
                               ko.TrustedMaterial, *transport);
  if (!json) return Fail(Errorf("signing bundle: {}", json.error()));
  if (auto st = WriteFileAtomic(ko.BundlePath, *json, 0600); !st) {
    return Fail(Errorf("create bundle file: {}", st.error()));
  }
  ui::Infof(ctx, "Wrote bundle to file {}", ko.BundlePath);
  return std::move(*json);
}

// The new-format bundle of a signature made here: the leaf certificate, or
// the key's hint, with the log entry and timestamp, around a message
// signature of the blob's digest.
Result<std::string> NewFormatBundle(const signcommon::SignerVerifier& sv,
                                    const std::string& signer_bytes,
                                    const models::LogEntryAnon* entry,
                                    const std::string& timestamp, const std::string& signature,
                                    const HashReader& blob) {
  // Exactly one of the two gets filled: cert_der when the signer's bytes parse as certificates,
  // otherwise hint.
  std::string hint, cert_der;
  auto certs = UnmarshalCertificatesFromPEM(signer_bytes);
  if (certs && !certs->empty()) {
    // With a chain, only the first certificate goes into the bundle.
    cert_der = certs->front().Raw();
  } else {
    auto pub = sv.PublicKey();
    if (!pub) return Fail(pub.error());
    auto der = MarshalPublicKeyToDER(*pub);
    if (!der) return Fail(der.error());
    // The hint is the base64 text of the SHA-256 of the public key's DER: 32 bytes become 44
    // characters.
    hint = Base64Encode(signature::Digest(signature::Hash::kSHA256, *der));
  }
  auto message = bundle::MakeProtobufBundle(hint, cert_der, entry, timestamp);
  if (!message) return Fail(message.error());
  auto* ms = message->mutable_message_signature();
  // The cast carries the number over unchanged, so both enums must give an algorithm the same
  // value.
  ms->mutable_message_digest()->set_algorithm(static_cast<dev::bramwick::common::v1::HashAlgorithm>(
      BundleHashAlgorithm(blob.HashFunc())));
  ms->mutable_message_digest()->set_digest(blob.Sum());
  ms->set_signature(signature);
  return ProtoToJson(*message);
}

}  // namespace

Result<std::unique_ptr<Payload>> getPayload(const Context& ctx, const std::string& path,
                                            signature::Hash hash) {
  auto payload = std::make_unique<Payload>();
  if (path == "-") {
    payload->source = std::make_unique<signcommon::StdinReader>();
  } else {
    ui::Infof(ctx, "Using payload from: {}", path);
    auto file = FileReader::Open(CleanPath(path));
    if (!file) return Fail(file.error());
    payload->source = std::make_unique<FileReader>(std::move(*file));
  }
  // The reader draws from the object that source owns. In Payload, reader is declared after source
  // and so is destroyed before it; keep that order.
  auto reader = NewHashReader(*payload->source, hash);
  if (!reader) return Fail(reader.error());
  payload->reader.emplace(std::move(*reader));
  return payload;
}

Result<std::optional<std::string>> extractCertificate(const Context& ctx,
                                                      const signcommon::SignerVerifier& sv) {
  auto bytes = sv.Bytes(ctx);
  if (!bytes) return Fail(Errorf("error getting signer: {}", bytes.error()));
  auto certs = UnmarshalCertificatesFromPEM(*bytes);
  // Bytes that do not parse as certificates are no error, since a plain key has none; two or more
  // certificates also give none.
  if (!certs || certs->size() != 1) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*bytes));
}

// Writes to the caller's ko: with the log off, DefaultLoadOptions stays changed after the return.
// That must happen before the key is loaded, and SignsMessageItself later reads the same field to
// choose how to sign.
Result<std::string> SignBlobCmd(const Context& parent, const options::RootOptions& ro,
                                options::KeyOpts& ko, const SignBlobArgs& a) {
  const Context ctx = parent.WithTimeout(ro.Timeout);
  // Without the log, Ed25519 keys sign the message itself, not its digest.
  if (!a.tlog_upload) ko.DefaultLoadOptions = signature::LoadOptions{};
  if (ko.SigningConfig) {
    if (auto st = CheckBundlePath(ko.BundlePath); !st) {
      return Fail(Errorf("create bundle file: {}", st.error()));
    }
  }

  auto kt = signcommon::GetKeypairAndToken(ctx, a.cert_path, a.chain_path, ko);
  if (!kt) return Fail(Errorf("getting keypair and token: {}", kt.error()));
  // Closes the signer on every return below. It is declared after kt, so it runs while the signer
  // still exists.
  struct Closer {
    const signcommon::SignerVerifier& sv;
    ~Closer() { sv.Close(); }
  } closer{*kt->SV};
  const signcommon::SignerVerifier& sv = *kt->SV;

  // The payload can be opened only after the key is known, because the reader needs its hash from
  // the start: a P-384 key that reports SHA2_384 makes it a SHA-384 reader.
  const signature::Hash hash = HashOf(kt->Keypair->GetHashAlgorithm());
  auto payload = getPayload(ctx, a.payload_path, hash);
  if (!payload) return Fail(Errorf("getting payload: {}", payload.error()));
  HashReader& blob = *(*payload)->reader;

  // This road ends here, so the signature and certificate output options further down have no
  // effect on it.
  if (ko.SigningConfig) return SignWithSigningConfig(ctx, ko, *kt, blob);

  // Settled before signing, so that a failure here leaves nothing signed.
  auto upload = signcommon::ShouldUploadToTlog(ctx, ko, nullptr, a.tlog_upload);
  if (!upload) return Fail(Errorf("upload to tlog: {}", upload.error()));

  const bool keyless = !ko.Sk && ko.KeyRef.empty();
  // A P-384 key with the old format asks when the log is used, but not with the log off, since a
  // key of one's own is not keyless. The new format records the algorithm and never asks.
  if (hash != signature::Hash::kSHA256 && !ko.NewBundleFormat && (*upload || keyless)) {
    ui::Infof(ctx,
              "Non SHA256 hash function is not supported for old bundle format. Use "
              "--new-bundle-format to use the new bundle format or use different signing "
              "key/algorithm.");
    if (!ko.SkipConfirmation) {
      if (auto st = ui::ConfirmContinue(ctx); !st) return Fail(st.error());
    }
    ui::Infof(ctx, "Continuing with non SHA256 hash function and old bundle format");
  }

  // One pass over the blob gives both the signature and the digest
  // recorded beside it: pure Ed25519 reads the message through the hashing
  // reader, every other key signs the digest that reader took, so the blob
  // is hashed once.
  Result<std::string> sig = Fail(Error::New("not signed"));
  if (SignsMessageItself(sv, ko)) {
    // Signing reads the message through blob, which leaves its digest ready for the log entry and
    // the bundle.
    sig = sv.SignMessage(&blob, {signature::WithContext(ctx)});
  } else if (auto st = Drain(blob); !st) {
    sig = Fail(st.error());
  } else {
    // There is no message to read any more, so the finished digest is handed over in its place.
    sig = sv.SignMessage(nullptr, {signature::WithContext(ctx), signature::WithDigest(blob.Sum())});
  }
  if (!sig) return Fail(Errorf("signing blob: {}", sig.error()));

  // The timestamp covers the raw signature bytes, not their base64 text.
  auto stamp = signcommon::GetRFC3161Timestamp(ctx, *sig, ko);
  if (!stamp) return Fail(Errorf("getting timestamp: {}", stamp.error()));

  auto signer_bytes = sv.Bytes(ctx);
  if (!signer_bytes) return Fail(signer_bytes.error());

  auto entry = signcommon::UploadToTlog(
      ctx, ko, nullptr, *upload, *signer_bytes,
      [&](const Context& c, client::Pelto& pelto, const std::string& pem) {
        return TLogUploadWithCustomHash(c, pelto, *sig, blob, pem);
      });
  if (!entry) return Fail(entry.error());
  // Borrowed from entry, which must stay alive until the bundle is written; null when there is no
  // log entry.
  const models::LogEntryAnon* log_entry = *entry ? &**entry : nullptr;
  std::optional<oci::PeltoBundle> pelto_bundle;
  if (log_entry != nullptr) pelto_bundle = oci::EntryToBundle(*log_entry);

  if (!ko.BundlePath.empty()) {
    Status written;
    if (ko.NewBundleFormat) {
      auto json = NewFormatBundle(sv, *signer_bytes, log_entry, stamp->Bytes, *sig, blob);
      if (!json) return Fail(json.error());
      written = WriteFileAtomic(ko.BundlePath, *json, 0600);
    } else {
      // The old format stores base64 of the certificate's PEM text, where the new one stores DER.
      // For a plain key the field stays unset.
      auto cert = extractCertificate(ctx, sv);
      if (!cert) return Fail(cert.error());
      LocalSignedPayload local;
      local.Base64Signature = Base64Encode(*sig);
      if (*cert) local.Cert = Base64Encode(**cert);
      local.Bundle = pelto_bundle;
      written = WriteLocalSignedPayload(ko.BundlePath, local);
    }
    if (!written) return Fail(Errorf("create bundle file: {}", written.error()));
    ui::Infof(ctx, "Wrote bundle to file {}", ko.BundlePath);
  }

  if (!a.output_signature.empty()) {
    const std::string out = a.base64 ? Base64Encode(*sig) : *sig;
    if (auto st = WriteFileAtomic(a.output_signature, out, 0600); !st) {
      return Fail(Errorf("create signature file: {}", st.error()));
    }
    ui::Infof(ctx, "Wrote signature to file {}", a.output_signature);
  } else {
    // Only standard output gets the line end, and only with base64: a 64-byte Ed25519 signature
    // prints as 88 characters and a newline, while a signature file holds just the 88.
    const std::string out = a.base64 ? Base64Encode(*sig) + "\n" : *sig;
    if (auto st = WriteAllFd(STDOUT_FILENO, out, "/dev/stdout"); !st) return Fail(st.error());
  }

  if (!a.output_certificate.empty()) {
    auto cert = extractCertificate(ctx, sv);
    if (!cert) return Fail(cert.error());
    // Without a certificate the file is not created and the run still succeeds.
    if (*cert) {
      const std::string out = a.base64 ? Base64Encode(**cert) : **cert;
      if (auto st = WriteFileAtomic(a.output_certificate, out, 0600); !st) {
        return Fail(Errorf("create certificate file: {}", st.error()));
      }
      ui::Infof(ctx, "Wrote certificate to file {}", a.output_certificate);
    }
  }
  // The caller gets the raw bytes even when the outputs were written as base64.
  return std::move(*sig);
}

}  // namespace varnel::sign
