// Image extraction from Kubernetes manifests, in process and checked
// against python3-yaml's reading of the same file, and `varnel manifest
// verify` as users run it: the real executable against a loopback
// docker-registry holding images signed by our `sign`.
#include "cmd/varnel/cli/manifest/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/varnel/cli/dockerfile/key_signed_images_testutil.h"
#include "internal/cli/command.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/tool.h"

namespace varnel::manifest {
namespace {

using ::testing::HasSubstr;
using Images = std::vector<std::string>;

// The images python3-yaml finds at the three places, init containers first.
Images PythonImages(const std::string& path) {
  // The script walks the same three places as Decode, in the same order. Each "or {}" or "or []"
  // turns a missing or null member into an empty one, and empty images are skipped as in images().
  // Unlike Decode it matches member names in their exact case, so it suits only manifests with the
  // usual spelling.
  ToolResult r = RunTool("/usr/bin/python3", {"-c",
                                              "import sys, yaml\n"
                                              "def pod(s):\n"
                                              "  s = s or {}\n"
                                              "  for k in ('initContainers', 'containers'):\n"
                                              "    for c in s.get(k) or []:\n"
                                              "      if c.get('image'): print(c['image'])\n"
                                              "for d in yaml.safe_load_all(open(sys.argv[1])):\n"
                                              "  s = (d or {}).get('spec') or {}\n"
                                              "  pod(s)\n"
                                              "  pod(((s.get('template') or {}).get('spec')))\n"
                                              "  pod((((s.get('jobTemplate') or {}).get('spec') or "
                                              "{}).get('template') or {}).get('spec'))\n",
                                              path});
  EXPECT_TRUE(r.ok) << r.err;
  Images out;
  size_t start = 0;
  // Takes the text before each newline: "a\nb\n" gives "a" with nl at 1, then "b" with start at 2
  // and nl at 3, and the next search finds nothing. Text after the last newline would be dropped,
  // but print ends each image with one.
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(r.out.substr(start, nl - start));
  }
  return out;
}

TEST(GetImagesFromYamlManifest, DeploymentAndCronJobAgreeWithPython) {
  // This path is relative to the working directory, so the test has to run where testdata is
  // found.
  const std::string path = "testdata/deployment-and-cronjob.yaml";
  auto got = getImagesFromYamlManifest(testfiles::ReadTestdata("deployment-and-cronjob.yaml"));
  ASSERT_TRUE(got) << got.error().message();
  // Both readings are held against this one written list, so a mistake that the two share would
  // still show. The order of the images counts too.
  const Images want = {
      "registry.example/migrate:1.4",
      "registry.example/web:1.4",
      "registry.example/"
      "proxy@sha256:0000000000000000000000000000000000000000000000000000000000000001",
      "registry.example/fetch:2",
      "registry.example/report:2",
  };
  EXPECT_EQ(*got, want);
  EXPECT_EQ(PythonImages(path), want);
}

// The expected lists follow from how Decode stores its findings. With "spec" holding containers
// [a] and "SPEC" holding initContainers [b], both fill the same PodSpec, and images() puts init
// containers first: b, a. With "containers" and "Containers" in one spec, the second assignment
// replaces the first list, leaving only b.
TEST(GetImagesFromYamlManifest, Shapes) {
  struct Case {
    std::string what;
    std::string manifest;
    Images want;
  } cases[] = {
      {"pod",
       "kind: Pod\nspec:\n  containers:\n  - image: a\n  initContainers:\n  - image: b\n",
       {"b", "a"}},
      {"member names in any case",
       "Spec:\n  TEMPLATE:\n    spec:\n      Containers:\n      - IMAGE: a\n",
       {"a"}},
      {"a later list replaces an earlier one",
       "spec:\n  containers:\n  - image: a\n  Containers:\n  - image: b\n",
       {"b"}},
      {"repeated spec members merge",
       "spec:\n  containers:\n  - image: a\nSPEC:\n  initContainers:\n  - image: b\n",
       {"b", "a"}},
      {"JSON",
       "{\"kind\": \"Pod\", \"spec\": {\"containers\": [{\"image\": \"a\"}, {\"image\": \"\"}]}}",
       {"a"}},
      {"images elsewhere are not read",
       "spec:\n  volumes:\n  - image: x\n  template:\n    containers:\n    - image: y\n",
       {}},
      {"nulls", "spec:\n  containers:\n  template: ~\n", {}},
      {"empty stream", "", {}},
      {"a stream of JSON documents",
       "{\"spec\": {\"containers\": [{\"image\": \"a\"}]}}\n"
       "{\"spec\": {\"containers\": [{\"image\": \"b\"}]}}\n",
       {"a", "b"}},
      // Aliases are followed only along the three places, so a node that
      // contains itself or a tree of aliases costs nothing.
      {"self-referencing alias", "spec: &x\n  template: *x\n  containers:\n  - image: a\n",
       {"a"}},
      {"alias tree",
       "a: &a [x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b]\nspec: {containers: [{image: q}]}\n",
       {"q"}},
      {"JSON with tabs and escapes", "{\"spec\":\t{\"containers\": [{\"image\": \"a\\/b\"}]}}\n",
       {"a/b"}},
      {"only comments and separators", "# nothing\n---\n---\n", {}},
  };
  // In the self-referencing case the template is the spec node itself; it has no "spec" member, so
  // DecodeTemplate stops there. The alias tree would unfold to 9 * 9 * 9 = 729 scalars under "c",
  // but Decode looks only at the "spec" member of the root.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = getImagesFromYamlManifest(c.manifest);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Broken YAML and well-formed YAML of the wrong shape must end in the same message. In the
// two-document case the first document is fine, yet no partial result comes back, because
// LoadDocuments reads the whole stream before the first Decode.
TEST(GetImagesFromYamlManifest, UndecodableDocuments) {
  for (const std::string& manifest : std::vector<std::string>{
           "spec: [unclosed\n",
           "spec:\n  containers: a-string\n",
           "spec:\n  containers:\n  - image: [a, b]\n",
           "spec:\n  containers:\n  - just-a-name\n",
           "- a list document\n",
           "kind: Pod\n---\nspec: {containers: [{image: a}]\n",
           "a scalar document\n",
           // Found by fuzzing: the YAML library's own LoadAll never returns
           // on this stream (its parser keeps answering empty documents).
           "Sqec:\n\xff\xff\n---\n, lnul---\n\xff\xff\xff\xff\xff\xff\xff" "J- lis\xe4\n",
       }) {
    auto got = getImagesFromYamlManifest(manifest);
    ASSERT_FALSE(got) << manifest;
    EXPECT_EQ(got.error().message(), "unable to decode the manifest");
  }
}

TEST(IsExtensionAllowed, Extensions) {
  // Blanks around the path are trimmed first, and the extension is then compared without regard to
  // case. Dots in folder names do not matter, since the last dot of the file name is found first.
  for (const char* ok : {"pod.yaml", "POD.YML", " dir.d/pod.Yaml ", "a.b/c.yml"}) {
    EXPECT_TRUE(isExtensionAllowed(ok)) << ok;
  }
  // The backward scan stops at a slash, so "dir.yaml/pod" and ".yaml/x" have no extension at all,
  // and "pod.yaml.bak" yields ".bak".
  for (const char* bad : {"pod.json", "pod", "dir.yaml/pod", "pod.yaml.bak", ".yaml/x"}) {
    auto st = isExtensionAllowed(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().message(), "only [.yaml .yml] manifests are supported at this time");
  }
}

// Follows the order of the checks in Exec: argument count, extension, reading, decoding, then an
// empty image list. Each returns before VerifyCommand.Exec is reached, so no registry is needed
// here.
TEST(VerifyManifestCommand, ErrorsBeforeAnyFetch) {
  TempDir dir;
  VerifyManifestCommand cmd;
  const Context ctx = Context::Background();
  EXPECT_TRUE(cmd.Exec(ctx, {}).error().Is(cli::ErrHelp()));
  EXPECT_TRUE(cmd.Exec(ctx, {"a.yaml", "b.yaml"}).error().Is(cli::ErrHelp()));
  // "pod.json" holds valid YAML but is refused by its name before it is read. "config.yml" decodes
  // without error, but its image sits under "data", which is not one of the places read, so the
  // list is empty.
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.Write("pod.json", "{}"),
       "check if extension is valid: only [.yaml .yml] manifests are supported at this time"},
      {dir.File("missing.yaml"),
       "could not read manifest: open " + dir.File("missing.yaml") + ": No such file or directory"},
      {dir.Write("bad.yaml", "spec: [\n"),
       "unable to extract the container image references in the manifest unable to decode the "
       "manifest"},
      {dir.Write("config.yml", "kind: ConfigMap\ndata:\n  image: x\n"),
       "no images found in manifest"},
  };
  for (const Case& c : cases) {
    auto st = cmd.Exec(ctx, {c.path});
    ASSERT_FALSE(st) << c.path;
    // Compares the whole message, so the prefix that Exec adds at each step is checked along with
    // the inner error.
    EXPECT_EQ(st.error().message(), c.message);
  }
}

// The base class supplies SeedImage, Sign, VerifyWithKey and dir_; this class only adds the
// subcommand words.
class ManifestVerifyTest : public dockerfile::KeySignedImagesTest {
 protected:
  ToolResult Verify(const std::string& path) {
    return VerifyWithKey({"manifest", "verify"}, {path});
  }
};

// A Deployment and a CronJob whose images are all signed verify; one
// unsigned init container fails the run with verify's exit code, after the
// list was printed.
TEST_F(ManifestVerifyTest, VerifiesEveryContainerImage) {
  const std::string web = SeedImage("web");
  const std::string job = SeedImage("job");
  // Left unsigned for the first run, so it is the one image that can make that run fail for want
  // of a signature.
  const std::string init = SeedImage("init");
  Sign(web);
  Sign(job);
  // The two documents cover spec.template.spec and spec.jobTemplate.spec.template.spec in one
  // file.
  const std::string path =
      dir_.Write("app.yaml",
                 "kind: Deployment\nspec:\n  template:\n    spec:\n      containers:\n"
                 "      - image: " +
                     web +
                     "\n---\nkind: CronJob\nspec:\n  jobTemplate:\n"
                     "    spec:\n      template:\n        spec:\n          initContainers:\n"
                     "          - image: " +
                     init + "\n          containers:\n          - image: " + job + "\n");
  ToolResult unsigned_init = Verify(path);
  EXPECT_EQ(unsigned_init.exit_code, 10) << unsigned_init.err;
  // The order is that of the documents, then init containers before containers: web from the
  // Deployment, then init and job from the CronJob.
  EXPECT_THAT(unsigned_init.err,
              HasSubstr("Extracted image(s): " + web + ", " + init + ", " + job + "\n"));

  // The manifest stays the same between the runs; only this signature is added, so it accounts for
  // the change in outcome.
  Sign(init);
  ToolResult all = Verify(path);
  ASSERT_TRUE(all.ok) << all.err;
  // A successful exit alone would not show that no image was skipped, so the output must name each
  // of the three.
  for (const std::string& image : {web, init, job}) {
    EXPECT_THAT(all.err, HasSubstr("Verification for " + image + " --"));
  }
}

}  // namespace
}  // namespace varnel::manifest
