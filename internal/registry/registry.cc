// The distribution API client: requests with authentication and retries,
// manifests, blobs, tags, referrers and pushes.

#include "internal/registry/registry.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"
#include "internal/url/url.h"

namespace varnel::registry {
namespace {

// How a registry asked to be authenticated.
struct Challenge {
  // kNone also stands for a scheme the client does not know, which Send treats like an answer
  // without a challenge.
  enum class Kind { kNone, kBasic, kBearer } kind = Kind::kNone;
  std::string realm;
  std::string service;
};

struct CachedToken {
  std::string header;  // "Bearer ..." or "Basic ..."
  // Compared with steady_clock, so changes to the wall clock neither extend nor cut short a
  // token's life.
  std::chrono::steady_clock::time_point expiry;
};

// WWW-Authenticate: `Bearer realm="...",service="...",scope="..."`.
Challenge ParseChallenge(std::string_view header) {
  Challenge c;
  header = TrimAscii(header);
  const size_t space = header.find(' ');
  const std::string_view scheme = header.substr(0, space);
  if (EqualFoldAscii(scheme, "basic")) {
    c.kind = Challenge::Kind::kBasic;
  } else if (EqualFoldAscii(scheme, "bearer")) {
    c.kind = Challenge::Kind::kBearer;
  } else {
    return c;
  }
  // A bare scheme is a complete challenge: Basic needs no parameters here, while Bearer without a
  // realm is refused later in FetchToken.
  if (space == std::string_view::npos) return c;
  std::string_view rest = header.substr(space + 1);
  while (!rest.empty()) {
    // Strips the comma left over from the previous parameter. Quoted values are scanned separately
    // below, so a comma inside scope="...:pull,push" does not split the value.
    rest = TrimAscii(rest, " \t,");
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    const std::string key = AsciiLower(TrimAscii(rest.substr(0, eq)));
    rest = rest.substr(eq + 1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // A backslash takes the next character literally, so an escaped quote does not end the
        // value.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      rest = i < rest.size() ? rest.substr(i + 1) : std::string_view();
    } else {
      const size_t comma = rest.find(',');
      value = std::string(TrimAscii(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (key == "realm") c.realm = value;
    if (key == "service") c.service = value;
  }
  return c;
}

std::string MethodUrl(std::string_view method, std::string_view url) {
  return fmt::format("{} {}", method, RedactUrl(url));
}

// The error of an answer the caller did not expect.
Error StatusError(std::string_view method, std::string_view url, const HttpResponse& res) {
  auto detail = std::make_shared<TransportError>();
  // The status travels in the typed detail, where StatusOf finds it. Callers use that to tell a
  // 404 from other failures, so it must be set even when the body cannot be parsed.
  detail->status = res.status;
  std::string text =
      fmt::format("{}: unexpected status code {}", MethodUrl(method, url), res.StatusLine());
  // A body that is not JSON, or has no "errors" list, just leaves the text at the status line.
  // Otherwise one ": code: message" is appended per entry, with empty text for a part that is
  // absent.
  if (auto doc = ParseJson(res.body); doc && doc->is_object()) {
    if (const JsonValue* errors = doc->FindExact("errors"); errors && errors->is_array()) {
      for (const JsonValue& e : errors->items()) {
        if (!e.is_object()) continue;
        TransportError::Item item;
        if (const JsonValue* code = e.FindExact("code"); code && code->is_string()) {
          item.code = code->text();
        }
        if (const JsonValue* m = e.FindExact("message"); m && m->is_string()) {
          item.message = m->text();
        }
        text += fmt::format(": {}: {}", item.code, item.message);
        detail->errors.push_back(std::move(item));
      }
    }
  }
  return Error::Typed(std::move(text), std::move(detail));
}

// A transport failure (no answer), kept as the cause.
Error NoAnswerError(const Error& cause) {
  // No status is assigned because no answer arrived; the original error stays reachable as the
  // cause.
  auto detail = std::make_shared<TransportError>();
  return Error::Typed(cause.message(), std::move(detail), {cause});
}

Error InvalidAnswer(std::string_view method, std::string_view url, std::string_view why) {
  return Errorf("{}: {}", MethodUrl(method, url), why);
}

std::string MediaTypeOf(const HttpResponse& res) {
  // "application/json; charset=utf-8" becomes "application/json". Without a semicolon the whole
  // value is kept, and without the header the result is empty.
  std::string type = res.Header("Content-Type").value_or("");
  return std::string(TrimAscii(std::string_view(type).substr(0, type.find(';'))));
}

// Reads at most `limit` bytes of another reader.
class LimitedReader final : public Reader {
 public:
  // Holds a reference, so the inner reader must outlive this one. Readers can be stacked: PushBlob
  // puts one per chunk on top of one for the whole blob.
  LimitedReader(Reader& inner, uint64_t limit) : inner_(inner), left_(limit) {}
  Result<size_t> Read(char* buffer, size_t size) override {
    // Reaching the limit looks like a normal end of content, even if the inner reader has more.
    if (left_ == 0) return size_t{0};
    auto n = inner_.Read(buffer, static_cast<size_t>(std::min<uint64_t>(size, left_)));
    if (!n) return n;
    // An early end is an error, not a short body, because the length has already been promised to
    // the registry.
    if (*n == 0) return Fail(Error::New("blob content ended before its declared size"));
    left_ -= *n;
    return n;
  }

 private:
  Reader& inner_;
  uint64_t left_;
};

// Requires a digest and a size but tolerates an absent mediaType. The same checks serve index
// entries and a manifest's subject.
Result<Descriptor> DescriptorFromJson(const JsonValue& v) {
  if (!v.is_object()) return Fail(Error::New("descriptor is not an object"));
  Descriptor d;
  if (const JsonValue* m = v.FindExact("mediaType"); m && m->is_string()) d.media_type = m->text();
  const JsonValue* digest = v.FindExact("digest");
  if (digest == nullptr || !digest->is_string()) {
    return Fail(Error::New("descriptor without digest"));
  }
  auto parsed = ParseDigest(digest->text());
  if (!parsed) return Fail(Errorf("descriptor: {}", parsed.error()));
  d.digest = std::move(*parsed);
  const JsonValue* size = v.FindExact("size");
  if (size == nullptr || !size->is_number()) return Fail(Error::New("descriptor without size"));
  auto n = size->AsInt64();
  // Negative sizes are stopped here because sizes are later converted to unsigned, where -1 would
  // become a huge number.
  if (!n || *n < 0) return Fail(Error::New("descriptor with an invalid size"));
  d.size = *n;
  if (const JsonValue* a = v.FindExact("artifactType"); a && a->is_string()) {
    d.artifact_type = a->text();
  }
  if (const JsonValue* a = v.FindExact("annotations"); a && a->is_object()) {
    for (const auto& [key, value] : a->members()) {
      if (value.is_string()) d.annotations[key] = value.text();
    }
  }
  // Keeps the whole object, including members Descriptor has no field for, so that
  // ReferrersIndexBytes can write an entry back without losing them.
  d.raw_json = WriteJson(v);
  return d;
}

// The descriptors of an index document ("manifests").
Result<std::vector<Descriptor>> IndexDescriptors(std::string_view body) {
  // One bad entry fails the whole list. PutManifest rewrites the fallback index from this result,
  // so an entry skipped here would vanish from the registry at the next update.
  auto doc = ParseJson(body);
  if (!doc) return Fail(Errorf("parsing index: {}", doc.error()));
  if (!doc->is_object()) return Fail(Error::New("index is not a JSON object"));
  std::vector<Descriptor> out;
  const JsonValue* manifests = doc->FindExact("manifests");
  // An absent or null list counts as an empty index; any other type is an error.
  if (manifests == nullptr || manifests->is_null()) return out;
  if (!manifests->is_array()) return Fail(Error::New("index \"manifests\" is not a list"));
  for (const JsonValue& m : manifests->items()) {
    auto d = DescriptorFromJson(m);
    if (!d) return Fail(Errorf("index entry: {}", d.error()));
    out.push_back(std::move(*d));
  }
  return out;
}

// rel="next" of a Link header: `<url>; rel="next"`.
std::optional<std::string> NextLink(const HttpResponse& res) {
  // Looks at the first <...> of each Link header and moves on to the next header if it is not the
  // next page. For `</v2/a/tags/list?n=2>; rel="next"` open is 0 and close is 20, so the 19
  // characters between them are returned, possibly a relative URL.
  for (const auto& [name, value] : res.headers) {
    if (!EqualFoldAscii(name, "Link")) continue;
    const size_t open = value.find('<');
    const size_t close = value.find('>', open);
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string params = AsciiLower(value.substr(close + 1));
    if (params.find("rel=\"next\"") == std::string::npos &&
        params.find("rel=next") == std::string::npos) {
      continue;
    }
    return value.substr(open + 1, close - open - 1);
  }
  return std::nullopt;
}

// The absolute URL of the next page of a listing, if any. Pages stay on the
// registry that served the first one.
Result<std::optional<std::string>> NextPage(const HttpResponse& res) {
  auto link = NextLink(res);
  if (!link) return std::optional<std::string>();
  auto here = ParseAbsoluteUrl(res.url);
  auto ref = ParseUrl(*link);
  if (!here || !ref) return Fail(InvalidAnswer("GET", res.url, "invalid pagination link"));
  const Url to = ResolveReference(*here, *ref);
  // The scheme is compared too, so a listing begun over https cannot continue over http.
  if (to.scheme != here->scheme || !EqualFoldAscii(to.HostPort(), here->HostPort())) {
    return Fail(InvalidAnswer("GET", res.url, "pagination link leads to another host"));
  }
  return std::optional<std::string>(to.String());
}

// Rate limiting and gateway-type failures, which may pass by themselves. Other statuses, 500
// included, go back to the caller at once.
bool IsRetryableStatus(int status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

}  // namespace

// Writes the entries in the order given, from their raw_json and not from the other fields. Each
// descriptor must therefore have raw_json filled, as DescriptorFromJson and the new entry in
// PutManifest do; an empty one would not give a valid list.
std::string ReferrersIndexBytes(const std::vector<Descriptor>& manifests) {
  JsonWriter index;
  index.BeginObject();
  index.Key("schemaVersion");
  index.Int(2);
  index.Key("mediaType");
  index.String(kOciIndex);
  index.Key("manifests");
  index.BeginArray();
  for (const auto& m : manifests) index.Raw(m.raw_json);
  index.EndArray();
  index.EndObject();
  return index.Take();
}

// Gives 0 for errors that carry no TransportError, so comparing the result with 404 needs no check
// beforehand.
int StatusOf(const Error& error) {
  const auto* t = error.As<TransportError>();
  return t != nullptr ? t->status : 0;
}

struct Client::State {
  // Must stay declared before http: members are initialised in declaration order, and the
  // constructor builds http from this member after the parameter has been moved from.
  ClientOptions options;
  HttpClient http;

  // Guards the five maps below. It is held for lookups and updates, not during network calls or
  // keychain lookups, so a slow registry does not block calls to others.
  std::mutex mu;
  std::map<std::string, std::string> schemes;   // registry -> "https" / "http"
  std::map<std::string, Challenge> challenges;  // registry -> its challenge
  std::map<std::string, CachedToken> tokens;    // registry + " " + scope -> header
  // One mutex per token key. It is taken before mu and not while holding mu; keep that order, or
  // two threads could wait for each other. The shared_ptr lets a thread hold on to its mutex after
  // releasing mu.
  std::map<std::string, std::shared_ptr<std::mutex>> fetch_locks;  // same keys
  std::map<std::string, Credentials> credentials;                  // registry -> resolved
  // Held across the whole read, change and write of an index, network calls included. Send takes
  // mu inside it, so it must not be acquired while mu is held.
  std::mutex fallback_mu;  // one update of a fallback referrers index at a time
  std::optional<Error> failing;  // answered to every call when set

  // One request to a registry.
  struct Call {
    std::string method = "GET";
    // Must be set, since Send dereferences it without a check, and must outlive the call. Its
    // registry decides the base URL and whose credentials apply.
    const Repository* repo = nullptr;
    std::string url;  // "/v2/..." or absolute
    HttpHeaders headers;
    std::string body;
    // Streamed content can be consumed once, so a call with a reader is neither retried nor
    // repeated after a 401. When set, reader_size gives the number of bytes to send.
    Reader* reader = nullptr;
    uint64_t reader_size = 0;
    std::function<Status(std::string_view)> sink;
    std::optional<uint64_t> max_body;
    bool push = false;                 // the scope needs push
    bool remove = false;               // the scope needs delete (and nothing else)
    std::optional<std::string> mount;  // another repository read from
    // Turned off for the blob upload steps, where a repeat could open a second session or append
    // the same bytes twice. Putting a manifest again stores the same bytes under the same name, so
    // it stays on.
    bool idempotent = true;
  };

  explicit State(ClientOptions o) : options(std::move(o)), http(MakeHttp(options)) {}

  static HttpClient MakeHttp(const ClientOptions& o) {
    HttpClientOptions h;
    ApplyTlsFiles(o.tls, h);
    h.user_agent = o.user_agent;
    h.reuse_connections = true;
    h.max_body_bytes = o.max_manifest_bytes;
    return HttpClient(h);
  }

  // https, or for a registry allowed plain http, whatever answers first.
  Result<std::string> BaseUrl(const Context& ctx, const Registry& registry) {
    if (!registry.insecure) return "https://" + registry.name;
    {
      // The scheme found first is kept for the life of the client, so the probe below normally
      // runs once per registry. The lock is released before the probe; threads arriving together
      // may each probe and store a result.
      std::lock_guard<std::mutex> lock(mu);
      if (auto it = schemes.find(registry.name); it != schemes.end()) {
        return it->second + "://" + registry.name;
      }
    }
    std::string scheme = "https";
    HttpRequest ping;
    ping.url = "https://" + registry.name + "/v2/";
    auto answer = http.Do(ctx, ping);
    // Any answer settles on https, even a 401 or 404, because it shows that the registry speaks
    // TLS. Only a request without an answer leads to http.
    if (!answer) {
      // A cancelled context says nothing about the registry. Going on here would store "http" for
      // all later calls.
      if (ctx.Err()) return Fail(answer.error());
      scheme = "http";
    }
    std::lock_guard<std::mutex> lock(mu);
    schemes[registry.name] = scheme;
    return scheme + "://" + registry.name;
  }

  Result<Credentials> CredentialsFor(const Context& ctx, const Registry& registry) {
    {
      // Successful lookups are remembered, including empty ones, so an anonymous registry does not
      // go back to the keychain on every request. A failed lookup is not stored and is tried again
      // by the next call.
      std::lock_guard<std::mutex> lock(mu);
      if (auto it = credentials.find(registry.name); it != credentials.end()) return it->second;
    }
    // Without a keychain these stay empty, which means anonymous access.
    Credentials c;
    if (options.keychain) {
      auto found = options.keychain->Resolve(ctx, registry);
      if (!found) return Fail(Errorf("credentials for {}: {}", registry.name, found.error()));
      c = std::move(*found);
    }
    std::lock_guard<std::mutex> lock(mu);
    credentials[registry.name] = c;
    return c;
  }

  // Whether secrets may travel to this URL: https, or plain http to a
  // loopback host or to the registry the caller allowed it for.
  static bool MaySendSecrets(const Url& url, const Registry& registry) {
    if (url.scheme == "https") return true;
    // Loopback only: link-local hosts (metadata services among them) do not
    // count.
    if (IsLoopback(url.Hostname())) return true;
    // The permission covers that one host and port. With an insecure registry "reg.example:5000",
    // http to reg.example:5000 passes and http to reg.example:5001 does not.
    return registry.insecure && EqualFoldAscii(url.HostPort(), registry.name);
  }

  // The actions a call needs in its repository: registries with token
  // auth grant deletion under its own action.
  static std::string_view Actions(const Call& call) {
    // remove takes precedence over push.
    if (call.remove) return ":delete";
    return call.push ? ":pull,push" : ":pull";
  }

  // A push to o/app mounting from o/base gives "repository:o/app:pull,push
  // repository:o/base:pull". The string is part of the token cache key, so AuthHeader and Send
  // must both build it here, and FetchToken must ask for the same scopes.
  static std::string Scope(const Call& call) {
    std::string scope = "repository:" + call.repo->path + std::string(Actions(call));
    if (call.mount) scope += " repository:" + *call.mount + ":pull";
    return scope;
  }

  // The Authorization value for this call's scope from what is known,
  // fetching a token when the registry asked for one; empty: none.
  Result<std::string> AuthHeader(const Context& ctx, const Call& call, const Url& url) {
    const Registry& registry = call.repo->registry;
    auto creds = CredentialsFor(ctx, registry);
    if (!creds) return Fail(creds.error());
    const bool secrets_ok = MaySendSecrets(url, registry);
    // A ready-made registry token wins over any challenge and needs no token server.
    if (!creds->registry_token.empty()) {
      if (!secrets_ok) return PlainHttpRefusal(url);
      return "Bearer " + creds->registry_token;
    }
    Challenge challenge;
    const std::string key = registry.name + " " + Scope(call);
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = challenges.find(registry.name);
      // Nothing is known before the registry's first 401, so the first request goes out without
      // credentials. Send then records the challenge and comes back here.
      if (it == challenges.end()) return std::string();
      challenge = it->second;
      if (auto t = tokens.find(key);
          t != tokens.end() && t->second.expiry > std::chrono::steady_clock::now()) {
        // Plain http gives an error instead of a request without credentials, so the caller learns
        // why access failed.
        if (!secrets_ok) return PlainHttpRefusal(url);
        return t->second.header;
      }
    }
    if (challenge.kind == Challenge::Kind::kBasic) {
      // Without a user name and password the request goes out anonymously and the registry's own
      // answer decides.
      if (creds->username.empty() && creds->password.empty()) return std::string();
      if (!secrets_ok) return PlainHttpRefusal(url);
      return "Basic " + Base64Encode(creds->username + ":" + creds->password);
    }
    if (challenge.kind != Challenge::Kind::kBearer) return std::string();
    // Applies to anonymous access too, because the token that would be fetched is itself a
    // credential for this URL.
    if (!secrets_ok) return PlainHttpRefusal(url);
    // One fetch per scope at a time: threads asking meanwhile wait for its
    // token instead of fetching their own.
    std::shared_ptr<std::mutex> fetching;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto& slot = fetch_locks[key];
      if (!slot) slot = std::make_shared<std::mutex>();
      fetching = slot;
    }
    std::lock_guard<std::mutex> one_fetch(*fetching);
    {
      // Looked up again because another thread may have stored the token while this one waited for
      // the fetch lock. Without this second look, each waiting thread would still fetch its own.
      std::lock_guard<std::mutex> lock(mu);
      if (auto t = tokens.find(key);
          t != tokens.end() && t->second.expiry > std::chrono::steady_clock::now()) {
        return t->second.header;
      }
    }
    // Runs with the scope's lock held but mu free, so other scopes and registries carry on. A
    // failure is not stored; the next waiting thread makes its own attempt.
    auto token = FetchToken(ctx, challenge, *creds, call);
    if (!token) return Fail(token.error());
    std::lock_guard<std::mutex> lock(mu);
    tokens[key] = *token;
    return token->header;
  }

  static Result<std::string> PlainHttpRefusal(const Url& url) {
    return Fail(Errorf("refusing to send credentials over plain http to {}", url.HostPort()));
  }

  // The token server's answer for the call's scope.
  Result<CachedToken> FetchToken(const Context& ctx, const Challenge& challenge,
                                 const Credentials& creds, const Call& call) {
    // The realm comes from the registry's header, so it must be an absolute http or https URL
    // before anything is sent to it.
    auto realm = ParseAbsoluteUrl(challenge.realm);
    if (!realm || (realm->scheme != "https" && realm->scheme != "http")) {
      return Fail(Errorf("invalid token realm {}", Quote(challenge.realm)));
    }
    const bool has_secret = !creds.username.empty() || !creds.identity_token.empty();
    // Checked even when the request carries no secret, since the answer brings back a token.
    if (realm->scheme == "http" && !MaySendSecrets(*realm, call.repo->registry)) {
      return Fail(Errorf("refusing to ask the token server {} over plain http", realm->HostPort()));
    }
    std::vector<std::string> scopes;
    scopes.push_back("repository:" + call.repo->path + std::string(Actions(call)));
    if (call.mount) scopes.push_back("repository:" + *call.mount + ":pull");
    HttpRequest req;
    req.headers.emplace_back("Accept", "application/json");
    // An identity token is exchanged in a POST form, which keeps it out of the URL. Otherwise this
    // is a GET with the parameters in the query and, if there is a user name, Basic
    // authentication.
    if (!creds.identity_token.empty()) {
      req.method = "POST";
      req.url = challenge.realm;
      req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      std::string form = "grant_type=refresh_token&client_id=varnel&refresh_token=" +
                         EscapeQueryComponent(creds.identity_token);
      if (!challenge.service.empty()) form += "&service=" + EscapeQueryComponent(challenge.service);
      for (const auto& s : scopes) form += "&scope=" + EscapeQueryComponent(s);
      req.body = std::move(form);
    } else {
      std::string query = realm->raw_query;
      auto add = [&](std::string_view k, std::string_view v) {
        if (!query.empty()) query += '&';
        query += std::string(k) + "=" + EscapeQueryComponent(v);
      };
      if (!challenge.service.empty()) add("service", challenge.service);
      for (const auto& s : scopes) add("scope", s);
      Url u = *realm;
      u.raw_query = query;
      req.url = u.String();
      if (has_secret) {
        req.headers.emplace_back("Authorization",
                                 "Basic " + Base64Encode(creds.username + ":" + creds.password));
      }
    }
    // Result needs an initial value; the loop runs at least once and replaces it.
    Result<HttpResponse> res = Fail(Error::New("no attempt"));
    for (int attempt = 0;; ++attempt) {
      res = http.Do(ctx, req);
      // Without an answer, another attempt is made unless the context has ended; with one, the
      // status decides. The waits double: from a retry_wait of 100 ms they are 100, 200, 400 ms.
      const bool again = !res ? !ctx.Err() : IsRetryableStatus(res->status);
      if (!again || attempt + 1 >= options.max_attempts) break;
      if (!ctx.Sleep(options.retry_wait * (1 << attempt))) return Fail(*ctx.Err());
    }
    if (!res) return Fail(NoAnswerError(res.error()));
    if (res->status != 200) return Fail(StatusError(req.method, req.url, *res));
    auto doc = ParseJson(res->body);
    if (!doc || !doc->is_object()) {
      return Fail(InvalidAnswer(req.method, req.url, "token answer is not a JSON object"));
    }
    std::string token;
    // Token servers use either name. The first non-empty string wins, with "token" preferred.
    for (const char* name : {"token", "access_token"}) {
      if (const JsonValue* t = doc->FindExact(name); t && t->is_string() && !t->text().empty()) {
        token = t->text();
        break;
      }
    }
    if (token.empty())
      return Fail(InvalidAnswer(req.method, req.url, "token answer without token"));
    // 60 seconds when the server gives no positive lifetime; longer ones are capped at a day,
    // which also keeps the time arithmetic below small.
    int64_t lifetime = 60;
    if (const JsonValue* e = doc->FindExact("expires_in"); e && e->is_number()) {
      if (auto v = e->AsInt64(); v && *v > 0) lifetime = std::min<int64_t>(*v, 24 * 3600);
    }
    // Renewed a little early, so a token never expires on the way.
    const auto margin = std::chrono::seconds(std::min<int64_t>(10, lifetime / 4));
    return CachedToken{"Bearer " + token,
                       std::chrono::steady_clock::now() + std::chrono::seconds(lifetime) - margin};
  }

  // Sends one call: authentication, one renewal after a 401, and bounded
  // retries of idempotent requests.
  Result<HttpResponse> Send(const Context& ctx, const Call& call) {
    // Every request of the client passes through here, so this check is what makes a client from
    // Failing answer with its error before any network access.
    if (failing) return Fail(*failing);
    std::string url = call.url;
    // Paths are completed with the registry's base URL. Absolute URLs come from pagination links
    // and upload locations and are used as they are.
    if (url.starts_with("/")) {
      auto base = BaseUrl(ctx, call.repo->registry);
      if (!base) return Fail(base.error());
      url = *base + url;
    }
    auto parsed = ParseAbsoluteUrl(url);
    if (!parsed) return Fail(parsed.error());
    // Upload locations may point elsewhere; credentials go only to the
    // registry itself.
    const bool own = EqualFoldAscii(parsed->HostPort(), call.repo->registry.name);
    bool renewed = false;
    uint64_t delivered = 0;
    // The loop header does not advance attempt: repeating after a 401 is not counted as a retry,
    // and renewed limits it to one per call.
    for (int attempt = 0;;) {
      // Built afresh on each pass because the Authorization value may have changed since the last
      // one.
      HttpRequest req;
      req.method = call.method;
      req.url = url;
      req.headers = call.headers;
      if (own) {
        auto auth = AuthHeader(ctx, call, *parsed);
        if (!auth) return Fail(auth.error());
        if (!auth->empty()) req.headers.emplace_back("Authorization", *auth);
      }
      req.body = call.body;
      req.body_reader = call.reader;
      req.body_size = call.reader_size;
      if (call.sink) {
        req.body_sink = [&](std::string_view piece) -> Status {
          // Counted before the sink runs. Once some content has been handed over, a retry would
          // deliver the beginning a second time, so may_retry below requires zero.
          delivered += piece.size();
          return call.sink(piece);
        };
      }
      req.max_body_bytes = call.max_body;
      auto res = http.Do(ctx, req);
      // A second 401 falls through and is returned as a normal answer, which the caller turns into
      // a StatusError. Calls with a reader are left out because their body is already partly or
      // wholly consumed.
      if (res && res->status == 401 && own && !renewed && call.reader == nullptr) {
        auto header = res->Header("WWW-Authenticate");
        Challenge challenge = header ? ParseChallenge(*header) : Challenge{};
        if (challenge.kind != Challenge::Kind::kNone) {
          std::lock_guard<std::mutex> lock(mu);
          challenges[call.repo->registry.name] = challenge;
          // The key must equal the one AuthHeader builds. If the rejected token stayed in the map,
          // the next pass would find it unexpired and send it again.
          tokens.erase(call.repo->registry.name + " " + Scope(call));
          renewed = true;
          continue;
        }
      }
      // HttpTransportError marks trouble on the connection. An error of another type, such as one
      // from the sink, would only repeat, so it is not retried.
      const bool transient = !res ? !ctx.Err() && res.error().As<HttpTransportError>() != nullptr
                                  : IsRetryableStatus(res->status);
      const bool may_retry = call.idempotent && call.reader == nullptr && delivered == 0;
      // attempt starts at 0, so a max_attempts of 3 allows two retries and three requests, with
      // waits of one and two times retry_wait.
      if (transient && may_retry && attempt + 1 < options.max_attempts) {
        std::chrono::milliseconds wait = options.retry_wait * (1 << attempt);
        // A wait the registry names (in seconds) is kept to, within bounds.
        if (auto after = res ? res->Header("Retry-After") : std::nullopt) {
          // The header may also hold a date; atoll reads that as 0 and the client's own wait
          // stands. A number can lengthen the wait but not shorten it.
          const int64_t seconds = std::atoll(after->c_str());
          if (seconds > 0) wait = std::max(wait, ClampServerWait(seconds));
        }
        if (!ctx.Sleep(wait)) return Fail(*ctx.Err());
        ++attempt;
        continue;
      }
      if (!res) {
        // A sink's or reader's own error comes back as it is.
        if (res.error().As<HttpTransportError>() == nullptr) return Fail(res.error());
        return Fail(NoAnswerError(res.error()));
      }
      // NextPage and the upload steps resolve relative links against this URL, and error texts
      // name it.
      res->url = url;
      return res;
    }
  }

  // The identifier can be a tag or a digest; the manifests endpoint takes both in the same place.
  std::string ManifestPath(const Reference& ref) const {
    return "/v2/" + ref.repository.path + "/manifests/" + ref.Identifier();
  }
};

Result<std::shared_ptr<Client>> Client::New(ClientOptions options) {
  // With 1, each request is sent once and not retried.
  if (options.max_attempts < 1) options.max_attempts = 1;
  // Checked before State exists, because its constructor builds the HTTP client and has no way to
  // return an error.
  if (auto st = CheckTlsFiles(options.tls); !st) return Fail(st.error());
  auto state = std::make_unique<State>(std::move(options));
  return std::shared_ptr<Client>(new Client(std::move(state)));
}

std::shared_ptr<Client> Client::Failing(Error error) {
  // A complete State is still built, so the other methods need no special case; Send answers with
  // the stored error.
  auto state = std::make_unique<State>(ClientOptions{});
  state->failing = std::move(error);
  return std::shared_ptr<Client>(new Client(std::move(state)));
}

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is a complete type, as destroying the unique_ptr requires.
Client::~Client() = default;

namespace {

// An empty list asks for all four manifest and index types, OCI and Docker. Callers rely on that
// to see whatever a tag holds.
std::string AcceptHeader(const std::vector<std::string>& accept) {
  if (!accept.empty()) {
    std::string out;
    for (const auto& a : accept) out += (out.empty() ? "" : ", ") + a;
    return out;
  }
  return fmt::format("{}, {}, {}, {}", kOciManifest, kOciIndex, kDockerManifest,
                     kDockerManifestList);
}

// The digest a registry claims for content it served, if it sent one that
// this client can check.
std::optional<Digest> ClaimedDigest(const HttpResponse& res) {
  auto header = res.Header("Docker-Content-Digest");
  if (!header) return std::nullopt;
  // A digest ParseDigest does not accept, such as a sha512 one, counts as no claim instead of
  // failing the answer. Callers then rely on their own hash.
  auto d = ParseDigest(TrimAscii(*header));
  if (!d) return std::nullopt;
  return *d;
}

}  // namespace

// The digest in the result is always computed from the received bytes. It is compared with the
// digest in the reference and with the one the registry claims, if present, so changing the body
// before hashing would break both checks.
Result<Manifest> Client::GetManifest(const Context& ctx, const Reference& ref,
                                     const std::vector<std::string>& accept) const {
  State::Call call;
  call.repo = &ref.repository;
  call.url = state_->ManifestPath(ref);
  call.headers.emplace_back("Accept", AcceptHeader(accept));
  call.max_body = state_->options.max_manifest_bytes;
  auto res = state_->Send(ctx, call);
  if (!res) return Fail(res.error());
  if (res->status != 200) return Fail(StatusError("GET", res->url, *res));
  Manifest m;
  m.bytes = std::move(res->body);
  m.digest = Sha256(m.bytes);
  // A reference by tag has no digest to hold the content to, so this applies to pinned references.
  if (ref.digest && m.digest != *ref.digest) {
    return Fail(InvalidAnswer("GET", res->url,
                              fmt::format("manifest has digest {}, not the {} asked for",
                                          m.digest.String(), ref.digest->String())));
  }
  if (auto claimed = ClaimedDigest(*res); claimed && *claimed != m.digest) {
    return Fail(InvalidAnswer("GET", res->url,
                              fmt::format("manifest has digest {}, the registry claims {}",
                                          m.digest.String(), claimed->String())));
  }
  m.media_type = MediaTypeOf(*res);
  // These types say nothing about which kind of manifest it is, while callers such as Referrers
  // decide by it. If the document has no "mediaType" string, the header's value stays.
  if (m.media_type.empty() || m.media_type == "application/json" || m.media_type == "text/plain") {
    // Registries that do not keep the type: the document's own member.
    if (auto doc = ParseJson(m.bytes); doc && doc->is_object()) {
      if (const JsonValue* t = doc->FindExact("mediaType"); t && t->is_string()) {
        m.media_type = t->text();
      }
    }
  }
  return m;
}

// Answers from the headers when they give digest, size and type, and otherwise falls back to a
// full GetManifest. In the first case the digest is the registry's claim, not a hash computed
// here.
Result<Descriptor> Client::Head(const Context& ctx, const Reference& ref) const {
  State::Call call;
  call.method = "HEAD";
  call.repo = &ref.repository;
  call.url = state_->ManifestPath(ref);
  call.headers.emplace_back("Accept", AcceptHeader({}));
  auto res = state_->Send(ctx, call);
  if (!res) return Fail(res.error());
  if (res->status != 200) return Fail(StatusError("HEAD", res->url, *res));
  Descriptor d;
  d.media_type = MediaTypeOf(*res);
  auto claimed = ClaimedDigest(*res);
  int64_t size = -1;
  if (auto length = res->Header("Content-Length")) {
    size = std::atoll(length->c_str());
    // atoll gives 0 for text that is not a number, and a manifest is not empty, so zero counts as
    // unknown and leads to the fallback below.
    if (size <= 0) size = -1;
  }
  // Comes before the fallback so that a contradiction with the pinned digest is reported and not
  // hidden by a second request.
  if (ref.digest && claimed && *claimed != *ref.digest) {
    return Fail(InvalidAnswer("HEAD", res->url, "the registry claims another digest"));
  }
  if (!claimed || size < 0 || d.media_type.empty()) {
    // Not enough in the headers: the manifest itself answers.
    auto m = GetManifest(ctx, ref);
    if (!m) return Fail(m.error());
    d.media_type = m->media_type;
    d.digest = m->digest;
    d.size = static_cast<int64_t>(m->bytes.size());
    return d;
  }
  d.digest = *claimed;
  d.size = size;
  return d;
}

Status Client::GetBlob(const Context& ctx, const Repository& repo, const Descriptor& blob,
                       const std::function<Status(std::string_view)>& sink) const {
  // Also protects the unsigned conversion on the next line.
  if (blob.size < 0) return Fail(Error::New("blob with a negative size"));
  const uint64_t size = static_cast<uint64_t>(blob.size);
  // Send does not retry after content has reached the sink, so the hasher sees the bytes of a
  // single attempt. The sink receives pieces before the digest can be checked; callers must not
  // rely on them until this method returns success.
  Sha256Hasher hasher;
  State::Call call;
  call.repo = &repo;
  call.url = "/v2/" + repo.path + "/blobs/" + blob.digest.String();
  // A registry announcing more than the declared size is refused before
  // any of the body is read; one sending more is cut off at it.
  call.max_body = size == 0 ? 1 : size;
  call.sink = [&](std::string_view piece) -> Status {
    // Checked before hashing and before passing the piece on, so the caller's sink does not
    // receive more than the declared size.
    if (hasher.count() + piece.size() > size) {
      return Fail(
          Errorf("blob {} is larger than its declared {} bytes", blob.digest.String(), size));
    }
    hasher.Update(piece);
    return sink(piece);
  };
  auto res = state_->Send(ctx, call);
  if (!res) return Fail(res.error());
  if (res->status != 200) return Fail(StatusError("GET", res->url, *res));
  // Catches content that ended early; too much content was already refused in the sink.
  if (hasher.count() != size) {
    return Fail(Errorf("blob {} has {} bytes, not its declared {}", blob.digest.String(),
                       hasher.count(), size));
  }
  if (const Digest got = hasher.Finish(); got != blob.digest) {
    return Fail(Errorf("blob {} hashes to {}", blob.digest.String(), got.String()));
  }
  return {};
}

Result<std::string> Client::GetBlobBytes(const Context& ctx, const Repository& repo,
                                         const Descriptor& blob, uint64_t max_bytes) const {
  // Must come before reserve, which would otherwise allocate whatever size the descriptor names.
  if (blob.size < 0 || static_cast<uint64_t>(blob.size) > max_bytes) {
    return Fail(Errorf("blob {} of {} bytes is larger than the {} allowed", blob.digest.String(),
                       blob.size, max_bytes));
  }
  std::string out;
  out.reserve(static_cast<size_t>(blob.size));
  auto st = GetBlob(ctx, repo, blob, [&](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  // On failure the collected bytes are dropped, so the caller gets content only after its size and
  // digest have matched.
  if (!st) return Fail(st.error());
  return out;
}

Result<std::vector<std::string>> Client::ListTags(const Context& ctx,
                                                  const Repository& repo) const {
  std::vector<std::string> tags;
  // Begins as a path, which Send completes with the registry's base URL; from the second page on
  // it is the absolute URL from NextPage.
  std::string next = "/v2/" + repo.path + "/tags/list";
  std::string origin;
  // The bound ends a listing whose links lead back to earlier pages. Reaching it is an error, so a
  // partial list is not taken for a complete one.
  for (int page = 0; page < 10000; ++page) {
    State::Call call;
    call.repo = &repo;
    call.url = next;
    auto res = state_->Send(ctx, call);
    if (!res) return Fail(res.error());
    if (res->status != 200) return Fail(StatusError("GET", res->url, *res));
    auto doc = ParseJson(res->body);
    if (!doc || !doc->is_object()) {
      return Fail(InvalidAnswer("GET", res->url, "tag list is not a JSON object"));
    }
    // A null or absent "tags" adds nothing, which is how an empty repository may answer. Names
    // keep the registry's order across pages, and duplicates are not removed.
    if (const JsonValue* list = doc->FindExact("tags"); list && list->is_array()) {
      for (const JsonValue& t : list->items()) {
        if (t.is_string()) tags.push_back(t.text());
      }
    }
    auto link = NextPage(*res);
    if (!link) return Fail(link.error());
    if (!*link) return tags;
    next = **link;
  }
  return Fail(Errorf("listing tags of {}: too many pages", repo.String()));
}

Result<std::vector<Descriptor>> Client::Referrers(const Context& ctx, const Reference& digest,
                                                  const ReferrersOptions& options) const {
  // The endpoint and the fallback tag are both derived from the digest, so a reference with just a
  // tag cannot be used.
  if (!digest.digest)
    return Fail(Errorf("referrers of {}: not a digest reference", digest.String()));
  const Repository& repo = digest.repository;
  // Applied to both sources, because the index at the fallback tag lists every type.
  auto keep = [&](std::vector<Descriptor> all) {
    if (options.artifact_type.empty()) return all;
    std::erase_if(all,
                  [&](const Descriptor& d) { return d.artifact_type != options.artifact_type; });
    return all;
  };
  std::string next = "/v2/" + repo.path + "/referrers/" + digest.digest->String();
  if (!options.artifact_type.empty()) {
    next += "?artifactType=" + EscapeQueryComponent(options.artifact_type);
  }
  std::vector<Descriptor> found;
  for (int page = 0; page < 10000; ++page) {
    State::Call call;
    call.repo = &repo;
    call.url = next;
    call.headers.emplace_back("Accept", std::string(kOciIndex));
    call.max_body = state_->options.max_manifest_bytes;
    auto res = state_->Send(ctx, call);
    if (!res) return Fail(res.error());
    // Limited to the first page: a 404 later on means that a listing already begun has broken off,
    // and it is reported as an error.
    if (res->status == 404 && page == 0) {
      // No referrers API: the index kept at the fallback tag. Asked for
      // with every type, so that whatever holds the tag is seen; only an
      // index lists referrers.
      auto index = GetManifest(ctx, TagReference(repo, "sha256-" + digest.digest->hex));
      if (!index) {
        // Neither an API answer nor a fallback tag means that nothing refers to the manifest: an
        // empty list, not an error.
        if (StatusOf(index.error()) == 404) return std::vector<Descriptor>{};
        return Fail(index.error());
      }
      if (index->media_type != kOciIndex) return std::vector<Descriptor>{};
      auto all = IndexDescriptors(index->bytes);
      if (!all) return Fail(Errorf("referrers of {}: {}", digest.String(), all.error()));
      return keep(std::move(*all));
    }
    if (res->status != 200) return Fail(StatusError("GET", res->url, *res));
    auto page_items = IndexDescriptors(res->body);
    if (!page_items)
      return Fail(Errorf("referrers of {}: {}", digest.String(), page_items.error()));
    for (auto& d : *page_items) found.push_back(std::move(d));
    auto link = NextPage(*res);
    if (!link) return Fail(link.error());
    // Filtered here too: a registry need not apply the filter it was given.
    if (!*link) return keep(std::move(found));
    next = **link;
  }
  return Fail(Errorf("referrers of {}: too many pages", digest.String()));
}

Status Client::Delete(const Context& ctx, const Reference& ref) const {
  State::Call call;
  call.method = "DELETE";
  call.repo = &ref.repository;
  // Requests a token for the delete action alone, cached apart from the pull and push tokens
  // because the scope is part of the key.
  call.remove = true;
  call.url = state_->ManifestPath(ref);
  auto res = state_->Send(ctx, call);
  if (!res) return Fail(res.error());
  // Registries differ in which of these they send for a completed or accepted deletion.
  if (res->status != 202 && res->status != 200 && res->status != 204) {
    return Fail(StatusError("DELETE", res->url, *res));
  }
  return {};
}

Result<bool> Client::BlobExists(const Context& ctx, const Repository& repo,
                                const Digest& digest) const {
  State::Call call;
  call.method = "HEAD";
  call.repo = &repo;
  // Asks for push rights although this only reads. PushBlob calls it first, so a 401 is met on a
  // request that can be repeated and the token is cached under the scope the streamed PATCH and
  // PUT requests use, which cannot be repeated.
  call.push = true;
  call.url = "/v2/" + repo.path + "/blobs/" + digest.String();
  auto res = state_->Send(ctx, call);
  if (!res) return Fail(res.error());
  if (res->status == 200) return true;
  if (res->status == 404) return false;
  return Fail(StatusError("HEAD", res->url, *res));
}

namespace {

// An upload location with the query parameter added.
std::string WithQuery(std::string location, std::string_view param) {
  // An upload location may carry its own state: ".../uploads/7?state=x" continues with
  // "&digest=...", while ".../uploads/7" gets "?digest=...".
  location += location.find('?') == std::string::npos ? '?' : '&';
  location += param;
  return location;
}

}  // namespace

// Looks for the blob first, then opens an upload with POST, sends the content in PATCH chunks or
// in the final PUT, and closes with the digest. The content is read once from front to back and is
// not touched if the blob exists or was mounted.
Status Client::PushBlob(const Context& ctx, const Repository& repo, const Descriptor& blob,
                        Reader& content, const BlobPushOptions& options) const {
  if (blob.size < 0) return Fail(Error::New("blob with a negative size"));
  auto exists = BlobExists(ctx, repo, blob.digest);
  if (!exists) return Fail(exists.error());
  if (*exists) return {};

  State::Call start;
  start.method = "POST";
  start.repo = &repo;
  start.push = true;
  start.idempotent = false;
  start.url = "/v2/" + repo.path + "/blobs/uploads/";
  // Mounting works between repositories of one registry, and mounting from the target itself has
  // no use. Setting mount also adds pull rights on the source repository to the scope.
  if (options.mount_from && options.mount_from->registry.name == repo.registry.name &&
      options.mount_from->path != repo.path) {
    start.mount = options.mount_from->path;
    start.url += "?mount=" + EscapeQueryComponent(blob.digest.String()) +
                 "&from=" + EscapeQueryComponent(options.mount_from->path);
  }
  auto res = state_->Send(ctx, start);
  if (!res) return Fail(res.error());
  // A registry that declines the mount answers 202 with an upload session, and the normal upload
  // goes on from there. A 201 without a mount request falls through to the error.
  if (res->status == 201 && start.mount) return {};  // mounted
  if (res->status != 202) return Fail(StatusError("POST", res->url, *res));

  // Each step answers where the upload goes on.
  auto next_location = [&](const HttpResponse& answer) -> Result<std::string> {
    auto location = answer.Header("Location");
    if (!location || location->empty()) {
      return Fail(InvalidAnswer(start.method, answer.url, "upload answer without Location"));
    }
    // Location may be relative, for example "/v2/a/blobs/uploads/7", so it is resolved against the
    // URL that gave it.
    auto here = ParseAbsoluteUrl(answer.url);
    auto ref = ParseUrl(*location);
    if (!here || !ref) return Fail(InvalidAnswer(start.method, answer.url, "invalid Location"));
    return ResolveReference(*here, *ref).String();
  };
  auto location = next_location(*res);
  if (!location) return Fail(location.error());

  const uint64_t size = static_cast<uint64_t>(blob.size);
  const uint64_t chunk = state_->options.chunk_size;
  // Shared by all chunks, so it counts the total across them and reports content that ends too
  // early.
  LimitedReader whole(content, size);
  if (chunk != 0 && size > 0) {
    // With size 10 and chunk 4 the ranges are 0-3, 4-7 and 8-9: the end of a Content-Range is
    // inclusive, hence the - 1, and the last chunk is whatever remains.
    for (uint64_t offset = 0; offset < size;) {
      const uint64_t n = std::min(chunk, size - offset);
      LimitedReader piece(whole, n);
      State::Call patch;
      patch.method = "PATCH";
      patch.repo = &repo;
      patch.push = true;
      patch.idempotent = false;
      patch.url = *location;
      patch.headers = {{"Content-Type", "application/octet-stream"},
                       {"Content-Range", fmt::format("{}-{}", offset, offset + n - 1)}};
      patch.reader = &piece;
      patch.reader_size = n;
      auto answer = state_->Send(ctx, patch);
      if (!answer) return Fail(answer.error());
      if (answer->status != 202) return Fail(StatusError("PATCH", answer->url, *answer));
      // The next request must go to the newest location, because a registry may keep the upload's
      // progress in that URL.
      location = next_location(*answer);
      if (!location) return Fail(location.error());
      offset += n;
    }
  }
  State::Call put;
  put.method = "PUT";
  put.repo = &repo;
  put.push = true;
  put.idempotent = false;
  put.url = WithQuery(*location, "digest=" + EscapeQueryComponent(blob.digest.String()));
  put.headers = {{"Content-Type", "application/octet-stream"}};
  // After chunks, or for an empty blob, the PUT has no body and just closes the upload. Without
  // chunking it carries the whole content.
  if (chunk == 0 && size > 0) {
    put.reader = &whole;
    put.reader_size = size;
  }
  auto done = state_->Send(ctx, put);
  if (!done) return Fail(done.error());
  if (done->status != 201) return Fail(StatusError("PUT", done->url, *done));
  return {};
}

namespace {

// What the fallback referrers index lists for a manifest with a subject.
struct SubjectInfo {
  Digest subject;
  std::string artifact_type;
  std::string annotations_json;  // the manifest's "annotations" object, or empty
};

Result<std::optional<SubjectInfo>> SubjectOf(std::string_view bytes) {
  auto doc = ParseJson(bytes);
  // Bytes that are not a JSON object simply have no subject, so they do not stop the push. A
  // subject that is present but malformed does, through the error below.
  if (!doc || !doc->is_object()) return std::optional<SubjectInfo>();
  const JsonValue* subject = doc->FindExact("subject");
  if (subject == nullptr || subject->is_null()) return std::optional<SubjectInfo>();
  auto d = DescriptorFromJson(*subject);
  if (!d) return Fail(Errorf("manifest subject: {}", d.error()));
  SubjectInfo info;
  info.subject = d->digest;
  if (const JsonValue* a = doc->FindExact("artifactType"); a && a->is_string()) {
    info.artifact_type = a->text();
  }
  // Image-style manifests often have no artifactType; the config's media type then identifies the
  // artifact, so filtering in Referrers works for them too.
  if (info.artifact_type.empty()) {
    if (const JsonValue* config = doc->FindExact("config"); config && config->is_object()) {
      if (const JsonValue* t = config->FindExact("mediaType"); t && t->is_string()) {
        info.artifact_type = t->text();
      }
    }
  }
  if (const JsonValue* a = doc->FindExact("annotations"); a && a->is_object()) {
    info.annotations_json = WriteJson(*a);
  }
  return std::optional<SubjectInfo>(std::move(info));
}

}  // namespace

Result<Descriptor> Client::PutManifest(const Context& ctx, const Reference& ref,
                                       std::string_view bytes, std::string_view media_type) const {
  Descriptor d;
  d.media_type = std::string(media_type);
  d.digest = Sha256(bytes);
  d.size = static_cast<int64_t>(bytes.size());
  // Checked before anything is sent, so content that does not match a pinned reference leaves the
  // registry unchanged.
  if (ref.digest && *ref.digest != d.digest) {
    return Fail(Errorf("manifest for {} hashes to {}", ref.String(), d.digest.String()));
  }
  // Read before the upload so that a malformed subject fails the call while nothing has been
  // stored yet.
  auto subject = SubjectOf(bytes);
  if (!subject) return Fail(subject.error());

  State::Call call;
  call.method = "PUT";
  call.repo = &ref.repository;
  call.push = true;
  call.url = state_->ManifestPath(ref);
  call.headers = {{"Content-Type", std::string(media_type)}};
  call.body = std::string(bytes);
  auto res = state_->Send(ctx, call);
  if (!res) return Fail(res.error());
  if (res->status != 201 && res->status != 200) return Fail(StatusError("PUT", res->url, *res));
  // The OCI-Subject header says that the registry itself records the referrer. Without a subject,
  // or with that header, the work ends here.
  if (!*subject || res->Header("OCI-Subject")) return d;

  // The registry did not take note of the subject: keep the index at the
  // fallback tag current, one update at a time from this client.
  const SubjectInfo& info = **subject;
  const Reference tag = TagReference(ref.repository, "sha256-" + info.subject.hex);
  // Covers reading the index as well as writing it. Otherwise two threads could start from the
  // same list, and the later write would drop the other's entry.
  std::lock_guard<std::mutex> lock(state_->fallback_mu);
  std::vector<Descriptor> entries;
  // Asked for with every type: a registry may answer 404 for a manifest of
  // a type the request does not accept, which must not read as "absent".
  auto current = GetManifest(ctx, tag);
  if (current) {
    // Never replace something else that happens to carry the tag.
    if (current->media_type != kOciIndex) {
      return Fail(Errorf("fallback referrers tag {} holds a {}, not an index", tag.String(),
                         Quote(current->media_type)));
    }
    auto listed = IndexDescriptors(current->bytes);
    if (!listed)
      return Fail(Errorf("fallback referrers index {}: {}", tag.String(), listed.error()));
    for (auto& entry : *listed) {
      // Makes a repeated push harmless: the entry is not added twice and the index is not written
      // again.
      if (entry.digest == d.digest) return d;  // already listed
      entries.push_back(std::move(entry));
    }
  } else if (StatusOf(current.error()) != 404) {
    return Fail(current.error());
  }
  JsonWriter entry;
  entry.BeginObject();
  entry.Key("mediaType");
  entry.String(media_type);
  entry.Key("digest");
  entry.String(d.digest.String());
  entry.Key("size");
  entry.Int(d.size);
  if (!info.artifact_type.empty()) {
    entry.Key("artifactType");
    entry.String(info.artifact_type);
  }
  if (!info.annotations_json.empty()) {
    entry.Key("annotations");
    entry.Raw(info.annotations_json);
  }
  entry.EndObject();
  Descriptor added = d;
  // ReferrersIndexBytes writes raw_json, so the new entry needs it. The descriptor returned to the
  // caller is the separate d.
  added.raw_json = entry.Take();
  entries.push_back(std::move(added));
  const std::string index_bytes = ReferrersIndexBytes(entries);
  State::Call put;
  put.method = "PUT";
  put.repo = &ref.repository;
  put.push = true;
  put.url = state_->ManifestPath(tag);
  put.headers = {{"Content-Type", std::string(kOciIndex)}};
  put.body = index_bytes;
  auto updated = state_->Send(ctx, put);
  // The manifest itself is already stored at this point. Calling again with the same input puts
  // the same bytes and retries the index update.
  if (!updated) return Fail(updated.error());
  if (updated->status != 201 && updated->status != 200) {
    return Fail(StatusError("PUT", updated->url, *updated));
  }
  return d;
}

namespace {

// Opens a blob's content at its first read, so that a blob the registry
// already holds is never opened.
class OpenOnRead final : public Reader {
 public:
  // Keeps a reference, so the BlobSource must outlive this reader.
  explicit OpenOnRead(const BlobSource& source) : source_(source) {}
  Result<size_t> Read(char* buffer, size_t size) override {
    // Opens once and keeps the reader, so later reads continue where the last one stopped. A
    // source without an open function is an error only when its content is needed, not when the
    // registry already has the blob.
    if (!inner_) {
      const std::string name = source_.descriptor.digest.String();
      if (!source_.open) return Fail(Errorf("blob {} has no content to push", name));
      auto opened = source_.open();
      if (!opened) return Fail(Errorf("opening blob {}: {}", name, opened.error()));
      inner_ = std::move(*opened);
    }
    return inner_->Read(buffer, size);
  }

 private:
  const BlobSource& source_;
  std::unique_ptr<Reader> inner_;
};

}  // namespace

Result<Descriptor> Client::Push(const Context& ctx, const Reference& ref,
                                const ManifestUpload& upload) const {
  // Blobs go first, then child manifests, and the manifest that names them last, because
  // registries may refuse a manifest whose parts they do not hold. A tag therefore moves only
  // after everything below it has arrived.
  for (const BlobSource& blob : upload.blobs) {
    OpenOnRead content(blob);
    if (auto st = PushBlob(ctx, ref.repository, blob.descriptor, content); !st) {
      return Fail(st.error());
    }
  }
  for (const ManifestUpload& child : upload.children) {
    // Children are addressed by the hash of their own bytes, so they get no tag, and the recursion
    // handles nested indexes the same way. If a step fails, what was uploaded stays, and a new
    // push skips the blobs already there.
    auto pushed = Push(ctx, DigestReference(ref.repository, Sha256(child.bytes)), child);
    if (!pushed) return Fail(pushed.error());
  }
  return PutManifest(ctx, ref, upload.bytes, upload.media_type);
}

}  // namespace varnel::registry
