/*
 * Checks how ReadIDToken picks between a given text, a file and a provider, and the exact error
 * text of its failures. Fixed plays a provider with a preset answer. The first two tests pass in
 * their own registry, so the process-wide one plays no part; the last uses the overload without a
 * registry and sets an environment variable for it.
 */
#include "internal/auth/id_token.h"

#include <gtest/gtest.h>

#include "testing/fake_oidc_issuer.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace varnel::auth {
namespace {

class Fixed : public providers::Interface {
 public:
  Fixed(bool enabled, Result<std::string> token) : enabled_(enabled), token_(std::move(token)) {}
  bool Enabled(const Context&) const override { return enabled_; }
  Result<std::string> Provide(const Context&, const std::string& audience) const override {
    // A different audience turns into an error, so a test that gets the token back also proves
    // which audience ReadIDToken asked for.
    if (audience != "bramwick") return Fail(Error::New("wrong audience"));
    return token_;
  }

 private:
  bool enabled_;
  Result<std::string> token_;
};

class ReadIDTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = FakeOidcIssuer::Start();
    ASSERT_TRUE(f.has_value());
    issuer_ = std::move(*f);
  }
  std::string Write(const std::string& content) { return dir_.Write("token", content); }
  std::unique_ptr<FakeOidcIssuer> issuer_;
  TempDir dir_;
  // Stays empty, so a token obtained with it can only come from the given text or file.
  providers::Registry none_;
  const Context ctx_ = Context::Background();
};

TEST_F(ReadIDTokenTest, GivenTokenOrFile) {
  auto rs256 = issuer_->Mint(R"({"sub":"x"})", "RS256");
  ASSERT_TRUE(rs256.has_value());
  auto got = ReadIDToken(ctx_, none_, *rs256, false, "");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, *rs256);

  // Only RS256 tokens are recognised in place; anything else is a path, and
  // the failure must not show the text (it may be a secret).
  auto es256 = issuer_->Mint(R"({"sub":"x"})", "ES256");
  ASSERT_TRUE(es256.has_value());
  got = ReadIDToken(ctx_, none_, *es256, false, "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "getting id token: reading token file: No such file or directory");

  // The ES256 text refused in place is accepted from a file: the algorithm is not checked there,
  // and the final line end is gone from the result.
  got = ReadIDToken(ctx_, none_, Write(*es256 + "\n"), false, "");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, *es256);

  got = ReadIDToken(ctx_, none_, Write("a\nb"), false, "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "getting id token: token file holds a line break or NUL byte");
}

TEST_F(ReadIDTokenTest, AmbientProviders) {
  providers::Registry r;
  r.Register("off", std::make_shared<Fixed>(false, "off-token"));
  r.Register("on", std::make_shared<Fixed>(true, "on-token"));
  r.Register("broken", std::make_shared<Fixed>(false, Fail(Error::New("boom"))));

  struct Case {
    const char* name;
    const providers::Registry* registry;
    bool disable;
    std::string provider;
    // Without a value the call must fail with `error`; an empty string means it must succeed and
    // yield no token.
    std::optional<std::string> token;
    std::string error;
  };
  // "off" yields its token although it reports itself not enabled: "on" is enabled, and from there
  // the name alone decides. With the empty registry the name "on" is not even looked up, so the
  // result is an empty token and not the "not a valid provider" error.
  const Case cases[] = {
      {"first enabled", &r, false, "", "on-token", ""},
      {"named but not enabled", &r, false, "off", "off-token", ""},
      {"disabled", &r, true, "", "", ""},
      {"nothing enabled", &none_, false, "on", "", ""},
      {"unknown name", &r, false, "nope", std::nullopt, "getting provider: nope is not a valid provider"},
      {"named provider fails", &r, false, "broken", std::nullopt,
       "fetching ambient OIDC credentials: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadIDToken(ctx_, *c.registry, "", c.disable, c.provider);
    if (c.token) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *c.token);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST_F(ReadIDTokenTest, ProcessRegistryTakesTheEnvironmentToken) {
  ScopedEnv token("BRAMWICK_ID_TOKEN", "ambient-token");
  auto got = ReadIDToken(ctx_, "", false, "");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "ambient-token");
}

}  // namespace
}  // namespace varnel::auth
