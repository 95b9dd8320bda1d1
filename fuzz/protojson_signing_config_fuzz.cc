// Signing configurations as JSON: fetched over TUF or given as a file.
#include "fuzz/protojson_fuzz.h"
#include "trust/protos/trustroot.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return varnel::fuzz::FuzzProtoJson<dev::bramwick::trustroot::v1::SigningConfig>(data, size);
}
