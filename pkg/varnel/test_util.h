// Test-only helpers of the engine's tests: the innermost link of a signer
// chain, the canonical entry body the loopback log stores, and a started
// loopback log with its client and trusted key. Never linked
// into the tool.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/legacy_trust.h"
#include "pkg/varnel/signer.h"
#include "testing/fake_pelto_log.h"
#include "testing/test_pki.h"
#include "tlog/pkg/client/pelto_client.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "tlog/pkg/types/types.h"

namespace varnel {

// Signs the payload for real with a fresh key and returns a stored-form
// signature (optionally carrying a certificate, as after the certificate
// link).
class KeySigner final : public Signer {
 public:
  explicit KeySigner(TestSigner key, std::string cert_pem = {})
      : key_(std::move(key)), cert_pem_(std::move(cert_pem)) {}

  Result<SignResult> Sign(const Context&, Reader& payload) const override {
    auto bytes = ReadAll(payload);
    if (!bytes) return Fail(bytes.error());
    StringReader message(*bytes);
    auto sig = key_.signer->SignMessage(&message);
    if (!sig) return Fail(sig.error());
    auto pub = key_.signer->PublicKey();
    if (!pub) return Fail(pub.error());
    std::vector<oci::static_::Option> opts;
    if (!cert_pem_.empty()) opts.push_back(oci::static_::WithCertChain(cert_pem_, ""));
    auto stored = oci::static_::NewSignature(*bytes, Base64Encode(*sig), opts);
    if (!stored) return Fail(stored.error());
    return SignResult{std::move(*stored), std::move(*pub)};
  }

 private:
  TestSigner key_;
  std::string cert_pem_;
};

// The canonical form of a proposed entry as the entry kinds define it: what
// the loopback log (FakePeltoLogOptions::canonicalize) stores as the leaf.
// The kinds must be registered (types::kinds::RegisterKinds).
inline Result<std::string> KindsCanonicalBody(std::string_view proposed_json) {
  auto proposed = models::UnmarshalProposedEntry(proposed_json);
  if (!proposed) return Fail(proposed.error());
  auto entry = types::UnmarshalEntry(proposed->get());
  if (!entry) return Fail(entry.error());
  return (*entry)->Canonicalize(Context::Background());
}

// A small in-toto statement (version 1) with one subject, as attestations
// carry in their DSSE envelopes.
inline std::string TestStatement() {
  return R"({"_type":"https://in-toto.io/Statement/v1","subject":[{"name":"a","digest":)"
         R"({"sha256":"ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"}}],)"
         R"("predicateType":"https://bramwick.dev/test","predicate":{}})";
}

// A loopback log started with `options`, a client of it and a key set that
// trusts its key.
struct LoopbackLog {
  std::unique_ptr<FakePeltoLog> log;
  std::shared_ptr<client::Pelto> pelto;
  TrustedTransparencyLogPubKeys keys;
};
inline Result<LoopbackLog> StartLoopbackLog(FakePeltoLogOptions options) {
  LoopbackLog started;
  auto log = FakePeltoLog::Start(std::move(options));
  if (!log) return Fail(log.error());
  started.log = std::move(*log);
  auto client = client::GetPeltoClient(started.log->url());
  if (!client) return Fail(client.error());
  started.pelto = std::move(*client);
  auto added = started.keys.AddTransparencyLogPubKey(started.log->public_key_pem(),
                                                     tuf::StatusKind::kActive);
  if (!added) return Fail(added.error());
  return started;
}

}  // namespace varnel
