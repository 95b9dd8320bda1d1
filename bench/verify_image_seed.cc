// The fixture of the image-verification timings in bench/verify_image.sh:
// a loopback transparency log, and two images in a loopback registry with
// 100 signatures each by one key, every signature logged:
//   - "bundled", whose signatures carry their log bundles (checked offline);
//   - "bare", the same kind of signatures without bundles, so verification
//     searches the log for each; once both are pushed the log waits 20 ms
//     before every answer, so the width of the worker pool is what counts.
//
//   varnel_bench_verify_image_seed REGISTRY DIR
//
// writes into DIR key.pub (the signers' key), log.pub (the log's key) and
// last bench.env (IMAGE_BUNDLED, IMAGE_BARE, LOG_URL as NAME='value'
// lines), then serves the log until its standard input reaches its end.
// Exit status 1 when the fixture cannot be made.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/ociimage/image.h"
#include "internal/ociimage/manifest.h"
#include "internal/ociimage/upload.h"
#include "internal/registry/registry.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/signature.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/keys/named_hash.h"
#include "pkg/varnel/test_util.h"
#include "pkg/varnel/tlog.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "testing/fake_pelto_log.h"
#include "testing/test_pki.h"
#include "tlog/pkg/client/pelto_client.h"
#include "tlog/pkg/types/kinds/kinds.h"

namespace varnel {
namespace {

constexpr int kSignatures = 100;

// A one-layer image of `content`, pushed to REGISTRY/bench/<name>:v1.
Result<registry::Reference> PushImage(const registry::Client& client, const std::string& host,
                                      const std::string& name) {
  auto img = ociimage::WithMediaType(ociimage::EmptyImage(), ociimage::kOCIManifestSchema1);
  if (!img) return Fail(img.error());
  img = ociimage::WithConfigMediaType(*img, ociimage::kOCIConfigJSON);
  if (!img) return Fail(img.error());
  auto layer = ociimage::GzipLayerFromBytes("verify bench " + name);
  if (!layer) return Fail(layer.error());
  img = ociimage::Append(*img, {{*layer, {}, {}, ""}});
  if (!img) return Fail(img.error());
  registry::NameOptions plain;
  plain.insecure = true;
  auto tag = registry::ParseReference(fmt::format("{}/bench/verify-{}:v1", host, name), plain);
  if (!tag) return Fail(tag.error());
  auto up = ociimage::ManifestUploadOf(**img);
  if (!up) return Fail(up.error());
  auto pushed = client.Push(Context::Background(), *tag, *up);
  if (!pushed) return Fail(pushed.error());
  return registry::DigestReference(tag->repository, pushed->digest);
}

// The signature set of `image` at its signature tag.
Status PushSignatures(const registry::Client& client, const registry::Reference& image,
                      const std::vector<oci::SignaturePtr>& sigs) {
  ociimage::ImagePtr set = oci::empty::Signatures();
  std::vector<ociimage::Addendum> adds;
  for (const auto& sig : sigs) {
    auto annotations = sig->Annotations();
    if (!annotations) return Fail(annotations.error());
    adds.push_back({sig, *annotations, {}, ""});
  }
  auto appended = ociimage::Append(set, adds);
  if (!appended) return Fail(appended.error());
  auto up = ociimage::ManifestUploadOf(**appended);
  if (!up) return Fail(up.error());
  const registry::Reference tag =
      registry::TagReference(image.repository, fmt::format("sha256-{}.sig", image.digest->hex));
  auto pushed = client.Push(Context::Background(), tag, *up);
  if (!pushed) return Fail(pushed.error());
  return {};
}

Status Run(const std::string& host, const std::string& dir, std::unique_ptr<FakePeltoLog>& log) {
  types::kinds::RegisterKinds();
  FakePeltoLogOptions options;
  options.canonicalize = KindsCanonicalBody;
  auto started = FakePeltoLog::Start(options);
  if (!started) return Fail(started.error());
  log = std::move(*started);
  auto pelto = client::GetPeltoClient(log->url());
  if (!pelto) return Fail(pelto.error());

  auto key = GenerateTestSigner();
  if (!key) return Fail(key.error());
  auto pub = key->signer->PublicKey();
  if (!pub) return Fail(pub.error());
  auto pem = MarshalPublicKeyToPEM(*pub);
  if (!pem) return Fail(pem.error());

  auto client = registry::Client::New();
  if (!client) return Fail(client.error());

  std::vector<std::string> images;
  for (const std::string name : {"bundled", "bare"}) {
    auto image = PushImage(**client, host, name);
    if (!image) return Fail(Errorf("pushing the {} image: {}", name, image.error()));
    const bool bundled = name == "bundled";
    std::vector<oci::SignaturePtr> sigs;
    for (int i = 0; i < kSignatures; ++i) {
      const std::string payload = fmt::format(
          R"({{"critical":{{"identity":{{"docker-reference":"{}"}},"image":{{"docker-manifest-digest":"{}"}},"type":"varnel container image signature"}},"optional":{{"n":{}}}}})",
          image->repository.String(), image->digest->String(), i);
      StringReader message(payload);
      auto raw = key->signer->SignMessage(&message);
      if (!raw) return Fail(raw.error());
      auto hash = CryptoNamedHash::New(signature::Hash::kSHA256);
      if (!hash) return Fail(hash.error());
      if (auto st = hash->Write(payload); !st) return Fail(st.error());
      auto entry = TLogUpload(Context::Background(), **pelto, *raw, *hash, *pem);
      if (!entry) return Fail(entry.error());
      std::vector<oci::static_::Option> opts;
      if (bundled) opts.push_back(oci::static_::WithBundle(oci::EntryToBundle(*entry)));
      auto sig = oci::static_::NewSignature(payload, Base64Encode(*raw), opts);
      if (!sig) return Fail(sig.error());
      sigs.push_back(*sig);
    }
    if (auto st = PushSignatures(**client, *image, sigs); !st) {
      return Fail(Errorf("pushing the signatures of the {} image: {}", name, st.error()));
    }
    images.push_back(image->String());
  }

  if (auto st = WriteFileAtomic(dir + "/key.pub", *pem, 0644); !st) return st;
  if (auto st = WriteFileAtomic(dir + "/log.pub", log->public_key_pem(), 0644); !st) return st;
  FakePeltoFaults slow;
  slow.delay = std::chrono::milliseconds(20);
  log->SetFaults(slow);
  return WriteFileAtomic(dir + "/bench.env",
                         fmt::format("IMAGE_BUNDLED='{}'\nIMAGE_BARE='{}'\nLOG_URL='{}'\n",
                                     images[0], images[1], log->url()),
                         0644);
}

}  // namespace
}  // namespace varnel

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: varnel_bench_verify_image_seed REGISTRY DIR\n", stderr);
    return 2;
  }
  std::unique_ptr<varnel::FakePeltoLog> log;
  if (auto st = varnel::Run(argv[1], argv[2], log); !st) {
    std::fprintf(stderr, "varnel_bench_verify_image_seed: %s\n", st.error().message().c_str());
    return 1;
  }
  // Serve until the script that started us closes our standard input.
  char buf[256];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
