/*
 * Joins member names into dotted error paths and trims NUL padding from binary input.
 */
#include "tlog/pkg/generated/models/schema.h"

namespace varnel::models {
namespace schema_internal {

std::string JoinPath(std::string_view prefix, std::string_view name) {
  // Without this case a top-level member would be named ".data" instead of "data".
  if (prefix.empty()) return std::string(name);
  return fmt::format("{}.{}", prefix, name);
}

}  // namespace schema_internal

std::string_view StripNul(std::string_view data) {
  while (!data.empty() && data.front() == '\0') data.remove_prefix(1);
  while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  // Input made up of NUL bytes alone ends up empty.
  return data;
}

}  // namespace varnel::models
