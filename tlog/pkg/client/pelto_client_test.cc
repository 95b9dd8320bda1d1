/*
 * Drives the client end to end over loopback: a test builds a client from a server URL and
 * options, sends real HTTP requests and checks both the typed result and what the server recorded.
 * The fixtures start a log in SetUp, and its URL, faults and request count are the state a test
 * works with. Faults are set before the call they should hit, and request counts are compared as
 * differences, since cases in one test share a server. Tests that need special routes, a closed
 * port or no server at all do without the fixtures. Timing tests pair a short time limit with a
 * much longer server delay, so that a wide bound still tells them apart.
 */
#include "tlog/pkg/client/pelto_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/restruntime/formats.h"
#include "testing/fake_pelto_log.h"
#include "testing/test_pki.h"
#include "testing/test_server.h"
#include "tlog/pkg/client/logger.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "tlog/pkg/generated/models/search_index.h"
#include "tlog/pkg/generated/models/search_log_query.h"
#include "tlog/pkg/util/checkpoint.h"

namespace varnel::client {
namespace {

using std::chrono::milliseconds;

// Builds an entry whose hash is `fill` repeated 64 times, the length of a hex SHA-256. Equal fills
// give equal entries, which the conflict and search tests rely on; different fills give distinct
// ones. ParseJson's result is dereferenced unchecked, so `fill` must keep the JSON valid.
std::shared_ptr<models::Hashedpeltod> Entry(char fill) {
  auto e = std::make_shared<models::Hashedpeltod>();
  e->APIVersion = "0.0.1";
  // The first raw literal ends with the quote that opens the hash value and the second begins with
  // the quote that closes it, so the 64 characters land inside one JSON string.
  e->Spec = models::SpecValue(
      *ParseJson(R"({"data":{"hash":{"algorithm":"sha256","value":")" + std::string(64, fill) +
                 R"("}},"signature":{"content":"c2ln","publicKey":{"content":"a2V5"}}})"));
  return e;
}

// GoogleTest builds a new fixture object for each test, so each starts with its own log: the first
// entry has index 0, and nothing added by another test is found.
class PeltoClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePeltoLogOptions options;
    // A path other than the root shows whether the client puts the server URL's path in front of
    // the API paths.
    options.base_path = "/prefix";
    auto log = FakePeltoLog::Start(options);
    // A fatal failure in SetUp keeps the test body from running, so the tests may use log_ without
    // a null check.
    ASSERT_TRUE(log) << log.error().message();
    log_ = std::move(*log);
  }
  // Uses EXPECT, not ASSERT, because a fatal assertion returns void and cannot stand in a function
  // with a result. After a failure it returns null, with the failure already recorded.
  std::shared_ptr<Pelto> Client(std::vector<Option> opts = {}) {
    auto c = GetPeltoClient(log_->url(), opts);
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : nullptr;
  }

  std::unique_ptr<FakePeltoLog> log_;
};

// Follows one entry through creation, a second submission that conflicts, and lookups by UUID and
// by index. The steps build on each other: the UUID from the first answer is the key for the later
// ones.
TEST_F(PeltoClientTest, CreateConflictAndFetchUnderABasePath) {
  auto pelto = Client();
  // Kept in a variable because the same parameters are sent twice; the second submission must be
  // identical to provoke the conflict.
  entries::CreateLogEntryParams params = entries::NewCreateLogEntryParams();
  params.SetProposedEntry(Entry('a'));
  auto created = pelto->Entries->CreateLogEntry(&params);
  ASSERT_TRUE(created) << created.error().message();
  const auto& payload = (*created)->Payload;
  ASSERT_EQ(payload.size(), 1u);
  // The payload maps UUIDs to entries, so the key of its single element is the new entry's UUID.
  const std::string uuid = payload.begin()->first;
  EXPECT_EQ((*created)->ETag, uuid);
  EXPECT_EQ((*created)->Location, "/prefix/api/v1/log/entries/" + uuid);
  const auto& entry = payload.begin()->second;
  EXPECT_EQ(*entry.LogIndex, 0);
  EXPECT_EQ(*entry.LogID, log_->log_id());
  ASSERT_TRUE(entry.Body);
  // The body travels as base64 text within the JSON, so it is decoded before the comparison with
  // the log's own bytes.
  EXPECT_EQ(*Base64Decode(entry.Body->text()), log_->canonical_body(0));
  EXPECT_TRUE(entry.Validate());
  // The checkpoint of the proof is what the "signedCheckpoint" format means.
  const std::string checkpoint = *entry.Verification->InclusionProof->Checkpoint;
  EXPECT_TRUE(util::SignedCheckpointValidator(checkpoint));
  EXPECT_TRUE(DefaultFormats().Validates("signedCheckpoint", checkpoint));
  EXPECT_FALSE(DefaultFormats().Validates("signedCheckpoint", "not a note"));

  // back() is the latest recorded request, so it has to be read before the next call adds another.
  auto request = log_->server().requests().back();
  EXPECT_EQ(request.target, "/prefix/api/v1/log/entries");
  EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(request.headers.find("Accept")->second, "application/json");
  EXPECT_EQ(request.headers.count("User-Agent"), 0u);  // no header layer without options

  auto again = pelto->Entries->CreateLogEntry(&params);
  ASSERT_FALSE(again);
  // A 409 is not a status that gets retried, so the answer passes through the retry layer and
  // arrives as a typed error. As gives null when the error holds another type.
  const auto* conflict = again.error().As<entries::CreateLogEntryConflict>();
  ASSERT_NE(conflict, nullptr) << again.error().message();
  EXPECT_EQ(conflict->Location, "/prefix/api/v1/log/entries/" + uuid);
  ASSERT_NE(conflict->Payload, nullptr);
  EXPECT_EQ(conflict->Payload->Code, 409);
  // The error text names the operation's path without the "/prefix" base, while the Location above
  // includes it.
  EXPECT_EQ(again.error().message(), "[POST /api/v1/log/entries][409] createLogEntryConflict " +
                                         *conflict->Payload->MarshalBinary());

  // The address is that of a temporary, which lives until the end of the full expression and so
  // outlasts the call. Keeping the pointer for a later statement would leave it dangling.
  auto fetched =
      pelto->Entries->GetLogEntryByUUID(&entries::NewGetLogEntryByUUIDParams().WithEntryUUID(uuid));
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ((*fetched)->Payload.begin()->first, uuid);

  // A UUID of 64 zeros has the right length but belongs to no entry here, which leads to the 404
  // type.
  auto missing = pelto->Entries->GetLogEntryByUUID(
      &entries::NewGetLogEntryByUUIDParams().WithEntryUUID(std::string(64, '0')));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().As<entries::GetLogEntryByUUIDNotFound>(), nullptr);
  // The text shows the path template with {entryUUID} unfilled, so it is the same for any UUID
  // that is not found.
  EXPECT_EQ(missing.error().message(),
            "[GET /api/v1/log/entries/{entryUUID}][404] getLogEntryByUuidNotFound");

  auto by_index =
      pelto->Entries->GetLogEntryByIndex(&entries::NewGetLogEntryByIndexParams().WithLogIndex(0));
  ASSERT_TRUE(by_index) << by_index.error().message();
  // Index 0 must appear in the query: a client that dropped zero values as unset would ask for
  // something else.
  EXPECT_EQ(log_->server().requests().back().target, "/prefix/api/v1/log/entries?logIndex=0");
}

// Checks the search, public key and log state calls against a log that holds two entries.
TEST_F(PeltoClientTest, SearchPublicKeyAndLogState) {
  auto pelto = Client();
  // The second entry gives the searches something to leave out and brings the tree to size 2,
  // which the state and proof checks below need.
  ASSERT_TRUE(log_->Add(*Entry('b')->MarshalJSON()));
  auto uuid = log_->Add(*Entry('c')->MarshalJSON());
  ASSERT_TRUE(uuid);

  auto query = std::make_shared<models::SearchLogQuery>();
  query->SetEntries(std::vector<models::ProposedEntryPtr>{Entry('c')});
  auto found = pelto->Entries->SearchLogQuery(&entries::NewSearchLogQueryParams().WithEntry(query));
  ASSERT_TRUE(found) << found.error().message();
  // Exactly one hit shows that the query picked the 'c' entry and did not return the whole log.
  ASSERT_EQ((*found)->Payload.size(), 1u);
  EXPECT_EQ((*found)->Payload[0].begin()->first, *uuid);

  auto index_query = std::make_shared<models::SearchIndex>();
  // The index is asked by algorithm and digest; this is the same digest that Entry('c') carries.
  index_query->Hash = "sha256:" + std::string(64, 'c');
  auto uuids = pelto->Index->SearchIndex(&index::NewSearchIndexParams().WithQuery(index_query));
  ASSERT_TRUE(uuids) << uuids.error().message();
  EXPECT_EQ((*uuids)->Payload, std::vector<std::string>{*uuid});
  // The runtime's own encoder: a line feed after the JSON.
  // (The loopback log would refuse a body it cannot read.)

  auto key = pelto->Pubkey->GetPublicKey();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ((*key)->Payload, log_->public_key_pem());
  auto request = log_->server().requests().back();
  EXPECT_EQ(request.target, "/prefix/api/v1/log/publicKey");
  // This operation asks for PEM, not JSON, so the Accept header has to come from the operation and
  // not from a fixed default.
  EXPECT_EQ(request.headers.find("Accept")->second, "application/x-pem-file");

  auto info = pelto->Tlog->GetLogInfo();
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_NE((*info)->Payload, nullptr);
  EXPECT_EQ(*(*info)->Payload->TreeSize, 2);
  // The signed tree head is a checkpoint in text form. Parsing it and comparing size and root with
  // the JSON fields shows that both describe the same tree.
  util::SignedCheckpoint head;
  ASSERT_TRUE(head.UnmarshalText(*(*info)->Payload->SignedTreeHead));
  EXPECT_EQ(head.Size, 2u);
  EXPECT_EQ(HexEncode(head.Hash), *(*info)->Payload->RootHash);
  EXPECT_EQ(head.Signatures.at(0).Hash, log_->key_hash());

  auto proof =
      pelto->Tlog->GetLogProof(&tlog::NewGetLogProofParams().WithFirstSize(1).WithLastSize(2));
  ASSERT_TRUE(proof) << proof.error().message();
  // Growing from one leaf to two takes a single hash, that of the second leaf, to get from the old
  // root to the new one.
  EXPECT_EQ((*proof)->Payload->Hashes->size(), 1u);
  // Defaults ask for the proof up to size 0, which the log refuses.
  auto defaults = pelto->Tlog->GetLogProof(&tlog::NewGetLogProofParams().WithDefaults());
  ASSERT_FALSE(defaults);
  EXPECT_NE(defaults.error().As<tlog::GetLogProofBadRequest>(), nullptr);
  EXPECT_EQ(log_->server().requests().back().target,
            "/prefix/api/v1/log/proof?firstSize=1&lastSize=0");
}

// Injects failures and counts the requests that arrive, which shows how many attempts were made,
// and then checks how the last failure is reported.
TEST_F(PeltoClientTest, RetriesWhatTheServerAsksFor) {
  // `attempts` counts the first try too: the default of 3 retries gives 4, WithRetryCount(0) gives
  // 1. A fail_next of 100 outlasts them, so no attempt succeeds; with 2, the third attempt gets
  // through.
  struct Case {
    const char* name;
    std::vector<Option> opts;
    FakePeltoFaults faults;
    size_t attempts;
    std::string error;  // empty: success
  } cases[] = {
      {"503 always: four attempts",
       {},
       {.fail_next = 100, .fail_status = 503, .retry_after = ""},
       4,
       "giving up after 4 attempt(s): unexpected HTTP status 503 Service Unavailable"},
      {"no retries",
       {WithRetryCount(0)},
       {.fail_next = 100, .fail_status = 500, .retry_after = ""},
       1,
       "giving up after 1 attempt(s): unexpected HTTP status 500 Internal Server Error"},
      {"429 has no cause",
       {},
       {.fail_next = 100, .fail_status = 429, .retry_after = ""},
       4,
       "giving up after 4 attempt(s)"},
      {"503 then success", {}, {.fail_next = 2, .fail_status = 503, .retry_after = ""}, 3, ""},
      {"501 is not retried",
       {},
       {.fail_next = 100, .fail_status = 501, .retry_after = ""},
       1,
       "[GET /api/v1/log][501] getLogInfo default {\"code\":501,\"message\":\"injected failure\"}"},
      {"404 is not retried",
       {},
       {.fail_next = 100, .fail_status = 404, .retry_after = ""},
       1,
       "[GET /api/v1/log][404] getLogInfo default"},
  };
  for (auto& c : cases) {
    auto pelto = Client(c.opts);
    // The cases share one log, so the count before the call is subtracted.
    const size_t before = log_->request_count();
    log_->SetFaults(c.faults);
    auto got = pelto->Tlog->GetLogInfo();
    EXPECT_EQ(log_->request_count() - before, c.attempts) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.name;
      // A substring is compared because the giving-up texts begin with the method and the URL,
      // whose port changes from run to run.
      EXPECT_NE(got.error().message().find(c.error), std::string::npos)
          << c.name << ": " << got.error().message();
    }
    // A case that stops after 4 attempts leaves most of its 100 failures unspent; clearing them
    // keeps them from later requests.
    log_->SetFaults({});
  }

  // The 501 reaches the reader as the default response.
  log_->SetFaults({.fail_next = 1, .fail_status = 501, .retry_after = ""});
  // One injected failure is enough here, since a 501 ends the attempts at once; a retry would get
  // a normal answer and make the call succeed.
  entries::CreateLogEntryParams params;
  params.SetProposedEntry(Entry('d'));
  auto got = Client()->Entries->CreateLogEntry(&params);
  ASSERT_FALSE(got);
  const auto* def = got.error().As<entries::CreateLogEntryDefault>();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Code(), 501);
  EXPECT_TRUE(def->IsServerError());
  // The failing call is a POST, so a GET in the text would mean the error was labelled with
  // another operation.
  EXPECT_EQ(got.error().message().find("GET"), std::string::npos);
}

// Measures elapsed time on the steady clock, which changes to the system time do not disturb.
TEST_F(PeltoClientTest, HonoursRetryAfterAndTheRequestTimeLimit) {
  auto pelto = Client();
  log_->SetFaults({.fail_next = 1, .fail_status = 503, .retry_after = "1"});
  const auto start = std::chrono::steady_clock::now();
  auto got = pelto->Tlog->GetLogInfo();
  ASSERT_TRUE(got) << got.error().message();
  // The server asks for 1 second; the bound is 50 ms lower to leave room for timer and clock
  // rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(950));

  // A long Retry-After is cut short by the request's time limit.
  log_->SetFaults({.fail_next = 1, .fail_status = 503, .retry_after = "30"});
  const auto waiting = std::chrono::steady_clock::now();
  auto cut = pelto->Tlog->GetLogInfo(&tlog::NewGetLogInfoParams().WithTimeout(milliseconds(200)));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Is(ErrDeadlineExceeded())) << cut.error().message();
  // Two seconds is far above the 200 ms limit and far below the 30 seconds asked for, so a slow
  // machine passes and a wait served in full does not.
  EXPECT_LT(std::chrono::steady_clock::now() - waiting, milliseconds(2000));

  // A slow log: the request's own time limit ends it, without retries
  // running past it.
  FakePeltoFaults slow;
  slow.delay = milliseconds(3000);
  log_->SetFaults(slow);
  const auto t0 = std::chrono::steady_clock::now();
  auto timed_out =
      pelto->Tlog->GetLogInfo(&tlog::NewGetLogInfoParams().WithTimeout(milliseconds(200)));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().Is(ErrDeadlineExceeded())) << timed_out.error().message();
  // The bound lies below the 3000 ms delay, so passing it shows that the call did not wait for the
  // slow answer.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(2000));
}

// Covers extra headers that are sent, including a second User-Agent value, and one that is
// refused.
TEST_F(PeltoClientTest, SendsUserAgentAndExtraHeaders) {
  auto pelto = Client({WithUserAgent("varnel/1.2"),
                       WithHeaders({{"x-extra", {"one", "two"}}, {"user-agent", {"more"}}})});
  ASSERT_TRUE(pelto->Tlog->GetLogInfo());
  auto request = log_->server().requests().back();
  auto uas = request.headers.equal_range("User-Agent");
  std::vector<std::string> ua_values;
  for (auto it = uas.first; it != uas.second; ++it) ua_values.push_back(it->second);
  // Order matters: the configured agent is set first, and the value from the extra headers is
  // placed behind it, not in its stead.
  EXPECT_EQ(ua_values, (std::vector<std::string>{"varnel/1.2", "more"}));
  auto extras = request.headers.equal_range("X-Extra");
  std::vector<std::string> extra_values;
  for (auto it = extras.first; it != extras.second; ++it) extra_values.push_back(it->second);
  EXPECT_EQ(extra_values, (std::vector<std::string>{"one", "two"}));

  // Header values that would split the request are refused before sending.
  const size_t before = log_->request_count();
  auto bad = Client({WithHeaders({{"X-Bad", {"a\r\nX-Injected: 1"}}})})->Tlog->GetLogInfo();
  ASSERT_FALSE(bad);
  // The server's count stands still although the error speaks of one attempt, because the retry
  // loop counts its calls to the HTTP client, not requests sent.
  EXPECT_EQ(log_->request_count(), before);
  // Not retried: one attempt, named in the giving-up text.
  EXPECT_NE(bad.error().message().find("/api/v1/log giving up after 1 attempt(s): "),
            std::string::npos)
      << bad.error().message();
}

// A failed connection is a transport error that may pass, so the default of 3 retries is used up
// before the call fails.
TEST(PeltoClientUrlTest, ConnectionRefusedIsRetried) {
  int port = 0;
  {
    // Started just to learn a free port. Leaving the scope destroys the server, after which
    // connections to that port should be refused.
    TestServer closed;
    ASSERT_TRUE(closed.Start());
    port = closed.port();
  }
  auto pelto = GetPeltoClient(fmt::format("http://127.0.0.1:{}", port));
  ASSERT_TRUE(pelto);
  auto got = (*pelto)->Tlog->GetLogInfo();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with(
      fmt::format("GET http://127.0.0.1:{}/api/v1/log giving up after 4 attempt(s): ", port)))
      << got.error().message();
  // The typed transport error is still found under the giving-up text that wraps it, so callers
  // can tell the kind of failure without parsing the message.
  const auto* cause = got.error().As<HttpTransportError>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->kind, HttpTransportError::Kind::kConnect);
}

// The first checks need the default logger, so they must run before SetLogger replaces it.
TEST(LoggerTest, DiscardUntilReplaced) {
  Logger().Info("dropped");
  // The statement runs in a child process, so the test itself survives. The expected text is a
  // regular expression, hence the escaped brackets.
  EXPECT_DEATH(Logger().Panic("boom"), "panic: \\[boom\\]");
  // Collects the text from the four writing methods in one list, whatever the level. Panic must
  // not return, so it aborts.
  struct Recording : LoggerImpl {
    std::vector<std::string> lines;
    void Error(std::string_view t) override { lines.emplace_back(t); }
    void Errorf(std::string_view t) override { lines.emplace_back(t); }
    void Info(std::string_view t) override { lines.emplace_back(t); }
    void Infof(std::string_view t) override { lines.emplace_back(t); }
    [[noreturn]] void Panic(std::string_view) override { std::abort(); }
  };
  auto rec = std::make_shared<Recording>();
  SetLogger(rec);
  Logger().Error("kept");
  // A single line also shows that "dropped", logged before the replacement, was not held back and
  // passed on.
  EXPECT_EQ(rec->lines, std::vector<std::string>{"kept"});
}

// Rejected when the client is built, before any request: a port that is not a number, a broken
// percent escape, a control character and a missing scheme.
TEST(PeltoClientUrlTest, BadURLsAndPaths) {
  EXPECT_FALSE(GetPeltoClient("http://127.0.0.1:abc/"));
  EXPECT_FALSE(GetPeltoClient("http://host/%zz"));
  EXPECT_FALSE(GetPeltoClient("http://host/\n"));
  EXPECT_FALSE(GetPeltoClient("://host"));
  // The scheme is lowercased, and the user info, query and fragment end up in neither the host nor
  // the path.
  auto url = ParseServerURL("HTTPS://user:pw@127.0.0.1:8080/base?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "127.0.0.1:8080");
  EXPECT_EQ(url->path, "/base");
  // No request is sent, so nothing has to listen on this port; a URL without a path gets "/" as
  // its base path.
  auto pelto = GetPeltoClient("http://127.0.0.1:1");
  ASSERT_TRUE(pelto);
  EXPECT_EQ((*pelto)->Transport->base_path(), "/");
}

// Runs the log over TLS with a certificate issued by a PKI created for the test. The PKI is kept
// in pki_ because the test later hands its root to a client.
class PeltoClientTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pki = TestPki::Create();
    ASSERT_TRUE(pki);
    pki_ = std::make_unique<TestPki>(std::move(*pki));
    auto server = pki_->IssueLoopbackServer();
    ASSERT_TRUE(server);
    FakePeltoLogOptions options;
    options.tls = TestServerTls{pki_->ChainPem(*server), server->key_pem, "", false};
    auto log = FakePeltoLog::Start(options);
    ASSERT_TRUE(log) << log.error().message();
    log_ = std::move(*log);
  }
  std::unique_ptr<TestPki> pki_;
  std::unique_ptr<FakePeltoLog> log_;
};

// Calls the same server with three clients that differ in their TLS options alone: no CA given,
// the right CA, and verification switched off.
TEST_F(PeltoClientTlsTest, UntrustedCertificateIsRefusedOnceAndACAIsHonoured) {
  auto untrusted = GetPeltoClient(log_->url());
  ASSERT_TRUE(untrusted);
  auto refused = (*untrusted)->Pubkey->GetPublicKey();
  ASSERT_FALSE(refused);
  const auto* transport = refused.error().As<HttpTransportError>();
  ASSERT_NE(transport, nullptr) << refused.error().message();
  EXPECT_EQ(transport->kind, HttpTransportError::Kind::kUntrustedCertificate);
  // Not retried: one attempt, named in the giving-up text.
  EXPECT_TRUE(refused.error().message().starts_with(
      fmt::format("GET {}/api/v1/log/publicKey giving up after 1 attempt(s): ", log_->url())))
      << refused.error().message();

  TLSConfig tls;
  tls.ca_pem = pki_->root().cert_pem;
  auto trusted = GetPeltoClient(log_->url(), {WithTLSConfig(tls)});
  ASSERT_TRUE(trusted);
  auto key = (*trusted)->Pubkey->GetPublicKey();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ((*key)->Payload, log_->public_key_pem());

  // InsecureTLS wins over a configuration.
  TLSConfig wrong;
  // Text that is no certificate cannot serve as a CA, so a working call shows that the
  // configuration was passed over.
  wrong.ca_pem = "not a certificate";
  auto insecure = GetPeltoClient(log_->url(), {WithTLSConfig(wrong), WithInsecureTLS(true)});
  ASSERT_TRUE(insecure);
  EXPECT_TRUE((*insecure)->Pubkey->GetPublicKey());
}


// Server URLs the client cannot use: the parser's error, or (for URLs that
// parse without a host) the request fails before anything is sent instead
// of going to a host curl would guess.
TEST(PeltoClientUrlTest, UrlFormsWithoutHostNeverReachTheNetwork) {
  TestServer server;
  server.routes().Get("/api/v1/log", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  ASSERT_TRUE(server.Start());
  // `parses` tells whether building the client succeeds; when it is false the case ends there and
  // `error` is not looked at.
  struct Case {
    std::string url;
    bool parses;
    std::string error;  // part of the request's error; empty: it succeeds
  };
  // "log.example" has no scheme and is read as a path, so it shows up behind an empty host. A URL
  // without a host counts as a retryable failure, hence 4 attempts, while the ftp scheme is
  // refused after 1.
  const std::vector<Case> cases = {
      {"", true, "GET http:///api/v1/log giving up after 4 attempt(s): "},
      {"log.example", true, "GET http:///log.example/api/v1/log giving up after 4 attempt(s): "},
      {"https://", true, "no host in request URL"},
      {server.host_port(), false, ""},
      {"ftp://127.0.0.1/", true, "giving up after 1 attempt(s): "},
      {server.url(), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto pelto = GetPeltoClient(c.url);
    ASSERT_EQ(pelto.has_value(), c.parses);
    if (!pelto) continue;
    auto got = (*pelto)->Tlog->GetLogInfo();
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().message();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
  }
  // The one request comes from the last case; a higher count would mean that one of the other URLs
  // had reached this server.
  EXPECT_EQ(server.request_count(), 1u);
}

// Every way the attempts end on a failure reads "METHOD URL giving up
// after N attempt(s): cause"; only a wait cut short by the context ends
// with the context's own error.
TEST(PeltoClientRetryTest, GivingUpTexts) {
  TestServer server;
  server.routes().Get("/scheme/api/v1/log", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/x");
  });
  // Redirects to itself, so the client follows until its redirect limit: the first request and 10
  // followed ones make the 11 expected below, all within one attempt.
  server.routes().Get("/loop/api/v1/log", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/loop/api/v1/log");
  });
  // Pauses for 3000 ms against a time limit of 300 ms, so the context ends while the attempt is
  // still running.
  server.routes().Get("/slow/api/v1/log", [&server](const httplib::Request&,
                                                     httplib::Response& res) {
    server.Pause(milliseconds(3000));
    res.set_content("{}", "application/json");
  });
  // The number of seconds is valid but enormous; it is cut down to the longest server wait, which
  // is still far beyond the 300 ms limit.
  server.routes().Get("/busy/api/v1/log", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_header("Retry-After", "99999999999");
  });
  ASSERT_TRUE(server.Start());
  // `attempts` is the number of requests the server sees, which can differ from the number in the
  // text: 11 for the redirect loop and 0 for the refused header, though both texts say 1.
  struct Case {
    const char* name;
    std::string base;
    std::vector<Option> opts;
    std::string want;  // the whole message starts with this
    size_t attempts;
  };
  const std::string u = server.url();
  const std::vector<Case> cases = {
      {"refused scheme", u + "/scheme", {},
       "GET " + u + "/scheme/api/v1/log giving up after 1 attempt(s): Get \"ftp://127.0.0.1/x\": "
       "unsupported protocol scheme \"ftp\"", 1},
      {"redirect limit", u + "/loop", {},
       "GET " + u + "/loop/api/v1/log giving up after 1 attempt(s): ", 11},
      {"refused header", u, {WithHeaders({{"X-Bad", {"a\nb"}}})},
       "GET " + u + "/api/v1/log giving up after 1 attempt(s): ", 0},
      {"context ended during an attempt", u + "/slow", {},
       "GET " + u + "/slow/api/v1/log giving up after 1 attempt(s): context deadline exceeded", 1},
      {"Retry-After wait cut short", u + "/busy", {}, "context deadline exceeded", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pelto = GetPeltoClient(c.base, c.opts);
    ASSERT_TRUE(pelto);
    const size_t before = server.request_count();
    const auto start = std::chrono::steady_clock::now();
    // The limit covers the whole call, waits between attempts included.
    auto got = (*pelto)->Tlog->GetLogInfo(
        &tlog::NewGetLogInfoParams().WithTimeout(milliseconds(300)));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
    EXPECT_EQ(server.request_count() - before, c.attempts);
    // Stays below the 3000 ms pause of the slow route, so a call that sat it out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2500));
  }
}

}  // namespace
}  // namespace varnel::client
