/*
 * Verifies the signatures or attestations of a list of images and prints what passed. Both Exec
 * methods check their options, then call Prepare once to fill a Prepared with the engine's
 * options, the signature format and the verifier. The images are then handled in order with that
 * shared state, and the first failure ends the run after earlier images have already been printed.
 * Registry signatures in the bundle format go through transformOutput before printing, while
 * attestations are filtered by predicate type and policy.
 */
#include "cmd/varnel/cli/verify/verify.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/sign/sign.h"
#include "cmd/varnel/cli/verify/verify_setup.h"
#include "cmd/varnel/errors/errors.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/cli/command.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "internal/ui/messages.h"
#include "pkg/oci/static/static.h"
#include "pkg/policy/attestation.h"
#include "pkg/varnel/attestation/statement.h"
#include "pkg/varnel/bundle_verify.h"
#include "pkg/varnel/cue/cue.h"
#include "pkg/varnel/rego/rego.h"
#include "pkg/varnel/verify.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "signing/pkg/signature/payload/payload.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "trust/protos/protojson.h"

namespace varnel::verify {

// Pairs each flag's label with its value. Both commands hand the result to Prepare as
// Variant::refused, where it is checked once the bundle format has been settled.
RecordFields VerifyFields::BundleCheckFields() const {
  return {{"CertRef", CertRef},
          {"CertChain", CertChain},
          {"CARoots", CARoots},
          {"CAIntermediates", CAIntermediates},
          {"TSACertChainPath", TSACertChainPath},
          {"SCTRef", SCTRef}};
}

namespace {

constexpr std::string_view kInTotoPayloadType = "application/vnd.in-toto+json";

// What both commands have ready once the shared set-up is done: the
// options the engine is lent, how references are parsed, and whether the
// signer is checked against certificate authorities. The verifier's close
// function runs when this goes away, on every way out of Exec.
class Prepared {
 public:
  // Copying is deleted because two copies would each run the close function. This also rules out
  // moves, so Exec owns the object and Prepare fills it by reference.
  Prepared() = default;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() {
    // Runs before the members are destroyed, so the verifier held in `co` still exists while its
    // close function executes. The function is empty when Prepare failed before loading a
    // verifier.
    if (close) close();
  }

  CheckOpts co;
  registry::NameOptions name_opts;
  bool ca_verified = false;
  std::function<void()> close;
};

// What the two commands do differently in the shared set-up.
struct Variant {
  // Selects the claim verifier: plain signatures may use the simple one, attestations use the
  // in-toto subject one.
  bool is_verify = false;
  // Only the requested format. Prepare may change it, so later code must read co.NewBundleFormat
  // instead.
  bool new_bundle_format = false;
  RecordFields refused;
  std::string_view verifier_error;  // "%w" prefix of LoadVerifierFromKeyOrCert
};

// A key and an expected identity exclude each other.
Status CheckKeyOrIdentity(const VerifyFields& f) {
  // Counts how many of the three values are set, so an exact identity together with an identity
  // pattern is refused too, even without a key.
  if (options::NOf(f.KeyRef, f.CertVerifyOptions.CertIdentity,
                   f.CertVerifyOptions.CertIdentityRegexp) > 1) {
    return Fail(options::NewKeyAndIdentityParseError());
  }
  return {};
}

signature::Hash HashOrSHA256(signature::Hash h) {
  return h == signature::Hash::kNone ? signature::Hash::kSHA256 : h;
}

// The keyless identity rule: one Identity of the four identity flags, or
// none with a key.
Result<std::vector<Identity>> IdentitiesOf(const VerifyFields& f) {
  // With a key reference the list is empty and the identity flags are not looked at. Otherwise one
  // identity flag and one issuer flag are needed: a subject with no issuer fails at the second
  // check.
  if (!f.KeyRef.empty()) return std::vector<Identity>{};
  const auto& cv = f.CertVerifyOptions;
  if (cv.CertIdentity.empty() && cv.CertIdentityRegexp.empty()) {
    return Fail(Error::New(
        "--certificate-identity or --certificate-identity-regexp is required for verification in "
        "keyless mode"));
  }
  if (cv.CertOidcIssuer.empty() && cv.CertOidcIssuerRegexp.empty()) {
    return Fail(
        Error::New("--certificate-oidc-issuer or --certificate-oidc-issuer-regexp is required for "
                   "verification in keyless mode"));
  }
  return std::vector<Identity>{Identity{.Issuer = cv.CertOidcIssuer,
                                        .Subject = cv.CertIdentity,
                                        .IssuerRegExp = cv.CertOidcIssuerRegexp,
                                        .SubjectRegExp = cv.CertIdentityRegexp}};
}

// Everything from the registry client to the verifier, once the option
// checks have passed. `first` is the first image argument: the format is
// chosen on it for the whole run.
Status Prepare(const Context& ctx, const VerifyFields& f, signature::Hash hash,
               const Variant& variant, const std::string& first, Prepared& p) {
  // Bundles and log bundles carry log entries of every kind; reading them
  // needs the kinds known before the first one is looked at.
  types::kinds::RegisterKinds();
  // Done before the client options and any lookup, so a missing identity flag is reported without
  // contacting a registry.
  auto identities = IdentitiesOf(f);
  if (!identities) return Fail(identities.error());

  auto client_opts = f.RegistryOptions.ClientOpts(ctx);
  if (!client_opts) return Fail(Errorf("constructing client options: {}", client_opts.error()));

  p.name_opts = f.NameOptions;
  // Either flag turns `insecure` on, but nothing here turns it off, so a value already set in
  // NameOptions is kept.
  if (f.RegistryOptions.AllowInsecure || f.RegistryOptions.AllowHTTPRegistry) {
    p.name_opts.insecure = true;
  }

  CheckOpts& co = p.co;
  co.RegistryClientOpts = std::move(*client_opts);
  co.CertGithubWorkflowTrigger = f.CertGithubWorkflowTrigger;
  co.CertGithubWorkflowSha = f.CertGithubWorkflowSha;
  co.CertGithubWorkflowName = f.CertGithubWorkflowName;
  co.CertGithubWorkflowRepository = f.CertGithubWorkflowRepository;
  co.CertGithubWorkflowRef = f.CertGithubWorkflowRef;
  co.IgnoreSCT = f.IgnoreSCT;
  co.Identities = std::move(*identities);
  co.Offline = f.Offline;
  co.IgnoreTlog = f.IgnoreTlog;
  co.MaxWorkers = f.MaxWorkers;
  // Giving a timestamp certificate chain switches signed timestamps on by itself, without the
  // separate flag.
  co.UseSignedTimestamps = !f.TSACertChainPath.empty() || f.UseSignedTimestamps;
  co.NewBundleFormat = variant.new_bundle_format;

  // True only when a key, certificate or security key is given, the log is ignored and no signed
  // timestamps are used. For example, a key with IgnoreTlog gives true, but adding a
  // TSACertChainPath sets UseSignedTimestamps above and makes it false. It must therefore be
  // computed after that assignment.
  const bool skip = (!f.KeyRef.empty() || !f.CertRef.empty() || f.Sk) && f.IgnoreTlog &&
                    !co.UseSignedTimestamps.load();

  // For a local image the content on disk decides the format in both directions, overriding the
  // requested one. A failed check ends the run here, unlike the registry lookup below.
  if (f.LocalImage) {
    auto has = hasLocalBramwickBundles(first);
    if (!has) return Fail(Errorf("checking local image format: {}", has.error()));
    co.NewBundleFormat = *has;
  } else if (co.NewBundleFormat) {
    // A first argument that does not parse is reported by the image loop.
    if (auto ref = registry::ParseReference(first, p.name_opts); ref) {
      // A failed lookup and an empty result have the same effect: the older format is used for
      // every image of the run. If the first image has no bundles and the second has some, the
      // second is still verified in the older format.
      auto found = GetBundles(ctx, *ref, co.RegistryClientOpts, p.name_opts);
      if (!found || found->Bundles.empty()) co.NewBundleFormat = false;
    }
  }

  if (auto st = SetTrustedMaterial(ctx, f.CommonVerifyOptions.TrustedRootPath, f.CertChain,
                                   f.CARoots, f.CAIntermediates, f.TSACertChainPath, skip, co);
      !st) {
    return Fail(Errorf("setting trusted material: {}", st.error()));
  }
  // Has to follow the format choice above, since the check receives `co` with the final
  // NewBundleFormat.
  if (auto st = CheckBramwickBundleUnsupportedOptions(variant.refused, skip, co); !st) return st;

  // Bundles carry in-toto statements even for plain signatures, so the simple verifier is chosen
  // only for the signature command in the older format. When CheckClaims is off, no claim verifier
  // is set here.
  if (f.CheckClaims) {
    co.ClaimVerifier = (!variant.is_verify || co.NewBundleFormat)
                           ? ClaimVerifierFunc(IntotoSubjectClaimVerifier)
                           : ClaimVerifierFunc(SimpleClaimVerifier);
  }

  // A certificate file does not count as a key here: with only CertRef set, `keyless` is still
  // true.
  const bool keyless = f.KeyRef.empty() && !f.Sk;
  if (auto st = SetLegacyClientsAndKeys(ctx, f.IgnoreTlog, keyless && !f.IgnoreSCT, keyless,
                                        f.PeltoURL, f.TSACertChainPath, f.CertChain, f.CARoots,
                                        f.CAIntermediates, co);
      !st) {
    return Fail(Errorf("setting up clients and keys: {}", st.error()));
  }

  auto loaded = LoadVerifierFromKeyOrCert(ctx, f.KeyRef, f.Slot, f.CertRef, f.CertChain, hash, f.Sk,
                                          /*cert_only=*/false, co);
  if (!loaded) return Fail(Errorf("{}: {}", variant.verifier_error, loaded.error()));
  // Stored before the remaining steps that can fail, so an unreadable SCT file still leads to the
  // close function being run by the destructor of Prepared.
  p.close = std::move(loaded->Close);
  co.SigVerifier = std::move(loaded->Verifier);

  // The SCT file is read only when a certificate file is given as well.
  if (!f.CertRef.empty() && !f.SCTRef.empty()) {
    auto sct = ReadFile(CleanPath(f.SCTRef));
    if (!sct) return Fail(Errorf("reading sct from file: {}", sct.error()));
    co.SCT = std::move(*sct);
  }
  // Must come after the verifier has been moved into `co`. A null verifier means that neither a
  // key nor a certificate supplied one, and the signer is checked against certificate authorities
  // instead.
  p.ca_verified = co.SigVerifier == nullptr;
  return {};
}

// The policy files by language; any other extension is refused.
struct PolicyFiles {
  std::vector<std::string> cue;
  std::vector<std::string> rego;
};

// Keeps the given order within each language and fails on the first path it cannot place. The
// comparison is case-sensitive, and an empty list gives two empty lists, which means no policy is
// applied.
Result<PolicyFiles> SortPolicies(const std::vector<std::string>& paths) {
  PolicyFiles out;
  for (const std::string& path : paths) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    std::string_view ext;
    // A dot counts only after the last slash. In "rules.d/base" the dot is at 5 and the slash at
    // 7, so the extension stays empty and the path is refused. In "a/b.rego" the dot at 3 follows
    // the slash at 1, giving ".rego".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      // The view is taken over `path` itself; a substring made with std::string::substr would be a
      // temporary and leave `ext` dangling.
      ext = std::string_view(path).substr(dot);
    }
    if (ext == ".cue") {
      out.cue.push_back(path);
    } else if (ext == ".rego") {
      out.rego.push_back(path);
    } else {
      return Fail(Error::New("invalid policy format, expected .cue or .rego"));
    }
  }
  return out;
}

// The subject digest shown for a statement: its sha256 entry when it has
// one, else the entry of the smallest algorithm name (the statement keeps
// its digests in no order, and the output must not change from run to run).
std::string SubjectDigest(const google::protobuf::Map<std::string, std::string>& digests) {
  // The map must not be empty, since the last line dereferences pointers that only the loop sets;
  // transformOutput checks this before calling. With entries sha512=ab and sha1=cd there is no
  // sha256, "sha1" sorts before "sha512", and the result is "sha1:cd".
  const auto sha = digests.find("sha256");
  if (sha != digests.end()) return "sha256:" + sha->second;
  const std::string* name = nullptr;
  const std::string* value = nullptr;
  for (const auto& [alg, hex] : digests) {
    if (name == nullptr || alg < *name) {
      name = &alg;
      value = &hex;
    }
  }
  return *name + ":" + *value;
}

}  // namespace

// Rebuilds each verified in-toto envelope as a simple container image document, so bundle
// signatures print in the same shape as older ones. The output has one entry per input, in the
// same order, or is an error if a single entry cannot be converted. It performs no verification,
// so it must be given signatures that have already passed.
Result<std::vector<oci::SignaturePtr>> transformOutput(
    const std::vector<oci::SignaturePtr>& verified, const std::string& name) {
  std::vector<oci::SignaturePtr> out;
  out.reserve(verified.size());
  for (const oci::SignaturePtr& sig : verified) {
    auto raw = sig->Payload();
    if (!raw) return Fail(raw.error());
    auto envelope = dsse::ParseEnvelope(*raw);
    if (!envelope) return Fail(envelope.error());
    if (envelope->PayloadType != kInTotoPayloadType) {
      return Fail(Errorf("unable to understand payload type {}", envelope->PayloadType));
    }
    auto decoded = envelope->DecodeB64Payload();
    if (!decoded) return Fail(decoded.error());
    attestation::Statement statement;
    if (auto st = statement.UnmarshalJSON(*decoded); !st) return Fail(st.error());
    // Only the first subject is shown, so further subjects of the statement do not reach the
    // output. The check also meets SubjectDigest's need for a non-empty map.
    if (statement.GetSubject().empty() || statement.GetSubject()[0].digest().empty()) {
      return Fail(Error::New("no intoto subject or digest found"));
    }

    payload::SimpleContainerImage doc;
    doc.Critical.Identity.DockerReference = name;
    doc.Critical.Image.DockerManifestDigest = SubjectDigest(statement.GetSubject()[0].digest());
    // The type field carries the statement's predicate type rather than a fixed signature type.
    doc.Critical.Type = statement.GetPredicateType();
    payload::Annotations optional;
    if (statement.Message.has_predicate()) {
      auto predicate = ProtoToJson(statement.GetPredicate());
      if (!predicate) return Fail(predicate.error());
      auto value = ParseJson(*predicate);
      if (!value) return Fail(value.error());
      // Only top-level members become optional entries. A predicate {"a":1,"b":{"c":2}} gives the
      // keys "a" and "b", with the inner object kept whole as the value of "b". Without a
      // predicate the map stays empty.
      for (const auto& [key, member] : value->members()) optional[key] = member;
    }
    doc.Optional = std::move(optional);
    auto json = payload::MarshalSimpleContainerImage(doc);
    if (!json) return Fail(json.error());
    // The new object is given only the rebuilt JSON and an empty signature; nothing else from the
    // original entry is passed on.
    auto made = oci::static_::NewSignature(std::move(*json), "");
    if (!made) return Fail(made.error());
    out.push_back(std::move(*made));
  }
  return out;
}

// Verifies image signatures, choosing between four routes by LocalImage and the settled bundle
// format. Each route sets `verified` and the name to print, and the common tail prints the header
// and then the signatures.
Status VerifyCommand::Exec(const Context& ctx, const std::vector<std::string>& images) const {
  // Must come first, because images.front() is used below and needs at least one element.
  if (images.empty()) return Fail(cli::ErrHelp());
  if (!Attachment.empty()) {
    if (Attachment != "sbom") return Fail(cli::ErrHelp());
    ui::Infof(ctx, "{}", options::SBOMDeprecationWarning());
  }
  const signature::Hash hash = HashOrSHA256(HashAlgorithm);
  if (auto st = CheckKeyOrIdentity(*this); !st) return st;

  // Lives until Exec returns, so the verifier stays open for the whole loop. The fields set next
  // are ones Prepare does not assign itself.
  Prepared p;
  if (Annotations.Annotations) p.co.Annotations = *Annotations.Annotations;
  p.co.SignatureRef = SignatureRef;
  p.co.PayloadRef = PayloadRef;
  p.co.ExperimentalOCI11 = ExperimentalOCI11;
  const Variant variant{.is_verify = true,
                        .new_bundle_format = NewBundleFormat,
                        .refused = BundleCheckFields(),
                        .verifier_error = "loading verifier from key opts"};
  if (auto st = Prepare(ctx, *this, hash, variant, images.front(), p); !st) return st;
  CheckOpts& co = p.co;

  for (const std::string& image : images) {
    Result<VerifiedSignatures> verified;
    std::string name;
    if (LocalImage) {
      // Bundle signatures are stored as attestations, so the signature command calls the
      // attestation verifier for them.
      verified = co.NewBundleFormat ? VerifyLocalImageAttestations(ctx, image, co)
                                    : VerifyLocalImageSignatures(ctx, image, co);
      if (!verified) return Fail(verified.error());
      name = image;
    } else {
      auto ref = registry::ParseReference(image, p.name_opts);
      if (!ref) return Fail(Errorf("parsing reference: {}", ref.error()));
      if (co.NewBundleFormat) {
        verified = VerifyImageAttestations(ctx, *ref, co, p.name_opts);
        if (!verified) return Fail(verified.error());
        // A failed conversion is not an error: verification has already succeeded, so the original
        // signatures are kept and printed in their own form.
        if (auto shown = transformOutput(verified->Signatures, ref->String()); shown) {
          verified->Signatures = std::move(*shown);
        }
        name = ref->String();
      } else {
        // The image actually verified may differ from the one named, so the header below shows the
        // resolved reference. Attachment can only be empty or "sbom" at this point.
        auto attached = sign::GetAttachedImageRef(*ref, Attachment, co.RegistryClientOpts);
        if (!attached) {
          return Fail(Errorf("resolving attachment type {} for image {}: {}", Attachment, image,
                             attached.error()));
        }
        verified = VerifyImageSignatures(ctx, *attached, co);
        if (!verified) return Fail(errors::WrapError(verified.error()));
        name = attached->String();
      }
    }
    PrintVerificationHeader(ctx, name, co, verified->BundleVerified, p.ca_verified);
    if (auto st = PrintVerification(ctx, verified->Signatures, Output); !st) return st;
  }
  return {};
}

// Verifies attestations, then narrows them by predicate type and policy before printing. An image
// passes only if at least one attestation is accepted and no policy check reported an error.
Status VerifyAttestationCommand::Exec(const Context& ctx,
                                      const std::vector<std::string>& images) const {
  if (images.empty()) return Fail(cli::ErrHelp());
  if (auto st = CheckKeyOrIdentity(*this); !st) return st;
  const signature::Hash hash = HashOrSHA256(HashAlgorithm);
  if (!KeyRef.empty() && Sk) return Fail(options::NewKeyParseError());
  // A policy file of an unknown kind is refused before anything is fetched
  // or verified.
  auto policies = SortPolicies(Policies);
  if (!policies) return Fail(policies.error());

  Prepared p;
  const Variant variant{.is_verify = false,
                        .new_bundle_format = CommonVerifyOptions.NewBundleFormat,
                        .refused = BundleCheckFields(),
                        .verifier_error = "loading verifierfrom key opts"};
  if (auto st = Prepare(ctx, *this, hash, variant, images.front(), p); !st) return st;
  CheckOpts& co = p.co;

  for (const std::string& image : images) {
    Result<VerifiedSignatures> verified;
    if (LocalImage) {
      verified = VerifyLocalImageAttestations(ctx, image, co);
    } else {
      auto ref = registry::ParseReference(image, p.name_opts);
      if (!ref) return Fail(ref.error());
      verified = VerifyImageAttestations(ctx, *ref, co, p.name_opts);
    }
    if (!verified) return Fail(verified.error());

    std::vector<oci::SignaturePtr> accepted;
    std::vector<std::string> found;
    std::vector<Error> failures;
    for (const oci::SignaturePtr& att : verified->Signatures) {
      // A conversion error ends the run at once, whereas policy errors below are collected over
      // all attestations of the image.
      auto input = policy::AttestationToPayloadJSON(ctx, PredicateType, *att);
      if (!input) {
        return Fail(Errorf("converting to consumable policy validation: {}", input.error()));
      }
      // Recorded before the skip below, so that the "none of the attestations matched" message can
      // list the types that were present. Repeated types are listed repeatedly.
      found.push_back(input->PredicateType);
      if (input->JSON.empty()) continue;

      // Without policies this stays true, and each attestation with a payload is accepted. Rego
      // policies still run after a CUE failure, so both sets of errors are reported.
      bool passed = true;
      if (!policies->cue.empty()) {
        ui::Infof(ctx, "will be validating against CUE policies: {}", FormatList(policies->cue));
        if (auto st = cue::ValidateJSON(ctx, input->JSON, policies->cue); !st) {
          failures.push_back(st.error());
          passed = false;
        }
      }
      if (!policies->rego.empty()) {
        ui::Infof(ctx, "will be validating against Rego policies: {}", FormatList(policies->rego));
        std::vector<Error> errs = rego::ValidateJSON(input->JSON, policies->rego);
        if (!errs.empty()) {
          // Rego adds one failure per error, while CUE adds at most one per attestation, so the
          // count reported later is of errors and not of attestations.
          for (Error& e : errs) failures.push_back(std::move(e));
          passed = false;
        }
      }
      if (passed) accepted.push_back(att);
    }

    // One failing attestation rejects the image even if others passed. With one accepted and
    // another giving two Rego errors, the run ends with "2 validation errors occurred" and nothing
    // is printed for that image.
    if (!failures.empty()) {
      ui::Infof(ctx, "There are {} number of errors occurred during the validation:\n",
                failures.size());
      for (const Error& e : failures) ui::Infof(ctx, "- {}", e.message());
      return Fail(Errorf("{} validation errors occurred", failures.size()));
    }
    // Reached only without policy failures, so an empty list means that there were no attestations
    // or that each had an empty payload.
    if (accepted.empty()) {
      return Fail(Errorf("none of the attestations matched the predicate type: {}, found: {}",
                         PredicateType, fmt::join(found, ",")));
    }
    PrintVerificationHeader(ctx, image, co, verified->BundleVerified, p.ca_verified);
    // Prints only the accepted attestations, not everything that was verified.
    if (auto st = PrintVerification(ctx, accepted, "text"); !st) return st;
  }
  return {};
}

}  // namespace varnel::verify
