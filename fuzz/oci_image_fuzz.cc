// The image model's readers of outside documents and blobs: manifests,
// indexes, configs, gzip streams, checked blob reads and the annotation
// bodies of a stored signature. The first byte picks the reader. What a
// document reader accepts must write out and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/io/reader.h"
#include "internal/ociimage/digest.h"
#include "internal/ociimage/image.h"
#include "internal/ociimage/manifest.h"
#include "pkg/oci/signature.h"

namespace {

using varnel::fuzz::Require;
namespace ociimage = varnel::ociimage;

template <typename R>
void RoundTrip(std::string_view text) {
  auto first = R::Describe().Unmarshal(text);
  if (!first) return;
  std::string once = R::Describe().Marshal(*first);
  auto second = R::Describe().Unmarshal(once);
  Require(second.has_value(), "a written document reads back");
  Require(R::Describe().Marshal(*second) == once, "a written document is stable");
}

void Drain(varnel::Reader& r) {
  char buf[4096];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n || *n == 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      RoundTrip<ociimage::Manifest>(input);
      break;
    case 1:
      RoundTrip<ociimage::IndexManifest>(input);
      break;
    case 2:
      RoundTrip<ociimage::ConfigFile>(input);
      break;
    case 3: {
      auto r = ociimage::GunzipReader(
          std::make_unique<varnel::StringReader>(varnel::StringReader::Owning(std::string(input))));
      Drain(*r);
      break;
    }
    case 4: {
      // The declared size comes from the input, the digest from its tail.
      if (input.empty()) break;
      int64_t declared = static_cast<unsigned char>(input[0]);
      std::string_view blob = input.substr(1);
      auto r = ociimage::VerifyingReader::New(
          std::make_unique<varnel::StringReader>(varnel::StringReader::Owning(std::string(blob))),
          ociimage::Sha256(blob.substr(0, blob.size() / 2)), declared);
      if (r) Drain(**r);
      break;
    }
    case 5: {
      std::map<std::string, std::string> ann{
          {varnel::oci::kBundleAnnotationKey, std::string(input)},
          {varnel::oci::kRFC3161TimestampAnnotationKey, std::string(input)}};
      (void)varnel::oci::BundleFromAnnotations(ann);
      (void)varnel::oci::TimestampFromAnnotations(ann);
      RoundTrip<varnel::oci::PeltoBundle>(input);
      break;
    }
  }
  return 0;
}
