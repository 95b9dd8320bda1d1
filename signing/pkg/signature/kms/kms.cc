/*
 * Finds the provider for a key reference. AddProvider fills a process-wide table under an
 * exclusive lock, and Get searches it under a shared one. A reference that no prefix matches goes
 * to the plug-in client, whose errors about a bad reference or an absent program are turned into a
 * typed not-found error.
 */
#include "signing/pkg/signature/kms/kms.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "internal/process/process.h"
#include "signing/pkg/signature/kms/plugin_client.h"

namespace varnel::kms {
namespace {

struct ProviderTable {
  std::shared_mutex mu;
  std::map<std::string, ProviderInit> providers;
};

ProviderTable& Table() {
  static ProviderTable* table = new ProviderTable();
  return *table;
}

}  // namespace

Error NewProviderNotFoundError(const std::string& ref) {
  auto detail = std::make_shared<ProviderNotFoundError>();
  detail->ref = ref;
  return Error::Typed("no kms provider found for key reference: " + ref, std::move(detail));
}

void AddProvider(const std::string& prefix, ProviderInit init) {
  auto& t = Table();
  std::unique_lock lock(t.mu);
  t.providers[prefix] = std::move(init);
}

Result<std::shared_ptr<SignerVerifier>> Get(const Context& ctx, const std::string& key_ref,
                                            signature::Hash hash,
                                            const signature::RPCOptions& opts) {
  auto& t = Table();
  std::shared_lock lock(t.mu);
  // Prefixes are tried in sorted order, so of "a" and "ab" the shorter wins for "abc". The lock is
  // held while init runs, so init must not call AddProvider.
  for (const auto& [prefix, init] : t.providers) {
    if (key_ref.starts_with(prefix)) return init(ctx, key_ref, hash, opts);
  }
  auto client = cliplugin::LoadSignerVerifier(ctx, key_ref, hash, opts);
  if (!client) {
    const Error& err = client.error();
    if (err.Is(ErrNotFound()) || err.Is(cliplugin::ErrorInputKeyResourceID())) {
      return Fail(Errorf("{}: {}", NewProviderNotFoundError(key_ref), err));
    }
    return Fail(err);
  }
  return std::make_shared<cliplugin::PluginClient>(std::move(*client));
}

}  // namespace varnel::kms
