/*
 * Turns the text of a key reference into a signer or a verifier. Prefixes are tried first, so a
 * PKCS#11 URI, a cluster secret or a GitLab variable set goes to its own source. What is left goes
 * to the KMS plug-ins, and only a provider-not-found error passes it on to the file, URL or
 * environment loader; other plug-in errors end the search. Private key text fetched on the way is
 * held in wrappers that overwrite it when they go out of scope.
 */
#include "pkg/signature/keys.h"

#include <openssl/crypto.h>

#include <vector>

#include "internal/base/strings.h"
#include "pkg/blob/blob.h"
#include "pkg/varnel/pkcs11key/pkcs11key.h"
#include "pkg/varnel/pkcs11key/pkcs11uri.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "internal/secret/secret_bytes.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/kms/kms.h"

namespace varnel::signature {
namespace {

constexpr std::string_view kPkcs11Prefix = "pkcs11:";
constexpr std::string_view kK8sPrefix = "k8s://";
constexpr std::string_view kGitlabPrefix = "gitlab";

// Secret values read from a store, wiped when done with.
struct WipedSecrets {
  std::map<std::string, std::string> data;
  ~WipedSecrets() {
    // OPENSSL_cleanse is used because a plain memset of memory about to be freed may be optimised
    // away. The map's keys are only field names and are left alone.
    for (auto& [k, v] : data) OPENSSL_cleanse(v.data(), v.size());
  }
  // A missing field reads as empty text instead of failing. A found value is a reference into
  // `data`, so it must not outlive this object.
  const std::string& Get(std::string_view key) {
    static const std::string kEmpty;
    auto it = data.find(std::string(key));
    return it == data.end() ? kEmpty : it->second;
  }
};

struct WipedString {
  std::string value;
  ~WipedString() { OPENSSL_cleanse(value.data(), value.size()); }
};


// "<store>://<ref>": the store's name and its reference.
Result<std::pair<std::string, std::string>> SplitStoreRef(const std::string& key_ref) {
  auto pieces = Split(key_ref, "://");
  if (pieces.size() < 2) {
    return Fail(Error::New("could not parse scheme, use <scheme>://<ref> format"));
  }
  return std::pair{std::string(pieces[0]), std::string(pieces[1])};
}

}  // namespace

Result<std::shared_ptr<SignerVerifier>> loadKey(const Context& ctx, const std::string& key_ref,
                                                const PassFunc& pf,
                                                const std::optional<LoadOptions>& opts) {
  // Loading comes before the password callback, so a missing file fails without anyone being asked
  // for a password.
  auto raw = LoadFileOrURL(ctx, key_ref);
  if (!raw) return Fail(raw.error());
  WipedString pem{std::move(*raw)};
  SecretBytes password;
  if (pf) {
    auto pass = pf(false);
    if (!pass) return Fail(pass.error());
    password = std::move(*pass);
  }
  return LoadPrivateKey(pem.value, password, opts);
}

Result<std::shared_ptr<SignerVerifier>> SignerVerifierFromKeyRef(
    const Context& ctx, const std::string& key_ref, const PassFunc& pf,
    const std::optional<LoadOptions>& opts, const KeyPairStores& stores) {
  if (key_ref.starts_with(kPkcs11Prefix)) {
    auto config = pkcs11key::NewPkcs11UriConfig();
    if (auto s = config.Parse(key_ref); !s) return Fail(Errorf("parsing pkcs11 uri: {}", s.error()));
    auto key = pkcs11key::GetKeyWithURIConfig(config, true);
    if (!key) return Fail(Errorf("opening pkcs11 token key: {}", key.error()));
    return std::shared_ptr<SignerVerifier>(std::move(*key));
  }
  if (key_ref.starts_with(kK8sPrefix)) {
    auto secret = stores.GetKeyPairSecret(ctx, key_ref);
    if (!secret) return Fail(secret.error());
    WipedSecrets data{std::move(*secret)};
    if (!data.data.empty()) {
      SecretBytes password(data.Get(kSecretPasswordData));
      return LoadPrivateKey(data.Get(kSecretPrivateKeyData), password, opts);
    }
    // A secret without data is no key pair: try the other readings.
  } else if (key_ref.starts_with(kGitlabPrefix)) {
    auto store_ref = SplitStoreRef(key_ref);
    if (!store_ref) return Fail(store_ref.error());
    const auto& [store, ref] = *store_ref;
    auto priv = stores.GetSecret(ctx, store, ref, kCIPrivateKeyName);
    if (!priv) return Fail(priv.error());
    // Wrapped before the password is fetched, so the early return on a failed second fetch
    // overwrites the key text too.
    WipedString pem{std::move(*priv)};
    auto pass = stores.GetSecret(ctx, store, ref, kCIPasswordName);
    if (!pass) return Fail(pass.error());
    WipedString pass_text{std::move(*pass)};
    SecretBytes password(pass_text.value);
    return LoadPrivateKey(pem.value, password, opts);
  }

  // A plain path such as "varnel.key" has no "://" and goes straight to the file loader without a
  // plug-in lookup.
  if (key_ref.find("://") != std::string::npos) {
    // A plug-in signer gets SHA-256 whatever `opts` holds, since those options are passed only to
    // the loading of private key text.
    auto sv = kms::Get(ctx, key_ref, Hash::kSHA256);
    if (sv) return std::shared_ptr<SignerVerifier>(std::move(*sv));
    // No provider: the reference is a URL or a file after all.
    if (sv.error().As<kms::ProviderNotFoundError>() == nullptr) {
      return Fail(Errorf("kms get: {}", sv.error()));
    }
  }
  return loadKey(ctx, key_ref, pf, opts);
}

Result<std::shared_ptr<Verifier>> PublicKeyFromKeyRefWithHashAlgo(const Context& ctx,
                                                                  const std::string& key_ref,
                                                                  Hash hash,
                                                                  const KeyPairStores& stores) {
  if (key_ref.starts_with(kK8sPrefix)) {
    auto secret = stores.GetKeyPairSecret(ctx, key_ref);
    if (!secret) return Fail(secret.error());
    WipedSecrets data{std::move(*secret)};
    // An empty secret matches none of the later prefixes and ends in VerifierForKeyRef with the
    // whole reference.
    if (!data.data.empty()) return LoadPublicKeyRaw(data.Get(kSecretPublicKeyData), hash);
  }
  if (key_ref.starts_with(kPkcs11Prefix)) {
    auto config = pkcs11key::NewPkcs11UriConfig();
    if (auto s = config.Parse(key_ref); !s) {
      return Fail(Errorf("parsing pkcs11 uri): {}", s.error()));
    }
    auto key = pkcs11key::GetKeyWithURIConfig(config, false);
    if (!key) return Fail(Errorf("opening pkcs11 token key: {}", key.error()));
    return std::shared_ptr<Verifier>(std::move(*key));
  }
  if (key_ref.starts_with(kGitlabPrefix)) {
    auto store_ref = SplitStoreRef(key_ref);
    if (!store_ref) return Fail(store_ref.error());
    auto pub = stores.GetSecret(ctx, store_ref->first, store_ref->second, kCIPublicKeyName);
    if (!pub) return Fail(pub.error());
    if (!pub->empty()) return LoadPublicKeyRaw(*pub, hash);
  }
  return VerifierForKeyRef(ctx, key_ref, hash);
}

Result<std::shared_ptr<Verifier>> VerifierForKeyRef(const Context& ctx, const std::string& key_ref,
                                                    Hash hash) {
  // Unlike the signer path, this offers plain paths to the plug-ins too, so it relies on kms::Get
  // answering them with ProviderNotFoundError.
  auto sv = kms::Get(ctx, key_ref, hash);
  if (sv) return std::shared_ptr<Verifier>(std::move(*sv));
  if (sv.error().As<kms::ProviderNotFoundError>() == nullptr) return Fail(sv.error());
  auto raw = LoadFileOrURL(ctx, key_ref);
  if (!raw) return Fail(raw.error());
  auto pub = UnmarshalPEMToPublicKey(*raw);
  if (!pub) return Fail(Errorf("pem to public key: {}", pub.error()));
  // The PEM carries a key but not the message hash, so the caller's choice is handed on; a
  // signature made with another hash will not verify.
  return LoadVerifierWithOpts(*pub, {WithHash(hash)});
}

Result<std::shared_ptr<Verifier>> LoadPublicKeyRaw(std::string_view pem, Hash hash) {
  auto pub = UnmarshalPEMToPublicKey(pem);
  if (!pub) return Fail(pub.error());
  return LoadVerifierWithOpts(*pub, {WithHash(hash)});
}

Result<std::string> PublicKeyPem(const PublicKeyProvider& provider, const PublicKeyOptions& opts) {
  auto pub = provider.PublicKey(opts);
  if (!pub) return Fail(pub.error());
  return MarshalPublicKeyToPEM(*pub);
}

}  // namespace varnel::signature
