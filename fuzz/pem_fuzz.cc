// The PEM codec, as every key and certificate file reaches it: every block
// of the text in turn. Each block read must encode and read back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "signing/pkg/cryptoutils/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (true) {
    std::string_view rest;
    auto block = varnel::DecodePem(text, &rest);
    if (!block) break;
    varnel::fuzz::Require(rest.size() < text.size(), "reading a block consumed nothing");
    auto again = varnel::DecodePem(varnel::EncodePem(block->type, block->bytes));
    varnel::fuzz::Require(again && again->type == block->type && again->bytes == block->bytes,
                          "block does not round-trip");
    text = rest;
  }
  return 0;
}
