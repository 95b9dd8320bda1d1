/*
 * Exercises the loopback test server from the client's side, with real connections to the port it
 * reports. The first test compares a response with the request recorded for it, the second times a
 * stop while a handler is stalling, and the third starts HTTPS servers whose certificate or key
 * cannot be used. Start() reports those failures through its status, so the last test needs no
 * client.
 */
#include "testing/test_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/test_pki.h"

namespace varnel {
namespace {

using std::chrono::milliseconds;

TEST(TestServerTest, ServesOnLoopbackAndRecords) {
  TestServer server;
  server.routes().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  EXPECT_GT(server.port(), 0);
  EXPECT_EQ(server.url(), "http://" + server.host_port());
  EXPECT_EQ(server.host_port(), "127.0.0.1:" + std::to_string(server.port()));

  httplib::Client client("127.0.0.1", server.port());
  auto res = client.Get("/x?q=1", {{"X-T", "t"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ok");
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "GET");
  EXPECT_EQ(recorded[0].path, "/x");
  EXPECT_EQ(recorded[0].target, "/x?q=1");
  EXPECT_EQ(recorded[0].headers.find("X-T")->second, "t");
  EXPECT_EQ(recorded[0].client_cert_pem, "");
}

TEST(TestServerTest, StopEndsStalledHandlersPromptly) {
  // Held by pointer because the handler reaches the server through this variable. Stop() is
  // therefore called while the pointer is still set, and reset() only after the client has been
  // joined; reset() clears the pointer before it destroys the server, which a running handler
  // would trip over.
  auto server = std::make_unique<TestServer>();
  server->routes().Get("/stall", [&server](const httplib::Request&, httplib::Response& res) {
    server->Pause(milliseconds(10000));
    res.set_content("late", "text/plain");
  });
  ASSERT_TRUE(server->Start());
  const int port = server->port();
  std::thread client([port] {
    httplib::Client c("127.0.0.1", port);
    c.Get("/stall");
  });
  while (server->request_count() == 0) std::this_thread::sleep_for(milliseconds(5));
  // The clock starts once the request has been recorded, which happens before its handler runs.
  // The handler asks for 10 s and the limit is 3 s, so the test passes only if stopping cuts the
  // pause short.
  const auto start = std::chrono::steady_clock::now();
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  client.join();
  server.reset();
}

TEST(TestServerTest, RefusesBadTlsMaterial) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  auto leaf = pki->IssueLoopbackServer();
  ASSERT_TRUE(leaf);
  auto other = pki->IssueLoopbackServer();
  ASSERT_TRUE(other);

  // The key is a real one, so the certificate text is the only thing that can be refused here.
  TestServerTls junk;
  junk.cert_chain_pem = "junk";
  junk.key_pem = leaf->key_pem;
  TestServer no_cert(junk);
  auto st = no_cert.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "test server: TLS setup failed: no certificate in cert_chain_pem");

  // Each half is valid by itself; only the pairing of one leaf's certificate with the other's key
  // is wrong.
  TestServerTls mismatched;
  mismatched.cert_chain_pem = leaf->cert_pem;
  mismatched.key_pem = other->key_pem;
  TestServer wrong_key(mismatched);
  st = wrong_key.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "test server: TLS setup failed: private key does not match the certificate");
}

}  // namespace
}  // namespace varnel
