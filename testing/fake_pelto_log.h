// A transparency log for tests that speaks the log's first-generation REST
// API on loopback, with real cryptography: entries go into an RFC 6962
// Merkle tree, answers carry inclusion proofs against the current tree and a
// checkpoint in signed-note form, every entry gets a signed entry timestamp,
// and all signatures are ECDSA P-256 over SHA-256 with a key made at start.
//
// Served under an optional base path ("/prefix/api/v1/log/..."):
//   POST /api/v1/log/entries            201 (ETag, Location) or 409 (Location)
//   GET  /api/v1/log/entries?logIndex=N 200 or 404
//   GET  /api/v1/log/entries/{uuid}     200 or 404 (64- or 80-hex UUIDs)
//   POST /api/v1/log/entries/retrieve   entries by UUID, index or content
//   POST /api/v1/index/retrieve         UUIDs by artifact hash ("sha256:...")
//   GET  /api/v1/log/publicKey          PEM ("application/x-pem-file")
//   GET  /api/v1/log                    tree head
//   GET  /api/v1/log/proof              consistency proof
//
// A proposed entry is accepted when it is a JSON object with "kind",
// "apiVersion" and an object "spec"; its canonical form is its compact JSON
// with members sorted at every depth, unless the options give the kinds'
// own canonicalisation. Two entries with the same canonical
// form are the same entry. The artifact hashes an index search finds are the
// {"algorithm": a, "value": v} objects anywhere in a spec.
//
// Fault switches make the next answers fail on purpose, or slow.
//
// Test-only code: never link it into the tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/merkle/merkle.h"
#include "testing/test_server.h"

namespace varnel {

struct FakePeltoLogOptions {
  // Prefix of every route: "" or "/something".
  std::string base_path;
  // Serve HTTPS with this material instead of HTTP.
  std::optional<TestServerTls> tls;
  // The log's name in checkpoints and on their signature line.
  std::string origin = "pelto.test";
  int64_t tree_id = 3904496407287907110;
  // The canonical form of a proposed entry (its leaf) as the entry kinds
  // define it, or an error the log answers with 400. Unset: the generic
  // form below (members sorted).
  std::function<Result<std::string>(std::string_view)> canonicalize;
  // The integrated time (Unix seconds) a new entry gets. Unset: now.
  std::function<int64_t()> integrated_time;
};

struct FakePeltoFaults {
  // The next `fail_next` requests are answered with `fail_status` (a JSON
  // error body), with "Retry-After: <retry_after>" when that is non-empty.
  int fail_next = 0;
  int fail_status = 503;
  std::string retry_after;
  // Every answer, failing or not, waits this long first.
  std::chrono::milliseconds delay{0};
};

class FakePeltoLog {
 public:
  static Result<std::unique_ptr<FakePeltoLog>> Start(FakePeltoLogOptions options = {});
  ~FakePeltoLog();

  FakePeltoLog(const FakePeltoLog&) = delete;
  FakePeltoLog& operator=(const FakePeltoLog&) = delete;

  // Server URL including the base path ("http://127.0.0.1:PORT/prefix").
  std::string url() const;
  TestServer& server() { return *server_; }

  const std::string& public_key_pem() const { return public_key_pem_; }
  // Hex SHA-256 of the DER public key: the log ID of every entry.
  const std::string& log_id() const { return log_id_; }
  // First four bytes of the same digest, big-endian: the checkpoint key hash.
  uint32_t key_hash() const { return key_hash_; }
  std::string tree_id_text() const;

  void SetFaults(const FakePeltoFaults& faults);
  // Requests that reached the log, faults included.
  size_t request_count() const { return server_->request_count(); }

  // Number of entries; canonical body of entry i.
  size_t size() const;
  std::string canonical_body(size_t index) const;

  // Adds an entry directly (as a POST would) and gives its 80-hex UUID.
  Result<std::string> Add(std::string_view proposed_entry_json);

  // The canonical form of a proposed entry, or an error for one the log
  // would refuse.
  static Result<std::string> Canonicalize(std::string_view proposed_entry_json);

 private:
  struct Entry {
    std::string body;       // canonical bytes
    std::string leaf_hash;  // raw 32 bytes
    int64_t integrated_time = 0;
    std::vector<std::string> artifact_hashes;  // "sha256:hex"
  };
  class Signer;

  FakePeltoLog() = default;
  void Route();
  void Handle(const httplib::Request& req, httplib::Response& res);

  // The callers hold mu_.
  std::string RootLocked(size_t size) const;
  std::string CheckpointLocked(size_t size) const;
  std::string EntryJsonLocked(size_t index) const;
  std::optional<size_t> FindUuidLocked(std::string_view uuid) const;
  // Adds an entry given in its canonical form.
  Result<std::pair<size_t, bool>> AddLocked(std::string canonical);
  std::string UuidLocked(size_t index) const;

  // The canonical form of a proposed entry by the log's own rules. Needs no
  // lock: it is called before taking mu_, so that concurrent clients are
  // not serialised by reading their entries.
  Result<std::string> CanonicalBody(std::string_view proposed_entry_json) const;

  FakePeltoLogOptions options_;
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<Signer> signer_;
  std::string public_key_pem_;
  std::string log_id_;
  uint32_t key_hash_ = 0;

  mutable std::mutex mu_;
  FakePeltoFaults faults_;
  std::vector<Entry> entries_;
  std::map<std::string, size_t> by_leaf_;  // raw leaf hash -> index
  merkle::Tree tree_;                      // of the entries' leaf hashes
};

}  // namespace varnel
