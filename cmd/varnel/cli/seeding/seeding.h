// Test-only helpers of the registry commands' tests (clean, tree, save,
// load): a loopback docker-registry, images seeded into it with skopeo (from
// layouts the image model or umoci wrote), and signature, attestation and
// SBOM tags and referrers planted where the signing and attaching commands
// store them. Never linked into the tool.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmd/varnel/cli/options/registry.h"
#include "internal/base/error.h"
#include "internal/ociimage/image.h"
#include "internal/registry/registry.h"
#include "pkg/oci/remote/remote.h"
#include "testing/registry_servers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel::seeding {

// The registry of a test program: the one scripts/test started
// (VARNEL_TEST_REGISTRY), else one of its own, started once. Fails the
// calling test when neither is there.
const std::string& RegistryHost();

// The base of the registry commands' tests: the registry is there, no
// credentials come from this machine's docker configuration, and no
// VARNEL_REPOSITORY from the environment.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(RegistryHost().empty()); }

  // The command-line options that reach the loopback registry.
  static options::RegistryOptions PlainHttpOptions() {
    options::RegistryOptions ro;
    ro.AllowHTTPRegistry = true;
    return ro;
  }

 private:
  TempDir docker_config_;
  ScopedEnv docker_env_{"DOCKER_CONFIG", docker_config_.path().string()};
  ScopedEnv repository_env_{"VARNEL_REPOSITORY", std::nullopt};
};

// "<registry>/<path>-<suffix>": a repository of this run of the test program
// only, so that runs against a shared registry do not meet each other's
// artifacts.
std::string Repository(const std::string& path);

// Plain-http reference parsing, as the loopback registry needs.
registry::NameOptions PlainHttp();
// Parses `text` with PlainHttp; fails the calling test when it does not parse.
registry::Reference Ref(const std::string& text);
// An anonymous client.
std::shared_ptr<const registry::Client> Client();
// Storage options over that client, with plain-http name options.
std::vector<oci::remote::Option> StoreOptions();

// skopeo with a policy that accepts anything and an empty auth file.
class Skopeo {
 public:
  Skopeo();
  ToolResult Copy(const std::string& from, const std::string& to, bool all = false) const;
  // `skopeo inspect` (add --raw with `raw`) of a transport reference such as
  // "docker://host/repo:tag" or "oci:dir".
  ToolResult Inspect(const std::string& ref, bool raw = false) const;

 private:
  TempDir dir_;
  std::string policy_, auth_;
};

// A small OCI image of the image model: one gzip layer of `content`, a
// linux config of that architecture, no timestamps.
Result<ociimage::ImagePtr> AppImage(const std::string& content, const std::string& arch = "amd64");

// A small OCI image (one gzip layer of `content`, no timestamps, so the
// same content gives the same digest) copied by skopeo to `tag`. Answers
// its digest reference.
Result<registry::Reference> SeedImage(const registry::Reference& tag, const std::string& content);
// The same with an image that umoci built (a file `content` in its root).
Result<registry::Reference> SeedUmociImage(const registry::Reference& tag,
                                           const std::string& content);
// An index of two images (linux/amd64 and linux/arm64) copied with all its
// images to `tag`; answers the index's digest reference.
Result<registry::Reference> SeedIndex(const registry::Reference& tag, const std::string& content);

// Pushes an image of the image model at `ref` (with `client`, else the
// anonymous one).
Result<registry::Descriptor> Push(const registry::Reference& ref, const ociimage::Image& image,
                                  const registry::Client* client = nullptr);

// A signature (or attestation) set whose layers carry these payloads, as
// the signing commands store it.
ociimage::ImagePtr SignatureSet(const std::vector<std::string>& payloads);
// An attached SBOM: one layer of `text`.
ociimage::ImagePtr SBOMImage(const std::string& text);

// The tag "<prefix>sha256-<hex>.<suffix>" of `digest_ref` in `repo`.
registry::Reference ArtifactTag(const registry::Repository& repo,
                                const registry::Reference& digest_ref, const std::string& suffix,
                                const std::string& prefix = "");

// A referrer of `digest_ref` with one layer of `content` (media type
// `layer_type`) and these manifest annotations, written as the registry
// writer writes referrers. Answers its digest reference.
Result<registry::Reference> PlantReferrer(const registry::Reference& digest_ref,
                                          const std::string& artifact_type,
                                          const std::string& layer_type, const std::string& content,
                                          const std::map<std::string, std::string>& annotations);

}  // namespace varnel::seeding
