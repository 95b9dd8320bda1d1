// A SPIFFE Workload API agent stand-in for tests: a real gRPC server on a
// unix socket answering FetchJWTSVID with "svid-for-<audience>". Like real
// agents it refuses calls without the "workload.spiffe.io: true" header and
// wants exactly one audience. It reads and writes the messages' wire form
// itself, so a client's encoding is checked against an independent one, and
// no generated code of workload.proto enters the test program (the client
// module registers that file, which a process can hold only once).
// Test-only code; gRPC stays inside the .cc file.
#pragma once

#include <memory>
#include <string>

namespace varnel {

class SpiffeAgent {
 public:
  // Starts serving on `socket_path`; ok() tells whether it did.
  explicit SpiffeAgent(const std::string& socket_path);
  ~SpiffeAgent();
  SpiffeAgent(const SpiffeAgent&) = delete;
  SpiffeAgent& operator=(const SpiffeAgent&) = delete;

  bool ok() const;
  // Answers with no SVID at all.
  void AnswerEmpty(bool empty);
  // Refuses every call with PermissionDenied and `message`; "" answers again.
  void Refuse(const std::string& message);
  // Stops serving (the socket stays behind, refusing connections).
  void Shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnel
