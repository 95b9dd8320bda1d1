/*
 * Runs an HTTP or HTTPS server on a loopback port for tests and records the requests it receives.
 * The constructor prepares the server, Start binds a free port and runs the accept loop on its own
 * thread, and Stop ends the loop and joins that thread. A mutex guards the request list and the
 * stopping flag, which handler threads share with the test. Handlers that wait through Pause are
 * woken by Stop, so they do not delay shutdown.
 */
#include "testing/test_server.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "internal/openssl/owned.h"

namespace varnel {
namespace {

using openssl::BioPtr;
using openssl::X509Ptr;
using PkeyPtr = openssl::EvpPkeyPtr;

BioPtr MemBio(const std::string& text) {
  // The BIO reads the string in place, so text must outlive it.
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::vector<X509Ptr> ReadCertificates(const std::string& pem) {
  std::vector<X509Ptr> out;
  BioPtr bio = MemBio(pem);
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    out.emplace_back(cert);
  }
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

// Sets up the server side of TLS; returns an error text or "".
std::string SetUpTls(SSL_CTX& ctx, const TestServerTls& tls) {
  std::vector<X509Ptr> chain = ReadCertificates(tls.cert_chain_pem);
  if (chain.empty()) return "no certificate in cert_chain_pem";
  // The first certificate in the text is the server's own; the rest are sent along as its chain,
  // so their order matters.
  if (SSL_CTX_use_certificate(&ctx, chain[0].get()) != 1) return "cannot use certificate";
  for (size_t i = 1; i < chain.size(); ++i) {
    // add1 takes its own reference, which lets the chain vector free its entries on return.
    if (SSL_CTX_add1_chain_cert(&ctx, chain[i].get()) != 1) return "cannot add chain certificate";
  }
  BioPtr key_bio = MemBio(tls.key_pem);
  PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) return "cannot read private key";
  if (SSL_CTX_use_PrivateKey(&ctx, key.get()) != 1 || SSL_CTX_check_private_key(&ctx) != 1) {
    return "private key does not match the certificate";
  }
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  if (!tls.client_ca_pem.empty()) {
    std::vector<X509Ptr> cas = ReadCertificates(tls.client_ca_pem);
    if (cas.empty()) return "no certificate in client_ca_pem";
    X509_STORE* store = SSL_CTX_get_cert_store(&ctx);
    for (const auto& ca : cas) {
      // The store decides which client certificates verify, while the client CA list below
      // supplies the names sent to clients in the handshake as a hint.
      if (X509_STORE_add_cert(store, ca.get()) != 1) return "cannot add client CA";
      SSL_CTX_add_client_CA(&ctx, ca.get());
    }
    // SSL_VERIFY_PEER alone asks for a certificate but still admits a client that sends none; the
    // extra flag makes that client's handshake fail.
    int mode = SSL_VERIFY_PEER;
    if (tls.require_client_cert) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    SSL_CTX_set_verify(&ctx, mode, nullptr);
  } else if (tls.require_client_cert) {
    return "require_client_cert needs client_ca_pem";
  }
  return "";
}

}  // namespace

void SendJson(httplib::Response& res, int status, const std::string& body,
              const std::string& content_type) {
  res.status = status;
  res.set_content(body, content_type);
}

std::string PeerCertificatePem(const httplib::Request& req) {
  if (req.ssl == nullptr) return "";
  // get0 returns a borrowed pointer that belongs to the connection, so it must not be freed here.
  X509* cert = SSL_get0_peer_certificate(req.ssl);
  if (cert == nullptr) return "";
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return "";
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {}

TestServer::TestServer(const TestServerTls& tls) : tls_(true) {
  // The library calls this while constructing the SSLServer, so the captured reference to tls is
  // not needed afterwards. Returning false leaves the server invalid, and Start reports the saved
  // text.
  server_ = std::make_unique<httplib::SSLServer>([this, &tls](SSL_CTX& ctx) {
    tls_error_ = SetUpTls(ctx, tls);
    return tls_error_.empty();
  });
}

TestServer::~TestServer() { Stop(); }

Status TestServer::Start() {
  if (started_) return Fail(Error::New("test server: already started"));
  if (!server_->is_valid()) {
    return Fail(
        Errorf("test server: TLS setup failed: {}", tls_error_.empty() ? "unknown" : tls_error_));
  }
  // Short idle keep-alives so that Stop() is not held up by idle clients.
  server_->set_keep_alive_timeout(1);
  // Runs before routing for each request; Unhandled lets the normal handlers go on to answer it.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    Record(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return Fail(Error::New("test server: cannot bind 127.0.0.1"));
  // Set before the wait below, because Stop returns early without it and would leave the thread
  // unjoined on a timeout.
  started_ = true;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Requests are accepted as soon as the socket listens; wait until the
  // accept loop runs so that Stop() right after Start() is clean.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > give_up) {
      Stop();
      return Fail(Error::New("test server: the accept loop did not start"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

// Wakes paused handlers before stopping the server, since the join would otherwise wait for them
// to finish. A second call is harmless because the thread is no longer joinable. started_ stays
// true, so a stopped server cannot be started again.
void TestServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (!started_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::host_port() const { return fmt::format("127.0.0.1:{}", port_); }

std::string TestServer::url() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_);
}

void TestServer::Record(const httplib::Request& req) {
  if (!recording_) return;
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.target = req.target;
  r.headers = req.headers;
  r.client_cert_pem = PeerCertificatePem(req);
  // The record is filled in before locking, so the mutex is held just for the append.
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(std::move(r));
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy made under the lock, so the caller can read it while new requests arrive.
  return requests_;
}

size_t TestServer::request_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

bool TestServer::Pause(std::chrono::milliseconds d) const {
  std::unique_lock<std::mutex> lock(mu_);
  // True means the full time passed, false that the server is stopping. The flag is tested before
  // waiting, so a call after Stop returns false at once, and a spurious wake-up just resumes the
  // wait.
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

}  // namespace varnel
