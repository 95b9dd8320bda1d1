// The front-end of the "intoto" kind (in-toto attestations in DSSE
// envelopes), with two versions: "0.0.2", the default, and "0.0.1".
//
// Without a version, CreateProposedEntry builds an entry of every version
// and returns them chained (ProposedIntotoEntryIterator), the default first;
// only the default must succeed, other failures are logged and skipped.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "signing/pkg/signature/dsse/envelope.h"
#include "tlog/pkg/types/types.h"

namespace varnel::types::intoto {

inline constexpr std::string_view kKind = "intoto";
inline constexpr std::string_view kInTotoPayloadType = "application/vnd.in-toto+json";

std::shared_ptr<VersionEntryFactoryMap> VersionMap();
std::unique_ptr<TypeImpl> New();

// A chain of proposed entries of several versions; acts as its own entry.
class ProposedIntotoEntryIterator final : public models::ProposedEntry {
 public:
  ProposedIntotoEntryIterator(models::ProposedEntryPtr entry, models::ProposedEntryPtr next)
      : entry_(std::move(entry)), next_(std::move(next)) {}

  models::ProposedEntryPtr Get() const { return entry_; }
  bool HasNext() const { return next_ != nullptr; }
  models::ProposedEntryPtr GetNext() const { return next_; }

  Status ContextValidate(const ValidationContext& ctx = {},
                         const FormatRegistry* formats = nullptr) const override {
    return entry_->ContextValidate(ctx, formats);
  }
  std::string Kind() const override { return entry_->Kind(); }
  void SetKind(std::string_view kind) override { entry_->SetKind(kind); }
  Status Validate(const FormatRegistry* formats = nullptr) const override {
    return entry_->Validate(formats);
  }
  Result<std::string> MarshalJSON() const override { return entry_->MarshalJSON(); }

 private:
  models::ProposedEntryPtr entry_;
  models::ProposedEntryPtr next_;
};

// The payload digest of an entry's content ("algorithm:value"): lower-cased
// for ArtifactHash (an error naming `not_initialized` without a complete
// digest), as stored for AttestationKey (empty without one).
template <typename Content>
Result<std::string> PayloadHashKey(const std::optional<Content>& content,
                                   std::string_view not_initialized) {
  if (!content || !content->PayloadHash || !content->PayloadHash->Algorithm ||
      !content->PayloadHash->Value) {
    return Fail(Error::New(std::string(not_initialized)));
  }
  return HashKey(*content->PayloadHash->Algorithm, *content->PayloadHash->Value);
}
template <typename Content>
std::string AttestationKeyOf(const std::optional<Content>& content) {
  if (!content || !content->PayloadHash) return "";
  const auto& h = *content->PayloadHash;
  return h.Algorithm.value_or("") + ":" + h.Value.value_or("");
}

// The largest payload size (in bytes, estimated from the base64 text as
// length / 4 * 3) whose attestation is handed out for storage.
inline constexpr size_t kMaxAttestationSize = 100 * 1024;

// The decoded payload of `env` with `key`; nothing (and a log line) when
// the payload is too large or not standard base64.
std::pair<std::string, std::optional<std::string>> AttestationKeyValue(
    std::string key, const varnel::dsse::Envelope& env);

}  // namespace varnel::types::intoto
