// Version 0.0.1 of the "intoto" kind: a DSSE envelope kept as its JSON text
// with exactly one X.509 public key. Nothing is verified when an entry is
// made; reading a proposed entry accepts it when at least one signature
// verifies with the key. The canonical body keeps the envelope's and the
// payload's SHA-256 and the key's PEM. Index keys never fail (problems are
// logged).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "signing/pkg/signature/dsse/envelope.h"
#include "tlog/pkg/generated/models/intoto_v001_schema.h"
#include "tlog/pkg/pki/x509/x509.h"
#include "tlog/pkg/types/types.h"

namespace varnel::types::intoto::v001 {

inline constexpr std::string_view kAPIVersion = "0.0.1";

class V001Entry final : public EntryImpl {
 public:
  models::IntotoV001Schema IntotoObj;

  std::string APIVersion() const override { return std::string(kAPIVersion); }
  Result<std::string> ArtifactHash() const override;
  Result<std::string> Canonicalize(const Context& ctx) override;
  Result<models::ProposedEntryPtr> CreateFromArtifactProperties(
      const Context& ctx, const ArtifactProperties& props) override;
  Result<std::vector<std::string>> IndexKeys() const override;
  Status Insertable() const override;
  Status Unmarshal(const models::ProposedEntry& entry) override;
  Result<PublicKeys> Verifiers() const override;

  std::string AttestationKey() const;
  std::pair<std::string, std::optional<std::string>> AttestationKeyValue() const;

 private:
  Status ValidateEntry();

  std::shared_ptr<pki::x509::PublicKey> key_obj_;
  varnel::dsse::Envelope env_;
};

std::unique_ptr<EntryImpl> NewEntry();
// Sets "0.0.1" into the kind's version map.
void Register();

Status DecodeEntry(const models::SpecValue& input, models::IntotoV001Schema* out);

}  // namespace varnel::types::intoto::v001
