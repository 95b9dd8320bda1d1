/*
 * These tests check layouts from both sides: sha256sum, umoci and skopeo judge what LayoutPath
 * writes, and LayoutPath reads back what skopeo wrote. Each test works in its own TempDir, and
 * most write SampleImage through AppendImage into a layout that starts from an empty index. The
 * later tests replace the index, plant bad digests and alter a blob, to show what survives and
 * where reading fails. The tools must be installed for the tests that run them.
 */
#include "internal/ociimage/layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel::ociimage {
namespace {

// The value under this key is the tag: an image appended with "t" is the one the tools address as
// "<path>:t".
constexpr char kRefName[] = "org.opencontainers.image.ref.name";

// A small OCI image: one gzip layer and one stored as is.
ImagePtr SampleImage() {
  auto img = WithMediaType(EmptyImage(), kOCIManifestSchema1).value();
  img = WithConfigMediaType(img, kOCIConfigJSON).value();
  auto zipped = GzipLayerFromBytes("layer content").value();
  // Stored uncompressed, so the blob file holds exactly these 13 bytes; the altered-blob test
  // relies on that.
  auto plain = LayerFromBytes(R"({"payload":1})", "application/vnd.example+json");
  return Append(img, {{zipped, {}, {}, ""}, {plain, {{"note", "plain"}}, {}, ""}}).value();
}

std::string Sha256sum(const std::string& path) {
  // The output is the hex digest followed by the file name, so the first 64 characters are kept.
  // If the tool prints nothing, the result is empty and matches no blob name.
  auto r = RunTool("sha256sum", {path});
  return r.out.substr(0, 64);
}

TEST(Layout, WrittenBlobsAreNamedBySha256sum) {
  TempDir dir;
  auto layout = LayoutPath::Write(dir.File("l"), *EmptyIndex());
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  ASSERT_TRUE(layout->AppendImage(*SampleImage(), {{kRefName, "t"}}).has_value());

  int blobs = 0;
  // Blobs are written through temporary files in this same folder, so one left behind would fail
  // the name check and raise the count above 4.
  for (const auto& e : std::filesystem::directory_iterator(dir.File("l/blobs/sha256"))) {
    ++blobs;
    EXPECT_EQ(Sha256sum(e.path().string()), e.path().filename().string());
  }
  EXPECT_EQ(blobs, 4);  // config, two layers, manifest
  EXPECT_EQ(ReadFile(dir.File("l/oci-layout")).value(), R"({"imageLayoutVersion":"1.0.0"})");
}

TEST(Layout, ReadByUmociAndSkopeo) {
  TempDir dir;
  std::string path = dir.File("ours");
  auto layout = LayoutPath::Write(path, *EmptyIndex());
  auto img = SampleImage();
  ASSERT_TRUE(layout->AppendImage(*img, {{kRefName, "t"}}).has_value());

  // Listing needs only the tag in "index.json"; the stat below must also resolve that tag to the
  // image.
  auto ls = RunTool("umoci", {"ls", "--layout", path});
  ASSERT_TRUE(ls.ok) << ls.err;
  EXPECT_EQ(ls.out, "t\n");
  auto stat = RunTool("umoci", {"stat", "--image", path + ":t", "--json"});
  EXPECT_TRUE(stat.ok) << stat.err;

  auto raw = RunTool("skopeo", {"inspect", "--raw", "oci:" + path + ":t"});
  ASSERT_TRUE(raw.ok) << raw.err;
  // With --raw the manifest is printed as stored, so this compares bytes, not just equivalent
  // JSON.
  EXPECT_EQ(raw.out, img->RawManifest().value());
  // skopeo checks every blob against its digest while copying.
  auto copy = RunTool("skopeo", {"copy", "oci:" + path + ":t", "oci:" + dir.File("copy") + ":t"});
  EXPECT_TRUE(copy.ok) << copy.err;
}

TEST(Layout, ReadsWhatSkopeoWrites) {
  TempDir dir;
  std::string src = dir.File("umoci");
  // umoci builds an image with one layer, and skopeo then copies it under the new tag "x". Neither
  // layout is written by our code, so the reader cannot pass merely by agreeing with our own
  // writer.
  ASSERT_TRUE(RunTool("umoci", {"init", "--layout", src}).ok);
  ASSERT_TRUE(RunTool("umoci", {"new", "--image", src + ":t"}).ok);
  std::string file = dir.Write("f.txt", "hello from a layer\n");
  auto insert = RunTool("umoci", {"insert", "--rootless", "--image", src + ":t", file, "/f.txt"});
  ASSERT_TRUE(insert.ok) << insert.err;
  std::string dst = dir.File("skopeo");
  auto copy = RunTool("skopeo", {"copy", "oci:" + src + ":t", "oci:" + dst + ":x"});
  ASSERT_TRUE(copy.ok) << copy.err;

  auto layout = LayoutPath::FromPath(dst);
  ASSERT_TRUE(layout.has_value());
  auto index = layout->ImageIndex().value();
  auto m = index->IndexManifest().value();
  ASSERT_EQ(m.Manifests.size(), 1u);
  EXPECT_EQ(m.Manifests[0].Annotations.at(kRefName), "x");
  auto img = index->Image(m.Manifests[0].Digest);
  ASSERT_TRUE(img.has_value()) << img.error().message();
  // The digest is that of the manifest bytes, so it must equal the one the index lists for this
  // image.
  EXPECT_EQ((*img)->Digest().value(), m.Manifests[0].Digest);
  auto raw = RunTool("skopeo", {"inspect", "--raw", "oci:" + dst + ":x"});
  EXPECT_EQ((*img)->RawManifest().value(), raw.out);
  auto layers = (*img)->Layers().value();
  ASSERT_EQ(layers.size(), 1u);
  // The layer is a gzip tar whose uncompressed digest the config names.
  auto diff_ids = (*img)->ConfigFile()->RootFS.DiffIDs;
  ASSERT_EQ(diff_ids.size(), 1u);
  // The layer's own digest covers the gzip bytes, so it cannot be compared with the config's; the
  // stream has to be unpacked and hashed.
  auto u = layers[0]->Uncompressed();
  auto h = Sha256Of(**u);
  ASSERT_TRUE(h.has_value()) << h.error().message();
  EXPECT_EQ(*h, diff_ids[0]);

  // Written again by us into a fresh layout, the image keeps its digest.
  auto again = LayoutPath::Write(dir.File("again"), *EmptyIndex());
  ASSERT_TRUE(again->AppendImage(**img, {{kRefName, "y"}}).has_value());
  auto raw2 = RunTool("skopeo", {"inspect", "--raw", "oci:" + dir.File("again") + ":y"});
  // Equal manifest bytes mean an equal digest. Writing the manifest anew from its parsed fields
  // could change member order or spacing and fail here.
  EXPECT_EQ(raw2.out, raw.out);
}

TEST(Layout, WriteReplacesIndexAndKeepsBlobs) {
  TempDir dir;
  std::string path = dir.File("l");
  auto layout = LayoutPath::Write(path, *EmptyIndex());
  auto img = SampleImage();
  ASSERT_TRUE(layout->AppendImage(*img, {}).has_value());
  auto again = LayoutPath::Write(path, *EmptyIndex());
  ASSERT_TRUE(again.has_value());
  // With no descriptor left in the index, the lookup by digest below can only succeed through the
  // blob file itself.
  EXPECT_TRUE(again->ImageIndex().value()->IndexManifest()->Manifests.empty());
  EXPECT_TRUE(std::filesystem::exists(path + "/blobs/sha256/" + img->Digest()->hex));
  // The manifest is still readable by digest.
  EXPECT_TRUE(again->ImageIndex().value()->Image(img->Digest().value()).has_value());
}

TEST(Layout, RefusesHostileDigestsAndAlteredBlobs) {
  TempDir dir;
  std::string path = dir.File("l");
  // The layout is put together by hand because the index must carry digest texts that parsing
  // refuses, which a Hash could not deliver.
  ASSERT_TRUE(std::filesystem::create_directories(path + "/blobs/sha256"));
  dir.Write("l/oci-layout", R"({"imageLayoutVersion":"1.0.0"})");
  dir.Write("secret", "not a blob");
  // The second text has 58 hex letters plus the 6 characters of "/../..", 64 in all, so a length
  // check alone would accept it and only the check of each character refuses it.
  const std::string traversal[] = {
      "sha256:../../secret",
      "sha256:" + std::string(58, 'a') + "/../..",
      "sha512:../../../../secret",
  };
  for (const auto& digest : traversal) {
    dir.Write(
        "l/index.json",
        R"({"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","size":10,"digest":")" +
            digest + R"("}]})");
    auto layout = LayoutPath::FromPath(path);
    // Opening is expected to work even now; the digest is refused when ImageIndex parses the
    // document.
    ASSERT_TRUE(layout.has_value());
    auto index = layout->ImageIndex();
    ASSERT_FALSE(index.has_value()) << digest;
    EXPECT_NE(index.error().message().find("digest"), std::string::npos);
  }

  // A blob whose content was changed after writing fails on reading.
  auto layout = LayoutPath::Write(path, *EmptyIndex());
  auto img = SampleImage();
  ASSERT_TRUE(layout->AppendImage(*img, {}).has_value());
  auto m = img->Manifest().value();
  // Layer 1 is the plain one. Only its blob changes, so the manifest still matches its digest and
  // the image opens.
  std::string blob = path + "/blobs/sha256/" + m.Layers[1].Digest.hex;
  std::filesystem::remove(blob);
  // The replacement is also 13 bytes long, so the size check passes and only the digest can reveal
  // the change.
  dir.Write("l/blobs/sha256/" + m.Layers[1].Digest.hex, R"({"payload":2})");
  auto read = layout->ImageIndex().value()->Image(img->Digest().value()).value();
  auto layer = read->LayerByDigest(m.Layers[1].Digest).value();
  auto r = layer->Compressed();
  // The digest is known only at the end of the content, so the error comes from reading the stream
  // and not from opening it.
  auto content = ReadAll(**r);
  ASSERT_FALSE(content.has_value());
  EXPECT_NE(content.error().message().find("content has digest"), std::string::npos);

  // WriteBlob refuses content that does not match the digest it is named by.
  StringReader wrong("other bytes");
  // Size -1 turns the size check off, leaving the digest as the only reason to fail.
  EXPECT_FALSE(layout->WriteBlob(Sha256("bytes"), -1, wrong).has_value());
  EXPECT_FALSE(std::filesystem::exists(path + "/blobs/sha256/" + Sha256("bytes").hex));
}

TEST(Layout, OpeningWithoutIndexFails) {
  TempDir dir;
  // The directory itself is missing too, and the expected text is the system's own message for
  // that.
  auto layout = LayoutPath::FromPath(dir.File("nothing"));
  ASSERT_FALSE(layout.has_value());
  EXPECT_NE(layout.error().message().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace varnel::ociimage
