// Bundles as JSON: the file a user hands to verification.
#include "fuzz/protojson_fuzz.h"
#include "trust/protos/bundle.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return varnel::fuzz::FuzzProtoJson<dev::bramwick::bundle::v1::Bundle>(data, size);
}
