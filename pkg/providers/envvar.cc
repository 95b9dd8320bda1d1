/*
 * Hands out a token already present in the environment, so the requested audience is ignored and
 * nothing is fetched.
 */
#include "pkg/providers/envvar.h"

#include "pkg/varnel/env/env.h"

namespace varnel::providers {

bool EnvVar::Enabled(const Context&) const {
  return env::LookupEnv(env::Variable("BRAMWICK_ID_TOKEN")).has_value();
}

Result<std::string> EnvVar::Provide(const Context&, const std::string&) const {
  return env::Getenv(env::Variable("BRAMWICK_ID_TOKEN"));
}

}  // namespace varnel::providers
