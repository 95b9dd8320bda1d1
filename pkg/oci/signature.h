// One stored signature (a signature layer of the storage model): the signed
// payload as the layer's content, the signature in standard base64, the
// signer's certificate and the chain above it, the transparency-log bundle
// and the RFC 3161 timestamp as the layer's annotations. Values are
// immutable: rewriting a signature (see pkg/oci/mutate) makes a new one, and
// may be read from several threads at once.
//
// A Signature is a layer of the image model; the operations that follow from
// its payload and annotations have default forms here, which stored layers
// and in-memory signatures override where they know better.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/json/record.h"
#include "internal/ociimage/image.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "tlog/pkg/generated/models/log_entry_anon.h"

namespace varnel::oci {

// Annotation keys of a signature layer.
inline constexpr char kSignatureAnnotationKey[] = "dev.varnelproject.varnel/signature";
inline constexpr char kCertificateAnnotationKey[] = "dev.bramwick.varnel/certificate";
inline constexpr char kChainAnnotationKey[] = "dev.bramwick.varnel/chain";
inline constexpr char kBundleAnnotationKey[] = "dev.bramwick.varnel/bundle";
inline constexpr char kRFC3161TimestampAnnotationKey[] = "dev.bramwick.varnel/rfc3161timestamp";

// Layer media type of an image signature (a simple-signing document).
inline constexpr char kSimpleSigningMediaType[] =
    "application/vnd.dev.varnel.simplesigning.v1+json";

// What the log's signed entry timestamp signs.
struct PeltoPayload {
  JsonValue Body;  // as the log sent it
  int64_t IntegratedTime = 0;
  int64_t LogIndex = 0;
  std::string LogID;  // hex

  static const JsonRecord<PeltoPayload>& Describe();
};

// The log's promise of inclusion for one signature.
struct PeltoBundle {
  JsonBytes SignedEntryTimestamp;
  PeltoPayload Payload;

  static const JsonRecord<PeltoBundle>& Describe();
};

// A DER RFC 3161 timestamp response over the signature.
struct RFC3161Timestamp {
  JsonBytes SignedRFC3161Timestamp;

  static const JsonRecord<RFC3161Timestamp>& Describe();
};

// The bundle of a log entry; none when the entry carries no verification.
std::optional<PeltoBundle> EntryToBundle(const models::LogEntryAnon& entry);
// None when `timestamp` is empty.
std::optional<RFC3161Timestamp> TimestampToRFC3161Timestamp(std::string timestamp);

class Signature : public ociimage::Layer {
 public:
  // The layer's annotations.
  virtual Result<std::map<std::string, std::string>> Annotations() const = 0;
  // The signed payload bytes.
  virtual Result<std::string> Payload() const = 0;
  // The signature bytes in standard base64 (padded).
  virtual Result<std::string> Base64Signature() const = 0;
  // The signer's certificate; nullopt when the signature has none.
  virtual Result<std::optional<Certificate>> Cert() const = 0;
  // The certificates above the leaf, in order; empty when there are none.
  virtual Result<std::vector<Certificate>> Chain() const = 0;

  // The decoded signature bytes: Base64Signature, decoded.
  virtual Result<std::string> SignatureBytes() const;
  // The bundle annotation, decoded; none when absent or empty. Fails with
  // "unmarshaling bundle: ...".
  virtual Result<std::optional<PeltoBundle>> Bundle() const;
  // The timestamp annotation, decoded; none when absent or empty. Fails
  // with "unmarshaling RFC3161 timestamp bundle: ...".
  virtual Result<std::optional<oci::RFC3161Timestamp>> RFC3161Timestamp() const;

  // Layer operations of a payload stored uncompressed: both digests are the
  // payload's SHA-256, both streams its bytes; the media type is that of an
  // image signature.
  Result<ociimage::Hash> Digest() const override;
  Result<ociimage::Hash> DiffID() const override;
  Result<std::unique_ptr<Reader>> Compressed() const override;
  Result<std::unique_ptr<Reader>> Uncompressed() const override;
  Result<int64_t> Size() const override;
  Result<std::string> MediaType() const override;
};

using SignaturePtr = std::shared_ptr<const Signature>;

// The decoders behind Bundle and RFC3161Timestamp, for readers of an
// annotation table.
Result<std::optional<PeltoBundle>> BundleFromAnnotations(
    const std::map<std::string, std::string>& annotations);
Result<std::optional<oci::RFC3161Timestamp>> TimestampFromAnnotations(
    const std::map<std::string, std::string>& annotations);

}  // namespace varnel::oci
