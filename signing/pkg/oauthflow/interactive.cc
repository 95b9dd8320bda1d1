/*
 * Logs a user in through a browser with the authorization code grant. GetIDToken starts a
 * RedirectListener, opens the provider's page and waits for the code, which the server thread
 * passes over through a Handover. If the browser cannot be opened or no code arrives, DoOobFlow
 * has the user type one in. Either way the code is exchanged for a token, which is verified and
 * matched against this login's nonce. The listener must be bound before the URL is built, because
 * the port it gets is part of the redirect address.
 */
#include "signing/pkg/oauthflow/interactive.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/process/process.h"
#include "internal/url/url.h"
#include "internal/ui/messages.h"
#include "signing/pkg/cryptoutils/random.h"
#include "signing/pkg/oauthflow/claims.h"
#include "signing/pkg/oauthflow/pkce.h"
#include "signing/pkg/oauthflow/success_page.h"

namespace varnel::oauthflow {
namespace {

constexpr char kOobRedirect[] = "urn:ietf:wg:oauth:2.0:oob";

// Guards OpenerSlot, whose reference may be used only while this is held. Being function-local, it
// exists as soon as another static initializer needs it.
std::mutex& OpenerMutex() {
  static std::mutex mu;
  return mu;
}

BrowserOpener& OpenerSlot() {
  static BrowserOpener opener = [](const std::string& url) -> Status {
    // Other schemes could make xdg-open start some other program, and a text beginning with "-"
    // could be read as an option.
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
      return Fail(Error::New("refusing to open a URL that is not http or https"));
    }
    ProcessSpec spec;
    spec.program = "xdg-open";
    spec.args = {url};
    // An opener receives only the URL, so the launch has its own 30-second limit instead of the
    // login's context.
    auto res = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(30)), spec);
    if (!res) return Fail(res.error());
    if (!res->Succeeded()) {
      return Fail(Errorf("xdg-open exited with status {}", res->exit_code));
    }
    return {};
  };
  return opener;
}

// A one-value hand-over from the listener to the login: the first code or
// error offered is kept, later ones are dropped.
struct Handover {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<std::string>> value;

  void Offer(Result<std::string> v) {
    std::lock_guard lock(mu);
    if (value) return;
    value = std::move(v);
    cv.notify_all();
  }
};

struct ParsedURL {
  std::string host;      // as written, with brackets for IPv6
  std::string bind_host; // without brackets
  int port = -1;
  std::string path;
};

// Splits a configured redirect URL into what binding and request matching need. An empty port is
// an error; no default is filled in.
Result<ParsedURL> ParseRedirectURL(const std::string& url) {
  auto parsed = ParseAbsoluteUrl(url);
  if (!parsed) return Fail(parsed.error());
  ParsedURL out;
  out.host = parsed->HostPort();
  out.bind_host = parsed->Hostname();
  const std::string& port = parsed->port;
  if (port.empty()) {
    return Fail(Errorf("redirect URL {} has no port to listen on", Quote(url)));
  }
  // The length test comes first and keeps std::stoi within range: "100000" is stopped by its six
  // characters, "99999" by the comparison.
  if (port.size() > 5 || std::stoi(port) > 65535) {
    return Fail(Errorf("redirect URL {} has an invalid port", Quote(url)));
  }
  out.port = std::stoi(port);
  if (!parsed->path.starts_with('/')) {
    return Fail(Errorf("redirect URL {} has no path to serve", Quote(url)));
  }
  out.path = parsed->path;
  return out;
}

// The loopback server that receives the browser's redirect.
class RedirectListener {
 public:
  // Binds the port before it returns, so url() is final and a port already in use is reported to
  // the caller rather than lost on the server thread.
  static Result<std::shared_ptr<RedirectListener>> Start(const std::string& state,
                                                         const std::string& html,
                                                         const std::string& redirect_url) {
    auto l = std::shared_ptr<RedirectListener>(new RedirectListener());
    std::string bind_host;
    int port = 0;
    if (redirect_url.empty()) {
      bind_host = "localhost";
      l->path_ = "/auth/callback";
    } else {
      auto parsed = ParseRedirectURL(redirect_url);
      if (!parsed) return Fail(parsed.error());
      bind_host = parsed->bind_host;
      port = parsed->port;
      l->path_ = parsed->path;
      l->url_ = redirect_url;
    }
    // A silent connection is given up after two seconds, so it cannot hold up the server's stop
    // for long; bodies are limited to 1 MiB.
    l->server_.set_read_timeout(2, 0);
    l->server_.set_payload_max_length(1u << 20);
    // A raw pointer, because a handler holding the shared_ptr would keep the listener alive
    // through its own member. The destructor joins the server thread before the members go.
    RedirectListener* self = l.get();
    l->server_.set_pre_routing_handler(
        [self, state, html](const httplib::Request& req, httplib::Response& res) {
          // Other paths, such as a browser's request for /favicon.ico, go on to normal routing,
          // where nothing is registered, and do not end the wait.
          if (req.path != self->path_) return httplib::Server::HandlerResponse::Unhandled;
          // The state ties the request to this login. A mismatch is offered as the result, so it
          // ends the wait with an error.
          if (req.get_param_value("state") != state) {
            self->handover_.Offer(Fail(Error::New("invalid state token")));
            res.set_content("", "text/html; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
          }
          self->handover_.Offer(req.get_param_value("code"));
          res.set_content(html, "text/html; charset=utf-8");
          return httplib::Server::HandlerResponse::Handled;
        });
    if (port == 0) {
      port = l->server_.bind_to_any_port(bind_host);
      if (port <= 0) return Fail(Errorf("listen tcp {}:0: cannot bind", bind_host));
    } else if (!l->server_.bind_to_port(bind_host, port)) {
      return Fail(Errorf("listen tcp {}:{}: cannot bind", bind_host, port));
    }
    if (redirect_url.empty()) l->url_ = fmt::format("http://localhost:{}/auth/callback", port);
    l->thread_ = std::thread([self] {
      bool ok = self->server_.listen_after_bind();
      // A stop that was asked for is no error. Any other end is offered, so that the waiter learns
      // of it at once and not at its timeout.
      if (!ok && !self->stopping_.load()) {
        self->handover_.Offer(Fail(Error::New("redirect listener stopped serving")));
      }
    });
    return l;
  }

  // The flag is set before stop() so that the server thread does not report a failure. The join is
  // needed because that thread uses this object; there is no thread to join when Start failed
  // early.
  ~RedirectListener() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  const std::string& url() const { return url_; }

  // Waits in slices of at most 100 ms, since the end of a context does not signal the condition
  // variable; cancellation is thus noticed within about one slice. The value is tested first, so a
  // code that has already arrived wins over an ended context or a passed deadline.
  Result<std::string> WaitForCode(const Context& ctx, std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    std::unique_lock lock(handover_.mu);
    while (!handover_.value) {
      if (ctx.Done()) return Fail(*ctx.Err());
      auto now = Clock::now();
      if (now >= until) return Fail(Error::New("timeout"));
      auto slice = std::min<Clock::duration>(until - now, std::chrono::milliseconds(100));
      handover_.cv.wait_for(lock, slice);
    }
    return *handover_.value;
  }

  // Stops the server from a background task; the caller does not wait.
  static void ShutDownInBackground(std::shared_ptr<RedirectListener> l) {
    l->stopping_ = true;
    std::thread([l = std::move(l)]() mutable { l.reset(); }).detach();
  }

 private:
  RedirectListener() = default;
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  Handover handover_;
  std::string path_;
  std::string url_;
};

// Asks for the shutdown on each return from GetIDToken, early errors included.
struct ShutdownGuard {
  std::shared_ptr<RedirectListener> listener;
  ~ShutdownGuard() { RedirectListener::ShutDownInBackground(std::move(listener)); }
};

std::string DoOobFlow(const InteractiveIDTokenGetter& getter, OAuthConfig& config,
                      const std::string& state, const FormValues& opts) {
  // config is the caller's object: the later exchange must name the same redirect address as this
  // URL. State and options are reused, so the nonce and the PKCE values still match.
  config.redirect_url = kOobRedirect;
  std::string url = AuthCodeURL(config, state, opts);
  std::ostream& out = getter.GetOutput();
  out << "Go to the following link in a browser:\n\n\t " << url << "\n";
  out << "Enter verification code: " << std::flush;
  std::string code;
  // Reads one word, skipping white space before it; at the end of input the code stays empty.
  getter.GetInput() >> code;
  out << "\n" << std::flush;
  return code;
}

}  // namespace

// Returns a copy, so the opener runs without the lock held.
BrowserOpener GetBrowserOpener() {
  std::lock_guard lock(OpenerMutex());
  return OpenerSlot();
}

BrowserOpener SetBrowserOpener(BrowserOpener opener) {
  std::lock_guard lock(OpenerMutex());
  // The slot is refilled before the lock is released, so no caller gets the moved-from opener. The
  // old one is returned so that it can be put back.
  BrowserOpener old = std::move(OpenerSlot());
  OpenerSlot() = std::move(opener);
  return old;
}

std::istream& InteractiveIDTokenGetter::GetInput() const {
  return Input != nullptr ? *Input : std::cin;
}

std::ostream& InteractiveIDTokenGetter::GetOutput() const {
  return Output != nullptr ? *Output : ui::StderrStream();
}

Result<OIDCIDToken> InteractiveIDTokenGetter::GetIDToken(const Context& ctx,
                                                         const Provider* provider,
                                                         const OAuthConfig& cfg) const {
  // A copy, because the redirect address changes during the login and cfg is const.
  OAuthConfig config = cfg;
  // Two separate values: the state comes back through the browser and is checked by the listener,
  // the nonce comes back inside the token and is checked after verification.
  const std::string state = GenerateRandomURLSafeString(128);
  const std::string nonce = GenerateRandomURLSafeString(128);

  auto listener = RedirectListener::Start(state, HTMLPage, config.redirect_url);
  if (!listener) return Fail(Errorf("starting redirect listener: {}", listener.error()));
  ShutdownGuard guard{*listener};
  config.redirect_url = (*listener)->url();

  auto pkce = NewPKCE(provider);
  if (!pkce) return Fail(pkce.error());

  FormValues opts = pkce->AuthURLOpts();
  opts.push_back({"access_type", "online"});
  opts.push_back({"nonce", nonce});
  opts.insert(opts.end(), ExtraAuthURLParams.begin(), ExtraAuthURLParams.end());

  std::string url = AuthCodeURL(config, state, opts);
  std::ostream& out = GetOutput();
  std::string code;
  BrowserOpener opener = GetBrowserOpener();
  if (Status opened = opener(url); !opened) {
    out << "error opening browser: " << opened.error().message() << "\n" << std::flush;
    code = DoOobFlow(*this, config, state, opts);
  } else {
    out << "Your browser will now be opened to:\n" << url << "\n" << std::flush;
    auto got = (*listener)->WaitForCode(ctx, CallbackWait);
    if (!got) {
      // Only an ended context stops the login here. A timeout or a wrong state falls back to
      // typing the code in.
      if (ctx.Done()) return Fail(got.error());
      out << "error getting code from local server: " << got.error().message() << "\n"
          << std::flush;
      code = DoOobFlow(*this, config, state, opts);
    } else {
      code = std::move(*got);
    }
  }

  FormValues token_opts = pkce->TokenURLOpts();
  token_opts.push_back({"nonce", nonce});
  auto answer = ExchangeCode(ctx, config, code, token_opts);
  if (!answer) return Fail(answer.error());
  const JsonValue* id = answer->json.FindExact("id_token");
  if (id == nullptr || !id->is_string()) return Fail(Error::New("id_token not present"));

  auto verified = VerifyIDToken(ctx, *provider, id->text(), config.client_id);
  if (!verified) return Fail(verified.error());
  // Compared only once the token is verified, since its claims prove nothing before that. A token
  // issued for another login carries a different nonce and is refused.
  if (verified->nonce != nonce) return Fail(Error::New("nonce does not match value sent"));
  // The hash claim is optional, but when present it must fit the access token from the same
  // answer.
  if (!verified->access_token_hash.empty()) {
    if (Status s = VerifyAccessTokenHash(*verified, answer->access_token); !s) {
      return Fail(s.error());
    }
  }
  auto subject = SubjectFromToken(*verified);
  if (!subject) return Fail(subject.error());
  return OIDCIDToken{id->text(), *subject};
}

// Built on first use and shared as const; a caller that needs other streams or settings makes its
// own getter.
const InteractiveIDTokenGetter& DefaultIDTokenGetter() {
  static const InteractiveIDTokenGetter getter = [] {
    InteractiveIDTokenGetter g;
    g.HTMLPage = *GetInteractiveSuccessHTML(false, 0);
    return g;
  }();
  return getter;
}

}  // namespace varnel::oauthflow
