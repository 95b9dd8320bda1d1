/*
 * Turns TUF JSON into typed metadata and checks signatures, lengths and hashes. ParseEnvelope
 * splits a document into its signatures and its signed body and computes the canonical bytes;
 * VerifyRole checks the signatures over those bytes; ParseRoot, ParseTimestamp, ParseSnapshot and
 * ParseTargets then read the body. These parsers do not look at signatures themselves, so a caller
 * must run VerifyRole with the right keys and role before relying on their result. The first
 * problem ends a parse with an error, and no partial object is returned.
 */
#include "trust/pkg/tuf/metadata/metadata.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"
#include "internal/json/canonical.h"
#include "trust/pkg/tuf/metadata/rules.h"

namespace varnel::tuf {

// The sentinels are function-local statics, created on first use, so they do not depend on the
// initialization order of other files. Errors below wrap them, which lets callers test the kind of
// failure without comparing texts.
const Error& ErrThreshold() {
  static const Error e = Error::Sentinel("signature threshold not reached");
  return e;
}
const Error& ErrKeyID() {
  static const Error e = Error::Sentinel("key id does not match the key");
  return e;
}
const Error& ErrExpired() {
  static const Error e = Error::Sentinel("metadata has expired");
  return e;
}
const Error& ErrRollback() {
  static const Error e = Error::Sentinel("metadata version rolled back");
  return e;
}
const Error& ErrSameVersion() {
  static const Error e = Error::Sentinel("metadata version unchanged");
  return e;
}
const Error& ErrLengthOrHash() {
  static const Error e = Error::Sentinel("length or hash mismatch");
  return e;
}
const Error& ErrMalformed() {
  static const Error e = Error::Sentinel("malformed TUF metadata");
  return e;
}

namespace {

// Gives a parse error its own text while keeping it recognizable as ErrMalformed.
template <typename... Args>
Error Malformed(fmt::format_string<Args...> format, Args&&... args) {
  return Error::Wrap(fmt::format(format, std::forward<Args>(args)...), {ErrMalformed()});
}

std::string DigestHex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(out), n));
}

// The returned pointer refers into obj and is valid only while that document lives. An obj that is
// not an object is reported as a missing member, so callers need no separate check for it.
Result<const JsonValue*> Member(const JsonValue& obj, std::string_view name, JsonValue::Kind kind,
                                std::string_view where) {
  const JsonValue* v = obj.is_object() ? obj.FindExact(name) : nullptr;
  if (v == nullptr) return Fail(Malformed("{}: missing {}", where, Quote(name)));
  if (v->kind() != kind)
    return Fail(Malformed("{}: {} has the wrong JSON type", where, Quote(name)));
  return v;
}

Result<std::string> StringMember(const JsonValue& obj, std::string_view name,
                                 std::string_view where) {
  auto v = Member(obj, name, JsonValue::Kind::kString, where);
  if (!v) return Fail(v.error());
  return (*v)->text();
}

Result<int64_t> IntMember(const JsonValue& obj, std::string_view name, std::string_view where,
                          int64_t min) {
  auto v = Member(obj, name, JsonValue::Kind::kNumber, where);
  if (!v) return Fail(v.error());
  auto n = (*v)->AsInt64();
  // Fractions and numbers outside int64 give no value and end in the same error as a number below
  // min.
  if (!n || *n < min) {
    return Fail(Malformed("{}: {} must be an integer of at least {}", where, Quote(name), min));
  }
  return *n;
}

Result<Time> ParseExpires(std::string_view t) {
  // Exactly YYYY-MM-DDTHH:MM:SSZ.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  // The shape is checked first, character by character, because num indexes t and subtracts '0'
  // without any checks of its own.
  bool ok = t.size() == kShape.size();
  for (size_t i = 0; ok && i < t.size(); ++i) {
    ok = kShape[i] == 'd' ? (t[i] >= '0' && t[i] <= '9') : t[i] == kShape[i];
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  if (ok) {
    using namespace std::chrono;
    year_month_day ymd{year(num(0, 4)), month(num(5, 2)), day(num(8, 2))};
    int h = num(11, 2), m = num(14, 2), s = num(17, 2);
    // ymd.ok() rejects days the calendar lacks, such as 2023-02-29, which the shape alone lets
    // through. Second 60 is refused as well.
    if (ymd.ok() && h < 24 && m < 60 && s < 60) {
      return sys_days(ymd) + hours(h) + minutes(m) + seconds(s);
    }
  }
  return Fail(Malformed("expires {} is not of the form YYYY-MM-DDTHH:MM:SSZ", Quote(t)));
}

Status CheckSpecVersion(std::string_view v) {
  // "1.<minor>" or "1.<minor>.<patch>", digits only.
  std::vector<std::string_view> parts = Split(v, ".");
  // "1.0.31" has three numeric parts and passes; "1" has too few, "1.0.x" has a part that is not
  // numeric, and "2.0" has another major version.
  bool digits = std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
    return !p.empty() &&
           std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
  if (!digits || parts.size() < 2 || parts.size() > 3 || parts[0] != "1") {
    return Fail(Malformed("unsupported spec_version {}", Quote(v)));
  }
  return {};
}

Result<Role> ParseRoleObject(const JsonValue& obj, std::string_view where) {
  Role role;
  auto ids = Member(obj, "keyids", JsonValue::Kind::kArray, where);
  if (!ids) return Fail(ids.error());
  for (const auto& id : (*ids)->items()) {
    if (!id.is_string()) return Fail(Malformed("{}: key ids must be strings", where));
    role.keyids.push_back(id.text());
  }
  // The minimum of 1 is essential: with a threshold of 0, VerifyRole would accept metadata without
  // one valid signature.
  auto threshold = IntMember(obj, "threshold", where, 1);
  if (!threshold) return Fail(threshold.error());
  role.threshold = *threshold;
  return role;
}

Result<KeyMap> ParseKeys(const JsonValue& obj, std::string_view where) {
  auto keys = Member(obj, "keys", JsonValue::Kind::kObject, where);
  if (!keys) return Fail(keys.error());
  KeyMap out;
  for (const auto& [id, key_obj] : (*keys)->members()) {
    auto key = Key::Parse(id, key_obj);
    // One unusable key rejects the whole document, even if no role refers to it.
    if (!key) return Fail(Errorf("{}: key {}: {}", where, id, key.error()));
    out.insert_or_assign(id, std::move(*key));
  }
  return out;
}

// Requires obj to be a JSON object, which the callers check first. Unknown algorithms are kept
// here and skipped later by CheckHashes.
Result<std::map<std::string, std::string, std::less<>>> ParseHashes(const JsonValue& obj,
                                                                    std::string_view where) {
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [alg, value] : obj.members()) {
    if (!value.is_string()) return Fail(Malformed("{}: hash {} is not a string", where, alg));
    out.insert_or_assign(alg, value.text());
  }
  return out;
}

// A version is required, while length and hashes are optional. If they are absent, VerifyMetaFile
// has nothing to compare and the version is the only statement about the file.
Result<MetaFile> ParseMetaFile(const JsonValue& obj, std::string_view where) {
  if (!obj.is_object()) return Fail(Malformed("{}: not an object", where));
  MetaFile f;
  auto version = IntMember(obj, "version", where, 1);
  if (!version) return Fail(version.error());
  f.version = *version;
  if (obj.FindExact("length") != nullptr) {
    auto length = IntMember(obj, "length", where, 0);
    if (!length) return Fail(length.error());
    f.length = *length;
  }
  if (const JsonValue* hashes = obj.FindExact("hashes"); hashes != nullptr) {
    if (!hashes->is_object()) return Fail(Malformed("{}: hashes is not an object", where));
    auto h = ParseHashes(*hashes, where);
    if (!h) return Fail(h.error());
    f.hashes = std::move(*h);
  }
  return f;
}

Result<std::map<std::string, MetaFile, std::less<>>> ParseMeta(const JsonValue& body,
                                                               std::string_view where) {
  auto meta = Member(body, "meta", JsonValue::Kind::kObject, where);
  if (!meta) return Fail(meta.error());
  std::map<std::string, MetaFile, std::less<>> out;
  for (const auto& [name, file] : (*meta)->members()) {
    // The file name goes into the error context, so a bad entry can be found among many.
    auto f = ParseMetaFile(file, fmt::format("{} meta {}", where, Quote(name)));
    if (!f) return Fail(f.error());
    out.insert_or_assign(name, std::move(*f));
  }
  return out;
}

Result<Common> ParseTyped(const JsonValue& body, std::string_view type) {
  auto common = ParseCommon(body);
  if (!common) return Fail(common.error());
  // Without this test, a document signed by a key that serves two roles could be accepted in the
  // wrong one.
  if (common->type != type) {
    return Fail(
        Malformed("metadata of type {} where {} was expected", Quote(common->type), Quote(type)));
  }
  return common;
}

// Shell-style match of one path part: '*' any run, '?' one character.
bool MatchPart(std::string_view pattern, std::string_view text) {
  // star remembers the last '*' and mark the text position up to which it has consumed. No
  // recursion is used.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++, mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes one more character and matching restarts behind it. For
      // "a*c" and "abcc", the star first takes "b", the "c" that follows leaves text over, and the
      // retry with "bc" succeeds.
      p = star + 1, t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Each listed sha256 or sha512 hash has to match; one good hash does not excuse a bad one. With
// need_one, a list holding only other algorithms fails, and without it such a list passes.
Status CheckHashes(const std::map<std::string, std::string, std::less<>>& hashes,
                   std::string_view bytes, std::string_view what, bool need_one) {
  bool checked = false;
  for (const auto& [alg, want] : hashes) {
    const EVP_MD* md = alg == "sha256" ? EVP_sha256() : alg == "sha512" ? EVP_sha512() : nullptr;
    if (md == nullptr) continue;
    checked = true;
    // Hex digits in the metadata may be upper case, so they are lowered before the comparison.
    std::string lower = want;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (DigestHex(md, bytes) != lower) {
      return Fail(
          Error::Wrap(fmt::format("{}: {} hash does not match", what, alg), {ErrLengthOrHash()}));
    }
  }
  if (need_one && !checked) {
    return Fail(
        Error::Wrap(fmt::format("{}: no sha256 or sha512 hash listed", what), {ErrLengthOrHash()}));
  }
  return {};
}

Status CheckLength(int64_t want, std::string_view bytes, std::string_view what) {
  // The cast is sound because the parsers accept no length below 0.
  if (static_cast<uint64_t>(want) != bytes.size()) {
    return Fail(
        Error::Wrap(fmt::format("{}: length {} where {} was expected", what, bytes.size(), want),
                    {ErrLengthOrHash()}));
  }
  return {};
}

}  // namespace

// Reads one key and proves that its id belongs to it. The id is the SHA-256 of the canonical JSON
// of the whole key object, so a change to any member, including unknown ones, changes the id.
Result<Key> Key::Parse(std::string_view keyid, const JsonValue& object) {
  if (!object.is_object()) return Fail(Malformed("key is not an object"));
  auto canonical = EncodeCanonical(object);
  if (!canonical) return Fail(canonical.error());
  std::string computed = DigestHex(EVP_sha256(), *canonical);
  // The comparison is exact, with no lowering of case as in CheckHashes. It comes first, so that
  // no key material is read under a wrong id.
  if (computed != keyid) {
    return Fail(
        Error::Wrap(fmt::format("key id {} is not the SHA-256 of the key's canonical form ({})",
                                keyid, computed),
                    {ErrKeyID()}));
  }
  Key key;
  key.id_ = std::string(keyid);
  auto keytype = StringMember(object, "keytype", "key");
  if (!keytype) return Fail(keytype.error());
  auto scheme = StringMember(object, "scheme", "key");
  if (!scheme) return Fail(scheme.error());
  auto keyval = Member(object, "keyval", JsonValue::Kind::kObject, "key");
  if (!keyval) return Fail(keyval.error());
  auto pub = StringMember(**keyval, "public", "keyval");
  if (!pub) return Fail(pub.error());
  key.keytype_ = *keytype;
  key.scheme_ = *scheme;

  openssl::EvpPkeyPtr pkey;
  // Ed25519 keys come as 32 raw bytes in hex; the other types come as PEM text and take the branch
  // below.
  if (*keytype == "ed25519") {
    if (*scheme != "ed25519") return Fail(Malformed("ed25519 key with scheme {}", Quote(*scheme)));
    auto raw = HexDecode(*pub);
    if (!raw || raw->size() != 32) return Fail(Malformed("ed25519 key is not 32 bytes of hex"));
    pkey.reset(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw->data()), 32));
    if (!pkey) return Fail(openssl::OpensslError("reading ed25519 key"));
  } else {
    // Key type and scheme are accepted only in these pairs. ECDSA keys may be named by the general
    // type or by the curve-specific one, but the scheme must agree with it.
    int want_type = 0;
    int want_bits = 0;
    if ((*keytype == "ecdsa" || *keytype == "ecdsa-sha2-nistp256") &&
        *scheme == "ecdsa-sha2-nistp256") {
      want_type = EVP_PKEY_EC, want_bits = 256;
    } else if ((*keytype == "ecdsa" || *keytype == "ecdsa-sha2-nistp384") &&
               *scheme == "ecdsa-sha2-nistp384") {
      want_type = EVP_PKEY_EC, want_bits = 384;
    } else if (*keytype == "rsa" && *scheme == "rsassa-pss-sha256") {
      want_type = EVP_PKEY_RSA;
    } else {
      return Fail(
          Malformed("unsupported key type {} with scheme {}", Quote(*keytype), Quote(*scheme)));
    }
    openssl::BioPtr bio(BIO_new_mem_buf(pub->data(), static_cast<int>(pub->size())));
    pkey.reset(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!pkey) return Fail(openssl::OpensslError("reading PEM public key"));
    // The PEM text states its own algorithm, so an RSA key labelled as ecdsa has to be caught
    // here; Verify picks the digest and padding from the scheme alone.
    if (EVP_PKEY_get_base_id(pkey.get()) != want_type) {
      return Fail(Malformed("{} key holds a key of another algorithm", *keytype));
    }
    int bits = EVP_PKEY_get_bits(pkey.get());
    if (want_type == EVP_PKEY_EC && bits != want_bits) {
      return Fail(Malformed("{} key is not on the scheme's curve", *scheme));
    }
    // RSA has no fixed size, only the lower bound from the rules; want_bits stays 0 for it.
    if (want_type == EVP_PKEY_RSA && bits < kMinRsaBits) {
      return Fail(Malformed("RSA key of {} bits is below {}", bits, kMinRsaBits));
    }
  }
  // Ownership moves from the unique handle to a shared one with the same release function, so
  // copies of a Key share one OpenSSL object.
  key.pkey_ = std::shared_ptr<evp_pkey_st>(pkey.release(), EVP_PKEY_free);
  return key;
}

Result<std::string> Key::PkixDer() const {
  if (!pkey_) return Fail(Error::New("key has not been initialized"));
  unsigned char* der = nullptr;
  // With a null pointer OpenSSL allocates the buffer itself. It must be freed with OPENSSL_free
  // once the bytes are copied.
  int n = i2d_PUBKEY(pkey_.get(), &der);
  if (n <= 0) return Fail(openssl::OpensslError("encoding public key"));
  std::string out(reinterpret_cast<char*>(der), n);
  OPENSSL_free(der);
  return out;
}

// Checks one signature over exactly the bytes given. A Key that did not come from Parse has no
// handle and gets an error instead of a crash.
Status Key::Verify(std::string_view message, std::string_view hex_signature) const {
  if (!pkey_) return Fail(Error::New("key has not been initialized"));
  auto sig = HexDecode(hex_signature);
  if (!sig) return Fail(Errorf("signature is not hex: {}", sig.error()));
  // Stays null for ed25519, because OpenSSL demands that no digest is named for that algorithm.
  const EVP_MD* md = nullptr;
  if (scheme_ == "ecdsa-sha2-nistp256" || scheme_ == "rsassa-pss-sha256") md = EVP_sha256();
  if (scheme_ == "ecdsa-sha2-nistp384") md = EVP_sha384();
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  // Owned by ctx once the setup call has filled it, so it must not be freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, pkey_.get()) != 1) {
    return Fail(openssl::OpensslError("preparing signature check"));
  }
  // An RSA key defaults to PKCS #1 v1.5 padding, so PSS has to be selected explicitly. The
  // automatic salt length accepts whatever length the signer used.
  if (scheme_ == "rsassa-pss-sha256" &&
      (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) != 1)) {
    return Fail(openssl::OpensslError("preparing RSA-PSS check"));
  }
  // The one-shot call is required: OpenSSL does not support Ed25519 through the update and final
  // steps.
  int ok =
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (ok != 1) {
    // A mismatch may leave entries in OpenSSL's per-thread error queue; clearing them keeps them
    // out of the report of a later, unrelated failure.
    ERR_clear_error();
    return Fail(Error::New("signature does not verify"));
  }
  return {};
}

// Produces the parts that VerifyRole needs without judging any signature. A malformed signature
// entry rejects the document, even if the remaining ones would reach the threshold.
Result<Envelope> ParseEnvelope(std::string_view bytes) {
  JsonParseOptions opts;
  opts.strict_utf8 = true;
  auto doc = ParseJson(bytes, opts);
  if (!doc) return Fail(Errorf("reading metadata: {}", doc.error()));
  Envelope env;
  // Runs before any lookup, since with a repeated name two readers could pick different values
  // from the same signed document.
  if (auto st = CheckUniqueNames(*doc); !st)
    return Fail(Error::Wrap(st.error().message(), {ErrMalformed()}));
  auto body = Member(*doc, "signed", JsonValue::Kind::kObject, "metadata");
  if (!body) return Fail(body.error());
  auto sigs = Member(*doc, "signatures", JsonValue::Kind::kArray, "metadata");
  if (!sigs) return Fail(sigs.error());
  for (const auto& s : (*sigs)->items()) {
    if (auto st = CheckUniqueNames(s); !st)
      return Fail(Error::Wrap(st.error().message(), {ErrMalformed()}));
    auto keyid = StringMember(s, "keyid", "signature");
    if (!keyid) return Fail(keyid.error());
    auto sig = StringMember(s, "sig", "signature");
    if (!sig) return Fail(sig.error());
    env.signatures.push_back({std::move(*keyid), std::move(*sig)});
  }
  // Copied out of doc, which ends with this function, while the envelope lives on.
  env.signed_body = **body;
  auto canonical = EncodeCanonical(env.signed_body);
  if (!canonical)
    return Fail(Error::Wrap(fmt::format("signed metadata: {}", canonical.error().message()),
                            {ErrMalformed(), canonical.error()}));
  // Signatures cover this form and not the received bytes, so white space and member order in the
  // file do not matter.
  env.canonical = std::move(*canonical);
  return env;
}

// Counts distinct authorized keys with a valid signature and compares the count with the
// threshold. Signatures by unknown keys, or by keys outside the role, are ignored rather than
// treated as errors, which allows a document to be signed for several roles or during a key
// change.
Status VerifyRole(const Envelope& env, const KeyMap& keys, const Role& role,
                  std::string_view name) {
  // Both sets hold views into env.signatures, which must therefore stay unchanged during the call.
  std::set<std::string_view> counted;
  std::set<std::string_view> repeated;
  for (const auto& s : env.signatures) {
    if (std::find(role.keyids.begin(), role.keyids.end(), s.keyid) == role.keyids.end()) continue;
    // With threshold 2 and two valid signatures by key A, counted stays at 1 and the check fails.
    // The note in the error then names A, since the number of signatures alone would look
    // sufficient.
    if (counted.contains(s.keyid)) {
      repeated.insert(s.keyid);
      continue;
    }
    auto key = keys.find(s.keyid);
    if (key == keys.end()) continue;
    // A key is entered only after a success, so an invalid signature does not block a later valid
    // one by the same key.
    if (key->second.Verify(env.canonical, s.sig)) counted.insert(s.keyid);
  }
  if (static_cast<int64_t>(counted.size()) >= role.threshold) return {};
  std::string note;
  if (!repeated.empty()) {
    note = fmt::format(" (key {} signed more than once and counts once)", *repeated.begin());
  }
  return Fail(Error::Wrap(
      fmt::format("{} metadata: {} valid signature(s) by distinct {} keys, threshold {}{}", name,
                  counted.size(), name, role.threshold, note),
      {ErrThreshold()}));
}

// Reads the members shared by all four types. The type is read first because it serves as the
// context in later errors. Expiry is only parsed here, not compared with the current time.
Result<Common> ParseCommon(const JsonValue& body) {
  Common c;
  auto type = StringMember(body, "_type", "metadata");
  if (!type) return Fail(type.error());
  c.type = *type;
  auto spec = StringMember(body, "spec_version", c.type);
  if (!spec) return Fail(spec.error());
  if (auto st = CheckSpecVersion(*spec); !st) return Fail(st.error());
  c.spec_version = *spec;
  auto version = IntMember(body, "version", c.type, 1);
  if (!version) return Fail(version.error());
  c.version = *version;
  auto expires = StringMember(body, "expires", c.type);
  if (!expires) return Fail(expires.error());
  auto t = ParseExpires(*expires);
  if (!t) return Fail(t.error());
  c.expires = *t;
  return c;
}

Result<Root> ParseRoot(const JsonValue& body) {
  auto common = ParseTyped(body, kRoot);
  if (!common) return Fail(common.error());
  Root root;
  // Fills just the base part of the object; the role-specific members follow.
  static_cast<Common&>(root) = std::move(*common);
  // Member fails both for a missing flag and for one of the wrong type. The second lookup
  // separates them: a missing flag keeps the default of Root, a wrong type is an error.
  auto cs = Member(body, "consistent_snapshot", JsonValue::Kind::kBool, "root");
  if (cs)
    root.consistent_snapshot = (*cs)->as_bool();
  else if (body.FindExact("consistent_snapshot") != nullptr)
    return Fail(cs.error());
  auto keys = ParseKeys(body, "root");
  if (!keys) return Fail(keys.error());
  root.keys = std::move(*keys);
  auto roles = Member(body, "roles", JsonValue::Kind::kObject, "root");
  if (!roles) return Fail(roles.error());
  // All four top-level roles must be present. Other names under "roles" are not read.
  for (std::string_view name : {kRoot, kTimestamp, kSnapshot, kTargets}) {
    auto obj = Member(**roles, name, JsonValue::Kind::kObject, "root roles");
    if (!obj) return Fail(obj.error());
    auto role = ParseRoleObject(**obj, fmt::format("root role {}", name));
    if (!role) return Fail(role.error());
    root.roles.emplace(std::string(name), std::move(*role));
  }
  return root;
}

Result<Timestamp> ParseTimestamp(const JsonValue& body) {
  auto common = ParseTyped(body, kTimestamp);
  if (!common) return Fail(common.error());
  Timestamp ts;
  static_cast<Common&>(ts) = std::move(*common);
  auto meta = ParseMeta(body, "timestamp");
  if (!meta) return Fail(meta.error());
  // ParseMeta has already checked every listed file, but only the snapshot entry is kept.
  auto snap = meta->find("snapshot.json");
  if (snap == meta->end()) return Fail(Malformed("timestamp: no meta for \"snapshot.json\""));
  ts.snapshot = snap->second;
  return ts;
}

Result<Snapshot> ParseSnapshot(const JsonValue& body) {
  auto common = ParseTyped(body, kSnapshot);
  if (!common) return Fail(common.error());
  Snapshot snap;
  static_cast<Common&>(snap) = std::move(*common);
  auto meta = ParseMeta(body, "snapshot");
  if (!meta) return Fail(meta.error());
  snap.meta = std::move(*meta);
  return snap;
}

// Reads top-level and delegated targets alike, since both carry the type "targets". The
// delegations member is optional and stays unset if absent.
Result<Targets> ParseTargets(const JsonValue& body) {
  auto common = ParseTyped(body, kTargets);
  if (!common) return Fail(common.error());
  Targets t;
  static_cast<Common&>(t) = std::move(*common);
  auto targets = Member(body, "targets", JsonValue::Kind::kObject, "targets");
  if (!targets) return Fail(targets.error());
  for (const auto& [path, obj] : (*targets)->members()) {
    std::string where = fmt::format("target {}", Quote(path));
    if (!obj.is_object()) return Fail(Malformed("{}: not an object", where));
    TargetInfo f;
    auto length = IntMember(obj, "length", where, 0);
    if (!length) return Fail(length.error());
    f.length = *length;
    auto hashes = Member(obj, "hashes", JsonValue::Kind::kObject, where);
    if (!hashes) return Fail(hashes.error());
    auto h = ParseHashes(**hashes, where);
    if (!h) return Fail(h.error());
    f.hashes = std::move(*h);
    // Kept as raw JSON without any check, for the caller to interpret.
    if (const JsonValue* custom = obj.FindExact("custom"); custom != nullptr) f.custom = *custom;
    t.targets.insert_or_assign(path, std::move(f));
  }
  if (const JsonValue* del = body.FindExact("delegations"); del != nullptr) {
    if (!del->is_object()) return Fail(Malformed("delegations is not an object"));
    Delegations d;
    auto keys = ParseKeys(*del, "delegations");
    if (!keys) return Fail(keys.error());
    d.keys = std::move(*keys);
    auto roles = Member(*del, "roles", JsonValue::Kind::kArray, "delegations");
    if (!roles) return Fail(roles.error());
    // Collects the names seen so far; the insert in the test below both records a name and detects
    // a repetition.
    std::set<std::string> names;
    for (const auto& r : (*roles)->items()) {
      DelegatedRole dr;
      auto name = StringMember(r, "name", "delegated role");
      if (!name) return Fail(name.error());
      // A role name becomes part of a file name in MetadataFileName, so separators and dot names
      // could lead out of the metadata directory, and a top-level name would collide with that
      // role's own file.
      if (name->empty() || !names.insert(*name).second ||
          name->find_first_of("/\\") != std::string::npos || *name == "." || *name == ".." ||
          *name == kRoot || *name == kTimestamp || *name == kSnapshot || *name == kTargets) {
        return Fail(Malformed(
            "delegated role name {} is empty, repeated, a top-level role or not a plain file name",
            Quote(*name)));
      }
      dr.name = *name;
      std::string where = fmt::format("delegated role {}", Quote(*name));
      auto role = ParseRoleObject(r, where);
      if (!role) return Fail(role.error());
      dr.role = std::move(*role);
      if (const JsonValue* term = r.FindExact("terminating"); term != nullptr) {
        if (!term->is_bool()) return Fail(Malformed("{}: terminating is not a boolean", where));
        dr.terminating = term->as_bool();
      }
      const JsonValue* paths = r.FindExact("paths");
      const JsonValue* prefixes = r.FindExact("path_hash_prefixes");
      // The comparison is true when both members are absent and also when both are present; either
      // way it would be unclear how the role selects its targets.
      if ((paths == nullptr) == (prefixes == nullptr)) {
        return Fail(Malformed("{}: needs exactly one of paths and path_hash_prefixes", where));
      }
      const JsonValue* list = paths != nullptr ? paths : prefixes;
      // An empty list is accepted. Such a role then matches no path in IsDelegatedPath.
      if (!list->is_array()) return Fail(Malformed("{}: path list is not an array", where));
      for (const auto& p : list->items()) {
        if (!p.is_string()) return Fail(Malformed("{}: paths must be strings", where));
        (paths != nullptr ? dr.paths : dr.path_hash_prefixes).push_back(p.text());
      }
      d.roles.push_back(std::move(dr));
    }
    t.delegations = std::move(d);
  }
  return t;
}

// Says whether this role may speak for a target, by path patterns or by prefixes of the path's
// hash. ParseTargets fills just one of the two lists, so in parsed metadata one of the parts below
// does nothing.
bool DelegatedRole::IsDelegatedPath(std::string_view target_path) const {
  for (const auto& pattern : paths) {
    auto want = Split(pattern, "/");
    auto have = Split(target_path, "/");
    if (want.size() != have.size()) continue;
    bool all = true;
    for (size_t i = 0; all && i < want.size(); ++i) all = MatchPart(want[i], have[i]);
    if (all) return true;
  }
  if (!path_hash_prefixes.empty()) {
    // The hash is taken over the path text, not over the content of the target, and compared as
    // hex.
    std::string hash = DigestHex(EVP_sha256(), target_path);
    for (const auto& prefix : path_hash_prefixes) {
      if (hash.starts_with(prefix)) return true;
    }
  }
  return false;
}

// The pointer refers into roles and becomes invalid when that vector changes or is destroyed. Null
// means that no role has this name.
const DelegatedRole* Delegations::Find(std::string_view name) const {
  for (const auto& r : roles) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Checks only what the metadata states: a length if present, and the known hashes if any are
// listed. With neither, any bytes pass, so the version inside the file still has to be compared by
// the caller.
Status VerifyMetaFile(const MetaFile& meta, std::string_view bytes, std::string_view what) {
  if (meta.length) {
    if (auto st = CheckLength(*meta.length, bytes, what); !st) return st;
  }
  return CheckHashes(meta.hashes, bytes, what, false);
}

// Stricter than VerifyMetaFile: the length is mandatory and at least one known hash must be
// listed. Length goes first because it is cheap and spares hashing a file of the wrong size.
Status VerifyTargetFile(const TargetInfo& target, std::string_view bytes, std::string_view what) {
  if (auto st = CheckLength(target.length, bytes, what); !st) return st;
  return CheckHashes(target.hashes, bytes, what, true);
}

// ("root", 3, true) gives "3.root.json". With version 0, or without consistent names, the result
// is "root.json", so callers can pass 0 when no version is known.
std::string MetadataFileName(std::string_view role, int64_t version, bool consistent) {
  if (!consistent || version <= 0) return fmt::format("{}.json", role);
  return fmt::format("{}.{}.json", version, role);
}

// The hash goes in front of the last path part, not of the whole path: "a/b/c.json" with hash
// "12ef" becomes "a/b/12ef.c.json", which keeps the directory layout.
std::string TargetFileName(std::string_view path, std::string_view hex_hash) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("{}.{}", hex_hash, path);
  return fmt::format("{}/{}.{}", path.substr(0, slash), hex_hash, path.substr(slash + 1));
}

}  // namespace varnel::tuf
