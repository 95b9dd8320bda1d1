#include "pkg/oci/empty/empty.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/ociimage/manifest.h"
#include "testing/scoped_env.h"

namespace varnel::oci::empty {
namespace {

TEST(EmptySignatures, MediaTypesFollowTheDockerSwitch) {
  struct Case {
    std::optional<std::string> value;
    std::string manifest;
    std::string config;
  };
  const Case cases[] = {
      {std::nullopt, ociimage::kOCIManifestSchema1, ociimage::kOCIConfigJSON},
      {"true", ociimage::kDockerManifestSchema2, ociimage::kDockerConfigJSON},
      {"yes", ociimage::kOCIManifestSchema1, ociimage::kOCIConfigJSON},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VARNEL_DOCKER_MEDIA_TYPES", c.value);
    auto set = Signatures();
    EXPECT_EQ(set->MediaType().value(), c.manifest);
    EXPECT_EQ(set->Manifest()->Config.MediaType, c.config);
    EXPECT_TRUE(set->Get()->empty());
    EXPECT_TRUE(set->Layers()->empty());
    EXPECT_TRUE(IsEmptySet(*set));
  }
}

}  // namespace
}  // namespace varnel::oci::empty
