/*
 * Loads PEM keys, certificates and chains, and verifies raw signatures with them. NewPublicKey
 * fills one member of Parts according to the shape of the input, and the accessors choose their
 * answer by which member is set, going through Leaf() for anything taken from a certificate.
 * Signature::Verify picks the key in the same way, runs VerifyCertChain first when a chain was
 * given, and then hands the message to a verifier loaded with the stored options.
 */
#include "tlog/pkg/pki/x509/x509.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cctype>

#include "internal/base/strings.h"
#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/cryptoutils/san.h"
#include "signing/pkg/signature/algorithm_registry.h"

namespace varnel::pki::x509 {
namespace {

using X509StorePtr = openssl::Owned<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = openssl::Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
// Frees only the stack, not the certificates in it: sk_X509_push takes no reference, and they stay
// owned by the caller's vector.
void FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_free(stack); }
using X509StackPtr = openssl::Owned<STACK_OF(X509), FreeX509Stack>;

}  // namespace

Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in) {
  auto data = ReadAll(in);
  if (!data) return Fail(data.error());
  // Without the trim, blank lines after a single block would count as further content and send the
  // input down the chain path.
  std::string_view text = TrimAscii(*data);
  std::string_view rest;
  auto block = DecodePem(text, &rest);
  if (!block) return Fail(Error::New("invalid public key: failure decoding PEM"));

  PublicKey::Parts parts;
  // Anything after the first block makes the input a chain. The whole text is parsed again, not
  // just the rest, so the first block must be a certificate too; a public key followed by a
  // certificate is an error.
  if (!rest.empty()) {
    auto certs = UnmarshalCertificatesFromPEMLimited(text, kMaxChainLength);
    if (!certs) return Fail(certs.error());
    parts.certs = std::move(*certs);
  } else if (block->type == "PUBLIC KEY") {
    auto key = ParsePKIXPublicKey(block->bytes);
    if (!key) return Fail(key.error());
    parts.key = std::move(*key);
  } else if (block->type == "CERTIFICATE") {
    auto cert = Certificate::ParseDER(block->bytes);
    if (!cert) return Fail(cert.error());
    parts.cert = std::move(*cert);
  } else {
    return Fail(Errorf("invalid public key: cannot handle type {}", block->type));
  }
  return std::make_unique<PublicKey>(std::move(parts));
}

Result<std::unique_ptr<Signature>> NewSignatureWithOpts(Reader& in, signature::LoadOptions opts) {
  auto data = ReadAll(in);
  if (!data) return Fail(data.error());
  return std::make_unique<Signature>(std::move(*data), std::move(opts));
}

// The pointer refers into parts_ and lives no longer than this key. It is null for a bare key and
// for an empty one.
const Certificate* PublicKey::Leaf() const {
  if (parts_.cert) return &*parts_.cert;
  if (parts_.certs && !parts_.certs->empty()) return &parts_.certs->front();
  return nullptr;
}

Result<std::string> PublicKey::CanonicalValue() const {
  if (!parts_.key.empty()) return MarshalPublicKeyToPEM(parts_.key);
  if (parts_.cert) return MarshalCertificateToPEM(*parts_.cert);
  if (parts_.certs) return MarshalCertificatesToPEM(*parts_.certs);
  return Fail(Error::New("x509 public key has not been initialized"));
}

signature::PublicKey PublicKey::CryptoPubKey() const {
  if (const Certificate* leaf = Leaf()) {
    auto key = leaf->PublicKey();
    // A certificate whose key cannot be read yields an empty key here, with no error; Verify
    // reports that error instead.
    return key ? *key : signature::PublicKey();
  }
  return parts_.key;
}

std::vector<std::string> PublicKey::EmailAddresses() const {
  std::vector<std::string> out;
  const Certificate* leaf = Leaf();
  if (leaf == nullptr) return out;
  for (const std::string& email : leaf->EmailAddresses()) {
    if (!IsValidEmail(email)) continue;
    out.push_back(AsciiLower(email));
  }
  return out;
}

std::vector<std::string> PublicKey::Subjects() const {
  const Certificate* leaf = Leaf();
  if (leaf == nullptr) return {};
  return GetSubjectAlternateNames(*leaf);
}

Result<std::vector<Identity>> PublicKey::Identities() const {
  if (!parts_.key.empty()) {
    auto der = MarshalPublicKeyToDER(parts_.key);
    if (!der) return Fail(der.error());
    std::string fingerprint = Sha256Hex(*der);
    return std::vector<Identity>{{parts_.key, std::move(*der), std::move(fingerprint)}};
  }
  if (const Certificate* leaf = Leaf()) {
    // The fingerprint covers the whole certificate, not its key, so two certificates for one key
    // have different fingerprints.
    return std::vector<Identity>{{*leaf, leaf->Raw(), Sha256Hex(leaf->Raw())}};
  }
  return Fail(Error::New("no key, certificate or certificate chain provided"));
}

Status Signature::Verify(Reader& message, const pki::PublicKey& key,
                         const signature::VerifyOptions& opts) const {
  // Tested before the key, so an empty signature gives this error whatever key is passed.
  if (signature_.empty()) return Fail(Error::New("X509 signature has not been initialized"));
  const auto* pub = dynamic_cast<const PublicKey*>(&key);
  if (pub == nullptr) return Fail(Errorf("invalid public key type for: {}", key.String()));

  const auto& parts = pub->parts();
  signature::PublicKey verification_key;
  if (!parts.key.empty()) {
    verification_key = parts.key;
  } else if (parts.cert) {
    auto k = parts.cert->PublicKey();
    if (!k) return Fail(k.error());
    verification_key = *k;
  } else if (parts.certs && !parts.certs->empty()) {
    // The chain must hold together before its first certificate's key is used; a failure here ends
    // the call without looking at the signature.
    if (auto st = VerifyCertChain(*parts.certs); !st) return st;
    auto k = parts.certs->front().PublicKey();
    if (!k) return Fail(k.error());
    verification_key = *k;
  } else {
    return Fail(Error::New("no public key found"));
  }

  auto verifier = signature::LoadVerifierWithOpts(verification_key, load_opts_);
  if (!verifier) return Fail(verifier.error());
  StringReader sig(signature_);
  return (*verifier)->VerifySignature(&sig, &message, opts);
}

// This is the log's consistency check of a chain someone submitted: that
// the certificates given form a path from the leaf to the last one. It is
// not a trust decision. The last certificate is taken as the anchor only
// because the submitter put it there; whether that anchor is trusted is for
// the verifier of the entry to decide against its own roots. For the same
// reason the path is judged at the leaf's own not-before time, so a chain
// that was consistent when issued stays so after it expires.
Status VerifyCertChain(const std::vector<Certificate>& certs) {
  // With no issuer given there is no path to check, so an empty list passes as well as a single
  // certificate.
  if (certs.size() <= 1) return {};
  X509StorePtr store(X509_STORE_new());
  X509StackPtr intermediates(sk_X509_new_null());
  // Declared last and so freed first, while the store and the stack it points to still exist.
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !intermediates || !ctx) return Fail(openssl::OpensslError("verifying chain"));
  if (X509_STORE_add_cert(store.get(), certs.back().native()) != 1) {
    return Fail(openssl::OpensslError("verifying chain"));
  }
  // Skips the leaf at the front and the anchor at the back: four certificates push 1 and 2, two
  // certificates push none.
  for (size_t i = 1; i + 1 < certs.size(); ++i) {
    if (sk_X509_push(intermediates.get(), certs[i].native()) == 0) {
      return Fail(openssl::OpensslError("verifying chain"));
    }
  }
  X509* leaf = certs.front().native();
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf, intermediates.get()) != 1) {
    return Fail(openssl::OpensslError("verifying chain"));
  }
  // The parameters belong to the context and are set up by the init call above, so they can be
  // changed only after it and must be set before X509_verify_cert.
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // The anchor need not be self-signed: it is simply the last certificate.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);
  struct tm not_before {};
  if (ASN1_TIME_to_tm(X509_get0_notBefore(leaf), &not_before) != 1) {
    return Fail(Error::New("x509: leaf certificate has an unreadable validity period"));
  }
  // ASN1_TIME_to_tm gives UTC, which timegm reads as such; mktime would shift the moment by the
  // local time zone. The other certificates on the path are judged at this moment too.
  X509_VERIFY_PARAM_set_time(param, timegm(&not_before));
  if (X509_verify_cert(ctx.get()) == 1) return {};
  // The reason for a failed path is kept in the context, so it is read from there and not through
  // OpensslError as above.
  int code = X509_STORE_CTX_get_error(ctx.get());
  return Fail(Errorf("x509: {}", X509_verify_cert_error_string(code)));
}

}  // namespace varnel::pki::x509
