/*
 * Plays the part of a Kubernetes API server for Secrets over TLS, with a certificate from a PKI it
 * creates at start. Requests are let in by client certificate, bearer token or basic login, then
 * handlers read, create or replace secrets in a map keyed by namespace and name. Request bodies
 * pass through ReadSecretBody into the stored form, and SecretJson turns that form back into an
 * answer; refusals go out as Status objects. The secrets, the write log, the version counter and
 * the changeable options share one mutex.
 */
#include "testing/kubernetes_stand_in.h"

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/json/record.h"

namespace varnel {
namespace {

// The API server's records, bound as it binds them (names matched exactly).
struct StatusDetails {
  std::string name;
  std::string kind = "secrets";
  static const JsonRecord<StatusDetails>& Describe() {
    static const JsonRecord<StatusDetails> record(JsonLookup::kExact,
                                                  JsonField("name", &StatusDetails::name),
                                                  JsonField("kind", &StatusDetails::kind));
    return record;
  }
};

// A record without fields, so that a Status can carry a metadata object with nothing in it.
struct EmptyMeta {
  static const JsonRecord<EmptyMeta>& Describe() {
    static const JsonRecord<EmptyMeta> record(JsonLookup::kExact);
    return record;
  }
};

struct StatusAnswer {
  std::string kind = "Status";
  std::string apiVersion = "v1";
  EmptyMeta metadata;
  std::string status = "Failure";
  std::string message;
  std::string reason;
  // Set only when SendStatus is given an object name; otherwise the member is left out of the
  // JSON.
  std::optional<StatusDetails> details;
  int64_t code = 0;
  static const JsonRecord<StatusAnswer>& Describe() {
    using R = StatusAnswer;
    static const JsonRecord<R> record(
        JsonLookup::kExact, JsonField("kind", &R::kind), JsonField("apiVersion", &R::apiVersion),
        JsonField("metadata", &R::metadata), JsonField("status", &R::status),
        JsonField("message", &R::message), JsonField("reason", &R::reason),
        JsonField("details", &R::details, JsonWrite::kOmitEmpty), JsonField("code", &R::code));
    return record;
  }
};

// A Status object as the API server writes it.
void SendStatus(httplib::Response& res, int code, std::string_view reason, std::string_view message,
                std::string_view name = "") {
  StatusAnswer answer;
  answer.message = message;
  answer.reason = reason;
  if (!name.empty()) answer.details = StatusDetails{std::string(name)};
  answer.code = code;
  SendJson(res, code, StatusAnswer::Describe().Marshal(answer));
}

struct SecretMeta {
  std::string name;
  std::string namespace_;
  // Optional so that a request which sends a version, even an empty one, can be told from one that
  // does not.
  std::optional<std::string> resourceVersion;
  std::map<std::string, std::string> labels;
  static const JsonRecord<SecretMeta>& Describe() {
    using R = SecretMeta;
    static const JsonRecord<R> record(
        JsonLookup::kExact, JsonField("name", &R::name), JsonField("namespace", &R::namespace_),
        JsonField("resourceVersion", &R::resourceVersion),
        JsonField("labels", &R::labels, JsonWrite::kOmitEmpty));
    return record;
  }
};

struct SecretObject {
  std::string kind = "Secret";
  std::string apiVersion = "v1";
  SecretMeta metadata;
  bool immutable = false;
  std::map<std::string, JsonBytes> data;
  std::string type;
  static const JsonRecord<SecretObject>& Describe() {
    using R = SecretObject;
    static const JsonRecord<R> record(
        JsonLookup::kExact, JsonField("kind", &R::kind), JsonField("apiVersion", &R::apiVersion),
        JsonField("metadata", &R::metadata),
        JsonField("immutable", &R::immutable, JsonWrite::kOmitEmpty), JsonField("data", &R::data),
        JsonField("type", &R::type));
    return record;
  }
};

std::string SecretJson(const KubernetesStandIn::StoredSecret& s) {
  SecretObject o;
  o.metadata.name = s.name;
  o.metadata.namespace_ = s.namespace_;
  // The version is counted as a number here but travels as a JSON string, so 12 is sent as "12".
  o.metadata.resourceVersion = std::to_string(s.resource_version);
  o.metadata.labels = s.labels;
  o.immutable = s.immutable;
  for (const auto& [k, v] : s.data) o.data.emplace(k, JsonBytes(v));
  o.type = s.type;
  return SecretObject::Describe().Marshal(o);
}

// Reads a Secret request body; an error text for a 400 answer, or "".
std::string ReadSecretBody(const std::string& body, KubernetesStandIn::StoredSecret& out) {
  auto doc = ParseJson(body);
  if (!doc || !doc->is_object()) return "the body is not a JSON object";
  SecretObject o;
  o.type.clear();
  if (auto st = SecretObject::Describe().Read(*doc, o); !st) return st.error().message();
  // Empty members leave the output untouched. The callers pass a fresh StoredSecret, so they can
  // still see that a name or namespace was missing and decide what that means.
  if (!o.metadata.name.empty()) out.name = o.metadata.name;
  if (!o.metadata.namespace_.empty()) out.namespace_ = o.metadata.namespace_;
  // The value sent is not kept; -1 merely marks its presence. POST refuses the marker, and PUT
  // overwrites it with a new version before storing.
  if (o.metadata.resourceVersion) out.resource_version = -1;  // sent
  out.immutable = o.immutable;
  if (!o.type.empty()) out.type = o.type;
  for (const auto& [k, v] : o.data) out.data[k] = v;
  return "";
}

struct VersionAnswer {
  std::string major = "1";
  std::string minor = "21";
  std::string gitVersion;
  std::string platform = "linux/amd64";
  static const JsonRecord<VersionAnswer>& Describe() {
    using R = VersionAnswer;
    static const JsonRecord<R> record(
        JsonLookup::kExact, JsonField("major", &R::major), JsonField("minor", &R::minor),
        JsonField("gitVersion", &R::gitVersion), JsonField("platform", &R::platform));
    return record;
  }
};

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
  // Client certificates are checked against these CAs. They belong to the same PKI that
  // IssueClientCert uses, so the certificates it hands out are accepted.
  tls.client_ca_pem = s->pki_.root().cert_pem + s->pki_.intermediate().cert_pem;
  s->server_ = std::make_unique<TestServer>(tls);
  // Needs the server object to exist, as the routes are added to it, and has to run before Start
  // opens it to requests.
  s->Routes();
  if (auto st = s->server_->Start(); !st) return Fail(st.error());
  return s;
}

// Kubernetes reads the common name as the user and the organization as a group, and system:masters
// is its built-in administrator group. The routes here look only at whether a certificate is
// present, so the user name does not change what is allowed.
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

// Locked because handlers read the options while the server runs; the new token counts from the
// next request that is checked.
void KubernetesStandIn::set_token(std::string token) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.token = std::move(token);
}

// Places a secret directly, replacing one of the same name. The version is stored as the caller
// set it, and nothing is added to the write log.
void KubernetesStandIn::PutSecret(StoredSecret s) {
  std::lock_guard<std::mutex> lock(mu_);
  // std::move is only a cast, so the key is copied from the namespace and name before the
  // assignment empties them.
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
  // Takes the mutex itself for the token and basic checks, so handlers must call it before
  // locking. Calling it with the lock held would lock a std::mutex twice on the same thread.
  auto authorized = [this](const httplib::Request& req, httplib::Response& res) {
    // A client certificate reached us only if it verified against the PKI.
    if (!PeerCertificatePem(req).empty()) return true;
    std::string authorization = req.get_header_value("Authorization");
    std::lock_guard<std::mutex> lock(mu_);
    if (authorization == "Bearer " + options_.token) return true;
    // With no basic user configured this way in is closed; otherwise the default would accept the
    // encoding of a bare ":", which is "Og==".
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
    VersionAnswer answer;
    answer.gitVersion = options_.git_version;
    SendJson(res, 200, VersionAnswer::Describe().Marshal(answer));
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
           // Logged before the body is examined, so writes() also shows requests refused below,
           // but not those that failed authorization.
           writes_.push_back({req.method, req.path, req.body});
           StoredSecret s;
           if (std::string err = ReadSecretBody(req.body, s); !err.empty()) {
             return SendStatus(res, 400, "BadRequest", err);
           }
           std::string ns = req.matches[1];
           // The body may leave the namespace out and inherit it from the URL; if it names one,
           // the two must match.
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
           // POST and PUT draw from one counter, so versions rise across all secrets: a create
           // that gets 5 is followed by an update that gets 6, even of another secret.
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
          // The name is mandatory here: a body without one leaves it empty, which never equals the
          // URL's. The namespace may be absent, as in POST.
          if (s.name != name || (!s.namespace_.empty() && s.namespace_ != ns)) {
            return SendStatus(res, 400, "BadRequest",
                              "the name of the object does not match the name on the URL");
          }
          auto it = secrets_.find({ns, name});
          // PUT only replaces; an unknown name is not created.
          if (it == secrets_.end()) {
            return SendStatus(res, 404, "NotFound", "secrets \"" + name + "\" not found", name);
          }
          StoredSecret& old = it->second;
          // An immutable secret still accepts a PUT that keeps the flag and sends identical data.
          // Dropping the flag counts as a change too, or a client could unlock the secret first
          // and alter it afterwards.
          if (old.immutable && (!s.immutable || s.data != old.data)) {
            return SendStatus(res, 422, "Invalid",
                              "Secret \"" + name +
                                  "\" is invalid: data: Forbidden: field is immutable when "
                                  "`immutable` is set",
                              name);
          }
          // Filled in from the URL because the body may have omitted it, and the stored copy
          // replaces the old one whole.
          s.namespace_ = ns;
          s.resource_version = next_version_++;
          old = s;
          SendJson(res, 200, SecretJson(old));
        });
}

}  // namespace varnel
