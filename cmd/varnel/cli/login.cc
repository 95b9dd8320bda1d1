/*
 * Stores a registry login in the credential file that container tools share. LoginCmd collects the
 * flags, takes the password from a flag or from standard input, asks DockerConfigDir for the
 * folder and passes it all to StoreLogin. StoreLogin maps the registry name to its key with
 * RegistryAuthKey, loads config.json when it exists, changes one entry in the parsed tree and
 * writes the whole tree back. Its checks on the name and on the old content come before the first
 * change on disk, so a refusal leaves the file as it was.
 */
#include "cmd/varnel/cli/login.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "cmd/varnel/cli/signcommon/signcommon.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/json/json.h"

namespace varnel::cli_tree {
namespace {

using cli::Command;
using Args = std::vector<std::string>;

constexpr std::string_view kDockerHubAuthKey = "https://index.docker.io/v1/";

// Characters of a URI authority's host and port (RFC 3986 reg-name, or an
// IP literal in brackets); no user information, path, query or fragment.
bool IsAuthority(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  if (s[0] == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    // Checks only the text between the brackets. Since s[0] is '[', a found ']' is at index 1 or
    // later and close - 1 cannot wrap.
    for (char c : s.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    i = close + 1;
    if (i == s.size()) return true;
    // Only a port may follow the bracket: for "[::1]:5000" close is 4, i becomes 5, and the loop
    // below checks ":5000".
    if (s[i] != ':') return false;
  }
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:%";
  for (; i < s.size(); ++i) {
    const char c = s[i];
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        kAllowed.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Makes each missing level in turn: for "/a/b" it tries "/", "/a" and "/a/b". EEXIST counts as
// success, so folders already there pass and keep their mode.
Status MakeFolder(const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  std::string path;
  for (const auto& part : std::filesystem::path(dir)) {
    path = (std::filesystem::path(path) / part).string();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(Errorf("mkdir {}: {}", path, std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace

Result<std::string> DockerConfigDir() {
  if (const char* d = std::getenv("DOCKER_CONFIG"); d && *d) return std::string(d);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Fail(Errorf("finding the credential file: $HOME is not set"));
  return (std::filesystem::path(home) / ".docker").string();
}

Result<std::string> RegistryAuthKey(std::string_view registry) {
  if (!IsAuthority(registry)) {
    return Fail(Errorf("registries must be valid RFC 3986 URI authorities: {}", registry));
  }
  // The match is exact, so "docker.io:443" is kept as its own key.
  if (registry == "docker.io" || registry == "index.docker.io") {
    return std::string(kDockerHubAuthKey);
  }
  return std::string(registry);
}

Result<std::string> StoreLogin(const std::string& dir, std::string_view registry,
                               std::string_view username, std::string_view password) {
  auto key = RegistryAuthKey(registry);
  if (!key) return Fail(key.error());
  const std::string path = (std::filesystem::path(dir) / "config.json").string();

  JsonValue config = JsonValue::Object();
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present and fails in
  // ReadFile instead of passing for a missing file.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    auto text = ReadFile(path);
    if (!text) return Fail(Errorf("loading {}: {}", path, text.error()));
    if (text->find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = ParseJson(*text);
      if (!parsed) return Fail(Errorf("loading {}: {}", path, parsed.error()));
      if (!parsed->is_object()) return Fail(Errorf("loading {}: not a JSON object", path));
      config = std::move(*parsed);
    }
  }

  std::string auth_text = fmt::format("{}:{}", username, password);
  JsonValue entry = JsonValue::Object();
  entry.Add("auth", JsonValue::String(Base64Encode(auth_text)));
  std::fill(auth_text.begin(), auth_text.end(), '\0');

  // The decoders of this file keep the last of repeated members: that is
  // the one to change.
  JsonValue* auths = nullptr;
  for (auto& [name, value] : config.members()) {
    if (name == "auths") auths = &value;
  }
  // Add returns a reference into config, so edits made through auths end up in the tree written
  // below.
  if (!auths) auths = &config.Add("auths", JsonValue::Object());
  // Changing the null in place keeps the member's position among the others.
  if (auths->is_null()) *auths = JsonValue::Object();
  if (!auths->is_object()) return Fail(Errorf("loading {}: \"auths\" is not a JSON object", path));
  auto& members = auths->members();
  // Removes repeated entries for the key too, so exactly one is left; the new one goes to the end
  // of the object.
  std::erase_if(members, [&](const JsonValue::Member& m) { return m.first == *key; });
  auths->Add(*key, std::move(entry));

  if (auto st = MakeFolder(dir); !st) return Fail(st.error());
  if (auto st = WriteFileAtomic(path, WriteJson(config, JsonHtml::kKeepHtml), 0600); !st) {
    return Fail(st.error());
  }
  return path;
}

std::unique_ptr<cli::Command> LoginCmd() {
  struct Options {
    std::string username;
    std::string password;
    bool password_stdin = false;
  };
  // The flags write through raw pointers into this object; the copy of the shared pointer captured
  // by RunE keeps it alive after this function returns.
  auto o = std::make_shared<Options>();
  auto cmd = std::make_unique<Command>("login [OPTIONS] [SERVER]", "Log in to a registry");
  cmd->Example = R"(  # Log in to reg.example.com
  varnel login reg.example.com -u AzureDiamond --password-stdin < password.txt)";
  cmd->Args = cli::ExactArgs(1);
  cmd->Flags().String(&o->username, "username", "u", "", "Username");
  cmd->Flags().String(&o->password, "password", "p", "", "Password");
  cmd->Flags().Bool(&o->password_stdin, "password-stdin", "", false,
                    "Take the password from stdin");
  cmd->RunE = [o](Command& c, const Args& args) -> Status {
    std::string password = o->password;
    if (!password.empty() && !o->password_stdin) {
      c.Err("WARNING! Using --password via the CLI is insecure. Use --password-stdin.\n");
    }
    if (o->password_stdin) {
      signcommon::StdinReader in;
      auto text = ReadAll(in);
      if (!text) return Fail(Errorf("reading the password from standard input: {}", text.error()));
      password = std::move(*text);
      // Strips one line ending, '\n' before '\r': "pw\r\n" becomes "pw", while "pw\n\n" keeps one
      // newline.
      if (password.ends_with('\n')) password.pop_back();
      if (password.ends_with('\r')) password.pop_back();
    }
    // Tested after the stripping, so input of just a newline counts as no password.
    if (o->username.empty() || password.empty()) {
      return Fail(Errorf("username and password required"));
    }
    auto dir = DockerConfigDir();
    if (!dir) return Fail(dir.error());
    auto path = StoreLogin(*dir, args[0], o->username, password);
    std::fill(password.begin(), password.end(), '\0');
    if (!path) return Fail(path.error());
    c.Err(fmt::format("logged in via {}\n", *path));
    return {};
  };
  return cmd;
}

}  // namespace varnel::cli_tree
