// The PEM codec (RFC 7468 text armour) used everywhere in the tool.
//
// Writing: an opening line, the bytes in standard base64 lines of 64
// characters, a closing line, each ending in "\n", and no header lines.
// Reading is lenient the way users' files need: text before a block is
// skipped, header lines ("Key: value") are accepted, CR LF line ends and
// blanks inside the base64 are tolerated, and a candidate block that does not
// decode is passed over in favour of a later one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel {

struct PemBlock {
  std::string type;  // "CERTIFICATE", "PUBLIC KEY", ...
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bytes;  // the decoded DER (wipe it when it is key material)
};

// The first block in `data`, or nullopt when there is none. When `rest` is
// given it receives the text after the block (after the closing line's line
// end), or all of `data` when no block was found.
std::optional<PemBlock> DecodePem(std::string_view data, std::string_view* rest = nullptr);

// One block of `type` over `bytes`.
std::string EncodePem(std::string_view type, std::string_view bytes);

}  // namespace varnel
