/*
 * Drives the generated client against a local HTTP server and checks both directions: the target,
 * headers and body that go out, and the typed result or error that comes back. The fixture tests
 * set the reply with Answer, make a client call, then look at Last or LastBody. A reply stays in
 * force until the next Answer, so one setting can serve several calls. The reply fields and
 * recorded bodies are shared between the server's handler and the test, which is why mu_ guards
 * them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "internal/restruntime/validate.h"
#include "testing/test_server.h"
#include "tlog/pkg/generated/client/pelto_client.h"
#include "tlog/pkg/generated/models/proposed_entry.h"

namespace varnel::client {
namespace {

// A server whose next answer the test sets; it records the bodies it got.
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captures the fixture, not the values, so an Answer made after the server has started still
    // decides the next reply.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      bodies_.push_back(req.body);
      res.status = status_;
      for (const auto& [k, v] : headers_) res.set_header(k, v);
      // An empty body with a content type still goes through set_content; the step is skipped only
      // when both are empty, and then the reply names no type.
      if (!body_.empty() || !content_type_.empty()) res.set_content(body_, content_type_);
    };
    server_.routes().Get(".*", handler);
    server_.routes().Post(".*", handler);
    // A failure here ends SetUp before pelto_ is made, and gtest then skips the test body, so no
    // test uses a null client.
    ASSERT_TRUE(server_.Start());
    auto rt = std::make_shared<restclient::Runtime>(server_.host_port(), "/",
                                                    std::vector<std::string>{"http"});
    // Has to happen before New, since the client holds the runtime as a pointer to const. It lets
    // the PEM answer of GetPublicKey be read as plain text.
    rt->SetConsumer("application/x-pem-file", std::make_shared<restclient::TextConsumer>());
    pelto_ = New(rt, nullptr);
  }
  // Replaces all four fields together, so headers from an earlier answer do not leak into the next
  // one when the argument is left out.
  void Answer(int status, std::string body, std::string content_type = "application/json",
              httplib::Headers headers = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
    headers_ = std::move(headers);
  }
  // Needs at least one request to have reached server_, as back() on an empty list is undefined.
  RecordedRequest Last() { return server_.requests().back(); }
  // Returns a copy made under the lock. Bodies come from the fixture's own handler, so requests to
  // another TestServer do not show up here.
  std::string LastBody() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_.back();
  }

  TestServer server_;
  std::shared_ptr<Pelto> pelto_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::string content_type_;
  httplib::Headers headers_;
  std::vector<std::string> bodies_;
};

TEST_F(OperationsTest, RequestsWithoutOptionalParameters) {
  Answer(201, "");
  auto created = pelto_->Entries->CreateLogEntry();
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE((*created)->Payload.empty());  // empty body: empty payload, no error
  EXPECT_TRUE((*created)->ETag.empty());
  EXPECT_TRUE((*created)->Location.empty());
  EXPECT_EQ(Last().method, "POST");
  EXPECT_EQ(Last().headers.count("Content-Type"), 0u);
  EXPECT_EQ(LastBody(), "");

  // An empty JSON array decodes both as a list of log entries and as a list of strings, so this
  // answer serves the two searches below.
  Answer(200, "[]");
  ASSERT_TRUE(pelto_->Entries->SearchLogQuery());
  EXPECT_EQ(Last().headers.count("Content-Type"), 0u);
  ASSERT_TRUE(pelto_->Index->SearchIndex());
  EXPECT_EQ(Last().headers.count("Content-Type"), 0u);

  Answer(200, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
         "application/x-pem-file");
  // A tree ID that is set but empty must be left out of the query: the target expected below has
  // no treeID part.
  pubkey::GetPublicKeyParams with_empty_tree;
  with_empty_tree.SetTreeID(std::string());
  auto key = pelto_->Pubkey->GetPublicKey(&with_empty_tree);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ((*key)->Payload, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(Last().target, "/api/v1/log/publicKey");
  EXPECT_EQ(Last().headers.find("Accept")->second, "application/x-pem-file");
}

// Runs each table row's call and compares the request target the server saw, which covers query
// order, escaping and the choice of parameters sent.
TEST_F(OperationsTest, ParametersOnTheWire) {
  Answer(200, "{}");
  struct Case {
    const char* name;
    std::function<bool()> call;
    std::string target;
  } cases[] = {
      {"negative index",
       [&] {
         // Taking the address of this temporary is fine because it lives until the end of the full
         // expression, and has_value() is read within it.
         return pelto_->Entries
             ->GetLogEntryByIndex(&entries::NewGetLogEntryByIndexParams().WithLogIndex(-1))
             .has_value();
       },
       "/api/v1/log/entries?logIndex=-1"},
      {"slash in UUID",
       [&] {
         // The slash has to become %2F, or the UUID would split into two path segments.
         return pelto_->Entries
             ->GetLogEntryByUUID(&entries::NewGetLogEntryByUUIDParams().WithEntryUUID("a/b"))
             .has_value();
       },
       "/api/v1/log/entries/a%2Fb"},
      {"proof defaults",
       [&] {
         // The next row sets no answer of its own, so it gets this proof too; moving the rows
         // would change what it receives.
         Answer(200, R"({"hashes":[],"rootHash":"00"})");
         // WithDefaults puts firstSize=1 on the wire; lastSize, which nothing here sets, goes out
         // as 0.
         return pelto_->Tlog->GetLogProof(&tlog::NewGetLogProofParams().WithDefaults()).has_value();
       },
       "/api/v1/log/proof?firstSize=1&lastSize=0"},
      {"proof without defaults",
       [&] {
         // Without WithDefaults, firstSize has no value and is left out rather than sent as 0 or
         // 1.
         return pelto_->Tlog
             ->GetLogProof(&tlog::NewGetLogProofParams().WithLastSize(5).WithTreeID("7"))
             .has_value();
       },
       "/api/v1/log/proof?lastSize=5&treeID=7"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.call()) << c.name;
    EXPECT_EQ(Last().target, c.target) << c.name;
  }
}

// Shows that two body kinds escape differently: the search record keeps < and > as they are, while
// the entry's spec has <, & and > written as unicode escapes. Both bodies end in a newline.
TEST_F(OperationsTest, BodiesKeepTheirOwnJsonRules) {
  Answer(200, "[]");
  auto query = std::make_shared<models::SearchIndex>();
  query->Email = "a<b>@example.com";
  ASSERT_TRUE(pelto_->Index->SearchIndex(&index::NewSearchIndexParams().WithQuery(query)));
  EXPECT_EQ(LastBody(), "{\"email\":\"a<b>@example.com\"}\n");
  EXPECT_EQ(Last().headers.find("Content-Type")->second, "application/json");

  auto entry = std::make_shared<models::Hashedpeltod>();
  entry->APIVersion = "0.0.1";
  entry->Spec = models::SpecValue(JsonValue::Object({{"x", JsonValue::String("<&>")}}));
  // The earlier answer was a 200, which createLogEntry treats as an error, so the status must
  // change before this call.
  Answer(201, "{}");
  entries::CreateLogEntryParams params;
  params.SetProposedEntry(entry);
  ASSERT_TRUE(pelto_->Entries->CreateLogEntry(&params));
  // The test never sets kind; it comes from the model type and is written after spec.
  EXPECT_EQ(LastBody(),
            "{\"apiVersion\":\"0.0.1\",\"spec\":{\"x\":\"\\u003c\\u0026\\u003e\"},"
            "\"kind\":\"hashedpeltod\"}\n");
}

TEST_F(OperationsTest, AnswersAndTheirTypes) {
  // A 2xx other than the documented one: the unexpected-success error.
  Answer(200, R"({"code":7})");
  auto unexpected = pelto_->Entries->CreateLogEntry();
  ASSERT_FALSE(unexpected);
  // The same error can be viewed as two types: the general APIError with code and operation name,
  // and the default response with the decoded payload.
  const auto* api = unexpected.error().As<restclient::APIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Code, 200);
  EXPECT_EQ(api->OperationName, kUnexpectedSuccess);
  const auto* def = unexpected.error().As<entries::CreateLogEntryDefault>();
  ASSERT_NE(def, nullptr);
  // True because the status is 200, even though the call itself returned an error; the two must
  // not be confused.
  EXPECT_TRUE(def->IsSuccess());
  EXPECT_EQ(def->Payload->Code, 7);
  EXPECT_EQ(def->String(), "[POST /api/v1/log/entries][200] createLogEntry default {\"code\":7}");

  // A Location that is no URI.
  Answer(201, "{}", "application/json", {{"Location", "/api/v1/log/entries/%zz"}});
  // The status is the documented 201, but z is no hex digit, so %zz is a broken escape and the
  // header alone fails the call.
  auto bad_location = pelto_->Entries->CreateLogEntry();
  ASSERT_FALSE(bad_location);
  const auto* field = bad_location.error().As<FieldError>();
  ASSERT_NE(field, nullptr) << bad_location.error().message();
  EXPECT_EQ(field->name, "Location");
  EXPECT_EQ(field->in, "header");
  EXPECT_EQ(field->code, kInvalidTypeCode);

  // A body that is not JSON.
  Answer(200, "{nope");
  EXPECT_FALSE(pelto_->Tlog->GetLogInfo());

  // Documented errors come back typed, with their texts.
  Answer(400, R"({"code":400,"message":"bad <entry>"})");
  auto bad = pelto_->Entries->CreateLogEntry();
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().As<entries::CreateLogEntryBadRequest>(), nullptr);
  // The payload is printed as JSON with < and > escaped, unlike the plain text the server sent.
  EXPECT_EQ(bad.error().message(),
            "[POST /api/v1/log/entries][400] createLogEntryBadRequest "
            "{\"code\":400,\"message\":\"bad \\u003centry\\u003e\"}");
  Answer(422, "");
  auto unprocessable = pelto_->Entries->SearchLogQuery();
  ASSERT_FALSE(unprocessable);
  const auto* u = unprocessable.error().As<entries::SearchLogQueryUnprocessableEntity>();
  ASSERT_NE(u, nullptr);
  EXPECT_TRUE(u->IsClientError());
  // With nothing in the body, the payload still prints as {} and the error keeps its type.
  EXPECT_EQ(unprocessable.error().message(),
            "[POST /api/v1/log/entries/retrieve][422] searchLogQueryUnprocessableEntity {}");
  Answer(404, "not even JSON");  // the body of a 404 is never read
  auto missing = pelto_->Entries->GetLogEntryByIndex();
  ASSERT_FALSE(missing);
  // Had the body been read, decoding it would have failed and a different error would have come
  // back.
  EXPECT_NE(missing.error().As<entries::GetLogEntryByIndexNotFound>(), nullptr)
      << missing.error().message();
}

TEST_F(OperationsTest, OptionsTransportAndPerCallClient) {
  Answer(200, "{}");
  // A client option sees and may change the description.
  std::string seen_id;
  // Runs after the operation's id is filled in and before the path is used, so the option can both
  // read the description and redirect the call.
  auto opt = [&](restclient::ClientOperation& op) {
    seen_id = op.id;
    op.path_pattern = "/elsewhere";
  };
  ASSERT_TRUE(pelto_->Tlog->GetLogInfo(nullptr, {opt}));
  EXPECT_EQ(seen_id, "getLogInfo");
  EXPECT_EQ(Last().target, "/elsewhere");

  // A per-call HTTP client replaces the transport's stack for that call.
  struct Counting : restclient::RoundTripper {
    // RoundTrip is const, so the counter must be mutable.
    mutable int calls = 0;
    HttpClient http;
    Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& request) const override {
      ++calls;
      // Forwards to a real client, so the answer still comes from server_ and only the count shows
      // which stack was used.
      return http.Do(ctx, request);
    }
  };
  auto counting = std::make_shared<Counting>();
  ASSERT_TRUE(pelto_->Tlog->GetLogInfo(&tlog::NewGetLogInfoParams().WithHTTPClient(counting)));
  EXPECT_EQ(counting->calls, 1);

  // SetTransport moves every group to the new transport.
  TestServer other;
  other.routes().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  ASSERT_TRUE(other.Start());
  // The new base path is put before the operation's path: /base and /api/v1/log give
  // /base/api/v1/log.
  pelto_->SetTransport(std::make_shared<restclient::Runtime>(other.host_port(), "/base",
                                                             std::vector<std::string>{"http"}));
  ASSERT_TRUE(pelto_->Tlog->GetLogInfo());
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_EQ(other.requests()[0].target, "/base/api/v1/log");
  // Calls a second group, since a swap that reached only Tlog would leave the count at 1.
  ASSERT_TRUE(pelto_->Entries->GetLogEntryByIndex());
  EXPECT_EQ(other.request_count(), 2u);
}

// Only inspects the configured transport and sends no request, so neither host has to be
// reachable.
TEST(DefaultClientTest, DefaultConfiguration) {
  auto cli = NewHTTPClient(nullptr);
  EXPECT_EQ(cli->Transport->host(), kDefaultHost);
  EXPECT_EQ(cli->Transport->base_path(), "/");
  EXPECT_EQ(cli->Transport->schemes(), DefaultSchemes());
  TransportConfig config{"127.0.0.1:1", "/x", {"https"}};
  EXPECT_EQ(NewHTTPClientWithConfig(nullptr, &config)->Transport->host(), "127.0.0.1:1");
}

}  // namespace
}  // namespace varnel::client
