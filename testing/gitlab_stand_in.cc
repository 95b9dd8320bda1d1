/*
 * Serves project and group lookups and CI/CD variables from in-memory maps. Tests register ids and
 * paths, then clients address either form; the handlers turn it into a scope such as "projects/7",
 * the key under which variables are stored. The same three routes are registered for each kind,
 * and they check the token first, then resolve the scope under the mutex. Variables can come from
 * a client's POST or directly from a test, and both end up in the same list.
 */
#include "testing/gitlab_stand_in.h"

#include "internal/json/json.h"
#include "internal/json/record.h"

namespace varnel {
namespace {

// The service's records, read as its server does (names matched exactly).
struct MessageAnswer {
  std::string message;
  static const JsonRecord<MessageAnswer>& Describe() {
    static const JsonRecord<MessageAnswer> record(JsonLookup::kExact,
                                                  JsonField("message", &MessageAnswer::message));
    return record;
  }
};

void SendMessage(httplib::Response& res, int status, std::string_view message) {
  SendJson(res, status, MessageAnswer::Describe().Marshal(MessageAnswer{std::string(message)}));
}

// A stored variable as the service shows it.
const JsonRecord<GitLabStandIn::Variable>& VariableAnswer() {
  using R = GitLabStandIn::Variable;
  // The member "protected" is bound to is_protected because the former is a C++ keyword. The body
  // field is left unbound, so the raw request kept for tests does not appear in answers.
  static const JsonRecord<R> record(
      JsonLookup::kExact, JsonField("variable_type", &R::variable_type),
      JsonField("key", &R::key), JsonField("value", &R::value),
      JsonField("protected", &R::is_protected), JsonField("masked", &R::masked),
      JsonField("environment_scope", &R::environment_scope));
  return record;
}

// A create request: the same members in the client's order.
const JsonRecord<GitLabStandIn::Variable>& VariableRequest() {
  using R = GitLabStandIn::Variable;
  static const JsonRecord<R> record(
      JsonLookup::kExact, JsonField("key", &R::key), JsonField("value", &R::value),
      JsonField("variable_type", &R::variable_type), JsonField("protected", &R::is_protected),
      JsonField("masked", &R::masked), JsonField("environment_scope", &R::environment_scope));
  return record;
}

// Works on a copy: the client sees "*" for a missing scope, while the stored variable keeps "" so
// tests can tell that none was sent.
std::string VariableJson(GitLabStandIn::Variable v) {
  if (v.environment_scope.empty()) v.environment_scope = "*";
  return VariableAnswer().Marshal(v);
}

}  // namespace

Result<std::unique_ptr<GitLabStandIn>> GitLabStandIn::Start(std::string token) {
  std::unique_ptr<GitLabStandIn> s(new GitLabStandIn());
  s->token_ = std::move(token);
  s->Routes();
  if (auto st = s->server_.Start(); !st) return Fail(st.error());
  return s;
}

void GitLabStandIn::AddProject(int id, std::string path) {
  std::lock_guard<std::mutex> lock(mu_);
  projects_[std::move(path)] = id;
}

void GitLabStandIn::AddGroup(int id, std::string path) {
  std::lock_guard<std::mutex> lock(mu_);
  groups_[std::move(path)] = id;
}

// The scope must be the resolved form with the numeric id, as in "projects/7"; a path would file
// the variable where no request finds it. Unlike a POST, this does no duplicate check.
void GitLabStandIn::SetVariable(const std::string& scope, Variable v) {
  std::lock_guard<std::mutex> lock(mu_);
  variables_[scope].push_back(std::move(v));
}

std::vector<GitLabStandIn::Variable> GitLabStandIn::variables(const std::string& scope) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = variables_.find(scope);
  return it == variables_.end() ? std::vector<Variable>{} : it->second;
}

void GitLabStandIn::Routes() {
  // Resolves ":id" (numeric or the URL-decoded full path) of a kind to
  // "projects/<id>" or "groups/<id>"; "" when unknown. Callers hold mu_.
  auto resolve = [](const std::map<std::string, int>& table, std::string_view kind,
                    const std::string& id) -> std::string {
    // After AddProject(7, "team/app"), both "7" and "team/app" give "projects/7". A match always
    // contains a slash, so the empty string is free to mean unknown.
    for (const auto& [path, num] : table) {
      if (id == path || id == std::to_string(num))
        return std::string(kind) + "/" + std::to_string(num);
    }
    return "";
  };
  auto authorized = [this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("PRIVATE-TOKEN") == token_) return true;
    SendMessage(res, 401, "401 Unauthorized");
    return false;
  };

  for (std::string kind : {"projects", "groups"}) {
    const bool is_project = kind == "projects";
    const std::string not_found = is_project ? "404 Project Not Found" : "404 Group Not Found";
    // Chooses the map when a request arrives rather than copying it now, so projects and groups
    // added after Start are found.
    auto table = [this, is_project]() -> const std::map<std::string, int>& {
      return is_project ? projects_ : groups_;
    };
    auto& r = server_.routes();
    r.Get("/api/v4/" + kind + "/(.+)/variables/([^/]+)",
          [=, this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req, res)) return;
            std::lock_guard<std::mutex> lock(mu_);
            std::string scope = resolve(table(), kind, req.matches[1]);
            if (scope.empty()) return SendMessage(res, 404, not_found);
            // The environment scope is not considered: if a key exists in several, the one created
            // first is returned.
            for (const Variable& v : variables_[scope]) {
              if (v.key == req.matches[2].str()) return SendJson(res, 200, VariableJson(v));
            }
            SendMessage(res, 404, "404 Variable Not Found");
          });
    r.Post("/api/v4/" + kind + "/(.+)/variables", [=, this](const httplib::Request& req,
                                                            httplib::Response& res) {
      if (!authorized(req, res)) return;
      std::lock_guard<std::mutex> lock(mu_);
      std::string scope = resolve(table(), kind, req.matches[1]);
      if (scope.empty()) return SendMessage(res, 404, not_found);
      auto doc = ParseJson(req.body);
      Variable v;
      if (!doc || !doc->is_object() || !VariableRequest().Read(*doc, v)) {
        return SendMessage(res, 400, "400 Bad request");
      }
      v.body = req.body;
      if (v.key.empty()) return SendMessage(res, 400, "400 Bad request - key is missing");
      if (v.variable_type.empty()) v.variable_type = "env_var";
      // A key may repeat under different environment scopes. An empty scope counts as "*", so a
      // POST without one clashes with an existing "*" but not with "prod".
      for (const Variable& old : variables_[scope]) {
        std::string old_scope = old.environment_scope.empty() ? "*" : old.environment_scope;
        std::string new_scope = v.environment_scope.empty() ? "*" : v.environment_scope;
        if (old.key == v.key && old_scope == new_scope) {
          // Written by hand because "message" is an object here, while MessageAnswer holds a plain
          // string.
          return SendJson(res, 400,
                          "{\"message\":{\"key\":[\"(" + v.key + ") has already been taken\"]}}");
        }
      }
      variables_[scope].push_back(v);
      SendJson(res, 201, VariableJson(v));
    });
    // This pattern also matches the variable paths, and the server tries routes in the order they
    // were added, so it has to come after the longer GET. A request for "7/variables" lands here
    // and gets 404, since no such id is known.
    r.Get("/api/v4/" + kind + "/(.+)",
          [=, this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req, res)) return;
            std::lock_guard<std::mutex> lock(mu_);
            std::string scope = resolve(table(), kind, req.matches[1]);
            if (scope.empty()) return SendMessage(res, 404, not_found);
            // Takes the number back out of the scope: "projects/7" has its slash at index 8,
            // leaving "7".
            SendJson(res, 200, "{\"id\":" + scope.substr(scope.find('/') + 1) + "}");
          });
  }
}

}  // namespace varnel
