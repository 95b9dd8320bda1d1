// Key references: one text naming a key, turned into a signer for signing
// or a verifier for verification.
//
// A reference is a file path, an http(s) URL, "env://NAME", a cluster
// secret ("k8s://"), a GitLab CI variable set ("gitlab://"), a KMS plug-in
// reference ("<plugin>://<key>") or a PKCS#11 URI ("pkcs11:"). A reference
// with "://" whose plug-in is not installed is read as a URL or file, so a
// mistyped plug-in name ends in the file loader's error for the whole
// reference. Private keys are the tool's encrypted key files; public keys are
// PEM. Nothing here retries or logs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/signature/key_stores.h"
#include "pkg/varnel/keys/key_file.h"
#include "signing/pkg/signature/hash.h"
#include "signing/pkg/signature/options.h"
#include "signing/pkg/signature/signer.h"

namespace varnel::signature {

// The signer a reference names. `pf` gives the key file's password (not
// called for cluster and CI stores, which keep the password beside the
// key); an empty `pf` means the empty password. `opts` are the key file's
// load options (see LoadPrivateKey).
Result<std::shared_ptr<SignerVerifier>> SignerVerifierFromKeyRef(
    const Context& ctx, const std::string& key_ref, const PassFunc& pf,
    const std::optional<LoadOptions>& opts = std::nullopt,
    const KeyPairStores& stores = DefaultKeyPairStores());

// The verifier a reference names, using `hash` for messages.
Result<std::shared_ptr<Verifier>> PublicKeyFromKeyRefWithHashAlgo(
    const Context& ctx, const std::string& key_ref, Hash hash,
    const KeyPairStores& stores = DefaultKeyPairStores());

// The verifier of a KMS reference, or else of the public-key PEM that the
// reference loads as a file, URL or environment variable.
Result<std::shared_ptr<Verifier>> VerifierForKeyRef(const Context& ctx, const std::string& key_ref,
                                                    Hash hash);

// A verifier of public-key PEM bytes.
Result<std::shared_ptr<Verifier>> LoadPublicKeyRaw(std::string_view pem, Hash hash);

// The PEM of a provider's public key.
Result<std::string> PublicKeyPem(const PublicKeyProvider& provider,
                                 const PublicKeyOptions& opts = {});

// Loads an encrypted key file from a file, URL or environment variable and
// decrypts it with the password `pf` gives (asked without confirmation).
Result<std::shared_ptr<SignerVerifier>> loadKey(const Context& ctx, const std::string& key_ref,
                                                const PassFunc& pf,
                                                const std::optional<LoadOptions>& opts);

}  // namespace varnel::signature
