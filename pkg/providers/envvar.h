// "envvar": the token in BRAMWICK_ID_TOKEN, exactly as set (an empty value
// counts as set).
#pragma once

#include "pkg/providers/interface.h"

namespace varnel::providers {

class EnvVar : public Interface {
 public:
  bool Enabled(const Context& ctx) const override;
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override;
};

}  // namespace varnel::providers
