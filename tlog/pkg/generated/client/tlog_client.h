// The log-state group: tree head and consistency proofs.
//
// The group client holds only the transport and the string-format registry
// it was given; operations may run from several threads at once, but
// SetTransport must happen before the client is shared.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "internal/restclient/runtime.h"
#include "internal/restruntime/formats.h"
#include "tlog/pkg/generated/client/get_log_info.h"
#include "tlog/pkg/generated/client/get_log_proof.h"

namespace varnel::client::tlog {

// Changes the operation's description before it is submitted.
using ClientOption = std::function<void(restclient::ClientOperation&)>;

class ClientService {
 public:
  virtual ~ClientService() = default;
  // No params: a record from NewGetLogInfoParams().
  virtual Result<std::shared_ptr<const GetLogInfoOK>> GetLogInfo(
      const GetLogInfoParams* params = nullptr, const std::vector<ClientOption>& opts = {}) = 0;
  // No params: a record from NewGetLogProofParams().
  virtual Result<std::shared_ptr<const GetLogProofOK>> GetLogProof(
      const GetLogProofParams* params = nullptr, const std::vector<ClientOption>& opts = {}) = 0;
  virtual void SetTransport(std::shared_ptr<const restclient::Runtime> transport) = 0;
};

class Client final : public ClientService {
 public:
  Client(std::shared_ptr<const restclient::Runtime> transport, const FormatRegistry* formats)
      : transport_(std::move(transport)), formats_(formats) {}

  Result<std::shared_ptr<const GetLogInfoOK>> GetLogInfo(
      const GetLogInfoParams* params = nullptr,
      const std::vector<ClientOption>& opts = {}) override;
  Result<std::shared_ptr<const GetLogProofOK>> GetLogProof(
      const GetLogProofParams* params = nullptr,
      const std::vector<ClientOption>& opts = {}) override;
  void SetTransport(std::shared_ptr<const restclient::Runtime> transport) override {
    transport_ = std::move(transport);
  }

 private:
  std::shared_ptr<const restclient::Runtime> transport_;
  const FormatRegistry* formats_;
};

std::shared_ptr<ClientService> New(std::shared_ptr<const restclient::Runtime> transport,
                                   const FormatRegistry* formats);

}  // namespace varnel::client::tlog
