/*
 * Checks the signed payload as exact text, because a signature covers its bytes and a drift in
 * order or escaping would break verification. Most tests start from one builder with a registry,
 * repository and digest, and vary the claimed identity or the annotations. Reading is tested on
 * the marshaller's own output, on a hand-written document with different casing and missing
 * members, and on input that must be refused.
 */
#include "signing/pkg/signature/payload/payload.h"

#include <gtest/gtest.h>

namespace varnel::payload {
namespace {

constexpr const char* kDigest =
    "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Varnel Builder() {
  Varnel v;
  v.ImageDigest = {"registry.example:5000", "team/app", kDigest};
  return v;
}

TEST(PayloadTest, MarshalJSONCases) {
  struct Case {
    std::string name;
    std::string claimed;
    std::optional<Annotations> annotations;
    std::string want;
  };
  // Everything up to the value of "optional", which each case appends together with the closing
  // brace. The first piece is made a std::string because two character pointers cannot be added.
  const std::string critical_repo =
      std::string(R"({"critical":{"identity":{"docker-reference":"registry.example:5000/team/app"},)") +
      R"("image":{"docker-manifest-digest":")" + kDigest +
      R"("},"type":"varnel container image signature"},"optional":)";
  std::vector<Case> cases = {
      {"no annotations is null", "", std::nullopt, critical_repo + "null}"},
      {"empty annotations is an empty object", "", Annotations{}, critical_repo + "{}}"},
      {"keys sorted bytewise",
       "",
       Annotations{{"b", JsonValue::String("2")},
                   {"a", JsonValue::Int(1)},
                   {"B", JsonValue::Bool(true)}},
       critical_repo + R"({"B":true,"a":1,"b":"2"}})"},
      {"html characters escaped",
       "",
       Annotations{{"k<", JsonValue::String("<a&b>\u2028")}},
       critical_repo + R"({"k\u003c":"\u003ca\u0026b\u003e\u2028"}})"},
      {"nested objects sorted",
       "",
       Annotations{{"n", JsonValue::Object({{"z", JsonValue::Null()},
                                            {"y", JsonValue::Array({JsonValue::Int(1)})}})}},
       critical_repo + R"({"n":{"y":[1],"z":null}}})"},
      {"invalid UTF-8 becomes U+FFFD",
       "",
       Annotations{{"k", JsonValue::String("a\xff")}},
       critical_repo + R"({"k":"a\ufffd"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Varnel v = Builder();
    v.ClaimedIdentity = c.claimed;
    v.Annotations = c.annotations;
    auto got = v.MarshalJSON();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
    // Deterministic: a second run yields the very same bytes.
    EXPECT_EQ(*v.MarshalJSON(), *got);
  }
}

TEST(PayloadTest, DockerReference) {
  Varnel v = Builder();
  EXPECT_EQ(v.SimpleContainerImage().Critical.Identity.DockerReference,
            "registry.example:5000/team/app");
  // A claim replaces the whole reference, registry included, and its tag is kept.
  v.ClaimedIdentity = "other.example/elsewhere:tag";
  EXPECT_EQ(v.SimpleContainerImage().Critical.Identity.DockerReference,
            "other.example/elsewhere:tag");
  Varnel bare;
  // An empty registry must add no leading slash.
  bare.ImageDigest = {"", "library/busybox", kDigest};
  auto doc = bare.SimpleContainerImage();
  EXPECT_EQ(doc.Critical.Identity.DockerReference, "library/busybox");
  EXPECT_EQ(doc.Critical.Image.DockerManifestDigest, kDigest);
  EXPECT_EQ(doc.Critical.Type, "varnel container image signature");
}

TEST(PayloadTest, ValueWithoutJsonFormFails) {
  Varnel v = Builder();
  // Number accepts this text as given, so the bad literal surfaces only when marshalling checks
  // the annotations, before any JSON is written.
  v.Annotations = Annotations{{"n", JsonValue::Number("NaN")}};
  EXPECT_FALSE(v.MarshalJSON().has_value());
}

// What MarshalJSON writes reads back; documents of other producers read
// with unknown members ignored and a null "optional" as none.
TEST(PayloadTest, UnmarshalSimpleContainerImage) {
  Varnel v = Builder();
  v.Annotations = Annotations{{"n", JsonValue::Int(3)}, {"s", JsonValue::String("x")}};
  auto doc = UnmarshalSimpleContainerImage(v.MarshalJSON().value());
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->Critical.Image.DockerManifestDigest, kDigest);
  EXPECT_EQ(doc->Critical.Identity.DockerReference, "registry.example:5000/team/app");
  ASSERT_TRUE(doc->Optional.has_value());
  EXPECT_EQ(doc->Optional->at("n").text(), "3");
  EXPECT_TRUE(doc->Optional->at("s").is_string());

  // "Critical" matches in spite of its capital, and the missing identity and type are not errors.
  auto other = UnmarshalSimpleContainerImage(
      R"({"Critical":{"image":{"docker-manifest-digest":"d"},"extra":1},"optional":null})");
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->Critical.Image.DockerManifestDigest, "d");
  EXPECT_FALSE(other->Optional.has_value());

  // The last input shows that a number is not turned into text for the digest.
  for (const char* bad : {"", "[]", R"({"critical":{"image":{"docker-manifest-digest":5}}})"}) {
    EXPECT_FALSE(UnmarshalSimpleContainerImage(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace varnel::payload
