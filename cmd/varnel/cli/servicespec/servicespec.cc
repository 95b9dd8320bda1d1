/*
 * Turns a comma-separated command-line text into a map that the other readers query, and writes a
 * finished document to a file or to standard output. Value answers an empty string for an absent
 * key; FirstMissing and OptionalTime build on that, so absent and empty are the same to them.
 */
#include "cmd/varnel/cli/servicespec/servicespec.h"

#include <unistd.h>

#include "internal/base/rfc3339.h"
#include "internal/base/strings.h"
#include "internal/io/file.h"
#include "internal/io/writer.h"

namespace varnel::servicespec {

Result<KVs> parseKVs(std::string_view spec) {
  KVs out;
  for (std::string_view piece : Split(spec, ",")) {
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      return Fail(Errorf("invalid key-value pair: {}", piece));
    }
    out[std::string(TrimAscii(piece.substr(0, eq)))] = std::string(TrimAscii(piece.substr(eq + 1)));
  }
  return out;
}

std::string Value(const KVs& kvs, const std::string& key) {
  auto it = kvs.find(key);
  return it == kvs.end() ? std::string() : it->second;
}

std::optional<std::string> FirstMissing(const KVs& kvs, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (Value(kvs, key).empty()) return std::string(key);
  }
  return std::nullopt;
}

Result<std::optional<std::chrono::system_clock::time_point>> OptionalTime(const KVs& kvs,
                                                                          const std::string& key) {
  const std::string text = Value(kvs, key);
  if (text.empty()) return std::optional<std::chrono::system_clock::time_point>();
  auto t = ParseRfc3339Time(text);
  if (!t) return Fail(Errorf("parsing {}: {}", key, t.error()));
  return std::optional(*t);
}

Status WriteDocument(const std::string& out, std::string_view json) {
  if (!out.empty()) return WriteFileAtomic(out, json, 0600);
  return WriteAllFd(STDOUT_FILENO, std::string(json) + "\n", "/dev/stdout");
}

}  // namespace varnel::servicespec
