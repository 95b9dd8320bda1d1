/*
 * Maps a store name to one of two store objects that live for the whole process, so callers share
 * them and must not delete the pointer they get.
 */
#include "pkg/varnel/git/git.h"

#include <map>

#include "pkg/varnel/git/github/github.h"
#include "pkg/varnel/git/gitlab/gitlab.h"

namespace varnel::git {
namespace {

// Built on first use and only read afterwards.
const std::map<std::string, const Git*, std::less<>>& providerMap() {
  static const github::Gh gh;
  static const gitlab::Gl gl;
  // The transparent std::less<> lets find take a string_view without building a std::string.
  static const std::map<std::string, const Git*, std::less<>> providers = {
      {"github", &gh},
      {"gitlab", &gl},
  };
  return providers;
}

}  // namespace

const Git* GetProvider(std::string_view name) {
  const auto& providers = providerMap();
  auto it = providers.find(name);
  return it == providers.end() ? nullptr : it->second;
}

}  // namespace varnel::git
