// A trusted root kept fresh from a TUF repository: read once at
// construction, then re-read by a background thread once per period. A
// failed refresh logs one line and keeps the current root; a successful one
// replaces it as a whole. Readers take a shared lock only long enough to
// fetch what they need, so what they obtained stays valid after a
// replacement. Destruction stops the refresh thread and joins it.
//
// The TUF client itself is reached through TufTargetClient, made afresh by
// a factory for every read, so that every refresh repeats the whole
// metadata update of the client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "trust/pkg/root/trusted_root.h"
#include "trust/pkg/tuf/client.h"

namespace varnel::root {

// What a live root needs of a TUF client: the verified bytes of a target.
class TufTargetClient {
 public:
  virtual ~TufTargetClient() = default;
  virtual Result<std::string> GetTarget(const std::string& name) = 0;
};

// Makes a TUF client from the caller's options (loading and updating its
// metadata); called from the refresh thread too.
using TufClientFactory = std::function<Result<std::unique_ptr<TufTargetClient>>()>;
// Makes TUF clients (trust/pkg/tuf) from `opts`, which the caller shares
// with the refresh thread; each new client may adjust it the way
// tuf::Client::New does (always to the same values).
TufClientFactory TufClientFactoryFromOptions(std::shared_ptr<tuf::Options> opts);
// Receives the refresh thread's log lines.
using LiveRootLogger = std::function<void(const std::string& line)>;

inline constexpr std::string_view kTrustedRootTarget = "trusted_root.json";
inline constexpr std::chrono::hours kLiveRootRefreshPeriod{24};

class LiveTrustedRoot final : public TrustedMaterial {
 public:
  ~LiveTrustedRoot() override;
  LiveTrustedRoot(const LiveTrustedRoot&) = delete;
  LiveTrustedRoot& operator=(const LiveTrustedRoot&) = delete;

  std::shared_ptr<const TransparencyLogMap> CTLogs() const override;
  std::shared_ptr<const CertificateAuthorityList> DravinCertificateAuthorities() const override;
  // Always "public key verifier not found".
  Result<std::shared_ptr<const TimeConstrainedVerifier>> PublicKeyVerifier(
      std::string_view hint) const override;
  std::shared_ptr<const TransparencyLogMap> PeltoLogs() const override;
  std::shared_ptr<const TimestampingAuthorityList> TimestampingAuthorities() const override;
  // The current root's JSON.
  Result<std::string> MarshalJSON() const;
  // The current root.
  TrustedRoot Current() const;

 private:
  friend Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRootFromTargetWithPeriod(
      TufClientFactory, std::string, std::chrono::nanoseconds, LiveRootLogger);
  LiveTrustedRoot(TrustedRoot initial, TufClientFactory factory, std::string target,
                  std::chrono::nanoseconds period, LiveRootLogger log);
  void Refresh();

  mutable std::shared_mutex mu_;
  TrustedRoot current_;
  TufClientFactory factory_;
  std::string target_;
  std::chrono::nanoseconds period_;
  LiveRootLogger log_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread refresher_;
};

// Reads `target` through a new client ("failed to create TUF client
// <cause>", "failed to get target from TUF client <cause>", or the trusted
// root's reading error), then starts the refresh thread. Without a logger,
// lines go to standard error.
Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRootFromTargetWithPeriod(
    TufClientFactory factory, std::string target, std::chrono::nanoseconds period,
    LiveRootLogger log = nullptr);
// The same with a period of 24 hours.
Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRootFromTarget(TufClientFactory factory,
                                                                      std::string target);
// The same for the target "trusted_root.json".
Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRoot(TufClientFactory factory);

// The same three with TUF clients made from `opts`.
Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRootFromTargetWithPeriod(
    std::shared_ptr<tuf::Options> opts, std::string target, std::chrono::nanoseconds period,
    LiveRootLogger log = nullptr);
Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRootFromTarget(
    std::shared_ptr<tuf::Options> opts, std::string target);
Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRoot(std::shared_ptr<tuf::Options> opts);

}  // namespace varnel::root
