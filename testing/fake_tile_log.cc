/*
 * Answers POSTed entry requests as a small transparency log running inside the test process. Start
 * makes fresh keys, writes the public one as PEM, registers one catch-all POST handler and starts
 * the server. Handle checks path and content type, has EntryFor build the entry, then appends its
 * JSON to both the body list and the Merkle tree before signing a checkpoint over the new root.
 * Bodies, tree and fault switches are shared between test and server threads under one mutex.
 */
#include "testing/fake_tile_log.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <utility>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/openssl/owned.h"
#include "testing/test_pki.h"
#include "tlog2/pkg/generated/protobuf/entry.pb.h"
#include "trust/protos/pelto.pb.h"
#include "trust/protos/protojson.h"

namespace varnel {
namespace {

namespace v1 = dev::bramwick::pelto::v1;
namespace v2 = dev::bramwick::pelto::v2;

std::string Sha256(std::string_view data) {
  unsigned char out[32];
  EVP_Digest(data.data(), data.size(), out, nullptr, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// SubjectPublicKeyInfo DER of the public half. The note's key hash, the log id and the PEM derive
// from these bytes, so a client holding the PEM can recompute the other two.
std::string SpkiDer(const signature::PrivateKey& key) {
  return openssl::I2d(i2d_PUBKEY, key.evp()).value_or("");
}

// The log's entry for a request, or an error the log answers with 400.
Result<v2::Entry> EntryFor(const v2::CreateEntryRequest& req) {
  v2::Entry entry;
  // Handle copies the version and kind from the entry into the answer's kind_version, so the
  // answer and the logged body agree.
  entry.set_api_version("0.0.2");
  if (req.has_hashed_peltod_request_v002()) {
    const auto& r = req.hashed_peltod_request_v002();
    if (r.digest().empty() || r.signature().content().empty() || !r.signature().has_verifier()) {
      return Fail(Error::New("digest, signature and verifier are required"));
    }
    entry.set_kind("hashedpeltod");
    auto* spec = entry.mutable_spec()->mutable_hashed_peltod_v002();
    spec->mutable_data()->set_algorithm(dev::bramwick::common::v1::SHA2_256);
    spec->mutable_data()->set_digest(r.digest());
    *spec->mutable_signature() = r.signature();
    return entry;
  }
  if (req.has_dsse_request_v002()) {
    const auto& r = req.dsse_request_v002();
    if (r.envelope().signatures().empty() || r.verifiers().empty()) {
      return Fail(Error::New("an envelope with signatures and verifiers is required"));
    }
    entry.set_kind("dsse");
    auto* spec = entry.mutable_spec()->mutable_dsse_v002();
    spec->mutable_payloadhash()->set_algorithm(dev::bramwick::common::v1::SHA2_256);
    spec->mutable_payloadhash()->set_digest(Sha256(r.envelope().payload()));
    for (int i = 0; i < r.envelope().signatures_size(); ++i) {
      auto* sig = spec->add_signatures();
      // Verifiers pair with signatures by position, and the last one serves any signatures left
      // over: 3 signatures with 2 verifiers use verifiers 0, 1 and 1. The check above excludes an
      // empty list, so the index cannot be -1.
      sig->set_content(r.envelope().signatures(i).sig());
      *sig->mutable_verifier() = r.verifiers(std::min(i, r.verifiers_size() - 1));
    }
    return entry;
  }
  return Fail(Error::New("the request holds no entry"));
}

}  // namespace

// The log's checkpoint key and a stranger's, for the wrong-key fault.
class FakeTileLog::Keys {
 public:
  static Result<std::unique_ptr<Keys>> Make() {
    auto keys = std::make_unique<Keys>();
    for (auto* k : {&keys->log_, &keys->stranger_}) {
      auto made = GenerateTestSigner(TestKeyType::kEcP256);
      if (!made) return Fail(made.error());
      k->priv = std::move(made->key);
      k->signer = std::move(made->signer);
      k->spki = SpkiDer(k->priv);
    }
    return keys;
  }

  // A C2SP note: the text, a blank line, and the origin's signature line
  // with the ECDSA key hash (the first 4 bytes of SHA-256 of the SPKI).
  Result<std::string> SignNote(const std::string& text, const std::string& origin,
                               bool stranger) const {
    const Key& k = stranger ? stranger_ : log_;
    StringReader message(text);
    auto sig = k.signer->SignMessage(&message);
    if (!sig) return Fail(sig.error());
    // Key hash and signature are encoded as one base64 value. With the stranger's key both parts
    // change, so the line names a key the client does not know.
    const std::string raw = Sha256(k.spki).substr(0, 4) + *sig;
    // The text must already end in a newline; the one added here then makes the blank line. The
    // three escaped bytes are an em dash in UTF-8.
    return text + "\n\xE2\x80\x94 " + origin + " " + Base64Encode(raw) + "\n";
  }

  std::string log_id() const { return Sha256(log_.spki); }
  const signature::PrivateKey& log_key() const { return log_.priv; }

 private:
  struct Key {
    signature::PrivateKey priv;
    std::shared_ptr<signature::SignerVerifier> signer;
    std::string spki;
  };
  Key log_;
  Key stranger_;
};

Result<std::unique_ptr<FakeTileLog>> FakeTileLog::Start(FakeTileLogOptions options) {
  std::unique_ptr<FakeTileLog> log(new FakeTileLog());
  log->options_ = std::move(options);
  auto keys = Keys::Make();
  if (!keys) return Fail(keys.error());
  log->keys_ = std::move(*keys);
  // PEM of the public key, for clients that load the log's key.
  const std::string der = SpkiDer(log->keys_->log_key());
  std::string b64 = Base64Encode(der);
  log->public_key_pem_ = "-----BEGIN PUBLIC KEY-----\n";
  // PEM wraps base64 at 64 characters: a P-256 key is 91 bytes of DER, hence 124 characters, split
  // into lines of 64 and 60.
  for (size_t i = 0; i < b64.size(); i += 64) log->public_key_pem_ += b64.substr(i, 64) + "\n";
  log->public_key_pem_ += "-----END PUBLIC KEY-----\n";

  log->server_ = log->options_.tls ? std::make_unique<TestServer>(*log->options_.tls)
                                   : std::make_unique<TestServer>();
  auto* self = log.get();
  log->server_->routes().Post(".*", [self](const httplib::Request& req, httplib::Response& res) {
    self->Handle(req, res);
  });
  if (auto st = log->server_->Start(); !st) return Fail(st.error());
  return log;
}

// Members are destroyed in reverse order of declaration, so the mutex, bodies and tree would go
// before the server that uses them; it is stopped first. The pointer is null if Start failed
// before creating it.
FakeTileLog::~FakeTileLog() {
  if (server_) server_->Stop();
}

std::string FakeTileLog::url() const { return server_->url() + options_.base_path; }

void FakeTileLog::SetFaults(const FakeTileLogFaults& faults) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = faults;
}

size_t FakeTileLog::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bodies_.size();
}

std::string FakeTileLog::canonical_body(size_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  return index < bodies_.size() ? bodies_[index] : "";
}

void FakeTileLog::Handle(const httplib::Request& req, httplib::Response& res) {
  FakeTileLogFaults faults;
  {
    // One copy serves the whole request, so a SetFaults call midway touches later requests only,
    // and the delay runs without the lock.
    std::lock_guard<std::mutex> lock(mu_);
    faults = faults_;
  }
  // The delay precedes the checks, so refusals are late too. If Pause returns false, the handler
  // leaves without filling in an answer.
  if (faults.delay.count() > 0 && !server_->Pause(faults.delay)) return;
  auto fail = [&res](int status, std::string_view message) {
    res.status = status;
    res.set_content(std::string(message), "text/plain");
  };
  if (req.path != options_.base_path + "/api/v2/log/entries") return fail(404, "not found");
  if (req.get_header_value("Content-Type") != "application/json") {
    return fail(415, "Content-Type must be application/json");
  }
  auto request = ParseProtoJson<v2::CreateEntryRequest>(req.body);
  if (!request) return fail(400, request.error().message());
  auto entry = EntryFor(*request);
  if (!entry) return fail(400, entry.error().message());
  auto body = ProtoToJson(*entry);
  if (!body) return fail(500, body.error().message());

  // Held to the end so that index, size, root, proof and checkpoint describe the same tree when
  // requests overlap.
  std::lock_guard<std::mutex> lock(mu_);
  // Taken before the append, so it is zero-based: the first entry has index 0 in a tree of size 1
  // and an empty proof, the second index 1 in size 2 with one hash.
  const uint64_t index = bodies_.size();
  bodies_.push_back(*body);
  tree_.Append(*body);
  const uint64_t size = tree_.size();
  const std::string root = tree_.Root();
  auto checkpoint =
      keys_->SignNote(fmt::format("{}\n{}\n{}\n", options_.origin, size, Base64Encode(root)),
                      options_.origin, faults.sign_with_other_key);
  if (!checkpoint) return fail(500, checkpoint.error().message());

  v1::TransparencyLogEntry tle;
  tle.set_log_index(static_cast<int64_t>(index));
  tle.mutable_log_id()->set_key_id(keys_->log_id());
  tle.mutable_kind_version()->set_kind(entry->kind());
  tle.mutable_kind_version()->set_version(entry->api_version());
  tle.set_integrated_time(static_cast<int64_t>(std::time(nullptr)));
  if (!faults.omit_proof) {
    auto* proof = tle.mutable_inclusion_proof();
    proof->set_log_index(static_cast<int64_t>(index));
    proof->set_root_hash(root);
    proof->set_tree_size(static_cast<int64_t>(size));
    const std::vector<std::string> path = *tree_.InclusionProof(index, size);
    for (const auto& h : path) proof->add_hashes(h);
    proof->mutable_checkpoint()->set_envelope(*checkpoint);
  }
  tle.set_canonicalized_body(*body);
  auto answer = ProtoToJson(tle);
  if (!answer) return fail(500, answer.error().message());
  // Position 1 is just after the opening brace. The trailing comma stays valid because the log id
  // and kind, set above, still follow.
  if (faults.unknown_member) answer->insert(1, R"("shardHint":"x",)");
  // Only successful requests get here; the refusals above keep their own status.
  res.status = faults.status;
  res.set_content(*answer, "application/json");
}

}  // namespace varnel
