// Log entries at signing time: the Transparency interface of bundle
// assembly and Pelto, its client of both log generations. The first
// generation proposes a dsse or hashedpeltod entry through the log's REST
// client and turns the answer into the bundle's log-entry message; the
// second sends a tile-based log request through its write client. Either
// way the entry is appended to the bundle's verification material.
//
// A Pelto makes its log client on first use and keeps it in its options,
// so one Pelto must not be shared between threads before its first call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "tlog/pkg/generated/client/entries_client.h"
#include "tlog2/pkg/client/write/write.h"
#include "trust/pkg/sign/content.h"

namespace varnel::sign {

class Transparency {
 public:
  virtual ~Transparency() = default;
  // Records the bundle's signature with `pem` (the verification key or
  // certificate as PEM) and appends the entry to `message`.
  virtual Status GetTransparencyLogEntry(const Context& ctx, std::string_view pem,
                                         BundleMessage& message) = 0;
};

using PeltoClient = client::entries::ClientService;
using PeltoV2Client = tlog2::write::Client;

struct PeltoOptions {
  std::string BaseURL;
  // First generation only. Zero: 30 seconds (written back); negative: the
  // REST client's default.
  std::chrono::milliseconds Timeout{0};
  // First generation only: the REST client's retries.
  unsigned Retries = 0;
  // Made on first use when absent.
  std::shared_ptr<PeltoClient> Client;
  std::shared_ptr<const PeltoV2Client> ClientV2;
  // 1 (first generation) or 2 (tile-based); 0 becomes 1.
  uint32_t Version = 0;
};

class Pelto final : public Transparency {
 public:
  explicit Pelto(std::shared_ptr<PeltoOptions> options);

  // Errors: "unknown pelto version: <n>", "unable to find signature in
  // bundle", the kind's, client's and conversion errors unchanged (first
  // generation); "unknown key type: <PEM type>", "getting algorithm
  // details: ...", "creating pelto v2 client: ...", "adding pelto v2
  // entry: ..." (second generation).
  Status GetTransparencyLogEntry(const Context& ctx, std::string_view pem,
                                 BundleMessage& message) override;

  const PeltoOptions& options() const { return *options_; }

 private:
  Status FirstGeneration(const Context& ctx, std::string_view pem, BundleMessage& message);
  Status SecondGeneration(const Context& ctx, std::string_view pem, BundleMessage& message);

  std::shared_ptr<PeltoOptions> options_;
};

std::shared_ptr<Pelto> NewPelto(std::shared_ptr<PeltoOptions> options);

}  // namespace varnel::sign
