/*
 * Uploads a freshly generated key pair as three sealed secrets over GitHub's REST API. PutSecret
 * settles the token and the server first, then generates the pair, splits the reference into an
 * organisation or repository scope and fetches that scope's public key. Each value is sealed to
 * that key and sent in its own PUT, and the local public key file comes last. The requests go
 * through one Client, which turns an answer outside 200..299 into an error, so the later steps see
 * only accepted answers.
 */
#include "pkg/varnel/git/github/github.h"

#include <optional>
#include <vector>

#include "internal/base/format.h"
#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"
#include "internal/json/record.h"
#include "internal/ui/messages.h"
#include "pkg/varnel/env/env.h"
#include "pkg/varnel/git/github/sealed_secret.h"
#include "pkg/varnel/git/store_writes.h"

namespace varnel::github {
namespace {

constexpr std::string_view kDefaultBaseUrl = "https://api.github.com/";

// The records of the calls made here, bound as the service's clients bind
// them (exact name, else ASCII case-folded).
struct ErrorAnswer {
  std::string message;
  static const JsonRecord<ErrorAnswer>& Describe() {
    static const JsonRecord<ErrorAnswer> record(JsonLookup::kFolded,
                                                JsonField("message", &ErrorAnswer::message));
    return record;
  }
};

struct PublicKeyAnswer {
  // Optional, so that a field absent from the answer can be told from an empty one; PutSecret
  // stops when either is absent.
  std::optional<std::string> key_id;
  std::optional<std::string> key;  // base64
  static const JsonRecord<PublicKeyAnswer>& Describe() {
    static const JsonRecord<PublicKeyAnswer> record(
        JsonLookup::kFolded, JsonField("key_id", &PublicKeyAnswer::key_id),
        JsonField("key", &PublicKeyAnswer::key));
    return record;
  }
};

struct SecretRequest {
  std::string key_id;
  std::string encrypted_value;  // base64
  static const JsonRecord<SecretRequest>& Describe() {
    static const JsonRecord<SecretRequest> record(
        JsonLookup::kFolded, JsonField("key_id", &SecretRequest::key_id),
        JsonField("encrypted_value", &SecretRequest::encrypted_value));
    return record;
  }
};

// The answers read here (a public key, an error message) take a few KiB; a
// larger one is refused rather than held in memory.
constexpr uint64_t kMaxAnswerBytes = 1u << 20;

// Going over the cap makes Do itself fail, so an oversized answer is reported as a transport error
// and its status is not looked at.
HttpClient ApiHttpClient() {
  HttpClientOptions options;
  options.max_body_bytes = kMaxAnswerBytes;
  return HttpClient(std::move(options));
}

// A REST client of one GitHub server: base URL ending in "/" and the token.
struct Client {
  std::string base_url;
  std::string token;
  HttpClient http;

  HttpHeaders Headers(bool with_body) const {
    HttpHeaders h = {{"Accept", "application/vnd.github+json"},
                     {"Authorization", "Bearer " + token},
                     {"X-GitHub-Api-Version", "2022-11-28"}};
    if (with_body) h.emplace_back("Content-Type", "application/json");
    return h;
  }

  // Sends one call; an answer outside 200..299 is an error naming the call,
  // the status and the service's message (never the token).
  Result<HttpResponse> Call(const Context& ctx, std::string method, const std::string& path,
                            std::string body = {}) const {
    HttpRequest req;
    req.method = std::move(method);
    // Joined without a separator, so base_url must end in "/" and path must not start with one.
    req.url = base_url + path;
    // Must look at the body before the next line moves it away. A call with an empty body, such as
    // the GET, carries no Content-Type.
    req.headers = Headers(!body.empty());
    req.body = std::move(body);
    auto resp = http.Do(ctx, req);
    if (!resp) return Fail(resp.error());
    if (resp->status < 200 || resp->status > 299) {
      std::string message;
      // A body that does not parse leaves message empty and is reported as "(no message)", so the
      // status still reaches the user. A 500 whose message is Server Error ends in: 500 "Server
      // Error".
      if (auto answer = ErrorAnswer::Describe().Unmarshal(resp->body)) message = answer->message;
      return Fail(Errorf("{} {}: {} {}", req.method, req.url, resp->status,
                         message.empty() ? std::string("(no message)") : Quote(message)));
    }
    return resp;
  }
};

// GITHUB_HOST names the server as users know it; its REST API lives under
// "/api/v3/", which is added unless the value already ends with it.
Result<std::string> EnterpriseBaseUrl(std::string host) {
  auto base = git::SelfHostedServerUrl(std::move(host), "GITHUB_HOST");
  if (!base) return Fail(base.error());
  // The appended text has no leading slash, so this relies on the base already ending in "/".
  if (!base->ends_with("/api/v3/")) *base += "api/v3/";
  return base;
}

struct SecretItem {
  std::string_view name;
  std::string_view label;  // how the progress line calls it
};

}  // namespace

// Makes no request and reads no environment variable, so it succeeds even without a token.
Result<std::string> Gh::GetSecret(const Context&, std::string_view, std::string_view) const {
  return std::string();
}

Status Gh::PutSecret(const Context& ctx, std::string_view ref, const PassFunc& pf) const {
  const env::Variable token_var("GITHUB_TOKEN");
  std::optional<std::string> token = env::LookupEnv(token_var);
  if (!token) {
    return Fail(Errorf("could not find {} environment variable", Quote(token_var.String())));
  }

  Client client{std::string(kDefaultBaseUrl), std::move(*token), ApiHttpClient()};
  // Settled before the pair is generated, so a bad host fails without asking for a password.
  if (std::optional<std::string> host = env::LookupEnv(env::Variable("GITHUB_HOST"))) {
    auto base = EnterpriseBaseUrl(*host);
    if (!base) return Fail(Errorf("could not create github enterprise client: {}", base.error()));
    client.base_url = std::move(*base);
  }

  auto keys = GenerateKeyPair(pf);
  if (!keys) return Fail(Errorf("generating key pair: {}", keys.error()));

  std::vector<std::string> pieces;
  for (size_t start = 0;;) {
    size_t slash = ref.find('/', start);
    // A count of npos takes the rest of the text. "octo/widgets" has its slash at 4, giving
    // "octo", then "widgets" from 5 on; "octo/" gives "octo" and an empty piece, which below
    // counts as no repository; a text without a slash gives one piece.
    pieces.emplace_back(ref.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (pieces.size() > 2) {
    return Fail(Error::New(
        "could not parse scheme, use github://<owner> or github://<owner>/<repo> format"));
  }
  const std::string owner = pieces[0];
  const std::string repo = pieces.size() == 2 ? pieces[1] : std::string();

  // Repository secrets when a repository is named, else organisation secrets.
  const std::string scope =
      repo.empty() ? "orgs/" + EscapePathSegment(owner)
                   : "repos/" + EscapePathSegment(owner) + "/" + EscapePathSegment(repo);

  // The key belongs to the scope, so it is fetched from the same path prefix the secrets are
  // written under. Its key_id goes out with each sealed value to tell the service which key was
  // used.
  auto key_resp = client.Call(ctx, "GET", scope + "/actions/secrets/public-key");
  if (!key_resp) return Fail(Errorf("could not get repository public key: {}", key_resp.error()));
  std::string key_id, key_b64;
  {
    // A 2xx status does not prove that the body is usable, so its shape is checked before the
    // fields are read.
    auto doc = ParseJson(key_resp->body);
    if (!doc || !doc->is_object()) {
      return Fail(Errorf("could not get repository public key: {}",
                         Error::New("the answer is not a JSON object")));
    }
    PublicKeyAnswer answer;
    if (!PublicKeyAnswer::Describe().Read(*doc, answer) || !answer.key_id || !answer.key) {
      return Fail(Errorf("could not get repository public key: {}",
                         Error::New("the answer lacks key_id or key")));
    }
    key_id = std::move(*answer.key_id);
    key_b64 = std::move(*answer.key);
  }

  const SecretItem items[] = {{git::kPasswordName, "Password"},
                              {git::kPrivateKeyName, "Private key"},
                              {git::kPublicKeyName, "Public key"}};
  // Views into `keys`, which must stay alive until the loop ends. The order has to match `items`,
  // because both are indexed by the same i.
  const std::string_view values[] = {keys->Password().view(), keys->PrivateBytes,
                                     keys->PublicBytes};
  std::vector<std::string> written;
  for (size_t i = 0; i < 3; ++i) {
    const SecretItem& item = items[i];
    // Sealing happens inside the loop, so it can fail after earlier items were stored; that is why
    // this error also goes through PartialWrite.
    auto sealed = encryptSecretWithPublicKey(key_b64, values[i]);
    if (!sealed) {
      return Fail(
          git::PartialWrite(Errorf("could not encrypt the secret: {}", sealed.error()), written));
    }
    auto put = client.Call(ctx, "PUT", scope + "/actions/secrets/" + EscapePathSegment(item.name),
                           SecretRequest::Describe().Marshal(SecretRequest{key_id, *sealed}));
    if (!put) {
      return Fail(git::PartialWrite(
          Errorf("could not create \"{}\" github actions secret: {}", item.name, put.error()),
          written));
    }
    // Recorded only once the PUT was accepted. If the second PUT fails, `written` holds just
    // VARNEL_PASSWORD and the error names that one.
    written.emplace_back(item.name);
    ui::Infof(ctx, "{} written to {} github actions secret", item.label, item.name);
  }

  // Comes after the uploads, so a run that fails in the store neither creates nor replaces the
  // local file.
  if (auto st = git::WritePublicKeyFile(std::string(git::kPublicKeyFile), keys->PublicBytes); !st) {
    return st;
  }
  ui::Infof(ctx, "Public key also written to {}", git::kPublicKeyFile);
  return {};
}

}  // namespace varnel::github
