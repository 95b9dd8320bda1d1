/*
 * Implements the front-end of the intoto kind on top of BasicType and decides which attestations
 * are handed out for storage. A request that names a version goes to the base class and gives one
 * entry; a request without one builds the default version first, then tries the others and links
 * the results into a chain. The version list, the default and the shared version map have to
 * agree, since the chain is built by looking up each listed version in turn.
 */
#include "tlog/pkg/types/intoto/intoto.h"

#include <fmt/format.h>

#include <vector>

#include "internal/encoding/encoding.h"
#include "tlog/pkg/client/logger.h"

namespace varnel::types::intoto {
namespace {

// The order here is the order of the entries that follow the default in a chain.
const std::vector<std::string>& Versions() {
  static const std::vector<std::string> versions{"0.0.2", "0.0.1"};
  return versions;
}
constexpr std::string_view kDefaultVersion = "0.0.2";

const KindInfo& Info() {
  static const KindInfo info{std::string(kKind),
                             std::string(kDefaultVersion),
                             IsEnvelope<models::Intoto>,
                             "cannot unmarshal non-Intoto types",
                             false,
                             "fetching Intoto version implementation"};
  return info;
}

class BaseIntotoType final : public BasicType {
 public:
  BaseIntotoType() : BasicType(Info(), VersionMap()) {}

  bool IsSupportedVersion(std::string_view version) const override {
    for (const auto& v : Versions()) {
      if (v == version) return true;
    }
    return false;
  }
  std::vector<std::string> SupportedVersions() const override { return Versions(); }

  Result<models::ProposedEntryPtr> CreateProposedEntry(const Context& ctx, std::string_view version,
                                                       const ArtifactProperties& props) override {
    if (!version.empty()) return BasicType::CreateProposedEntry(ctx, version, props);
    auto impl = type_.VersionedUnmarshal(nullptr, kDefaultVersion);
    if (!impl)
      return Fail(Errorf("fetching default Intoto version implementation: {}", impl.error()));
    auto head = (*impl)->CreateFromArtifactProperties(ctx, props);
    if (!head) return Fail(Errorf("creating default Intoto entry: {}", head.error()));
    std::vector<models::ProposedEntryPtr> chain{*head};
    // The default is already at the head, so it is skipped here to avoid a second copy. A version
    // that fails is logged and left out.
    for (const auto& v : Versions()) {
      if (v == kDefaultVersion) continue;
      auto other = type_.VersionedUnmarshal(nullptr, v);
      if (!other) {
        client::Logger().Error(
            fmt::format("fetching Intoto version ({}) implementation: {}", v, other.error()));
        continue;
      }
      auto entry = (*other)->CreateFromArtifactProperties(ctx, props);
      if (!entry) {
        client::Logger().Error(
            fmt::format("error creating Intoto entry of version ({}): {}", v, entry.error()));
        continue;
      }
      chain.push_back(*entry);
    }
    models::ProposedEntryPtr next;
    // Links are built from the back because each takes its successor in the constructor. With two
    // entries, i is 1 once and wraps the last one with no successor; with just the default the
    // loop does not run and the head has no next.
    for (size_t i = chain.size(); i-- > 1;) {
      next = std::make_shared<ProposedIntotoEntryIterator>(chain[i], next);
    }
    return std::make_shared<ProposedIntotoEntryIterator>(chain[0], next);
  }
};

}  // namespace

std::shared_ptr<VersionEntryFactoryMap> VersionMap() {
  static const auto map = std::make_shared<SemVerEntryFactoryMap>();
  return map;
}

std::unique_ptr<TypeImpl> New() { return std::make_unique<BaseIntotoType>(); }

std::pair<std::string, std::optional<std::string>> AttestationKeyValue(
    std::string key, const varnel::dsse::Envelope& env) {
  // Estimated from the text length, so an oversized payload is turned away before it is decoded.
  // Padding counts as data: 136532 characters give 102399 and pass the limit of 102400, while
  // 136536 give 102402 and are skipped.
  const size_t size = env.Payload.size() / 4 * 3;
  if (size > kMaxAttestationSize) {
    client::Logger().Infof(fmt::format(
        "Skipping attestation storage, size {} is greater than max {}", size, kMaxAttestationSize));
    return {"", std::nullopt};
  }
  auto decoded = Base64Decode(env.Payload);
  if (!decoded) {
    client::Logger().Infof(fmt::format("could not decode envelope payload: {}", decoded.error()));
    return {"", std::nullopt};
  }
  return {std::move(key), std::move(*decoded)};
}

}  // namespace varnel::types::intoto
