// A tile-based transparency log for tests that answers the write endpoint
// on loopback, with real cryptography: each accepted request becomes an
// entry (the log's Entry message in protobuf JSON) appended to an RFC 6962
// Merkle tree, and the answer is a TransparencyLogEntry whose inclusion
// proof leads to the root named by a checkpoint the log signs as a C2SP
// note (ECDSA P-256 over SHA-256, key made at start).
//
// Served under an optional base path:
//   POST /api/v2/log/entries   201 and the entry; 400 for a request that is
//                              not a CreateEntryRequest; 415 without
//                              "Content-Type: application/json"
//
// Fault switches make the next answers wrong on purpose.
//
// Test-only code: never link it into the tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/merkle/merkle.h"
#include "testing/test_server.h"

namespace varnel {

struct FakeTileLogOptions {
  std::string base_path;  // "" or "/something"
  std::optional<TestServerTls> tls;
  // The log's name: the checkpoint's first line and its signature line.
  std::string origin = "tile.log.test";
};

struct FakeTileLogFaults {
  int status = 201;                    // status of a successful answer
  bool unknown_member = false;         // the answer carries a member the message lacks
  bool sign_with_other_key = false;    // the checkpoint is signed by a stranger's key
  bool omit_proof = false;             // the answer has no inclusion proof
  std::chrono::milliseconds delay{0};  // every answer waits this long first
};

class FakeTileLog {
 public:
  static Result<std::unique_ptr<FakeTileLog>> Start(FakeTileLogOptions options = {});
  ~FakeTileLog();

  FakeTileLog(const FakeTileLog&) = delete;
  FakeTileLog& operator=(const FakeTileLog&) = delete;

  // Server URL including the base path.
  std::string url() const;
  TestServer& server() { return *server_; }
  const std::string& origin() const { return options_.origin; }
  // The log's checkpoint key, as PEM.
  const std::string& public_key_pem() const { return public_key_pem_; }

  void SetFaults(const FakeTileLogFaults& faults);
  // Entries in the tree, and the canonical body of entry i.
  size_t size() const;
  std::string canonical_body(size_t index) const;

 private:
  class Keys;

  FakeTileLog() = default;
  void Handle(const httplib::Request& req, httplib::Response& res);

  FakeTileLogOptions options_;
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<Keys> keys_;
  std::string public_key_pem_;

  mutable std::mutex mu_;
  FakeTileLogFaults faults_;
  std::vector<std::string> bodies_;
  merkle::Tree tree_;
};

}  // namespace varnel
