/*
 * Imitates the secrets endpoints for repositories and organisations with a real libsodium key pair
 * made at start. A client fetches the public key, seals a value with it and PUTs the result; the
 * PUT handler validates the request and stores it still sealed, and Open decrypts it later when a
 * test asks. Both kinds of scope share one PUT handler, which differs only in the scope string and
 * the visibility rule. Stored secrets and planned failures are guarded by one mutex.
 */
#include "testing/github_stand_in.h"

#include <optional>

#include <sodium.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/json/record.h"

namespace varnel {
namespace {

// The service names the character set of its JSON answers.
const std::string kJsonType = "application/json; charset=utf-8";

// The service's records, read as its server does (names matched exactly).
struct MessageAnswer {
  std::string message;
  std::string documentation_url = "https://docs.github.com/rest";
  // The record is a function-local static: it is built on first use, and the language makes that
  // safe when several server threads arrive at once.
  static const JsonRecord<MessageAnswer>& Describe() {
    static const JsonRecord<MessageAnswer> record(
        JsonLookup::kExact, JsonField("message", &MessageAnswer::message),
        JsonField("documentation_url", &MessageAnswer::documentation_url));
    return record;
  }
};

struct PublicKeyAnswer {
  std::string key_id;
  JsonBytes key;
  static const JsonRecord<PublicKeyAnswer>& Describe() {
    static const JsonRecord<PublicKeyAnswer> record(
        JsonLookup::kExact, JsonField("key_id", &PublicKeyAnswer::key_id),
        JsonField("key", &PublicKeyAnswer::key));
    return record;
  }
};

struct SecretRequest {
  std::optional<std::string> key_id;
  std::optional<std::string> encrypted_value;  // base64
  std::optional<JsonValue> visibility;         // only its presence matters here
  static const JsonRecord<SecretRequest>& Describe() {
    static const JsonRecord<SecretRequest> record(
        JsonLookup::kExact, JsonField("key_id", &SecretRequest::key_id),
        JsonField("encrypted_value", &SecretRequest::encrypted_value),
        JsonField("visibility", &SecretRequest::visibility));
    return record;
  }
};

void SendMessage(httplib::Response& res, int status, std::string_view message) {
  SendJson(res, status, MessageAnswer::Describe().Marshal(MessageAnswer{std::string(message)}),
           kJsonType);
}

}  // namespace

Result<std::unique_ptr<GitHubStandIn>> GitHubStandIn::Start(Options options) {
  // sodium_init returns 1 when the library was already initialised, so only a negative result is a
  // failure and repeated starts work.
  if (sodium_init() < 0) return Fail(Error::New("libsodium failed to start"));
  std::unique_ptr<GitHubStandIn> s(new GitHubStandIn());
  s->options_ = std::move(options);
  unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
  crypto_box_keypair(pk, sk);
  s->public_key_.assign(reinterpret_cast<char*>(pk), sizeof pk);
  s->private_key_.assign(reinterpret_cast<char*>(sk), sizeof sk);
  // The routes are registered before the server starts, so the first request already finds them.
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
    // At the default 32 this changes nothing. Another size gives clients a malformed key: 31 cuts
    // off the last byte, 33 appends one 0x01 byte. The stored key stays intact for Open.
    key.resize(options_.public_key_size, '\x01');
    SendJson(res, 200, PublicKeyAnswer::Describe().Marshal(PublicKeyAnswer{key_id_, key}),
             kJsonType);
  };
  auto put_secret = [this](const httplib::Request& req, httplib::Response& res, std::string scope,
                           std::string name, bool org) {
    if (!Authorized(req, res)) return;
    {
      // A planned failure wins over body checks and stores nothing. It is looked up by secret name
      // alone, so it applies in whichever scope the name is used. The lock ends with this block,
      // since it is taken again below.
      std::lock_guard<std::mutex> lock(mu_);
      if (auto it = failures_.find(name); it != failures_.end()) {
        SendJson(res, it->second.first, it->second.second, kJsonType);
        return;
      }
    }
    auto doc = ParseJson(req.body);
    SecretRequest body;
    if (!doc || !doc->is_object() || !SecretRequest::Describe().Read(*doc, body)) {
      return SendMessage(res, 400, "Problems parsing JSON");
    }
    // The decoded bytes are dropped: this tests only that the value is base64. Whether the box
    // opens shows up in Open.
    if (!body.encrypted_value || !Base64Decode(*body.encrypted_value)) {
      return SendMessage(res, 422, "Invalid request.\n\n\"encrypted_value\" wasn't supplied.");
    }
    // An absent key_id compares unequal to the string and is refused here too, which is what lets
    // the code below dereference it.
    if (body.key_id != key_id_) return SendMessage(res, 422, "Bad key_id");
    if (org && options_.require_org_visibility && !body.visibility) {
      return SendMessage(res, 422, "Invalid request.\n\n\"visibility\" wasn't supplied.");
    }
    std::lock_guard<std::mutex> lock(mu_);
    bool existed = false;
    // An overwritten secret is erased and appended again rather than changed in place, so the list
    // stays in order of last write and holds one entry per scope and name.
    for (auto it = secrets_.begin(); it != secrets_.end(); ++it) {
      if (it->scope == scope && it->name == name) {
        secrets_.erase(it);
        existed = true;
        break;
      }
    }
    secrets_.push_back({scope, name, *body.key_id, *body.encrypted_value, req.body});
    res.status = existed ? 204 : 201;
  };

  auto& r = server_.routes();
  r.Get(R"(/api/v3/repos/([^/]+)/([^/]+)/actions/secrets/public-key)", public_key);
  r.Get(R"(/api/v3/orgs/([^/]+)/actions/secrets/public-key)", public_key);
  // The shared handler is captured by value because it is a local of Routes, which has returned by
  // the time requests arrive.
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
  // Sealing adds a fixed 48 bytes, so an 88-byte box holds 40 bytes of plaintext. Without this
  // check the unsigned subtraction below would wrap around on shorter input and ask for a huge
  // string.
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
