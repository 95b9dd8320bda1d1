// The records read from stored signatures and attestations and from the
// older blob-bundle file: the first byte picks the record (0 the blob-bundle
// file, 1 the attestation envelope, 2 the signed payload with its
// certificates), the rest is the JSON. A record that reads must write, and
// what it writes must read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "pkg/varnel/fetch.h"

namespace {

template <typename R>
void RoundTrip(std::string_view json) {
  using varnel::fuzz::Require;
  auto first = R::Describe().Unmarshal(json);
  if (!first) return;
  const std::string written = R::Describe().Marshal(*first);
  auto second = R::Describe().Unmarshal(written);
  Require(second.has_value(), "a written record does not read back");
  Require(R::Describe().Marshal(*second) == written, "a record changes when read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view json(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      RoundTrip<varnel::LocalSignedPayload>(json);
      break;
    case 1:
      RoundTrip<varnel::AttestationPayload>(json);
      break;
    default:
      RoundTrip<varnel::SignedPayload>(json);
      break;
  }
  return 0;
}
