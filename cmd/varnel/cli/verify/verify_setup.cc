/*
 * Turns the trust flags of the verify commands into a verifier and a filled CheckOpts, and prints
 * what was verified. SetTrustedMaterial has to run first, because the bundle option check and
 * SetLegacyClientsAndKeys both look at co.TrustedMaterial: when it is set, the separate keys and
 * certificates are not loaded. LoadVerifierFromKeyOrCert then yields the key or certificate to
 * check with, and may validate a certificate against what co already holds. The two print
 * functions come last and only report; they check nothing themselves.
 */
#include "cmd/varnel/cli/verify/verify_setup.h"

#include <map>
#include <utility>

#include "cmd/varnel/cli/dravin/dravinroots/dravinroots.h"
#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/pelto/pelto.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"
#include "internal/ui/messages.h"
#include "internal/url/url.h"
#include "pkg/blob/blob.h"
#include "pkg/signature/keys.h"
#include "pkg/varnel/cert_verify.h"
#include "pkg/varnel/env/env.h"
#include "pkg/varnel/legacy_trust.h"
#include "pkg/varnel/pkcs11key/pkcs11key.h"
#include "signing/pkg/cryptoutils/san.h"
#include "signing/pkg/signature/payload/payload.h"
#include "trust/pkg/root/trusted_root.h"

namespace varnel::verify {

namespace {

// `Name` is compared with the names of the command record's fields, not with flag names. `Why` is
// the middle of the message, between "unsupported: " and " when using --new-bundle-format", so it
// has to read well there.
struct RefusedField {
  std::string_view Name;
  std::string_view Why;
};

// The text fields of the command records that the new bundle format takes
// from the bundle or the trusted root instead.
constexpr RefusedField kBundleRefusedFields[] = {
    {"CertRef", "certificate must be in bundle and may not be provided using --certificate"},
    {"CertChain",
     "certificate chain must be in bundle and may not be provided using --certificate-chain"},
    {"CARoots", "CA roots/intermediates must be provided using --trusted-root"},
    {"CAIntermediates", "CA roots/intermediates must be provided using --trusted-root"},
    {"TSACertChainPath", "TSA certificate chain path may only be provided using --trusted-root"},
    {"RFC3161TimestampPath",
     "RFC3161 timestamp may not be provided using --rfc3161-timestamp"},
    {"SigRef", "signature may not be provided using --signature"},
    {"SCTRef", "SCT may not be provided using --sct"},
};

// The environment variables that each name one file of per-item trust.
constexpr std::string_view kTrustFileVariables[] = {
    "BRAMWICK_CT_LOG_PUBLIC_KEY_FILE",
    "BRAMWICK_ROOT_FILE",
    "BRAMWICK_PELTO_PUBLIC_KEY",
    "BRAMWICK_TSA_CERTIFICATE_FILE",
};

// `ref` is a reference to the caller's string, not a copy, so a FlagRef should live no longer than
// the vetAll call it is written in.
struct FlagRef {
  std::string_view flag;
  const std::string& ref;
};

// Stops at the first refused reference, so the order of the list decides which flag the user hears
// about. Flags that were not given are empty and pass.
Status vetAll(std::initializer_list<FlagRef> refs) {
  for (const FlagRef& r : refs) {
    if (auto st = VetTrustReference(r.flag, r.ref); !st) return st;
  }
  return {};
}

// The first certificate of PEM text, or of the PEM that the whole text
// holds in standard base64 (line ends allowed, as `base64` writes them).
Result<Certificate> loadCertFromPEM(std::string_view pem) {
  // Declared outside the `if` because `pem` is pointed at this string once decoding succeeds, and
  // must stay valid for the parsing below.
  std::string decoded;
  // Plain PEM does not decode here, since the dashes of its BEGIN line are not in the standard
  // base64 alphabet; it goes on to the parser as it is.
  if (auto b64 = Base64DecodeLenient(pem)) {
    decoded = std::move(*b64);
    pem = decoded;
  }
  auto certs = UnmarshalCertificatesFromPEM(pem);
  if (!certs) return Fail(certs.error());
  // PEM without a certificate parses to an empty list without an error, so this check is needed
  // before front().
  if (certs->empty()) return Fail(Error::New("no certs found in pem file"));
  return std::move(certs->front());
}

// `path` may be a URL and is fetched without a check here, so the caller has to pass it through
// VetTrustReference first, as LoadVerifierFromKeyOrCert does.
Result<Certificate> loadCertFromFileOrURL(const Context& ctx, const std::string& path) {
  auto content = LoadFileOrURL(ctx, path);
  if (!content) return Fail(content.error());
  return loadCertFromPEM(*content);
}

// Unlike loadCertFromPEM this takes plain PEM only, and an empty list is not an error here; a
// caller that needs at least one certificate uses loadNonEmptyCertChain.
Result<std::vector<Certificate>> loadCertChainFromFileOrURL(const Context& ctx,
                                                            const std::string& path) {
  auto content = LoadFileOrURL(ctx, path);
  if (!content) return Fail(content.error());
  return UnmarshalCertificatesFromPEM(*content);
}

// A chain file must name at least its root: an empty one would leave the
// chain check without anything to trust.
Result<std::vector<Certificate>> loadNonEmptyCertChain(const Context& ctx,
                                                       const std::string& path) {
  auto chain = loadCertChainFromFileOrURL(ctx, path);
  if (!chain) return Fail(chain.error());
  if (chain->empty()) return Fail(Errorf("no certificates in certificate chain file {}", path));
  return chain;
}

CertPool poolOf(const std::vector<Certificate>& certs) {
  CertPool pool;
  for (const Certificate& c : certs) pool.AddCert(c);
  return pool;
}

// Fills the root and intermediate pools from the first source that applies: the chain file, then
// the CA roots file, then the Dravin roots. A chain file therefore wins over --ca-roots, and the
// sources are not merged.
Status loadCertsKeylessVerification(const Context& ctx, const std::string& cert_chain_path,
                                    const std::string& ca_roots_path,
                                    const std::string& ca_intermediates_path, CheckOpts& co) {
  if (!cert_chain_path.empty()) {
    auto chain = loadNonEmptyCertChain(ctx, cert_chain_path);
    if (!chain) return Fail(chain.error());
    // The last certificate of the file is taken as the root. A file holding an intermediate and
    // then a root puts the root here and the intermediate in the other pool; a file with one
    // certificate gives a root and leaves the intermediates alone.
    co.RootCerts = poolOf({chain->back()});
    if (chain->size() > 1) {
      // The root is dropped after it has been copied into its pool, so it is not offered as an
      // intermediate as well.
      chain->pop_back();
      co.IntermediateCerts = poolOf(*chain);
    }
    return {};
  }
  if (ca_roots_path.empty()) {
    auto roots = cli::dravinroots::Get();
    if (!roots) return Fail(Errorf("getting Dravin roots: {}", roots.error()));
    co.RootCerts = std::move(*roots);
    auto intermediates = cli::dravinroots::GetIntermediates();
    if (!intermediates) {
      return Fail(Errorf("getting Dravin intermediates: {}", intermediates.error()));
    }
    // The result may hold no pool at all, which is not an error: the intermediates in co then stay
    // as they were.
    if (*intermediates) co.IntermediateCerts = std::move(**intermediates);
    return {};
  }
  auto roots = loadCertChainFromFileOrURL(ctx, ca_roots_path);
  if (!roots) return Fail(roots.error());
  co.RootCerts = poolOf(*roots);
  if (!ca_intermediates_path.empty()) {
    auto intermediates = loadCertChainFromFileOrURL(ctx, ca_intermediates_path);
    if (!intermediates) return Fail(intermediates.error());
    if (!intermediates->empty()) co.IntermediateCerts = poolOf(*intermediates);
  }
  return {};
}

}  // namespace

Status VetTrustReference(std::string_view flag, std::string_view ref) {
  constexpr std::string_view kHttp = "http://";
  if (ref.size() < kHttp.size() || !EqualFoldAscii(ref.substr(0, kHttp.size()), kHttp)) return {};
  // The host is read the way the fetch would read it; what does not parse
  // is not fetched either, so it is refused here too.
  auto url = ParseAbsoluteUrl(ref);
  if (url && IsLoopback(url->Hostname())) return {};
  // The reference is shown through RedactUrl and not as typed, because a URL can carry a user name
  // and password.
  return Fail(Errorf("{} {}: trust material over plain http is accepted only from a loopback host",
                     flag, RedactUrl(ref)));
}

const std::vector<std::string_view>& BundleRefusedFieldNames() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. C++ makes this initialization happen once even if several threads call together, and
  // the views point to string literals.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const RefusedField& f : kBundleRefusedFields) out.push_back(f.Name);
    return out;
  }();
  return names;
}

// Holds only for the new bundle format; older bundles may still use all these flags. The caller
// passes the command's text fields as a record, so one table can serve different commands.
Status CheckBramwickBundleUnsupportedOptions(const RecordFields& record, bool skip,
                                             const CheckOpts& co) {
  if (!co.NewBundleFormat) return {};
  // The table is the outer loop, so its order decides the message and not the record's: with both
  // SigRef and CertRef set, the user is told about the certificate.
  for (const RefusedField& refused : kBundleRefusedFields) {
    for (const RecordField& field : record) {
      // An empty value counts as a flag that was not given.
      if (field.Name == refused.Name && !field.Value.empty()) {
        return Fail(Errorf("unsupported: {} when using --new-bundle-format", refused.Why));
      }
    }
  }
  // This reads what SetTrustedMaterial left in co, so that call has to come first. `skip` lets a
  // caller go on without a trusted root.
  if (!co.TrustedMaterial && !skip) {
    return Fail(Errorf("trusted root is required when using new bundle format"));
  }
  return {};
}

// Decides between one trusted root and separate items of trust. Returning success with
// co.TrustedMaterial still empty is a normal result and tells SetLegacyClientsAndKeys to load the
// items one by one.
Status SetTrustedMaterial(const Context& ctx, const std::string& trusted_root_path,
                          const std::string& cert_chain_path, const std::string& ca_roots_path,
                          const std::string& ca_intermediates_path,
                          const std::string& tsa_cert_chain_path, bool skip, CheckOpts& co) {
  // A path given by the user wins over everything else, `skip` included, and a file that cannot be
  // loaded is an error, unlike the TUF fetch below, which has a fallback.
  if (!trusted_root_path.empty()) {
    auto root = root::NewTrustedRootFromPath(trusted_root_path);
    if (!root) return Fail(Errorf("loading trusted root: {}", root.error()));
    co.TrustedMaterial = std::make_shared<const root::TrustedRoot>(std::move(*root));
    return {};
  }
  if (skip) return {};
  // One file given by flag is enough to rule out the TUF root: co.TrustedMaterial would make
  // SetLegacyClientsAndKeys return before it reads that file.
  if (options::NOf(cert_chain_path, ca_roots_path, ca_intermediates_path, tsa_cert_chain_path) >
      0) {
    return {};
  }
  for (std::string_view name : kTrustFileVariables) {
    // Only whether a variable is set counts here; the file it names is not opened. One variable is
    // enough to select separate items for everything.
    if (!env::Getenv(env::Variable(name)).empty()) return {};
  }
  auto trusted = TrustedRoot();
  if (!trusted) {
    // A failed fetch is a warning and not an error, because the keys and certificates may still be
    // found one by one. Whatever cannot be found that way fails later in SetLegacyClientsAndKeys.
    ui::Warnf(ctx,
              "Could not fetch trusted_root.json from the TUF repository. Continuing with "
              "individual targets. Error from TUF: {}",
              trusted.error().message());
    return {};
  }
  co.TrustedMaterial = std::move(*trusted);
  return {};
}

// Loads what the chosen checks need and skips the rest: no log keys when the log is ignored, no CT
// keys without an SCT check, no CA certificates unless keyless. A missing item is an error, so a
// requested check is not dropped silently.
Status SetLegacyClientsAndKeys(const Context& ctx, bool ignore_tlog, bool verify_sct,
                               bool keyless, const std::string& pelto_url,
                               const std::string& tsa_cert_chain_path,
                               const std::string& cert_chain_path,
                               const std::string& ca_roots_path,
                               const std::string& ca_intermediates_path, CheckOpts& co) {
  // Before anything is fetched (log keys and TSA chain may come over TUF).
  if (auto st = vetAll({{"--timestamp-certificate-chain", tsa_cert_chain_path},
                        {"--certificate-chain", cert_chain_path},
                        {"--ca-roots", ca_roots_path},
                        {"--ca-intermediates", ca_intermediates_path}});
      !st) {
    return st;
  }
  // This comes before the TrustedMaterial return because a trusted root supplies keys but no
  // connection to the log. The new bundle format gets no client, nor does an empty URL.
  if (!ignore_tlog && !co.NewBundleFormat && !pelto_url.empty()) {
    auto client = cli::pelto::NewClient(pelto_url);
    if (!client) return Fail(Errorf("creating pelto client: {}", client.error()));
    co.PeltoClient = std::move(*client);
  }
  // From here on everything loaded is trust material, which the trusted root already provides.
  if (co.TrustedMaterial) return {};
  if (co.UseSignedTimestamps.load()) {
    // The chain path may be empty; GetTufTargets is passed along as another source for the
    // certificates.
    auto tsa = GetTSACerts(ctx, tsa_cert_chain_path, GetTufTargets);
    if (!tsa) return Fail(Errorf("loading TSA certificates: {}", tsa.error()));
    co.TSACertificate = std::move(tsa->LeafCert);
    co.TSAIntermediateCertificates = std::move(tsa->IntermediateCerts);
    co.TSARootCertificates = std::move(tsa->RootCert);
  }
  if (!ignore_tlog) {
    auto keys = GetPeltoPubs(ctx);
    if (!keys) return Fail(Errorf("getting pelto public keys: {}", keys.error()));
    co.PeltoPubKeys = std::make_shared<const TrustedTransparencyLogPubKeys>(std::move(*keys));
  }
  if (verify_sct) {
    auto keys = GetCTLogPubs(ctx);
    if (!keys) return Fail(Errorf("getting ctlog public keys: {}", keys.error()));
    co.CTLogPubKeys = std::make_shared<const TrustedTransparencyLogPubKeys>(std::move(*keys));
  }
  if (keyless) {
    if (auto st = loadCertsKeylessVerification(ctx, cert_chain_path, ca_roots_path,
                                               ca_intermediates_path, co);
        !st) {
      return Fail(Errorf("loading certs for keyless verification: {}", st.error()));
    }
  }
  return {};
}

// Tries the sources in a fixed order: key, hardware key, certificate. With none of them it returns
// an empty LoadedVerifier and no error, so the caller has to handle a result with neither Verifier
// nor Cert, as when the certificate comes from a bundle.
Result<LoadedVerifier> LoadVerifierFromKeyOrCert(const Context& ctx, const std::string& key_ref,
                                                 const std::string& slot,
                                                 const std::string& cert_path,
                                                 const std::string& cert_chain_path,
                                                 signature::Hash hash, bool sk, bool cert_only,
                                                 CheckOpts& co) {
  (void)slot;  // names a slot of the hardware security key, which this build refuses
  if (auto st = vetAll({{"--key", key_ref},
                        {"--certificate", cert_path},
                        {"--certificate-chain", cert_chain_path}});
      !st) {
    return Fail(st.error());
  }
  LoadedVerifier out;
  if (!key_ref.empty()) {
    auto verifier = signature::PublicKeyFromKeyRefWithHashAlgo(ctx, key_ref, hash);
    if (!verifier) return Fail(Errorf("loading public key: {}", verifier.error()));
    // A PKCS#11 key keeps a token open. The closure holds a shared pointer to it, so the token
    // outlives the move below until the caller runs Close; other kinds of key set no Close.
    if (auto token = std::dynamic_pointer_cast<const pkcs11key::Key>(*verifier)) {
      out.Close = [token] { token->Close(); };
    }
    out.Verifier = std::move(*verifier);
    return out;
  }
  if (sk) return Fail(Errorf("opening piv token: {}", pkcs11key::ErrUnimplemented()));
  if (cert_path.empty()) return out;
  auto cert = loadCertFromFileOrURL(ctx, cert_path);
  if (!cert) return Fail(Errorf("loading cert: {}", cert.error()));
  // The certificate is only parsed here, not validated. It is returned as Cert without a Verifier,
  // so the caller knows that checking it is still to be done.
  if (cert_only) {
    out.Cert = std::move(*cert);
    return out;
  }
  // With a chain file the certificate is validated against that file's certificates, which must
  // include at least one.
  if (!cert_chain_path.empty()) {
    auto chain = loadNonEmptyCertChain(ctx, cert_chain_path);
    if (!chain) return Fail(Errorf("loading cert chain: {}", chain.error()));
    auto verifier = ValidateAndUnpackCertWithChain(*cert, *chain, co);
    if (!verifier) return Fail(Errorf("validating cert with chain: {}", verifier.error()));
    out.Verifier = std::move(*verifier);
    return out;
  }
  // Without a chain file the validation relies on what co holds, so roots and intermediates must
  // be loaded before this function is called.
  auto unpacked = ValidateAndUnpackCertWithIntermediates(*cert, co, &co.IntermediateCerts);
  if (!unpacked) return Fail(Errorf("validating cert: {}", unpacked.error()));
  out.Verifier = std::move(unpacked->Verifier);
  return out;
}

// Builds the list from the options and the two flags, so it is true only when called after
// verification has succeeded with the same `co`.
void PrintVerificationHeader(const Context& ctx, const std::string& image_name,
                             const CheckOpts& co, bool bundle_verified, bool ca_verified) {
  ui::Infof(ctx, "\nVerification for {} --", image_name);
  ui::Infof(ctx, "The following checks were performed on each of these signatures:");
  if (co.ClaimVerifier) {
    if (!co.Annotations.empty()) ui::Infof(ctx, "  - The specified annotations were verified.");
    ui::Infof(ctx, "  - The varnel claims were validated");
  }
  // Offline proof and an online lookup are alternatives, and the first wins when both apply. With
  // neither, the report says nothing about the log.
  if (bundle_verified) {
    ui::Infof(ctx, "  - Existence of the claims in the transparency log was verified offline");
  } else if (co.PeltoClient) {
    ui::Infof(ctx, "  - The claims were present in the transparency log");
    ui::Infof(ctx,
              "  - The signatures were integrated into the transparency log when the "
              "certificate was valid");
  }
  if (co.SigVerifier) {
    ui::Infof(ctx, "  - The signatures were verified against the specified public key");
  }
  if (ca_verified) {
    ui::Infof(ctx,
              "  - The code-signing certificate was verified using trusted certificate "
              "authority certificates");
  }
}

namespace {

// What the report says about one signature's certificate; nothing when it
// has none or it cannot be read.
struct CertSummary {
  std::string Subject;
  CertExtensions Extensions;
};

// Only the first alternative name is used as the subject; a certificate without one gives an empty
// subject but still reports its extensions.
std::optional<CertSummary> summarizeCert(const oci::Signature& sig) {
  auto cert = sig.Cert();
  // The outer test is for a read error, the inner one for a signature without a certificate. Both
  // give no summary, so a key-signed entry still prints its payload.
  if (!cert || !*cert) return std::nullopt;
  const auto sans = GetSubjectAlternateNames(**cert);
  return CertSummary{sans.empty() ? std::string() : sans.front(), CertExtensions(**cert)};
}

Result<std::string> readPayload(const oci::Signature& sig) {
  auto payload = sig.Payload();
  if (!payload) return Fail(Errorf("fetching payload: {}", payload.error()));
  return payload;
}

// The text form: certificate lines on standard error, payload lines on
// standard output, everything read before anything is written.
Status printText(const Context& ctx, const std::vector<oci::SignaturePtr>& verified) {
  struct Entry {
    std::optional<CertSummary> cert;
    std::string payload;
  };
  // If the third of three payloads cannot be read, the user gets the error and not two entries
  // that look like a complete result.
  std::vector<Entry> entries;
  for (const auto& sig : verified) {
    auto payload = readPayload(*sig);
    if (!payload) return Fail(payload.error());
    entries.push_back({summarizeCert(*sig), std::move(*payload)});
  }
  for (const Entry& e : entries) {
    if (e.cert) {
      const CertExtensions& ext = e.cert->Extensions;
      ui::Infof(ctx, "Certificate subject: {}", e.cert->Subject);
      const std::pair<std::string_view, std::string> lines[] = {
          {"Certificate issuer URL: ", ext.GetIssuer()},
          {"GitHub Workflow Trigger: ", ext.GetCertExtensionGithubWorkflowTrigger()},
          {"GitHub Workflow SHA: ", ext.GetExtensionGithubWorkflowSha()},
          {"GitHub Workflow Name: ", ext.GetCertExtensionGithubWorkflowName()},
          {"GitHub Workflow Repository: ", ext.GetCertExtensionGithubWorkflowRepository()},
          {"GitHub Workflow Ref: ", ext.GetCertExtensionGithubWorkflowRef()},
      };
      for (const auto& [label, value] : lines) {
        // Extensions the certificate does not carry come back empty, so a certificate not issued
        // to a workflow prints no blank workflow lines.
        if (!value.empty()) ui::Infof(ctx, "{}{}", label, value);
      }
    }
    ui::Printf(ctx, "{}\n", e.payload);
  }
  return {};
}

// The members one signature adds to its payload's "optional" object.
std::map<std::string, JsonValue> addedMembers(const oci::Signature& sig) {
  std::map<std::string, JsonValue> added;
  if (auto cert = summarizeCert(sig)) {
    added["Subject"] = JsonValue::String(cert->Subject);
    const CertExtensions& ext = cert->Extensions;
    // Each row holds a readable name, the extension's object identifier and the value. A value
    // that is present is written twice below, once under each name, so readers can look it up
    // either way.
    const std::tuple<std::string_view, std::string_view, std::string> members[] = {
        {"Issuer", CertExtensionOIDCIssuer, ext.GetIssuer()},
        {"githubWorkflowTrigger", CertExtensionGithubWorkflowTrigger,
         ext.GetCertExtensionGithubWorkflowTrigger()},
        {"githubWorkflowSha", CertExtensionGithubWorkflowSha,
         ext.GetExtensionGithubWorkflowSha()},
        {"githubWorkflowName", CertExtensionGithubWorkflowName,
         ext.GetCertExtensionGithubWorkflowName()},
        {"githubWorkflowRepository", CertExtensionGithubWorkflowRepository,
         ext.GetCertExtensionGithubWorkflowRepository()},
        {"githubWorkflowRef", CertExtensionGithubWorkflowRef,
         ext.GetCertExtensionGithubWorkflowRef()},
    };
    for (const auto& [name, oid, value] : members) {
      if (value.empty()) continue;
      added[std::string(name)] = JsonValue::String(value);
      added[std::string(oid)] = JsonValue::String(value);
    }
  }
  // The records are written in their own member order, as they are stored.
  if (auto bundle = sig.Bundle(); bundle && *bundle) {
    // The record is marshalled and parsed back to turn it into a JsonValue that keeps the record's
    // own member order.
    if (auto v = ParseJson(oci::PeltoBundle::Describe().Marshal(**bundle))) {
      added["Bundle"] = std::move(*v);
    }
  }
  if (auto ts = sig.RFC3161Timestamp(); ts && *ts) {
    if (auto v = ParseJson(oci::RFC3161Timestamp::Describe().Marshal(**ts))) {
      added["RFC3161Timestamp"] = std::move(*v);
    }
  }
  return added;
}

// One element of the JSON form: the payload document as the simple-signing
// reader sees it, its "optional" object holding the added members, every
// member of "optional" in sorted order.
Result<JsonValue> outputElement(const oci::Signature& sig, std::string_view payload) {
  // Reading the payload and writing it again gives every element the same layout, however the
  // signer formatted it. A payload that is not a simple-signing document is an error here, while
  // the text form prints it as it is.
  auto doc = payload::UnmarshalSimpleContainerImage(payload);
  if (!doc) return Fail(Errorf("decoding the payload: {}", doc.error()));
  auto text = payload::MarshalSimpleContainerImage(*doc);
  if (!text) return Fail(Errorf("generating the output: {}", text.error()));
  auto element = ParseJson(*text);
  if (!element) return Fail(Errorf("generating the output: {}", element.error()));

  // The map does two jobs: it sorts the members by name and keeps one value for each name.
  std::map<std::string, JsonValue> optional;
  for (auto& [name, value] : element->members()) {
    // An "optional" that is null or not an object has no members to carry over.
    if (name != "optional" || !value.is_object()) continue;
    for (auto& [key, v] : value.members()) optional[key] = std::move(v);
  }
  // These are written after the payload's own members and so replace them: a payload that brings
  // its own "Subject" shows the one from the certificate instead.
  for (auto& [key, v] : addedMembers(sig)) optional[key] = std::move(v);
  std::vector<JsonValue::Member> sorted;
  for (auto& [key, v] : optional) sorted.emplace_back(key, std::move(v));
  // Worked out before `sorted` is moved away below. It keeps two cases apart: an "optional" that
  // was present but empty stays an empty object, while an absent one with nothing to add is
  // written as null.
  const bool has_optional = doc->Optional.has_value() || !sorted.empty();
  for (auto& [name, value] : element->members()) {
    if (name == "optional") {
      // The value is replaced in place, so "optional" keeps its position among the members.
      value = has_optional ? JsonValue::Object(std::move(sorted)) : JsonValue::Null();
    }
  }
  return element;
}

// Nothing is printed until every element has been built, so an error leaves no partial array on
// standard output. With no signatures the result is an empty array.
Status printJSON(const Context& ctx, const std::vector<oci::SignaturePtr>& verified) {
  JsonValue out = JsonValue::Array();
  for (const auto& sig : verified) {
    auto payload = readPayload(*sig);
    if (!payload) return Fail(payload.error());
    auto element = outputElement(*sig, *payload);
    if (!element) return Fail(element.error());
    out.Push(std::move(*element));
  }
  ui::Printf(ctx, "\n{}\n", WriteJson(out));
  return {};
}

}  // namespace

// Only the exact word "text" selects the text form; any other value, the empty string included,
// gives JSON.
Status PrintVerification(const Context& ctx, const std::vector<oci::SignaturePtr>& verified,
                         std::string_view output) {
  if (output == "text") return printText(ctx, verified);
  return printJSON(ctx, verified);
}

}  // namespace varnel::verify
