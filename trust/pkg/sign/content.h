// What bundle assembly signs: plain data (the bundle carries a message
// signature over its digest), data known only by its digest (the same
// message signature, for a stream hashed while it was read, so that a large
// artifact is never held whole) or a DSSE payload (the bundle carries the
// envelope). Content says which bytes are signed and how the signature
// goes into the bundle message.
#pragma once

#include <string>

#include "signing/pkg/signature/algorithm_registry.h"
#include "trust/protos/bundle.pb.h"

namespace varnel::sign {

using BundleMessage = dev::bramwick::bundle::v1::Bundle;

class Content {
 public:
  virtual ~Content() = default;
  // Puts the signed content into `message`.
  virtual void Bundle(BundleMessage& message, const std::string& signature,
                      const std::string& digest, signature::HashAlgorithm hash) const = 0;
  // The bytes that are signed.
  virtual std::string PreAuthEncoding() const = 0;
};

// Signed as it is; the bundle holds a message signature with its digest.
struct PlainData final : Content {
  std::string Data;

  explicit PlainData(std::string data) : Data(std::move(data)) {}
  void Bundle(BundleMessage& message, const std::string& signature, const std::string& digest,
              signature::HashAlgorithm hash) const override;
  std::string PreAuthEncoding() const override { return Data; }
};

// Data known only by its digest: the key pair signs `Digest` as a prehash
// (Keypair::SignDigest), and the bundle holds a message signature exactly
// as PlainData of the same bytes would give. `Hash` must be the key pair's
// hash; bundle assembly refuses any other.
struct PrehashedData final : Content {
  std::string Digest;
  signature::HashAlgorithm Hash;

  PrehashedData(std::string digest, signature::HashAlgorithm hash)
      : Digest(std::move(digest)), Hash(hash) {}
  void Bundle(BundleMessage& message, const std::string& signature, const std::string& digest,
              signature::HashAlgorithm hash) const override;
  // Empty: nothing but the digest is known, and the digest is what is signed.
  std::string PreAuthEncoding() const override { return {}; }
};

// A DSSE payload: its pre-authentication encoding is signed and the bundle
// holds the envelope (one signature, no key id).
struct DSSEData final : Content {
  std::string Data;
  std::string PayloadType;

  DSSEData(std::string data, std::string payload_type)
      : Data(std::move(data)), PayloadType(std::move(payload_type)) {}
  void Bundle(BundleMessage& message, const std::string& signature, const std::string& digest,
              signature::HashAlgorithm hash) const override;
  std::string PreAuthEncoding() const override;
};

}  // namespace varnel::sign
