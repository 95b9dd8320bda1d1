// The text form in which the trust-configuration commands take one service
// on the command line: comma-separated key=value pairs
// ("url=https://log.example,start-time=2024-01-01T00:00:00Z"). Times in such
// texts are RFC 3339 (internal/base/rfc3339.h's reader).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel::servicespec {

// Splits at every ","; each piece at its first "=" into key and value, both
// trimmed of white space (a value may hold further "="). A repeated key
// keeps its last value. A piece without "=" (an empty text, a doubled or
// trailing comma among them) fails with "invalid key-value pair: <piece>".
Result<std::map<std::string, std::string>> parseKVs(std::string_view spec);

}  // namespace varnel::servicespec
