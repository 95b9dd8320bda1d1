/*
 * Turns parsed flag records into calls on the table of bodies held in Env, and hands back the
 * Status they answer. The signing steps collect the trust inputs, build KeyOpts, run the
 * pre-flight that may change those KeyOpts, and only then call their body. The verification steps
 * first let private infrastructure imply skipping the log, then copy the flags into a command
 * record, so a change to the flags after that copy would not reach the body. Most other steps just
 * pass their record and positional arguments on. The PreCheck functions stand apart: the run steps
 * do not call them or repeat their tests, so a caller that wants those tests has to run them
 * first.
 */
#include "cmd/varnel/cli/run/run.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cmd/varnel/cli/options/tables.h"
#include "internal/base/format.h"
#include "internal/cli/command.h"
#include "internal/io/file.h"
#include "internal/publicinstance/public_instance.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/keys/key_generation.h"
#include "pkg/varnel/keys/password.h"

namespace varnel::run {
namespace {

// Hands out a callback rather than a password: GetPass runs only if a body calls it, with the
// confirm value that body chooses. Building KeyOpts therefore asks for nothing.
PassFunc Password() {
  return [](bool confirm) { return GetPass(confirm); };
}

// Runs `body` under a deadline of --timeout on the command context; the
// deadline ends when the run step returns.
template <typename F>
Status WithDeadline(const Env& env, F&& body) {
  // The clock starts here, not when the run step starts, so filling the record beforehand does not
  // use up the time. The deadline context is derived from env.ctx, which itself stays without this
  // deadline.
  const Context ctx = env.ctx.WithTimeout(env.ro.Timeout);
  Status st = body(ctx);
  // The status is held in a local so that the cancel happens after a failed body as well as after
  // a successful one. A body must be done with ctx when it returns.
  ctx.Cancel();
  return st;
}

// `what` ends the sentence, so "blob" gives "... verification for the blob.". The verify steps
// call this only when the log is skipped without private infrastructure, since there the skip is
// implied and expected.
void WarnSkippedTlog(const Context& ctx, std::string_view what) {
  ui::Warnf(ctx,
            "Skipping tlog verification is an insecure practice that lacks transparency and "
            "auditability verification for the {}.",
            what);
}

// The smallest accepted value is 1; zero and negative numbers are refused. The steps call it
// before they reach the body, so a bad count starts no verification.
Status CheckMaxWorkers(int n) {
  if (n < 1)
    return Fail(Error::New("please set the --max-worker flag to a value that is greater than 0"));
  return {};
}

// The KeyOpts fields the four signing records share; sign-blob and
// attest-blob add their timestamp path, sign-blob its algorithm.
template <typename O>
options::KeyOpts SigningKeyOpts(const O& o, const std::string& client_secret) {
  // The client secret comes in as an argument because reading it can fail, and this function has
  // no way to report an error. Fields not set below keep the defaults of KeyOpts.
  options::KeyOpts ko;
  ko.Sk = o.SecurityKey.Use;
  ko.Slot = o.SecurityKey.Slot;
  ko.KeyRef = o.Key;
  ko.DravinURL = o.Dravin.URL;
  ko.PeltoURL = o.Pelto.URL;
  ko.IDToken = o.Dravin.IdentityToken;
  // A callback, so a run whose key needs no password does not have to ask for one.
  ko.PassFunc = Password();
  ko.OIDCIssuer = o.OIDC.Issuer;
  ko.OIDCClientID = o.OIDC.ClientID;
  ko.OIDCClientSecret = client_secret;
  ko.OIDCRedirectURL = o.OIDC.RedirectURL;
  ko.OIDCDisableProviders = o.OIDC.DisableAmbientProviders;
  ko.OIDCProvider = o.OIDC.Provider;
  ko.BundlePath = o.BundlePath;
  ko.NewBundleFormat = o.NewBundleFormat;
  ko.SkipConfirmation = o.SkipConfirmation;
  ko.TSAClientCACert = o.TSAClientCACert;
  ko.TSAClientCert = o.TSAClientCert;
  ko.TSAClientKey = o.TSAClientKey;
  ko.TSAServerName = o.TSAServerName;
  ko.TSAServerURL = o.TSAServerURL;
  // The test is made at compile time for each flag record: one without this member skips the
  // assignment and leaves the default, instead of failing to compile. It works only because the
  // function is a template, and the same goes for SigningAlgorithm below. A renamed member in a
  // record would silently turn the copy off.
  if constexpr (requires { o.RFC3161TimestampPath; })
    ko.RFC3161TimestampPath = o.RFC3161TimestampPath;
  ko.IssueCertificateForExistingKey = o.IssueCertificate;
  ko.DravinAuthFlow = o.Dravin.AuthFlow;
  ko.InsecureSkipDravinVerify = o.Dravin.InsecureSkipDravinVerify;
  if constexpr (requires { o.SigningAlgorithm; }) ko.SigningAlgorithm = o.SigningAlgorithm;
  return ko;
}

// The inputs of the signing pre-flight the four records share; each run
// step adds its output paths.
template <typename O>
signcommon::TrustInputs SigningTrustInputs(const O& o) {
  // The URLs, key reference and bundle format come from the same flags as in SigningKeyOpts, so
  // both views agree when the pre-flight gets them. Output paths stay at their defaults here,
  // because the records differ in which ones they have.
  signcommon::TrustInputs in;
  in.use_signing_config = o.UseSigningConfig;
  in.signing_config_path = o.SigningConfigPath;
  in.pelto_url = o.Pelto.URL;
  in.dravin_url = o.Dravin.URL;
  in.oidc_issuer = o.OIDC.Issuer;
  in.tsa_server_url = o.TSAServerURL;
  in.trusted_root_path = o.TrustedRootPath;
  in.tlog_upload = o.TlogUpload;
  in.new_bundle_format = o.NewBundleFormat;
  in.key_ref = o.Key;
  in.issue_certificate = o.IssueCertificate;
  return in;
}

// Client secret, KeyOpts and the pre-flight, in that order.
template <typename O>
Result<options::KeyOpts> PrepareSigning(const Env& env, const O& o,
                                        const signcommon::TrustInputs& in) {
  // A secret that cannot be obtained ends the run here, before the pre-flight or a body is called.
  auto secret = o.OIDC.ClientSecret();
  if (!secret) return Fail(secret.error());
  options::KeyOpts ko = SigningKeyOpts(o, *secret);
  // The pre-flight takes ko by mutable reference and may fill in or replace fields. The bodies
  // must therefore get the ko returned from here, not one built afresh from the flags. Its error
  // is passed on without a prefix.
  if (auto st = env.bodies.LoadTrustedMaterialAndSigningConfig(env.ctx, ko, in); !st) {
    return Fail(st.error());
  }
  return ko;
}

// Carries over only the insecure switch; the other name options keep their defaults.
registry::NameOptions InsecureNameOptions(const options::RegistryOptions& r) {
  registry::NameOptions n;
  n.insecure = r.AllowInsecure;
  return n;
}

// Private infrastructure implies skipping the log, in the flag record.
template <typename O>
void ImplyIgnoreTlog(O& o) {
  // Works one way: it can switch IgnoreTlog on but never off, so an explicit request to skip the
  // log survives without private infrastructure. It writes to the caller's record and has to run
  // before the fields are copied, or the command would still ask for the log.
  if (o.CommonVerifyOptions.PrivateInfrastructure) o.CommonVerifyOptions.IgnoreTlog = true;
}

// The fields verify and verify-attestation copy alike.
template <typename O>
void FillVerifyFields(const O& o, signature::Hash hash, VerifyFields& v) {
  // The certificate and common options are copied whole and also spread over single fields. A new
  // flag that bodies read through a single field needs its own line here. MaxWorkers is copied
  // unchecked; the range test is up to the run step.
  const auto& cv = o.CertVerify;
  const auto& common = o.CommonVerifyOptions;
  v.RegistryOptions = o.Registry;
  v.CertVerifyOptions = cv;
  v.CommonVerifyOptions = common;
  v.CheckClaims = o.CheckClaims;
  v.KeyRef = o.Key;
  v.CertRef = cv.Cert;
  v.CertGithubWorkflowTrigger = cv.CertGithubWorkflowTrigger;
  v.CertGithubWorkflowSha = cv.CertGithubWorkflowSha;
  v.CertGithubWorkflowName = cv.CertGithubWorkflowName;
  v.CertGithubWorkflowRepository = cv.CertGithubWorkflowRepository;
  v.CertGithubWorkflowRef = cv.CertGithubWorkflowRef;
  v.CAIntermediates = cv.CAIntermediates;
  v.CARoots = cv.CARoots;
  v.CertChain = cv.CertChain;
  v.IgnoreSCT = cv.IgnoreSCT;
  v.SCTRef = cv.SCT;
  v.Sk = o.SecurityKey.Use;
  v.Slot = o.SecurityKey.Slot;
  v.Output = o.Output;
  v.PeltoURL = o.Pelto.URL;
  v.HashAlgorithm = hash;
  v.LocalImage = o.LocalImage;
  v.NameOptions = InsecureNameOptions(o.Registry);
  v.Offline = common.Offline;
  v.TSACertChainPath = common.TSACertChainPath;
  v.UseSignedTimestamps = common.UseSignedTimestamps;
  v.IgnoreTlog = common.IgnoreTlog;
  v.MaxWorkers = common.MaxWorkers;
}

// The record of verify; dockerfile verify and manifest verify get the same,
// so that no trust pin they were given is dropped.
Result<VerifyCommand> BuildVerifyCommand(options::VerifyOptions& o) {
  // Comes first because FillVerifyFields copies IgnoreTlog by value. The caller's record keeps the
  // change, and Verify reads it again when it decides whether to warn.
  ImplyIgnoreTlog(o);
  auto annotations = o.AnnotationsMap();
  if (!annotations) return Fail(annotations.error());
  auto hash = o.SignatureDigest.HashAlgorithm();
  if (!hash) return Fail(hash.error());
  // Filled only after the annotations and the hash algorithm have parsed, so a failure returns an
  // error and no half-filled command.
  VerifyCommand v;
  FillVerifyFields(o, *hash, v);
  v.Attachment = o.Attachment;
  v.Annotations = std::move(*annotations);
  v.SignatureRef = o.SignatureRef;
  v.PayloadRef = o.PayloadRef;
  v.ExperimentalOCI11 = o.CommonVerifyOptions.ExperimentalOCI11;
  v.NewBundleFormat = o.CommonVerifyOptions.NewBundleFormat;
  return v;
}

// The fields verify-blob and verify-blob-attestation copy alike, with
// their KeyOpts column.
template <typename O>
void FillBlobVerifyFields(const O& o, signature::Hash hash, verify::VerifyBlobFields& v) {
  // Sk, Slot, KeyRef, PeltoURL and the bundle and timestamp paths go into the nested KeyOpts here,
  // while FillVerifyFields puts the key fields directly on its record. The workflow SHA field is
  // also spelled differently in the two records, so lines cannot be moved between the functions
  // unchanged.
  const auto& cv = o.CertVerify;
  const auto& common = o.CommonVerifyOptions;
  v.KeyOpts.Sk = o.SecurityKey.Use;
  v.KeyOpts.Slot = o.SecurityKey.Slot;
  v.KeyOpts.KeyRef = o.Key;
  v.KeyOpts.PeltoURL = o.Pelto.URL;
  v.KeyOpts.BundlePath = o.BundlePath;
  v.KeyOpts.NewBundleFormat = common.NewBundleFormat;
  v.KeyOpts.RFC3161TimestampPath = o.RFC3161TimestampPath;
  v.KeyOpts.TSACertChainPath = common.TSACertChainPath;
  v.CertVerifyOptions = cv;
  v.CertRef = cv.Cert;
  v.CAIntermediates = cv.CAIntermediates;
  v.CARoots = cv.CARoots;
  v.CertChain = cv.CertChain;
  v.TrustedRootPath = common.TrustedRootPath;
  v.CertGithubWorkflowTrigger = cv.CertGithubWorkflowTrigger;
  v.CertGithubWorkflowSHA = cv.CertGithubWorkflowSha;
  v.CertGithubWorkflowName = cv.CertGithubWorkflowName;
  v.CertGithubWorkflowRepository = cv.CertGithubWorkflowRepository;
  v.CertGithubWorkflowRef = cv.CertGithubWorkflowRef;
  v.IgnoreSCT = cv.IgnoreSCT;
  v.SCTRef = cv.SCT;
  v.Offline = common.Offline;
  v.UseSignedTimestamps = common.UseSignedTimestamps;
  v.IgnoreTlog = common.IgnoreTlog;
  v.HashAlgorithm = hash;
}

}  // namespace

// ---- signing ----

Status Sign(const Env& env, const options::SignOptions& o, const Args& args) {
  // An empty attachment means the image itself is signed. The only other accepted value is "sbom",
  // which goes on after a deprecation notice; anything else stops before the pre-flight.
  if (!o.Attachment.empty()) {
    if (o.Attachment != "sbom") {
      return Fail(
          Errorf("specified image attachment {} not specified. Can be 'sbom'", o.Attachment));
    }
    ui::Infof(env.ctx, "{}", options::SBOMDeprecationWarning());
  }
  signcommon::TrustInputs in = SigningTrustInputs(o);
  in.output = o.Output;
  in.output_certificate = o.OutputCertificate;
  in.output_payload = o.OutputPayload;
  in.output_signature = o.OutputSignature;
  auto ko = PrepareSigning(env, o, in);
  if (!ko) return Fail(ko.error());
  const options::SignOptions copy = o;
  // All images go to the body in one call, so a failure is reported with the whole list and not
  // with the one image that caused it. The attachment, if set, is named in the message too.
  if (auto st = env.bodies.Sign(env.ctx, env.ro, *ko, copy, args); !st) {
    if (!o.Attachment.empty()) {
      return Fail(Errorf("signing attachment {} for image {}: {}", o.Attachment, FormatList(args),
                         st.error()));
    }
    return Fail(Errorf("signing {}: {}", FormatList(args), st.error()));
  }
  return {};
}

// A key reference and a security key exclude each other, but having neither passes. The algorithm
// must equal a supported name exactly; on a mismatch the names are joined for the message, so "a"
// and "b" would read "a, b".
Status SignBlobPreCheck(const options::SignBlobOptions& o) {
  if (!o.Key.empty() && o.SecurityKey.Use) return Fail(options::NewKeyParseError());
  const auto supported = GetSupportedAlgorithms();
  for (const auto& a : supported) {
    if (a == o.SigningAlgorithm) return {};
  }
  std::string list;
  for (const auto& a : supported) list += (list.empty() ? "" : ", ") + a;
  return Fail(Errorf("invalid signing algorithm: {}. Supported algorithms are: {}",
                     o.SigningAlgorithm, list));
}

Status SignBlob(const Env& env, const options::SignBlobOptions& o, const Args& args) {
  // An output that names one file would keep only the last blob's result.
  if (args.size() > 1) {
    // Holds pointers into the flag record together with the flag names to report. The first
    // non-empty one in this order is named: with --output and --bundle both set and three blobs,
    // the message blames --output and says "signing 3 blobs".
    const std::pair<const std::string*, std::string_view> one_file[] = {
        {&o.Output, "--output"},
        {&o.OutputSignature, "--output-signature"},
        {&o.OutputCertificate, "--output-certificate"},
        {&o.BundlePath, "--bundle"},
        {&o.RFC3161TimestampPath, "--rfc3161-timestamp"},
    };
    for (const auto& [value, name] : one_file) {
      if (!value->empty()) {
        return Fail(
            Errorf("{} names one file and cannot be used when signing {} blobs; sign them one "
                   "at a time",
                   name, args.size()));
      }
    }
  }
  signcommon::TrustInputs in = SigningTrustInputs(o);
  in.bundle_path = o.BundlePath;
  in.output = o.Output;
  in.output_certificate = o.OutputCertificate;
  in.output_signature = o.OutputSignature;
  in.rfc3161_timestamp_path = o.RFC3161TimestampPath;
  auto ko = PrepareSigning(env, o, in);
  if (!ko) return Fail(ko.error());
  // One argument record serves all blobs, and only the payload path has to change per round. The
  // same *ko is also lent to each call by mutable reference, so whatever a body changes in it is
  // seen by the next blob.
  sign::SignBlobArgs a;
  a.cert_path = o.Cert;
  a.chain_path = o.CertChain;
  a.base64 = o.Base64Output;
  a.output_signature = o.OutputSignature;
  a.output_certificate = o.OutputCertificate;
  a.tlog_upload = o.TlogUpload;
  for (const auto& blob : args) {
    if (!o.Output.empty()) {
      ui::Warnf(env.ctx,
                "the '--output' flag is deprecated and will be removed in the future. Use "
                "'--output-signature'");
      // The deprecated flag wins over --output-signature when both are given. The warning sits in
      // the loop but appears at most once, since several blobs together with --output were refused
      // above.
      a.output_signature = o.Output;
    }
    a.payload_path = blob;
    // The first failure ends the loop and is reported with that blob's name. Blobs signed before
    // it stay signed, and those after it are not tried.
    if (auto st = env.bodies.SignBlob(env.ctx, env.ro, *ko, a); !st) {
      return Fail(Errorf("signing {}: {}", blob, st.error()));
    }
  }
  return {};
}

Status Attest(const Env& env, const options::AttestOptions& o, const Args& args) {
  // One bundle file for several images would keep only the last one's.
  if (args.size() > 1 && !o.BundlePath.empty()) {
    return Fail(Errorf(
        "--bundle names one file and cannot be used when signing {} images; sign them one at a "
        "time",
        args.size()));
  }
  // This step adds no output paths to the shared trust inputs, so they go straight to the
  // pre-flight.
  auto ko = PrepareSigning(env, o, SigningTrustInputs(o));
  if (!ko) return Fail(ko.error());
  // Built once and passed as const, so every image gets the same key options, predicate and flags.
  // KeyOpts is moved in, and ko must not be used after that.
  AttestCommand cmd;
  cmd.KeyOpts = std::move(*ko);
  cmd.RegistryOptions = o.Registry;
  cmd.CertPath = o.Cert;
  cmd.CertChainPath = o.CertChain;
  cmd.NoUpload = o.NoUpload;
  cmd.PredicatePath = o.Predicate.Path;
  cmd.PredicateType = o.Predicate.Type;
  cmd.Replace = o.Replace;
  cmd.Timeout = env.ro.Timeout;
  cmd.TlogUpload = o.TlogUpload;
  cmd.PeltoEntryType = o.PeltoEntryType;
  cmd.RecordCreationTimestamp = o.RecordCreationTimestamp;
  for (const auto& image : args) {
    // Images are handled one by one and the first failure stops the run, so earlier images may
    // already have been attested when an error comes back.
    if (auto st = env.bodies.Attest(env.ctx, cmd, image); !st) {
      return Fail(Errorf("signing {}: {}", image, st.error()));
    }
  }
  return {};
}

Status AttestBlob(const Env& env, const options::AttestBlobOptions& o, const Args& args) {
  // Without a statement exactly one artifact is needed: no argument gives "accepts 1 arg(s),
  // received 0". With a statement the artifact may be left out. Both counts are tested before the
  // pre-flight runs.
  if (o.Predicate.Statement.empty() && args.size() != 1) {
    return Fail(Errorf("accepts {} arg(s), received {}", 1, args.size()));
  }
  // A statement names its own subjects: one artifact at most.
  if (!o.Predicate.Statement.empty() && args.size() > 1) {
    return Fail(Errorf("accepts at most {} arg(s), received {}", 1, args.size()));
  }
  signcommon::TrustInputs in = SigningTrustInputs(o);
  in.bundle_path = o.BundlePath;
  in.output_attestation = o.OutputAttestation;
  in.output_certificate = o.OutputCertificate;
  in.output_signature = o.OutputSignature;
  in.rfc3161_timestamp_path = o.RFC3161TimestampPath;
  auto ko = PrepareSigning(env, o, in);
  if (!ko) return Fail(ko.error());
  AttestBlobCommand cmd;
  cmd.KeyOpts = std::move(*ko);
  cmd.CertPath = o.Cert;
  cmd.CertChainPath = o.CertChain;
  cmd.ArtifactHash = o.Hash;
  cmd.StatementPath = o.Predicate.Statement;
  cmd.PredicatePath = o.Predicate.Path;
  cmd.PredicateType = o.Predicate.Type;
  cmd.TlogUpload = o.TlogUpload;
  cmd.Timeout = env.ro.Timeout;
  cmd.OutputSignature = o.OutputSignature;
  cmd.OutputAttestation = o.OutputAttestation;
  cmd.OutputCertificate = o.OutputCertificate;
  cmd.PeltoEntryType = o.PeltoEntryType;
  // The empty string stands for "no artifact" and can only arise when a statement is given.
  // args[0] is in range because the checks above allow no other empty case.
  return env.bodies.AttestBlob(env.ctx, cmd, args.empty() ? std::string() : args[0]);
}

// ---- verification ----

Status Verify(const Env& env, options::VerifyOptions& o, const Args& args) {
  // Annotation and hash errors are reported ahead of a bad worker count, because the record is
  // built before CheckMaxWorkers runs.
  auto cmd = BuildVerifyCommand(o);
  if (!cmd) return Fail(cmd.error());
  if (auto st = CheckMaxWorkers(o.CommonVerifyOptions.MaxWorkers); !st) return st;
  // The lambda captures by reference, which holds because WithDeadline calls it before this
  // function returns. The warning goes out before the body starts, so it is shown even if
  // verification then fails.
  return WithDeadline(env, [&](const Context& ctx) {
    const auto& common = o.CommonVerifyOptions;
    if (common.IgnoreTlog && !common.PrivateInfrastructure) WarnSkippedTlog(ctx, "signature");
    return env.bodies.Verify(ctx, *cmd, args);
  });
}

Status VerifyAttestation(const Env& env, options::VerifyAttestationOptions& o, const Args& args) {
  // Does by hand what BuildVerifyCommand does for verify, since this record has a predicate type
  // and policies instead of annotations. The order is the same: imply the skip, parse the hash,
  // then copy.
  ImplyIgnoreTlog(o);
  const auto& common = o.CommonVerifyOptions;
  auto hash = o.SignatureDigest.HashAlgorithm();
  if (!hash) return Fail(hash.error());
  VerifyAttestationCommand v;
  FillVerifyFields(o, *hash, v);
  v.PredicateType = o.Predicate.Type;
  v.Policies = o.Policies;
  if (auto st = CheckMaxWorkers(common.MaxWorkers); !st) return st;
  return WithDeadline(env, [&](const Context& ctx) {
    if (common.IgnoreTlog && !common.PrivateInfrastructure) WarnSkippedTlog(ctx, "attestation");
    return env.bodies.VerifyAttestation(ctx, v, args);
  });
}

Status VerifyBlob(const Env& env, options::VerifyBlobOptions& o, const Args& args) {
  ImplyIgnoreTlog(o);
  const auto& common = o.CommonVerifyOptions;
  auto hash = o.SignatureDigest.HashAlgorithm();
  if (!hash) return Fail(hash.error());
  // Not const, because the VerifyBlob body takes its command by mutable reference. There is no
  // worker check here, as the blob records are given no MaxWorkers.
  verify::VerifyBlobCmd v;
  FillBlobVerifyFields(o, *hash, v);
  v.SigRef = o.Signature;
  return WithDeadline(env, [&](const Context& ctx) {
    if (common.IgnoreTlog && !common.PrivateInfrastructure) WarnSkippedTlog(ctx, "blob");
    // A missing blob argument reaches the body as an empty string, so this step does not reject
    // it.
    return env.bodies.VerifyBlob(ctx, v, args.empty() ? std::string() : args[0]);
  });
}

Status VerifyBlobAttestation(const Env& env, options::VerifyBlobAttestationOptions& o,
                             const Args& args) {
  ImplyIgnoreTlog(o);
  const auto& common = o.CommonVerifyOptions;
  auto hash = o.SignatureDigest.HashAlgorithm();
  if (!hash) return Fail(hash.error());
  VerifyBlobAttestationCommand v;
  FillBlobVerifyFields(o, *hash, v);
  v.CheckClaims = o.CheckClaims;
  v.PredicateType = o.Type;
  v.SignaturePath = o.SignaturePath;
  v.Digest = o.Digest;
  v.DigestAlg = o.DigestAlg;
  // Checking claims needs something to compare with: a blob, or a digest and its algorithm
  // together. A digest without DigestAlg is refused just as if neither were given, while with
  // CheckClaims off the empty blob goes through.
  if (o.CheckClaims && args.empty() && (o.Digest.empty() || o.DigestAlg.empty())) {
    return Fail(Error::New(
        "must provide path to blob or digest and digestAlg; run `varnel verify-blob-attestation "
        "-h` for more help"));
  }
  return WithDeadline(env, [&](const Context& ctx) {
    if (common.IgnoreTlog && !common.PrivateInfrastructure)
      WarnSkippedTlog(ctx, "blob attestation");
    return env.bodies.VerifyBlobAttestation(ctx, v, args.empty() ? std::string() : args[0]);
  });
}

Status VerifyDockerfile(const Env& env, options::VerifyDockerfileOptions& o, const Args& args) {
  auto cmd = BuildVerifyCommand(o);
  if (!cmd) return Fail(cmd.error());
  if (auto st = CheckMaxWorkers(o.CommonVerifyOptions.MaxWorkers); !st) return st;
  // Wraps the full verify command, so the flags that hold for verify hold for the images named in
  // Dockerfiles too. BaseImageOnly is the one field added.
  VerifyDockerfileCommand d;
  d.VerifyCommand = std::move(*cmd);
  d.BaseImageOnly = o.BaseImageOnly;
  return env.bodies.VerifyDockerfile(env.ctx, d, args);
}

Status VerifyManifest(const Env& env, options::VerifyOptions& o, const Args& args) {
  auto cmd = BuildVerifyCommand(o);
  if (!cmd) return Fail(cmd.error());
  if (auto st = CheckMaxWorkers(o.CommonVerifyOptions.MaxWorkers); !st) return st;
  VerifyManifestCommand m;
  m.VerifyCommand = std::move(*cmd);
  return env.bodies.VerifyManifest(env.ctx, m, args);
}

// ---- attaching, storing and fetching ----

Status AttachSignature(const Env& env, const options::AttachSignatureOptions& o, const Args& args) {
  // at() throws std::out_of_range if the argument is missing, so the argument count has to be
  // settled before the call. The same holds for the other steps that use at(); Copy needs two
  // arguments, source first.
  return env.bodies.AttachSignature(env.ctx, o, args.at(0));
}

Status AttachSBOM(const Env& env, const options::AttachSBOMOptions& o, const Args& args) {
  // The deprecation notice appears even if the media type is then rejected. The notice about
  // unsigned SBOMs waits until the type is known, as it is of use only when the attach goes ahead.
  ui::Infof(env.ctx, "{}", options::SBOMDeprecationWarning());
  auto media_type = o.MediaType();
  if (!media_type) return Fail(media_type.error());
  ui::Infof(
      env.ctx,
      "WARNING: Attaching SBOMs this way does not sign them. To sign them, use 'varnel attest "
      "--predicate {} --key <key path>'.",
      o.SBOM);
  return env.bodies.AttachSBOM(env.ctx, o.Registry, o.RegistryExperimental, o.SBOM, *media_type,
                               args.at(0));
}

Status AttachAttestation(const Env& env, const options::AttachAttestationOptions& o,
                         const Args& args) {
  return env.bodies.AttachAttestation(env.ctx, o.Registry, o.Attestations, args.at(0));
}

Status Clean(const Env& env, const options::CleanOptions& o, const Args& args) {
  return env.bodies.Clean(env.ctx, o.Registry, o.CleanType, args.at(0), o.Force);
}

Status Tree(const Env& env, const options::TreeOptions& o, const Args& args) {
  return env.bodies.Tree(env.ctx, o, args.at(0), env.out);
}

Status Copy(const Env& env, const options::CopyOptions& o, const Args& args) {
  return env.bodies.Copy(env.ctx, o, args.at(0), args.at(1));
}

Status Load(const Env& env, const options::LoadOptions& o, const Args& args) {
  return env.bodies.Load(env.ctx, o, args.at(0));
}

Status Save(const Env& env, const options::SaveOptions& o, const Args& args) {
  return env.bodies.Save(env.ctx, o, args.at(0));
}

Status DownloadSignature(const Env& env, const options::RegistryOptions& o, const Args& args) {
  return env.bodies.DownloadSignature(env.ctx, o, args.at(0), env.out);
}

Status DownloadSBOM(const Env& env, const options::SBOMDownloadOptions& o,
                    const options::RegistryOptions& registry, const Args& args) {
  ui::Infof(env.ctx, "{}", options::SBOMDeprecationWarning());
  ui::Infof(env.ctx,
            "WARNING: Downloading SBOMs this way does not ensure its authenticity. If you want to "
            "ensure a tamper-proof SBOM, download it using 'varnel download attestation <image "
            "uri>'.");
  // The body takes the registry options before the download options, the reverse of this
  // function's own parameters. DownloadAttestation swaps them in the same way.
  return env.bodies.DownloadSBOM(env.ctx, registry, o, args.at(0), env.out);
}

Status DownloadAttestation(const Env& env, const options::AttestationDownloadOptions& o,
                           const options::RegistryOptions& registry, const Args& args) {
  return env.bodies.DownloadAttestation(env.ctx, registry, o, args.at(0), env.out);
}

Status Triangulate(const Env& env, const options::TriangulateOptions& o, const Args& args) {
  // Any count other than one answers ErrHelp instead of an error about the arguments, and makes
  // args[0] valid below.
  if (args.size() != 1) return Fail(cli::ErrHelp());
  return env.bodies.Triangulate(env.ctx, o.Registry, o.Type, args[0]);
}

Status UploadBlobPreCheck(const options::UploadBlobOptions& o) {
  if (o.Files.Files.empty()) return Fail(cli::ErrHelp());
  return {};
}

Status UploadBlob(const Env& env, const options::UploadBlobOptions& o, const Args& args) {
  // Parsing the file flags can fail, and then nothing is uploaded. An empty file list is not
  // tested here but in UploadBlobPreCheck.
  auto files = o.Files.Parse();
  if (!files) return Fail(files.error());
  return env.bodies.UploadBlob(env.ctx, o.Registry, *files, o.Annotations, o.ContentType,
                               args.at(0));
}

Status UploadWasm(const Env& env, const options::UploadWASMOptions& o, const Args& args) {
  return env.bodies.UploadWasm(env.ctx, o.Registry, o.File, args.at(0));
}

// ---- create commands ----

Status BundleCreate(const Env& env, const options::BundleCreateOptions& o, const Args&) {
  // The body works on a copy of the flag record, which outlives the call made under the deadline.
  // The other create commands follow the same pattern.
  const BundleCreateCmd cmd = o;
  return WithDeadline(env, [&](const Context& ctx) { return env.bodies.BundleCreate(ctx, cmd); });
}

Status SigningConfigCreate(const Env& env, const options::SigningConfigCreateOptions& o,
                           const Args&) {
  const SigningConfigCreateCmd cmd = o;
  return WithDeadline(env,
                      [&](const Context& ctx) { return env.bodies.SigningConfigCreate(ctx, cmd); });
}

Status TrustedRootCreate(const Env& env, const options::TrustedRootCreateOptions& o, const Args&) {
  const TrustedRootCreateCmd cmd = o;
  return WithDeadline(env,
                      [&](const Context& ctx) { return env.bodies.TrustedRootCreate(ctx, cmd); });
}

// ---- keys and the rest ----

Status Generate(const Env& env, const options::GenerateOptions& o, const Args& args) {
  // Annotations are parsed before the body runs, so a malformed one produces an error and no
  // output on env.out.
  auto annotations = o.AnnotationsMap();
  if (!annotations) return Fail(annotations.error());
  return env.bodies.Generate(env.ctx, o.Registry, args.at(0), *annotations, env.out);
}

Status GenerateKeyPair(const Env& env, const options::GenerateKeyPairOptions& o, const Args& args) {
  return env.bodies.GenerateKeyPair(env.ctx, o.KMS, o.OutputKeyPrefix, args);
}

Status ImportKeyPair(const Env& env, const options::ImportKeyPairOptions& o, const Args& args) {
  return env.bodies.ImportKeyPair(env.ctx, o, args);
}

Status Initialize(const Env& env, const options::InitializeOptions& o, const Args&) {
  // Staging fixes the mirror to the built-in staging repository and passes an empty root and
  // checksum, so the Root, Mirror and RootChecksum flags have no effect on this branch.
  if (o.Staging) {
    return env.bodies.Initialize(env.ctx, "", std::string(publicinstance::kStagingTufRepositoryURL),
                                 "", true);
  }
  return env.bodies.Initialize(env.ctx, o.Root, o.Mirror, o.RootChecksum, false);
}

Status PublicKeyPreCheck(const options::PublicKeyOptions& o) {
  // Exactly one key source is accepted: a count of 0, with neither given, and a count of 2, with
  // both, end in the same key error.
  if (options::NOf(o.Key, o.SecurityKey.Use) != 1) return Fail(options::NewKeyParseError());
  return {};
}

Status PublicKey(const Env& env, const options::PublicKeyOptions& o, const Args&) {
  const PublicKeyKeyOpts key{o.Key, o.SecurityKey.Use, o.SecurityKey.Slot};
  if (o.OutFile.empty())
    return env.bodies.PublicKey(env.ctx, key, NamedWriter{env.out, ""}, Password());
  // Collected first and written in one step: a failed run leaves an
  // existing file as it was.
  std::string pem;
  // Appends instead of assigning, because a body may write in several pieces: "ab" and then "c"
  // leave "abc". The lambda refers to pem, which must outlive the body call. The name tells the
  // body which file the text is meant for, though it does not write that file itself.
  const NamedWriter out{[&pem](std::string_view text) { pem.append(text); }, o.OutFile};
  if (auto st = env.bodies.PublicKey(env.ctx, key, out, Password()); !st) return st;
  // Reached only when the body succeeded, so a failure above leaves the file untouched. Mode 0600
  // lets only the owner read and write the file.
  return WriteFileAtomic(o.OutFile, pem, 0600);
}

Status DebugProviders(const Env& env, const Args&) {
  return env.bodies.DebugProviders(env.ctx, env.out);
}

}  // namespace varnel::run
