// SCTs from outside: a CT log's add-chain answer (first byte even) or the
// SCT list of a DER certificate (first byte odd), then the RFC 6962 leaf
// check over what was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "signing/pkg/ctutil/ctutil.h"
#include "signing/pkg/signature/key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace varnel;
  if (data[0] % 2 == 0) {
    auto resp = ctutil::UnmarshalAddChainResponse(rest);
    if (!resp) return 0;
    auto sct = ctutil::ToSignedCertificateTimestamp(*resp);
    if (!sct) return 0;
    auto wire = ctutil::MarshalSCT(*sct);
    fuzz::Require(wire.has_value(), "an SCT read from an answer does not marshal");
    return 0;
  }
  auto cert = Certificate::ParseDER(rest);
  if (!cert) return 0;
  auto scts = ctutil::EmbeddedSCTs(*cert);
  if (!scts) return 0;
  for (const auto& sct : *scts) {
    auto found = ctutil::ContainsSCT(*cert, &sct);
    fuzz::Require(found && *found, "an embedded SCT is not found in its certificate");
    // No key: fails, but only after building the leaf.
    (void)ctutil::VerifySCT(signature::PublicKey(), {*cert, *cert}, sct, true);
    (void)ctutil::internal::createLeaf({*cert, *cert}, &sct, true);
    (void)ctutil::internal::createLeaf({*cert}, &sct, false);
  }
  return 0;
}
