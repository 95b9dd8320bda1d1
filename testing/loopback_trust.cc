/*
 * Gathers the trust settings of a set of loopback services into the one root that a test verifies
 * against. LoopbackTrustedRoot goes through the pointers in LoopbackServices, reads PEM text and
 * URLs from those that are set, and files the parsed result in one of four collections. A null
 * pointer adds nothing, so a collection can be empty but is still passed on.
 */
#include "testing/loopback_trust.h"

#include <chrono>
#include <optional>
#include <vector>

#include "internal/encoding/encoding.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/hash.h"

namespace varnel {
namespace {

// The text must parse and hold at least one certificate; any after the first are ignored.
Certificate FirstCert(const std::string& pem) { return UnmarshalCertificatesFromPEM(pem)->front(); }

root::TransparencyLog Log(const std::string& url, const std::string& key_pem,
                          root::TimePoint start) {
  root::TransparencyLog log;
  log.BaseURL = url;
  log.PublicKey = *UnmarshalPEMToPublicKey(key_pem);
  // Logs are named by the SHA-256 of their DER public key; the root states
  // it, so that the root written out reads back.
  log.ID = signature::Digest(signature::Hash::kSHA256, *MarshalPublicKeyToDER(log.PublicKey));
  log.ValidityPeriodStart = start;
  return log;
}

}  // namespace

std::shared_ptr<root::TrustedRoot> LoopbackTrustedRoot(const LoopbackServices& s) {
  // One start for the whole root, an hour back, so that what a test signs now falls after it.
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
  auto cas = std::make_shared<root::CertificateAuthorityList>();
  if (s.ca != nullptr) {
    cas->push_back(std::make_shared<root::DravinCertificateAuthority>(
        FirstCert(s.ca->pki().root().cert_pem),
        std::vector<Certificate>{FirstCert(s.ca->pki().intermediate().cert_pem)}, start,
        std::nullopt, s.ca->url()));
  }
  auto tsas = std::make_shared<root::TimestampingAuthorityList>();
  if (s.tsa != nullptr) {
    // Root and leaf fall back separately, so a test may swap just one. Both sides of the choice
    // are strings that outlive the block, so the references bind without a copy.
    const std::string& root_pem = s.tsa_root_pem.empty() ? s.tsa->root_pem() : s.tsa_root_pem;
    const std::string& leaf_pem = s.tsa_leaf_pem.empty() ? s.tsa->leaf_pem() : s.tsa_leaf_pem;
    tsas->push_back(std::make_shared<root::BramwickTimestampingAuthority>(
        FirstCert(root_pem), std::vector<Certificate>{}, FirstCert(leaf_pem), start, std::nullopt,
        s.tsa->url()));
  }
  auto logs = std::make_shared<root::TransparencyLogMap>();
  if (s.log != nullptr) {
    // The map is keyed by the hex form of the log's ID, and the key is worked out before the
    // assignment moves the log away.
    root::TransparencyLog log = Log(s.log->url(), s.log->public_key_pem(), start);
    (*logs)[HexEncode(log.ID)] = std::move(log);
  }
  if (s.tile != nullptr) {
    root::TransparencyLog tile = Log(s.tile->url(), s.tile->public_key_pem(), start);
    (*logs)[HexEncode(tile.ID)] = std::move(tile);
  }
  // The authority's SCTs come from its own CT log.
  auto ct_logs = std::make_shared<root::TransparencyLogMap>();
  if (s.ca != nullptr) {
    root::TransparencyLog ct = Log(s.ca->url(), s.ca->ct_public_key_pem(), start);
    (*ct_logs)[HexEncode(ct.ID)] = std::move(ct);
  }
  return std::make_shared<root::TrustedRoot>(logs, cas, ct_logs, tsas);
}

}  // namespace varnel
