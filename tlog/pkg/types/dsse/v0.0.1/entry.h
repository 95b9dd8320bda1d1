// Version 0.0.1 of the "dsse" kind: a signed DSSE envelope (any payload
// type) with the X.509 keys that verify its signatures.
//
// A proposed entry carries the envelope text and one verifier per
// signature; reading it pairs every signature with a key that verifies it
// and turns the spec into its canonical form: the SHA-256 of the envelope
// text and of the payload, and the signatures sorted by their text, each
// with the PEM of its key. For in-toto payloads the statement's subject and
// material digests become extra index keys.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signing/pkg/signature/dsse/envelope.h"
#include "tlog/pkg/generated/models/dsse_v001_schema.h"
#include "tlog/pkg/pki/x509/x509.h"
#include "tlog/pkg/types/types.h"

namespace varnel::types::dsse::v001 {

inline constexpr std::string_view kAPIVersion = "0.0.1";
inline constexpr std::string_view kInTotoPayloadType = "application/vnd.in-toto+json";

class V001Entry final : public EntryImpl {
 public:
  models::DSSEV001Schema DSSEObj;

  std::string APIVersion() const override { return std::string(kAPIVersion); }
  Result<std::string> ArtifactHash() const override;
  Result<std::string> Canonicalize(const Context& ctx) override;
  Result<models::ProposedEntryPtr> CreateFromArtifactProperties(
      const Context& ctx, const ArtifactProperties& props) override;
  Result<std::vector<std::string>> IndexKeys() const override;
  Status Insertable() const override;
  Status Unmarshal(const models::ProposedEntry& entry) override;
  Result<PublicKeys> Verifiers() const override;

 private:
  std::optional<varnel::dsse::Envelope> env_;
  std::vector<std::string> extracted_index_keys_;
  bool is_insertable_ = false;
};

std::unique_ptr<EntryImpl> NewEntry();
// Sets "0.0.1" into the kind's version map.
void Register();

Status DecodeEntry(const models::SpecValue& input, models::DSSEV001Schema* out);

// The key that verified each signature text of the envelope. Keys are
// tried in order while some signature is unverified (later keys are not
// even parsed); each must verify one, and is taken for the first it
// verifies in envelope order; every signature needs a key.
// PublicKeyBytes, then the local files of PublicKeyPaths (a URL with a
// scheme is refused).
Result<std::vector<std::string>> ReadEnvelopeKeys(const ArtifactProperties& props);

using KeyBySignature = std::map<std::string, std::shared_ptr<pki::x509::PublicKey>>;
Result<KeyBySignature> VerifyEnvelope(const std::vector<std::string>& keys,
                                      const varnel::dsse::Envelope& env);

// "algorithm:value" of every digest of an in-toto statement's subjects, in
// document order; an error when the bytes are not such a statement. With
// `materials`, the statement's predicate must also be readable as one with
// "materials", whose digests follow (else an error, the subjects' digests
// lost).
Result<std::vector<std::string>> StatementSubjectDigests(std::string_view statement);
Result<std::vector<std::string>> PredicateMaterialDigests(std::string_view statement);

}  // namespace varnel::types::dsse::v001
