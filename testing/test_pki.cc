/*
 * Builds keys and X.509 certificates in memory with OpenSSL and returns them as PEM text. Issue
 * does the main work: it picks the subject key, loads the issuer's certificate and key from their
 * PEM, fills in the fields and extensions, and signs last. Create calls it twice, first for a
 * self-signed root and then for an intermediate signed by that root, and the leaf helpers call it
 * with the intermediate as issuer. Failures travel up as Result or Status values, and the
 * smart-pointer aliases free the OpenSSL objects on early returns.
 */
#include "testing/test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include <fmt/format.h>

#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/signature/algorithm_registry.h"

namespace varnel {
namespace {

using openssl::BioPtr;
using openssl::X509Ptr;
using PkeyPtr = openssl::EvpPkeyPtr;
using NamePtr = openssl::X509NamePtr;
using ExtPtr = openssl::X509ExtensionPtr;
using ObjPtr = openssl::Asn1ObjectPtr;
using OctetPtr = openssl::Asn1OctetStringPtr;
using BnPtr = openssl::BignumPtr;
using NamesPtr = openssl::GeneralNamesPtr;

Error OpenSslError(std::string_view what) {
  return openssl::OpensslError(fmt::format("test pki: {}", what));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the bytes are copied into a string that can
  // outlive the BIO.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

Result<PkeyPtr> NewKey(TestKeyType type) {
  EVP_PKEY* key = nullptr;
  switch (type) {
    case TestKeyType::kEcP256:
      key = EVP_EC_gen("P-256");
      break;
    case TestKeyType::kEcP384:
      key = EVP_EC_gen("P-384");
      break;
    case TestKeyType::kEd25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case TestKeyType::kRsa2048:
      key = EVP_RSA_gen(2048);
      break;
  }
  // One check serves all the key types, because each generator returns null on failure.
  if (key == nullptr) return Fail(OpenSslError("generating key"));
  return PkeyPtr(key);
}

Result<std::string> PrivatePem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher and password arguments write the key unencrypted, so it can be read back
  // without a passphrase.
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(OpenSslError("encoding private key"));
  }
  return BioText(bio.get());
}

Result<std::string> PublicPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
    return Fail(OpenSslError("encoding public key"));
  }
  return BioText(bio.get());
}

Result<PkeyPtr> ReadPrivateKey(const std::string& pem) {
  // This BIO reads straight from the string's bytes without copying them, so pem must stay alive
  // and unchanged until parsing ends.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) return Fail(OpenSslError("reading private key"));
  return PkeyPtr(key);
}

Result<PkeyPtr> ReadPublicKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) return Fail(OpenSslError("reading public key"));
  return PkeyPtr(key);
}

Result<X509Ptr> ReadCertificate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // Reads just the first certificate in the text; given a chain, the certificates after it are
  // ignored.
  X509* cert = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (cert == nullptr) return Fail(OpenSslError("reading certificate"));
  return X509Ptr(cert);
}

// Ownership moves in two steps: set0_value gives the string to name, and a successful push gives
// name to names. Until a step has happened, the failure path has to free what it still holds;
// after it, freeing the same object again would be a double free.
Status AddGeneralName(GENERAL_NAMES* names, int type, const std::string& value) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (name == nullptr) return Fail(OpenSslError("allocating name"));
  if (type == GEN_IPADD) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(value.c_str());
    if (ip == nullptr) {
      GENERAL_NAME_free(name);
      return Fail(Errorf("test pki: invalid IP address {}", value));
    }
    GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
  } else {
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (text == nullptr ||
        ASN1_STRING_set(text, value.data(), static_cast<int>(value.size())) != 1) {
      // Freeing null is allowed, so this branch covers both a failed allocation and a failed copy.
      ASN1_IA5STRING_free(text);
      GENERAL_NAME_free(name);
      return Fail(OpenSslError("encoding name"));
    }
    GENERAL_NAME_set0_value(name, type, text);
  }
  if (sk_GENERAL_NAME_push(names, name) == 0) {
    GENERAL_NAME_free(name);
    return Fail(OpenSslError("adding name"));
  }
  return {};
}

// Builds the comma-separated lists that OpenSSL's extension syntax expects: "keyCertSign" and
// "cRLSign" give "keyCertSign,cRLSign".
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

Status AddConfExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  // The value is written as in an OpenSSL configuration file, for example "critical,CA:TRUE".
  // X509_add_ext stores a copy, with -1 meaning at the end, so ext still owns and frees its own
  // object.
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return Fail(OpenSslError(fmt::format("adding extension {}", OBJ_nid2sn(nid))));
  }
  return {};
}

}  // namespace

Result<TestKeyPair> GenerateTestKey(TestKeyType type) {
  auto key = NewKey(type);
  if (!key) return Fail(key.error());
  auto priv = PrivatePem(key->get());
  if (!priv) return Fail(priv.error());
  auto pub = PublicPem(key->get());
  if (!pub) return Fail(pub.error());
  return TestKeyPair{std::move(*priv), std::move(*pub)};
}

Result<TestSigner> GenerateTestSigner(TestKeyType type) {
  auto key = NewKey(type);
  if (!key) return Fail(key.error());
  // release() gives up ownership so that the key is not freed twice. The key has to be in place
  // before the next line, which loads the signer from it.
  TestSigner out{signature::PrivateKey::Adopt(key->release()), nullptr};
  auto signer = signature::LoadSignerVerifierWithOpts(out.key);
  if (!signer) return Fail(signer.error());
  out.signer = std::move(*signer);
  return out;
}

Result<TestCertificate> TestPki::Issue(const CertificateTemplate& tmpl,
                                       const TestCertificate* issuer) {
  TestCertificate out;
  PkeyPtr subject_key;
  // With a supplied public key there is no private half, so out.key_pem stays empty. Such a
  // certificate cannot serve as issuer later, because reading its key would fail.
  if (!tmpl.public_key_pem.empty()) {
    auto key = ReadPublicKey(tmpl.public_key_pem);
    if (!key) return Fail(key.error());
    subject_key = std::move(*key);
  } else {
    auto key = NewKey(tmpl.key_type);
    if (!key) return Fail(key.error());
    auto pem = PrivatePem(key->get());
    if (!pem) return Fail(pem.error());
    subject_key = std::move(*key);
    out.key_pem = std::move(*pem);
  }

  X509Ptr issuer_cert;
  PkeyPtr signing_key;
  if (issuer != nullptr) {
    auto cert = ReadCertificate(issuer->cert_pem);
    if (!cert) return Fail(cert.error());
    auto key = ReadPrivateKey(issuer->key_pem);
    if (!key) return Fail(key.error());
    issuer_cert = std::move(*cert);
    signing_key = std::move(*key);
  } else {
    // A self-signature must be made with the private key that matches the certified public key,
    // which exists here only if Issue generated the pair.
    if (out.key_pem.empty()) {
      return Fail(Error::New("test pki: a self-signed certificate needs its own private key"));
    }
    // Reading the key back from PEM gives signing_key its own object, since subject_key remains
    // the sole owner of the first one.
    auto key = ReadPrivateKey(out.key_pem);
    if (!key) return Fail(key.error());
    signing_key = std::move(*key);
  }

  X509Ptr cert(X509_new());
  if (!cert) return Fail(OpenSslError("allocating certificate"));
  X509_set_version(cert.get(), X509_VERSION_3);

  // Sixteen random bytes, less the sign bit cleared below, leave 127 random bits, so repeated
  // serials from one issuer are not a practical concern.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return Fail(OpenSslError("serial"));
  serial_bytes[0] &= 0x7F;  // positive
  BnPtr serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return Fail(OpenSslError("serial"));
  }

  NamePtr subject(X509_NAME_new());
  if (!subject) return Fail(OpenSslError("allocating name"));
  // An empty value counts as success and adds nothing, so a template without organization and
  // common name yields an empty subject.
  auto add_entry = [&](const char* field, const std::string& value) {
    return value.empty() ||
           X509_NAME_add_entry_by_txt(subject.get(), field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
  };
  if (!add_entry("O", tmpl.organization) || !add_entry("CN", tmpl.common_name)) {
    return Fail(OpenSslError("building subject"));
  }
  X509_set_subject_name(cert.get(), subject.get());
  // The issuer name must equal the issuing certificate's subject for the chain to link up; a
  // self-signed certificate repeats its own subject.
  X509_set_issuer_name(cert.get(),
                       issuer_cert ? X509_get_subject_name(issuer_cert.get()) : subject.get());

  const auto now = std::chrono::system_clock::now();
  // Each bound falls back separately. With only not_after set to two hours ago, not_before would
  // still be one hour ago and the period would end before it starts, so a template for an expired
  // certificate should set both.
  const auto not_before = tmpl.not_before.value_or(now - std::chrono::hours(1));
  const auto not_after = tmpl.not_after.value_or(now + std::chrono::hours(24));
  if (ASN1_TIME_set(X509_getm_notBefore(cert.get()),
                    std::chrono::system_clock::to_time_t(not_before)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert.get()),
                    std::chrono::system_clock::to_time_t(not_after)) == nullptr) {
    return Fail(OpenSslError("validity"));
  }
  if (X509_set_pubkey(cert.get(), subject_key.get()) != 1) return Fail(OpenSslError("public key"));

  X509V3_CTX ctx;
  // The context tells the extension builder which certificates to consult: the subject's public
  // key for "hash" and the issuer's key identifier for "keyid". A self-signed certificate is its
  // own issuer here.
  X509V3_set_ctx(&ctx, issuer_cert ? issuer_cert.get() : cert.get(), cert.get(), nullptr, nullptr,
                 0);

  if (tmpl.is_ca) {
    std::string bc = "critical,CA:TRUE";
    // Zero is a real limit and is written out: max_path_len 0 gives "critical,CA:TRUE,pathlen:0",
    // while -1 adds no pathlen.
    if (tmpl.max_path_len >= 0) bc += fmt::format(",pathlen:{}", tmpl.max_path_len);
    if (auto st = AddConfExtension(cert.get(), &ctx, NID_basic_constraints, bc); !st) {
      return Fail(st.error());
    }
  }
  std::vector<std::string> usages = tmpl.key_usages;
  if (usages.empty()) {
    usages = tmpl.is_ca ? std::vector<std::string>{"keyCertSign", "cRLSign"}
                        : std::vector<std::string>{"digitalSignature"};
  }
  if (auto st = AddConfExtension(cert.get(), &ctx, NID_key_usage, "critical," + Join(usages));
      !st) {
    return Fail(st.error());
  }
  if (!tmpl.extended_key_usages.empty()) {
    if (auto st =
            AddConfExtension(cert.get(), &ctx, NID_ext_key_usage, Join(tmpl.extended_key_usages));
        !st) {
      return Fail(st.error());
    }
  }
  // "hash" is computed from the certificate's public key, so this has to come after
  // X509_set_pubkey.
  if (auto st = AddConfExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash"); !st) {
    return Fail(st.error());
  }
  if (issuer_cert) {
    // Copies the issuer's subject key identifier, and "always" turns a missing one into an error.
    // Certificates made by Issue carry one, so they satisfy this as issuers.
    if (auto st = AddConfExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
        !st) {
      return Fail(st.error());
    }
  }

  NamesPtr names(sk_GENERAL_NAME_new_null());
  if (!names) return Fail(OpenSslError("allocating names"));
  for (const auto& v : tmpl.dns_names) {
    if (auto st = AddGeneralName(names.get(), GEN_DNS, v); !st) return Fail(st.error());
  }
  for (const auto& v : tmpl.ip_addresses) {
    if (auto st = AddGeneralName(names.get(), GEN_IPADD, v); !st) return Fail(st.error());
  }
  for (const auto& v : tmpl.emails) {
    if (auto st = AddGeneralName(names.get(), GEN_EMAIL, v); !st) return Fail(st.error());
  }
  for (const auto& v : tmpl.uris) {
    if (auto st = AddGeneralName(names.get(), GEN_URI, v); !st) return Fail(st.error());
  }
  // Without names the extension is left out rather than added empty. The names are encoded into
  // the certificate, so the list is still freed here.
  if (sk_GENERAL_NAME_num(names.get()) > 0 &&
      X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), tmpl.san_critical ? 1 : 0,
                        X509V3_ADD_DEFAULT) != 1) {
    return Fail(OpenSslError("adding subjectAltName"));
  }

  for (const auto& ext : tmpl.extensions) {
    // The 1 accepts dotted numbers and refuses OpenSSL's short or long names.
    ObjPtr obj(OBJ_txt2obj(ext.oid.c_str(), 1));
    if (!obj) return Fail(Errorf("test pki: invalid extension OID {}", ext.oid));
    OctetPtr value(ASN1_OCTET_STRING_new());
    if (!value ||
        ASN1_OCTET_STRING_set(value.get(), reinterpret_cast<const unsigned char*>(ext.der.data()),
                              static_cast<int>(ext.der.size())) != 1) {
      return Fail(OpenSslError("encoding extension"));
    }
    // The new extension copies both the OID and the value, and the certificate then copies the
    // extension, so all three local owners free their own objects.
    ExtPtr x(X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), ext.critical ? 1 : 0, value.get()));
    if (!x || X509_add_ext(cert.get(), x.get(), -1) != 1) {
      return Fail(OpenSslError("adding extension"));
    }
  }

  // EdDSA signs the message itself and takes no digest.
  const EVP_MD* md =
      EVP_PKEY_get_id(signing_key.get()) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  // Signing comes last because the signature covers every field and extension set above. Success
  // returns the signature's length, hence the comparison with zero.
  if (X509_sign(cert.get(), signing_key.get(), md) <= 0) return Fail(OpenSslError("signing"));

  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
    return Fail(OpenSslError("encoding certificate"));
  }
  out.cert_pem = BioText(bio.get());
  return out;
}

Result<TestPki> TestPki::Create(TestKeyType key_type) {
  TestPki pki;
  CertificateTemplate root;
  root.common_name = "Varnel Test Root CA";
  root.organization = "varnel tests";
  root.is_ca = true;
  root.key_type = key_type;
  auto r = Issue(root, nullptr);
  if (!r) return Fail(r.error());
  pki.root_ = std::move(*r);

  CertificateTemplate inter;
  inter.common_name = "Varnel Test Intermediate CA";
  inter.organization = "varnel tests";
  inter.is_ca = true;
  // The intermediate may sign leaves but no further CA beneath it.
  inter.max_path_len = 0;
  inter.key_type = key_type;
  // The root must already be stored in pki, since its certificate and private key are read from
  // there.
  auto i = Issue(inter, &pki.root_);
  if (!i) return Fail(i.error());
  pki.intermediate_ = std::move(*i);
  return pki;
}

Result<TestCertificate> TestPki::IssueLeaf(const CertificateTemplate& tmpl) const {
  return Issue(tmpl, &intermediate_);
}

Result<TestCertificate> TestPki::IssueLoopbackServer() const {
  // key_type keeps its default, so the server key is EC P-256 whatever key type Create was given.
  CertificateTemplate t;
  t.common_name = "localhost";
  t.dns_names = {"localhost"};
  t.ip_addresses = {"127.0.0.1", "::1"};
  t.extended_key_usages = {"serverAuth"};
  return IssueLeaf(t);
}

}  // namespace varnel
