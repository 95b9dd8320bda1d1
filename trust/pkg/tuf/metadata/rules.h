// The rules this system applies to TUF metadata where the TUF specification
// leaves a choice to the implementation. They are pinned here, in one place,
// and every check of the metadata core follows them:
//
// - Signed bytes: signatures and key ids are computed over EncodeCanonical
//   (canonical.h) of the `signed` member as parsed; a document that form
//   cannot represent exactly (fractional or exponent numbers, integers beyond
//   2^53-1 in magnitude, a member name repeated in one object) is refused,
//   so that the RFC 8785 form of an accepted document states the same
//   values.
// - Key ids: a key is usable only under the id that is the lower-case hex
//   SHA-256 of the canonical form of its key object as written (every member
//   of it, "keyid_hash_algorithms" included when present); any other id is
//   an error when the key is loaded.
// - Keys: "ed25519" (scheme "ed25519", 32-byte key in hex);
//   "ecdsa" or "ecdsa-sha2-nistp256"/"ecdsa-sha2-nistp384" key types with the
//   scheme of the same name, key as PEM SubjectPublicKeyInfo on that curve,
//   ASN.1 DER signatures hashed with SHA-256 / SHA-384; "rsa" with scheme
//   "rsassa-pss-sha256", PEM SubjectPublicKeyInfo of at least
//   kMinRsaBits bits, PSS with MGF1-SHA-256 and any salt length. Signatures
//   are hex. Other key types and schemes are refused when the key is loaded.
// - Thresholds: at least 1; only valid signatures by keys listed for the
//   role count, each key once however often it signed.
// - Versions are integers from 1; spec_version must be "1.<minor>" or
//   "1.<minor>.<patch>" (major version 1).
// - Expiry: "expires" must be "YYYY-MM-DDTHH:MM:SSZ"; metadata is expired
//   when the reference time (fixed at the start of an update) is at or past
//   it.
// - Root rotation: each new root must be exactly the next version and be
//   signed by a threshold of the old root's root keys and of its own; at
//   most kMaxRootRotations new roots are asked for in one update (the
//   update then goes on from the last one taken); the trusted
//   root's expiry is checked after rotation, and rotation is allowed only
//   before timestamp metadata has been loaded (so timestamp and snapshot
//   metadata signed by rotated-out keys are dropped by simply failing to
//   verify).
// - Target and metadata hashes: the algorithms "sha256" and "sha512" are
//   checked; other algorithm names are ignored, but a target must list at
//   least one of the two. Lengths, when given, must match exactly.
// - Delegated target paths: a pattern matches a target path with the same
//   number of "/"-separated parts when each part matches in the shell
//   manner ("*" and "?" never cross "/"); path_hash_prefixes match the
//   lower-case hex SHA-256 of the target path. A target search visits at
//   most kMaxDelegatedRoles roles (top-level targets included).
//
// Where log entries carry TUF metadata as keys and signatures (the "tuf"
// key format), the same checks apply with these choices: the role is the
// one the body's `_type` names, looked up in the root as written; there is
// no version floor; expiry is judged against the clock when the check
// runs; canonical values are RFC 8785 JSON (EncodeRfc8785) of the whole
// envelope, signatures listed with their "keyid" and "sig" only.
#pragma once

namespace varnel::tuf {

inline constexpr int kMaxRootRotations = 32;
inline constexpr int kMinRsaBits = 2048;
inline constexpr int kMaxDelegatedRoles = 32;

}  // namespace varnel::tuf
