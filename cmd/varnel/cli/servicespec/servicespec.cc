#include "cmd/varnel/cli/servicespec/servicespec.h"

#include "internal/base/strings.h"

namespace varnel::servicespec {

Result<std::map<std::string, std::string>> parseKVs(std::string_view spec) {
  std::map<std::string, std::string> out;
  for (std::string_view piece : Split(spec, ",")) {
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      return Fail(Errorf("invalid key-value pair: {}", piece));
    }
    out[std::string(TrimAscii(piece.substr(0, eq)))] = std::string(TrimAscii(piece.substr(eq + 1)));
  }
  return out;
}

}  // namespace varnel::servicespec
