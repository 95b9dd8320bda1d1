/*
 * Checks the defaults of the verification options, the worker count rule, the flag shared between
 * pool tasks, and the error types that report a verification's outcome. The flag test runs real
 * concurrent tasks against one CheckOpts, while the error test wraps each outcome and looks for
 * its type again.
 */
#include "pkg/varnel/check_opts.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/taskgroup/taskgroup.h"
#include "pkg/varnel/verify_errors.h"

namespace varnel {
namespace {

TEST(CheckOptsTest, ZeroValuesMeanNotGiven) {
  CheckOpts co;
  EXPECT_FALSE(co.ClaimVerifier);
  EXPECT_TRUE(co.Identities.empty());
  EXPECT_FALSE(co.UseSignedTimestamps.load());
  EXPECT_EQ(WorkerPoolSize(co.MaxWorkers), 10);
  co.MaxWorkers = 3;
  EXPECT_EQ(WorkerPoolSize(co.MaxWorkers), 3);
}

// The death test runs the call in a child process, and the text is matched against what that child
// wrote to standard error before it aborted.
TEST(CheckOptsDeathTest, NegativeWorkerCountStopsTheProcess) {
  EXPECT_DEATH(WorkerPoolSize(-1), "maxWorkers has to be at least 1");
}

TEST(CheckOptsTest, PoolTasksMaySwitchSignedTimestampsOnWhileOthersRead) {
  CheckOpts co;
  std::atomic<int> seen_on{0};
  // With 64 tasks, numbers 0, 8, 16 and so on up to 56 set the flag, eight in all, while up to ten
  // workers read it.
  const auto failures = RunBounded(WorkerPoolSize(co.MaxWorkers), 64, [&](size_t i) -> Status {
    if (i % 8 == 0) co.UseSignedTimestamps = true;
    if (co.UseSignedTimestamps.load()) ++seen_on;
    return {};
  });
  EXPECT_TRUE(failures.empty());
  EXPECT_TRUE(co.UseSignedTimestamps.load());  // the caller sees it after the call
  // How many other tasks see the flag depends on timing, so no exact count is checked. A task that
  // sets it reads it back as on, since nothing switches it off.
  EXPECT_GT(seen_on.load(), 0);
  const CheckOpts copy = co;
  EXPECT_TRUE(copy.UseSignedTimestamps.load());
}

TEST(VerifyErrorsTest, OutcomesAreFoundThroughAnyWrapping) {
  static const Error cause = Error::Sentinel("MANIFEST_UNKNOWN");
  struct Case {
    Error err;
    std::string text;
    bool (*is)(const Error&);
  };
  const std::vector<Case> cases = {
      {NoSignaturesFound(), "no signatures found",
       [](const Error& e) { return e.As<ErrNoSignaturesFound>() != nullptr; }},
      {ImageTagNotFound(cause), "image tag not found: MANIFEST_UNKNOWN",
       [](const Error& e) { return e.As<ErrImageTagNotFound>() != nullptr; }},
      {NoMatchingSignatures("a\nb"), "no matching signatures: a\nb",
       [](const Error& e) { return e.As<ErrNoMatchingSignatures>() != nullptr; }},
      {NoMatchingAttestations("c"), "no matching attestations: c",
       [](const Error& e) { return e.As<ErrNoMatchingAttestations>() != nullptr; }},
      {NoCertificateFoundOnSignature(), "no certificate found on signature",
       [](const Error& e) { return e.As<ErrNoCertificateFoundOnSignature>() != nullptr; }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.message(), c.text);
    EXPECT_TRUE(c.is(c.err)) << c.text;
    // Two layers of wrapping show that the type is found at depth, not just one level down.
    const Error wrapped = Errorf("verifying image: {}", Errorf("outer: {}", c.err));
    EXPECT_TRUE(c.is(wrapped)) << c.text;
    EXPECT_EQ(wrapped.message(), "verifying image: outer: " + c.text);
  }
  // The held error stays reachable as the cause.
  EXPECT_TRUE(ImageTagNotFound(cause).Is(cause));

  // A single signature's outcome is joined as text into the image-level one.
  const Error image = NoMatchingSignatures(NoCertificateFoundOnSignature().message());
  EXPECT_NE(image.As<ErrNoMatchingSignatures>(), nullptr);
  EXPECT_EQ(image.As<ErrNoCertificateFoundOnSignature>(), nullptr);
}

}  // namespace
}  // namespace varnel
