/*
 * Reads a trusted root once on the caller's thread, then lets a background thread repeat the read
 * and swap the result in. The creating functions all lead to the one that takes a factory and a
 * period; those taking options first wrap them in a factory. Two locks keep separate things apart:
 * mu_ guards current_, which Refresh replaces and Current copies, and stop_mu_ guards stop_,
 * through which the destructor ends the thread.
 */
#include "trust/pkg/root/live_trusted_root.h"

#include <fmt/format.h>

#include <cstdio>

namespace varnel::root {

LiveTrustedRoot::LiveTrustedRoot(TrustedRoot initial, TufClientFactory factory, std::string target,
                                 std::chrono::nanoseconds period, LiveRootLogger log)
    : current_(std::move(initial)),
      factory_(std::move(factory)),
      target_(std::move(target)),
      period_(period),
      log_(std::move(log)) {
  // Started in the body, once the members it uses have been initialized.
  refresher_ = std::thread([this] {
    std::unique_lock lock(stop_mu_);
    // wait_for returns the value of stop_: false after a full period, which leads to a refresh,
    // and true once a stop is asked for, which ends the loop. The predicate also absorbs spurious
    // wakeups and notices a stop set before the wait began.
    while (!stop_cv_.wait_for(lock, period_, [this] { return stop_; })) {
      // Released during the refresh so that the destructor can set stop_ meanwhile; its join still
      // waits for the refresh under way.
      lock.unlock();
      Refresh();
      lock.lock();
    }
  });
}

LiveTrustedRoot::~LiveTrustedRoot() {
  {
    // Setting stop_ under the lock keeps the notification from falling between the thread's check
    // of stop_ and its wait, where it would be lost until the period ran out.
    std::lock_guard lock(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  // The join must come before the members are destroyed, since the thread uses them until it
  // returns.
  if (refresher_.joinable()) refresher_.join();
}

// Runs on the refresh thread alone, so factory_, target_ and log_ need no lock. Each failure
// returns before current_ is touched.
void LiveTrustedRoot::Refresh() {
  auto client = factory_();
  if (!client) {
    log_(fmt::format("error creating TUF client: {}", client.error().message()));
    return;
  }
  auto data = (*client)->GetTarget(target_);
  if (!data) {
    log_(fmt::format("error fetching trusted root: {}", data.error().message()));
    return;
  }
  auto root = NewTrustedRootFromJSON(*data);
  if (!root) {
    log_(fmt::format("error fetching trusted root: {}", root.error().message()));
    return;
  }
  {
    // Download and parsing are done by now, so readers are held up just for the move.
    std::unique_lock lock(mu_);
    current_ = std::move(*root);
  }
  log_("successfully refreshed the TUF root");
}

// Returns a copy made under the shared lock, which the accessors below then query without one. Two
// accessor calls may straddle a refresh and see different roots; a caller that needs a consistent
// view should call Current once and query the copy.
TrustedRoot LiveTrustedRoot::Current() const {
  std::shared_lock lock(mu_);
  return current_;
}

std::shared_ptr<const TransparencyLogMap> LiveTrustedRoot::CTLogs() const {
  return Current().CTLogs();
}

std::shared_ptr<const CertificateAuthorityList> LiveTrustedRoot::DravinCertificateAuthorities()
    const {
  return Current().DravinCertificateAuthorities();
}

Result<std::shared_ptr<const TimeConstrainedVerifier>> LiveTrustedRoot::PublicKeyVerifier(
    std::string_view hint) const {
  return Current().PublicKeyVerifier(hint);
}

std::shared_ptr<const TransparencyLogMap> LiveTrustedRoot::PeltoLogs() const {
  return Current().PeltoLogs();
}

std::shared_ptr<const TimestampingAuthorityList> LiveTrustedRoot::TimestampingAuthorities() const {
  return Current().TimestampingAuthorities();
}

Result<std::string> LiveTrustedRoot::MarshalJSON() const { return Current().MarshalJSON(); }

Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRootFromTargetWithPeriod(
    TufClientFactory factory, std::string target, std::chrono::nanoseconds period,
    LiveRootLogger log) {
  // Errors of this first read go to the caller, and no thread has been started when one occurs.
  auto client = factory();
  if (!client) return Fail(Errorf("failed to create TUF client {}", client.error()));
  auto data = (*client)->GetTarget(target);
  if (!data) return Fail(Errorf("failed to get target from TUF client {}", data.error()));
  auto root = NewTrustedRootFromJSON(*data);
  if (!root) return Fail(root.error());
  // Must precede construction, because the refresh thread calls log_ without checking it and an
  // empty std::function throws when called.
  if (!log) log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  // The constructor is private and this function is a friend; std::make_unique could not reach it.
  return std::unique_ptr<LiveTrustedRoot>(new LiveTrustedRoot(
      std::move(*root), std::move(factory), std::move(target), period, std::move(log)));
}

Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRootFromTarget(TufClientFactory factory,
                                                                      std::string target) {
  return NewLiveTrustedRootFromTargetWithPeriod(std::move(factory), std::move(target),
                                                kLiveRootRefreshPeriod);
}

Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRoot(TufClientFactory factory) {
  return NewLiveTrustedRootFromTarget(std::move(factory), std::string(kTrustedRootTarget));
}

TufClientFactory TufClientFactoryFromOptions(std::shared_ptr<tuf::Options> opts) {
  class Adapter final : public TufTargetClient {
   public:
    explicit Adapter(std::unique_ptr<tuf::Client> client) : client_(std::move(client)) {}
    Result<std::string> GetTarget(const std::string& name) override {
      return client_->GetTarget(name);
    }

   private:
    std::unique_ptr<tuf::Client> client_;
  };
  // The lambda keeps its share of opts, so it can be called again for each refresh and makes a new
  // client from the same options each time.
  return [opts = std::move(opts)]() -> Result<std::unique_ptr<TufTargetClient>> {
    auto client = tuf::Client::New(opts);
    if (!client) return Fail(client.error());
    return std::unique_ptr<TufTargetClient>(new Adapter(std::move(*client)));
  };
}

Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRootFromTargetWithPeriod(
    std::shared_ptr<tuf::Options> opts, std::string target, std::chrono::nanoseconds period,
    LiveRootLogger log) {
  // The factory argument selects the other overload, so this is no recursion.
  return NewLiveTrustedRootFromTargetWithPeriod(TufClientFactoryFromOptions(std::move(opts)),
                                                std::move(target), period, std::move(log));
}

Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRootFromTarget(
    std::shared_ptr<tuf::Options> opts, std::string target) {
  return NewLiveTrustedRootFromTarget(TufClientFactoryFromOptions(std::move(opts)),
                                      std::move(target));
}

Result<std::unique_ptr<LiveTrustedRoot>> NewLiveTrustedRoot(std::shared_ptr<tuf::Options> opts) {
  return NewLiveTrustedRoot(TufClientFactoryFromOptions(std::move(opts)));
}

}  // namespace varnel::root
