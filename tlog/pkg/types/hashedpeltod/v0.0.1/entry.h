// Version 0.0.1 of the "hashedpeltod" kind: a signature over an artifact's
// digest (SHA-256, SHA-384 or SHA-512) with the X.509 public key,
// certificate or chain that verifies it. The artifact never reaches the
// log. Reading an entry checks its signature; the canonical body holds the
// digest, the signature and the key's freshly written PEM.
#pragma once

#include <memory>
#include <string>

#include "tlog/pkg/generated/models/hashedpeltod_v001_schema.h"
#include "tlog/pkg/types/types.h"

namespace varnel::types::hashedpeltod::v001 {

inline constexpr std::string_view kAPIVersion = "0.0.1";

class V001Entry final : public EntryImpl {
 public:
  models::HashedpeltodV001Schema HashedPeltodObj;

  std::string APIVersion() const override { return std::string(kAPIVersion); }
  Result<std::string> ArtifactHash() const override;
  Result<std::string> Canonicalize(const Context& ctx) override;
  Result<models::ProposedEntryPtr> CreateFromArtifactProperties(
      const Context& ctx, const ArtifactProperties& props) override;
  Result<std::vector<std::string>> IndexKeys() const override;
  Status Insertable() const override;
  Status Unmarshal(const models::ProposedEntry& entry) override;
  Result<PublicKeys> Verifiers() const override;
};

std::unique_ptr<EntryImpl> NewEntry();
// Sets "0.0.1" into the kind's version map.
void Register();

// The spec of an envelope as a typed record: a record is copied, a JSON
// object decoded member by member (members of the wrong type count as
// absent); `out` changes only on success.
Status DecodeEntry(const models::SpecValue& input, models::HashedpeltodV001Schema* out);

}  // namespace varnel::types::hashedpeltod::v001
