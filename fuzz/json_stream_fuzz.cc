// The reader of several JSON values back to back (attestation files of
// concatenated envelopes). Each value it accepts must write out and read
// back to the same bytes; the written values, one a line, must read back
// as the same stream; and a text that is one whole document must be a
// stream of exactly that one value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "internal/json/json.h"

namespace {

using varnel::fuzz::Require;

std::vector<std::string> Written(const std::vector<varnel::JsonValue>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(varnel::WriteJson(v, varnel::JsonHtml::kKeepHtml));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto stream = varnel::ParseJsonStream(text);
  if (stream) {
    const std::vector<std::string> written = Written(*stream);
    std::string joined;
    for (const std::string& w : written) {
      auto again = varnel::ParseJson(w);
      Require(again.has_value(), "a written stream value does not parse");
      Require(varnel::WriteJson(*again, varnel::JsonHtml::kKeepHtml) == w,
              "a written stream value does not round-trip");
      joined += w;
      joined += '\n';
    }
    auto reread = varnel::ParseJsonStream(joined);
    Require(reread.has_value(), "the written stream does not parse");
    Require(Written(*reread) == written, "the written stream does not round-trip");
  }

  auto whole = varnel::ParseJson(text);
  if (whole) {
    Require(stream.has_value(), "a whole document is refused as a stream");
    Require(stream->size() == 1, "a whole document is not a stream of one value");
    Require(Written(*stream)[0] == varnel::WriteJson(*whole, varnel::JsonHtml::kKeepHtml),
            "a whole document reads differently as a stream");
  }
  return 0;
}
