/*
 * Reads OpenPGP signatures and keys through the RNP library, verifies detached signatures and
 * derives canonical armor, email addresses and identities. NewPublicKey imports the key material
 * into a Keyring and records the fingerprints of its primary keys in order; later methods look the
 * keys up again by those fingerprints. The library is reached through a table of functions that
 * may have failed to load, so entry points test Rnp() before they use R(). A finished keyring may
 * be used from several threads, so PublicKey's methods and Verify hold its mutex around library
 * calls on it. Library objects live in Handle, which releases them on every return path.
 */
#include "tlog/pkg/pki/pgp/pgp.h"

#include <rnp/rnp_err.h>

#include <cctype>
#include <optional>

#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "tlog/pkg/pki/pgp/rnp_loader.h"
#include "tlog/pkg/pki/pkitypes/crypto_keys.h"

namespace varnel::pki::pgp {
namespace {

// The loaded library. Every public entry point below checks Rnp() before
// anything reaches this, and a handle or keyring exists only after a check.
const RnpApi& R() { return **Rnp(); }

// Owns one library object; Free names the RnpApi member that releases it. Copying is deleted
// because two owners would release the same pointer. out() passes the library a place to store its
// result and does not release an earlier value, so a handle should receive just one object.
template <typename T, auto Free>
struct Handle {
  T value = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value != nullptr) (R().*Free)(value);
  }
  T* out() { return &value; }
  T get() const { return value; }
};

using Input = Handle<rnp_input_t, &RnpApi::rnp_input_destroy>;
using Output = Handle<rnp_output_t, &RnpApi::rnp_output_destroy>;
using KeyHandle = Handle<rnp_key_handle_t, &RnpApi::rnp_key_handle_destroy>;
using VerifyOp = Handle<rnp_op_verify_t, &RnpApi::rnp_op_verify_destroy>;

using Text = Handle<char*, &RnpApi::rnp_buffer_destroy>;

Error RnpError(rnp_result_t code) { return Error::New(R().rnp_result_to_string(code)); }

// The final false tells the library not to copy, so `bytes` must outlive the Input.
rnp_result_t InputFromBytes(Input& input, std::string_view bytes) {
  return R().rnp_input_from_memory(input.out(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                   bytes.size(), false);
}

// The buffer still belongs to the output, so it is copied before the handle goes away. A failed
// call gives an empty string, which a caller cannot tell from empty output.
std::string OutputBytes(const Output& output) {
  uint8_t* buf = nullptr;
  size_t len = 0;
  if (R().rnp_output_memory_get_buf(output.get(), &buf, &len, false) != RNP_SUCCESS) return {};
  return std::string(reinterpret_cast<const char*>(buf), len);
}

// Removes the armor; the type is the text of the first BEGIN line.
struct Dearmored {
  std::string type;
  std::string body;
};

// "-----BEGIN PGP SIGNATURE-----" gives "PGP SIGNATURE". The marker is found anywhere in the text,
// not only at its start.
std::optional<std::string> ArmorType(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  size_t start = text.find(kBegin);
  if (start == std::string_view::npos) return std::nullopt;
  start += kBegin.size();
  size_t end = text.find("-----", start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

// The type is read first, so text without a BEGIN line fails before the library sees it. After
// that each step runs only while rc is still success, and the first failure is the one reported.
Result<Dearmored> Dearmor(std::string_view text) {
  auto type = ArmorType(text);
  if (!type) return Fail(Error::New("no armored data found"));
  Input in;
  Output out;
  rnp_result_t rc = InputFromBytes(in, text);
  if (rc == RNP_SUCCESS) rc = R().rnp_output_to_memory(out.out(), 0);
  if (rc == RNP_SUCCESS) rc = R().rnp_dearmor(in.get(), out.get());
  if (rc != RNP_SUCCESS) return Fail(RnpError(rc));
  return Dearmored{*type, OutputBytes(out)};
}

Result<std::string> Enarmor(std::string_view bytes, const char* type) {
  Input in;
  Output out;
  rnp_result_t rc = InputFromBytes(in, bytes);
  if (rc == RNP_SUCCESS) rc = R().rnp_output_to_memory(out.out(), 0);
  if (rc == RNP_SUCCESS) rc = R().rnp_enarmor(in.get(), out.get(), type);
  // The armor has to be completed before its bytes are read from the memory output.
  if (rc == RNP_SUCCESS) rc = R().rnp_output_finish(out.get());
  if (rc != RNP_SUCCESS) return Fail(RnpError(rc));
  return OutputBytes(out);
}

// The tag and body of the first OpenPGP packet (both header forms).
struct Packet {
  int tag = 0;
  std::string_view body;
};

// The body is a view into `data`, which must outlive the Packet. Each branch sets both the length
// and the number of header bytes before it, after checking that those header bytes are there.
Result<Packet> FirstPacket(std::string_view data) {
  if (data.empty()) return Fail(Error::New("unexpected EOF"));
  auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
  unsigned char first = byte(0);
  if ((first & 0x80) == 0) return Fail(Error::New("tag byte does not have MSB set"));
  Packet p;
  size_t header = 1;
  size_t length = 0;
  if ((first & 0x40) != 0) {  // new format
    p.tag = first & 0x3f;
    if (data.size() < 2) return Fail(Error::New("unexpected EOF"));
    unsigned char l0 = byte(1);
    if (l0 < 192) {
      length = l0;
      header = 2;
    } else if (l0 < 224) {
      if (data.size() < 3) return Fail(Error::New("unexpected EOF"));
      // Two-byte lengths continue where the one-byte form stops: bytes 193 and 10 give 256 + 10 +
      // 192 = 458. The range is 192 to 8383.
      length = ((l0 - 192) << 8) + byte(2) + 192;
      header = 3;
    } else if (l0 == 255) {
      if (data.size() < 6) return Fail(Error::New("unexpected EOF"));
      length = (size_t{byte(2)} << 24) | (size_t{byte(3)} << 16) | (size_t{byte(4)} << 8) | byte(5);
      header = 6;
    } else {  // a partial body: its first part is enough to see the version
      // The low five bits are a power of two: 233 & 0x1f is 9, so the first part has 512 bytes.
      length = size_t{1} << (l0 & 0x1f);
      header = 2;
    }
  } else {  // old format
    // First byte 0x89 has tag 2 in its middle bits and length type 1 in the low two, so a two-byte
    // length follows.
    p.tag = (first >> 2) & 0x0f;
    int length_type = first & 0x03;
    if (length_type == 3) {
      // Length type 3 gives no length: the body is all that follows the single header byte.
      length = data.size() - 1;
    } else {
      size_t n = size_t{1} << length_type;
      if (data.size() < 1 + n) return Fail(Error::New("unexpected EOF"));
      for (size_t i = 0; i < n; ++i) length = (length << 8) | byte(1 + i);
      header = 1 + n;
    }
  }
  // The header is known to fit, so the subtraction cannot wrap, whereas header + length could
  // overflow for a huge length.
  if (data.size() - header < length) return Fail(Error::New("unexpected EOF"));
  p.body = data.substr(header, length);
  return p;
}

// Loads the keys into `ffi` and returns the fingerprints of the primary ones, in the order the
// library reports them. Subkeys are left out because ForEachKey reaches them through their
// primary. A result without a "keys" array gives an empty list and not an error, so callers must
// handle an import that found nothing.
Result<std::vector<std::string>> ImportKeys(rnp_ffi_t ffi, std::string_view bytes) {
  Input in;
  rnp_result_t rc = InputFromBytes(in, bytes);
  Text results;
  if (rc == RNP_SUCCESS) {
    // Secret keys are loaded too, since NewPublicKey also takes private key blocks.
    rc = R().rnp_import_keys(ffi, in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS,
                             results.out());
  }
  if (rc != RNP_SUCCESS) return Fail(RnpError(rc));
  auto json = ParseJson(results.get() ? results.get() : "{}");
  if (!json) return Fail(json.error());
  std::vector<std::string> primaries;
  const JsonValue* keys = json->FindExact("keys");
  if (keys == nullptr || !keys->is_array()) return primaries;
  for (const auto& item : keys->items()) {
    const JsonValue* fpr = item.FindExact("fingerprint");
    if (fpr == nullptr || !fpr->is_string()) continue;
    KeyHandle key;
    bool primary = false;
    // A reported key that cannot be looked up again is skipped, as is one whose primary status
    // cannot be read.
    if (R().rnp_locate_key(ffi, "fingerprint", fpr->text().c_str(), key.out()) != RNP_SUCCESS ||
        key.get() == nullptr || R().rnp_key_is_primary(key.get(), &primary) != RNP_SUCCESS ||
        !primary) {
      continue;
    }
    primaries.push_back(fpr->text());
  }
  return primaries;
}

// A subkey with private material that may encrypt (or carries no usable
// flags): such keys are what a private key export is for.
bool IsDecryptionKey(rnp_key_handle_t subkey) {
  bool secret = false, encrypt = false, sign = false, certify = false, auth = false;
  if (R().rnp_key_have_secret(subkey, &secret) != RNP_SUCCESS || !secret) return false;
  // The flags start out false and the return codes are ignored, so a failed query counts as "not
  // allowed". A subkey that may only sign gives false; one with none of the four usages gives
  // true.
  R().rnp_key_allows_usage(subkey, "encrypt", &encrypt);
  R().rnp_key_allows_usage(subkey, "sign", &sign);
  R().rnp_key_allows_usage(subkey, "certify", &certify);
  R().rnp_key_allows_usage(subkey, "authenticate", &auth);
  return encrypt || !(sign || certify || auth);
}

// The address between angle brackets of "Name (Comment) <address>".
std::string EmailOfUserId(std::string_view uid) {
  // Takes the first '<' and the next '>' after it. Without such a pair the result is empty.
  size_t open = uid.find('<');
  if (open == std::string_view::npos) return {};
  size_t close = uid.find('>', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(uid.substr(open + 1, close - open - 1));
}

// The crypto key of an RSA, ECDSA or Ed25519 key; empty for other algorithms.
Result<signature::PublicKey> CryptoKey(rnp_key_handle_t key) {
  // There are three outcomes: a key, an empty key when the algorithm or curve is not handled or
  // its details cannot be read, and an error. Identities skips the empty ones but gives up on an
  // error.
  Text alg;
  if (R().rnp_key_get_alg(key, alg.out()) != RNP_SUCCESS) return signature::PublicKey();
  std::string algorithm = alg.get();
  if (algorithm != "RSA" && algorithm != "ECDSA" && algorithm != "EDDSA") {
    return signature::PublicKey();
  }
  Text dump;
  // The false asks for the public packets, and the MPI flag adds the raw numbers that are read
  // from "material" below. The first packet of the dump is the key itself.
  if (R().rnp_key_packets_to_json(key, false, RNP_JSON_DUMP_MPI, dump.out()) != RNP_SUCCESS) {
    return signature::PublicKey();
  }
  auto json = ParseJson(dump.get());
  if (!json) return Fail(json.error());
  if (!json->is_array() || json->items().empty()) return signature::PublicKey();
  const JsonValue* material = json->items()[0].FindExact("material");
  if (material == nullptr) return signature::PublicKey();
  // A field that is missing, not a string or not valid hex becomes an empty string, so the code
  // that uses it has to cope with empty bytes.
  auto hex = [&](const char* name) -> std::string {
    const JsonValue* v = material->FindExact(name);
    if (v == nullptr || !v->is_string()) return {};
    return HexDecode(v->text()).value_or("");
  };
  if (algorithm == "RSA") return RsaPublicKey(hex("e.raw"), hex("n.raw"));
  Text curve;
  if (R().rnp_key_get_curve(key, curve.out()) != RNP_SUCCESS) return signature::PublicKey();
  std::string curve_name = curve.get();
  std::string point = hex("p.raw");
  if (algorithm == "EDDSA") {
    // The native point form: 0x40 and the 32 key bytes.
    if (curve_name != "Ed25519" || point.size() != 33 || point[0] != 0x40) {
      return signature::PublicKey();
    }
    // Dropping the 0x40 prefix leaves the 32 bytes of the key.
    return signature::PublicKey::Ed25519FromBytes(std::string_view(point).substr(1));
  }
  // Translates the library's curve names into those OpenSSL uses; another curve ends as an empty
  // key.
  const char* group = curve_name == "NIST P-256"   ? "prime256v1"
                      : curve_name == "NIST P-384" ? "secp384r1"
                      : curve_name == "NIST P-521" ? "secp521r1"
                                                   : nullptr;
  if (group == nullptr) return signature::PublicKey();
  return EcPublicKey(group, point);
}

// The callback can only answer true or false, so the reader's own error is kept here for Verify to
// return.
struct StreamInput {
  Reader* reader;
  std::optional<Error> error;
};

// At the end of the message this stores 0 in *read and still returns true; false is reserved for a
// failed read.
bool ReadFromStream(void* ctx, void* buf, size_t len, size_t* read) {
  auto* in = static_cast<StreamInput*>(ctx);
  auto n = in->reader->Read(static_cast<char*>(buf), len);
  if (!n) {
    in->error = n.error();
    return false;
  }
  *read = *n;
  return true;
}

// Calls `fn` with each entity's primary key (true) and, when asked, each of
// its subkeys (false), in order; stops at the first error `fn` returns.
template <typename F>
Status ForEachKey(const Keyring& ring, bool subkeys, F fn) {
  // The handles are released at the end of each round, so `fn` must not keep the one it is given.
  // Once a keyring is shared, the caller has to hold its mutex.
  for (const auto& fpr : ring.entities) {
    KeyHandle key;
    if (R().rnp_locate_key(ring.ffi, "fingerprint", fpr.c_str(), key.out()) != RNP_SUCCESS)
      continue;
    if (auto st = fn(key.get(), true); !st) return st;
    if (!subkeys) continue;
    // Stays 0 if the count cannot be read, in which case the entity is treated as having no
    // subkeys.
    size_t count = 0;
    R().rnp_key_get_subkey_count(key.get(), &count);
    for (size_t i = 0; i < count; ++i) {
      KeyHandle sub;
      if (R().rnp_key_get_subkey_at(key.get(), i, sub.out()) != RNP_SUCCESS) continue;
      if (auto st = fn(sub.get(), false); !st) return st;
    }
  }
  return {};
}

}  // namespace

Keyring::Keyring() {
  // A constructor cannot return an error, so NewPublicKey tests ffi for null afterwards.
  if (Rnp()) R().rnp_ffi_create(&ffi, "GPG", "GPG");
}
Keyring::~Keyring() {
  if (ffi != nullptr) R().rnp_ffi_destroy(ffi);
}

Result<std::unique_ptr<Signature>> NewSignature(Reader& in) {
  if (const auto& api = Rnp(); !api) return Fail(api.error());
  auto data = ReadAll(in);
  if (!data) return Fail(Errorf("unable to read PGP signature: {}", data.error()));
  std::string packets = *data;
  bool armored = false;
  // A failure here is not reported: the input is then taken as binary packets and FirstPacket
  // judges it. Armor that does decode must be of the signature type.
  if (auto dearmored = Dearmor(*data)) {
    if (dearmored->type != "PGP SIGNATURE") {
      return Fail(Error::New("invalid PGP signature provided"));
    }
    armored = true;
    packets = std::move(dearmored->body);
  }
  auto packet = FirstPacket(packets);
  if (!packet) return Fail(Errorf("invalid PGP signature: {}", packet.error()));
  // A signature packet of version 3 or 4.
  if (packet->tag != 2 || packet->body.empty() || (packet->body[0] != 3 && packet->body[0] != 4)) {
    return Fail(Error::New("valid PGP signature was not detected"));
  }
  // The input is stored as it came, armor included; the decoded packets served only for the checks
  // above.
  return std::make_unique<Signature>(std::move(*data), armored);
}

Result<std::string> Signature::CanonicalValue() const {
  if (signature_.empty()) return Fail(Error::New("PGP signature has not been initialized"));
  // Armored input is returned byte for byte, so its header lines and line breaks are part of the
  // canonical value. Only binary input is armored here.
  if (armored_) return signature_;
  if (const auto& api = Rnp(); !api) return Fail(api.error());
  auto armored = Enarmor(signature_, "signature");
  if (!armored) {
    return Fail(Errorf("error encoding canonical value of PGP signature: {}", armored.error()));
  }
  return *armored;
}

Status Signature::Verify(Reader& message, const pki::PublicKey& key,
                         const signature::VerifyOptions&) const {
  if (signature_.empty()) return Fail(Error::New("PGP signature has not been initialized"));
  const auto* pub = dynamic_cast<const PublicKey*>(&key);
  if (pub == nullptr) return Fail(Error::New("cannot use Verify with a non-PGP signature"));
  const auto& ring = pub->ring();
  if (!ring || ring->entities.empty()) {
    return Fail(Error::New("PGP public key has not been initialized"));
  }
  if (const auto& api = Rnp(); !api) return Fail(api.error());
  // Held until the function returns, including while the message is read, so a slow reader delays
  // other uses of the same key.
  std::lock_guard lock(ring->mu);
  StreamInput stream{&message, std::nullopt};
  Input data, sig;
  VerifyOp op;
  // The message is pulled through the callback as the library needs it and is not loaded whole.
  rnp_result_t rc = R().rnp_input_from_callback(data.out(), ReadFromStream, nullptr, &stream);
  if (rc == RNP_SUCCESS) rc = InputFromBytes(sig, signature_);
  if (rc == RNP_SUCCESS)
    rc = R().rnp_op_verify_detached_create(op.out(), ring->ffi, data.get(), sig.get());
  if (rc == RNP_SUCCESS) rc = R().rnp_op_verify_execute(op.get());
  // Tested before rc, because a failed read also makes the library call fail and its code would
  // hide the actual cause.
  if (stream.error) return Fail(*stream.error);
  if (rc != RNP_SUCCESS) return Fail(Errorf("openpgp: {}", RnpError(rc)));
  size_t count = 0;
  R().rnp_op_verify_get_signature_count(op.get(), &count);
  // One valid signature is enough. If none is valid, the status of the first is reported, and this
  // value stands when there was no status to read. With "key not found" followed by "invalid", the
  // error says "key not found".
  rnp_result_t first = RNP_ERROR_NO_SIGNATURES_FOUND;
  for (size_t i = 0; i < count; ++i) {
    rnp_op_verify_signature_t s = nullptr;
    if (R().rnp_op_verify_get_signature_at(op.get(), i, &s) != RNP_SUCCESS) continue;
    rnp_result_t status = R().rnp_op_verify_signature_get_status(s);
    if (status == RNP_SUCCESS) return {};
    if (i == 0) first = status;
  }
  return Fail(Errorf("openpgp: {}", RnpError(first)));
}

Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in) {
  if (const auto& api = Rnp(); !api) return Fail(api.error());
  auto data = ReadAll(in);
  if (!data) return Fail(Errorf("unable to read PGP public key: {}", data.error()));
  // 14 is also the length of "-----BEGIN PGP", and the check keeps text[0] in the binary branch
  // within range.
  if (data->size() < 14) return Fail(Errorf("unable to read PGP public key: {}", ErrEndOfInput()));
  auto ring = std::make_shared<Keyring>();
  if (ring->ffi == nullptr) return Fail(Error::New("unable to make an OpenPGP keyring"));

  std::string_view text = *data;
  if (text.starts_with("-----BEGIN PGP")) {
    // Every armored block in turn, each up to its END line.
    constexpr size_t kMaxLine = 65536;
    std::string collected;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
      start = nl == std::string_view::npos ? text.size() : nl + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      // An overlong line ends the scan without an error; blocks imported before it stay in the
      // keyring.
      if (line.size() > kMaxLine) break;
      // Lines are gathered without their carriage return and with a single line feed, so both
      // line-end styles reach Dearmor alike.
      collected.append(line);
      collected.push_back('\n');
      if (!line.starts_with("-----END PGP")) continue;
      auto block = Dearmor(collected);
      if (!block) return Fail(Errorf("invalid PGP public key provided: {}", block.error()));
      if (block->type != "PGP PUBLIC KEY BLOCK" && block->type != "PGP PRIVATE KEY BLOCK") {
        return Fail(Error::New("invalid PGP type detected"));
      }
      auto keys = ImportKeys(ring->ffi, block->body);
      if (!keys) return Fail(Errorf("error reading PGP public key: {}", keys.error()));
      // Fingerprints from later blocks are appended, which keeps the entities in the order of the
      // text.
      ring->entities.insert(ring->entities.end(), keys->begin(), keys->end());
      // Without this, the next Dearmor would find the BEGIN line of the previous block again.
      collected.clear();
    }
  } else {
    // Binary packets only: text that is not armor at its very start is
    // not read as armor.
    if ((static_cast<unsigned char>(text[0]) & 0x80) == 0) {
      return Fail(
          Error::New("error reading binary PGP public key: tag byte does not have MSB set"));
    }
    auto keys = ImportKeys(ring->ffi, text);
    if (!keys) return Fail(Errorf("error reading binary PGP public key: {}", keys.error()));
    ring->entities = std::move(*keys);
  }

  // Input that produced no entity is caught by the same comparison: 0 equals 0. One public key
  // gives 0 against 1 and passes; one private key with one decryption subkey gives 1 against 1 and
  // is refused. No lock is needed yet, because the keyring has not been handed out.
  size_t decryption_keys = 0;
  (void)ForEachKey(*ring, true, [&](rnp_key_handle_t key, bool primary) -> Status {
    if (!primary && IsDecryptionKey(key)) ++decryption_keys;
    return {};
  });
  if (decryption_keys == ring->entities.size()) {
    return Fail(Error::New("no PGP public keys could be read"));
  }
  return std::make_unique<PublicKey>(std::move(ring));
}

// Exports the entities one after another into a single output and armors that once, so input made
// of several blocks comes back as one.
Result<std::string> PublicKey::CanonicalValue() const {
  if (!ring_) return Fail(Error::New("PGP public key has not been initialized"));
  if (const auto& api = Rnp(); !api) return Fail(api.error());
  std::lock_guard lock(ring_->mu);
  Output out;
  rnp_result_t rc = R().rnp_output_to_memory(out.out(), 0);
  for (size_t i = 0; rc == RNP_SUCCESS && i < ring_->entities.size(); ++i) {
    KeyHandle key;
    rc = R().rnp_locate_key(ring_->ffi, "fingerprint", ring_->entities[i].c_str(), key.out());
    if (rc == RNP_SUCCESS) {
      // The flags select public material with subkeys, so secret parts of an imported private key
      // are not written out.
      rc = R().rnp_key_export(key.get(), out.get(), RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS);
    }
  }
  if (rc != RNP_SUCCESS) {
    return Fail(Errorf("error generating canonical value of PGP public key: {}", RnpError(rc)));
  }
  auto armored = Enarmor(OutputBytes(out), "public key");
  if (!armored) {
    return Fail(Errorf("error generating canonical value of PGP public key: {}", armored.error()));
  }
  return *armored;
}

std::vector<std::string> PublicKey::EmailAddresses() const {
  std::vector<std::string> out;
  // The return type has no room for an error, so a missing keyring or library gives an empty list.
  if (!ring_ || !Rnp()) return out;
  std::lock_guard lock(ring_->mu);
  (void)ForEachKey(*ring_, false, [&](rnp_key_handle_t key, bool) -> Status {
    size_t count = 0;
    R().rnp_key_get_uid_count(key, &count);
    for (size_t i = 0; i < count; ++i) {
      Text uid;
      if (R().rnp_key_get_uid_at(key, i, uid.out()) != RNP_SUCCESS || uid.get() == nullptr)
        continue;
      std::string email = EmailOfUserId(uid.get());
      // Addresses keep the order of the entities and their user IDs, and are not checked for
      // duplicates.
      if (IsValidEmail(email)) out.push_back(std::move(email));
    }
    return {};
  });
  return out;
}

Result<std::vector<Identity>> PublicKey::Identities() const {
  std::vector<Identity> out;
  // Unlike CanonicalValue, a key that was never initialised gives an empty list here and not an
  // error.
  if (!ring_) return out;
  if (const auto& api = Rnp(); !api) return Fail(api.error());
  std::lock_guard lock(ring_->mu);
  auto add = [&](rnp_key_handle_t key) -> Status {
    auto crypto = CryptoKey(key);
    if (!crypto) return Fail(crypto.error());
    // Keys without a usable crypto form are left out without failing the others.
    if (crypto->empty()) return {};
    auto der = MarshalPublicKeyToDER(*crypto);
    if (!der) return Fail(der.error());
    Text fpr;
    if (R().rnp_key_get_fprint(key, fpr.out()) != RNP_SUCCESS) {
      return Fail(Error::New("reading the OpenPGP fingerprint failed"));
    }
    // The fingerprint is the OpenPGP one in lower case, not a hash of the DER bytes beside it.
    out.push_back({*crypto, std::move(*der), AsciiLower(fpr.get())});
    return {};
  };
  // Subkeys count as identities too, each after its primary. The first error discards what was
  // gathered so far.
  if (auto st = ForEachKey(*ring_, true, [&](rnp_key_handle_t key, bool) { return add(key); });
      !st) {
    return Fail(st.error());
  }
  return out;
}

}  // namespace varnel::pki::pgp
