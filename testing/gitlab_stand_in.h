// A loopback stand-in for the GitLab REST API (v4) as far as CI/CD
// variables go: projects and groups looked up by numeric id or full path,
// variables created (an existing key is refused with 400, as the service
// does) and read back. Requests need the "PRIVATE-TOKEN" header.
//
// Test-only code: never link it into the tool.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "testing/test_server.h"

namespace varnel {

class GitLabStandIn {
 public:
  struct Variable {
    std::string key;
    std::string value;
    std::string variable_type;
    bool is_protected = false;
    bool masked = false;
    std::string environment_scope;  // "" when the request gave none
    std::string body;               // the create request's body
  };

  static Result<std::unique_ptr<GitLabStandIn>> Start(std::string token = "test-gitlab-token");

  // The value for GITLAB_HOST.
  std::string url() const { return server_.url(); }
  TestServer& server() { return server_; }

  void AddProject(int id, std::string path);
  void AddGroup(int id, std::string path);
  // Stores a variable of "projects/<id>" or "groups/<id>".
  void SetVariable(const std::string& scope, Variable v);
  // Variables of a scope in creation order.
  std::vector<Variable> variables(const std::string& scope) const;

 private:
  GitLabStandIn() = default;
  void Routes();

  std::string token_;
  TestServer server_;
  mutable std::mutex mu_;
  std::map<std::string, int> projects_;  // path -> id
  std::map<std::string, int> groups_;
  std::map<std::string, std::vector<Variable>> variables_;
};

}  // namespace varnel
