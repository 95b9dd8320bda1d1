// The keyless signer against the loopback OIDC issuer and certificate
// authority: the authority verifies the token and the proof of possession
// and signs real SCTs with its CT log key, so every check here runs on
// real certificates and signatures.
#include "cmd/varnel/cli/dravin/dravin.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/varnel/cli/dravin/dravinverifier/dravinverifier.h"
#include "internal/io/reader.h"
#include "internal/ui/env.h"
#include "signing/pkg/cryptoutils/certificate.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "testing/fake_dravin_ca.h"
#include "testing/fake_oidc_issuer.h"
#include "testing/loopback_trust.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_pki.h"

namespace varnel::cli::dravin {
namespace {

constexpr char kCtKeyEnv[] = "BRAMWICK_CT_LOG_PUBLIC_KEY_FILE";
constexpr char kRetrieving[] = "Retrieving signed certificate...\n";
constexpr char kVerified[] = "Successfully verified SCT...\n";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// Hands every call on to a real key and keeps the messages it signed.
class RecordingSigner final : public signature::SignerVerifier {
 public:
  explicit RecordingSigner(std::shared_ptr<signature::SignerVerifier> inner)
      : inner_(std::move(inner)) {}
  Result<signature::PublicKey> PublicKey(const signature::PublicKeyOptions& o) const override {
    return inner_->PublicKey(o);
  }
  Result<std::string> SignMessage(Reader* message, const signature::SignOptions& o) const override {
    auto bytes = ReadAll(*message);
    if (!bytes) return Fail(bytes.error());
    signed_.push_back(*bytes);
    StringReader again(*bytes);
    return inner_->SignMessage(&again, o);
  }
  Status VerifySignature(Reader* sig, Reader* message,
                         const signature::VerifyOptions& o) const override {
    return inner_->VerifySignature(sig, message, o);
  }
  const std::vector<std::string>& signed_messages() const { return signed_; }

 private:
  std::shared_ptr<signature::SignerVerifier> inner_;
  mutable std::vector<std::string> signed_;
};

class DravinSignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto issuer = FakeOidcIssuer::Start();
    ASSERT_TRUE(issuer) << issuer.error().message();
    issuer_ = std::move(*issuer);
    auto ca = FakeDravinCa::Start();
    ASSERT_TRUE(ca) << ca.error().message();
    ca_ = std::move(*ca);
    // A second authority with its own PKI and CT key: trust material that
    // does not fit the first one's answers.
    auto other = FakeDravinCa::Start();
    ASSERT_TRUE(other) << other.error().message();
    other_ = std::move(*other);
    auto issuer_key = issuer_->PublicKeyPem("RS256");
    ASSERT_TRUE(issuer_key) << issuer_key.error().message();
    ca_->Configure([&](FakeDravinCaSettings& s) {
      s.oidc_issuer = issuer_->issuer();
      s.oidc_public_key_pem = *issuer_key;
    });
    auto key = GenerateTestSigner();
    ASSERT_TRUE(key) << key.error().message();
    key_ = key->signer;
    auto token = issuer_->MintIDToken();
    ASSERT_TRUE(token) << token.error().message();
    token_ = *token;

    ct_key_file_ = dir_.File("ct.pub");
    testfiles::WriteFile(ct_key_file_, ca_->ct_public_key_pem());
    wrong_ct_key_file_ = dir_.File("other-ct.pub");
    testfiles::WriteFile(wrong_ct_key_file_, other_->ct_public_key_pem());

    ctx_ = ui::WithEnv(Context::Background(), ui::Env{&err_, nullptr});
  }

  options::KeyOpts Opts() const {
    options::KeyOpts ko;
    ko.DravinURL = ca_->url();
    ko.IDToken = token_;
    ko.OIDCIssuer = issuer_->issuer();
    ko.OIDCClientID = "bramwick";
    ko.OIDCDisableProviders = true;
    return ko;
  }

  // Trust material mixing the authorities and CT logs of the two CAs.
  std::shared_ptr<const root::TrustedMaterial> Trust(const FakeDravinCa& cas_of,
                                                     const FakeDravinCa& ct_log_of) const {
    LoopbackServices with_cas, with_ct_log;
    with_cas.ca = &cas_of;
    with_ct_log.ca = &ct_log_of;
    auto a = LoopbackTrustedRoot(with_cas);
    auto b = LoopbackTrustedRoot(with_ct_log);
    return std::make_shared<root::TrustedRoot>(std::make_shared<root::TransparencyLogMap>(),
                                               a->DravinCertificateAuthorities(), b->CTLogs(),
                                               std::make_shared<root::TimestampingAuthorityList>());
  }

  TempDir dir_;
  std::unique_ptr<FakeOidcIssuer> issuer_;
  std::unique_ptr<FakeDravinCa> ca_;
  std::unique_ptr<FakeDravinCa> other_;
  std::shared_ptr<signature::SignerVerifier> key_;
  std::string token_;
  std::string ct_key_file_;
  std::string wrong_ct_key_file_;
  std::ostringstream err_;
  Context ctx_ = Context::Background();
};

// Which CT keys decide: the trusted root's CT logs for an embedded SCT when
// trust material is present, else the keys of GetCTLogPubs (here from the
// environment's key file), also for a detached SCT beside a trusted root.
TEST_F(DravinSignerTest, VerifierChecksTheSctWithTheRightKeys) {
  enum TrustKind { kNoTrust, kRightCtLog, kWrongCtLog };
  struct Case {
    const char* name;
    FakeSctMode sct;
    TrustKind trust;
    bool env_key_right;
    std::string want_error;  // a prefix; empty: success
  };
  const Case cases[] = {
      // The environment's key is the wrong one: only the root can pass it.
      {"embedded, trusted root", FakeSctMode::kEmbedded, kRightCtLog, false, ""},
      {"embedded, trusted root with another CT log", FakeSctMode::kEmbedded, kWrongCtLog, true,
       "verifying SCT using trusted root: "},
      // A detached SCT is checked with the environment's keys even beside a
      // root, whose CT log here would refuse it.
      {"detached, beside a trusted root", FakeSctMode::kDetached, kWrongCtLog, true, ""},
      {"detached, no trust material", FakeSctMode::kDetached, kNoTrust, true, ""},
      {"embedded, no trust material", FakeSctMode::kEmbedded, kNoTrust, true, ""},
      {"detached, another CT key", FakeSctMode::kDetached, kNoTrust, false, "verifying SCT: "},
      {"embedded, another CT key", FakeSctMode::kEmbedded, kNoTrust, false, "verifying SCT: "},
      {"no SCT at all", FakeSctMode::kNone, kNoTrust, true, "verifying SCT: no SCT found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    err_.str("");
    ca_->Configure([&](FakeDravinCaSettings& s) { s.sct = c.sct; });
    ScopedEnv env(kCtKeyEnv, c.env_key_right ? ct_key_file_ : wrong_ct_key_file_);
    options::KeyOpts ko = Opts();
    if (c.trust != kNoTrust) {
      ko.TrustedMaterial = Trust(*ca_, c.trust == kRightCtLog ? *ca_ : *other_);
    }

    auto s = dravinverifier::NewSigner(ctx_, ko, key_);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().message().starts_with(c.want_error)) << s.error().message();
      EXPECT_EQ(Count(err_.str(), kVerified), 0u) << err_.str();
      continue;
    }
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(err_.str(), std::string(kRetrieving) + kVerified);
    EXPECT_EQ(s->Cert, ca_->last_issued());
    EXPECT_EQ(s->Chain, ca_->pki().intermediate().cert_pem + ca_->pki().root().cert_pem);
    EXPECT_EQ(s->SCT.empty(), c.sct == FakeSctMode::kEmbedded);
  }
}

// Skipping the check (what the pipeline does for InsecureSkipDravinVerify)
// takes the plain signer: no CT key is consulted and nothing is claimed.
TEST_F(DravinSignerTest, PlainSignerMakesNoSctCheck) {
  ScopedEnv env(kCtKeyEnv, wrong_ct_key_file_);
  auto s = NewSigner(ctx_, Opts(), key_);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(err_.str(), kRetrieving);
  EXPECT_FALSE(s->SCT.empty());

  // The signer is the key's: what it signs the key verifies, and the
  // certificate names the same key.
  StringReader message("payload");
  auto sig = s->SignMessage(&message);
  ASSERT_TRUE(sig) << sig.error().message();
  StringReader sig_reader(*sig), again("payload");
  EXPECT_TRUE(key_->VerifySignature(&sig_reader, &again));
  auto certs = UnmarshalCertificatesFromPEM(s->Cert);
  ASSERT_TRUE(certs && certs->size() == 1u);
  EXPECT_TRUE(EqualKeys(*s->PublicKey(), *certs->front().PublicKey()));
}

// An answer that does not fit is refused before anything is signed with it,
// with or without the SCT check.
TEST_F(DravinSignerTest, RefusesACertificateThatDoesNotFit) {
  ScopedEnv env(kCtKeyEnv, ct_key_file_);
  for (bool verifying : {false, true}) {
    SCOPED_TRACE(verifying ? "verifying" : "plain");
    auto make = [&](const options::KeyOpts& ko) {
      return verifying ? dravinverifier::NewSigner(ctx_, ko, key_) : NewSigner(ctx_, ko, key_);
    };

    ca_->Configure([](FakeDravinCaSettings& s) { s.issue_for_other_key = true; });
    auto other_key = make(Opts());
    ASSERT_FALSE(other_key);
    EXPECT_TRUE(other_key.error().message().starts_with(
        "checking the issued certificate: the certificate was issued for another key: ecdsa "
        "public keys are not equal"))
        << other_key.error().message();
    ca_->Configure([](FakeDravinCaSettings& s) { s.issue_for_other_key = false; });

    options::KeyOpts foreign = Opts();
    foreign.TrustedMaterial = Trust(*other_, *ca_);
    auto unchained = make(foreign);
    ASSERT_FALSE(unchained);
    EXPECT_TRUE(unchained.error().message().starts_with(
        "checking the issued certificate: the certificate does not chain to a certificate "
        "authority of the trusted root: "))
        << unchained.error().message();

    // The same answer under the authority's own root passes.
    options::KeyOpts own = Opts();
    own.TrustedMaterial = Trust(*ca_, *ca_);
    auto fine = make(own);
    EXPECT_TRUE(fine) << fine.error().message();
  }
}

// The token may be given as the path of a file holding it.
TEST_F(DravinSignerTest, ReadsTheTokenFromAFile) {
  const std::string path = dir_.File("token");
  testfiles::WriteFile(path, token_ + "\n");
  options::KeyOpts ko = Opts();
  ko.IDToken = path;
  auto s = NewSigner(ctx_, ko, key_);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(ca_->last_subject(), issuer_->settings().email);

  ko.IDToken = dir_.File("missing");
  auto missing = NewSigner(ctx_, ko, key_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("reading id token: "))
      << missing.error().message();
}

// The proof of possession is the identity's subject signed with the key,
// never the token; the line about the request comes once, after the login.
TEST_F(DravinSignerTest, GetCertProvesPossessionOfTheSubject) {
  auto client = NewClient(ca_->url());
  ASSERT_TRUE(client) << client.error().message();
  RecordingSigner recording(key_);
  auto answer = GetCert(ctx_, recording, token_, "token", issuer_->issuer(), "bramwick", "", "",
                        **client);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(recording.signed_messages(), std::vector<std::string>{issuer_->settings().email});
  EXPECT_EQ(ca_->last_subject(), issuer_->settings().email);
  EXPECT_EQ(answer->CertPEM, ca_->last_issued());
  EXPECT_EQ(err_.str(), kRetrieving);

  // A login that fails ends the call before the line and the request.
  err_.str("");
  const std::string issued = ca_->last_issued();
  auto bad_flow = GetCert(ctx_, recording, token_, "carrier-pigeon", issuer_->issuer(),
                          "bramwick", "", "", **client);
  ASSERT_FALSE(bad_flow);
  EXPECT_EQ(bad_flow.error().message(), "unsupported oauth flow: carrier-pigeon");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(ca_->last_issued(), issued);
}

// Without a token, the flow obtains one from the issuer first (here with
// client credentials), and the request follows it.
TEST_F(DravinSignerTest, ObtainsATokenThroughTheFlowWhenNoneIsGiven) {
  options::KeyOpts ko = Opts();
  ko.IDToken.clear();
  ko.DravinAuthFlow = "client_credentials";
  ko.OIDCClientSecret = issuer_->settings().client_secret;
  auto s = NewSigner(ctx_, ko, key_);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(Count(err_.str(), kRetrieving), 1u) << err_.str();
  EXPECT_TRUE(err_.str().ends_with(kRetrieving)) << err_.str();
}

TEST_F(DravinSignerTest, ErrorsNameTheirStep) {
  options::KeyOpts bad_url = Opts();
  bad_url.DravinURL = "http://ca.invalid";
  auto refused = NewSigner(ctx_, bad_url, key_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "creating Dravin client: refusing plain-http certificate authority http://ca.invalid: "
            "the identity token would travel in clear; use https");
  EXPECT_EQ(err_.str(), "");

  ca_->Configure([](FakeDravinCaSettings& s) {
    s.forced_status = 503;
    s.forced_body = "down";
  });
  auto down = NewSigner(ctx_, Opts(), key_);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().message().starts_with("retrieving cert: POST ")) << down.error().message();
  EXPECT_TRUE(down.error().message().ends_with("returned 503 Service Unavailable: \"down\""))
      << down.error().message();

  EXPECT_EQ(NewSigner(ctx_, Opts(), nullptr).error().message(),
            "no signer given for the certificate request");
}

// Plain http carries the identity token in clear, so only this machine may
// be reached that way; nothing else than http and https is spoken.
TEST(NewClient, RefusesCleartextToOtherHosts) {
  struct Case {
    const char* url;
    std::string want_error;  // empty: a client is made (nothing is sent yet)
  };
  const Case cases[] = {
      {"https://ca.invalid", ""},
      {"http://127.0.0.1:8080", ""},
      {"http://127.3.4.5", ""},
      {"http://[::1]:8080/ca", ""},
      {"http://localhost:8080", ""},
      {"http://ca.invalid",
       "refusing plain-http certificate authority http://ca.invalid: the identity token would "
       "travel in clear; use https"},
      {"HTTP://ca.invalid/path",
       "refusing plain-http certificate authority http://ca.invalid/path: the identity token "
       "would travel in clear; use https"},
      {"http://user:secret@ca.invalid",
       "refusing plain-http certificate authority http://user:xxxxx@ca.invalid: the identity token "
       "would travel in clear; use https"},
      {"ftp://127.0.0.1/", "unsupported certificate authority URL ftp://127.0.0.1/: the scheme "
                           "must be https"},
      {"ca.invalid", "unsupported certificate authority URL ca.invalid: the scheme must be https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto client = NewClient(c.url);
    if (c.want_error.empty()) {
      EXPECT_TRUE(client) << client.error().message();
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().message(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace varnel::cli::dravin
