/*
 * Runs a small OpenID Connect issuer on a loopback server, keeping its whole state in memory. A
 * client reads the discovery document, obtains a code from /authorize or /device, and trades it at
 * /token, where the PKCE verifier is checked and a signed ID token is built from the current
 * settings. The handlers run on server threads, so settings, grants and devices are shared under
 * one mutex; the keys are made before the server starts and only read afterwards. The mutex is not
 * recursive and minting a token takes it again, so handlers must release it first. The JSON
 * documents are written through small records whose field lists fix the output.
 */
#include "testing/fake_oidc_issuer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <chrono>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/json/record.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/signature/hash.h"

namespace varnel {
namespace {

using Pkey = openssl::EvpPkeyPtr;

// JOSE and PKCE values use the URL-safe alphabet without "=" padding, so they can stand in a token
// or a query unescaped.
std::string B64(std::string_view s) {
  return Base64Encode(s, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
}

// Makes codes and access tokens from 16 random bytes, which encode to 22 characters that need no
// escaping in the redirect URL.
std::string RandomText() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  return B64(std::string_view(reinterpret_cast<char*>(b), sizeof b));
}

// Reads a big number of the key as big-endian bytes of minimal length, as a JWK wants RSA members.
// The exponent 65537, for example, gives the three bytes 01 00 01, which encode as "AQAB". OpenSSL
// allocates the number because `bn` starts as null, so it is freed here.
std::string BnParam(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(k, name, &bn);
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

// Picks the digest from the last three characters, so RS256, PS256, ES256 and HS256 share SHA-256.
// Names with another ending, such as "EdDSA", give null, and callers handle that algorithm
// themselves.
const EVP_MD* Md(std::string_view alg) {
  if (alg.ends_with("256")) return EVP_sha256();
  if (alg.ends_with("384")) return EVP_sha384();
  if (alg.ends_with("512")) return EVP_sha512();
  return nullptr;
}

// The PKCE transformation: a client sends this value as the challenge first and reveals the
// verifier at /token, where the hash is computed again and compared.
std::string S256(std::string_view verifier) {
  return B64(signature::Digest(signature::Hash::kSHA256, verifier));
}

// The issuer's documents, in the members' order as written here.
constexpr JsonWrite kOmit = JsonWrite::kOmitEmpty;

// One key of the key set; each kind of key sets only its own members.
struct Jwk {
  // The callers fill these with designated initializers, which must follow the declaration order;
  // moving a member can stop them compiling.
  std::string kty, kid, use, crv, n, e, x, y, k;
  static const JsonRecord<Jwk>& Describe() {
    static const JsonRecord<Jwk> record(
        JsonLookup::kFolded, JsonField("kty", &Jwk::kty), JsonField("kid", &Jwk::kid),
        JsonField("use", &Jwk::use, kOmit), JsonField("crv", &Jwk::crv, kOmit),
        JsonField("n", &Jwk::n, kOmit), JsonField("e", &Jwk::e, kOmit),
        JsonField("x", &Jwk::x, kOmit), JsonField("y", &Jwk::y, kOmit),
        JsonField("k", &Jwk::k, kOmit));
    return record;
  }
};

struct JwkSet {
  std::vector<Jwk> keys;
  static const JsonRecord<JwkSet>& Describe() {
    static const JsonRecord<JwkSet> record(JsonLookup::kFolded, JsonField("keys", &JwkSet::keys));
    return record;
  }
};

struct TokenHeader {
  // The key ID stays empty for the HS algorithms, which have no published key to point to, and is
  // then left out of the header.
  std::string alg, kid, typ = "JWT";
  static const JsonRecord<TokenHeader>& Describe() {
    static const JsonRecord<TokenHeader> record(
        JsonLookup::kFolded, JsonField("alg", &TokenHeader::alg),
        JsonField("kid", &TokenHeader::kid, kOmit), JsonField("typ", &TokenHeader::typ));
    return record;
  }
};

struct TokenClaims {
  std::string iss, sub, aud;
  int64_t iat = 0, exp = 0;
  std::string email;
  // Optional so that a token without an e-mail address carries no claim about its verification.
  std::optional<bool> email_verified;  // written with an email
  std::string nonce, at_hash;
  static const JsonRecord<TokenClaims>& Describe() {
    using R = TokenClaims;
    static const JsonRecord<R> record(
        JsonLookup::kFolded, JsonField("iss", &R::iss), JsonField("sub", &R::sub),
        JsonField("aud", &R::aud), JsonField("iat", &R::iat), JsonField("exp", &R::exp),
        JsonField("email", &R::email, kOmit),
        JsonField("email_verified", &R::email_verified, kOmit),
        JsonField("nonce", &R::nonce, kOmit), JsonField("at_hash", &R::at_hash, kOmit));
    return record;
  }
};

struct Discovery {
  std::string issuer, authorization_endpoint, token_endpoint, device_authorization_endpoint,
      jwks_uri;
  std::vector<std::string> code_challenge_methods_supported;
  static const JsonRecord<Discovery>& Describe() {
    using R = Discovery;
    static const JsonRecord<R> record(
        JsonLookup::kFolded, JsonField("issuer", &R::issuer),
        JsonField("authorization_endpoint", &R::authorization_endpoint),
        JsonField("token_endpoint", &R::token_endpoint),
        JsonField("device_authorization_endpoint", &R::device_authorization_endpoint),
        JsonField("jwks_uri", &R::jwks_uri),
        JsonField("code_challenge_methods_supported", &R::code_challenge_methods_supported));
    return record;
  }
};

struct DeviceAnswer {
  std::string device_code, user_code, verification_uri, verification_uri_complete;
  // Zero is treated as empty and omitted, which lets a test see how a client copes without a
  // polling interval.
  int64_t interval = 0;
  int64_t expires_in = 300;
  static const JsonRecord<DeviceAnswer>& Describe() {
    using R = DeviceAnswer;
    static const JsonRecord<R> record(
        JsonLookup::kFolded, JsonField("device_code", &R::device_code),
        JsonField("user_code", &R::user_code), JsonField("verification_uri", &R::verification_uri),
        JsonField("verification_uri_complete", &R::verification_uri_complete, kOmit),
        JsonField("interval", &R::interval, kOmit), JsonField("expires_in", &R::expires_in));
    return record;
  }
};

struct TokenAnswer {
  // The device and client-credentials answers fill in only the ID token, so the other two members
  // are omitted when empty.
  std::string access_token, token_type, id_token;
  static const JsonRecord<TokenAnswer>& Describe() {
    using R = TokenAnswer;
    static const JsonRecord<R> record(
        JsonLookup::kFolded, JsonField("access_token", &R::access_token, kOmit),
        JsonField("token_type", &R::token_type, kOmit), JsonField("id_token", &R::id_token));
    return record;
  }
};

struct ErrorAnswer {
  std::string error;
  static const JsonRecord<ErrorAnswer>& Describe() {
    static const JsonRecord<ErrorAnswer> record(JsonLookup::kFolded,
                                                JsonField("error", &ErrorAnswer::error));
    return record;
  }
};

}  // namespace

// One key per family, with the key IDs that the JWK set publishes. The IDs are spelled out both
// here and in Jwks(), and must agree or verifiers will not find the key of a token.
struct FakeOidcIssuer::Keys {
  Pkey rsa, p256, p384, p521, ed25519;

  // Returns a borrowed key and sets `kid` along with it through the comma operator. For an
  // algorithm without a key pair, HS256 among them, it returns null and leaves `kid` as it was.
  EVP_PKEY* For(std::string_view alg, std::string* kid) const {
    if (alg.starts_with("RS") || alg.starts_with("PS")) return *kid = "rsa", rsa.get();
    if (alg == "ES256") return *kid = "p256", p256.get();
    if (alg == "ES384") return *kid = "p384", p384.get();
    if (alg == "ES512") return *kid = "p521", p521.get();
    if (alg == "EdDSA") return *kid = "ed25519", ed25519.get();
    return nullptr;
  }
};

// The constructor and destructor are defined here because the header only declares Keys, and the
// unique_ptr needs the complete type to delete it.
FakeOidcIssuer::FakeOidcIssuer() : keys_(std::make_unique<Keys>()) {}
// The handlers capture `this`, and `server_`, declared first, is destroyed last. The server must
// therefore stop before the keys, settings and grants go away.
FakeOidcIssuer::~FakeOidcIssuer() { server_.Stop(); }

Result<std::unique_ptr<FakeOidcIssuer>> FakeOidcIssuer::Start() {
  std::unique_ptr<FakeOidcIssuer> f(new FakeOidcIssuer());
  // The key size is read from variable arguments as a size_t, so it must be passed with exactly
  // that type; a plain int would not do.
  f->keys_->rsa.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  f->keys_->p256.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  f->keys_->p384.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
  f->keys_->p521.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
  f->keys_->ed25519.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  // Checking the keys once here lets the other methods use them without null checks.
  if (!f->keys_->rsa || !f->keys_->p256 || !f->keys_->p384 || !f->keys_->p521 ||
      !f->keys_->ed25519) {
    ERR_clear_error();
    return Fail(Error::New("fake OIDC issuer: key generation failed"));
  }
  // The routes are registered before the server starts, so the first request already finds its
  // handler.
  f->Routes();
  if (Status s = f->server_.Start(); !s) return Fail(s.error());
  return f;
}

// Runs `change` with the mutex held, so a request sees the settings either before or after the
// whole change. The callback must not call settings() or Configure() on the same issuer, as that
// would lock the mutex twice.
void FakeOidcIssuer::Configure(const std::function<void(FakeOidcSettings&)>& change) {
  std::lock_guard lock(mu_);
  change(settings_);
}

// Returns a copy, so that a handler works with one consistent set of values while a test changes
// the settings.
FakeOidcSettings FakeOidcIssuer::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

std::string FakeOidcIssuer::Jwks() const {
  JwkSet set;
  // An uncompressed EC point is the byte 04 followed by x and y, each `size` bytes wide. The first
  // byte is skipped and the rest cut in half: for P-521 that is 1 + 66 + 66 = 133 bytes, which
  // fits the buffer. The coordinates keep their leading zeros, since a JWK requires the full
  // width.
  auto ec = [&](EVP_PKEY* k, const char* kid, const char* crv, size_t size) {
    unsigned char buf[200];
    size_t len = 0;
    EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len);
    std::string point(reinterpret_cast<char*>(buf) + 1, len - 1);
    Jwk key{.kty = "EC", .kid = kid, .crv = crv};
    key.x = B64(point.substr(0, size));
    key.y = B64(point.substr(size));
    set.keys.push_back(std::move(key));
  };
  Jwk rsa{.kty = "RSA", .kid = "rsa", .use = "sig"};
  rsa.n = B64(BnParam(keys_->rsa.get(), OSSL_PKEY_PARAM_RSA_N));
  rsa.e = B64(BnParam(keys_->rsa.get(), OSSL_PKEY_PARAM_RSA_E));
  set.keys.push_back(std::move(rsa));
  ec(keys_->p256.get(), "p256", "P-256", 32);
  ec(keys_->p384.get(), "p384", "P-384", 48);
  ec(keys_->p521.get(), "p521", "P-521", 66);
  unsigned char raw[32];
  // Goes in as the buffer's capacity and comes out as the key length, which is 32 bytes for
  // Ed25519.
  size_t raw_len = sizeof raw;
  EVP_PKEY_get_raw_public_key(keys_->ed25519.get(), raw, &raw_len);
  Jwk ed{.kty = "OKP", .kid = "ed25519", .crv = "Ed25519"};
  ed.x = B64(std::string_view(reinterpret_cast<char*>(raw), raw_len));
  set.keys.push_back(std::move(ed));
  // A symmetric key, which verifiers must skip.
  Jwk hmac{.kty = "oct", .kid = "hmac"};
  hmac.k = "c2VjcmV0";
  set.keys.push_back(std::move(hmac));
  return JwkSet::Describe().Marshal(set);
}

Result<std::string> FakeOidcIssuer::PublicKeyPem(std::string_view alg) const {
  std::string kid;
  EVP_PKEY* k = keys_->For(alg, &kid);
  if (k == nullptr) return Fail(Error::New("no key for algorithm"));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, k);
  char* data = nullptr;
  // `data` points into the memory BIO and is not a copy, so the text must be copied out before the
  // BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

// Signs the claims text exactly as given, without parsing it, so a test can mint tokens with odd
// or broken claims. The result is header, claims and signature, each in base64url and joined by
// dots; the signature covers the first two parts with their dot.
Result<std::string> FakeOidcIssuer::Mint(std::string_view claims_json, std::string_view alg) const {
  std::string kid;
  EVP_PKEY* key = keys_->For(alg, &kid);
  TokenHeader head;
  head.alg = alg;
  head.kid = kid;
  std::string header = TokenHeader::Describe().Marshal(head);
  std::string input = B64(header) + "." + B64(claims_json);
  std::string sig;
  // The HMAC algorithms must be handled before the null-key check below, because For() knows no
  // key for them.
  if (alg.starts_with("HS")) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    static constexpr char kSecret[] = "fake-oidc-hmac-secret";
    // The secret's length leaves out the terminating zero byte of the array.
    HMAC(Md(alg), kSecret, sizeof kSecret - 1, reinterpret_cast<const unsigned char*>(input.data()),
         input.size(), mac, &len);
    sig.assign(reinterpret_cast<char*>(mac), len);
    return input + "." + B64(sig);
  }
  if (key == nullptr) return Fail(Error::New("fake OIDC issuer: unsupported algorithm"));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // Ed25519 hashes internally, and OpenSSL accepts it only with a null digest and the one-shot
  // signing call used below.
  const EVP_MD* md = alg == "EdDSA" ? nullptr : Md(alg);
  bool ok = EVP_DigestSignInit(ctx, &pctx, md, nullptr, key) == 1;
  if (ok && alg.starts_with("PS")) {
    // JOSE's PS algorithms require a salt as long as the digest, 32 bytes for PS256. `pctx`
    // belongs to `ctx` and must not be freed separately.
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
  }
  size_t len = 0;
  // The first call only asks for the maximum signature size; the second one signs and stores the
  // actual length in `len`.
  ok = ok && EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                            input.size()) == 1;
  sig.resize(len);
  ok = ok && EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                            reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) {
    ERR_clear_error();
    return Fail(Error::New("fake OIDC issuer: signing failed"));
  }
  // A DER-encoded ECDSA signature is often shorter than the maximum, so the unused tail is cut
  // off.
  sig.resize(len);
  if (alg.starts_with("ES")) {
    // OpenSSL produces ECDSA signatures as a DER sequence, while JOSE wants r and s side by side
    // at fixed width. Each is padded on the left with zeros: ES256 gives 2 * 32 = 64 bytes and
    // ES512 2 * 66 = 132, since 521 bits need 66 bytes.
    size_t width = alg == "ES256" ? 32 : alg == "ES384" ? 48 : 66;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
    ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    std::string raw(2 * width, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(raw.data()),
                 static_cast<int>(width));
    BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(raw.data()) + width,
                 static_cast<int>(width));
    ECDSA_SIG_free(es);
    sig = raw;
  }
  return input + "." + B64(sig);
}

Result<std::string> FakeOidcIssuer::MintIDToken(const std::string& nonce,
                                                const std::string& access_token) const {
  FakeOidcSettings s = settings();
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::string at_hash;
  if (!access_token.empty()) {
    // EdDSA names no digest in its algorithm, so SHA-512, the hash inside Ed25519, is used for the
    // access-token hash.
    const EVP_MD* md = s.alg == "EdDSA" ? EVP_sha512() : Md(s.alg);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(access_token.data(), access_token.size(), d, &len, md, nullptr);
    // "at_hash" is the left half of the digest: for RS256 the first 16 of 32 bytes, which encode
    // to 22 characters.
    at_hash = B64(std::string_view(reinterpret_cast<char*>(d), len / 2));
  }
  TokenClaims c;
  c.iss = s.token_issuer.empty() ? issuer() : s.token_issuer;
  c.sub = s.subject;
  c.aud = s.audience.empty() ? s.client_id : s.audience;
  c.iat = now;
  // A negative lifetime puts the expiry in the past: with -60 the token expired a minute before it
  // was issued.
  c.exp = now + s.lifetime_seconds;
  if (!s.email.empty()) {
    c.email = s.email;
    c.email_verified = s.email_verified;
  }
  // The override applies even when the replacement is empty; the token then has no nonce at all.
  c.nonce = s.override_nonce ? s.nonce : nonce;
  c.at_hash = at_hash;
  std::string claims = TokenClaims::Describe().Marshal(c);
  return Mint(claims, s.alg);
}

void FakeOidcIssuer::Routes() {
  auto& r = server_.routes();
  r.Get("/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& res) {
    FakeOidcSettings s = settings();
    std::string base = issuer();
    Discovery d;
    d.issuer = s.discovery_issuer.empty() ? base : s.discovery_issuer;
    d.authorization_endpoint = base + "/authorize";
    d.token_endpoint = base + "/token";
    d.device_authorization_endpoint = base + "/device";
    d.jwks_uri = base + "/jwks";
    // Only changes what is advertised; /authorize and /device insist on S256 whatever this list
    // says.
    d.code_challenge_methods_supported = s.challenge_methods;
    res.set_content(Discovery::Describe().Marshal(d), "application/json");
  });
  r.Get("/jwks", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(Jwks(), "application/json");
  });
  r.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
    FakeOidcSettings s = settings();
    if (req.get_param_value("client_id") != s.client_id ||
        req.get_param_value("response_type") != "code" ||
        req.get_param_value("code_challenge_method") != "S256" ||
        req.get_param_value("code_challenge").empty()) {
      res.status = 400;
      res.set_content("bad authorization request", "text/plain");
      return;
    }
    // The challenge, redirect URI and nonce are kept with the code, because /token must compare
    // the first two and put the third in the ID token.
    Grant g{RandomText(), req.get_param_value("code_challenge"),
            req.get_param_value("redirect_uri"), req.get_param_value("nonce")};
    {
      // The grant is stored before the redirect is written, so a client that redeems the code at
      // once will find it.
      std::lock_guard lock(mu_);
      grants_.push_back(g);
    }
    std::string state = s.override_callback_state ? s.callback_state : req.get_param_value("state");
    res.set_redirect(g.redirect_uri + "?code=" + g.code + "&state=" + state);
  });
  r.Post("/device", [this](const httplib::Request& req, httplib::Response& res) {
    FakeOidcSettings s = settings();
    if (req.get_param_value("client_id") != s.client_id ||
        req.get_param_value("code_challenge_method") != "S256") {
      res.status = 400;
      res.set_content(ErrorAnswer::Describe().Marshal(ErrorAnswer{"invalid_request"}),
                      "application/json");
      return;
    }
    // The challenge is bound to the device code, and each poll must present the matching verifier.
    Device d{RandomText(), req.get_param_value("code_challenge")};
    {
      std::lock_guard lock(mu_);
      devices_.push_back(d);
    }
    DeviceAnswer answer;
    answer.device_code = d.device_code;
    answer.user_code = "ABCD-EFGH";
    answer.verification_uri = issuer() + "/activate";
    if (s.verification_uri_complete) {
      answer.verification_uri_complete = issuer() + "/activate?user_code=ABCD-EFGH";
    }
    answer.interval = s.interval;
    res.set_content(DeviceAnswer::Describe().Marshal(answer), "application/json");
  });
  r.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
    FakeOidcSettings s = settings();
    auto error = [&](int status, const std::string& code) {
      res.status = status;
      res.set_content(ErrorAnswer::Describe().Marshal(ErrorAnswer{code}), "application/json");
    };
    std::string grant = req.get_param_value("grant_type");
    if (grant == "authorization_code") {
      Grant g;
      {
        std::lock_guard lock(mu_);
        auto it = std::find_if(grants_.begin(), grants_.end(), [&](const Grant& x) {
          return x.code == req.get_param_value("code");
        });
        // `error` only fills in the response, and returning its void result ends the handler; the
        // lock is released on the way out.
        if (it == grants_.end()) return error(400, "invalid_grant");
        g = *it;
        // A code is used up as soon as it is found, before the checks below. A request with a
        // wrong verifier therefore spends it, and a second try gets "invalid_grant" too.
        grants_.erase(it);
      }
      if (req.get_param_value("redirect_uri") != g.redirect_uri ||
          S256(req.get_param_value("code_verifier")) != g.challenge ||
          req.get_param_value("client_id") != s.client_id) {
        return error(400, "invalid_grant");
      }
      std::string access = RandomText();
      // Must stay outside the locked block above, as minting reads the settings under the same
      // mutex.
      auto token = MintIDToken(g.nonce, access);
      if (!token) return error(500, "server_error");
      res.set_content(TokenAnswer::Describe().Marshal(TokenAnswer{access, "Bearer", *token}),
                      "application/json");
      return;
    }
    if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
      int polls = 0;
      {
        std::lock_guard lock(mu_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) {
          return d.device_code == req.get_param_value("device_code");
        });
        if (it == devices_.end() || S256(req.get_param_value("code_verifier")) != it->challenge) {
          return error(400, "invalid_grant");
        }
        // Takes the number of earlier polls and counts this one, so the first valid poll sees 0.
        // Polls rejected above are not counted.
        polls = it->polls++;
      }
      // With `slow_down_first` and two pending polls, poll 0 gets "slow_down", polls 1 and 2 are
      // below 1 + 2 and get "authorization_pending", and poll 3 gets the token. Without
      // `slow_down_first`, polls 0 and 1 are pending and poll 2 gets the token.
      int pending_from = s.slow_down_first ? 1 : 0;
      if (s.slow_down_first && polls == 0) return error(400, "slow_down");
      if (polls < pending_from + s.pending_polls) return error(400, "authorization_pending");
      // Checked after the pending answers, so a test can have the login fail only after some
      // waiting.
      if (!s.device_error.empty()) return error(400, s.device_error);
      auto token = MintIDToken();
      if (!token) return error(500, "server_error");
      res.set_content(TokenAnswer::Describe().Marshal(TokenAnswer{"", "", *token}),
                      "application/json");
      return;
    }
    if (grant == "client_credentials") {
      if (req.get_param_value("client_id") != s.client_id ||
          req.get_param_value("client_secret") != s.client_secret) {
        return error(401, "invalid_client");
      }
      // No browser request came before this grant, so the token has neither a nonce nor an
      // access-token hash.
      auto token = MintIDToken();
      if (!token) return error(500, "server_error");
      res.set_content(TokenAnswer::Describe().Marshal(TokenAnswer{"", "", *token}),
                      "application/json");
      return;
    }
    error(400, "unsupported_grant_type");
  });
}

}  // namespace varnel
