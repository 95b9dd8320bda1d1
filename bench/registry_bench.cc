// Registry client against docker-registry on loopback: reading the signature
// sets of 100 signed images with one worker and with one per processor
// (manifest HEAD, the set's manifest, each signature layer), and pulling a
// 512 MiB layer, streamed and digest-checked, beside `skopeo copy` of the
// same image. The peak resident size shows the pull's memory stays flat.
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/registry/registry.h"
#include "internal/taskgroup/taskgroup.h"
#include "testing/pattern_reader.h"
#include "testing/registry_servers.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel::registry {
namespace {

// The benchmark names spell these two values out, so changing either one means renaming the
// benchmarks that use it.
constexpr int kImages = 100;
constexpr uint64_t kBigLayer = 512ull << 20;

// Wraps a string that the caller keeps. Only the pointer is captured, so the string must stay
// alive and at the same address until the push that uses the source has finished. The digest and
// size are taken here, so the bytes must not change afterwards either.
BlobSource Bytes(const std::string* bytes, std::string media_type) {
  BlobSource s;
  s.descriptor = {
      std::move(media_type), Sha256(*bytes), static_cast<int64_t>(bytes->size()), "", {}, ""};
  // Each call starts a new reader at the first byte.
  s.open = [bytes]() -> Result<std::unique_ptr<Reader>> {
    return std::unique_ptr<Reader>(new StringReader(*bytes));
  };
  return s;
}

// `blobs[0]` is the config and the rest are layers in order, so the vector must hold at least one
// element. ReadSignatures searches this text by hand and relies on its key order: config before
// layers, and digest before size.
std::string ImageManifest(const std::vector<BlobSource>& blobs) {
  std::string layers;
  for (size_t i = 1; i < blobs.size(); ++i) {
    const Descriptor& d = blobs[i].descriptor;
    layers += fmt::format(R"({}{{"mediaType":"{}","digest":"{}","size":{}}})",
                          layers.empty() ? "" : ",", d.media_type, d.digest.String(), d.size);
  }
  const Descriptor& c = blobs[0].descriptor;
  return fmt::format(
      R"({{"schemaVersion":2,"mediaType":"{}","config":{{"mediaType":"{}","digest":"{}","size":{}}},"layers":[{}]}})",
      kOciManifest, c.media_type, c.digest.String(), c.size, layers);
}

// One registry for the whole program, filled once: 100 images, each with a
// signature set of two signatures at its ".sig" tag, and one image with a
// 512 MiB layer.
struct Fixture {
  std::unique_ptr<LoopbackRegistry> registry;
  std::shared_ptr<Client> client;
  std::vector<Reference> images;
  Reference big;
  // Kept so that the pull can ask for the blob directly, without reading the manifest first.
  Descriptor big_layer;
  // Empty means the fixture is complete. Otherwise later members may be unset, so every benchmark
  // checks this before using them.
  std::string error;
};

// Owned by a static, so the registry process is stopped when the program
// ends.
Fixture& Fill() {
  // The lambda runs on the first call only, whichever benchmark makes it. The benchmarks call Fill
  // before their timing loop, so the uploads are not measured. A failure is also kept: later calls
  // return the same fixture with the same error.
  static std::unique_ptr<Fixture> f = [] {
    auto fx = std::make_unique<Fixture>();
    auto registry = LoopbackRegistry::Start();
    if (!registry) {
      fx->error = registry.error().message();
      return fx;
    }
    fx->registry = std::move(*registry);
    ClientOptions options;
    auto client = Client::New(options);
    if (!client) {
      fx->error = client.error().message();
      return fx;
    }
    fx->client = *client;
    const Context ctx = Context::Background();
    NameOptions insecure;
    insecure.insecure = true;
    auto repo = ParseRepository(fx->registry->host_port() + "/bench/signed", insecure);
    for (int i = 0; i < kImages && fx->error.empty(); ++i) {
      // The index makes each image's content differ, and so its manifest digest. With equal
      // digests, all images would share one ".sig" tag.
      std::vector<std::string> blobs = {
          fmt::format(
              R"({{"architecture":"amd64","os":"linux","rootfs":{{"type":"layers","diff_ids":[]}},"n":{}}})",
              i),
          fmt::format("layer of image {}", i)};
      std::vector<BlobSource> sources = {
          Bytes(&blobs[0], "application/vnd.oci.image.config.v1+json"),
          Bytes(&blobs[1], "application/vnd.oci.image.layer.v1.tar")};
      ManifestUpload image{ImageManifest(sources), std::string(kOciManifest), sources, {}};
      const Reference ref = TagReference(*repo, fmt::format("img{}", i));
      auto pushed = fx->client->Push(ctx, ref, image);
      if (!pushed) {
        fx->error = pushed.error().message();
        break;
      }
      std::vector<std::string> sig_blobs = {
          R"({"architecture":"","os":"","rootfs":{"type":"layers","diff_ids":[]},"config":{}})"};
      // The payloads name the digest returned by the image push, so the image has to go up first.
      // The counter `s` keeps the two payloads distinct, giving two layer digests rather than one
      // repeated.
      for (int s = 0; s < 2; ++s) {
        sig_blobs.push_back(fmt::format(
            R"({{"critical":{{"identity":{{"docker-reference":"{}"}},"image":{{"docker-manifest-digest":"{}"}},"type":"varnel container image signature"}},"optional":{{"n":{}}}}})",
            repo->String(), pushed->digest.String(), s));
      }
      // Pointers into `sig_blobs` are taken from here on, so it must already be complete: another
      // push_back could reallocate and leave them dangling.
      std::vector<BlobSource> sig_sources = {
          Bytes(&sig_blobs[0], "application/vnd.oci.image.config.v1+json")};
      for (size_t s = 1; s < sig_blobs.size(); ++s) {
        sig_sources.push_back(
            Bytes(&sig_blobs[s], "application/vnd.dev.varnel.simplesigning.v1+json"));
      }
      ManifestUpload sigs{ImageManifest(sig_sources), std::string(kOciManifest), sig_sources, {}};
      // ReadSignatures rebuilds this tag from the digest of its HEAD request, so both places must
      // use the same form.
      auto sig_pushed =
          fx->client->Push(ctx, TagReference(*repo, "sha256-" + pushed->digest.hex + ".sig"), sigs);
      // No break is needed here, because the loop condition stops on a non-empty error.
      if (!sig_pushed) fx->error = sig_pushed.error().message();
      fx->images.push_back(ref);
    }
    if (!fx->error.empty()) return fx;

    // The big layer: hashed once as it is made, then streamed up.
    std::string config =
        R"({"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":[]}})";
    // The manifest and descriptor need the digest before the upload starts, so the pattern is
    // generated twice: here for hashing and again in `open` for sending. Both readers must yield
    // identical bytes.
    PatternReader hashing(kBigLayer);
    auto digest = Sha256Of(hashing);
    if (!digest) {
      fx->error = digest.error().message();
      return fx;
    }
    fx->big_layer = {"application/vnd.oci.image.layer.v1.tar",
                     *digest,
                     static_cast<int64_t>(kBigLayer),
                     "",
                     {},
                     ""};
    std::vector<BlobSource> big_sources = {
        Bytes(&config, "application/vnd.oci.image.config.v1+json")};
    BlobSource layer;
    layer.descriptor = fx->big_layer;
    layer.open = []() -> Result<std::unique_ptr<Reader>> {
      return std::unique_ptr<Reader>(new PatternReader(kBigLayer));
    };
    big_sources.push_back(layer);
    ManifestUpload big{ImageManifest(big_sources), std::string(kOciManifest), big_sources, {}};
    fx->big = TagReference(*repo, "big");
    if (auto pushed = fx->client->Push(ctx, fx->big, big); !pushed) {
      fx->error = pushed.error().message();
    }
    return fx;
  }();
  return *f;
}

// Reads one image's signature set: its digest, the set's manifest and each
// signature layer.
Status ReadSignatures(const Client& client, const Reference& image) {
  // With two signatures per image this makes four client calls: one Head, one GetManifest and two
  // GetBlobBytes. One benchmark iteration over 100 images therefore makes 400.
  const Context ctx = Context::Background();
  auto head = client.Head(ctx, image);
  if (!head) return Fail(head.error());
  const Reference tag = TagReference(image.repository, "sha256-" + head->digest.hex + ".sig");
  auto manifest = client.GetManifest(ctx, tag);
  if (!manifest) return Fail(manifest.error());
  // The layers' descriptors, read by hand to keep the bench to the client.
  size_t at = manifest->bytes.find("\"layers\"");
  while ((at = manifest->bytes.find("\"digest\":\"", at)) != std::string::npos) {
    // The searched key with its colon and opening quote is 10 characters, so `at` now points to
    // the first character of the digest.
    at += 10;
    const size_t end = manifest->bytes.find('"', at);
    auto digest = ParseDigest(std::string_view(manifest->bytes).substr(at, end - at));
    // The key and colon take 7 characters. atoll then stops at the first non-digit, so
    // `"size":231}` gives 231.
    const size_t size_at = manifest->bytes.find("\"size\":", end) + 7;
    Descriptor d;
    d.digest = *digest;
    d.size = std::atoll(manifest->bytes.c_str() + size_at);
    auto payload = client.GetBlobBytes(ctx, image.repository, d, 1 << 20);
    if (!payload) return Fail(payload.error());
  }
  return {};
}

void BM_ReadSignatureSetsOf100Images(benchmark::State& state) {
  Fixture& f = Fill();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const int workers = state.range(0) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                                          : static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Each index is an independent image, and the workers share one const client. Only the first
    // failure is reported.
    auto failures = RunBounded(workers, f.images.size(),
                               [&](size_t i) { return ReadSignatures(*f.client, f.images[i]); });
    if (!failures.empty()) {
      state.SkipWithError(failures.front().message().c_str());
      return;
    }
  }
  state.counters["workers"] = workers;
}
// The requests run on worker threads, so wall time is the meaningful measure; the main thread's
// CPU time would leave their work out.
BENCHMARK(BM_ReadSignatureSetsOf100Images)
    ->Arg(1)
    ->Arg(0)  // one per processor
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// On Linux ru_maxrss is in KiB. It is the high-water mark since the process started and never
// falls, so it also covers the fixture upload and earlier benchmarks. RUSAGE_SELF leaves out child
// processes.
double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Pull512MiBLayer(benchmark::State& state) {
  Fixture& f = Fill();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  TempDir dir;
  const std::string path = dir.File("layer");
  for (auto _ : state) {
    // Each iteration truncates the same file, so the disk holds one copy at a time.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    auto st =
        f.client->GetBlob(Context::Background(), f.big.repository, f.big_layer,
                          [&](std::string_view piece) -> Status {
                            // A short write becomes an error status for the client, so a full disk
                            // is not counted as a successful pull.
                            if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
                              return Fail(Error::New("write failed"));
                            }
                            return {};
                          });
    // Closed before the status is checked, so the failure path does not leak the handle. The final
    // flush falls inside the measured time.
    std::fclose(out);
    if (!st) {
      state.SkipWithError(st.error().message().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigLayer));
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_Pull512MiBLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SkopeoCopy512MiBImage(benchmark::State& state) {
  Fixture& f = Fill();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  TempDir dir;
  // An explicit policy keeps the run independent of the host's own configuration. This one accepts
  // images without checking signatures, so no such cost enters the comparison.
  const std::string policy =
      dir.Write("policy.json", R"({"default":[{"type":"insecureAcceptAnything"}]})");
  int n = 0;
  for (auto _ : state) {
    // `n++` gives each copy a new directory, so three iterations write about 1.5 GiB under `dir`.
    ToolResult r = RunTool(
        "skopeo", {"--policy", policy, "copy", "--quiet", "--src-tls-verify=false",
                   "docker://" + f.big.String(), "dir:" + dir.File("copy" + std::to_string(n++))});
    if (!r.ok) {
      state.SkipWithError(r.err.c_str());
      return;
    }
  }
  // Only the layer is counted, although skopeo also fetches the manifest and config; those are
  // tiny beside 512 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigLayer));
}
// The copying happens in a child process, so wall time is used here too.
BENCHMARK(BM_SkopeoCopy512MiBImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace varnel::registry
