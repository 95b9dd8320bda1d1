// Version 0.0.2 of the "intoto" kind, the default: a DSSE envelope split
// into payload type, payload and signature items, each signature with the
// PEM of the X.509 key that verifies it. Every signature must verify with
// some key, both when the entry is made and when it is read. The canonical
// body keeps the signature items, the envelope's and the payload's SHA-256,
// but not the payload.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "signing/pkg/signature/dsse/envelope.h"
#include "tlog/pkg/generated/models/intoto_v002_schema.h"
#include "tlog/pkg/types/types.h"

namespace varnel::types::intoto::v002 {

inline constexpr std::string_view kAPIVersion = "0.0.2";

class V002Entry final : public EntryImpl {
 public:
  models::IntotoV002Schema IntotoObj;

  std::string APIVersion() const override { return std::string(kAPIVersion); }
  Result<std::string> ArtifactHash() const override;
  Result<std::string> Canonicalize(const Context& ctx) override;
  Result<models::ProposedEntryPtr> CreateFromArtifactProperties(
      const Context& ctx, const ArtifactProperties& props) override;
  Result<std::vector<std::string>> IndexKeys() const override;
  Status Insertable() const override;
  Status Unmarshal(const models::ProposedEntry& entry) override;
  Result<PublicKeys> Verifiers() const override;

  // "algorithm:value" of the payload digest as stored; empty without one.
  std::string AttestationKey() const;
  // AttestationKey and the decoded payload of an entry read from a proposal.
  std::pair<std::string, std::optional<std::string>> AttestationKeyValue() const;

 private:
  varnel::dsse::Envelope env_;
};

std::unique_ptr<EntryImpl> NewEntry();
// Sets "0.0.2" into the kind's version map.
void Register();

Status DecodeEntry(const models::SpecValue& input, models::IntotoV002Schema* out);

}  // namespace varnel::types::intoto::v002
