#include "testing/gitlab_stand_in.h"

#include "internal/json/json.h"

namespace varnel {
namespace {

void SendJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

void SendMessage(httplib::Response& res, int status, std::string_view message) {
  JsonWriter w;
  w.BeginObject();
  w.Key("message");
  w.String(message);
  w.EndObject();
  SendJson(res, status, w.Take());
}

std::string VariableJson(const GitLabStandIn::Variable& v) {
  JsonWriter w;
  w.BeginObject();
  w.Key("variable_type");
  w.String(v.variable_type);
  w.Key("key");
  w.String(v.key);
  w.Key("value");
  w.String(v.value);
  w.Key("protected");
  w.Bool(v.is_protected);
  w.Key("masked");
  w.Bool(v.masked);
  w.Key("environment_scope");
  w.String(v.environment_scope.empty() ? "*" : v.environment_scope);
  w.EndObject();
  return w.Take();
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
      if (!doc || !doc->is_object()) return SendMessage(res, 400, "400 Bad request");
      Variable v;
      v.body = req.body;
      auto text = [&](std::string_view name) -> std::string {
        const JsonValue* m = doc->FindExact(name);
        return m && m->is_string() ? m->text() : "";
      };
      auto flag = [&](std::string_view name) {
        const JsonValue* m = doc->FindExact(name);
        return m && m->is_bool() && m->as_bool();
      };
      v.key = text("key");
      v.value = text("value");
      v.variable_type = text("variable_type");
      v.is_protected = flag("protected");
      v.masked = flag("masked");
      v.environment_scope = text("environment_scope");
      if (v.key.empty()) return SendMessage(res, 400, "400 Bad request - key is missing");
      if (v.variable_type.empty()) v.variable_type = "env_var";
      for (const Variable& old : variables_[scope]) {
        std::string old_scope = old.environment_scope.empty() ? "*" : old.environment_scope;
        std::string new_scope = v.environment_scope.empty() ? "*" : v.environment_scope;
        if (old.key == v.key && old_scope == new_scope) {
          return SendJson(res, 400,
                          "{\"message\":{\"key\":[\"(" + v.key + ") has already been taken\"]}}");
        }
      }
      variables_[scope].push_back(v);
      SendJson(res, 201, VariableJson(v));
    });
    r.Get("/api/v4/" + kind + "/(.+)",
          [=, this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req, res)) return;
            std::lock_guard<std::mutex> lock(mu_);
            std::string scope = resolve(table(), kind, req.matches[1]);
            if (scope.empty()) return SendMessage(res, 404, not_found);
            SendJson(res, 200, "{\"id\":" + scope.substr(scope.find('/') + 1) + "}");
          });
  }
}

}  // namespace varnel
