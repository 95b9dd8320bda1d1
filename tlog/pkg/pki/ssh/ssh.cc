/*
 * Reads SSH public keys and armored SSHSIG signatures, checks signatures and writes both back in
 * canonical form. Input text becomes wire bytes, which WireReader splits into a KeyObject or
 * SignatureObject; the Append helpers and Armor go the other way. Verification hashes the message,
 * rebuilds the SSHSIG data that was signed and passes it to VerifyWithKey, which picks the check
 * by key type. A certificate is used through the plain key it certifies, held in certified, while
 * its own bytes stay in wire for the canonical value and fingerprint.
 */
#include "tlog/pkg/pki/ssh/ssh.h"


#include <map>

#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/digest.h"
#include "signing/pkg/signature/ed25519.h"
#include "signing/pkg/signature/hash.h"
#include "tlog/pkg/pki/pkitypes/crypto_keys.h"

namespace varnel::pki::ssh {
namespace {

constexpr std::string_view kMagic = "SSHSIG";
// Decode refuses a signature made for another namespace, and VerifyMessage puts this one into the
// signed data.
constexpr std::string_view kNamespace = "file";
constexpr std::string_view kPemType = "SSH SIGNATURE";
// Authorized-keys input beyond this is refused before parsing.
constexpr size_t kMaxKeyBytes = 65536;
constexpr std::string_view kSkEd25519 = "sk-ssh-ed25519@openssh.com";
constexpr std::string_view kSkEcdsa = "sk-ecdsa-sha2-nistp256@openssh.com";
constexpr std::string_view kSkParseError = "ssh: unable to parse security-key public key";

// The hash algorithms an SSHSIG signature may name.
const std::map<std::string, signature::Hash, std::less<>>& SupportedHashAlgorithms() {
  static const auto* table = new std::map<std::string, signature::Hash, std::less<>>{
      {"sha256", signature::Hash::kSHA256},
      {"sha512", signature::Hash::kSHA512},
  };
  return *table;
}

// Certificate type -> type of the certified key.
const std::map<std::string, std::string, std::less<>>& CertificateTypes() {
  // A type listed here sends ParsePublicKey down its certificate branch; the value becomes the
  // type of the certified key.
  static const auto* table = new std::map<std::string, std::string, std::less<>>{
      {"ssh-rsa-cert-v01@openssh.com", "ssh-rsa"},
      {"ssh-dss-cert-v01@openssh.com", "ssh-dss"},
      {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256"},
      {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384"},
      {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521"},
      {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519"},
      {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", std::string(kSkEcdsa)},
      {"sk-ssh-ed25519-cert-v01@openssh.com", std::string(kSkEd25519)},
  };
  return *table;
}

struct EcdsaCurve {
  std::string_view ssh_name;  // "nistp256"
  const char* group;          // OpenSSL group name
  // Width of r and of s in the fixed-width form, the curve's bits rounded up to bytes: 521 bits
  // need 66.
  size_t scalar_bytes;
  // Hash of the ECDSA signature itself, set by the curve and separate from the hash the SSHSIG
  // blob names: with a nistp384 key the signed data may carry a sha512 message digest, yet the
  // signature over it uses SHA-384.
  signature::Hash hash;
};

const EcdsaCurve* CurveOfType(std::string_view type) {
  static const EcdsaCurve curves[] = {
      {"nistp256", "prime256v1", 32, signature::Hash::kSHA256},
      {"nistp384", "secp384r1", 48, signature::Hash::kSHA384},
      {"nistp521", "secp521r1", 66, signature::Hash::kSHA512},
  };
  for (const auto& c : curves) {
    if (type == std::string("ecdsa-sha2-").append(c.ssh_name)) return &c;
  }
  return nullptr;
}

// Reads the SSH wire format: 4-byte big-endian lengths and numbers.
class WireReader {
 public:
  // The views handed out point into this data, which must outlive them.
  explicit WireReader(std::string_view data) : data_(data) {}

  bool Uint32(uint32_t& out) {
    if (data_.size() < 4) return false;
    out = 0;
    // Shifts the earlier bytes up for each new one: 00 00 01 02 gives 258. The cast keeps a byte
    // of 0x80 or more from being sign-extended.
    for (int i = 0; i < 4; ++i) out = (out << 8) | static_cast<unsigned char>(data_[i]);
    data_.remove_prefix(4);
    return true;
  }
  bool Uint64(uint64_t& out) {
    uint32_t hi = 0, lo = 0;
    if (!Uint32(hi) || !Uint32(lo)) return false;
    out = (uint64_t{hi} << 32) | lo;
    return true;
  }
  bool String(std::string_view& out) {
    uint32_t n = 0;
    // Kept so that a length larger than what is left puts the reader back before the length.
    std::string_view saved = data_;
    if (!Uint32(n) || data_.size() < n) {
      data_ = saved;
      return false;
    }
    out = data_.substr(0, n);
    data_.remove_prefix(n);
    return true;
  }
  bool Raw(size_t n, std::string_view& out) {
    if (data_.size() < n) return false;
    out = data_.substr(0, n);
    data_.remove_prefix(n);
    return true;
  }
  std::string_view rest() const { return data_; }
  bool empty() const { return data_.empty(); }

 private:
  std::string_view data_;
};

void AppendUint32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
void AppendString(std::string& out, std::string_view s) {
  AppendUint32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

Error Malformed(std::string_view type) { return Errorf("ssh: malformed {} key", type); }

// The key fields of `type` (after the type name); sets the crypto key or
// the security-key fields.
Status ParseKeyFields(std::string_view type, WireReader& r, KeyObject& key) {
  if (type == "ssh-rsa") {
    std::string_view e, n;
    if (!r.String(e) || !r.String(n)) return Fail(Malformed(type));
    // SSH numbers are signed: a negative exponent or modulus is no key.
    for (std::string_view v : {e, n}) {
      // The top bit of the first byte is the sign; a positive number with that bit set carries a
      // leading zero byte, so 0x80 is written as 00 80.
      if (!v.empty() && (static_cast<unsigned char>(v[0]) & 0x80) != 0) {
        return Fail(Error::New("ssh: negative number in RSA key"));
      }
    }
    auto k = RsaPublicKey(e, n);
    if (!k) return Fail(k.error());
    key.crypto = *k;
  } else if (type == "ssh-dss") {
    // The four numbers are read only to move past them. The crypto member stays empty, so such a
    // key parses and can be written back, but Identities and VerifyWithKey refuse it.
    std::string_view p, q, g, y;
    if (!r.String(p) || !r.String(q) || !r.String(g) || !r.String(y)) {
      return Fail(Malformed(type));
    }
  } else if (const EcdsaCurve* curve = CurveOfType(type)) {
    std::string_view name, point;
    if (!r.String(name) || !r.String(point)) return Fail(Malformed(type));
    if (name != curve->ssh_name) return Fail(Error::New("ssh: curve name mismatch"));
    auto k = EcPublicKey(curve->group, point);
    if (!k) return Fail(Error::New("ssh: invalid curve point"));
    key.crypto = *k;
  } else if (type == "ssh-ed25519") {
    std::string_view raw;
    if (!r.String(raw)) return Fail(Malformed(type));
    if (raw.size() != 32) return Fail(Errorf("invalid size {} for Ed25519 public key", raw.size()));
    auto k = signature::PublicKey::Ed25519FromBytes(raw);
    if (!k) return Fail(k.error());
    key.crypto = *k;
  } else if (type == kSkEcdsa) {
    // Only the layout is checked here. SecurityKeyCrypto judges the curve name and point when the
    // key is used, so a bad point still parses.
    std::string_view name, point, app;
    if (!r.String(name) || !r.String(point) || !r.String(app)) {
      return Fail(Error::New(std::string(kSkParseError)));
    }
    key.sk_curve = name;
    key.sk_key = point;
    key.application = app;
  } else if (type == kSkEd25519) {
    std::string_view raw, app;
    if (!r.String(raw) || !r.String(app)) return Fail(Error::New(std::string(kSkParseError)));
    key.sk_key = raw;
    key.application = app;
  } else {
    return Fail(Errorf("ssh: unknown key algorithm: {}", type));
  }
  return {};
}

// The crypto key of a security key, with the checks of its wire form.
Result<signature::PublicKey> SecurityKeyCrypto(const KeyObject& key) {
  if (key.type == kSkEcdsa) {
    if (key.sk_curve != "nistp256") return Fail(Error::New("ssh: unsupported curve"));
    // An uncompressed P-256 point is the byte 0x04, then x and y of 32 bytes each, 65 in all.
    if (key.sk_key.size() != 65 || key.sk_key[0] != 0x04) {
      return Fail(Error::New("ssh: invalid curve point"));
    }
    auto k = EcPublicKey("prime256v1", key.sk_key);
    if (!k) return Fail(Error::New("ssh: invalid curve point"));
    return k;
  }
  if (key.sk_key.size() != 32) {
    return Fail(Errorf("invalid size {} for Ed25519 public key", key.sk_key.size()));
  }
  return signature::PublicKey::Ed25519FromBytes(key.sk_key);
}

Result<SignatureObject> ParseSignatureObject(std::string_view wire) {
  WireReader r(wire);
  std::string_view format, blob;
  if (!r.String(format) || !r.String(blob)) return Fail(Error::New("ssh: malformed signature"));
  // What follows the blob is kept as it is: a security-key signature has its flags and counter
  // there, and VerifyWithKey requires it to be empty for the other types.
  return SignatureObject{std::string(format), std::string(blob), std::string(r.rest())};
}

std::string MarshalSignatureObject(const SignatureObject& sig) {
  std::string out;
  AppendString(out, sig.format);
  AppendString(out, sig.blob);
  out.append(sig.rest);
  return out;
}

// r and s as SSH mpints, turned into fixed-width r || s.
Result<std::string> EcdsaBlobToP1363(std::string_view blob, size_t scalar_bytes) {
  // The lengths of mpints vary, while the verifier's form has fixed widths. With 32-byte scalars,
  // 33 bytes starting with a zero shrink to 32, a 31-byte number gets one zero in front, and the
  // result is 64 bytes.
  WireReader r(blob);
  std::string_view rs[2];
  if (!r.String(rs[0]) || !r.String(rs[1]) || !r.empty()) {
    return Fail(Error::New("ssh: malformed ECDSA signature"));
  }
  std::string out;
  for (std::string_view v : rs) {
    while (!v.empty() && v[0] == '\0') v.remove_prefix(1);
    // Must come before the subtraction below, which would wrap around for a longer number.
    if (v.size() > scalar_bytes) return Fail(Error::New("ssh: malformed ECDSA signature"));
    out.append(scalar_bytes - v.size(), '\0');
    out.append(v);
  }
  return out;
}

Status VerifyWith(const signature::PublicKey& key, signature::Hash hash, std::string_view sig,
                  std::string_view data) {
  signature::LoadOptions opts;
  // With kNone no option is added and the loader's default applies; the Ed25519 callers rely on
  // this.
  if (hash != signature::Hash::kNone) opts.push_back(signature::WithHash(hash));
  auto verifier = signature::LoadVerifierWithOpts(key, opts);
  if (!verifier) return Fail(verifier.error());
  StringReader sig_in(sig);
  StringReader data_in(data);
  return (*verifier)->VerifySignature(&sig_in, &data_in);
}

std::string Sha256(std::string_view data) { return signature::Digest(signature::Hash::kSHA256, data); }

Error WrongFormat(const SignatureObject& sig, const KeyObject& key) {
  return Errorf("ssh: signature type {} for key type {}", sig.format, key.type);
}

// Checks `sig` over `data` with `key` the way its key type signs.
Status VerifyWithKey(const KeyObject& key, const SignatureObject& sig, std::string_view data) {
  // A certificate's signatures are made with the certified key, so the format is compared with the
  // plain type. For parsed keys the recursion ends after one step, as ParseKeyFields never sets
  // certified.
  if (key.certified) return VerifyWithKey(*key.certified, sig, data);
  if (key.type == "ssh-ed25519") {
    if (sig.format != key.type || !sig.rest.empty()) return Fail(WrongFormat(sig, key));
    return VerifyWith(key.crypto, signature::Hash::kNone, sig.blob, data);
  }
  if (const EcdsaCurve* curve = CurveOfType(key.type)) {
    if (sig.format != key.type || !sig.rest.empty()) return Fail(WrongFormat(sig, key));
    auto p1363 = EcdsaBlobToP1363(sig.blob, curve->scalar_bytes);
    if (!p1363) return Fail(p1363.error());
    return VerifyWith(key.crypto, curve->hash, *p1363, data);
  }
  if (key.type == "ssh-rsa") {
    // SHA-1 ("ssh-rsa") signatures are not accepted.
    signature::Hash hash = signature::Hash::kNone;
    // The key type is ssh-rsa for both; the signature's format alone tells the hash, and any other
    // format leaves kNone and is refused below.
    if (sig.format == "rsa-sha2-256") hash = signature::Hash::kSHA256;
    if (sig.format == "rsa-sha2-512") hash = signature::Hash::kSHA512;
    if (hash == signature::Hash::kNone || !sig.rest.empty()) return Fail(WrongFormat(sig, key));
    return VerifyWith(key.crypto, hash, sig.blob, data);
  }
  if (key.type == kSkEd25519 || key.type == kSkEcdsa) {
    // The authenticator signs the application's hash, its flags and
    // counter (the 5 bytes after the blob), and the data's hash.
    if (sig.format != key.type || sig.rest.size() != 5) return Fail(WrongFormat(sig, key));
    auto crypto = SecurityKeyCrypto(key);
    if (!crypto) return Fail(crypto.error());
    // 32 bytes of application hash, 5 of flags and counter and 32 of data hash make 69 bytes. Here
    // data is the SSHSIG structure built by VerifyMessage, not the message itself.
    std::string signed_data = Sha256(key.application) + sig.rest + Sha256(data);
    if (key.type == kSkEd25519) {
      return VerifyWith(*crypto, signature::Hash::kNone, sig.blob, signed_data);
    }
    auto p1363 = EcdsaBlobToP1363(sig.blob, 32);
    if (!p1363) return Fail(p1363.error());
    return VerifyWith(*crypto, signature::Hash::kSHA256, *p1363, signed_data);
  }
  return Fail(Errorf("ssh: signatures of {} keys are not supported", key.type));
}

Status VerifyMessage(Reader& message, const SignatureObject& sig, std::string_view hash_alg,
                     const KeyObject& key) {
  auto hash = SupportedHashAlgorithms().find(hash_alg);
  if (hash == SupportedHashAlgorithms().end()) {
    return Fail(Errorf("unsupported hash algorithm: {}", hash_alg));
  }
  auto digest = signature::hashMessage(&message, hash->second);
  if (!digest) return Fail(digest.error());
  // Fields and order must be those the signer used, or no signature verifies. The magic goes in
  // raw and the others each with a length in front.
  std::string signed_data(kMagic);
  AppendString(signed_data, kNamespace);
  AppendString(signed_data, "");
  AppendString(signed_data, hash_alg);
  AppendString(signed_data, *digest);
  return VerifyWithKey(key, sig, signed_data);
}

std::string_view TrimBlanks(std::string_view s) { return TrimAscii(s, " \t\r"); }

// "type base64 [comment]".
Result<std::pair<KeyObject, std::string>> ParseKeyLine(std::string_view line) {
  size_t end_type = line.find_first_of(" \t");
  if (end_type == 0 || end_type == std::string_view::npos) {
    return Fail(Error::New("ssh: no key found"));
  }
  // The leading word only marks where the base64 starts; the key's type is read from the decoded
  // bytes. In "ssh-rsa AAAA a b" the base64 is "AAAA" and the comment "a b".
  std::string_view rest = TrimBlanks(line.substr(end_type));
  size_t end_b64 = rest.find_first_of(" \t");
  std::string_view b64 = rest.substr(0, end_b64);
  auto wire = Base64Decode(b64);
  if (!wire) return Fail(wire.error());
  auto key = ParsePublicKey(*wire);
  if (!key) return Fail(key.error());
  std::string comment(end_b64 == std::string_view::npos ? std::string_view()
                                                        : TrimBlanks(rest.substr(end_b64)));
  return std::pair{std::move(*key), std::move(comment)};
}

}  // namespace

Result<KeyObject> ParsePublicKey(std::string_view wire) {
  WireReader r(wire);
  std::string_view type;
  if (!r.String(type)) return Fail(Error::New("ssh: short read"));
  KeyObject key;
  key.type = type;
  key.wire = wire;
  auto cert = CertificateTypes().find(type);
  if (cert != CertificateTypes().end()) {
    std::string_view nonce;
    if (!r.String(nonce)) return Fail(Malformed(type));
    // The certified key's fields sit between the nonce and the serial. The remaining length before
    // and after parsing gives their extent: 4 + 32 = 36 bytes for Ed25519.
    std::string_view fields_start = r.rest();
    auto certified = std::make_shared<KeyObject>();
    certified->type = cert->second;
    if (auto st = ParseKeyFields(cert->second, r, *certified); !st) return Fail(st.error());
    std::string_view fields = fields_start.substr(0, fields_start.size() - r.rest().size());
    // Type name plus fields is the wire form of the plain key, without the certificate's nonce;
    // for Ed25519 that is 15 + 36 = 51 bytes.
    AppendString(certified->wire, cert->second);
    certified->wire.append(fields);
    uint64_t serial = 0, valid_after = 0, valid_before = 0;
    uint32_t cert_type = 0;
    std::string_view key_id, principals, critical, extensions, reserved, signature_key, sig;
    if (!r.Uint64(serial) || !r.Uint32(cert_type) || !r.String(key_id) || !r.String(principals) ||
        !r.Uint64(valid_after) || !r.Uint64(valid_before) || !r.String(critical) ||
        !r.String(extensions) || !r.String(reserved) || !r.String(signature_key) ||
        !r.String(sig)) {
      return Fail(Malformed(type));
    }
    key.certified = std::move(certified);
  } else {
    if (auto st = ParseKeyFields(type, r, key); !st) return Fail(st.error());
  }
  if (!r.empty()) return Fail(Error::New("ssh: trailing junk in public key"));
  return key;
}

Result<std::pair<KeyObject, std::string>> ParseAuthorizedKey(std::string_view text) {
  size_t start = 0;
  // With <= a text that is empty or ends in a newline gets one more round with an empty line,
  // which is skipped; size() + 1 ends the loop after the last line.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        TrimBlanks(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    // The first line that yields a key wins. A failed line's own error is dropped, so a text
    // without a key ends in "no key found".
    if (auto parsed = ParseKeyLine(line)) return parsed;
    // Options come first: skip them up to the first blank outside quotes.
    size_t i = 0;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
      // A quote after a backslash does not open or close. In command="a b" ssh-rsa AAAA the blank
      // at index 10 is quoted, so the scan stops at index 13.
      if (line[i] == '"' && (i == 0 || line[i - 1] != '\\')) quoted = !quoted;
    }
    if (i == line.size()) continue;
    if (auto parsed = ParseKeyLine(TrimBlanks(line.substr(i)))) return parsed;
  }
  return Fail(Error::New("ssh: no key found"));
}

std::string MarshalAuthorizedKey(const KeyObject& key) {
  // Comment and options are left out, so lines that differ only in them have the same canonical
  // value.
  return key.type + " " + Base64Encode(key.wire) + "\n";
}

std::string FingerprintSHA256(const KeyObject& key) {
  // Without padding the 32 hash bytes give 43 characters. For a certificate the hash covers the
  // whole certificate.
  return "SHA256:" + Base64Encode(Sha256(key.wire), Base64Alphabet::kStandard,
                                  Base64Padding::kUnpadded);
}

Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in) {
  std::string data;
  char buffer[8192];
  while (true) {
    auto n = in.Read(buffer, sizeof buffer);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    data.append(buffer, *n);
    // Tested after each read, so at most 65536 + 8192 bytes are ever held. Exactly 65536 bytes
    // still pass.
    if (data.size() > kMaxKeyBytes) {
      return Fail(Errorf("ssh public key larger than {} bytes", kMaxKeyBytes));
    }
  }
  auto parsed = ParseAuthorizedKey(data);
  if (!parsed) return Fail(parsed.error());
  return std::make_unique<PublicKey>(std::move(parsed->first), std::move(parsed->second));
}

Result<std::string> PublicKey::CanonicalValue() const {
  if (!key_) return Fail(Error::New("ssh public key has not been initialized"));
  return MarshalAuthorizedKey(*key_);
}

std::vector<std::string> PublicKey::EmailAddresses() const {
  // The whole comment must be an address; "user@host" yields nothing, since a domain needs at
  // least two labels.
  if (IsValidEmail(comment_)) return {comment_};
  return {};
}

Result<std::vector<Identity>> PublicKey::Identities() const {
  if (!key_) return Fail(Error::New("ssh public key has not been initialized"));
  const KeyObject& subject = key_->certified ? *key_->certified : *key_;
  signature::PublicKey crypto;
  // Parsing leaves crypto empty for security keys, so they must be handled before the empty() test
  // below.
  if (subject.type == kSkEcdsa || subject.type == kSkEd25519) {
    auto k = SecurityKeyCrypto(subject);
    if (!k) return Fail(k.error());
    crypto = *k;
  } else if (subject.type == "ssh-dss") {
    return Fail(Error::New("unsupported public key type: ssh-dss"));
  } else if (!subject.crypto.empty()) {
    crypto = subject.crypto;
  } else {
    return Fail(Errorf("unknown key type: {}", subject.type));
  }
  auto der = MarshalPublicKeyToDER(crypto);
  if (!der) return Fail(der.error());
  // The identity holds the key as given, certificate included, and the fingerprint covers its SSH
  // wire form, while the DER is that of the plain crypto key.
  return std::vector<Identity>{{*key_, std::move(*der), FingerprintSHA256(*key_)}};
}

Result<std::unique_ptr<Signature>> Decode(std::string_view pem) {
  auto block = DecodePem(pem);
  if (!block) return Fail(Error::New("unable to decode pem file"));
  if (block->type != kPemType) {
    return Fail(Errorf("wrong pem block type: {}. Expected SSH-SIGNATURE", block->type));
  }
  WireReader r(block->bytes);
  std::string_view magic, pk, ns, reserved, hash_alg, sig;
  uint32_t version = 0;
  // All fields are read before any is judged, so a truncated blob is reported as malformed
  // whatever its version. Bytes after the signature are refused too.
  if (!r.Raw(kMagic.size(), magic) || !r.Uint32(version) || !r.String(pk) || !r.String(ns) ||
      !r.String(reserved) || !r.String(hash_alg) || !r.String(sig) || !r.empty()) {
    return Fail(Error::New("ssh: malformed SSHSIG blob"));
  }
  if (version != 1) return Fail(Errorf("unsupported signature version: {}", version));
  if (magic != kMagic) return Fail(Errorf("invalid magic header: {}", magic));
  if (ns != kNamespace) return Fail(Errorf("invalid signature namespace: {}", ns));
  if (!SupportedHashAlgorithms().contains(hash_alg)) {
    return Fail(Errorf("unsupported hash algorithm: {}", hash_alg));
  }
  auto sig_obj = ParseSignatureObject(sig);
  if (!sig_obj) return Fail(sig_obj.error());
  // This key is written back by CanonicalValue; Verify uses the key it is given instead.
  auto key = ParsePublicKey(pk);
  if (!key) return Fail(key.error());
  return std::make_unique<Signature>(std::move(*sig_obj), std::move(*key), std::string(hash_alg));
}

Result<std::unique_ptr<Signature>> NewSignature(Reader& in) {
  auto data = ReadAll(in);
  if (!data) return Fail(data.error());
  return Decode(*data);
}

std::string Armor(const SignatureObject& sig, const KeyObject& pk, std::string_view hash_alg) {
  // The fields must follow the order in which Decode reads them, with version 1 as the only one it
  // accepts.
  std::string blob(kMagic);
  AppendUint32(blob, 1);
  AppendString(blob, pk.wire);
  AppendString(blob, kNamespace);
  AppendString(blob, "");
  AppendString(blob, hash_alg);
  AppendString(blob, MarshalSignatureObject(sig));
  return EncodePem(kPemType, blob);
}

Status Verify(Reader& message, std::string_view armored, std::string_view authorized_key) {
  auto sig = Decode(armored);
  if (!sig) return Fail(sig.error());
  auto key = ParseAuthorizedKey(authorized_key);
  if (!key) return Fail(key.error());
  PublicKey pub(std::move(key->first), "");
  return (*sig)->Verify(message, pub);
}

Result<std::string> Signature::CanonicalValue() const {
  if (!sig_) return Fail(Error::New("ssh signature has not been initialized"));
  return Armor(*sig_, pk_, hash_alg_);
}

Status Signature::Verify(Reader& message, const pki::PublicKey& key,
                         const signature::VerifyOptions&) const {
  if (!sig_) return Fail(Error::New("ssh signature has not been initialized"));
  // The pointer cast gives null for another format's key instead of throwing, and the message has
  // not been read at this point.
  const auto* pub = dynamic_cast<const PublicKey*>(&key);
  if (pub == nullptr) return Fail(Errorf("invalid public key type for: {}", key.String()));
  if (!pub->key()) return Fail(Error::New("ssh public key has not been initialized"));
  return VerifyMessage(message, *sig_, hash_alg_, *pub->key());
}

}  // namespace varnel::pki::ssh
