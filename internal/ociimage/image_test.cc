/*
 * Exercises images and indexes built in memory: they start from EmptyImage and EmptyIndex, are
 * grown or changed through the mutation helpers, and are then read back through their manifest and
 * config. Some checks compare exact JSON text because digests are taken over those bytes, so even
 * a new member order would change them. Further tests cover the gzip streams and the conversion of
 * descriptors to and from the registry client's type.
 */
#include "internal/ociimage/image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/io/reader.h"
#include "internal/ociimage/upload.h"

namespace varnel::ociimage {
namespace {

TEST(EmptyImage, HasDockerTypesAndAnEmptyRootFS) {
  auto img = EmptyImage();
  EXPECT_EQ(img->MediaType().value(), kDockerManifestSchema2);
  EXPECT_EQ(img->Manifest()->Config.MediaType, kDockerConfigJSON);
  EXPECT_TRUE(img->Layers()->empty());
  EXPECT_EQ(img->RawConfigFile().value(),
            R"({"architecture":"","os":"","rootfs":{"type":"layers","diff_ids":[]}})");
  // The size 68 is the byte length of the config text above, so the two literals must change
  // together; the digest is computed from the config instead.
  EXPECT_EQ(
      img->RawManifest().value(),
      R"({"schemaVersion":2,"mediaType":"application/vnd.docker.distribution.manifest.v2+json",)"
      R"("config":{"mediaType":"application/vnd.docker.container.image.v1+json","size":68,)"
      R"("digest":")" +
          Sha256(img->RawConfigFile().value()).String() + R"("},"layers":[]})");
}

TEST(Append, AddsLayersWithAnnotationsAndDiffIDs) {
  auto plain = LayerFromBytes("payload", "text/plain");
  auto zipped = GzipLayerFromBytes("zipped content");
  ASSERT_TRUE(zipped.has_value());
  // The empty last member leaves each layer's own media type in place, which is why the second
  // descriptor reads kOCILayer, the default of GzipLayerFromBytes.
  auto img = Append(EmptyImage(), {{plain, {{"k", "v"}}, {}, ""}, {*zipped, {}, {}, ""}});
  ASSERT_TRUE(img.has_value()) << img.error().message();
  auto m = (*img)->Manifest().value();
  ASSERT_EQ(m.Layers.size(), 2u);
  EXPECT_EQ(m.Layers[0].Annotations.at("k"), "v");
  EXPECT_EQ(m.Layers[0].Digest, Sha256("payload"));
  EXPECT_EQ(m.Layers[0].Size, 7);
  EXPECT_EQ(m.Layers[1].MediaType, kOCILayer);
  auto config = (*img)->ConfigFile().value();
  ASSERT_EQ(config.RootFS.DiffIDs.size(), 2u);
  // A diff ID covers the uncompressed content, so it matches the plain text although the stored
  // bytes are gzip.
  EXPECT_EQ(config.RootFS.DiffIDs[1], Sha256("zipped content"));
  EXPECT_EQ(m.Config.Digest, (*img)->ConfigName().value());

  auto layer = (*img)->LayerByDiffID(Sha256("zipped content"));
  ASSERT_TRUE(layer.has_value());
  auto r = (*layer)->Uncompressed();
  EXPECT_EQ(ReadAll(**r).value(), "zipped content");
  EXPECT_EQ((*layer)->DiffID().value(), Sha256("zipped content"));
  // The config blob is reachable as a layer, for copying.
  EXPECT_TRUE((*img)->LayerByDigest(m.Config.Digest).has_value());
}

TEST(Mutations, MediaTypesCreationTimeAndAnnotations) {
  auto img = WithMediaType(EmptyImage(), kOCIManifestSchema1);
  img = WithConfigMediaType(*img, kOCIConfigJSON);
  // Zero seconds since the epoch gives the fixed text 1970-01-01T00:00:00Z looked for below.
  img = WithCreatedAt(*img, std::chrono::system_clock::time_point(std::chrono::seconds(0)));
  img = WithManifestAnnotations(*img, {{"a", "b"}});
  ASSERT_TRUE(img.has_value());
  auto m = (*img)->Manifest().value();
  EXPECT_EQ(m.MediaType, kOCIManifestSchema1);
  EXPECT_EQ(m.Config.MediaType, kOCIConfigJSON);
  EXPECT_EQ(m.Annotations.at("a"), "b");
  EXPECT_NE((*img)->RawConfigFile()->find(R"("created":"1970-01-01T00:00:00Z")"),
            std::string::npos);
}

TEST(Descriptors, CrossToTheRegistryClientAndBack) {
  Descriptor d;
  d.MediaType = kOCIManifestSchema1;
  d.Size = 42;
  d.Digest = Sha256("manifest");
  d.ArtifactType = "application/vnd.example.sbom";
  d.Annotations = {{"org.example.note", "kept"}};
  d.URLs = {"https://mirror.example/blob"};  // the client has no place for these
  const registry::Descriptor r = RegistryDescriptorOf(d);
  EXPECT_EQ(r.media_type, d.MediaType);
  EXPECT_EQ(r.size, 42);
  EXPECT_EQ(r.digest, d.Digest);
  EXPECT_EQ(r.artifact_type, d.ArtifactType);
  EXPECT_EQ(r.annotations, d.Annotations);
  const Descriptor back = DescriptorOf(r);
  EXPECT_EQ(back.MediaType, d.MediaType);
  EXPECT_EQ(back.Size, 42);
  EXPECT_EQ(back.Digest, d.Digest);
  EXPECT_EQ(back.ArtifactType, d.ArtifactType);
  EXPECT_EQ(back.Annotations, d.Annotations);
  EXPECT_TRUE(back.URLs.empty());
}

TEST(Gzip, RoundTripsAndRefusesGarbage) {
  std::string big(300000, 'x');
  auto z = Gzip(big);
  ASSERT_TRUE(z.has_value());
  auto r = GunzipReader(std::make_unique<StringReader>(StringReader::Owning(*z)));
  EXPECT_EQ(ReadAll(*r).value(), big);

  // GunzipReader returns a plain reader, not a Result, so bad input can only show up once it is
  // read.
  auto bad = GunzipReader(std::make_unique<StringReader>(StringReader::Owning("not gzip")));
  auto out = ReadAll(*bad);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message().rfind("gzip: ", 0), 0u);

  // Deflate shrinks data by at most about 1032 to 1, so 300000 bytes need some 290 and a cut at 20
  // falls soon after the 10-byte gzip header. Reading must fail there instead of ending early with
  // partial content.
  auto truncated =
      GunzipReader(std::make_unique<StringReader>(StringReader::Owning(z->substr(0, 20))));
  EXPECT_FALSE(ReadAll(*truncated).has_value());
}

TEST(AppendManifests, ListsChildrenWithPlatform) {
  auto child = WithMediaType(EmptyImage(), kOCIManifestSchema1).value();
  // Members left empty here must not appear in the JSON: the expected text below holds just
  // architecture, os and variant.
  Platform p{"arm64", "linux", "", {}, "v8", {}};
  auto idx = AppendManifests(EmptyIndex(), {{child, {{"x", "y"}}, p}});
  ASSERT_TRUE(idx.has_value());
  auto m = (*idx)->IndexManifest().value();
  ASSERT_EQ(m.Manifests.size(), 1u);
  EXPECT_EQ(m.Manifests[0].Platform->Variant, "v8");
  EXPECT_EQ(m.Manifests[0].Digest, child->Digest().value());
  EXPECT_TRUE((*idx)->Image(m.Manifests[0].Digest).has_value());
  EXPECT_NE((*idx)->RawManifest()->find(
                R"("platform":{"architecture":"arm64","os":"linux","variant":"v8"})"),
            std::string::npos);
}

}  // namespace
}  // namespace varnel::ociimage
