// Content-type sniffing of uploaded files: any bytes give a media type.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "internal/mimesniff/mimesniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto type = varnel::mimesniff::DetectContentType(
      std::string_view(reinterpret_cast<const char*>(data), size));
  varnel::fuzz::Require(!type.empty(), "no media type for the content");
  return 0;
}
