// "filesystem": a token mounted into the workload as a file. One line end at
// the end of the file is dropped; a token that still holds CR, LF or NUL is
// refused, since it goes into an HTTP header.
#pragma once

#include <string>

#include "pkg/providers/interface.h"

namespace varnel::providers {

inline constexpr char kFilesystemTokenPath[] = "/var/run/bramwick/varnel/oidc-token";

class Filesystem : public Interface {
 public:
  explicit Filesystem(std::string path = kFilesystemTokenPath) : path_(std::move(path)) {}

  bool Enabled(const Context& ctx) const override;
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override;

 private:
  std::string path_;
};

// Reads a whole token file and applies the line-end rule above. Errors name
// neither the path's content nor the token.
Result<std::string> ReadTokenFile(const std::string& path);

}  // namespace varnel::providers
