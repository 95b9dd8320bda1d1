// The GitLab CI/CD variables store: writes a generated key pair as the
// variables VARNEL_PASSWORD, VARNEL_PRIVATE_KEY and VARNEL_PUBLIC_KEY of a
// project or a group, and reads one variable back. A reference names a
// project (numeric identifier or full path such as "group/project") or a
// group; the server is asked which of the two it is.
//
// Reads GITLAB_TOKEN (required, an access token) and GITLAB_HOST (the
// server's base URL, e.g. "https://gitlab.example.com"; its REST API is
// under "/api/v4/"); without GITLAB_HOST the public service is used.
#pragma once

#include <string>
#include <string_view>

#include "pkg/varnel/git/git.h"

namespace varnel::gitlab {

class Gl final : public git::Git {
 public:
  // The value of variable `key` of the project or group `ref`. An answer
  // outside 200..299 fails with the answer's body as the error text.
  Result<std::string> GetSecret(const Context& ctx, std::string_view ref,
                                std::string_view key) const override;

  // Creates the three variables (an existing one is not replaced: the
  // server's refusal ends the write). On a failure after the first variable
  // was created, the error names the variables already written.
  Status PutSecret(const Context& ctx, std::string_view ref, const PassFunc& pf) const override;
};

}  // namespace varnel::gitlab
