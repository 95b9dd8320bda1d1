// Trust material of the older, per-item road: transparency-log and CT-log
// keys (from a file named by the environment, else the legacy TUF client's
// targets) collected by log ID, the timestamp authority's certificate chain,
// the current TUF client's options as the environment and the TUF cache set
// them, and the two loaders that fetch the trusted root and the signing
// configuration with those options.
//
// Nothing here keeps state: every call builds new key sets and records, and
// a failure of one key or target ends the whole load. What is returned is
// only read afterwards and may be shared between threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/signature/key.h"
#include "signing/pkg/tuf/tuf.h"
#include "trust/pkg/root/signing_config.h"
#include "trust/pkg/root/trusted_material.h"
#include "trust/pkg/tuf/client.h"

namespace varnel {

struct TransparencyLogPubKey {
  signature::PublicKey PubKey;
  // An expired key still verifies; the check that uses it says so.
  tuf::StatusKind Status = tuf::StatusKind::kActive;
};

struct TrustedTransparencyLogPubKeys {
  // Log ID (GetTransparencyLogID) to key.
  std::map<std::string, TransparencyLogPubKey> Keys;

  // Adds the key of the first PEM block under its log ID; the same key
  // added again replaces the earlier entry.
  Status AddTransparencyLogPubKey(std::string_view pem, tuf::StatusKind status);
};

// The lower-case hex SHA-256 of the key's PKIX (SubjectPublicKeyInfo) DER.
Result<std::string> GetTransparencyLogID(const signature::PublicKey& key);

// Log keys: BRAMWICK_PELTO_PUBLIC_KEY's file, else the legacy TUF targets of
// usage Pelto (fallback "pelto.pub"). Never an empty set.
Result<TrustedTransparencyLogPubKeys> GetPeltoPubs(const Context& ctx);
// CT-log keys: BRAMWICK_CT_LOG_PUBLIC_KEY_FILE's file, else the legacy TUF
// targets of usage CTFE (fallback "ctfe.pub"). Never an empty set.
Result<TrustedTransparencyLogPubKeys> GetCTLogPubs(const Context& ctx);

struct TSACertificates {
  Certificate LeafCert;
  std::vector<Certificate> IntermediateCerts;
  std::vector<Certificate> RootCert;
};

// (context, usage, target names) -> the targets' contents.
using TufTargetFetcher = std::function<Result<std::string>(const Context&, tuf::UsageKind,
                                                           const std::vector<std::string>&)>;

// The TSA chain from BRAMWICK_TSA_CERTIFICATE_FILE's file, else from
// `cert_chain_path` when not empty, else from the legacy TUF targets
// "tsa_leaf.crt.pem", "tsa_root.crt.pem" and the "tsa_intermediate_N.crt.pem"
// that exist (N = 0, 1, ...), read through `fetcher`. Exactly one leaf and at
// least one root.
Result<TSACertificates> GetTSACerts(const Context& ctx, const std::string& cert_chain_path,
                                    const TufTargetFetcher& fetcher);

// The contents of the legacy TUF targets of `usage` (else of the fallback
// names that exist), each followed by a line feed.
Result<std::string> GetTufTargets(const Context& ctx, tuf::UsageKind usage,
                                  const std::vector<std::string>& names);

// The trusted root from the current TUF client with the environment's
// options; it refreshes itself in the background until the process ends.
Result<std::shared_ptr<const root::TrustedMaterial>> TrustedRoot();
// The signing configuration from the current TUF client with the
// environment's options.
Result<root::SigningConfig> SigningConfig();

// The raw bytes of the first signature of a DSSE envelope.
Result<std::string> GetDSSESigBytes(std::string_view envelope_json);

namespace internal {
// The options TrustedRoot and SigningConfig use: DefaultOptions with
// TUF_ROOT, TUF_MIRROR (else remote.json's "mirror") and, for a mirror other
// than the default, TUF_ROOT_JSON's file or the cached root.json.
Result<tuf::Options> SetTUFOpts();
}  // namespace internal

}  // namespace varnel
