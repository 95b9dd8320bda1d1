#include "testing/kubernetes_stand_in.h"

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"

namespace varnel {
namespace {

void SendJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// A Status object as the API server writes it.
void SendStatus(httplib::Response& res, int code, std::string_view reason, std::string_view message,
                std::string_view name = "") {
  JsonWriter w;
  w.BeginObject();
  w.Key("kind");
  w.String("Status");
  w.Key("apiVersion");
  w.String("v1");
  w.Key("metadata");
  w.BeginObject();
  w.EndObject();
  w.Key("status");
  w.String("Failure");
  w.Key("message");
  w.String(message);
  w.Key("reason");
  w.String(reason);
  if (!name.empty()) {
    w.Key("details");
    w.BeginObject();
    w.Key("name");
    w.String(name);
    w.Key("kind");
    w.String("secrets");
    w.EndObject();
  }
  w.Key("code");
  w.Int(code);
  w.EndObject();
  SendJson(res, code, w.Take());
}

std::string SecretJson(const KubernetesStandIn::StoredSecret& s) {
  JsonWriter w;
  w.BeginObject();
  w.Key("kind");
  w.String("Secret");
  w.Key("apiVersion");
  w.String("v1");
  w.Key("metadata");
  w.BeginObject();
  w.Key("name");
  w.String(s.name);
  w.Key("namespace");
  w.String(s.namespace_);
  w.Key("resourceVersion");
  w.String(std::to_string(s.resource_version));
  if (!s.labels.empty()) {
    w.Key("labels");
    w.BeginObject();
    for (const auto& [k, v] : s.labels) {
      w.Key(k);
      w.String(v);
    }
    w.EndObject();
  }
  w.EndObject();
  if (s.immutable) {
    w.Key("immutable");
    w.Bool(true);
  }
  w.Key("data");
  w.BeginObject();
  for (const auto& [k, v] : s.data) {
    w.Key(k);
    w.String(Base64Encode(v));
  }
  w.EndObject();
  w.Key("type");
  w.String(s.type);
  w.EndObject();
  return w.Take();
}

// Reads a Secret request body; an error text for a 400 answer, or "".
std::string ReadSecretBody(const std::string& body, KubernetesStandIn::StoredSecret& out) {
  auto doc = ParseJson(body);
  if (!doc || !doc->is_object()) return "the body is not a JSON object";
  if (const JsonValue* meta = doc->FindExact("metadata"); meta && meta->is_object()) {
    if (const JsonValue* n = meta->FindExact("name"); n && n->is_string()) out.name = n->text();
    if (const JsonValue* n = meta->FindExact("namespace"); n && n->is_string()) {
      out.namespace_ = n->text();
    }
    if (meta->FindExact("resourceVersion") != nullptr) out.resource_version = -1;  // sent
  }
  if (const JsonValue* im = doc->FindExact("immutable"); im && im->is_bool())
    out.immutable = im->as_bool();
  if (const JsonValue* t = doc->FindExact("type"); t && t->is_string()) out.type = t->text();
  if (const JsonValue* data = doc->FindExact("data"); data && data->is_object()) {
    for (const auto& [k, v] : data->members()) {
      if (!v.is_string()) return "data values must be texts";
      auto bytes = Base64Decode(v.text());
      if (!bytes) return "illegal base64 data in " + k;
      out.data[k] = *bytes;
    }
  }
  return "";
}

}  // namespace

Result<std::unique_ptr<KubernetesStandIn>> KubernetesStandIn::Start(Options options) {
  std::unique_ptr<KubernetesStandIn> s(new KubernetesStandIn());
  s->options_ = std::move(options);
  auto pki = TestPki::Create();
  if (!pki) return Fail(pki.error());
  s->pki_ = std::move(*pki);
  auto leaf = s->pki_.IssueLoopbackServer();
  if (!leaf) return Fail(leaf.error());
  TestServerTls tls;
  tls.cert_chain_pem = s->pki_.ChainPem(*leaf);
  tls.key_pem = leaf->key_pem;
  tls.client_ca_pem = s->pki_.root().cert_pem + s->pki_.intermediate().cert_pem;
  s->server_ = std::make_unique<TestServer>(tls);
  s->Routes();
  if (auto st = s->server_->Start(); !st) return Fail(st.error());
  return s;
}

Result<TestCertificate> KubernetesStandIn::IssueClientCert(const std::string& user) const {
  CertificateTemplate t;
  t.common_name = user;
  t.organization = "system:masters";
  t.extended_key_usages = {"clientAuth"};
  return pki_.IssueLeaf(t);
}

void KubernetesStandIn::set_git_version(std::string v) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.git_version = std::move(v);
}

void KubernetesStandIn::set_token(std::string token) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.token = std::move(token);
}

void KubernetesStandIn::PutSecret(StoredSecret s) {
  std::lock_guard<std::mutex> lock(mu_);
  secrets_[{s.namespace_, s.name}] = std::move(s);
}

std::optional<KubernetesStandIn::StoredSecret> KubernetesStandIn::secret(
    const std::string& ns, const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = secrets_.find({ns, name});
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

std::vector<KubernetesStandIn::WriteRequest> KubernetesStandIn::writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

void KubernetesStandIn::Routes() {
  auto authorized = [this](const httplib::Request& req, httplib::Response& res) {
    // A client certificate reached us only if it verified against the PKI.
    if (!PeerCertificatePem(req).empty()) return true;
    std::string authorization = req.get_header_value("Authorization");
    std::lock_guard<std::mutex> lock(mu_);
    if (authorization == "Bearer " + options_.token) return true;
    if (!options_.basic_user.empty() &&
        authorization ==
            "Basic " + Base64Encode(options_.basic_user + ":" + options_.basic_password)) {
      return true;
    }
    SendStatus(res, 401, "Unauthorized", "Unauthorized");
    return false;
  };
  auto& r = server_->routes();
  r.Get("/version", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    std::lock_guard<std::mutex> lock(mu_);
    JsonWriter w;
    w.BeginObject();
    w.Key("major");
    w.String("1");
    w.Key("minor");
    w.String("21");
    w.Key("gitVersion");
    w.String(options_.git_version);
    w.Key("platform");
    w.String("linux/amd64");
    w.EndObject();
    SendJson(res, 200, w.Take());
  });
  r.Get(R"(/api/v1/namespaces/([^/]+)/secrets/([^/]+))",
        [=, this](const httplib::Request& req, httplib::Response& res) {
          if (!authorized(req, res)) return;
          std::lock_guard<std::mutex> lock(mu_);
          std::string ns = req.matches[1], name = req.matches[2];
          auto it = secrets_.find({ns, name});
          if (it == secrets_.end()) {
            return SendStatus(res, 404, "NotFound", "secrets \"" + name + "\" not found", name);
          }
          SendJson(res, 200, SecretJson(it->second));
        });
  r.Post(R"(/api/v1/namespaces/([^/]+)/secrets)",
         [=, this](const httplib::Request& req, httplib::Response& res) {
           if (!authorized(req, res)) return;
           std::lock_guard<std::mutex> lock(mu_);
           writes_.push_back({req.method, req.path, req.body});
           StoredSecret s;
           if (std::string err = ReadSecretBody(req.body, s); !err.empty()) {
             return SendStatus(res, 400, "BadRequest", err);
           }
           std::string ns = req.matches[1];
           if (s.namespace_.empty()) s.namespace_ = ns;
           if (s.namespace_ != ns) {
             return SendStatus(res, 400, "BadRequest",
                               "the namespace of the provided object does not match the namespace "
                               "sent on the request");
           }
           if (s.resource_version == -1) {
             return SendStatus(res, 400, "BadRequest",
                               "resourceVersion should not be set on objects to be created");
           }
           if (secrets_.count({ns, s.name}) != 0) {
             return SendStatus(res, 409, "AlreadyExists",
                               "secrets \"" + s.name + "\" already exists", s.name);
           }
           s.resource_version = next_version_++;
           secrets_[{ns, s.name}] = s;
           SendJson(res, 201, SecretJson(s));
         });
  r.Put(R"(/api/v1/namespaces/([^/]+)/secrets/([^/]+))",
        [=, this](const httplib::Request& req, httplib::Response& res) {
          if (!authorized(req, res)) return;
          std::lock_guard<std::mutex> lock(mu_);
          writes_.push_back({req.method, req.path, req.body});
          std::string ns = req.matches[1], name = req.matches[2];
          StoredSecret s;
          if (std::string err = ReadSecretBody(req.body, s); !err.empty()) {
            return SendStatus(res, 400, "BadRequest", err);
          }
          if (s.name != name || (!s.namespace_.empty() && s.namespace_ != ns)) {
            return SendStatus(res, 400, "BadRequest",
                              "the name of the object does not match the name on the URL");
          }
          auto it = secrets_.find({ns, name});
          if (it == secrets_.end()) {
            return SendStatus(res, 404, "NotFound", "secrets \"" + name + "\" not found", name);
          }
          StoredSecret& old = it->second;
          if (old.immutable && (!s.immutable || s.data != old.data)) {
            return SendStatus(res, 422, "Invalid",
                              "Secret \"" + name +
                                  "\" is invalid: data: Forbidden: field is immutable when "
                                  "`immutable` is set",
                              name);
          }
          s.namespace_ = ns;
          s.resource_version = next_version_++;
          old = s;
          SendJson(res, 200, SecretJson(old));
        });
}

}  // namespace varnel
