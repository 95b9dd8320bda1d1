/*
 * Reads TUF metadata files as keys and signatures of the log and checks one against the other.
 * Both constructors read the whole input into an envelope and parse its signed body; a key must
 * also pass the metadata check against itself before it is returned. Signature::Verify runs the
 * same check with the loaded root as the source of keys and roles, and canonical values are
 * rebuilt from the stored envelope.
 */
#include "tlog/pkg/pki/tuf/tuf.h"

#include <chrono>

#include "signing/pkg/cryptoutils/public_key.h"
#include "internal/json/canonical.h"

namespace varnel::pki::tuf {
namespace {

namespace core = varnel::tuf;

core::Time Now() {
  // Whole seconds, the precision core::Time is given here; the fraction is cut off, so 12:00:00.9
  // counts as 12:00:00.
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

// Built from the parsed envelope, so only keyid and sig of each signature are carried over.
// Signatures keep their file order; member order is left to the RFC 8785 encoder.
JsonValue EnvelopeJson(const core::Envelope& env) {
  JsonValue sigs = JsonValue::Array();
  for (const auto& s : env.signatures) {
    sigs.Push(JsonValue::Object(
        {{"keyid", JsonValue::String(s.keyid)}, {"sig", JsonValue::String(s.sig)}}));
  }
  return JsonValue::Object({{"signed", env.signed_body}, {"signatures", std::move(sigs)}});
}

// The signatures must reach the role's threshold with distinct keys of that
// role, and the metadata must not have expired. There is no version floor.
Status VerifyMetadata(const core::Envelope& env, const core::Common& meta, const core::Root& db) {
  // The metadata names its own role: a body of type "targets" is measured by the root's targets
  // keys and threshold, and a type without a role in the root is refused.
  auto role = db.roles.find(meta.type);
  if (role == db.roles.end()) return Fail(Errorf("role {} is not a role of the root", meta.type));
  if (auto st = core::VerifyRole(env, db.keys, role->second, meta.type); !st) return st;
  if (meta.IsExpired(Now())) {
    return Fail(Error::Wrap(fmt::format("{} metadata version {} expired", meta.type, meta.version),
                            {core::ErrExpired()}));
  }
  return {};
}

Result<core::Envelope> ReadEnvelope(Reader& in) {
  auto data = ReadAll(in);
  if (!data) return Fail(data.error());
  return core::ParseEnvelope(*data);
}

}  // namespace

Result<std::unique_ptr<Signature>> NewSignature(Reader& in) {
  auto env = ReadEnvelope(in);
  if (!env) return Fail(env.error());
  auto meta = core::ParseCommon(env->signed_body);
  if (!meta) return Fail(meta.error());
  // The body is parsed before this point because the envelope is moved away here.
  return std::make_unique<Signature>(std::move(*env), std::move(*meta));
}

Result<std::string> Signature::CanonicalValue() const {
  if (!signed_) return Fail(Error::New("tuf manifest has not been initialized"));
  return EncodeRfc8785(EnvelopeJson(*signed_));
}

Status Signature::Verify(Reader&, const pki::PublicKey& key,
                         const signature::VerifyOptions&) const {
  // A key of another format gives null here and is reported by its String().
  const auto* root = dynamic_cast<const PublicKey*>(&key);
  if (root == nullptr) return Fail(Errorf("invalid public key type for: {}", key.String()));
  if (!root->db()) return Fail(Error::New("tuf root has not been initialized"));
  if (!signed_) return Fail(Error::New("tuf manifest has not been initialized"));
  return VerifyMetadata(*signed_, *meta_, *root->db());
}

Result<std::unique_ptr<PublicKey>> NewPublicKey(Reader& in) {
  auto env = ReadEnvelope(in);
  if (!env) return Fail(env.error());
  auto root = core::ParseRoot(env->signed_body);
  if (!root) return Fail(root.error());
  // The root is both the metadata under test and the source of keys, so it must meet its own root
  // role.
  if (auto st = VerifyMetadata(*env, *root, *root); !st) return Fail(st.error());
  return std::make_unique<PublicKey>(std::move(*env), std::move(*root));
}

Result<std::string> PublicKey::CanonicalValue() const {
  if (!root_) return Fail(Error::New("tuf root has not been initialized"));
  return EncodeRfc8785(EnvelopeJson(*root_));
}

Result<std::vector<Identity>> PublicKey::Identities() const {
  if (!db_) return Fail(Error::New("tuf root has not been initialized"));
  std::vector<Identity> out;
  for (const auto& [id, key] : db_->keys) {
    auto der = key.PkixDer();
    // One key that cannot be converted fails the whole call; no partial list is returned.
    if (!der) return Fail(der.error());
    auto crypto = ParsePKIXPublicKey(*der);
    if (!crypto) return Fail(crypto.error());
    auto raw = MarshalPublicKeyToDER(*crypto);
    if (!raw) return Fail(raw.error());
    // Hashed before raw is moved into the identity below.
    std::string fingerprint = Sha256Hex(*raw);
    out.push_back({std::move(*crypto), std::move(*raw), std::move(fingerprint)});
  }
  return out;
}

}  // namespace varnel::pki::tuf
