/*
 * Decides whether a signing certificate is acceptable and, if it is, hands back a verifier for its
 * key. ValidateAndUnpackCertWithIntermediates drives the work: it loads the key, builds the chain,
 * applies the policy and then looks for proof of CT logging, stopping at the first failure.
 * ValidateAndUnpackCertWithChain is a front end that first turns a caller's chain into pools. The
 * SCT helpers exchange certificates as PEM text, so a parsed chain is marshalled again before it
 * reaches VerifySCT, where embedded and detached SCTs part ways.
 */
#include "pkg/varnel/cert_verify.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <re2/re2.h>

#include <chrono>

#include <fmt/format.h>

#include "internal/encoding/encoding.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/verify_errors.h"
#include "signing/pkg/cryptoutils/chain.h"
#include "signing/pkg/cryptoutils/san.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "trust/pkg/verify/entity_checks.h"
#include "trust/pkg/verify/signature.h"

namespace varnel {
namespace {

// The VerificationFailure type lets a caller tell a certificate that breaks policy from an
// ordinary error such as a parse failure, so use this only for policy outcomes.
Error PolicyFailure(std::string text) {
  return NewVerifyError<VerificationFailure>(Error::New(std::move(text)));
}

// The time at which the chain is checked. A certificate that gives no start time falls back to the
// clock's epoch, not to the current time.
std::chrono::system_clock::time_point NotBefore(const Certificate& cert) {
  return cert.NotBefore().value_or(std::chrono::system_clock::time_point{});
}

// An expression compiled for one check; RE2 reports a bad one through ok().
Result<std::unique_ptr<RE2>> Compile(const std::string& expr) {
  RE2::Options opts;
  // RE2 would otherwise log a bad expression itself; here the error text goes back to the caller,
  // who reports it with the expression.
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(expr, opts);
  if (!re->ok()) return Fail(Error::New(re->error()));
  return re;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& CertExtensionMap() {
  // Built once on first use and deliberately not destroyed, so the returned reference stays valid
  // even while other static objects are torn down at exit.
  static const auto* map = new std::map<std::string, std::string, std::less<>>{
      {std::string(CertExtensionOIDCIssuer), "oidcIssuer"},
      {std::string(CertExtensionGithubWorkflowTrigger), "githubWorkflowTrigger"},
      {std::string(CertExtensionGithubWorkflowSha), "githubWorkflowSha"},
      {std::string(CertExtensionGithubWorkflowName), "githubWorkflowName"},
      {std::string(CertExtensionGithubWorkflowRepository), "githubWorkflowRepository"},
      {std::string(CertExtensionGithubWorkflowRef), "githubWorkflowRef"},
  };
  return *map;
}

std::map<std::string, std::string> CertExtensions::certExtensions() const {
  std::map<std::string, std::string> out;
  const auto& names = CertExtensionMap();
  for (const auto& ext : Cert.Extensions()) {
    auto it = names.find(ext.oid);
    out[it != names.end() ? it->second : ext.oid] = ext.value;
  }
  return out;
}

// Rebuilds the whole map on each call, so code that needs several values should call
// certExtensions once, as validateCertExtensions does. An absent extension and one with an empty
// value look the same here.
std::string CertExtensions::Get(std::string_view name) const {
  auto all = certExtensions();
  auto it = all.find(std::string(name));
  return it == all.end() ? std::string() : it->second;
}

std::string CertExtensions::GetIssuer() const { return Get("oidcIssuer"); }
std::string CertExtensions::GetCertExtensionGithubWorkflowTrigger() const {
  return Get("githubWorkflowTrigger");
}
std::string CertExtensions::GetExtensionGithubWorkflowSha() const {
  return Get("githubWorkflowSha");
}
std::string CertExtensions::GetCertExtensionGithubWorkflowName() const {
  return Get("githubWorkflowName");
}
std::string CertExtensions::GetCertExtensionGithubWorkflowRepository() const {
  return Get("githubWorkflowRepository");
}
std::string CertExtensions::GetCertExtensionGithubWorkflowRef() const {
  return Get("githubWorkflowRef");
}

Result<std::vector<std::vector<Certificate>>> TrustedCert(const Certificate& cert,
                                                          const CertPool& roots,
                                                          const CertPool& intermediates) {
  CodeSigningChainVerifier verifier(roots.Certs(), intermediates.Certs());
  // Checking at the certificate's own start time lets a short-lived certificate pass long after it
  // has expired. Using the current time would reject older signatures.
  auto chain = verifier.Verify(cert, NotBefore(cert));
  if (!chain) {
    return Fail(
        Errorf("cert verification failed: {}. Check your TUF root (see varnel initialize) or set a "
               "custom root with env var BRAMWICK_ROOT_FILE",
               chain.error()));
  }
  // The verifier yields one chain; it is wrapped in a list to fit the result type shared with the
  // trust-material path.
  return std::vector<std::vector<Certificate>>{std::move(*chain)};
}

namespace internal {

Status validateCertExtensions(const Certificate& cert, const CheckOpts& co) {
  const auto exts = CertExtensions(cert).certExtensions();
  // One expected value, the key to look it up by and the error text. The reference points into the
  // caller's CheckOpts, so the table must not outlive this call.
  struct Expected {
    const std::string& want;
    const char* name;
    const char* message;
  };
  const Expected table[] = {
      {co.CertGithubWorkflowTrigger, "githubWorkflowTrigger",
       "expected GitHub Workflow Trigger not found in certificate"},
      {co.CertGithubWorkflowSha, "githubWorkflowSha",
       "expected GitHub Workflow SHA not found in certificate"},
      {co.CertGithubWorkflowName, "githubWorkflowName",
       "expected GitHub Workflow Name not found in certificate"},
      {co.CertGithubWorkflowRepository, "githubWorkflowRepository",
       "expected GitHub Workflow Repository not found in certificate"},
      {co.CertGithubWorkflowRef, "githubWorkflowRef",
       "expected GitHub Workflow Ref not found in certificate"},
  };
  for (const auto& e : table) {
    // An empty expectation means the caller does not care about that extension, so its presence
    // and value go unchecked.
    if (e.want.empty()) continue;
    auto it = exts.find(e.name);
    // A missing extension fails just like a different value. The comparison is exact and
    // case-sensitive, and the first mismatch in table order decides the message.
    if (it == exts.end() || it->second != e.want) return Fail(PolicyFailure(e.message));
  }
  return {};
}

Result<TransparencyLogPubKey> getCTPublicKey(const ctutil::SignedCertificateTimestamp& sct,
                                             const TrustedTransparencyLogPubKeys* pub_keys) {
  // The log's binary identifier is looked up as hex text, so the keys of the map must use the same
  // spelling that HexEncode produces.
  const std::string id = HexEncode(sct.LogID);
  // A null key set and an unknown log end in the same error below.
  if (pub_keys != nullptr) {
    auto it = pub_keys->Keys.find(id);
    if (it != pub_keys->Keys.end()) return it->second;
  }
  return Fail(Error::New(
      "ctfe public key not found for payload. Check your TUF root (see varnel initialize) or set "
      "a custom key with env var BRAMWICK_CT_LOG_PUBLIC_KEY_FILE"));
}

}  // namespace internal

Status CheckCertificatePolicy(const Certificate& cert, const CheckOpts& co) {
  // Workflow extensions come first, so a mismatch there is reported even if no identity would have
  // matched either.
  if (auto st = internal::validateCertExtensions(cert, co); !st) return st;
  const std::string issuer = CertExtensions(cert).GetIssuer();
  const std::vector<std::string> subjects = GetSubjectAlternateNames(cert);
  if (co.Identities.empty()) return {};
  // Identities are alternatives, but issuer and subject must both match within the same one. With
  // {issuer A, subject x} and {issuer B, subject y}, a certificate with issuer A and subject y is
  // rejected.
  for (const auto& id : co.Identities) {
    bool issuer_ok = false;
    // A non-empty expression takes precedence over the plain Issuer, which is then ignored. A
    // malformed expression aborts the whole check with an ordinary error, but only if no earlier
    // identity has matched already.
    if (!id.IssuerRegExp.empty()) {
      auto re = Compile(id.IssuerRegExp);
      if (!re) {
        return Fail(Errorf("malformed issuer in identity: {} : {}", id.IssuerRegExp, re.error()));
      }
      // PartialMatch accepts a match anywhere in the text: "abc" matches "xabcx", while "^abc$"
      // matches only "abc".
      issuer_ok = RE2::PartialMatch(issuer, **re);
    } else {
      issuer_ok = id.Issuer.empty() || issuer == id.Issuer;
    }
    bool subject_ok = false;
    if (!id.SubjectRegExp.empty()) {
      // Compiled even when the issuer did not match, so a malformed subject expression is still
      // reported.
      auto re = Compile(id.SubjectRegExp);
      if (!re) {
        return Fail(Errorf("malformed subject in identity: {} : {}", id.SubjectRegExp, re.error()));
      }
      // One matching subject is enough. A certificate without subject alternative names cannot
      // satisfy an identity that asks for a subject.
      for (const auto& s : subjects) {
        if (RE2::PartialMatch(s, **re)) {
          subject_ok = true;
          break;
        }
      }
    } else if (id.Subject.empty()) {
      subject_ok = true;
    } else {
      for (const auto& s : subjects) subject_ok = subject_ok || s == id.Subject;
    }
    if (issuer_ok && subject_ok) return {};
  }
  return Fail(PolicyFailure(fmt::format(
      "none of the expected identities matched what was in the certificate, got subjects [{}] "
      "with issuer {}",
      fmt::join(subjects, ", "), issuer)));
}

// A certificate or SCT list that cannot be parsed gives an error, not false, so callers must test
// the result before its value.
Result<bool> ContainsSCT(std::string_view cert_der) {
  auto cert = Certificate::ParseDER(cert_der);
  if (!cert) return Fail(cert.error());
  auto scts = ctutil::EmbeddedSCTs(*cert);
  if (!scts) return Fail(scts.error());
  return !scts->empty();
}

Status VerifySCT(const Context& ctx, std::string_view cert_pem, std::string_view chain_pem,
                 std::string_view raw_sct, const TrustedTransparencyLogPubKeys* pub_keys) {
  // Without keys no SCT could be verified, so this fails before any parsing.
  if (pub_keys == nullptr || pub_keys->Keys.empty()) {
    return Fail(Error::New("none of the CTFE keys have been found"));
  }
  auto certs = UnmarshalCertificatesFromPEM(cert_pem);
  if (!certs) return Fail(certs.error());
  auto chain = UnmarshalCertificatesFromPEM(chain_pem);
  if (!chain) return Fail(chain.error());
  // The chain is required for a detached SCT too, although only the embedded path uses it. These
  // two checks also make the front() calls below valid.
  if (chain->empty()) return Fail(Error::New("no certificate chain found"));
  if (certs->empty()) return Fail(Error::New("no certificate found"));
  const Certificate& leaf = certs->front();
  auto embedded = ctutil::EmbeddedSCTs(leaf);
  if (!embedded) return Fail(embedded.error());

  // The detached SCT is consulted only when the leaf embeds none; otherwise raw_sct is ignored.
  if (embedded->empty()) {
    if (raw_sct.empty()) return Fail(Error::New("no SCT found"));
    auto resp = ctutil::UnmarshalAddChainResponse(raw_sct);
    if (!resp) return Fail(Error::New("unmarshal"));
    auto sct = ctutil::ToSignedCertificateTimestamp(*resp);
    if (!sct) return Fail(sct.error());
    auto key = internal::getCTPublicKey(*sct, pub_keys);
    if (!key) return Fail(key.error());
    // A detached SCT is signed over the final certificate, so the leaf alone is enough and the
    // embedded flag is false.
    if (!ctutil::VerifySCT(key->PubKey, {leaf}, *sct, false)) {
      return Fail(Error::New("error verifying SCT"));
    }
    // A key that is no longer active still verifies the SCT; its status only adds a message for
    // the user.
    if (key->Status != tuf::StatusKind::kActive) {
      ui::Infof(ctx, "**Info** Successfully verified SCT using an expired verification key");
    }
    return {};
  }

  // An embedded SCT was signed over the precertificate, whose signed data includes a hash of the
  // issuer's key. The issuer must therefore come second, taken from the front of the chain.
  const std::vector<Certificate> pair = {leaf, chain->front()};
  // Each embedded SCT has to verify. With two SCTs, one from a known log and one from an unknown
  // log, the whole check fails.
  for (const auto& sct : *embedded) {
    auto key = internal::getCTPublicKey(sct, pub_keys);
    if (!key) return Fail(key.error());
    if (auto st = ctutil::VerifySCT(key->PubKey, pair, sct, true); !st) {
      return Fail(Errorf("error verifying embedded SCT: {}", st.error()));
    }
    if (key->Status != tuf::StatusKind::kActive) {
      ui::Infof(ctx,
                "**Info** Successfully verified embedded SCT using an expired verification key");
    }
  }
  return {};
}

Status VerifyEmbeddedSCT(const Context& ctx, const std::vector<Certificate>& chain,
                         const TrustedTransparencyLogPubKeys* pub_keys) {
  // Besides supplying the issuer, two certificates make it valid to start the remaining chain at
  // begin() + 1.
  if (chain.size() < 2) {
    return Fail(Error::New("certificate chain must contain at least a certificate and its issuer"));
  }
  auto leaf_pem = MarshalCertificateToPEM(chain.front());
  if (!leaf_pem) return Fail(leaf_pem.error());
  auto rest_pem =
      MarshalCertificatesToPEM(std::vector<Certificate>(chain.begin() + 1, chain.end()));
  if (!rest_pem) return Fail(rest_pem.error());
  return VerifySCT(ctx, *leaf_pem, *rest_pem, "", pub_keys);
}

Result<std::shared_ptr<signature::Verifier>> ValidateAndUnpackCertWithChain(
    const Certificate& cert, const std::vector<Certificate>& chain, CheckOpts& co) {
  // Must come before chain.back(), which is undefined on an empty vector.
  if (chain.empty()) return Fail(Error::New("no chain provided to validate certificate"));
  CertPool roots;
  roots.AddCert(chain.back());
  CertPool intermediates;
  // Stops short of the root. Three certificates give two intermediates, at indexes 0 and 1; a
  // single certificate gives none and serves as the root alone.
  for (size_t i = 0; i + 1 < chain.size(); ++i) intermediates.AddCert(chain[i]);
  // The pools are stored before validation, so the caller's options stay changed even if the
  // certificate is then rejected.
  co.RootCerts = roots;
  co.IntermediateCerts = intermediates;
  auto unpacked = ValidateAndUnpackCertWithIntermediates(cert, co, &intermediates);
  if (!unpacked) return Fail(unpacked.error());
  return unpacked->Verifier;
}

Result<UnpackedCert> ValidateAndUnpackCertWithIntermediates(const Certificate& cert,
                                                            const CheckOpts& co,
                                                            const CertPool* intermediates) {
  auto key = cert.PublicKey();
  if (!key) return Fail(Errorf("invalid certificate found on signature: {}", key.error()));
  // Loading the verifier first rejects an unusable key before any chain work is done.
  auto verifier =
      signature::LoadVerifierWithOpts(*key, {signature::WithHash(signature::Hash::kSHA256)});
  if (!verifier)
    return Fail(Errorf("invalid certificate found on signature: {}", verifier.error()));

  // OpenSSL handles a critical subject-alternative-name extension itself, so
  // such a certificate needs no help to pass the chain check.
  Result<std::vector<std::vector<Certificate>>> chains;
  // With trust material set, neither the pools in CheckOpts nor the intermediates argument plays a
  // part in building the chain.
  if (co.TrustedMaterial) {
    chains = verify::VerifyLeafCertificate(NotBefore(cert), cert, *co.TrustedMaterial);
  } else {
    chains = TrustedCert(cert, co.RootCerts, intermediates ? *intermediates : CertPool());
  }
  if (!chains) return Fail(chains.error());
  // OpenSSL builds a single chain, so there is never a choice among several.
  UnpackedCert out{*verifier, chains->front()};

  // Policy runs even when SCT checks are turned off, because IgnoreSCT is looked at only
  // afterwards.
  if (auto st = CheckCertificatePolicy(cert, co); !st) return Fail(st.error());
  if (co.IgnoreSCT) return out;

  auto contains = ContainsSCT(cert.Raw());
  if (!contains) return Fail(contains.error());
  // Settled before any SCT is verified, so a plain lack of proof is reported as a policy failure,
  // not as an SCT error.
  if (!*contains && co.SCT.empty()) {
    return Fail(PolicyFailure(
        "certificate does not include required embedded SCT and no detached SCT was set"));
  }
  if (co.TrustedMaterial && *contains) {
    if (auto st = verify::VerifySignedCertificateTimestamp(*chains, 1, *co.TrustedMaterial); !st) {
      return Fail(st.error());
    }
    return out;
  }
  // The key-based checks below need the issuer and slice the chain after the leaf. A chain of one,
  // as when the certificate is itself the root, stops here.
  if (out.Chain.size() < 2) {
    return Fail(Error::New("certificate chain must contain at least a certificate and its issuer"));
  }
  // This function receives no context, so messages about inactive log keys go through a background
  // one.
  const Context bg = Context::Background();
  if (*contains) {
    if (auto st = VerifyEmbeddedSCT(bg, out.Chain, co.CTLogPubKeys.get()); !st) {
      return Fail(st.error());
    }
    return out;
  }
  // A detached SCT is checked against the CT-log keys even when trust
  // material is present.
  auto leaf_pem = MarshalCertificateToPEM(out.Chain.front());
  if (!leaf_pem) return Fail(leaf_pem.error());
  auto rest_pem =
      MarshalCertificatesToPEM(std::vector<Certificate>(out.Chain.begin() + 1, out.Chain.end()));
  if (!rest_pem) return Fail(rest_pem.error());
  // No embedded SCT was found at this point, so VerifySCT takes its detached branch with co.SCT.
  // If CTLogPubKeys is unset, it receives null and fails for want of keys.
  if (auto st = VerifySCT(bg, *leaf_pem, *rest_pem, co.SCT, co.CTLogPubKeys.get()); !st) {
    return Fail(st.error());
  }
  return out;
}

}  // namespace varnel
