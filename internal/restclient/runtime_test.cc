/*
 * Drives Runtime::Submit against a loopback TestServer and checks both ends: the request the
 * server recorded and the response or error the caller gets. The fixture's GET handler answers
 * with content_ and content_type_, which a test sets before submitting, while its POST handler
 * sends the request body back. Op builds a description whose writer is a lambda and whose
 * EchoReader turns the decoded answer into a string to compare. The error-text test runs its own
 * server and a reader that accepts JSON only.
 */
#include "internal/restclient/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "testing/test_server.h"

namespace varnel::restclient {
namespace {

// String() puts status and text on one line, so a single comparison such as "echo 200 ..." covers
// both.
struct Echo : ApiResponse {
  int code = 0;
  std::string text;
  int Code() const override { return code; }
  std::string String() const override { return fmt::format("echo {} {}", code, text); }
};

// Offers both a text and a JSON callback, so the consumer the runtime picked decides which one
// runs. The status is looked at after decoding, so an error outside 200 to 299 still carries the
// decoded text.
class EchoReader : public ResponseReader {
 public:
  Result<ApiResponsePtr> ReadResponse(const HttpResponse& answer,
                                      const Consumer& consumer) const override {
    auto r = std::make_shared<Echo>();
    r->code = answer.status;
    BodyTarget target;
    target.text = [&](std::string_view t) -> Status {
      r->text = std::string(t);
      return {};
    };
    target.json = [&](const JsonValue& v) -> Status {
      // Writing the parsed value out again shows whether number text survived: 1.50 must not come
      // back as 1.5.
      r->text = WriteJson(v);
      return {};
    };
    if (auto st = DecodeBody(answer.body, consumer, target); !st) return Fail(st.error());
    if (answer.status / 100 != 2) return Fail(ResponseError(r));
    return ApiResponsePtr(r);
  }
};

// Its value holds "<", "&" and ">", the characters the JSON producer has to leave unescaped.
struct Record {
  std::string html = "<a&b>";
  void WriteJson(JsonWriter& w) const {
    w.BeginObject();
    w.Key("html");
    w.String(html);
    w.EndObject();
  }
};

class Params : public RequestWriter {
 public:
  // Must be set before Submit, since calling an empty std::function throws.
  std::function<Status(ClientRequest&)> write;
  Status WriteToRequest(ClientRequest& r, const FormatRegistry&) const override { return write(r); }
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Longer than the two seconds the timeout test allows, so a request that waited for the
      // answer would fail there.
      if (req.path == "/slow") server_.Pause(std::chrono::milliseconds(3000));
      if (req.has_param("z")) {
        // The handler runs on a server thread while the test thread waits in Submit; the lock
        // covers the value that DecodedZ() reads.
        std::lock_guard lock(mu_);
        decoded_z_ = req.get_param_value("z");
      }
      res.set_content(content_, content_type_);
    });
    server_.routes().Post(".*", [](const httplib::Request& req, httplib::Response& res) {
      // Sent back as plain text so that the test sees the encoded body byte for byte, with its
      // final line feed.
      res.set_content(req.body, "text/plain");
    });
    ASSERT_TRUE(server_.Start());
  }

  // Lists "http" as its own scheme, which Submit uses only when the Runtime was given none.
  ClientOperation Op(std::string method, std::string pattern,
                     std::function<Status(ClientRequest&)> write) {
    auto params = std::make_shared<Params>();
    params->write = std::move(write);
    ClientOperation op;
    op.id = "test";
    op.method = std::move(method);
    op.path_pattern = std::move(pattern);
    op.produces = {"application/json"};
    op.consumes = {"application/json"};
    op.schemes = {"http"};
    op.params = params;
    op.reader = std::make_shared<EchoReader>();
    return op;
  }

  std::string DecodedZ() {
    std::lock_guard lock(mu_);
    return decoded_z_;
  }

  std::mutex mu_;
  std::string decoded_z_;  // the "z" query value as the server decoded it
  std::string content_ = R"({"n":1.50})";
  std::string content_type_ = "application/json; charset=utf-8";
  // Last, so it stops (and its handlers, which read the members above, end)
  // before those members are destroyed.
  TestServer server_;
};

TEST_F(RuntimeTest, BuildsTheRequestFromTheDescription) {
  // The base ends in a slash and the pattern starts with one; the expected target has a single
  // slash between them.
  Runtime rt(server_.host_port(), "/base/", {"http"});
  auto op = Op("GET", "/api/{id}/x", [](ClientRequest& r) -> Status {
    if (auto st = r.SetPathParam("id", "a/b c"); !st) return st;
    // "z" is set before "a", yet the target below expects "a" first, so the query order does not
    // follow the order of the calls.
    if (auto st = r.SetQueryParam("z", {"1 2"}); !st) return st;
    return r.SetQueryParam("a", {"-3"});
  });
  auto got = rt.Submit(op);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)->String(), R"(echo 200 {"n":1.50})");  // number text kept
  auto req = server_.requests().back();
  // Query values are form-encoded as the log's servers write them (space as
  // "+"), and the server side (the same parser the loopback log uses)
  // reads the space back.
  EXPECT_EQ(req.target, "/base/api/a%2Fb%20c/x?a=-3&z=1+2");
  EXPECT_EQ(DecodedZ(), "1 2");
  EXPECT_EQ(req.headers.find("Accept")->second, "application/json");
  EXPECT_EQ(req.headers.count("Content-Type"), 0u);

  // Dot segments in a parameter never turn into another path.
  auto dots =
      Op("GET", "/entries/{id}", [](ClientRequest& r) { return r.SetPathParam("id", ".."); });
  ASSERT_TRUE(rt.Submit(dots));
  EXPECT_EQ(server_.requests().back().target, "/base/entries/%2E%2E");
}

TEST_F(RuntimeTest, EncodesBodiesByMediaType) {
  // With no schemes here, the URL takes the operation's "http".
  Runtime rt(server_.host_port(), "/", {});
  auto op = Op("POST", "/p", [](ClientRequest& r) {
    return r.SetBodyParam(RequestBody::Record(std::make_shared<const Record>()));
  });
  auto got = rt.Submit(op);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)->String(), "echo 200 {\"html\":\"<a&b>\"}\n");
  EXPECT_EQ(server_.requests().back().headers.find("Content-Type")->second, "application/json");

  // The operation still lists a request type, but without a body no "Content-Type" may be sent.
  auto no_body = Op("POST", "/p", [](ClientRequest&) -> Status { return {}; });
  ASSERT_TRUE(rt.Submit(no_body));
  EXPECT_EQ(server_.requests().back().headers.count("Content-Type"), 0u);

  // A line break in the value would start a second header on the wire, so the submission has to
  // fail.
  auto bad_header = Op("POST", "/p", [](ClientRequest& r) {
    return r.SetHeaderParam("X-Test", {"a\r\nInjected: 1"});
  });
  EXPECT_FALSE(rt.Submit(bad_header));
}

TEST_F(RuntimeTest, ChoosesTheDecoderByContentType) {
  Runtime rt(server_.host_port(), "/", {"http"});
  auto op = Op("GET", "/", [](ClientRequest&) -> Status { return {}; });
  struct Case {
    std::string content_type;
    std::string error;  // empty: success
  } cases[] = {
      {"application/json", ""},
      {"APPLICATION/JSON;charset=\"utf-8\"", ""},
      {"application/x-pem-file", "no consumer: \"application/x-pem-file\""},
      {"application/", "parse content type: mime: expected token after slash"},
      {"json", "parse content type: mime: expected slash after first token"},
  };
  for (const auto& c : cases) {
    // Submit returns only once the answer is in, so changing the member between calls affects just
    // the next request.
    content_type_ = c.content_type;
    auto got = rt.Submit(op);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.content_type;
    } else {
      ASSERT_FALSE(got) << c.content_type;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // The type that failed in the table above now decodes, with the same operation and runtime.
  rt.SetConsumer("application/x-pem-file", std::make_shared<TextConsumer>());
  content_type_ = "application/x-pem-file";
  content_ = "-----BEGIN X-----\n";
  auto pem = rt.Submit(op);
  ASSERT_TRUE(pem);
  EXPECT_EQ((*pem)->String(), "echo 200 -----BEGIN X-----\n");

  // An empty JSON body is no payload, not an error; a broken one is.
  content_type_ = "application/json";
  content_ = "";
  EXPECT_TRUE(rt.Submit(op));
  content_ = "{broken";
  EXPECT_FALSE(rt.Submit(op));
}

TEST_F(RuntimeTest, TimeoutAndContextEndTheRequest) {
  Runtime rt(server_.host_port(), "/", {"http"});
  // The 100 ms limit set by the writer has to reach the context, as the operation brings none of
  // its own.
  auto op = Op("GET", "/slow",
               [](ClientRequest& r) { return r.SetTimeout(std::chrono::milliseconds(100)); });
  auto start = std::chrono::steady_clock::now();
  auto got = rt.Submit(op);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrDeadlineExceeded())) << got.error().message();
  // Shows that the deadline ended the call and not the handler's answer after three seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  auto cancelled = Op("GET", "/slow", [](ClientRequest&) -> Status { return {}; });
  Context ctx = Context::Background().WithCancel();
  // Cancelled before Submit, so the outcome does not depend on timing.
  ctx.Cancel();
  cancelled.context = ctx;
  got = rt.Submit(cancelled);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrCanceled()));
}

TEST(ParseMediaTypeTest, Table) {
  // The ";" inside the quotes belongs to the value; splitting there would leave `b"` as a
  // parameter without "=".
  EXPECT_EQ(*ParseMediaType("Text/Plain; charset=utf-8; q=\"a;b\""), "text/plain");
  EXPECT_FALSE(ParseMediaType(""));
  // A parameter needs "=" even though its value is thrown away.
  EXPECT_FALSE(ParseMediaType("text/plain; charset"));
  EXPECT_FALSE(ParseMediaType("text/pl ain"));
}


// Error pages of proxies and gateways come as HTML or in types nobody
// decodes: their text becomes the error, quoted and cut short.
TEST(RuntimeErrorTextTest, UndecodableAnswersBecomeTheErrorText) {
  TestServer server;
  server.routes().Get("/html", [](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_content("<html>Bad \"gateway\"</html>\n", "text/html; charset=utf-8");
  });
  server.routes().Get("/odd", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    // 5000 bytes exceed kMaxErrorTextBytes, so the expected message holds 1024 of them and the
    // mark.
    res.set_content(std::string(5000, 'x'), "application/x-unknown");
  });
  // Leaves the status at its default of 200, so the unknown type itself is the error and the body
  // is not quoted.
  server.routes().Get("/odd-ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "application/x-unknown");
  });
  ASSERT_TRUE(server.Start());
  // A reader of JSON records only, as the log's operations are.
  class JsonReader : public ResponseReader {
   public:
    Result<ApiResponsePtr> ReadResponse(const HttpResponse& answer,
                                        const Consumer& consumer) const override {
      BodyTarget target;
      // With no text callback set, ErrorTextConsumer has to fail with the body as its message.
      target.json = [](const JsonValue&) -> Status { return {}; };
      if (auto st = DecodeBody(answer.body, consumer, target); !st) return Fail(st.error());
      return ApiResponsePtr(std::make_shared<Echo>());
    }
  };
  Runtime rt(server.host_port(), "/", {"http"});
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"/html", "server answered \"<html>Bad \\\"gateway\\\"</html>\\n\""},
      {"/odd", "server answered \"" + std::string(kMaxErrorTextBytes, 'x') + "\" (cut short)"},
      {"/odd-ok", "no consumer: \"application/x-unknown\""},
  };
  // "/html" is decoded by the consumer registered for its type, whatever the status; "/odd" gets
  // the same treatment only because 500 is at least 400.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // No params, context or schemes are set: Submit then skips the writer, runs under the
    // background context and takes the runtime's scheme.
    ClientOperation op;
    op.id = "test";
    op.method = "GET";
    op.path_pattern = c.path;
    op.reader = std::make_shared<JsonReader>();
    auto got = rt.Submit(op);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
}

}  // namespace
}  // namespace varnel::restclient
