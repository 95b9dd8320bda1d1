// RFC 3161 responses and tokens (signed timestamps of bundles), checked
// against the test timestamping authority of trust/testdata and the data
// its seed answers were made over.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "internal/io/reader.h"
#include "trust/tsa/verification.h"

namespace {

std::string Fixture(const char* name) {
  std::ifstream in(std::string(VARNEL_SOURCE_DIR) + "/trust/testdata/tsa/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const varnel::tsa::TimestampResponseOptions& Options() {
  static const varnel::tsa::TimestampResponseOptions opts = [] {
    varnel::tsa::TimestampResponseOptions o;
    o.Roots = *varnel::UnmarshalCertificatesFromPEM(Fixture("root.pem"));
    o.Intermediates = *varnel::UnmarshalCertificatesFromPEM(Fixture("intermediate.pem"));
    return o;
  }();
  return opts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string signed_data = Fixture("data.txt");
  varnel::StringReader reader(signed_data);
  auto ts = varnel::tsa::VerifyTimestampResponse(
      std::string_view(reinterpret_cast<const char*>(data), size), reader, Options());
  (void)ts;
  // What a signer reads of an answer before it trusts it.
  auto stated = varnel::tsa::ParseTimestampResponse(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (stated) (void)varnel::tsa::CheckAnswerCovers(*stated, std::string(32, '\0'));
  return 0;
}
