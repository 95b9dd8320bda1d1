// Credentials from the docker configuration and its credential helpers.

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "internal/process/process.h"
#include "internal/registry/registry.h"

namespace varnel::registry {
namespace {

// The server names a configuration may file a registry under.
bool SameServer(std::string_view key, const Registry& registry) {
  std::string_view host = key;
  if (const size_t scheme = host.find("://"); scheme != std::string_view::npos) {
    host = host.substr(scheme + 3);
  }
  host = host.substr(0, host.find('/'));
  if (EqualFoldAscii(host, registry.name)) return true;
  // The default registry goes by several names, so a key written as docker.io must find it too;
  // other registries match by their own name alone.
  if (registry.name == kDefaultRegistry) {
    return EqualFoldAscii(host, "docker.io") || EqualFoldAscii(host, "registry-1.docker.io");
  }
  return false;
}

// What a helper is asked about: the form `docker login` stores.
std::string ServerUrl(const Registry& registry) {
  if (registry.name == kDefaultRegistry) return "https://index.docker.io/v1/";
  return registry.name;
}

// A missing member and one that is not a string both read as empty text, so callers test for
// emptiness and not for presence.
std::string StringMember(const JsonValue& object, std::string_view name) {
  const JsonValue* v = object.FindExact(name);
  return v != nullptr && v->is_string() ? v->text() : "";
}

// Runs the helper program with "get", hands it the server on standard input and reads a JSON
// answer. Empty credentials without an error mean that the helper knows nothing of the server; a
// program that cannot run, another failure or an unreadable answer is an error.
Result<Credentials> FromHelper(const Context& ctx, const std::string& helper,
                               const Registry& registry) {
  // The helper's name picks a program on PATH; a path would let the
  // configuration run any file.
  if (helper.empty() || helper.find('/') != std::string::npos) {
    return Fail(Errorf("credential helper name {} is not allowed", Quote(helper)));
  }
  const std::string program = "docker-credential-" + helper;
  ProcessSpec spec;
  spec.program = program;
  spec.args = {"get"};
  spec.stdin_data = ServerUrl(registry);
  spec.max_stdout_bytes = 1u << 20;
  auto run = RunProcess(ctx, spec);
  if (!run) return Fail(Errorf("running {}: {}", program, run.error()));
  if (!run->Succeeded()) {
    // Only a failing run is searched for the phrase, so a successful answer is never mistaken for
    // it. The error below gives the exit status and none of the output.
    const std::string said = std::string(TrimAscii(run->stdout_data));
    // The helpers' fixed answer for a server they hold nothing for.
    if (said.find("credentials not found") != std::string::npos) return Credentials{};
    return Fail(Errorf("{} get failed with exit status {}", program, run->exit_code));
  }
  // The error for a bad answer names the program alone, since the output may carry the secret.
  auto doc = ParseJson(run->stdout_data);
  if (!doc || !doc->is_object()) {
    return Fail(Errorf("{} get: unreadable answer", program));
  }
  Credentials c;
  const std::string user = StringMember(*doc, "Username");
  std::string secret = StringMember(*doc, "Secret");
  // This fixed user name is the helpers' sign that the secret is an identity token, which must not
  // be used as a password.
  if (user == "<token>") {
    c.identity_token = std::move(secret);
  } else {
    c.username = user;
    c.password = std::move(secret);
  }
  return c;
}

// Turns one member of "auths" into credentials. An entry without any of these members gives empty
// ones, which the caller passes over.
Result<Credentials> FromAuthEntry(const JsonValue& entry) {
  Credentials c;
  c.username = StringMember(entry, "username");
  c.password = StringMember(entry, "password");
  c.identity_token = StringMember(entry, "identitytoken");
  c.registry_token = StringMember(entry, "registrytoken");
  // A non-empty "auth" replaces the separate username and password, while both tokens read above
  // are kept.
  if (const std::string auth = StringMember(entry, "auth"); !auth.empty()) {
    auto decoded = Base64Decode(auth);
    if (!decoded) return Fail(Error::New("docker config: an \"auth\" entry is not base64"));
    // The first colon splits, because a password may hold colons itself: "hub:pass:with:colons"
    // gives the user "hub" and the password "pass:with:colons".
    const size_t colon = decoded->find(':');
    if (colon == std::string::npos) {
      return Fail(Error::New("docker config: an \"auth\" entry is not user:password"));
    }
    c.username = decoded->substr(0, colon);
    c.password = decoded->substr(colon + 1);
  }
  return c;
}

// Searches config.json from the most specific source to the most general: a helper named for this
// server, the stored entries, then the general store. Environment and file are read anew at each
// Resolve, so a change counts from the next call.
class DockerConfigKeychain final : public Keychain {
 public:
  Result<Credentials> Resolve(const Context& ctx, const Registry& registry) const override {
    std::string dir;
    // An empty variable counts as unset. With neither DOCKER_CONFIG nor HOME there is no place to
    // look, and the answer is anonymous.
    if (const char* d = std::getenv("DOCKER_CONFIG"); d != nullptr && *d != '\0') {
      dir = d;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
      dir = std::string(home) + "/.docker";
    } else {
      return Credentials{};
    }
    const std::string path = dir + "/config.json";
    auto text = ReadFile(path);
    if (!text) return Credentials{};  // no configuration: anonymous
    auto doc = ParseJson(*text);
    if (!doc || !doc->is_object()) return Fail(Errorf("reading {}: not a JSON object", path));

    if (const JsonValue* helpers = doc->FindExact("credHelpers");
        helpers != nullptr && helpers->is_object()) {
      // The first matching helper decides alone: even if it knows nothing or fails, neither
      // "auths" nor "credsStore" is consulted.
      for (const auto& [key, value] : helpers->members()) {
        if (SameServer(key, registry) && value.is_string()) {
          return FromHelper(ctx, value.text(), registry);
        }
      }
    }
    if (const JsonValue* auths = doc->FindExact("auths"); auths != nullptr && auths->is_object()) {
      for (const auto& [key, value] : auths->members()) {
        // Entries of other servers are skipped before they are decoded, so a broken one among them
        // does not fail this lookup.
        if (!SameServer(key, registry) || !value.is_object()) continue;
        auto c = FromAuthEntry(value);
        if (!c) return Fail(Errorf("reading {}: {}", path, c.error()));
        // An empty entry does not end the search, since docker leaves such entries behind when a
        // store keeps the secret; the store is asked below.
        if (!c->empty()) return c;
      }
    }
    if (const std::string store = StringMember(*doc, "credsStore"); !store.empty()) {
      return FromHelper(ctx, store, registry);
    }
    return Credentials{};
  }
};

// Gives the same credentials whichever registry is asked about, so the caller must use it only
// where they belong.
class StaticCredentials final : public Keychain {
 public:
  explicit StaticCredentials(Credentials c) : credentials_(std::move(c)) {}
  Result<Credentials> Resolve(const Context&, const Registry&) const override {
    return credentials_;
  }

 private:
  Credentials credentials_;
};

// A cloud registry's credential helper, asked only about that cloud's
// hosts and only when it is installed. Its diagnostics are dropped: they
// are written for its own users, not ours.
class CloudHelperKeychain final : public Keychain {
 public:
  CloudHelperKeychain(std::string helper, std::function<bool(std::string_view host)> serves)
      : helper_(std::move(helper)), serves_(std::move(serves)) {}

  Result<Credentials> Resolve(const Context& ctx, const Registry& registry) const override {
    // The host is lowered because the host tests compare exact text; the helper still gets the
    // name as written, port included.
    if (!serves_(AsciiLower(HostOf(registry)))) return Credentials{};
    // FromHelper treats a program it cannot run as an error, but here a helper that is not
    // installed must only let the next keychain answer, so its presence is checked first.
    if (!LookPath("docker-credential-" + helper_)) return Credentials{};
    return FromHelper(ctx, helper_, registry);
  }

 private:
  // Drops a port before the host tests: "gcr.io:443" becomes "gcr.io".
  static std::string_view HostOf(const Registry& registry) {
    std::string_view host = registry.name;
    return host.substr(0, host.rfind(':'));  // npos keeps the whole name
  }
  std::string helper_;
  std::function<bool(std::string_view host)> serves_;
};

std::vector<std::string_view> Labels(std::string_view host) { return Split(host, "."); }

// The leading dot in each suffix keeps out names that merely end alike, such as "notgcr.io".
bool IsGoogleHost(std::string_view host) {
  return host == "gcr.io" || host.ends_with(".gcr.io") || host.ends_with(".pkg.dev");
}

// <account>.dkr.ecr[-fips].<region>.amazonaws.com[.cn]
bool IsEcrHost(std::string_view host) {
  auto l = Labels(host);
  const bool china = host.ends_with(".amazonaws.com.cn");
  if (!china && !host.ends_with(".amazonaws.com")) return false;
  // "123.dkr.ecr.eu-west-1.amazonaws.com" has six labels, and ".cn" adds a seventh. The count is
  // compared first below, which also makes the index accesses valid.
  const size_t want = china ? 7 : 6;
  return l.size() == want && !l[0].empty() && l[1] == "dkr" &&
         (l[2] == "ecr" || l[2] == "ecr-fips") && !l[3].empty();
}

bool IsAzureHost(std::string_view host) {
  for (std::string_view suffix : {".azurecr.io", ".azurecr.cn", ".azurecr.de", ".azurecr.us"}) {
    if (host.ends_with(suffix) && host.size() > suffix.size()) return true;
  }
  return false;
}

// registry[-intl][-vpc].<region>.aliyuncs.com, and the enterprise
// instances <instance>-registry[-vpc].<region>.cr.aliyuncs.com.
bool IsAlibabaHost(std::string_view host) {
  auto l = Labels(host);
  // Enterprise names end in ".aliyuncs.com" as well, so they are told apart first; they have five
  // labels instead of four.
  if (host.ends_with(".cr.aliyuncs.com")) {
    if (l.size() != 5 || l[1].empty()) return false;
    for (std::string_view suffix : {"-registry", "-registry-vpc"}) {
      // The size test demands an instance name: "shop-registry" passes, a bare "-registry" does
      // not.
      if (l[0].ends_with(suffix) && l[0].size() > suffix.size()) return true;
    }
    return false;
  }
  if (!host.ends_with(".aliyuncs.com") || l.size() != 4 || l[1].empty()) return false;
  for (std::string_view first :
       {"registry", "registry-vpc", "registry-intl", "registry-intl-vpc"}) {
    if (l[0] == first) return true;
  }
  return false;
}

// Answers from GITHUB_TOKEN for the two hosts named here; an unset or empty token gives empty
// credentials, not an error.
class GitHubKeychain final : public Keychain {
 public:
  Result<Credentials> Resolve(const Context&, const Registry& registry) const override {
    if (!EqualFoldAscii(registry.name, "ghcr.io") &&
        !EqualFoldAscii(registry.name, "docker.pkg.github.com")) {
      return Credentials{};
    }
    const char* token = std::getenv("GITHUB_TOKEN");
    if (token == nullptr || *token == '\0') return Credentials{};
    // The registry checks the token only; the name is any non-empty text.
    Credentials c;
    c.username = "varnel";
    c.password = token;
    return c;
  }
};

// The first keychain with credentials for the registry answers; a failing
// one ends the search with its error.
class FirstOfKeychain final : public Keychain {
 public:
  explicit FirstOfKeychain(std::vector<std::shared_ptr<const Keychain>> chain)
      : chain_(std::move(chain)) {}
  Result<Credentials> Resolve(const Context& ctx, const Registry& registry) const override {
    for (const auto& k : chain_) {
      auto c = k->Resolve(ctx, registry);
      if (!c || !c->empty()) return c;
    }
    return Credentials{};
  }

 private:
  std::vector<std::shared_ptr<const Keychain>> chain_;
};

}  // namespace

// The docker configuration is asked first, so what a user set there wins over the cloud helpers
// and GITHUB_TOKEN, and a failure in it stops the search. The host tests of the others do not
// overlap, so their order among themselves has no effect.
std::shared_ptr<const Keychain> CloudKeychain() {
  return std::make_shared<FirstOfKeychain>(std::vector<std::shared_ptr<const Keychain>>{
      DefaultKeychain(),
      std::make_shared<CloudHelperKeychain>("gcr", IsGoogleHost),
      std::make_shared<CloudHelperKeychain>("ecr-login", IsEcrHost),
      std::make_shared<CloudHelperKeychain>("acr-env", IsAzureHost),
      std::make_shared<CloudHelperKeychain>("acr-login", IsAlibabaHost),
      std::make_shared<GitHubKeychain>(),
  });
}

std::shared_ptr<const Keychain> DefaultKeychain() {
  return std::make_shared<DockerConfigKeychain>();
}

std::shared_ptr<const Keychain> StaticKeychain(Credentials credentials) {
  return std::make_shared<StaticCredentials>(std::move(credentials));
}

}  // namespace varnel::registry
