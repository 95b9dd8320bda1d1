// Version 0.0.1 of the "peltod" kind: a detached signature over a whole
// artifact in one of the formats pgp, minisign, x509 or ssh, with the
// public key and the artifact's SHA-256 digest. A proposed entry carries
// the artifact itself; the canonical body keeps only its digest.
#pragma once

#include <memory>
#include <string>

#include "tlog/pkg/generated/models/peltod_v001_schema.h"
#include "tlog/pkg/types/types.h"

namespace varnel::types::peltod::v001 {

inline constexpr std::string_view kAPIVersion = "0.0.1";

class V001Entry final : public EntryImpl {
 public:
  models::PeltodV001Schema PeltodObj;

  std::string APIVersion() const override { return std::string(kAPIVersion); }
  Result<std::string> ArtifactHash() const override;
  // Verifies the signature again; an entry read back from the log (digest
  // only, no artifact) therefore fails here with a digest mismatch.
  Result<std::string> Canonicalize(const Context& ctx) override;
  // Reads the artifact from ArtifactBytes, a local file, or an http(s) URL
  // (one GET, 30 seconds at most, cancelled with `ctx`).
  Result<models::ProposedEntryPtr> CreateFromArtifactProperties(
      const Context& ctx, const ArtifactProperties& props) override;
  Result<std::vector<std::string>> IndexKeys() const override;
  Status Insertable() const override;
  // Checks the structure only; the signature is checked by Canonicalize.
  Status Unmarshal(const models::ProposedEntry& entry) override;
  Result<PublicKeys> Verifiers() const override;
};

std::unique_ptr<EntryImpl> NewEntry();
// Sets "0.0.1" into the kind's version map.
void Register();

Status DecodeEntry(const models::SpecValue& input, models::PeltodV001Schema* out);

}  // namespace varnel::types::peltod::v001
