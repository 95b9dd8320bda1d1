/*
 * Turns a payload into a signature bundle: it picks a key, may exchange it for a Dravin
 * certificate, signs the payload as a DSSE envelope, adds a timestamp and a transparency log
 * entry, and writes the result to a file or a registry. Option loading comes first, because it
 * fills the trust material and signing config in the key options and attaches the run cache. After
 * that there are two routes: GetBundleComponents followed by WriteBundle does the steps one by
 * one, while WriteNewBundleWithSigningConfig takes a keypair and token and leaves the steps to
 * bundle::SignData. Both routes draw their key from the same cache, so one run with unchanged
 * paths signs with one key and one certificate.
 */
#include "cmd/varnel/cli/signcommon/signcommon.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "cmd/varnel/cli/dravin/dravin.h"
#include "cmd/varnel/cli/dravin/dravinverifier/dravinverifier.h"
#include "cmd/varnel/cli/options/public_instance.h"
#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/pelto/pelto.h"
#include "internal/auth/retrieve.h"
#include "internal/base/format.h"
#include "internal/io/file.h"
#include "internal/json/record.h"
#include "internal/privacy/statement_once.h"
#include "internal/publicinstance/public_instance.h"
#include "internal/ui/messages.h"
#include "internal/ui/prompt.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/signature/keypair.h"
#include "pkg/signature/keys.h"
#include "pkg/varnel/bundle/bundle.h"
#include "pkg/varnel/cert_verify.h"
#include "pkg/varnel/env/env.h"
#include "pkg/varnel/keys/key_generation.h"
#include "pkg/varnel/legacy_trust.h"
#include "pkg/varnel/tlog.h"
#include "pkg/varnel/tsa/client.h"
#include "signing/pkg/cryptoutils/cert_pool.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/dsse/wrap.h"
#include "signing/pkg/signature/ed25519ph.h"
#include "trust/pkg/root/trusted_root.h"
#include "trust/pkg/sign/content.h"

namespace varnel::signcommon {

// What one run obtained once for all its signatures; guarded by `mu`,
// which a caller holds while it obtains what is missing.
class RunCache {
 public:
  // Not recursive: code that already holds it must not call GetSignerVerifier or
  // GetKeypairAndToken, which lock it themselves.
  std::mutex mu;
  // The chosen key, for the paths it was chosen with.
  std::shared_ptr<SignerVerifier> chosen;
  // True when the key was made in this process. Such a key goes through the keyless step even when
  // no certificate was requested for an existing key.
  bool generated = false;
  // These two paths are the whole cache key. The other key options are not compared, so they have
  // to stay the same for as long as one cache is in use.
  std::string cert_path;
  std::string chain_path;
  // The signer after the keyless step (GetSignerVerifier's answer).
  std::shared_ptr<SignerVerifier> signer;
  // GetKeypairAndToken's answer.
  std::optional<KeypairAndToken> keypair;

  // Compares the paths as plain text, so "./a.pem" and "a.pem" count as different. It is false
  // while no key has been chosen, which is why CacheFor tests for that state separately.
  bool Serves(const std::string& cert, const std::string& chain) const {
    return chosen != nullptr && cert == cert_path && chain == chain_path;
  }
};

// Returns 0 at end of input. A read may also deliver fewer bytes than asked for, so a caller has
// to loop until it sees 0.
Result<size_t> StdinReader::Read(char* buffer, size_t size) {
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    // A signal that arrives before any data makes read fail with EINTR; nothing was consumed, so
    // the same call can simply be repeated.
    if (errno == EINTR) continue;
    return Fail(Errorf("read /dev/stdin: {}", std::strerror(errno)));
  }
}

// Checks the flag combinations before loading anything, then fills `ko` step by step. A failure
// while reading the signing config can therefore leave `ko` with its trusted material already set.
Status LoadTrustedMaterialAndSigningConfig(const Context& ctx, options::KeyOpts& ko,
                                           const TrustInputs& in) {
  // Naming a signing config file is enough to turn the mode on, without the separate switch.
  const bool signing_config = in.use_signing_config || !in.signing_config_path.empty();
  if (signing_config) {
    // An empty value and the built-in default both count as "not specified", so typing the default
    // URL by hand raises no conflict. The TSA URL is compared with no default: a non-empty value
    // there conflicts.
    auto differs = [](const std::string& v, std::string_view def) { return !v.empty() && v != def; };
    if (differs(in.pelto_url, options::kDefaultPeltoURL) ||
        differs(in.dravin_url, options::kDefaultDravinURL) ||
        differs(in.oidc_issuer, options::kDefaultOIDCIssuer) || !in.tsa_server_url.empty()) {
      return Fail(Error::New("cannot specify service URLs and use signing config"));
    }
    if (!in.tlog_upload) {
      return Fail(Errorf(
          "--tlog-upload=false is not supported with --signing-config or --use-signing-config. "
          "Provide a signing config with --signing-config without a transparency log service, "
          "which can be created with `varnel signing-config create` or `curl "
          "{}/targets/signing_config.v0.2.json | jq 'del(.peltoTlogUrls)'` "
          "for the public instance",
          options::kDefaultTufRepositoryURL));
    }
    // The old bundle format is accepted with a signing config only if a bundle path says where the
    // result goes.
    if (!in.new_bundle_format && in.bundle_path.empty()) {
      return Fail(Error::New(
          "must provide --new-bundle-format or --bundle where applicable with --signing-config or "
          "--use-signing-config"));
    }
  }
  // Without a key reference an ephemeral key is generated, and that kind of key needs a
  // certificate. With a key reference and issue_certificate false this is false, and without a
  // signing config no trusted root is loaded at all.
  const bool wants_certificate = in.key_ref.empty() || in.issue_certificate;
  if (signing_config ||
      (wants_certificate && env::Getenv(env::Variable("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE")).empty())) {
    // A root named by path must load, or the call fails. The fetched root is optional: on failure
    // the user gets a warning and ko.TrustedMaterial keeps the value it had.
    if (!in.trusted_root_path.empty()) {
      auto root = root::NewTrustedRootFromPath(in.trusted_root_path);
      if (!root) return Fail(Errorf("loading trusted root: {}", root.error()));
      ko.TrustedMaterial = std::make_shared<root::TrustedRoot>(std::move(*root));
    } else {
      auto root = TrustedRoot();
      if (root) {
        ko.TrustedMaterial = std::move(*root);
      } else {
        ui::Warnf(ctx,
                  "Could not fetch trusted_root.json from the TUF repository. Continuing with "
                  "individual targets. Error from TUF: {}",
                  root.error());
      }
    }
  }
  // The file wins when both a path and use_signing_config are given. Unlike the fetched trusted
  // root, a signing config that cannot be fetched ends the call, since the user asked for it
  // explicitly.
  if (!in.signing_config_path.empty()) {
    auto sc = root::NewSigningConfigFromPath(in.signing_config_path);
    if (!sc) return Fail(Errorf("error reading signing config from file: {}", sc.error()));
    ko.SigningConfig = std::move(*sc);
  } else if (in.use_signing_config) {
    auto sc = SigningConfig();
    if (!sc) return Fail(Errorf("error getting signing config from TUF: {}", sc.error()));
    ko.SigningConfig = std::move(*sc);
  }
  if (in.new_bundle_format) {
    // Holds pointers into `in`, so the strings are not copied. The loop below only warns and
    // changes neither the inputs nor `ko`.
    const std::pair<const std::string*, const char*> deprecated[] = {
        {&in.output_signature, "--output-signature"},
        {&in.output_attestation, "--output-attestation"},
        {&in.output_certificate, "--output-certificate"},
        {&in.output_payload, "--output-payload"},
        {&in.rfc3161_timestamp_path, "--rfc3161-timestamp"},
        {&in.output, "--output"},
    };
    for (const auto& [value, name] : deprecated) {
      if (!value->empty()) {
        ui::Warnf(ctx, "{} is deprecated when using --new-bundle-format and will be ignored", name);
      }
    }
  }
  // An existing cache is kept, so loading options again within a run does not lose the chosen key.
  // Without a cache the getters still work, but each call then chooses a key afresh.
  if (!ko.SigningRun) ko.SigningRun = std::make_shared<RunCache>();
  return {};
}

// The once_flag sits behind a shared_ptr because a flag can be neither copied nor moved. Copies of
// the signer would share it, so the close function still completes once among them.
SignerVerifier::SignerVerifier(std::shared_ptr<signature::SignerVerifier> key, std::string cert,
                               std::string chain, std::function<void()> close)
    : Cert(std::move(cert)),
      Chain(std::move(chain)),
      key_(std::move(key)),
      close_(std::move(close)),
      closed_(std::make_shared<std::once_flag>()) {}

Result<signature::PublicKey> SignerVerifier::PublicKey(
    const signature::PublicKeyOptions& opts) const {
  return key_->PublicKey(opts);
}

Result<std::string> SignerVerifier::SignMessage(Reader* message,
                                                const signature::SignOptions& opts) const {
  return key_->SignMessage(message, opts);
}

Status SignerVerifier::VerifySignature(Reader* signature, Reader* message,
                                       const signature::VerifyOptions& opts) const {
  return key_->VerifySignature(signature, message, opts);
}

// May be called repeatedly and from several threads: call_once lets one call run the function
// while the others wait for it. This matters because a cached signer is handed out with a new
// close function each time.
void SignerVerifier::Close() const {
  if (!close_) return;
  std::call_once(*closed_, close_);
}

namespace {

// DSSE signs the payload type together with the payload, so changing this text changes what is
// signed. Both signing routes use this constant.
constexpr std::string_view kInTotoPayloadType = "application/vnd.in-toto+json";
// Read and write for the owner, nothing for group or others. Used for the bundle and timestamp
// files.
constexpr mode_t kUserFileMode = 0600;

// Without a run cache this returns a lock that owns no mutex, so callers need no special case. The
// result must be kept in a named variable: a discarded lock would release the mutex at once.
std::unique_lock<std::mutex> LockRun(const options::KeyOpts& ko) {
  if (!ko.SigningRun) return {};
  return std::unique_lock<std::mutex>(ko.SigningRun->mu);
}

// The cache when it serves these paths (lock held), else null.
RunCache* CacheFor(const options::KeyOpts& ko, const std::string& cert_path,
                   const std::string& chain_path) {
  RunCache* c = ko.SigningRun.get();
  if (c == nullptr) return nullptr;
  // An unclaimed cache is given to whichever paths come first, and ChooseKey then records them.
  // Later calls with other paths get null and work uncached, which keeps them from receiving a key
  // that was checked against a different certificate.
  if (c->chosen == nullptr || c->Serves(cert_path, chain_path)) return c;
  return nullptr;
}

// Accepts PEM or raw DER and returns DER either way. Input without the PEM prefix is not checked
// here; the caller's ParseDER rejects it if it is not a certificate.
Result<std::string> ReadCertificateDER(const std::string& path) {
  auto raw = ReadFile(path);
  if (!raw) return Fail(Errorf("read certificate: {}", raw.error()));
  // A DER certificate starts with the byte 0x30 and PEM armour with '-', which is 0x2D, so the
  // prefix tells the two apart.
  if (raw->size() >= 5 && raw->starts_with("-----")) {
    auto block = DecodePem(*raw);
    if (!block || block->type != "CERTIFICATE") {
      return Fail(Errorf("supplied PEM file is not a certificate: {}", path));
    }
    return std::move(block->bytes);
  }
  return std::move(*raw);
}

// Loads the referenced key and ties the optional certificate and chain to it. The checks run in
// order: the certificate must carry this key, and the chain must then lead from that certificate
// to its last entry. Without either path the signer has an empty Cert and Chain.
Result<std::shared_ptr<SignerVerifier>> KeyFromKeyRef(const Context& ctx,
                                                      const std::string& cert_path,
                                                      const std::string& chain_path,
                                                      const options::KeyOpts& ko) {
  auto key = signature::SignerVerifierFromKeyRef(ctx, ko.KeyRef, ko.PassFunc, ko.DefaultLoadOptions);
  if (!key) return Fail(Errorf("reading key: {}", key.error()));
  std::string cert_pem;
  if (!cert_path.empty()) {
    auto der = ReadCertificateDER(cert_path);
    if (!der) return Fail(der.error());
    auto cert = Certificate::ParseDER(*der);
    if (!cert) return Fail(Errorf("parse x509 certificate: {}", cert.error()));
    auto pub = (*key)->PublicKey();
    if (!pub) return Fail(Errorf("get public key: {}", pub.error()));
    auto cert_pub = cert->PublicKey();
    // A certificate whose public key cannot be read is reported as a mismatch too. Without this
    // comparison, signatures could be shipped with a certificate that does not verify them.
    if (!cert_pub || !EqualKeys(*pub, *cert_pub)) {
      return Fail(Error::New("public key in certificate does not match the provided public key"));
    }
    // Encoded again from the parsed certificate, so Cert is PEM even when the file held DER.
    auto pem = MarshalCertificateToPEM(*cert);
    if (!pem) return Fail(Errorf("marshaling certificate to PEM: {}", pem.error()));
    cert_pem = std::move(*pem);
  }
  std::string chain;
  if (!chain_path.empty()) {
    // A chain needs a leaf to be validated against, and the chain file is not searched for one:
    // the leaf must come from cert_path.
    if (cert_pem.empty()) {
      return Fail(Error::New("no leaf certificate found or provided while specifying chain"));
    }
    auto raw = ReadFile(chain_path);
    if (!raw) return Fail(Errorf("reading certificate chain from path: {}", raw.error()));
    std::istringstream in(*raw);
    auto certs = LoadCertificatesFromPEM(in);
    if (!certs) return Fail(Errorf("loading certificate chain: {}", certs.error()));
    if (certs->empty()) return Fail(Error::New("no certificates in certificate chain"));
    CertPool roots;
    CertPool intermediates;
    // The last certificate in the file is taken as the root and those before it as intermediates,
    // so the order in the file matters. With three certificates, index 2 is the root and 0 and 1
    // are intermediates; with one, the loop does not run and the leaf must chain directly to it.
    roots.AddCert(certs->back());
    for (size_t i = 0; i + 1 < certs->size(); ++i) intermediates.AddCert((*certs)[i]);
    auto leaf = UnmarshalCertificatesFromPEM(cert_pem);
    if (!leaf || leaf->empty()) {
      return Fail(Errorf("unable to validate certificate chain: {}",
                         leaf ? Error::New("no leaf certificate") : leaf.error()));
    }
    if (auto chains = TrustedCert(leaf->front(), roots, intermediates); !chains) {
      return Fail(Errorf("unable to validate certificate chain: {}", chains.error()));
    }
    // Keeps the file's own text rather than a new encoding of the parsed certificates.
    chain = std::move(*raw);
  }
  return std::make_shared<SignerVerifier>(std::move(*key), std::move(cert_pem), std::move(chain));
}

// Makes a new private key in memory for ko.SigningAlgorithm; an empty value selects the default in
// ParseSignatureAlgorithmFlag. The signer it returns has no certificate yet.
Result<std::shared_ptr<SignerVerifier>> EphemeralKey(const options::KeyOpts& ko) {
  auto alg = ParseSignatureAlgorithmFlag(ko.SigningAlgorithm);
  if (!alg) return Fail(Errorf("parsing signature algorithm: {}", alg.error()));
  auto row = signature::GetAlgorithmDetails(*alg);
  if (!row) return Fail(Errorf("getting algorithm details: {}", row.error()));
  auto priv = GeneratePrivateKeyWithAlgorithm(*row);
  if (!priv) return Fail(Errorf("generating cert: {}", priv.error()));
  // Options given by the caller replace this default entirely and are not merged with it.
  // keylessSigner turns down a signer of the ed25519ph kind.
  signature::LoadOptions opts =
      ko.DefaultLoadOptions ? *ko.DefaultLoadOptions
                            : signature::LoadOptions{signature::WithED25519ph(true)};
  auto sv = signature::LoadSignerVerifierFromAlgorithmDetails(*priv, *row, opts);
  if (!sv) return Fail(sv.error());
  return std::make_shared<SignerVerifier>(std::move(*sv));
}

// Carries the origin of the key along with it, because the callers decide from that whether the
// keyless step is needed.
struct ChosenKey {
  std::shared_ptr<SignerVerifier> sv;
  bool generated = false;
};

// The key of the options; with `cache` (its lock held) the run's one key.
Result<ChosenKey> ChooseKey(const Context& ctx, const std::string& cert_path,
                            const std::string& chain_path, const options::KeyOpts& ko,
                            RunCache* cache) {
  // A hit returns before the options are looked at, so the user is not asked for a key password
  // again and no second ephemeral key is made.
  if (cache != nullptr && cache->chosen) return ChosenKey{cache->chosen, cache->generated};
  ChosenKey out;
  if (ko.Sk) return Fail(Error::New("unimplemented"));
  if (!ko.KeyRef.empty()) {
    auto sv = KeyFromKeyRef(ctx, cert_path, chain_path, ko);
    if (!sv) return Fail(sv.error());
    out.sv = std::move(*sv);
  } else {
    ui::Infof(ctx, "Generating ephemeral keys...");
    auto sv = EphemeralKey(ko);
    if (!sv) return Fail(sv.error());
    out.sv = std::move(*sv);
    out.generated = true;
  }
  // Stored only after success, so a failed attempt leaves the cache unclaimed. It is also stored
  // before the keyless step: if that step fails, a retry asks for a certificate for the same key.
  if (cache != nullptr) {
    cache->chosen = out.sv;
    cache->generated = out.generated;
    cache->cert_path = cert_path;
    cache->chain_path = chain_path;
  }
  return out;
}

// Exchanges the key for a signer that carries a Dravin certificate and chain. The result is a new
// object; `sv` itself is left unchanged, so the cache can keep both.
Result<std::shared_ptr<SignerVerifier>> keylessSigner(const Context& ctx,
                                                      const std::shared_ptr<SignerVerifier>& sv,
                                                      const options::KeyOpts& ko) {
  // Looks at the concrete type of the wrapped key and refuses before Dravin is contacted.
  if (dynamic_cast<const signature::ED25519phSignerVerifier*>(sv->Key().get()) != nullptr) {
    return Fail(Error::New("ed25519ph unsupported by Dravin"));
  }
  auto k = ko.InsecureSkipDravinVerify ? cli::dravin::NewSigner(ctx, ko, sv)
                                       : cli::dravinverifier::NewSigner(ctx, ko, sv);
  if (!k) return Fail(Errorf("getting key from Dravin: {}", k.error()));
  // Copied out first, because the move below gives away `*k` together with its strings, and
  // function arguments are evaluated in no fixed order.
  std::string cert = k->Cert;
  std::string chain = k->Chain;
  return std::make_shared<SignerVerifier>(std::make_shared<cli::dravin::Signer>(std::move(*k)),
                                          std::move(cert), std::move(chain));
}

// The lambda holds its own reference, so the signer stays alive until the close function is gone,
// even if the caller drops the signer earlier.
CloseFunc CloseOf(const std::shared_ptr<SignerVerifier>& sv) {
  return [sv] { sv->Close(); };
}

}  // namespace

// Gives what a verifier needs: the certificate if there is one, otherwise the public key as PEM.
// The log upload and the bundle both receive this value.
Result<std::string> SignerVerifier::Bytes(const Context& ctx) const {
  if (!Cert.empty()) return Cert;
  return signature::PublicKeyPem(*key_, {signature::WithContext(ctx)});
}

// Returns the signer to sign with, after the keyless step where one is needed, and a function to
// close it.
Result<std::pair<std::shared_ptr<SignerVerifier>, CloseFunc>> GetSignerVerifier(
    const Context& ctx, const std::string& cert_path, const std::string& chain_path,
    const options::KeyOpts& ko) {
  // Held through the whole Dravin exchange. Parallel signatures of one run wait here and then find
  // the cached signer, instead of each starting an exchange.
  auto lock = LockRun(ko);
  RunCache* cache = CacheFor(ko, cert_path, chain_path);
  if (cache != nullptr && cache->signer) return std::pair{cache->signer, CloseOf(cache->signer)};
  auto chosen = ChooseKey(ctx, cert_path, chain_path, ko, cache);
  if (!chosen) return Fail(Errorf("getting signer from opts: {}", chosen.error()));
  std::shared_ptr<SignerVerifier> sv = chosen->sv;
  // A generated key always needs a certificate; a referenced key gets one only on request. For
  // example, a key file with IssueCertificateForExistingKey false is returned as loaded.
  if (chosen->generated || ko.IssueCertificateForExistingKey) {
    auto keyless = keylessSigner(ctx, sv, ko);
    if (!keyless) return Fail(Errorf("getting Dravin signer: {}", keyless.error()));
    sv = std::move(*keyless);
  }
  if (cache != nullptr) cache->signer = sv;
  return std::pair{sv, CloseOf(sv)};
}

// Returns the key as a keypair, plus either an ID token or a certified signer. Keypair wraps the
// chosen key itself, while SV may be replaced below by the keyless signer.
Result<KeypairAndToken> GetKeypairAndToken(const Context& ctx, const std::string& cert_path,
                                           const std::string& chain_path,
                                           const options::KeyOpts& ko) {
  auto lock = LockRun(ko);
  RunCache* cache = CacheFor(ko, cert_path, chain_path);
  if (cache != nullptr && cache->keypair) return *cache->keypair;
  auto chosen = ChooseKey(ctx, cert_path, chain_path, ko, cache);
  if (!chosen) return Fail(Errorf("getting signer: {}", chosen.error()));
  auto keypair = signature::NewSignerVerifierKeypair(
      chosen->sv, ko.DefaultLoadOptions.value_or(signature::LoadOptions{}));
  if (!keypair) return Fail(Errorf("creating signerverifier keypair: {}", keypair.error()));
  KeypairAndToken out;
  out.Keypair = std::make_shared<signature::SignerVerifierKeypair>(std::move(*keypair));
  out.SV = chosen->sv;
  out.Cert = chosen->sv->Cert;
  if (chosen->generated || ko.IssueCertificateForExistingKey) {
    // With a signing config only the ID token is fetched here, from the OIDC services that config
    // lists. No Dravin signer is made, and Cert stays that of the chosen key, which is empty for a
    // generated one.
    if (ko.SigningConfig) {
      auth::RetrieveIDTokenOpts t;
      t.IDToken = ko.IDToken;
      t.OIDCDisableProviders = ko.OIDCDisableProviders;
      t.OIDCProvider = ko.OIDCProvider;
      t.AuthFlow = ko.DravinAuthFlow;
      t.SkipConfirmation = ko.SkipConfirmation;
      t.OIDCServices = ko.SigningConfig->OIDCProviderURLs();
      t.OIDCClientID = ko.OIDCClientID;
      t.OIDCClientSecret = ko.OIDCClientSecret;
      t.OIDCRedirectURL = ko.OIDCRedirectURL;
      auto token = auth::RetrieveIDToken(ctx, std::move(t));
      if (!token) return Fail(Errorf("retrieving ID token: {}", token.error()));
      out.Token = std::move(*token);
    } else if (cache != nullptr && cache->signer) {
      // Reuses the signer that GetSignerVerifier left in the cache; the branch below fills the
      // same slot in return. Calling GetSignerVerifier here instead would lock the run's mutex a
      // second time and hang.
      out.SV = cache->signer;
    } else {
      auto keyless = keylessSigner(ctx, chosen->sv, ko);
      if (!keyless) return Fail(Errorf("retrieving ID token: {}", keyless.error()));
      out.SV = std::move(*keyless);
      if (cache != nullptr) cache->signer = out.SV;
    }
  }
  if (cache != nullptr) cache->keypair = out;
  return out;
}

// Signs first, then timestamps, then uploads, since the later steps need the envelope. On success
// the caller receives the close function and must call it.
Result<std::pair<bundleComponents, CloseFunc>> GetBundleComponents(
    const Context& ctx, const std::string& cert_path, const std::string& chain_path,
    bool no_upload, bool tlog_upload, std::string_view payload, const registry::Reference* image,
    std::string_view pelto_entry_type, const options::KeyOpts& ko) {
  auto got = GetSignerVerifier(ctx, cert_path, chain_path, ko);
  if (!got) return Fail(Errorf("getting signer: {}", got.error()));
  auto [sv, close] = std::move(*got);
  // Once the signer exists, errors have to leave through this helper; a plain Fail would skip
  // closing the signer.
  auto fail = [&close](Error err) -> Result<std::pair<bundleComponents, CloseFunc>> {
    close();
    return Fail(std::move(err));
  };
  bundleComponents bc;
  bc.SV = sv;
  auto wrapped = dsse::WrapSigner(sv, std::string(kInTotoPayloadType));
  StringReader in(payload);
  auto envelope = wrapped->SignMessage(&in, {signature::WithContext(ctx)});
  if (!envelope) return fail(Errorf("signing: {}", envelope.error()));
  bc.SignedPayload = std::move(*envelope);
  // A bundle written without uploading still needs the certificate that
  // verifies it, so the signer bytes come before the no-upload stop.
  auto signer_bytes = sv->Bytes(ctx);
  if (!signer_bytes) return fail(Errorf("converting signer to bytes: {}", signer_bytes.error()));
  bc.SignerBytes = std::move(*signer_bytes);
  // Stops before the timestamp as well as the log, so those fields stay empty and neither service
  // is contacted.
  if (no_upload) return std::pair{std::move(bc), close};

  // The new format timestamps just the signature bytes taken out of the envelope; the old one
  // timestamps the whole envelope JSON.
  std::string to_stamp = bc.SignedPayload;
  if (ko.NewBundleFormat) {
    auto sig = GetDSSESigBytes(bc.SignedPayload);
    if (!sig) return fail(Errorf("getting DSSE signature: {}", sig.error()));
    to_stamp = std::move(*sig);
  }
  auto stamp = GetRFC3161Timestamp(ctx, to_stamp, ko);
  if (!stamp) return fail(Errorf("getting timestamp: {}", stamp.error()));
  bc.TimestampBytes = std::move(stamp->Bytes);
  bc.RFC3161Timestamp = std::move(stamp->Record);

  // Only the exact text "intoto" selects that entry type. Any other value, including an empty one,
  // uploads a DSSE entry.
  const bool intoto = pelto_entry_type == "intoto";
  // A reference, not a copy, which holds because `bc` is not moved until the upload callback has
  // finished.
  const std::string& envelope_json = bc.SignedPayload;
  auto entry = UploadToTlog(
      ctx, ko, image, tlog_upload, bc.SignerBytes,
      [intoto, &envelope_json](const Context& c, client::Pelto& pelto,
                               const std::string& pem) -> Result<models::LogEntryAnon> {
        if (intoto) return TLogUploadInTotoAttestation(c, pelto, envelope_json, pem);
        return TLogUploadDSSEEnvelope(c, pelto, envelope_json, pem);
      });
  if (!entry) return fail(Errorf("uploading to tlog: {}", entry.error()));
  // May be empty on success: it is when upload is turned off or the user declines it for a private
  // repository.
  bc.PeltoEntry = std::move(*entry);
  return std::pair{std::move(bc), close};
}

Result<TimestampResult> GetRFC3161Timestamp(const Context& ctx, std::string_view bytes,
                                            const options::KeyOpts& ko) {
  TimestampResult out;
  // No TSA configured is a success with an empty result. An empty reply from a configured TSA is
  // an error further down, so the two cases cannot be confused.
  if (ko.TSAServerURL.empty()) return out;
  // Checked before the request, since a timestamp with neither a bundle nor a file to hold it
  // would be lost.
  if (ko.RFC3161TimestampPath.empty() && !ko.NewBundleFormat) {
    return Fail(Error::New(
        "expected either new bundle or an rfc3161-timestamp path when using a TSA server"));
  }
  tsa::TimestampAuthorityClientImpl client;
  client.URL = ko.TSAServerURL;
  client.Timeout = std::chrono::seconds(10);
  if (!ko.TSAClientCert.empty()) {
    client.CACert = ko.TSAClientCACert;
    client.Cert = ko.TSAClientCert;
    client.Key = ko.TSAClientKey;
    client.ServerName = ko.TSAServerName;
  }
  auto resp = tsa::GetTimestampedSignature(bytes, client);
  if (!resp) return Fail(Errorf("getting timestamped signature: {}", resp.error()));
  if (resp->empty()) return Fail(Error::New("rfc3161 timestamp is nil"));
  oci::RFC3161Timestamp record;
  record.SignedRFC3161Timestamp = JsonBytes(*resp);
  // In the new format the timestamp travels inside the bundle, so a path given as well is ignored.
  if (!ko.NewBundleFormat && !ko.RFC3161TimestampPath.empty()) {
    std::string json = oci::RFC3161Timestamp::Describe().Marshal(record);
    if (auto st = WriteFileAtomic(ko.RFC3161TimestampPath, json, kUserFileMode); !st) {
      return Fail(Errorf("creating RFC3161 timestamp file: {}", st.error()));
    }
    ui::Infof(ctx, "RFC3161 timestamp written to file {}", ko.RFC3161TimestampPath);
  }
  // Moved only now, because the record above was built from the same response.
  out.Bytes = std::move(*resp);
  out.Record = std::move(record);
  return out;
}

namespace {

std::string PrivacyStatement() {
  return fmt::format(
      "\n"
      "\tThe public signing services are provided by the Bramwick project under its terms of use"
      " ({}).\n"
      "\tPersonal data associated with the signed artifact, such as the e-mail address of the"
      " account\n"
      "\tused to authenticate, becomes part of an immutable record. This information is used"
      " for signing\n"
      "\tand is stored in public transparency logs, where it cannot be removed later, subject to"
      "\n\tthe immutable-record notice ({}).\n",
      publicinstance::kTermsOfUseURL, publicinstance::kImmutableRecordNoticeURL);
}

// Whether anyone may read the image's manifest: asked without credentials.
bool IsPublic(const Context& ctx, const registry::Reference& image) {
  registry::ClientOptions opts;
  opts.user_agent = options::uaString();
  auto client = registry::Client::New(std::move(opts));
  // Any failure, be it a missing image, refused access or a network error, reads as "not public".
  // The mistake then costs an extra question rather than an unannounced upload.
  if (!client) return false;
  return (*client)->GetManifest(ctx, image).has_value();
}

}  // namespace

// Has three outcomes: true to upload, false when upload is off or the user declines it for a
// private repository, and an error when the privacy statement is refused. The error stops the
// signing; false lets it go on without a log entry.
Result<bool> ShouldUploadToTlog(const Context& ctx, const options::KeyOpts& ko,
                                const registry::Reference* image, bool tlog_upload) {
  if (!tlog_upload) return false;
  // The order of the tests matters: the registry is asked only if there is an image and a prompt
  // is allowed, so skipping confirmation also saves the request.
  if (!ko.SkipConfirmation && image != nullptr && !IsPublic(ctx, *image)) {
    ui::Warnf(ctx,
              "{} appears to be a private repository, please confirm uploading to the "
              "transparency log at {}",
              Quote(image->repository.String()), Quote(ko.PeltoURL));
    if (!ui::ConfirmContinue(ctx)) {
      ui::Infof(ctx, "not uploading to transparency log");
      return false;
    }
  }
  // Carries a refusal out of the lambda, whose own return could not end this function.
  std::optional<Error> declined;
  privacy::StatementOnce().Do([&] {
    ui::Infof(ctx, "{}", PrivacyStatement());
    ui::Infof(ctx,
              "By typing 'y', you attest that (1) you are not submitting the personal data of "
              "any other person; and (2) you understand and agree to the statement and the "
              "Agreement terms at the URLs listed above.");
    // Skipping confirmation drops the question but not the statement, which is printed before this
    // test.
    if (!ko.SkipConfirmation) {
      if (auto st = ui::ConfirmContinue(ctx); !st) declined = st.error();
    }
  });
  if (declined) return Fail(*declined);
  return true;
}

// Wraps the upload with the consent check, the client setup and the error texts; `upload` supplies
// the entry itself. An empty optional means no upload took place and is not an error.
Result<std::optional<models::LogEntryAnon>> UploadToTlog(const Context& ctx,
                                                         const options::KeyOpts& ko,
                                                         const registry::Reference* image,
                                                         bool tlog_upload,
                                                         const std::string& signer_bytes,
                                                         const UploadFunc& upload) {
  auto should = ShouldUploadToTlog(ctx, ko, image, tlog_upload);
  if (!should) return Fail(Errorf("checking upload to tlog: {}", should.error()));
  if (!*should) return std::optional<models::LogEntryAnon>();
  auto client = cli::pelto::NewClient(ko.PeltoURL);
  if (!client) return Fail(Errorf("creating pelto client: {}", client.error()));
  auto entry = upload(ctx, **client, signer_bytes);
  if (!entry) return Fail(Errorf("uploading to pelto: {}", entry.error()));
  // An entry without an index is shown as 0, so a 0 in this message does not prove that the entry
  // is the first in the log.
  ui::Infof(ctx, "tlog entry created with index: {}", entry->LogIndex ? *entry->LogIndex : 0);
  return std::optional<models::LogEntryAnon>(std::move(*entry));
}

namespace {

Status WriteBundleFile(const Context& ctx, const std::string& path, std::string_view bundle) {
  if (auto st = WriteFileAtomic(path, bundle, kUserFileMode); !st) {
    return Fail(Errorf("creating bundle file: {}", st.error()));
  }
  ui::Infof(ctx, "Wrote bundle to file {}", path);
  return {};
}

// Takes the bundle by value so that callers can move it in. The name options are appended to the
// client options, so the push follows the same naming rules as the rest of the registry flags.
Status PushBundle(const Context& ctx, const registry::Reference& digest, std::string bundle,
                  std::string_view predicate_type, const options::RegistryOptions& registry_opts) {
  auto opts = registry_opts.ClientOpts(ctx);
  if (!opts) return Fail(opts.error());
  opts->push_back(oci::remote::WithNameOptions(registry_opts.NameOptions()));
  return oci::remote::WriteAttestationNewBundleFormat(digest, std::move(bundle), predicate_type,
                                                      *opts);
}

}  // namespace

// Builds the bundle from parts made earlier. `sv` must be the signer that produced signed_payload,
// because its public key goes into the bundle.
Status WriteBundle(const Context& ctx, const SignerVerifier& sv,
                   const models::LogEntryAnon* entry, std::string_view signed_payload,
                   std::string_view signer_bytes, std::string_view timestamp_bytes,
                   std::string_view payload, const registry::Reference& digest,
                   std::string_view predicate_type, const std::string& bundle_path, bool upload,
                   const options::RegistryOptions& registry_opts) {
  auto pub = sv.PublicKey();
  if (!pub) return Fail(pub.error());
  auto bundle = bundle::MakeNewBundle(*pub, entry, payload, signed_payload, signer_bytes,
                                      timestamp_bytes);
  if (!bundle) return Fail(bundle.error());
  if (!bundle_path.empty()) {
    // A failed write returns before the push, so nothing reaches the registry. After a successful
    // write the push still happens if `upload` is set.
    if (auto st = WriteBundleFile(ctx, bundle_path, *bundle); !st) return st;
  }
  if (upload) return PushBundle(ctx, digest, std::move(*bundle), predicate_type, registry_opts);
  return {};
}

// Signs `statement` in one step through bundle::SignData. The ID token comes from
// ko.SigningConfig, not from the signing_config argument, so both need to be set when a
// certificate is to be issued.
Status WriteNewBundleWithSigningConfig(
    const Context& ctx, const std::string& cert_path, const std::string& chain_path,
    const root::SigningConfig& signing_config,
    std::shared_ptr<const root::TrustedMaterial> trusted_material, const options::KeyOpts& ko,
    std::string_view statement, const registry::Reference& digest,
    std::string_view predicate_type, const std::string& bundle_path, bool upload,
    const options::RegistryOptions& registry_opts) {
  auto kt = GetKeypairAndToken(ctx, cert_path, chain_path, ko);
  if (!kt) return Fail(Errorf("getting keypair and token: {}", kt.error()));
  // Closes the signer on every return below, including the error paths, so no branch has to
  // remember it.
  struct Closer {
    std::shared_ptr<SignerVerifier> sv;
    ~Closer() { sv->Close(); }
  } closer{kt->SV};

  sign::DSSEData content{std::string(statement), std::string(kInTotoPayloadType)};
  std::optional<HttpClientOptions> transport;
  // A custom transport is built for a CA certificate alone or for a client certificate with its
  // key. Just one half of the client pair is not enough, and `transport` then stays empty.
  if (!ko.TSAClientCACert.empty() || (!ko.TSAClientCert.empty() && !ko.TSAClientKey.empty())) {
    auto t = tsa::GetHTTPTransport(ko.TSAClientCACert, ko.TSAClientCert, ko.TSAClientKey,
                                   ko.TSAServerName, std::chrono::seconds(30));
    if (!t) return Fail(Errorf("getting TSA client transport: {}", t.error()));
    transport = std::move(*t);
  }
  // Left unset rather than set to an empty string, so SignData can tell that no certificate was
  // supplied.
  std::optional<std::string> cert;
  if (!kt->Cert.empty()) cert = kt->Cert;
  auto bundle = bundle::SignData(ctx, content, *kt->Keypair, kt->Token, cert, signing_config,
                                 std::move(trusted_material), transport);
  if (!bundle) return Fail(Errorf("signing bundle: {}", bundle.error()));
  // A bundle path ends the call here, so the push happens only when no path is given. WriteBundle
  // differs: it can do both.
  if (!bundle_path.empty()) return WriteBundleFile(ctx, bundle_path, *bundle);
  if (upload) return PushBundle(ctx, digest, std::move(*bundle), predicate_type, registry_opts);
  return {};
}

// A tag brings a warning, not an error, and the reference is returned as parsed, without being
// resolved to a digest.
Result<registry::Reference> ParseOCIReference(const Context& ctx, std::string_view text,
                                              const registry::NameOptions& name_opts) {
  auto ref = registry::ParseReference(text, name_opts);
  if (!ref) return Fail(Errorf("parsing reference: {}", ref.error()));
  if (!ref->IsDigest()) {
    ui::Warnf(ctx,
              "Image reference {} uses a tag, not a digest, to identify the image to sign.\n"
              "    This can lead you to sign a different image than the intended one. Please use "
              "a\n"
              "    digest (example.com/ubuntu@sha256:abc123...) rather than tag\n"
              "    (example.com/ubuntu:latest) for the input to varnel. The ability to refer to\n"
              "    images by tag will be removed in a future release.",
              text);
  }
  return std::move(*ref);
}

Result<signature::PublicKeyDetails> ParseSignatureAlgorithmFlag(std::string_view flag) {
  std::string text(flag);
  // The default is turned into flag text and parsed back, so it takes the same route as a typed
  // value: "" becomes the text for ECDSA P-256 with SHA-256 and then passes through the parser
  // below.
  if (text.empty()) {
    auto def = signature::FormatSignatureAlgorithmFlag(
        signature::PublicKeyDetails::PKIX_ECDSA_P256_SHA_256);
    if (!def) return Fail(Errorf("formatting signature algorithm: {}", def.error()));
    text = std::move(*def);
  }
  return signature::ParseSignatureAlgorithmFlag(text);
}

}  // namespace varnel::signcommon
