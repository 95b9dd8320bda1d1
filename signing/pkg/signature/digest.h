// The digest rule: how a message, or a digest supplied as an option, becomes
// the bytes a key family signs or checks.
//
// A hashed message is streamed through the hash in chunks (never held whole)
// and read exactly once; only the no-hash case (pure Ed25519) reads the whole
// message into memory. A supplied digest leaves the message unread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/hash.h"
#include "signing/pkg/signature/options.h"

namespace varnel::signature {

// The hashes each key family accepts, in the order printed in errors.
inline constexpr std::array<Hash, 4> ecdsaSupportedHashFuncs = {Hash::kSHA256, Hash::kSHA512,
                                                                Hash::kSHA384, Hash::kSHA224};
inline constexpr std::array<Hash, 5> ecdsaSupportedVerifyHashFuncs = {
    Hash::kSHA256, Hash::kSHA512, Hash::kSHA384, Hash::kSHA224, Hash::kSHA1};
inline constexpr std::array<Hash, 3> rsaSupportedHashFuncs = {Hash::kSHA256, Hash::kSHA384,
                                                              Hash::kSHA512};
inline constexpr std::array<Hash, 4> rsaSupportedVerifyHashFuncs = {Hash::kSHA1, Hash::kSHA256,
                                                                    Hash::kSHA384, Hash::kSHA512};
inline constexpr std::array<Hash, 1> ed25519SupportedHashFuncs = {Hash::kNone};
inline constexpr std::array<Hash, 1> ed25519phSupportedHashFuncs = {Hash::kSHA512};

// A list of accepted hashes; nullopt accepts every hash, an empty list none.
using HashList = std::optional<std::span<const Hash>>;

struct ComputedDigest {
  std::string digest;
  Hash hash = Hash::kNone;  // the hash used
};

// The digest to sign: a supplied digest (checked against the hash's size)
// or the message hashed with the hash named by the options, else
// `default_hash`. Fails with "unsupported hash algorithm: %q not in %v" when
// the hash is not in `supported`, "unexpected length of digest for hash
// function specified", or the errors of hashMessage.
Result<ComputedDigest> ComputeDigestForSigning(Reader* message, Hash default_hash,
                                               HashList supported, const SignOptions& opts);

// The same rule over verify options.
Result<ComputedDigest> ComputeDigestForVerifying(Reader* message, Hash default_hash,
                                                 HashList supported, const VerifyOptions& opts);

// Hashes the stream with `hash` ("message cannot be nil" when null; read
// errors wrapped as "hashing message: %w"), or with kNone returns its bytes
// (read errors unchanged).
Result<std::string> hashMessage(Reader* message, Hash hash);

// True when no list is given or `hash` is a member.
bool isSupportedAlg(Hash hash, HashList supported);

}  // namespace varnel::signature
