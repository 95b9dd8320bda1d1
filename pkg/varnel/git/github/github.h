// The GitHub Actions secrets store: writes a generated key pair as the
// secrets VARNEL_PASSWORD, VARNEL_PRIVATE_KEY and VARNEL_PUBLIC_KEY of an
// organisation ("<owner>") or a repository ("<owner>/<repo>"), each sealed
// to the public key the service hands out. Secrets cannot be read back.
//
// Reads GITHUB_TOKEN (required, sent as a bearer token) and GITHUB_HOST (a
// GitHub Enterprise server, e.g. "https://github.example.com"; its REST
// API is under "/api/v3/"); without GITHUB_HOST the public service is used.
#pragma once

#include <string>
#include <string_view>

#include "pkg/varnel/git/git.h"

namespace varnel::github {

class Gh final : public git::Git {
 public:
  // Always the empty text and no error: GitHub does not reveal secrets.
  Result<std::string> GetSecret(const Context& ctx, std::string_view ref,
                                std::string_view key) const override;

  // `ref` is the text after "github://". Every answer's status is checked;
  // on a failure after the first secret was stored, the error names the
  // secrets already written.
  Status PutSecret(const Context& ctx, std::string_view ref, const PassFunc& pf) const override;
};

}  // namespace varnel::github
