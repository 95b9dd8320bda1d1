// The value of repeated "key=value" command-line flags (annotations).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/json/json.h"

namespace varnel::signature {

struct AnnotationsMap {
  // Unset until the first Set; every value Set stores is a JSON string.
  std::optional<std::map<std::string, JsonValue>> Annotations;

  // Stores the text after the first "=" under the text before it,
  // replacing an earlier value of that key; empty keys and values are
  // accepted. Without "=": "invalid flag: <value>, expected key=value".
  Status Set(std::string_view value);
  // "k1=v1,k2=v2" (string values as their text, others as JSON).
  std::string String() const;
};

}  // namespace varnel::signature
