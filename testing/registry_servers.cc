/*
 * Supplies registry peers on loopback: the real docker-registry as a child process, a token server
 * that signs JWTs for it, and an in-memory registry that answers the referrers call.
 * LoopbackRegistry turns its options into a YAML file, starts the program and waits for its port.
 * For token authentication the token server has to start first, because its URL goes into the
 * registry's settings, and both must agree on service, issuer and root certificate. The in-process
 * HTTP handlers guard their changing state with a mutex. PushTestImage fills a registry through
 * the client a test passes in.
 */
#include "testing/registry_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/ociimage/image.h"
#include "internal/openssl/owned.h"
#include "internal/process/process.h"
#include "testing/child_server.h"
#include "testing/tool.h"

namespace varnel {
namespace {

// Lets the system pick by binding port 0, reads the number back and frees it for the registry to
// bind. The port is not held in between.
Result<int> FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return Fail(Error::New("socket failed"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return Fail(Error::New("no free loopback port"));
  }
  const int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

std::string B64Url(std::string_view data) {
  return Base64Encode(data, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// x5c carries DER, while the PKI hands out PEM. Just the first certificate in the text is
// converted.
Result<std::string> PemToDer(const std::string& pem) {
  openssl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  openssl::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return Fail(Error::New("token server: certificate does not parse"));
  auto der = openssl::I2d(i2d_X509, cert.get());
  if (!der) return Fail(Error::New("token server: certificate does not encode"));
  return *der;
}

// ES256 over `input`: the raw r || s form that JWS uses.
Result<std::string> SignEs256(const std::string& key_pem, std::string_view input) {
  openssl::BioPtr bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  openssl::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return Fail(Error::New("token server: key does not parse"));
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  // The call with a null buffer gives an upper bound for the DER signature; the second call sets
  // len to the true size. der keeps the larger size, so the parse below must use len: a bound of
  // 72 may end as 70.
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, in, input.size()) != 1) {
    return Fail(Error::New("token server: signing failed"));
  }
  std::string der(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len, in,
                     input.size()) != 1) {
    return Fail(Error::New("token server: signing failed"));
  }
  // d2i moves the pointer it is given, so it gets one of its own.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  openssl::EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
  if (!sig) return Fail(Error::New("token server: signature does not parse"));
  std::string raw(64, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // DER drops leading zero bytes and BN_bn2binpad puts them back, so an r of 31 bytes still fills
  // 32 and s starts at offset 32. These sizes fit a P-256 key.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + 32, 32);
  return raw;
}

}  // namespace

// ------------------------------------------------------------ docker-registry

Result<std::unique_ptr<LoopbackRegistry>> LoopbackRegistry::Start(
    const LoopbackRegistryOptions& options) {
  const auto program = LookPath("docker-registry");
  if (!program) {
    return Fail(Error::New("docker-registry is not installed (scripts/setup installs it)"));
  }
  // Made before anything is written, since the settings, keys, data and log live in its temporary
  // folder. On a later error return its destructor stops a child that was started.
  std::unique_ptr<LoopbackRegistry> r(new LoopbackRegistry());
  auto port = FreePort();
  if (!port) return Fail(port.error());
  r->host_port_ = "127.0.0.1:" + std::to_string(*port);
  const TempDir& dir = r->dir_;

  std::ostringstream config;
  // Nesting in YAML is by indentation, so the tls block below has to follow straight on from http,
  // before the top-level auth block.
  config << "version: 0.1\nlog:\n  level: error\n"
         << "storage:\n  filesystem:\n    rootdirectory: " << dir.File("data") << "\n"
         << "  delete:\n    enabled: " << (options.deletion_disabled ? "false" : "true") << "\n"
         << "http:\n  addr: " << r->host_port_ << "\n";
  if (!options.tls_chain_pem.empty()) {
    config << "  tls:\n    certificate: " << dir.Write("tls.pem", options.tls_chain_pem) << "\n"
           << "    key: " << dir.Write("tls.key", options.tls_key_pem) << "\n";
    // Client CAs belong to the tls block: without a server chain they are ignored.
    if (!options.client_ca_pem.empty()) {
      config << "    clientcas:\n      - " << dir.Write("clientcas.pem", options.client_ca_pem)
             << "\n";
    }
  }
  // Users win over a token realm: with both given, only the htpasswd block is written.
  if (!options.users.empty()) {
    const std::string htpasswd = dir.File("htpasswd");
    for (size_t i = 0; i < options.users.size(); ++i) {
      const auto& [user, password] = options.users[i];
      // -B picks bcrypt, the one hash the registry accepts, and -b takes the password from the
      // command line. -c creates the file and would wipe the earlier users if given again, so it
      // goes with the first user alone.
      std::vector<std::string> args = {"-B", "-b"};
      if (i == 0) args.push_back("-c");
      args.insert(args.end(), {htpasswd, user, password});
      ToolResult made = RunTool("htpasswd", args);
      if (!made.ok) return Fail(Errorf("htpasswd failed: {}", made.err));
    }
    config << "auth:\n  htpasswd:\n    realm: varnel-test\n    path: " << htpasswd << "\n";
  } else if (!options.token_realm.empty()) {
    // The registry checks a token's aud against service, its iss against issuer and its x5c chain
    // against this root, so the three must match what the token server signs with.
    config << "auth:\n  token:\n    realm: " << options.token_realm << "\n"
           << "    service: " << options.token_service << "\n"
           << "    issuer: " << options.token_issuer << "\n"
           << "    rootcertbundle: " << dir.Write("token-root.pem", options.token_root_pem) << "\n";
  }
  const std::string config_path = dir.Write("config.yml", config.str());
  const std::string log_path = dir.File("log");

  auto pid = SpawnLogged({*program, "serve", config_path}, log_path);
  if (!pid) return Fail(pid.error());
  r->pid_ = *pid;
  // Up to 200 tries 50 ms apart, about ten seconds. Listening is judged by a connection, since at
  // log level error a good start may leave no line in the log.
  for (int i = 0; i < 200; ++i) {
    if (Accepts(*port)) return r;
    if (ChildExited(r->pid_)) {
      r->pid_ = -1;
      return Fail(Errorf("docker-registry exited at start: {}", r->Log()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Fail(Errorf("docker-registry did not start listening: {}", r->Log()));
}

Result<MutualTlsRegistry> StartMutualTlsRegistry(const TestPki& pki,
                                                 const std::string& server_name) {
  MutualTlsRegistry out;
  CertificateTemplate server_tmpl;
  server_tmpl.common_name = server_name;
  server_tmpl.dns_names = {server_name};
  server_tmpl.extended_key_usages = {"serverAuth"};
  auto server = pki.IssueLeaf(server_tmpl);
  if (!server) return Fail(server.error());
  CertificateTemplate client_tmpl;
  client_tmpl.common_name = "varnel client";
  client_tmpl.extended_key_usages = {"clientAuth"};
  auto client = pki.IssueLeaf(client_tmpl);
  if (!client) return Fail(client.error());
  LoopbackRegistryOptions options;
  options.tls_chain_pem = pki.ChainPem(*server);
  options.tls_key_pem = server->key_pem;
  options.client_ca_pem = pki.root().cert_pem;
  auto registry = LoopbackRegistry::Start(options);
  if (!registry) return Fail(registry.error());
  out.registry = std::move(*registry);
  out.server = std::move(*server);
  out.client = std::move(*client);
  return out;
}

// The body runs before dir_ is destroyed, so the child is stopped while its files still exist.
LoopbackRegistry::~LoopbackRegistry() { StopChild(pid_); }

// A log that cannot be opened gives an empty string, so error messages can use the result without
// a check.
std::string LoopbackRegistry::Log() const {
  std::ifstream in(dir_.File("log"));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ------------------------------------------------------------ token server

Result<std::unique_ptr<RegistryTokenServer>> RegistryTokenServer::Start(const TestPki& pki,
                                                                        std::string service,
                                                                        std::string issuer) {
  std::unique_ptr<RegistryTokenServer> t(new RegistryTokenServer());
  t->service_ = std::move(service);
  t->issuer_ = std::move(issuer);
  CertificateTemplate tmpl;
  tmpl.common_name = "registry token signer";
  tmpl.key_usages = {"digitalSignature"};
  auto leaf = pki.IssueLeaf(tmpl);
  if (!leaf) return Fail(leaf.error());
  t->key_pem_ = leaf->key_pem;
  // Leaf first, as x5c demands, then the intermediate that links it to the root. The root is left
  // out because the registry already holds it.
  for (const std::string* pem :
       std::vector<const std::string*>{&leaf->cert_pem, &pki.intermediate().cert_pem}) {
    auto der = PemToDer(*pem);
    if (!der) return Fail(der.error());
    t->chain_der_.push_back(std::move(*der));
  }
  RegistryTokenServer* self = t.get();
  // One handler for both ways of asking: GET with Basic credentials or none, and POST with a
  // refresh token. It settles who asks, checks the service and then has Mint sign what that caller
  // may do. known stays false for an anonymous caller, which limits the token to pull.
  auto handle = [self](const httplib::Request& req, httplib::Response& res) {
    httplib::Params params = req.params;
    // A POST carries its fields as a form in the body; merged into params, they are looked up like
    // a query string.
    if (req.method == "POST") httplib::detail::parse_query_text(req.body, params);
    auto all = [&](const std::string& name) {
      std::vector<std::string> out;
      auto range = params.equal_range(name);
      for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
      return out;
    };
    auto one = [&](const std::string& name) {
      auto it = params.find(name);
      return it == params.end() ? std::string() : it->second;
    };
    std::string subject;
    bool known = false;
    {
      // Covers the counter and the credential check alone; the signing further down runs unlocked.
      // Refused requests are counted too.
      std::lock_guard<std::mutex> lock(self->mu_);
      ++self->token_requests_;
      if (req.method == "POST") {
        // Without the emptiness test, a request lacking refresh_token would match a server that
        // has none set, as both would be empty strings.
        known = one("grant_type") == "refresh_token" && !self->refresh_token_.empty() &&
                one("refresh_token") == self->refresh_token_;
        subject = "refresh";
        if (!known) {
          res.status = 401;
          return;
        }
      } else if (const std::string auth = req.get_header_value("Authorization");
                 auth.rfind("Basic ", 0) == 0) {
        auto decoded = Base64Decode(auth.substr(6));
        // A failed decode and a missing colon both end as npos, so decoded is read below only when
        // it holds a value. The first colon splits: "u1:x:y" is user u1 with password x:y.
        const size_t colon = decoded ? decoded->find(':') : std::string::npos;
        if (colon == std::string::npos) {
          res.status = 400;
          return;
        }
        subject = decoded->substr(0, colon);
        auto user = self->users_.find(subject);
        if (user == self->users_.end() || user->second != decoded->substr(colon + 1)) {
          res.status = 401;
          return;
        }
        known = true;
      } else if (!self->anonymous_pull_) {
        res.status = 401;
        return;
      }
    }
    if (one("service") != self->service_) {
      res.status = 400;
      return;
    }
    auto token = self->Mint(subject, all("scope"), known);
    if (!token) {
      res.status = 500;
      return;
    }
    // The same 300 seconds as the exp claim that Mint writes.
    SendJson(res, 200, "{\"token\":\"" + *token + "\",\"expires_in\":300}");
  };
  t->server_.routes().Get("/token", handle);
  t->server_.routes().Post("/token", handle);
  if (auto st = t->server_.Start(); !st) return Fail(st.error());
  return t;
}

// Adding a name again replaces its password; the lock allows this while requests are being served.
void RegistryTokenServer::AddUser(const std::string& name, const std::string& password) {
  std::lock_guard<std::mutex> lock(mu_);
  users_[name] = password;
}

size_t RegistryTokenServer::token_requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return token_requests_;
}

// Builds a JWT in compact form: header, claims and signature, joined by dots. It reads none of the
// accounts that mu_ guards, so the handler calls it without the lock.
Result<std::string> RegistryTokenServer::Mint(const std::string& subject,
                                              const std::vector<std::string>& scopes,
                                              bool push_allowed) const {
  JsonWriter header;
  header.BeginObject();
  header.Key("typ");
  header.String("JWT");
  header.Key("alg");
  header.String("ES256");
  header.Key("x5c");
  header.BeginArray();
  // x5c entries use standard Base64, unlike the URL-safe segments of the token itself.
  for (const auto& der : chain_der_) header.String(Base64Encode(der));
  header.EndArray();
  header.EndObject();

  const int64_t now = NowSeconds();
  JsonWriter claims;
  claims.BeginObject();
  claims.Key("iss");
  claims.String(issuer_);
  claims.Key("sub");
  claims.String(subject);
  claims.Key("aud");
  claims.String(service_);
  claims.Key("exp");
  claims.Int(now + 300);
  claims.Key("nbf");
  // Ten seconds back, so that a small clock difference does not make a fresh token look not yet
  // valid.
  claims.Int(now - 10);
  claims.Key("iat");
  claims.Int(now);
  claims.Key("jti");
  // Time, object address and a random number together help tell apart tokens made in the same
  // second.
  claims.String(std::to_string(now) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)) +
                "-" + std::to_string(rand()));
  claims.Key("access");
  claims.BeginArray();
  for (const std::string& scope : scopes) {
    // repository:<name>:<actions>
    const size_t first = scope.find(':');
    // The name is what lies between the first and the last colon, so it may hold a port:
    // "repository:localhost:5000/app:pull,push" gives type repository, name localhost:5000/app and
    // actions pull,push. With fewer than two colons the scope is skipped.
    const size_t last = scope.rfind(':');
    if (first == std::string::npos || last == first) continue;
    claims.BeginObject();
    claims.Key("type");
    claims.String(scope.substr(0, first));
    claims.Key("name");
    claims.String(scope.substr(first + 1, last - first - 1));
    claims.Key("actions");
    claims.BeginArray();
    std::stringstream actions(scope.substr(last + 1));
    for (std::string a; std::getline(actions, a, ',');) {
      // Other actions are dropped without an error. An anonymous request for "pull,push" gets pull
      // alone, and one for "push" gets an entry with an empty list of actions.
      if (a == "pull" || ((a == "push" || a == "delete") && push_allowed)) claims.String(a);
    }
    claims.EndArray();
    claims.EndObject();
  }
  claims.EndArray();
  claims.EndObject();

  // The signature covers the encoded text, so the very same string must go into the token.
  const std::string input = B64Url(header.str()) + "." + B64Url(claims.str());
  auto sig = SignEs256(key_pem_, input);
  if (!sig) return Fail(sig.error());
  return input + "." + B64Url(*sig);
}

Result<TokenAuthRegistry> StartTokenAuthRegistry(const TestPki& pki, const std::string& user,
                                                 const std::string& password) {
  TokenAuthRegistry t;
  auto tokens = RegistryTokenServer::Start(pki, "varnel-registry", "varnel-token-issuer");
  if (!tokens) return Fail(tokens.error());
  t.tokens = std::move(*tokens);
  t.tokens->AddUser(user, password);
  LoopbackRegistryOptions options;
  // The token server is already up here, so its realm can go into the settings. Service and issuer
  // repeat the literals given to it above; a change to one must be made in both places.
  options.token_realm = t.tokens->realm();
  options.token_service = "varnel-registry";
  options.token_issuer = "varnel-token-issuer";
  options.token_root_pem = pki.root().cert_pem;
  auto registry = LoopbackRegistry::Start(options);
  if (!registry) return Fail(registry.error());
  t.registry = std::move(*registry);
  return t;
}

// ------------------------------------------------------------ referrers

ReferrersStandIn::ReferrersStandIn() {
  // Routes are only registered here; the server is not started. In the patterns "(.+)" lets
  // repository names hold slashes: "/v2/team/app/manifests/v1" gives repository team/app and id
  // v1.
  auto& r = server_.routes();
  r.Get("/v2/", [](const httplib::Request&, httplib::Response& res) { SendJson(res, 200, "{}"); });
  r.Put(R"(/v2/(.+)/manifests/([^/]+))",
        [this](const httplib::Request& req, httplib::Response& res) {
          const std::string repo = req.matches[1], id = req.matches[2];
          unsigned char md[SHA256_DIGEST_LENGTH];
          SHA256(reinterpret_cast<const unsigned char*>(req.body.data()), req.body.size(), md);
          const std::string digest =
              "sha256:" + HexEncode(std::string_view(reinterpret_cast<char*>(md), sizeof(md)));
          const std::string type = req.get_header_value("Content-Type");
          {
            std::lock_guard<std::mutex> lock(mu_);
            // Stored under the digest and under the name it was pushed to. A push by digest fills
            // one entry twice; a second push to tag v1 moves v1 but leaves the first manifest
            // under its digest.
            manifests_[repo][digest] = {type, req.body};
            manifests_[repo][id] = {type, req.body};
          }
          auto doc = ParseJson(req.body);
          // OCI-Subject tells the client that this registry records referrers, so the client need
          // not keep a fallback tag for them.
          if (doc && doc->is_object() && doc->FindExact("subject") != nullptr) {
            if (const JsonValue* d = doc->FindExact("subject")->FindExact("digest");
                d && d->is_string()) {
              res.set_header("OCI-Subject", d->text());
            }
          }
          res.set_header("Docker-Content-Digest", digest);
          res.status = 201;
        });
  auto get = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu_);
    auto repo = manifests_.find(req.matches[1]);
    if (repo == manifests_.end() || !repo->second.count(req.matches[2])) {
      SendJson(res, 404,
               R"({"errors":[{"code":"MANIFEST_UNKNOWN","message":"manifest unknown"}]})");
      return;
    }
    // The references point into the map, so the lock must last until set_content has taken the
    // bytes.
    const auto& [type, bytes] = repo->second.at(req.matches[2]);
    res.set_content(bytes, type);
  };
  r.Get(R"(/v2/(.+)/manifests/([^/]+))", get);
  r.Delete(R"(/v2/(.+)/manifests/([^/]+))",
           [this](const httplib::Request& req, httplib::Response& res) {
             const std::string id = req.matches[2];
             if (!id.starts_with("sha256:")) {
               SendJson(res, 400,
                        R"({"errors":[{"code":"UNSUPPORTED","message":"delete by digest"}]})");
               return;
             }
             std::lock_guard<std::mutex> lock(mu_);
             auto repo = manifests_.find(req.matches[1]);
             if (repo == manifests_.end() || !repo->second.count(id)) {
               SendJson(res, 404,
                        R"({"errors":[{"code":"MANIFEST_UNKNOWN","message":"manifest unknown"}]})");
               return;
             }
             // A copy, because the entry it comes from is erased while the comparison still goes
             // on. Comparing bytes removes the digest entry together with the tags that hold the
             // same manifest.
             const std::string bytes = repo->second.at(id).second;
             std::erase_if(repo->second, [&](const auto& entry) { return entry.second.second == bytes; });
             res.status = 202;
           });
  r.Get(R"(/v2/(.+)/blobs/(sha256:[0-9a-f]{64}))",
        [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard<std::mutex> lock(mu_);
          auto repo = blobs_.find(req.matches[1]);
          if (repo == blobs_.end() || !repo->second.count(req.matches[2])) {
            SendJson(res, 404, R"({"errors":[{"code":"BLOB_UNKNOWN","message":"blob unknown"}]})");
            return;
          }
          res.set_content(repo->second.at(req.matches[2]), "application/octet-stream");
        });
  r.Post(R"(/v2/(.+)/blobs/uploads/)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu_);
    // No upload state is kept: the number only makes the location unique, and the PUT below
    // accepts any number, with the whole blob in its body.
    res.set_header("Location", "/v2/" + std::string(req.matches[1]) + "/blobs/uploads/" +
                                   std::to_string(++uploads_));
    res.status = 202;
  });
  r.Put(R"(/v2/(.+)/blobs/uploads/([0-9]+))", [this](const httplib::Request& req,
                                                     httplib::Response& res) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(req.body.data()), req.body.size(), md);
    const std::string digest =
        "sha256:" + HexEncode(std::string_view(reinterpret_cast<char*>(md), sizeof(md)));
    // The digest is computed from the body received; a mismatch or a missing parameter gives 400
    // and stores nothing.
    if (req.get_param_value("digest") != digest) {
      SendJson(res, 400, R"({"errors":[{"code":"DIGEST_INVALID","message":"digest invalid"}]})");
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    blobs_[req.matches[1]][digest] = req.body;
    res.set_header("Docker-Content-Digest", digest);
    res.status = 201;
  });
  // Referrers are not indexed when a manifest is pushed: the handler parses the repository's
  // manifests on each request and picks those whose subject names the digest. An unknown
  // repository or subject gives 200 with an empty list, not 404.
  r.Get(R"(/v2/(.+)/referrers/([^/]+))",
        [this](const httplib::Request& req, httplib::Response& res) {
          const std::string subject = req.matches[2];
          const std::string filter = req.get_param_value("artifactType");
          JsonWriter w;
          w.BeginObject();
          w.Key("schemaVersion");
          w.Int(2);
          w.Key("mediaType");
          w.String("application/vnd.oci.image.index.v1+json");
          w.Key("manifests");
          w.BeginArray();
          {
            std::lock_guard<std::mutex> lock(mu_);
            auto repo = manifests_.find(req.matches[1]);
            if (repo != manifests_.end()) {
              for (const auto& [id, entry] : repo->second) {
                // Skips the tag entries, which would list a manifest a second time.
                if (!id.starts_with("sha256:")) continue;
                auto doc = ParseJson(entry.second);
                if (!doc || !doc->is_object()) continue;
                const JsonValue* s = doc->FindExact("subject");
                const JsonValue* d = s != nullptr ? s->FindExact("digest") : nullptr;
                if (d == nullptr || !d->is_string() || d->text() != subject) continue;
                std::string type;
                // artifactType wins, then the config's media type, which covers plain images. With
                // neither, type stays empty and matches no filter.
                if (const JsonValue* a = doc->FindExact("artifactType"); a && a->is_string()) {
                  type = a->text();
                } else if (const JsonValue* c = doc->FindExact("config"); c && c->is_object()) {
                  if (const JsonValue* m = c->FindExact("mediaType"); m && m->is_string())
                    type = m->text();
                }
                if (!filter.empty() && type != filter) continue;
                w.BeginObject();
                w.Key("mediaType");
                w.String(entry.first);
                w.Key("digest");
                w.String(id);
                w.Key("size");
                w.Int(static_cast<int64_t>(entry.second.size()));
                w.Key("artifactType");
                w.String(type);
                w.EndObject();
              }
            }
          }
          w.EndArray();
          w.EndObject();
          // Tells the client that the list is filtered already, so it need not do so itself.
          if (!filter.empty()) res.set_header("OCI-Filters-Applied", "artifactType");
          SendJson(res, 200, w.str(), "application/vnd.oci.image.index.v1+json");
        });
}

// Builds and pushes an image with one layer made from content, and returns its reference by
// digest, so the result still names this image after the tag moves.
Result<registry::Reference> PushTestImage(const registry::Client& client,
                                          const registry::Repository& repo,
                                          const std::string& tag, const std::string& content) {
  auto img = ociimage::WithMediaType(ociimage::EmptyImage(), ociimage::kOCIManifestSchema1);
  if (!img) return Fail(img.error());
  // The media types are set before the manifest is read, since they are part of the bytes that the
  // digest covers.
  img = ociimage::WithConfigMediaType(*img, ociimage::kOCIConfigJSON);
  if (!img) return Fail(img.error());
  auto layer = ociimage::GzipLayerFromBytes(content);
  if (!layer) return Fail(layer.error());
  img = ociimage::Append(*img, {{*layer, {}, {}, ""}});
  if (!img) return Fail(img.error());
  auto raw = (*img)->RawManifest();
  auto media_type = (*img)->MediaType();
  auto manifest = (*img)->Manifest();
  auto digest = (*img)->Digest();
  if (!raw || !media_type || !manifest || !digest) {
    return Fail(Error::New("test image: reading the built manifest"));
  }
  registry::ManifestUpload up;
  up.bytes = *raw;
  up.media_type = *media_type;
  // The config is a blob like the layers; a registry may refuse a manifest whose blobs it does not
  // hold, so all of them go with the upload.
  std::vector<ociimage::Descriptor> blobs{manifest->Config};
  blobs.insert(blobs.end(), manifest->Layers.begin(), manifest->Layers.end());
  for (const auto& d : blobs) {
    auto blob = (*img)->LayerByDigest(d.Digest);
    if (!blob) return Fail(blob.error());
    registry::BlobSource b;
    b.descriptor.media_type = d.MediaType;
    b.descriptor.digest = d.Digest;
    b.descriptor.size = d.Size;
    // Holds its own copy of the layer handle: blob ends with this round of the loop, while open is
    // there for Push to use later.
    b.open = [l = *blob]() { return l->Compressed(); };
    up.blobs.push_back(std::move(b));
  }
  if (auto pushed = client.Push(Context::Background(), registry::TagReference(repo, tag), up);
      !pushed) {
    return Fail(pushed.error());
  }
  return registry::DigestReference(repo, *digest);
}

}  // namespace varnel
