/*
 * Checks the header layer by placing it over a recording inner transport and comparing the request
 * that reaches it. The cases cover when createRoundTripper installs the layer, how it merges
 * headers, and how names are canonicalized.
 */
#include "tlog/pkg/client/round_tripper.h"

#include <gtest/gtest.h>

namespace varnel::client {
namespace {

// Records the request the header layer hands on.
class Recorder : public restclient::RoundTripper {
 public:
  // Mutable because RoundTrip is const, yet must keep a copy for the test to inspect.
  mutable HttpRequest seen;
  Result<HttpResponse> RoundTrip(const Context&, HttpRequest& request) const override {
    seen = request;
    return HttpResponse{};
  }
};

TEST(HeaderLayerTest, InstalledOnlyWhenConfigured) {
  auto inner = std::make_shared<Recorder>();
  EXPECT_EQ(createRoundTripper(inner, makeOptions({})), inner);
  EXPECT_NE(createRoundTripper(inner, makeOptions({WithUserAgent("ua")})), inner);
  // An empty map still counts as configured, because the optional holding it has a value.
  EXPECT_NE(createRoundTripper(inner, makeOptions({WithHeaders({})})), inner);
}

TEST(HeaderLayerTest, SetsUserAgentAndAppendsHeaders) {
  auto inner = std::make_shared<Recorder>();
  // The later WithUserAgent wins, so "first" must not appear in the result.
  auto layer = createRoundTripper(
      inner, makeOptions({WithUserAgent("first"), WithUserAgent("varnel/1"),
                          WithHeaders({{"x-multi-word", {"a", "b"}}, {"User-Agent", {"extra"}}})}));
  HttpRequest request;
  request.headers = {{"user-agent", "old"}, {"X-Multi-Word", "present"}, {"Accept", "x/y"}};
  ASSERT_TRUE(layer->RoundTrip(Context::Background(), request));
  // The old user agent is replaced by the configured one, and "extra" from the map follows it
  // rather than overwriting it.
  const HttpHeaders want = {{"X-Multi-Word", "present"}, {"X-Multi-Word", "a"},
                            {"X-Multi-Word", "b"},       {"Accept", "x/y"},
                            {"User-Agent", "varnel/1"},  {"User-Agent", "extra"}};
  EXPECT_EQ(inner->seen.headers, want);

  // An empty map alone still sets an empty User-Agent.
  auto empty = createRoundTripper(inner, makeOptions({WithHeaders({})}));
  HttpRequest plain;
  ASSERT_TRUE(empty->RoundTrip(Context::Background(), plain));
  EXPECT_EQ(inner->seen.headers, (HttpHeaders{{"User-Agent", ""}}));
}

TEST(HeaderLayerTest, CanonicalNames) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"content-type", "Content-Type"},
               {"X-API-KEY", "X-Api-Key"},
               {"etag", "Etag"},
               {"bad name", "bad name"}};
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace varnel::client
