/*
 * Runs the whole browser login against a fake issuer, with a function standing in for the
 * desktop's browser. OIDConnect passes the authorization URL to the process-wide opener;
 * FakeBrowser fetches it, takes the code out of the issuer's redirect and requests the loopback
 * callback, after which the getter can exchange the code. The fixture ties the getter to string
 * streams, so prompts can be inspected and typed input supplied. A test bends the issuer, the
 * browser or the getter first and then logs in.
 */
#include "signing/pkg/oauthflow/interactive.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/httpclient/httpclient.h"
#include "signing/pkg/oauthflow/oidconnect.h"
#include "testing/fake_oidc_issuer.h"

namespace varnel::oauthflow {
namespace {

// Stands in for the user's browser: follows the authorization URL through the
// issuer's redirect to our callback, and remembers what it saw.
struct FakeBrowser {
  std::string opened_url;
  std::string callback_page;
  std::string code;          // the code the issuer put into the redirect
  std::stringstream* typed = nullptr;  // when set, the code is "typed" here too
  bool deliver = true;

  // The returned function keeps a pointer to this object, so the FakeBrowser must outlive its time
  // as the installed opener. It requests the callback before it returns, which means the listener
  // has to answer while the opener is still running.
  BrowserOpener Opener() {
    return [this](const std::string& url) -> Status {
      opened_url = url;
      HttpClientOptions no_follow;
      // Following the redirect would deliver the callback at once. Stopping at it lets the test
      // keep the code and decide whether to deliver it at all.
      no_follow.follow_redirects = false;
      auto auth = HttpClient(no_follow).Get(Context::Background(), url);
      if (!auth) return Fail(auth.error());
      auto location = auth->Header("Location");
      if (!location) return Fail(Error::New("no redirect"));
      // With "code=" at index 10 and the next '&' at 18, the code starts at 15 and is 18 - 10 - 5
      // = 3 characters long. Without a later '&' the length is huge and substr takes the rest of
      // the string.
      size_t at = location->find("code=");
      code = location->substr(at + 5, location->find('&', at) - at - 5);
      // Written before any callback is attempted, so the code is already waiting when the getter
      // falls back to reading a line.
      if (typed != nullptr) *typed << code << "\n";
      // Reporting success without calling back leaves the getter waiting until CallbackWait runs
      // out.
      if (!deliver) return {};
      auto cb = HttpClient().Get(Context::Background(), *location);
      if (!cb) return Fail(cb.error());
      callback_page = cb->body;
      return {};
    };
  }
};

class InteractiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = FakeOidcIssuer::Start();
    ASSERT_TRUE(f.has_value()) << f.error().message();
    issuer_ = std::move(*f);
    previous_ = SetBrowserOpener(browser_.Opener());
    getter_.HTMLPage = "<p>done</p>";
    getter_.Input = &input_;
    getter_.Output = &output_;
  }
  // Puts back the opener found in SetUp, even when a test has installed others since; otherwise
  // later tests would call into a destroyed browser_.
  void TearDown() override { SetBrowserOpener(previous_); }

  // The 30-second deadline is shorter than the getter's default wait of 120 seconds, so a lost
  // callback cannot hold a test that long. The empty last string leaves the redirect to the
  // getter, which then uses localhost and /auth/callback.
  Result<OIDCIDToken> Login() {
    return OIDConnect(Context::Background().WithTimeout(std::chrono::seconds(30)),
                      issuer_->issuer(), "bramwick", "", "", getter_);
  }

  std::unique_ptr<FakeOidcIssuer> issuer_;
  FakeBrowser browser_;
  BrowserOpener previous_;
  InteractiveIDTokenGetter getter_;
  std::stringstream input_;
  std::ostringstream output_;
};

TEST_F(InteractiveTest, BrowserLoginAcrossAlgorithms) {
  for (const char* alg : {"RS256", "PS384", "ES256", "ES512", "EdDSA"}) {
    SCOPED_TRACE(alg);
    issuer_->Configure([&](FakeOidcSettings& s) { s.alg = alg; });
    auto got = Login();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Subject, "user@example.com");
    EXPECT_EQ(browser_.callback_page, "<p>done</p>");
  }
  // Each login overwrites opened_url, so these checks see the last one (EdDSA), while output_ has
  // gathered the prompts of all five.
  const std::string& url = browser_.opened_url;
  EXPECT_TRUE(url.starts_with(issuer_->issuer() + "/authorize?"));
  for (const char* part : {"response_type=code", "client_id=bramwick", "scope=openid%20email",
                           "code_challenge_method=S256", "access_type=online", "nonce=",
                           "state=", "redirect_uri=http%3A%2F%2Flocalhost%3A"}) {
    EXPECT_NE(url.find(part), std::string::npos) << part;
  }
  EXPECT_NE(url.find("%2Fauth%2Fcallback"), std::string::npos);
  EXPECT_NE(output_.str().find("Your browser will now be opened to:\n" + url + "\n"),
            std::string::npos);
}

TEST_F(InteractiveTest, RefusedTokens) {
  struct Case {
    const char* name;
    std::function<void(FakeOidcSettings&)> change;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"wrong nonce", [](FakeOidcSettings& s) { s.override_nonce = true, s.nonce = "other"; },
       "nonce does not match value sent"},
      {"expired", [](FakeOidcSettings& s) { s.lifetime_seconds = -60; },
       "oidc: token is expired"},
      {"another issuer", [](FakeOidcSettings& s) { s.token_issuer = "https://issuer.invalid"; },
       "oidc: id token issued by a different provider"},
      {"another audience", [](FakeOidcSettings& s) { s.audience = "someone-else"; },
       "oidc: expected audience \"bramwick\" got [\"someone-else\"]"},
      {"unverified email", [](FakeOidcSettings& s) { s.email_verified = false; },
       "not verified by identity provider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings persist between logins. Without this reset the wrong nonce of the first case would
    // still be in force and could hide the error the next case expects.
    issuer_->Configure([](FakeOidcSettings& s) { s = FakeOidcSettings(); });
    issuer_->Configure(c.change);
    auto got = Login();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(c.error_prefix)) << got.error().message();
  }
}

TEST_F(InteractiveTest, WrongStateFallsBackToTypedCode) {
  issuer_->Configure([](FakeOidcSettings& s) {
    s.override_callback_state = true;
    s.callback_state = "forged";
  });
  // The same code goes two ways: to the callback, where the forged state spoils it, and into
  // input_, ready for the prompt.
  browser_.typed = &input_;
  auto got = Login();
  // The typed code was issued for the loopback redirect, not the out-of-band
  // one, so the issuer refuses the exchange; what matters is the way there.
  ASSERT_FALSE(got.has_value());
  const std::string out = output_.str();
  EXPECT_NE(out.find("error getting code from local server: invalid state token\n"),
            std::string::npos);
  EXPECT_NE(out.find("Go to the following link in a browser:\n\n\t " + issuer_->issuer() +
                     "/authorize?"),
            std::string::npos);
  EXPECT_NE(out.find("redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob"), std::string::npos);
  EXPECT_NE(out.find("Enter verification code: \n"), std::string::npos);
}

// Nothing is ever written to input_ here, so both logins end in an error; the text in output_
// shows which way each one took to the fallback.
TEST_F(InteractiveTest, UnopenableBrowserAndSilentCallbackGoOutOfBand) {
  SetBrowserOpener([](const std::string&) -> Status { return Fail(Error::New("no display")); });
  auto got = Login();
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(output_.str().find("error opening browser: no display\n"), std::string::npos);

  // Emptied so that the second search cannot match text from the first login.
  output_.str("");
  browser_.deliver = false;
  SetBrowserOpener(browser_.Opener());
  getter_.CallbackWait = std::chrono::milliseconds(200);
  got = Login();
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(output_.str().find("error getting code from local server: timeout\n"),
            std::string::npos);
}

TEST_F(InteractiveTest, ProviderWithoutS256AndBadRedirectURL) {
  issuer_->Configure([](FakeOidcSettings& s) { s.challenge_methods = {"plain"}; });
  auto got = Login();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "PKCE is not supported by OIDC provider '" + issuer_->issuer() + "/authorize'");

  // The issuer still offers only "plain", so this expectation also pins the order: a redirect that
  // cannot be listened on is reported ahead of the PKCE error.
  got = OIDConnect(Context::Background(), issuer_->issuer(), "bramwick", "",
                   "http://localhost/no-port", getter_);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("starting redirect listener: "));
}

TEST_F(InteractiveTest, ConfiguredRedirectURL) {
  // Declared outside the block because the probe has to be destroyed, and its port freed, before
  // the login binds the same port.
  int port;
  {
    TestServer probe;  // borrows a free port for the listener
    ASSERT_TRUE(probe.Start().has_value());
    port = probe.port();
  }
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/custom/cb";
  auto got = OIDConnect(Context::Background().WithTimeout(std::chrono::seconds(30)),
                        issuer_->issuer(), "bramwick", "", redirect, getter_);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_NE(browser_.opened_url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                     std::to_string(port) + "%2Fcustom%2Fcb"),
            std::string::npos);
  EXPECT_EQ(browser_.callback_page, "<p>done</p>");
}

// Runs without the fixture and needs the default opener in place, so it depends on InteractiveTest
// restoring it after each test.
TEST(BrowserOpener, DefaultRefusesOtherSchemes) {
  auto s = GetBrowserOpener()("file:///etc/passwd");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "refusing to open a URL that is not http or https");
}

}  // namespace
}  // namespace varnel::oauthflow
