/*
 * Connects the key-pair store interface to the cluster and CI services, behind one shared
 * stateless object.
 */
#include "pkg/signature/key_stores.h"

#include "internal/base/format.h"
#include "pkg/varnel/git/git.h"
#include "pkg/varnel/kubernetes/secret.h"

namespace varnel::signature {
namespace {

class ServiceKeyPairStores final : public KeyPairStores {
 public:
  Result<std::map<std::string, std::string>> GetKeyPairSecret(
      const Context& ctx, std::string_view ref) const override {
    auto secret = kubernetes::GetKeyPairSecret(ctx, ref);
    if (!secret) return Fail(secret.error());
    // Moved rather than copied, so no second copy of the key data is left behind for a caller that
    // wipes what it reads.
    return std::move(secret->data);
  }

  Result<std::string> GetSecret(const Context& ctx, std::string_view store, std::string_view ref,
                                std::string_view name) const override {
    const git::Git* provider = git::GetProvider(store);
    if (provider == nullptr) return Fail(Errorf("unknown key-pair store: {}", Quote(store)));
    return provider->GetSecret(ctx, ref, name);
  }
};

}  // namespace

const KeyPairStores& DefaultKeyPairStores() {
  // Built on first use; callers only borrow the reference.
  static const ServiceKeyPairStores stores;
  return stores;
}

}  // namespace varnel::signature
