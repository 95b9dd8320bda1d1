// Reading the signature sets of many signed images through the storage
// model (pkg/oci/remote), as the verifying commands read them: with as many
// workers as processors beside one worker. registry_bench.cc measures the
// same reads at the registry client's level. Needs the loopback docker-registry of scripts/registry
// (VARNEL_TEST_REGISTRY); the images are pushed once per run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/ociimage/image.h"
#include "internal/registry/registry.h"
#include "internal/taskgroup/taskgroup.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/remote/remote.h"
#include "pkg/oci/static/static.h"

namespace varnel {
namespace {

// Times reading signature payloads from a registry with a bounded number of workers. Seed() fills
// the registry on its first call and returns one process-wide Seeded; a non-empty error in it
// makes the benchmark skip before reading anything. Each pass then takes every image from
// SignedEntity through Signatures and Get to Payload, one image per task.
constexpr int kImages = 100;

// An empty error means the seeding finished. After a failure images may hold just the ones pushed
// so far, so check error first.
struct Seeded {
  std::shared_ptr<const registry::Client> client;
  std::vector<registry::Reference> images;
  std::string error;
};

Status Push(const registry::Client& client, const registry::Reference& ref,
            const ociimage::Image& img) {
  registry::ManifestUpload up;
  auto raw = img.RawManifest();
  auto mt = img.MediaType();
  auto m = img.Manifest();
  if (!raw || !mt || !m) return Fail(Error::New("building the upload"));
  up.bytes = *raw;
  up.media_type = *mt;
  // The config is a blob that the manifest names by digest, just like a layer, so it is uploaded
  // too: an app image gives two blobs, a set of three signatures gives four.
  std::vector<ociimage::Descriptor> blobs{m->Config};
  blobs.insert(blobs.end(), m->Layers.begin(), m->Layers.end());
  for (const auto& d : blobs) {
    auto layer = img.LayerByDigest(d.Digest);
    if (!layer) return Fail(layer.error());
    registry::BlobSource b;
    b.descriptor.media_type = d.MediaType;
    b.descriptor.digest = d.Digest;
    b.descriptor.size = d.Size;
    // Captures a copy of the layer handle, because the opener runs after this iteration's layer
    // variable is gone.
    b.open = [l = *layer]() { return l->Compressed(); };
    up.blobs.push_back(std::move(b));
  }
  auto pushed = client.Push(Context::Background(), ref, up);
  if (!pushed) return Fail(pushed.error());
  return {};
}

// 100 images, each with a set of three signatures at its signature tag.
const Seeded& Seed() {
  // Runs once per process, so the second worker count reuses the same images. A failure is kept as
  // well and is not retried.
  static const Seeded seeded = [] {
    Seeded s;
    const char* host = std::getenv("VARNEL_TEST_REGISTRY");
    if (host == nullptr) {
      s.error = "VARNEL_TEST_REGISTRY not set (source scripts/registry)";
      return s;
    }
    auto client = registry::Client::New();
    if (!client) {
      s.error = client.error().message();
      return s;
    }
    s.client = *client;
    registry::NameOptions plain_http;
    plain_http.insecure = true;
    auto repo = registry::ParseRepository(std::string(host) + "/bench/signed", plain_http);
    if (!repo) {
      s.error = repo.error().message();
      return s;
    }
    for (int i = 0; i < kImages; ++i) {
      // The number in the layer gives each image its own digest. With equal content all the images
      // would share one digest, and so one signature tag.
      auto app = ociimage::Append(
          ociimage::EmptyImage(),
          {{ociimage::LayerFromBytes("app " + std::to_string(i), ociimage::kOCIUncompressedLayer),
            {},
            {},
            ""}});
      if (!app) {
        s.error = app.error().message();
        return s;
      }
      ociimage::ImagePtr set = oci::empty::Signatures();
      std::vector<ociimage::Addendum> adds;
      for (int j = 0; j < 3; ++j) {
        // Both i and j go into the payload, so the three layers of a set differ from each other
        // and from those of other images.
        auto sig = oci::static_::NewSignature(
            "{\"critical\":{\"image\":" + std::to_string(i) + "},\"n\":" + std::to_string(j) + "}",
            "c2lnbmF0dXJl");
        if (!sig) {
          s.error = sig.error().message();
          return s;
        }
        adds.push_back({*sig, (*sig)->Annotations().value(), {}, ""});
      }
      auto with = ociimage::Append(set, adds);
      auto digest = (*app)->Digest();
      if (!with || !digest) {
        s.error = "building the images";
        return s;
      }
      auto ref = registry::DigestReference(*repo, *digest);
      // A tag may not contain a colon, so the digest sha256:ab12... becomes the tag
      // sha256-ab12....sig.
      auto tag = registry::TagReference(*repo, "sha256-" + digest->hex + ".sig");
      if (auto st = Push(*s.client, ref, **app); !st) {
        s.error = st.error().message();
        return s;
      }
      if (auto st = Push(*s.client, tag, **with); !st) {
        s.error = st.error().message();
        return s;
      }
      s.images.push_back(ref);
    }
    return s;
  }();
  return seeded;
}

void BM_ReadSignatureSets(benchmark::State& state) {
  // Called before the loop, which keeps the pushing out of the timing.
  const Seeded& s = Seed();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  int workers = static_cast<int>(state.range(0));
  std::vector<oci::remote::Option> opts{
      oci::remote::WithRemoteOptions({s.client, Context::Background()})};
  for (auto _ : state) {
    // Tasks run concurrently and share s and opts, which they only read; everything else is local
    // to the task.
    auto errors = RunBounded(workers, s.images.size(), [&](size_t i) -> Status {
      auto entity = oci::remote::SignedEntity(s.images[i], opts);
      if (!entity) return Fail(entity.error());
      auto sigs = (*entity)->Signatures();
      if (!sigs) return Fail(sigs.error());
      auto list = (*sigs)->Get();
      if (!list) return Fail(list.error());
      for (const auto& sig : *list) {
        auto payload = sig->Payload();
        if (!payload) return Fail(payload.error());
        benchmark::DoNotOptimize(payload->size());
      }
      return {};
    });
    if (!errors.empty()) {
      state.SkipWithError(errors.front().message().c_str());
      return;
    }
  }
  // Counts images, not signatures: one pass adds 100 items although it reads 300 payloads.
  state.SetItemsProcessed(state.iterations() * kImages);
}

// hardware_concurrency may return 0 when the count is unknown, and max turns that into one worker.
// Real time is measured because the work happens on pool threads and in waiting for the registry.
BENCHMARK(BM_ReadSignatureSets)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->ArgName("workers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace varnel
