// What the key-pair stores (CI secrets and cluster secrets) share about
// writing: the error of a write that stopped part-way, the public-key file
// they leave in the working directory, and the server URL of a self-hosted
// CI service.
//
// Header-only, so that the store packages need no link dependency on the
// table of stores that lists them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/base/error.h"
#include "internal/io/file.h"

namespace varnel::git {

// The public-key file every successful store write leaves in the working
// directory.
inline constexpr std::string_view kPublicKeyFile = "varnel.pub";

// Attached to the error of a write that failed after some items were already
// stored: names them, in the order written, so that nobody takes the mixed
// old and new values in the store for a whole key pair.
struct PartialWriteError : ErrorDetail {
  std::vector<std::string> written;
};

// Wraps `cause` (the failure of the item after `written`) with the names of
// the items already stored; returns `cause` unchanged when none were.
inline Error PartialWrite(Error cause, const std::vector<std::string>& written) {
  if (written.empty()) return cause;
  auto detail = std::make_shared<PartialWriteError>();
  detail->written = written;
  std::string text =
      fmt::format("{} (already written: {}; the store now holds an incomplete key pair)",
                  cause.message(), fmt::join(written, ", "));
  return Error::Typed(std::move(text), std::move(detail), {std::move(cause)});
}

// Writes the public-key PEM to `path` with mode 0600, replacing what is
// there without asking; the file is never seen half-written and a link at
// `path` is replaced, not followed. Errors carry the file system's text.
inline Status WritePublicKeyFile(const std::string& path, std::string_view pem) {
  return WriteFileAtomic(path, pem, 0600);
}

// The server a self-hosted CI service's host variable `var` names
// (GITHUB_HOST, GITLAB_HOST), checked to be an http:// or https:// URL with a
// host name and ending in "/"; the store appends its API path.
inline Result<std::string> SelfHostedServerUrl(std::string host, std::string_view var) {
  if (!(host.starts_with("https://") || host.starts_with("http://"))) {
    return Fail(Error::New(fmt::format("{} must be an http:// or https:// URL", var)));
  }
  size_t scheme_end = host.find("://") + 3;
  if (host.size() == scheme_end || host[scheme_end] == '/') {
    return Fail(Error::New(fmt::format("{} has no host name", var)));
  }
  if (!host.ends_with("/")) host += '/';
  return host;
}

}  // namespace varnel::git
