// Test-only helpers for reading validation results (not part of the library).
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"

namespace varnel::models::testing {

// The messages of every field error a result holds, at every depth, in order.
inline void CollectMessages(const varnel::Error& err, std::vector<std::string>& out) {
  if (err.causes().empty()) {
    out.push_back(err.message());
    return;
  }
  for (const auto& c : err.causes()) CollectMessages(c, out);
}

inline std::vector<std::string> Messages(const Status& st) {
  std::vector<std::string> out;
  if (!st) CollectMessages(st.error(), out);
  return out;
}

}  // namespace varnel::models::testing
