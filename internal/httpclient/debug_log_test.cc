/*
 * Checks RedactLine against a table of header and request lines, both ones to mask and ones to
 * leave unchanged.
 */
#include "internal/httpclient/debug_log.h"

#include <gtest/gtest.h>

namespace varnel::httpclient {
namespace {

// Masked headers keep the name as spelled in the input. A query value ends at & or a space, and
// mytoken= stays because the key inside it does not follow ? or &.
TEST(DebugLogTest, SecretsAreRedacted) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"Authorization: Bearer abc.def", "Authorization: <redacted>"},
      {"authorization: Basic dXNlcjpwdw==", "authorization: <redacted>"},
      {"Proxy-Authorization: Basic x", "Proxy-Authorization: <redacted>"},
      {"Cookie: session=1", "Cookie: <redacted>"},
      {"set-cookie: a=b; Path=/", "set-cookie: <redacted>"},
      {"GET /v2/token?scope=x&access_token=s3cr3t&y=1 HTTP/1.1",
       "GET /v2/token?scope=x&access_token=<redacted>&y=1 HTTP/1.1"},
      {"GET /cb?code=abc HTTP/1.1", "GET /cb?code=<redacted> HTTP/1.1"},
      {"GET /v2/ HTTP/1.1", "GET /v2/ HTTP/1.1"},
      {"Content-Type: application/json", "Content-Type: application/json"},
      {"GET /x?mytoken=keep HTTP/1.1", "GET /x?mytoken=keep HTTP/1.1"},
  };
  // Prints the input on failure, since all cases share this one source line.
  for (const auto& c : cases) EXPECT_EQ(RedactLine(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace varnel::httpclient
