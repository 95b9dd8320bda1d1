#include "testing/github_stand_in.h"

#include <sodium.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"

namespace varnel {
namespace {

void SendJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json; charset=utf-8");
}

void SendMessage(httplib::Response& res, int status, std::string_view message) {
  JsonWriter w;
  w.BeginObject();
  w.Key("message");
  w.String(message);
  w.Key("documentation_url");
  w.String("https://docs.github.com/rest");
  w.EndObject();
  SendJson(res, status, w.Take());
}

}  // namespace

Result<std::unique_ptr<GitHubStandIn>> GitHubStandIn::Start(Options options) {
  if (sodium_init() < 0) return Fail(Error::New("libsodium failed to start"));
  std::unique_ptr<GitHubStandIn> s(new GitHubStandIn());
  s->options_ = std::move(options);
  unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
  crypto_box_keypair(pk, sk);
  s->public_key_.assign(reinterpret_cast<char*>(pk), sizeof pk);
  s->private_key_.assign(reinterpret_cast<char*>(sk), sizeof sk);
  s->Routes();
  if (auto st = s->server_.Start(); !st) return Fail(st.error());
  return s;
}

bool GitHubStandIn::Authorized(const httplib::Request& req, httplib::Response& res) const {
  if (req.get_header_value("Authorization") == "Bearer " + options_.token) return true;
  SendMessage(res, 401, "Bad credentials");
  return false;
}

void GitHubStandIn::Routes() {
  auto public_key = [this](const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res)) return;
    std::string key = public_key_;
    key.resize(options_.public_key_size, '\x01');
    JsonWriter w;
    w.BeginObject();
    w.Key("key_id");
    w.String(key_id_);
    w.Key("key");
    w.String(Base64Encode(key));
    w.EndObject();
    SendJson(res, 200, w.Take());
  };
  auto put_secret = [this](const httplib::Request& req, httplib::Response& res, std::string scope,
                           std::string name, bool org) {
    if (!Authorized(req, res)) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (auto it = failures_.find(name); it != failures_.end()) {
        SendJson(res, it->second.first, it->second.second);
        return;
      }
    }
    auto doc = ParseJson(req.body);
    if (!doc || !doc->is_object()) return SendMessage(res, 400, "Problems parsing JSON");
    const JsonValue* key_id = doc->FindExact("key_id");
    const JsonValue* value = doc->FindExact("encrypted_value");
    if (value == nullptr || !value->is_string() || !Base64Decode(value->text())) {
      return SendMessage(res, 422, "Invalid request.\n\n\"encrypted_value\" wasn't supplied.");
    }
    if (key_id == nullptr || !key_id->is_string() || key_id->text() != key_id_) {
      return SendMessage(res, 422, "Bad key_id");
    }
    if (org && options_.require_org_visibility && doc->FindExact("visibility") == nullptr) {
      return SendMessage(res, 422, "Invalid request.\n\n\"visibility\" wasn't supplied.");
    }
    std::lock_guard<std::mutex> lock(mu_);
    bool existed = false;
    for (auto it = secrets_.begin(); it != secrets_.end(); ++it) {
      if (it->scope == scope && it->name == name) {
        secrets_.erase(it);
        existed = true;
        break;
      }
    }
    secrets_.push_back({scope, name, key_id->text(), value->text(), req.body});
    res.status = existed ? 204 : 201;
  };

  auto& r = server_.routes();
  r.Get(R"(/api/v3/repos/([^/]+)/([^/]+)/actions/secrets/public-key)", public_key);
  r.Get(R"(/api/v3/orgs/([^/]+)/actions/secrets/public-key)", public_key);
  r.Put(R"(/api/v3/repos/([^/]+)/([^/]+)/actions/secrets/([^/]+))",
        [put_secret](const httplib::Request& req, httplib::Response& res) {
          put_secret(req, res,
                     "repos/" + std::string(req.matches[1]) + "/" + std::string(req.matches[2]),
                     req.matches[3], false);
        });
  r.Put(R"(/api/v3/orgs/([^/]+)/actions/secrets/([^/]+))",
        [put_secret](const httplib::Request& req, httplib::Response& res) {
          put_secret(req, res, "orgs/" + std::string(req.matches[1]), req.matches[2], true);
        });
}

void GitHubStandIn::FailSecret(std::string name, int status, std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  failures_[std::move(name)] = {status, std::move(body)};
}

std::vector<GitHubStandIn::StoredSecret> GitHubStandIn::secrets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return secrets_;
}

Result<std::string> GitHubStandIn::Open(const StoredSecret& secret) const {
  auto sealed = Base64Decode(secret.encrypted_value);
  if (!sealed) return Fail(sealed.error());
  if (sealed->size() < crypto_box_SEALBYTES) return Fail(Error::New("sealed box too short"));
  std::string plain(sealed->size() - crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()),
                           reinterpret_cast<const unsigned char*>(sealed->data()), sealed->size(),
                           reinterpret_cast<const unsigned char*>(public_key_.data()),
                           reinterpret_cast<const unsigned char*>(private_key_.data())) != 0) {
    return Fail(Error::New("the sealed box does not open with the stand-in's key"));
  }
  return plain;
}

}  // namespace varnel
