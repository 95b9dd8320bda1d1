/*
 * Plays a certificate authority over HTTP for tests, together with the CT log that vouches for its
 * certificates. A signing request takes a snapshot of the settings, proves its subject with a
 * bearer token, proves its key with a signature over that subject, and then gets a leaf
 * certificate from the test PKI with an SCT, either embedded or apart. Both signing routes share
 * these steps and differ in how they read the request and shape the answer. Settings and the
 * record of the last certificate are shared between threads under one mutex. The log ID and the
 * routes are set up before the server starts.
 */
#include "testing/fake_dravin_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <utility>
#include <vector>

#include "internal/encoding/encoding.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "internal/json/json.h"
#include "internal/json/record.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/ctutil/ctutil.h"
#include "signing/pkg/signature/hash.h"

namespace varnel {
namespace {

using PkeyPtr = openssl::EvpPkeyPtr;

// A failure answer: the status and the message the authority explains it with.
struct Refusal {
  int status;
  std::string message;
};

// Takes PEM when the text starts with the PEM marker and otherwise reads the bytes as a DER
// SubjectPublicKeyInfo. The result is null when the key cannot be read, and callers test for that.
PkeyPtr ParsePublicKey(std::string_view text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  EVP_PKEY* key = nullptr;
  if (text.starts_with("-----BEGIN")) {
    key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  } else {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    key = d2i_PUBKEY(nullptr, &p, static_cast<long>(text.size()));
  }
  BIO_free(bio);
  // OpenSSL keeps errors in a queue per thread; clearing it stops a failed parse from showing up
  // in a later, unrelated call.
  ERR_clear_error();
  return PkeyPtr(key);
}

std::string PublicKeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data pointer refers to memory the BIO owns, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

// Verifies `sig` over `data`: SHA-256 for RSA and ECDSA (DER signature),
// the message itself for Ed25519.
bool VerifySignature(EVP_PKEY* key, std::string_view data, std::string_view sig) {
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  const EVP_MD* md = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  // The one-shot verify call is needed because Ed25519 has no update and final steps in OpenSSL.
  // Only 1 means a match; a mismatch and an internal error both end as false.
  bool ok = EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()),
                             sig.size(), reinterpret_cast<const unsigned char*>(data.data()),
                             data.size()) == 1;
  ERR_clear_error();
  return ok;
}

// JOSE ES256 signatures are r||s; OpenSSL verifies DER.
std::optional<std::string> RawEcdsaToDer(std::string_view raw) {
  // A P-256 signature has two 32-byte numbers, so r is bytes 0 to 31 and s is bytes 32 to 63;
  // other sizes have no valid split.
  if (raw.size() != 64) return std::nullopt;
  ECDSA_SIG* es = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
  // Ownership of r and s passes to the signature object here, so freeing that object later frees
  // them too.
  ECDSA_SIG_set0(es, r, s);
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer, which must be released with
  // OPENSSL_free. The length varies: a number whose top bit is set gains a zero byte, so two such
  // 32-byte numbers give 2 + 2 * (2 + 33) = 72 bytes.
  int len = i2d_ECDSA_SIG(es, &der);
  std::optional<std::string> out;
  if (len > 0) out = std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  ECDSA_SIG_free(es);
  return out;
}

// The records this service reads and writes, bound as it binds them (names
// matched exactly).
struct MessageAnswer {
  int64_t code = 0;
  std::string message;
  static const JsonRecord<MessageAnswer>& Describe() {
    // The record is a function static: it is built on the first call and then shared, and C++ runs
    // that initialisation once even when several server threads arrive together. The other
    // Describe functions work the same way.
    static const JsonRecord<MessageAnswer> record(JsonLookup::kExact,
                                                  JsonField("code", &MessageAnswer::code),
                                                  JsonField("message", &MessageAnswer::message));
    return record;
  }
};

struct TokenHeader {
  std::string alg;
  static const JsonRecord<TokenHeader>& Describe() {
    static const JsonRecord<TokenHeader> record(JsonLookup::kExact,
                                                JsonField("alg", &TokenHeader::alg));
    return record;
  }
};

struct TokenClaims {
  std::string iss;
  JsonValue aud;  // one text or a list of them
  // Optional, so that a token without an expiry can be told from one whose expiry is 0; the two
  // are refused with different messages.
  std::optional<int64_t> exp;
  std::string email;
  bool email_verified = false;
  std::string sub;
  static const JsonRecord<TokenClaims>& Describe() {
    using R = TokenClaims;
    static const JsonRecord<R> record(
        JsonLookup::kExact, JsonField("iss", &R::iss), JsonField("aud", &R::aud),
        JsonField("exp", &R::exp), JsonField("email", &R::email),
        JsonField("email_verified", &R::email_verified), JsonField("sub", &R::sub));
    return record;
  }
};

struct RequestKey {
  // Optional, so the handler can tell an absent key from one that is present but unreadable.
  std::optional<JsonBytes> content;
  static const JsonRecord<RequestKey>& Describe() {
    static const JsonRecord<RequestKey> record(JsonLookup::kExact,
                                               JsonField("content", &RequestKey::content));
    return record;
  }
};

struct CertificateRequestBody {
  RequestKey publicKey;
  std::optional<JsonBytes> signedEmailAddress;
  static const JsonRecord<CertificateRequestBody>& Describe() {
    using R = CertificateRequestBody;
    static const JsonRecord<R> record(JsonLookup::kExact, JsonField("publicKey", &R::publicKey),
                                      JsonField("signedEmailAddress", &R::signedEmailAddress));
    return record;
  }
};

// The second-version request: the key as PEM text, the proof in base64.
struct V2PublicKey {
  // Read from the request but not used to choose a parser; the key type comes from the key itself.
  std::string algorithm;
  std::string content;
  static const JsonRecord<V2PublicKey>& Describe() {
    static const JsonRecord<V2PublicKey> record(JsonLookup::kExact,
                                                JsonField("algorithm", &V2PublicKey::algorithm),
                                                JsonField("content", &V2PublicKey::content));
    return record;
  }
};

struct V2PublicKeyRequest {
  V2PublicKey publicKey;
  std::optional<JsonBytes> proofOfPossession;
  static const JsonRecord<V2PublicKeyRequest>& Describe() {
    using R = V2PublicKeyRequest;
    static const JsonRecord<R> record(JsonLookup::kExact, JsonField("publicKey", &R::publicKey),
                                      JsonField("proofOfPossession", &R::proofOfPossession));
    return record;
  }
};

struct V2Request {
  V2PublicKeyRequest publicKeyRequest;
  static const JsonRecord<V2Request>& Describe() {
    static const JsonRecord<V2Request> record(
        JsonLookup::kExact, JsonField("publicKeyRequest", &V2Request::publicKeyRequest));
    return record;
  }
};

// Builds one object of the form {name: {"chain": {"certificates": [...]}}}, where the outer name
// tells the client which kind of SCT to expect. The certificates keep the order of the vector, so
// the caller must pass the leaf first.
std::string V2Answer(const std::vector<std::string>& chain, bool embedded) {
  JsonWriter w;
  w.BeginObject();
  w.Key(embedded ? "signedCertificateEmbeddedSct" : "signedCertificateDetachedSct");
  w.BeginObject();
  w.Key("chain");
  w.BeginObject();
  w.Key("certificates");
  w.BeginArray();
  for (const auto& c : chain) w.String(c);
  w.EndArray();
  w.EndObject();
  w.EndObject();
  w.EndObject();
  return w.Take();
}

std::string MessageBody(int code, std::string_view message) {
  return MessageAnswer::Describe().Marshal(MessageAnswer{code, std::string(message)});
}

// Checks the bearer token and returns the identity subject it proves.
Result<std::string> CheckToken(const httplib::Request& req, const FakeDravinCaSettings& s) {
  const std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) return Fail(Error::New("missing bearer token"));
  const std::string token = auth.substr(7);
  // The token is header.claims.signature. For "a.b.c" d1 is 1 and d2 is 3, which gives the parts
  // "a", "b" and "c". Without a first dot d2 takes over npos, so the single test below covers both
  // missing dots.
  size_t d1 = token.find('.');
  size_t d2 = d1 == std::string::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string::npos) return Fail(Error::New("malformed token"));
  auto header = Base64Decode(token.substr(0, d1), Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  auto claims_text =
      Base64Decode(token.substr(d1 + 1, d2 - d1 - 1), Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  auto sig = Base64Decode(token.substr(d2 + 1), Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  if (!header || !claims_text || !sig) return Fail(Error::New("malformed token"));
  auto hdr = TokenHeader::Describe().Unmarshal(*header);
  auto claims = TokenClaims::Describe().Unmarshal(*claims_text);
  if (!hdr || !claims) return Fail(Error::New("malformed token"));
  // The key is parsed again for each token, so a change made through Configure counts from the
  // next request on. An unreadable key refuses the token.
  PkeyPtr key = ParsePublicKey(s.oidc_public_key_pem);
  if (!key || hdr->alg.empty()) return Fail(Error::New("cannot verify token"));
  std::string signature = *sig;
  const int id = EVP_PKEY_get_id(key.get());
  // The algorithm named in the header must fit the type of the configured key, so the token cannot
  // pick a different one. ES256 needs its signature converted before OpenSSL can verify it, while
  // RS256 signatures are used as they are.
  if (hdr->alg == "ES256" && id == EVP_PKEY_EC) {
    auto der = RawEcdsaToDer(signature);
    if (!der) return Fail(Error::New("bad token signature"));
    signature = *der;
  } else if (!(hdr->alg == "RS256" && id == EVP_PKEY_RSA)) {
    return Fail(Error::New("unexpected token algorithm"));
  }
  // The signature covers the encoded text up to the second dot, not the decoded JSON, so for
  // "a.b.c" the signed bytes are "a.b".
  if (!VerifySignature(key.get(), token.substr(0, d2), signature)) {
    return Fail(Error::New("bad token signature"));
  }

  if (claims->iss != s.oidc_issuer) return Fail(Error::New("unexpected token issuer"));
  // An empty audience in the settings turns this check off. Otherwise one equal entry is enough,
  // even when the token lists several audiences.
  if (!s.audience.empty()) {
    const JsonValue& aud = claims->aud;
    bool found = false;
    if (aud.is_string()) found = aud.text() == s.audience;
    for (const auto& item : aud.items()) {
      found = found || (item.is_string() && item.text() == s.audience);
    }
    if (!found) return Fail(Error::New("unexpected token audience"));
  }
  if (!claims->exp) return Fail(Error::New("token has no expiry"));
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Both values are whole seconds since the epoch, and a token is already expired in the second it
  // names: at 1000, an exp of 1000 is refused and 1001 passes.
  if (*claims->exp <= now) return Fail(Error::New("token expired"));

  // An email takes precedence over sub. When it is present but not verified the token is refused;
  // there is no fallback to sub.
  if (!claims->email.empty()) {
    if (!claims->email_verified) return Fail(Error::New("email not verified"));
    return claims->email;
  }
  if (claims->sub.empty()) return Fail(Error::New("token has no subject"));
  return claims->sub;
}

// Encodes text as a DER UTF8String: tag 0x0c, the length, then the bytes. 5 bytes of text start
// with 0c 05, 200 with 0c 81 c8, and 300 with 0c 82 01 2c.
std::string Utf8StringDer(std::string_view text) {
  // Short and long form lengths; issuer URLs stay well under 64 KiB.
  std::string der(1, '\x0c');
  if (text.size() < 0x80) {
    der += static_cast<char>(text.size());
  } else if (text.size() < 0x100) {
    der += '\x81';
    der += static_cast<char>(text.size());
  } else {
    der += '\x82';
    der += static_cast<char>(text.size() >> 8);
    der += static_cast<char>(text.size() & 0xff);
  }
  der.append(text);
  return der;
}

// Gives null when the BIO cannot be made or the PEM cannot be read. The key text must outlive the
// call only, since the BIO merely reads from it.
PkeyPtr ParsePrivateKey(const std::string& pem) {
  openssl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return key;
}

// Signs with SHA-256 in two calls: the one with a null buffer asks for the largest possible
// length, the second writes the signature.
Result<std::string> SignDigest(EVP_PKEY* key, std::string_view data) {
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    ERR_clear_error();
    return Fail(Error::New("fake CA: cannot sign"));
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    ERR_clear_error();
    return Fail(Error::New("fake CA: cannot sign"));
  }
  // A DER-encoded ECDSA signature is often shorter than the maximum asked for first. For P-256 the
  // buffer may have 72 bytes and the signature 70, and the surplus zero bytes would not belong to
  // it.
  sig.resize(len);
  return sig;
}

// TLS numbers of the digitally-signed struct (RFC 5246 section 7.4.1.4.1).
constexpr uint8_t kTlsHashSha256 = 4;
constexpr uint8_t kTlsSigEcdsa = 3;

// What a CT log does on add-chain or add-pre-chain: an SCT over the entry
// of `chain` (the certificate, or the precertificate when chain[0] carries
// the poison extension; chain[1] its issuer).
Result<ctutil::SignedCertificateTimestamp> SignSct(EVP_PKEY* ct_key, const std::string& log_id,
                                                   const std::vector<Certificate>& chain) {
  ctutil::SignedCertificateTimestamp sct;
  // The fields come first because the signed data is built from them; changing one after
  // SignDigest would leave a signature that no longer matches.
  sct.LogID = log_id;
  // RFC 6962 counts SCT time in milliseconds, unlike the seconds used for token expiry.
  sct.Timestamp = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  sct.HashAlgorithm = kTlsHashSha256;
  sct.SignatureAlgorithm = kTlsSigEcdsa;
  auto leaf = ctutil::internal::createLeaf(chain, &sct, false);
  if (!leaf) return Fail(leaf.error());
  auto sig = SignDigest(ct_key, ctutil::internal::SignedData(sct, *leaf));
  if (!sig) return Fail(sig.error());
  sct.Signature = std::move(*sig);
  return sct;
}

// The add-chain answer of a CT log for `sct`.
std::string AddChainJson(const ctutil::SignedCertificateTimestamp& sct) {
  std::string digitally_signed;
  // Lays out the TLS digitally-signed struct: hash, signature algorithm, a two-byte big-endian
  // length, then the signature. A 71-byte signature therefore begins 04 03 00 47. The whole struct
  // is base64-encoded below, not just the signature.
  digitally_signed += static_cast<char>(sct.HashAlgorithm);
  digitally_signed += static_cast<char>(sct.SignatureAlgorithm);
  digitally_signed += static_cast<char>(sct.Signature.size() >> 8);
  digitally_signed += static_cast<char>(sct.Signature.size() & 0xff);
  digitally_signed += sct.Signature;
  JsonWriter w;
  w.BeginObject();
  w.Key("sct_version");
  w.Int(sct.SCTVersion);
  w.Key("id");
  w.String(Base64Encode(sct.LogID));
  w.Key("timestamp");
  w.Uint(sct.Timestamp);
  w.Key("extensions");
  w.String(Base64Encode(sct.Extensions));
  w.Key("signature");
  w.String(Base64Encode(digitally_signed));
  w.EndObject();
  return w.Take();
}

// RFC 6962 section 3.3: the precertificate's poison extension is replaced
// by the SCT list, at the same place (the last extension), and the
// certificate signed again; its TBSCertificate without the list is then
// the precertificate's without the poison, which is what the SCT signs.
Result<std::string> EmbedSct(const std::string& precert_pem,
                             const ctutil::SignedCertificateTimestamp& sct,
                             const std::string& issuer_key_pem) {
  auto wire = ctutil::MarshalSCT(sct);
  if (!wire) return Fail(wire.error());
  std::string list;
  // The list has a two-byte length of its own and each SCT in it has another, and the outer length
  // counts the inner one. An SCT of 119 bytes gives a total of 121, so the list starts 00 79 00
  // 77.
  const size_t total = wire->size() + 2;
  list += static_cast<char>(total >> 8);
  list += static_cast<char>(total & 0xff);
  list += static_cast<char>(wire->size() >> 8);
  list += static_cast<char>(wire->size() & 0xff);
  list += *wire;

  openssl::BioPtr bio(BIO_new_mem_buf(precert_pem.data(), static_cast<int>(precert_pem.size())));
  openssl::X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  PkeyPtr issuer_key = ParsePrivateKey(issuer_key_pem);
  if (!cert || !issuer_key) return Fail(Error::New("fake CA: cannot read the precertificate"));
  const int poison = X509_get_ext_by_NID(cert.get(), NID_ct_precert_poison, -1);
  // The new extension is appended at the end further down, so it takes the place of the poison
  // only if the poison was last. Elsewhere the order of extensions would change and the SCT would
  // no longer match the certificate.
  if (poison != X509_get_ext_count(cert.get()) - 1) {
    return Fail(Error::New("fake CA: the poison is not the last extension"));
  }
  // Deleting only detaches the extension and hands it to the caller, who has to free it.
  X509_EXTENSION_free(X509_delete_ext(cert.get(), poison));

  // The list is wrapped twice: RFC 6962 wants a DER OCTET STRING, and the X.509 extension value is
  // itself an OCTET STRING around that encoding.
  openssl::Asn1OctetStringPtr inner(ASN1_OCTET_STRING_new());
  if (!inner || ASN1_OCTET_STRING_set(inner.get(), reinterpret_cast<const unsigned char*>(list.data()),
                                      static_cast<int>(list.size())) != 1) {
    return Fail(Error::New("fake CA: cannot encode the SCT list"));
  }
  unsigned char* der = nullptr;
  const int der_len = i2d_ASN1_OCTET_STRING(inner.get(), &der);
  openssl::Asn1OctetStringPtr value(ASN1_OCTET_STRING_new());
  const bool set = der_len > 0 && value && ASN1_OCTET_STRING_set(value.get(), der, der_len) == 1;
  OPENSSL_free(der);
  if (!set) return Fail(Error::New("fake CA: cannot encode the SCT list"));
  openssl::X509ExtensionPtr ext(
      X509_EXTENSION_create_by_NID(nullptr, NID_ct_precert_scts, 0, value.get()));
  // X509_add_ext adds a copy, so ext still owns its own object. Signing must come after it,
  // because the signature covers the extensions; X509_sign returns the signature size, hence the
  // test for zero or less.
  if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1 ||
      X509_sign(cert.get(), issuer_key.get(), EVP_sha256()) <= 0) {
    ERR_clear_error();
    return Fail(Error::New("fake CA: cannot sign the final certificate"));
  }
  openssl::BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) {
    return Fail(Error::New("fake CA: cannot write the final certificate"));
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

FakeDravinCa::FakeDravinCa(TestPki pki, std::string base_path, TestKeyPair ct_key)
    : pki_(std::move(pki)),
      base_path_(std::move(base_path)),
      ct_private_pem_(std::move(ct_key.private_pem)),
      ct_public_pem_(std::move(ct_key.public_pem)) {}

// The route handlers capture this and use the members, so the server is stopped while all of them
// still exist.
FakeDravinCa::~FakeDravinCa() { server_.Stop(); }

Result<std::unique_ptr<FakeDravinCa>> FakeDravinCa::Start(std::string base_path) {
  auto pki = TestPki::Create();
  if (!pki) return Fail(pki.error());
  auto ct_key = GenerateTestKey(TestKeyType::kEcP256);
  if (!ct_key) return Fail(ct_key.error());
  // The object lives on the heap, so the pointer that the routes capture stays valid when the
  // unique_ptr is moved to the caller.
  std::unique_ptr<FakeDravinCa> ca(
      new FakeDravinCa(std::move(*pki), std::move(base_path), std::move(*ct_key)));
  PkeyPtr ct_public = ParsePublicKey(ca->ct_public_pem_);
  unsigned char* spki = nullptr;
  const int spki_len = ct_public ? i2d_PUBKEY(ct_public.get(), &spki) : -1;
  if (spki_len <= 0) return Fail(Error::New("fake CA: cannot encode the CT key"));
  // RFC 6962 defines the log ID as the SHA-256 of the log's public key in DER form, so it is 32
  // bytes and clients can compute it from the public key.
  ca->ct_log_id_ = signature::Digest(
      signature::Hash::kSHA256,
      std::string_view(reinterpret_cast<const char*>(spki), static_cast<size_t>(spki_len)));
  OPENSSL_free(spki);
  // Routes and log ID must be in place before Start, since requests may arrive on other threads
  // from then on.
  ca->Routes();
  if (auto st = ca->server_.Start(); !st) return Fail(st.error());
  return ca;
}

// The callback runs with the mutex held and must not call back into Configure, last_issued or
// last_subject, which would lock it again. Requests that already have their snapshot keep the old
// settings.
void FakeDravinCa::Configure(const std::function<void(FakeDravinCaSettings&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  change(settings_);
}

std::string FakeDravinCa::last_issued() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_issued_;
}

std::string FakeDravinCa::last_subject() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_subject_;
}

void FakeDravinCa::Routes() {
  server_.routes().Post(base_path_ + "/api/v1/signingCert",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          HandleSigningCert(req, res);
                        });
  server_.routes().Post(base_path_ + "/api/v2/signingCert",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          HandleSigningCertV2(req, res);
                        });
  server_.routes().Get(base_path_ + "/api/v1/rootCert",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         HandleRootCert(req, res);
                       });
}

// Every handler calls this first. It fills s and returns true when the handler should go on; false
// means the handler must return at once, because the answer is already set or the pause did not
// complete.
bool FakeDravinCa::Begin(httplib::Response& res, std::string_view forced_type,
                         FakeDravinCaSettings& s) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    s = settings_;
    // Each request uses up one scripted status, which outranks the forced one. With a script of
    // 503 and 0, the first request gets 503, the second is handled normally because 0 forces
    // nothing, and later ones follow the plain settings.
    if (!settings_.script.empty()) {
      s.forced_status = settings_.script.front();
      s.forced_body = "scripted answer " + std::to_string(s.forced_status);
      settings_.script.pop_front();
    }
  }
  // The wait happens after the lock is released, so a slow answer does not hold up Configure or
  // other requests.
  if (s.delay.count() > 0 && !server_.Pause(s.delay)) return false;
  if (s.forced_status != 0) {
    res.status = s.forced_status;
    res.set_content(s.forced_body, std::string(forced_type));
    return false;
  }
  return true;
}

void FakeDravinCa::HandleRootCert(const httplib::Request&, httplib::Response& res) {
  FakeDravinCaSettings s;
  if (!Begin(res, "text/plain", s)) return;
  res.status = 200;
  // The issuing certificate goes before the root, the same order that follows the leaf in a
  // signing answer.
  res.set_content(pki_.intermediate().cert_pem + pki_.root().cert_pem, "application/pem-certificate-chain");
}

void FakeDravinCa::HandleSigningCert(const httplib::Request& req, httplib::Response& res) {
  FakeDravinCaSettings s;
  if (!Begin(res, "application/json", s)) return;
  auto refuse = [&](int status, std::string_view message) {
    res.status = status;
    res.set_content(MessageBody(status, message), "application/json");
  };
  // Checks run in a fixed order and the first failure decides the status: content type 415, token
  // 401, body, key and proof 400, issuing 500. A request with both a bad token and a bad body
  // therefore gets 401. The comparison is exact, so a charset parameter is refused too.
  if (req.get_header_value("Content-Type") != "application/json") {
    return refuse(415, "expected application/json");
  }
  auto subject = CheckToken(req, s);
  if (!subject) return refuse(401, subject.error().message());

  auto body = ParseJson(req.body);
  if (!body || !body->is_object()) return refuse(400, "malformed request body");
  CertificateRequestBody request;
  if (auto st = CertificateRequestBody::Describe().Read(*body, request); !st) {
    // Bad base64 is told apart from other binding errors by the text of the message, so rewording
    // that error in the JSON code would change this answer.
    if (st.error().message().find("base64") != std::string::npos) {
      return refuse(400, "malformed base64");
    }
    return refuse(400, "publicKey.content and signedEmailAddress are required");
  }
  if (!request.publicKey.content || !request.signedEmailAddress) {
    return refuse(400, "publicKey.content and signedEmailAddress are required");
  }
  const std::string* key_bytes = &*request.publicKey.content;
  const std::string* proof_bytes = &*request.signedEmailAddress;
  PkeyPtr key = ParsePublicKey(*key_bytes);
  if (!key) return refuse(400, "malformed public key");
  // The client proves it holds the private key by signing the subject, which is the token's email
  // or sub. The token must be checked first, as it supplies the signed text.
  if (!VerifySignature(key.get(), *subject, *proof_bytes)) {
    return refuse(400, "proof of possession failed");
  }

  auto leaf = Issue(*subject, key.get(), s, s.sct == FakeSctMode::kEmbedded);
  if (!leaf) return refuse(500, "issuing failed");
  // A configured header value is sent as it is and outranks the real SCT, even when that one is
  // embedded. Without it, only detached mode sends the header.
  if (s.sct_header) {
    res.set_header("SCT", *s.sct_header);
  } else if (s.sct == FakeSctMode::kDetached) {
    res.set_header("SCT", Base64Encode(leaf->detached_sct));
  }
  res.status = s.success_status;
  res.set_content(leaf->cert_pem + pki_.intermediate().cert_pem + pki_.root().cert_pem,
                  "application/pem-certificate-chain");
}

// Makes the certificate for both signing routes. The leaf from the PKI is final when the SCT stays
// detached; with embed_sct it is a precertificate that EmbedSct rewrites and signs again.
Result<FakeDravinCa::Issued> FakeDravinCa::Issue(const std::string& subject, EVP_PKEY* key,
                                                 const FakeDravinCaSettings& s, bool embed_sct) {
  CertificateTemplate tmpl;
  tmpl.public_key_pem = PublicKeyPem(key);
  // Certifies a freshly generated key in place of the client's, so that the answer is well formed
  // but does not fit the requester's key.
  if (s.issue_for_other_key) {
    auto other = GenerateTestKey(TestKeyType::kEcP256);
    if (!other) return Fail(other.error());
    tmpl.public_key_pem = other->public_pem;
  }
  // The subject goes into the subject alternative name, as a URI when it contains "://" and as an
  // email otherwise. A sub without that mark is thus written as an email name.
  if (subject.find("://") != std::string::npos) {
    tmpl.uris = {subject};
  } else {
    tmpl.emails = {subject};
  }
  tmpl.san_critical = true;
  tmpl.key_usages = {"digitalSignature"};
  tmpl.extended_key_usages = {"codeSigning"};
  // The issuer is written twice in two encodings: the first extension holds its bare bytes, the
  // second wraps them in a DER UTF8String.
  tmpl.extensions = {
      {"1.3.6.1.4.1.57264.1.1", false, s.oidc_issuer},
      {"1.3.6.1.4.1.57264.1.8", false, Utf8StringDer(s.oidc_issuer)},
  };
  const auto now = std::chrono::system_clock::now();
  // Starting a minute in the past tolerates a small clock difference; the certificate is valid for
  // 11 minutes in all.
  tmpl.not_before = now - std::chrono::minutes(1);
  tmpl.not_after = now + std::chrono::minutes(10);
  // The poison goes last, so that the SCT list takes its place.
  if (embed_sct) tmpl.extensions.push_back({"1.3.6.1.4.1.11129.2.4.3", true, "\x05\x00"});
  auto leaf = pki_.IssueLeaf(tmpl);
  if (!leaf) return Fail(leaf.error());

  auto leaf_cert = UnmarshalCertificatesFromPEM(leaf->cert_pem);
  auto issuer_cert = UnmarshalCertificatesFromPEM(pki_.intermediate().cert_pem);
  if (!leaf_cert || leaf_cert->empty() || !issuer_cert || issuer_cert->empty()) {
    return Fail(Error::New("fake CA: cannot read the issued certificate"));
  }
  PkeyPtr ct_key = ParsePrivateKey(ct_private_pem_);
  if (!ct_key) return Fail(Error::New("fake CA: cannot read the CT key"));
  // The issuer has to be second in the chain, because the entry for a precertificate includes a
  // hash of the issuer's key.
  auto sct = SignSct(ct_key.get(), ct_log_id_, {leaf_cert->front(), issuer_cert->front()});
  if (!sct) return Fail(sct.error());

  Issued out;
  if (embed_sct) {
    // The final certificate must be signed by the key that signed the precertificate, which is the
    // intermediate's.
    auto final_cert = EmbedSct(leaf->cert_pem, *sct, pki_.intermediate().key_pem);
    if (!final_cert) return Fail(final_cert.error());
    out.cert_pem = std::move(*final_cert);
  } else {
    out.cert_pem = std::move(leaf->cert_pem);
    out.detached_sct = AddChainJson(*sct);
  }
  {
    // Only a finished certificate is recorded, so a failed attempt leaves the previous record
    // alone. Both fields change under one lock, though each accessor locks separately and two
    // calls may straddle another request.
    std::lock_guard<std::mutex> lock(mu_);
    last_issued_ = out.cert_pem;
    last_subject_ = subject;
  }
  return out;
}

void FakeDravinCa::HandleSigningCertV2(const httplib::Request& req, httplib::Response& res) {
  FakeDravinCaSettings s;
  if (!Begin(res, "application/json", s)) return;
  auto refuse = [&](int status, std::string_view message) {
    res.status = status;
    res.set_content(MessageBody(status, message), "application/json");
  };
  if (req.get_header_value("Content-Type") != "application/json") {
    return refuse(415, "expected application/json");
  }
  auto subject = CheckToken(req, s);
  if (!subject) return refuse(401, subject.error().message());
  auto body = ParseJson(req.body);
  if (!body || !body->is_object()) return refuse(400, "malformed request body");
  V2Request request;
  // Unlike the first version, any binding error gets the same message here, bad base64 included.
  if (auto st = V2Request::Describe().Read(*body, request); !st) {
    return refuse(400, "malformed request body");
  }
  const auto& pkr = request.publicKeyRequest;
  // The key is a plain string, so an absent key and an empty one look alike and both are refused;
  // the proof is optional and tests for presence only.
  if (pkr.publicKey.content.empty() || !pkr.proofOfPossession) {
    return refuse(400, "publicKey.content and proofOfPossession are required");
  }
  PkeyPtr key = ParsePublicKey(pkr.publicKey.content);
  if (!key) return refuse(400, "malformed public key");
  if (!VerifySignature(key.get(), *subject, *pkr.proofOfPossession)) {
    return refuse(400, "proof of possession failed");
  }
  // This route has its own setting for embedding and does not look at the mode that the first
  // version uses.
  auto leaf = Issue(*subject, key.get(), s, s.v2_embedded_sct);
  if (!leaf) return refuse(500, "issuing failed");
  res.status = 200;
  // The same flag that chose how to issue also names the answer's outer key, so the two must stay
  // in step.
  res.set_content(
      V2Answer({leaf->cert_pem, pki_.intermediate().cert_pem, pki_.root().cert_pem},
               s.v2_embedded_sct),
      "application/json");
}

}  // namespace varnel
