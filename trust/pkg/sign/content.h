// What bundle assembly signs: plain data (the bundle carries a message
// signature over its digest) or a DSSE payload (the bundle carries the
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
