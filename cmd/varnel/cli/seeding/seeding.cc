/*
 * Builds test images and puts them into a registry by two roads. Whole images and indexes are
 * written into a temporary OCI layout, by the image model or by umoci, and copied in by skopeo;
 * signature sets, SBOM images and referrers go through the project's own client and writer. Both
 * CopyIn functions end in the one that runs skopeo and then asks the registry for the digest. The
 * registry host, the repository suffix and the client are function-local statics, built on first
 * use and shared by the whole test program.
 */
#include "cmd/varnel/cli/seeding/seeding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <type_traits>

#include <fmt/format.h>

#include "internal/ociimage/layout.h"
#include "internal/ociimage/manifest.h"
#include "internal/ociimage/upload.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/static/static.h"

namespace varnel::seeding {
namespace {

// A layout in a fresh folder with one image or index under the name "t".
struct Layout {
  // Members are initialised in the order of their declaration and path is built from dir, so dir
  // has to stay first.
  TempDir dir;
  std::string path = dir.File("layout");
};

Result<registry::Reference> CopyIn(const std::string& layout, const registry::Reference& tag,
                                   bool all) {
  ToolResult copied = Skopeo().Copy("oci:" + layout + ":t", "docker://" + tag.String(), all);
  if (!copied.ok) return Fail(Errorf("skopeo copy: {}", copied.err));
  // The digest is asked from the registry and not computed here, so the reference answered names
  // what is stored under the tag.
  auto head = Client()->Head(Context::Background(), tag);
  if (!head) return Fail(head.error());
  return registry::DigestReference(tag.repository, head->digest);
}

// Writes an image or index of the image model into a layout and copies it
// in with skopeo.
template <typename T>
Result<registry::Reference> CopyIn(const T& content, const registry::Reference& tag) {
  Layout l;
  auto layout = ociimage::LayoutPath::Write(l.path, *ociimage::EmptyIndex());
  if (!layout) return Fail(layout.error());
  const std::map<std::string, std::string> name = {{"org.opencontainers.image.ref.name", "t"}};
  Status st;
  // The type picks the call at compile time. The same test decides below whether skopeo gets
  // --all: an index needs its child images brought along, a single image has none.
  if constexpr (std::is_base_of_v<ociimage::Index, T>) {
    st = layout->AppendIndex(content, name);
  } else {
    st = layout->AppendImage(content, name);
  }
  if (!st) return Fail(st.error());
  return CopyIn(l.path, tag, std::is_base_of_v<ociimage::Index, T>);
}

}  // namespace

Result<ociimage::ImagePtr> AppImage(const std::string& content, const std::string& arch) {
  auto img = ociimage::WithMediaType(ociimage::EmptyImage(), ociimage::kOCIManifestSchema1);
  if (!img) return Fail(img.error());
  auto config = (*img)->ConfigFile();
  if (!config) return Fail(config.error());
  config->Architecture = arch;
  config->OS = "linux";
  img = ociimage::WithConfigFile(*img, *config);
  if (!img) return Fail(img.error());
  img = ociimage::WithConfigMediaType(*img, ociimage::kOCIConfigJSON);
  if (!img) return Fail(img.error());
  auto layer = ociimage::GzipLayerFromBytes(content);
  if (!layer) return Fail(layer.error());
  return ociimage::Append(*img, {{*layer, {}, {}, ""}});
}

const std::string& RegistryHost() {
  // Stopped when the test program ends (static destruction).
  static std::unique_ptr<LoopbackRegistry> own;
  // The lambda runs once. A host from VARNEL_TEST_REGISTRY wins when it is set and not empty;
  // otherwise a registry is started and moved into own, so that it outlives the lambda. A failed
  // start gives an empty host, which is kept and fails each calling test at the check below.
  static const std::string host = [] {
    if (const char* env = std::getenv("VARNEL_TEST_REGISTRY"); env != nullptr && *env != '\0') {
      return std::string(env);
    }
    auto r = LoopbackRegistry::Start();
    if (!r) return std::string();
    own = std::move(*r);
    return own->host_port();
  }();
  EXPECT_FALSE(host.empty()) << "no loopback registry";
  return host;
}

std::string Repository(const std::string& path) {
  static const std::string suffix = [] {
    std::random_device random;
    // Eight hex digits with leading zeros: a random value of 42 gives "0000002a", and "save/app"
    // becomes "<host>/save/app-0000002a".
    return fmt::format("{:08x}", random());
  }();
  return RegistryHost() + "/" + path + "-" + suffix;
}

registry::NameOptions PlainHttp() {
  registry::NameOptions o;
  o.insecure = true;
  return o;
}

registry::Reference Ref(const std::string& text) {
  auto r = registry::ParseReference(text, PlainHttp());
  EXPECT_TRUE(r) << text << ": " << r.error().message();
  // EXPECT_TRUE records the failure but lets the test run on, so a default reference is answered
  // instead of a value that is not there.
  return r ? *r : registry::Reference{};
}

std::shared_ptr<const registry::Client> Client() {
  static const std::shared_ptr<const registry::Client> client = registry::Client::New().value();
  return client;
}

std::vector<oci::remote::Option> StoreOptions() {
  return {oci::remote::WithRemoteOptions({Client(), Context::Background()}),
          oci::remote::WithNameOptions(PlainHttp())};
}

Skopeo::Skopeo() {
  // Both files are named on each command line below, so the policy and credentials of this machine
  // play no part.
  policy_ = dir_.Write("policy.json", R"({"default":[{"type":"insecureAcceptAnything"}]})");
  auth_ = dir_.Write("auth.json", "{}");
}

// With --preserve-digests skopeo fails rather than change a manifest, so the digest in the layout
// is also the digest at the destination. TLS checks are off at both ends because the loopback
// registry speaks plain http.
ToolResult Skopeo::Copy(const std::string& from, const std::string& to, bool all) const {
  std::vector<std::string> args = {"--policy",
                                   policy_,
                                   "copy",
                                   "--quiet",
                                   "--preserve-digests",
                                   "--src-tls-verify=false",
                                   "--dest-tls-verify=false",
                                   "--src-authfile",
                                   auth_,
                                   "--dest-authfile",
                                   auth_};
  if (all) args.push_back("--all");
  args.push_back(from);
  args.push_back(to);
  return RunTool("skopeo", args);
}

ToolResult Skopeo::Inspect(const std::string& ref, bool raw) const {
  std::vector<std::string> args = {"--policy",           policy_,      "inspect",
                                   "--tls-verify=false", "--authfile", auth_};
  if (raw) args.push_back("--raw");
  args.push_back(ref);
  return RunTool("skopeo", args);
}

Result<registry::Reference> SeedImage(const registry::Reference& tag, const std::string& content) {
  auto img = AppImage(content, "amd64");
  if (!img) return Fail(img.error());
  return CopyIn(**img, tag);
}

Result<registry::Reference> SeedUmociImage(const registry::Reference& tag,
                                           const std::string& content) {
  Layout l;
  const std::string bundle = l.dir.File("bundle");
  // The order matters: the layout must exist before an image is made in it, and the image before
  // it can be unpacked into the bundle.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"init", "--layout", l.path},
           {"new", "--image", l.path + ":t"},
           {"unpack", "--rootless", "--image", l.path + ":t", bundle}}) {
    ToolResult r = RunTool("umoci", args);
    if (!r.ok) return Fail(Errorf("umoci {}: {}", args[0], r.err));
  }
  // The file goes into the unpacked root filesystem; the repack that follows adds the change as a
  // layer and moves the name t to the new image.
  l.dir.Write("bundle/rootfs/hello.txt", content);
  ToolResult r = RunTool("umoci", {"repack", "--image", l.path + ":t", bundle});
  if (!r.ok) return Fail(Errorf("umoci repack: {}", r.err));
  return CopyIn(l.path, tag, false);
}

Result<registry::Reference> SeedIndex(const registry::Reference& tag, const std::string& content) {
  std::vector<ociimage::IndexAddendum> adds;
  for (const std::string arch : {"amd64", "arm64"}) {
    // The architecture goes into the content as well, so that the two images differ in their
    // layers: "x" gives "x amd64" and "x arm64".
    auto img = AppImage(content + " " + arch, arch);
    if (!img) return Fail(img.error());
    ociimage::Platform p;
    p.Architecture = arch;
    p.OS = "linux";
    adds.push_back({*img, {}, p});
  }
  auto index = ociimage::WithIndexMediaType(ociimage::EmptyIndex(), ociimage::kOCIImageIndex);
  if (!index) return Fail(index.error());
  index = ociimage::AppendManifests(*index, adds);
  if (!index) return Fail(index.error());
  return CopyIn(**index, tag);
}

Result<registry::Descriptor> Push(const registry::Reference& ref, const ociimage::Image& image,
                                  const registry::Client* client) {
  auto up = ociimage::ManifestUploadOf(image);
  if (!up) return Fail(up.error());
  // The raw pointer outlives the temporary shared_ptr, because the static inside Client() keeps
  // the object alive.
  if (client == nullptr) client = Client().get();
  return client->Push(Context::Background(), ref, *up);
}

ociimage::ImagePtr SignatureSet(const std::vector<std::string>& payloads) {
  ociimage::ImagePtr img = oci::empty::Signatures();
  std::vector<ociimage::Addendum> adds;
  for (const auto& p : payloads) {
    auto sig = oci::static_::NewSignature(p, "c2lnbmF0dXJl").value();
    adds.push_back({sig, sig->Annotations().value(), {}, ""});
  }
  if (!adds.empty()) img = ociimage::Append(img, adds).value();
  return img;
}

ociimage::ImagePtr SBOMImage(const std::string& text) {
  return oci::static_::NewFile(text, {oci::static_::WithLayerMediaType("text/spdx")}).value();
}

registry::Reference ArtifactTag(const registry::Repository& repo,
                                const registry::Reference& digest_ref, const std::string& suffix,
                                const std::string& prefix) {
  // For a digest with hex ab12, suffix "sig" and no prefix the tag is "sha256-ab12.sig". The
  // digest is read without a check, so digest_ref must carry one.
  return registry::TagReference(repo, prefix + "sha256-" + digest_ref.digest->hex + "." + suffix);
}

Result<registry::Reference> PlantReferrer(const registry::Reference& digest_ref,
                                          const std::string& artifact_type,
                                          const std::string& layer_type, const std::string& content,
                                          const std::map<std::string, std::string>& annotations) {
  const Context ctx = Context::Background();
  // The write below is only checked for success, so the new referrer is found by comparing the
  // listings before and after it.
  auto before = Client()->Referrers(ctx, digest_ref);
  if (!before) return Fail(before.error());
  if (auto st = oci::remote::WriteReferrer(digest_ref, artifact_type,
                                           {ociimage::LayerFromBytes(content, layer_type)},
                                           annotations, StoreOptions());
      !st) {
    return Fail(st.error());
  }
  auto after = Client()->Referrers(ctx, digest_ref);
  if (!after) return Fail(after.error());
  for (const auto& d : *after) {
    const bool known =
        std::any_of(before->begin(), before->end(),
                    [&](const registry::Descriptor& b) { return b.digest == d.digest; });
    // The first digest that was not listed before is the answer; a referrer whose digest was
    // already there counts as known and leads to the error below.
    if (!known) return registry::DigestReference(digest_ref.repository, d.digest);
  }
  return Fail(Error::New("the referrer written is not listed"));
}

}  // namespace varnel::seeding
