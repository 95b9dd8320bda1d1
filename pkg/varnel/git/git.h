// The CI secret stores that can hold a signing key pair: GitHub Actions
// secrets ("github") and GitLab CI/CD variables ("gitlab"). A store writes a
// freshly generated pair under three fixed names and, where the service
// allows it, reads one value back for the key-reference resolver.
//
// Stores keep no state: every call builds its own client from the
// environment. A write that fails part-way leaves the items written before
// it in the store; its error says which ones (see store_writes.h).
//
// The store packages use only the header-only parts of this folder (the
// interface below and store_writes.h), so that they and the table of stores
// (git.cc) do not depend on each other.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/varnel/git/store_writes.h"
#include "pkg/varnel/keys/key_file.h"

namespace varnel::git {

// Names under which a key pair is kept in a CI store, in the order they are
// written.
inline constexpr std::string_view kPasswordName = "VARNEL_PASSWORD";
inline constexpr std::string_view kPrivateKeyName = "VARNEL_PRIVATE_KEY";
inline constexpr std::string_view kPublicKeyName = "VARNEL_PUBLIC_KEY";

class Git {
 public:
  virtual ~Git() = default;

  // The stored text of variable `key` under `ref`, or an error.
  virtual Result<std::string> GetSecret(const Context& ctx, std::string_view ref,
                                        std::string_view key) const = 0;

  // Generates a key pair (asking for its password through `pf`) and stores
  // it under `ref`, then writes kPublicKeyFile.
  virtual Status PutSecret(const Context& ctx, std::string_view ref, const PassFunc& pf) const = 0;
};

// The store registered under `name` ("github" or "gitlab"), or nullptr.
const Git* GetProvider(std::string_view name);

}  // namespace varnel::git
