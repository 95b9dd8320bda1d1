/*
 * Checks a signature or a DSSE attestation over one blob, taking one of two roads once the options
 * are settled. Both Exec methods pass CheckSignerChoice and then Prepare, which fills the
 * CheckOpts that the later steps share and decides whether the bundle file is in the new format. A
 * new-format bundle goes straight to VerifyNewBundle. On the older road CheckLegacyFlags,
 * SetLegacy, ReadLegacyBundle and LegacyOptions must run in that order, because the signer's
 * certificate may come out of the bundle and is then packed into the signature options. The engine
 * or, for a bare key signature, the verifier itself gives the verdict.
 */
#include "cmd/varnel/cli/verify/verify_blob.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "cmd/varnel/cli/verify/verify_setup.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"
#include "internal/ui/messages.h"
#include "pkg/blob/blob.h"
#include "pkg/oci/settings.h"
#include "pkg/oci/static/static.h"
#include "pkg/policy/attestation.h"
#include "pkg/signature/keys.h"
#include "pkg/varnel/bundle_verify.h"
#include "pkg/varnel/check_opts.h"
#include "pkg/varnel/fetch.h"
#include "pkg/varnel/keys/hash_reader.h"
#include "pkg/varnel/verify.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "trust/pkg/bundle/bundle.h"
#include "trust/pkg/verify/verifier.h"

namespace varnel::verify {
namespace {

constexpr char kProvideKey[] =
    "provide a key with --key or --sk, a certificate to verify against with --certificate, or a "
    "bundle with --bundle";

// References with a scheme (http://, https://, env://) are never files.
bool HasScheme(std::string_view ref) { return ref.find("://") != std::string_view::npos; }

// Whether the signature argument names no file, so that it is the signature
// text itself. A name too long for the file system cannot be a file either
// (long base64 signatures are).
bool NamesNoFile(const std::string& ref) {
  // False sends the reference on to LoadFileOrURL, so an unreachable URL is reported as a loading
  // error and is not taken for signature text.
  if (HasScheme(ref)) return false;
  struct stat st {};
  if (::stat(CleanPath(ref).c_str(), &st) == 0) return false;
  // Other failures, such as EACCES on a directory, still count as naming a file. The later load
  // then reports the real problem instead of the path being treated as a signature.
  return errno == ENOENT || errno == ENAMETOOLONG;
}

}  // namespace

Result<std::unique_ptr<Reader>> OpenBlob(const Context& ctx, const std::string& blob_ref) {
  // The comparison comes before the path is cleaned, so "./-" goes on to the file branch.
  if (blob_ref == "-") return std::unique_ptr<Reader>(std::make_unique<signcommon::StdinReader>());
  if (HasScheme(blob_ref)) {
    auto body = LoadFileOrURL(ctx, blob_ref);
    if (!body) return Fail(body.error());
    // The reader takes ownership of the loaded text, which would otherwise die with this function
    // while the caller is still reading.
    return std::unique_ptr<Reader>(
        std::make_unique<StringReader>(StringReader::Owning(std::move(*body))));
  }
  // Opening happens here and not at the first read. VerifyBlobCmd::Exec relies on that: a failure
  // at this point makes it try the reference as a digest.
  auto file = FileReader::Open(CleanPath(blob_ref));
  if (!file) return Fail(file.error());
  return std::unique_ptr<Reader>(std::make_unique<FileReader>(std::move(*file)));
}

namespace {

// What both commands settle before choosing a format: the CheckOpts, the
// skip flag, and the certificate given with --certificate (checked later,
// through the engine).
struct Prepared {
  // Later steps go on changing it: SetLegacy, LegacyOptions and the claim setup write here before
  // verification reads it.
  CheckOpts co;
  bool skip = false;
  std::optional<Certificate> cert;
  std::function<void()> close;  // the verifier's; the caller runs it on every way out
};

// A signer must be named somehow, and a key excludes an expected identity.
Status CheckSignerChoice(const VerifyBlobFields& f) {
  const auto& ko = f.KeyOpts;
  // A bundle counts as naming a signer because it can carry the certificate. Whether it really
  // does is settled later, in ReadLegacyBundle or by the bundle verifier.
  if (options::NOf(ko.KeyRef, f.CertRef, ko.Sk, ko.BundlePath) == 0) {
    return Fail(Error::New(kProvideKey));
  }
  // --key with --certificate-identity counts two and is refused. The two identity forms given
  // together also count two, even without a key, and get the same error.
  if (options::NOf(ko.KeyRef, f.CertVerifyOptions.CertIdentity,
                   f.CertVerifyOptions.CertIdentityRegexp) > 1) {
    return Fail(options::NewKeyAndIdentityParseError());
  }
  return {};
}

// Steps shared by both commands after their own argument checks: the
// identity rule, the CheckOpts and the format choice, the verifier.
Result<Prepared> Prepare(const Context& ctx, const VerifyBlobFields& f, signature::Hash hash) {
  Prepared p;
  CheckOpts& co = p.co;
  const auto& ko = f.KeyOpts;
  // Only --key turns this off. With --sk or --certificate the identity options are still parsed,
  // and their error ends the run before a verifier is loaded.
  if (ko.KeyRef.empty()) {
    auto ids = f.CertVerifyOptions.Identities();
    if (!ids) return Fail(ids.error());
    co.Identities = std::move(*ids);
  }
  co.CertGithubWorkflowTrigger = f.CertGithubWorkflowTrigger;
  co.CertGithubWorkflowSha = f.CertGithubWorkflowSHA;
  co.CertGithubWorkflowName = f.CertGithubWorkflowName;
  co.CertGithubWorkflowRepository = f.CertGithubWorkflowRepository;
  co.CertGithubWorkflowRef = f.CertGithubWorkflowRef;
  co.IgnoreSCT = f.IgnoreSCT;
  co.Offline = f.Offline;
  co.IgnoreTlog = f.IgnoreTlog;
  // A timestamp certificate chain implies signed timestamps even without the flag. The skip value
  // below and CheckLegacyFlags both read this result, so it has to be set first.
  co.UseSignedTimestamps = !ko.TSACertChainPath.empty() || f.UseSignedTimestamps;
  // Reading a new-format bundle checks its log entries' kinds.
  types::kinds::RegisterKinds();
  // An empty or older bundle file selects the older road.
  co.NewBundleFormat = ko.NewBundleFormat && !ko.BundlePath.empty() &&
                       bundle::LoadJSONFromPath(ko.BundlePath).has_value();
  // True for a run with --key and IgnoreTlog set and no timestamp option. Adding
  // --timestamp-certificate-chain sets UseSignedTimestamps above and turns it false, as does
  // leaving the log check on.
  p.skip = (!ko.KeyRef.empty() || !f.CertRef.empty() || ko.Sk) && f.IgnoreTlog &&
           !co.UseSignedTimestamps.load();

  // The hash matters here because it is bound to the verifier at loading, so callers must replace
  // kNone with SHA-256 beforehand.
  auto loaded = LoadVerifierFromKeyOrCert(ctx, ko.KeyRef, ko.Slot, f.CertRef, "", hash, ko.Sk,
                                          /*cert_only=*/true, co);
  if (!loaded) return Fail(Errorf("loading verifier from key opts: {}", loaded.error()));
  co.SigVerifier = loaded->Verifier;
  p.cert = loaded->Cert;
  p.close = loaded->Close;

  if (auto st = SetTrustedMaterial(ctx, f.TrustedRootPath, f.CertChain, f.CARoots,
                                   f.CAIntermediates, ko.TSACertChainPath, p.skip, co);
      !st) {
    // The caller has no Prepared yet, and so no CloseOnExit guard, which leaves this function to
    // release the verifier. The test is needed because calling an empty std::function throws.
    if (p.close) p.close();
    return Fail(Errorf("setting trusted material: {}", st.error()));
  }
  return p;
}

// The older road's refusals that come before any trust material is read.
Status CheckLegacyFlags(const VerifyBlobFields& f, const CheckOpts& co) {
  if (!f.TrustedRootPath.empty()) {
    return Fail(Error::New("--trusted-root only supported with --new-bundle-format"));
  }
  // Prepare has already folded the timestamp chain into this value. Past the two checks below, the
  // timestamp file and signed timestamps are either both present or both absent. For example, a
  // chain alone gives true with an empty path and stops at the second check.
  const bool signed_timestamps = co.UseSignedTimestamps.load();
  if (!f.KeyOpts.RFC3161TimestampPath.empty() && !signed_timestamps) {
    return Fail(
        Error::New("when specifying --rfc3161-timestamp-path, you must also specify "
                   "--use-signed-timestamps or "
                   "--timestamp-certificate-chain"));
  }
  if (signed_timestamps && f.KeyOpts.RFC3161TimestampPath.empty()) {
    return Fail(Error::New(
        "when specifying --use-signed-timestamps or --timestamp-certificate-chain, you must also "
        "specify --rfc3161-timestamp-path"));
  }
  return {};
}

Status SetLegacy(const Context& ctx, const VerifyBlobFields& f, CheckOpts& co) {
  // A run with only a certificate or a bundle counts as keyless too, since neither KeyRef nor Sk
  // is set. With a key both switches passed below are false; IgnoreSCT clears just the first of
  // them.
  const bool keyless = f.KeyOpts.KeyRef.empty() && !f.KeyOpts.Sk;
  if (auto st = SetLegacyClientsAndKeys(ctx, f.IgnoreTlog, keyless && !f.IgnoreSCT, keyless,
                                        f.KeyOpts.PeltoURL, f.KeyOpts.TSACertChainPath, f.CertChain,
                                        f.CARoots, f.CAIntermediates, co);
      !st) {
    return Fail(Errorf("setting up clients and keys: {}", st.error()));
  }
  return {};
}

// Reads the older bundle and settles who signed: the bundle's certificate
// replaces a given one (they must be the same), and a public key in the
// bundle is trusted only when it is the --key key. The bundle's log entry
// joins `opts`.
Result<std::optional<LocalSignedPayload>> ReadLegacyBundle(
    const VerifyBlobFields& f, CheckOpts& co, std::optional<Certificate>& cert,
    std::vector<oci::static_::Option>& opts) {
  // Without a bundle nothing changes: CheckSignerChoice has already made sure that a key, a
  // security key or a certificate was given.
  if (f.KeyOpts.BundlePath.empty()) return std::optional<LocalSignedPayload>();
  auto read = FetchLocalSignedPayloadFromPath(f.KeyOpts.BundlePath);
  if (!read) return Fail(read.error());
  const std::optional<LocalSignedPayload>& bundle = *read;
  if (bundle && !bundle->Cert.empty()) {
    std::string bytes = bundle->Cert;
    // A value that does not decode as base64 is used as it stands, so both wrapped and plain PEM
    // can be tried.
    if (auto decoded = Base64DecodeLenient(bytes)) bytes = std::move(*decoded);
    std::optional<Certificate> bundle_cert;
    // The bytes are tried as a certificate first and as a public key second. When they are
    // neither, the key parser's error is the one reported.
    if (auto parsed = loadCertFromPEM(bytes)) {
      bundle_cert = std::move(*parsed);
    } else {
      // This key is only compared with the given one and never checks a signature, so the fixed
      // SHA-256 does not affect the hash chosen for verification.
      auto key = signature::LoadPublicKeyRaw(bytes, signature::Hash::kSHA256);
      if (!key) return Fail(Errorf("loading verifier from bundle: {}", key.error()));
      // Whoever wrote the bundle chose this key: it vouches for nothing
      // unless the user named the same key.
      if (co.SigVerifier == nullptr) {
        return Fail(Error::New(
            "the bundle holds a public key instead of a certificate; it is not trusted by itself: "
            "pass the same key with --key"));
      }
      auto given = co.SigVerifier->PublicKey();
      if (!given) return Fail(Errorf("loading verifier from bundle: {}", given.error()));
      auto found = (*key)->PublicKey();
      if (!found) return Fail(Errorf("loading verifier from bundle: {}", found.error()));
      // On a match co.SigVerifier stays the verifier loaded from --key; the bundle's copy is
      // dropped.
      if (auto same = EqualKeys(*given, *found); !same) {
        return Fail(Errorf("the public key in the bundle is not the key given with --key: {}",
                           same.error()));
      }
    }
    // Raw encodings are compared, so a reissued certificate with the same key and names does not
    // match. A bundle that holds a public key also fails here when --certificate was given,
    // because bundle_cert is then empty.
    if (cert && (!bundle_cert || bundle_cert->Raw() != cert->Raw())) {
      return Fail(Error::New("the cert passed in does not match the cert in the provided bundle"));
    }
    // This also happens when --key is in use. The certificate then makes KeySignatureOnly false,
    // and the check goes through the engine.
    if (bundle_cert) cert = std::move(bundle_cert);
  } else if (co.SigVerifier == nullptr && !cert) {
    // Reached when the file yields no payload or its cert member is empty. That is acceptable as
    // long as a key or a given certificate says who signed.
    return Fail(
        Error::New("bundle does not contain cert for verification, please provide public key"));
  }
  if (bundle) opts.push_back(oci::static_::WithBundle(bundle->Bundle));
  return *read;
}

// The timestamp file, the detached SCT, the certificate chain and the
// signer's certificate, as signature options and CheckOpts fields.
Status LegacyOptions(const Context& ctx, const VerifyBlobFields& f, CheckOpts& co,
                     const std::optional<Certificate>& cert,
                     std::vector<oci::static_::Option>& opts) {
  // CheckLegacyFlags has made sure that signed timestamps are on whenever this path is set.
  if (!f.KeyOpts.RFC3161TimestampPath.empty()) {
    auto text = LoadFileOrURL(ctx, f.KeyOpts.RFC3161TimestampPath);
    if (!text) return Fail(text.error());
    auto stamp = oci::RFC3161Timestamp::Describe().Unmarshal(*text);
    if (!stamp) return Fail(stamp.error());
    opts.push_back(oci::static_::WithRFC3161Timestamp(std::move(*stamp)));
  }
  if (!f.SCTRef.empty()) {
    auto sct = ReadFile(CleanPath(f.SCTRef));
    if (!sct) return Fail(Errorf("reading sct from file: {}", sct.error()));
    co.SCT = std::move(*sct);
  }
  std::string chain_pem;
  if (!f.CertChain.empty()) {
    auto chain = loadCertChainFromFileOrURL(ctx, f.CertChain);
    if (!chain) return Fail(chain.error());
    if (chain->empty())
      return Fail(Error::New("expected certificate chain in --certificate-chain"));
    // The last certificate of the file becomes a trusted root, so the file must run from the
    // intermediates to the root: with [intermediate, root], root is added. The emptiness check
    // above is required because back() on an empty list is undefined.
    co.RootCerts.AddCert(chain->back());
    auto pem = MarshalCertificatesToPEM(*chain);
    if (!pem) return Fail(pem.error());
    chain_pem = std::move(*pem);
  }
  // The chain travels only together with a signer's certificate. With a key alone its PEM text is
  // dropped, though its root has already joined co.RootCerts.
  if (cert) {
    auto pem = MarshalCertificateToPEM(*cert);
    if (!pem) return Fail(pem.error());
    opts.push_back(oci::static_::WithCertChain(std::move(*pem), std::move(chain_pem)));
  }
  return {};
}

// Whether the engine's check on the older road comes down to one key
// checking one signature over the blob, so the blob may stream instead of
// being held whole.
bool KeySignatureOnly(const CheckOpts& co, const std::optional<Certificate>& cert) {
  // Ask this only after ReadLegacyBundle, which may have filled cert. A --key run with IgnoreTlog
  // set and no timestamps or certificate gives true and streams; the same run with the log check
  // on gives false and reads the blob whole.
  return co.SigVerifier != nullptr && co.IgnoreTlog && !co.UseSignedTimestamps.load() && !cert &&
         !co.ClaimVerifier;
}

// Empty JSON from a successful conversion means that the attestation carries another predicate
// type, so it becomes an error naming both types. Callers run this after verification, so the type
// is read from content whose signature has been checked.
Status PredicateCheck(const Context& ctx, const std::string& predicate_type,
                      const oci::Signature& sig) {
  auto input = policy::AttestationToPayloadJSON(ctx, predicate_type, sig);
  if (!input) return Fail(Errorf("converting to consumable policy validation: {}", input.error()));
  if (input->JSON.empty()) {
    return Fail(
        Errorf("invalid predicate type, expected {} got {}", predicate_type, input->PredicateType));
  }
  return {};
}

}  // namespace

RecordFields VerifyBlobFields::BundleCheckFields() const {
  // The names go with the values so that a refusal can point at the field. TrustedRootPath is
  // absent because it belongs to the new format: CheckLegacyFlags refuses it on the older road.
  return {{"CertRef", CertRef},
          {"CertChain", CertChain},
          {"CARoots", CARoots},
          {"CAIntermediates", CAIntermediates},
          {"TSACertChainPath", KeyOpts.TSACertChainPath},
          {"RFC3161TimestampPath", KeyOpts.RFC3161TimestampPath},
          {"SCTRef", SCTRef}};
}

RecordFields VerifyBlobCmd::BundleCheckFields() const {
  // The qualified call avoids endless recursion. This method hides the base one and is not
  // virtual, so a call through VerifyBlobFields would leave SigRef out.
  RecordFields fields = VerifyBlobFields::BundleCheckFields();
  fields.push_back({"SigRef", SigRef});
  return fields;
}

Result<std::string> payloadBytes(const Context& ctx, const std::string& blob_ref) {
  if (blob_ref == "-") {
    signcommon::StdinReader in;
    return ReadAll(in);
  }
  return LoadFileOrURL(ctx, blob_ref);
}

Result<PayloadDigest> payloadDigest(const std::string& blob_ref) {
  // Splitting at the first colon turns "sha256:ab12" into the algorithm "sha256" and the two bytes
  // ab and 12.
  const size_t colon = blob_ref.find(':');
  if (colon == std::string::npos) return Fail(Error::New("invalid digest format"));
  auto digest = HexDecode(std::string_view(blob_ref).substr(colon + 1));
  if (!digest) return Fail(digest.error());
  return PayloadDigest{blob_ref.substr(0, colon), std::move(*digest)};
}

Result<std::string> base64signature(const Context& ctx, const std::string& sig_ref,
                                    const std::string& bundle_path) {
  std::string text;
  if (sig_ref.empty()) {
    // The bundle is consulted only when no signature argument is given, so --signature wins over
    // the signature inside a bundle.
    if (bundle_path.empty()) return Fail(Error::New("missing flag '--signature'"));
    auto bundle = FetchLocalSignedPayloadFromPath(bundle_path);
    if (!bundle) return Fail(bundle.error());
    if (*bundle) text = (*bundle)->Base64Signature;
  } else if (NamesNoFile(sig_ref)) {
    text = sig_ref;
  } else {
    auto loaded = LoadFileOrURL(ctx, sig_ref);
    if (!loaded) return Fail(loaded.error());
    text = std::move(*loaded);
  }
  // Text that already decodes is returned unchanged. Raw binary signatures are encoded, so the
  // bytes 30 45 02 come back as "MEUC", and callers can rely on one form.
  if (Base64DecodeLenient(text)) return text;
  return Base64Encode(text);
}

Status VerifyBlobCmd::Exec(const Context& ctx, const std::string& blob_ref) {
  // This writes to the record itself, which is why Exec is not const here. It must come before
  // Prepare, which hands the hash to the verifier.
  if (HashAlgorithm == signature::Hash::kNone) HashAlgorithm = signature::Hash::kSHA256;
  const auto& ko = KeyOpts;
  if (auto st = CheckSignerChoice(*this); !st) return st;
  if (options::NOf(ko.KeyRef, ko.Sk, CertRef) > 1) return Fail(options::NewPubKeyParseError());

  auto prepared = Prepare(ctx, *this, HashAlgorithm);
  if (!prepared) return Fail(prepared.error());
  // Declared after prepared and therefore destroyed before it, so the close function runs while co
  // still holds the verifier, on every return below.
  CloseOnExit closer(prepared->close);
  CheckOpts& co = prepared->co;
  // Kept as a separate variable because ReadLegacyBundle may replace it with the bundle's
  // certificate.
  std::optional<Certificate> cert = std::move(prepared->cert);
  if (auto st = CheckBramwickBundleUnsupportedOptions(BundleCheckFields(), prepared->skip, co); !st)
    return st;

  if (co.NewBundleFormat) {
    // Prepare only noted that the file parses and kept nothing of it, so it is loaded again here.
    auto b = bundle::LoadJSONFromPath(ko.BundlePath);
    if (!b) return Fail(b.error());
    // Declared outside the branch because the artifact option is built from a bare pointer to this
    // reader, which must live until VerifyNewBundle returns.
    std::unique_ptr<Reader> blob;
    ArtifactPolicyOption artifact;
    // A file wins over a digest: the text is read as "<algorithm>:<hex>" only after opening fails,
    // so an existing file named "sha256:ab12" is hashed as a file. When both attempts fail, the
    // opening error is returned, since a mistyped path is the likelier cause.
    if (auto opened = OpenBlob(ctx, blob_ref)) {
      blob = std::move(*opened);
      artifact = WithArtifact(blob.get());
    } else if (auto digest = payloadDigest(blob_ref)) {
      artifact = WithArtifactDigest(digest->algorithm, digest->digest);
    } else {
      return Fail(opened.error());
    }
    auto verified = VerifyNewBundle(ctx, co, artifact, *b);
    if (!verified) return Fail(verified.error());
    ui::Infof(ctx, "Verified OK");
    return {};
  }

  // There is no digest fallback on this road: the signature is checked over the blob's own bytes.
  // A missing file is reported before any conflict between the older flags.
  auto blob = OpenBlob(ctx, blob_ref);
  if (!blob) return Fail(blob.error());
  if (auto st = CheckLegacyFlags(*this, co); !st) return st;
  if (auto st = SetLegacy(ctx, *this, co); !st) return st;
  std::vector<oci::static_::Option> opts;
  auto bundle = ReadLegacyBundle(*this, co, cert, opts);
  if (!bundle) return Fail(bundle.error());
  if (auto st = LegacyOptions(ctx, *this, co, cert, opts); !st) return st;
  // With both --signature and --bundle, the signature text comes from the former while the log
  // entry already placed in opts comes from the latter.
  auto sig_b64 = base64signature(ctx, SigRef, ko.BundlePath);
  if (!sig_b64) return Fail(sig_b64.error());

  if (KeySignatureOnly(co, cert)) {
    // The engine would do exactly this check over the whole payload.
    auto raw = Base64DecodeLenient(*sig_b64);
    if (!raw) return Fail(raw.error());
    StringReader sig_reader(*raw);
    // The blob is consumed as it is read and cannot be read again afterwards, so nothing after
    // this call may need its content.
    if (auto st = co.SigVerifier->VerifySignature(&sig_reader, blob->get(),
                                                  {signature::WithContext(ctx)});
        !st) {
      return st;
    }
  } else {
    auto payload = ReadAll(**blob);
    if (!payload) return Fail(payload.error());
    // The content is now in memory, so the reader and its open file are released before the engine
    // starts.
    blob->reset();
    auto sig = oci::static_::NewSignature(std::move(*payload), std::move(*sig_b64), opts);
    if (!sig) return Fail(sig.error());
    auto verified = VerifyBlobSignature(ctx, **sig, co);
    if (!verified) return Fail(verified.error());
  }
  ui::Infof(ctx, "Verified OK");
  return {};
}

Status VerifyBlobAttestationCommand::Exec(const Context& ctx, const std::string& path) const {
  const auto& ko = KeyOpts;
  if (SignaturePath.empty() && ko.BundlePath.empty()) {
    return Fail(Error::New(
        "please specify path to the DSSE envelope signature via --signature or --bundle"));
  }
  // A local copy, because this Exec is const and leaves the record as given. It serves the
  // signature verifier only; the file digest below is SHA-256 whatever is chosen here.
  const signature::Hash hash =
      HashAlgorithm == signature::Hash::kNone ? signature::Hash::kSHA256 : HashAlgorithm;
  if (auto st = CheckSignerChoice(*this); !st) return st;
  if (options::NOf(ko.KeyRef, ko.Sk) > 1) return Fail(options::NewKeyParseError());

  auto prepared = Prepare(ctx, *this, hash);
  if (!prepared) return Fail(prepared.error());
  CloseOnExit closer(prepared->close);
  CheckOpts& co = prepared->co;
  std::optional<Certificate> cert = std::move(prepared->cert);

  // The subject the statement must name: the file's SHA-256, or the given
  // digest.
  std::optional<ociimage::Hash> claimed;
  if (CheckClaims) {
    if (!path.empty()) {
      if (!Digest.empty() && !DigestAlg.empty()) {
        ui::Warnf(ctx, "Ignoring provided digest and digestAlg in favor of provided blob");
      }
      auto file = FileReader::Open(CleanPath(path));
      if (!file) return Fail(file.error());
      std::error_code ec;
      // The size is checked before hashing, so an oversized file is refused without being read
      // through.
      const uintmax_t size = std::filesystem::file_size(CleanPath(path), ec);
      if (ec) return Fail(Errorf("stat {}: {}", path, ec.message()));
      if (auto size_ok = oci::CheckSize(size); !size_ok) {
        return Fail(size_ok.error());
      }
      auto sum = DigestOfStream(*file, signature::Hash::kSHA256);
      if (!sum) return Fail(sum.error());
      claimed = ociimage::Hash{"sha256", HexEncode(*sum)};
    } else if (!Digest.empty() && !DigestAlg.empty()) {
      // Decoding only tests the text. The claim keeps the hex form, which is what ociimage::Hash
      // holds.
      if (auto decoded = HexDecode(Digest); !decoded) {
        return Fail(Errorf("unable to decode provided digest: {}", decoded.error()));
      }
      claimed = ociimage::Hash{DigestAlg, Digest};
    }
    // Set even when neither a file nor a complete digest pair was given. Claims are still checked
    // in that case, and both roads go on with an empty algorithm and digest instead of dropping
    // the check.
    co.ClaimVerifier = IntotoSubjectClaimVerifier;
  }

  if (auto st = CheckBramwickBundleUnsupportedOptions(BundleCheckFields(), prepared->skip, co); !st)
    return st;

  if (co.NewBundleFormat) {
    auto b = bundle::LoadJSONFromPath(ko.BundlePath);
    if (!b) return Fail(b.error());
    // Used when CheckClaims is off: the bundle is verified without tying its statement to a
    // particular blob.
    ArtifactPolicyOption artifact = WithoutArtifactUnsafe();
    if (CheckClaims) {
      std::string digest;
      if (claimed) {
        // The bundle verifier takes raw bytes where the engine takes hex, so "ab12" becomes two
        // bytes here.
        auto decoded = HexDecode(claimed->hex);
        if (!decoded) return Fail(decoded.error());
        digest = std::move(*decoded);
      }
      artifact = WithArtifactDigest(claimed ? claimed->algorithm : "", std::move(digest));
    }
    auto verified = VerifyNewBundle(ctx, co, artifact, *b);
    if (!verified) return Fail(verified.error());
    // The verified bundle is recast as a signature object so that PredicateCheck can serve both
    // formats.
    auto sig = varnel::AttestationOf(*b);
    if (!sig) return Fail(sig.error());
    if (auto st = PredicateCheck(ctx, PredicateType, **sig); !st) return st;
    ui::Infof(ctx, "Verified OK");
    return {};
  }

  if (auto st = CheckLegacyFlags(*this, co); !st) return st;
  if (auto st = SetLegacy(ctx, *this, co); !st) return st;
  std::string envelope;
  if (!SignaturePath.empty()) {
    auto read = ReadFile(CleanPath(SignaturePath));
    if (!read) return Fail(Errorf("reading {}: {}", SignaturePath, read.error()));
    envelope = std::move(*read);
  }
  std::vector<oci::static_::Option> opts;
  auto bundle = ReadLegacyBundle(*this, co, cert, opts);
  if (!bundle) return Fail(bundle.error());
  // When both --signature and --bundle are given, the bundle's envelope replaces the one read from
  // the file. For attestations the bundle's signature member holds the whole base64-encoded
  // envelope, not a bare signature.
  if (*bundle) {
    auto decoded = Base64DecodeLenient((*bundle)->Base64Signature);
    if (!decoded) return Fail(Errorf("decoding signature: {}", decoded.error()));
    envelope = std::move(*decoded);
  }
  if (auto st = LegacyOptions(ctx, *this, co, cert, opts); !st) return st;
  // The envelope is passed as the payload and the signature text stays empty, because a DSSE
  // envelope carries its signatures inside.
  auto sig = oci::static_::NewSignature(std::move(envelope), "", opts);
  if (!sig) return Fail(sig.error());
  // Without a claimed subject an empty hash is passed. With CheckClaims off, no ClaimVerifier has
  // been set here to compare it.
  auto verified = VerifyBlobAttestation(ctx, **sig, claimed.value_or(ociimage::Hash{}), co);
  if (!verified) return Fail(verified.error());
  if (auto st = PredicateCheck(ctx, PredicateType, **sig); !st) return st;
  ui::Infof(ctx, "Verified OK");
  return {};
}

}  // namespace varnel::verify
