// Bundle assembly: sign one piece of content with a key pair and build a
// v0.3 bundle around the signature, with a certificate from the
// certificate authority (or the key's hint), RFC 3161 timestamps and log
// entries; given trust material, the new bundle is verified before it is
// returned, so a caller never writes out a bundle that would not verify.
//
// The services are called one after another, in the order given, under
// the caller's Context; the first failure ends the assembly and no bundle
// is returned (a log entry may already have been made).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "trust/pkg/root/trusted_material.h"
#include "trust/pkg/sign/certificate.h"
#include "trust/pkg/sign/content.h"
#include "trust/pkg/sign/keypair.h"
#include "trust/pkg/sign/timestamping.h"
#include "trust/pkg/sign/transparency.h"

namespace varnel::sign {

// The major API versions these clients speak, for service selection.
inline constexpr std::array<uint32_t, 1> DravinAPIVersions = {1};
inline constexpr std::array<uint32_t, 1> TimestampAuthorityAPIVersions = {1};
inline constexpr std::array<uint32_t, 2> PeltoAPIVersions = {1, 2};

inline constexpr char kBundleMediaType03[] = "application/vnd.dev.bramwick.bundle.v0.3+json";

struct BundleAssemblyOptions {
  // None: the bundle names the key by its hint.
  std::shared_ptr<const sign::CertificateProvider> CertificateProvider;
  const sign::CertificateProviderOptions* CertificateProviderOptions = nullptr;
  std::vector<std::shared_ptr<const TimestampAuthority>> TimestampAuthorities;
  std::vector<std::shared_ptr<Transparency>> TransparencyLogs;
  // None: a context that never ends.
  std::optional<varnel::Context> Context;
  // None: the bundle is returned unverified.
  std::shared_ptr<const root::TrustedMaterial> TrustedRoot;
};

// Errors: "must provide a keypair for signing, like EphemeralKeypair", any
// service's or the key pair's error unchanged, "timestamp from <URL> does
// not verify with the trusted timestamping authorities: ..." (given trust
// material) and the verifier's error.
Result<BundleMessage> Bundle(const Content& content, const Keypair* keypair,
                             BundleAssemblyOptions opts);

}  // namespace varnel::sign
