// What the trust-configuration commands (trusted-root create,
// signing-config create) share: the text form in which they take one
// service on the command line, comma-separated key=value pairs
// ("url=https://log.example,start-time=2024-01-01T00:00:00Z"), the reading
// of its values, and how they hand back the document they built. Times in
// such texts are RFC 3339 (internal/base/rfc3339.h's reader).
#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace varnel::servicespec {

using KVs = std::map<std::string, std::string>;

// Splits at every ","; each piece at its first "=" into key and value, both
// trimmed of white space (a value may hold further "="). A repeated key
// keeps its last value. A piece without "=" (an empty text, a doubled or
// trailing comma among them) fails with "invalid key-value pair: <piece>".
Result<KVs> parseKVs(std::string_view spec);

// The value of `key`, "" when absent.
std::string Value(const KVs& kvs, const std::string& key);

// The first of `keys`, in the given order, that is absent or has an empty
// value; nothing when all are there.
std::optional<std::string> FirstMissing(const KVs& kvs, std::initializer_list<const char*> keys);

// The time under `key`: nothing when the key is absent or empty, else its
// RFC 3339 reading; a bad text fails with "parsing <key>: <reader's error>".
Result<std::optional<std::chrono::system_clock::time_point>> OptionalTime(const KVs& kvs,
                                                                          const std::string& key);

// Hands back a created document: with `out` not empty, the file is
// replaced whole (mode 0600) by exactly `json`, without a final line end;
// else `json` and one line end go to standard output.
Status WriteDocument(const std::string& out, std::string_view json);

}  // namespace varnel::servicespec
