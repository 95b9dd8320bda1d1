// Verifying the 100 signatures of one image on the worker pool, with 1, 10
// and as many workers as processors side by side:
//   - with log bundles, checked offline (the signature and the signed entry
//     timestamp of each), beside OpenSSL verifying the same 100 signatures
//     directly on one thread as the floor;
//   - without bundles, each signature searched in the loopback log, which
//     waits 20 ms before every answer, so the pool's width is what counts.
// The set is held in memory (the registry reads are measured by
// signature_sets_bench.cc); the log entries are made once per run.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/openssl/owned.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/check_opts.h"
#include "pkg/varnel/keys/named_hash.h"
#include "pkg/varnel/legacy_trust.h"
#include "pkg/varnel/test_util.h"
#include "pkg/varnel/tlog.h"
#include "pkg/varnel/verify.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "testing/fake_pelto_log.h"
#include "testing/test_pki.h"
#include "tlog/pkg/client/pelto_client.h"
#include "tlog/pkg/types/kinds/kinds.h"

namespace varnel {
namespace {

// Times verifying 100 signatures over one image digest on a worker pool, beside plain OpenSSL
// calls. Get() builds a process-wide Fixture on first use: it starts a local log, signs and
// uploads every payload, and keeps the same signatures in two sets, with and without log bundles.
// The pool benchmarks check the fixture's error, choose a set and matching CheckOpts, and leave
// the timed loop to RunPool. The log stays up for the life of the fixture, because the online
// search queries it.
constexpr int kSignatures = 100;

// Element i of payloads and of raw_sigs belong together, and both sets are built in that order.
// log owns the running server that pelto talks to, so the two are kept together. Nothing else here
// may be relied on unless error is empty.
struct Fixture {
  std::unique_ptr<FakePeltoLog> log;
  std::shared_ptr<client::Pelto> pelto;
  std::shared_ptr<const TrustedTransparencyLogPubKeys> log_keys;
  TestSigner key;
  ociimage::Hash digest;
  std::vector<std::string> payloads;
  std::vector<std::string> raw_sigs;
  oci::SignaturesPtr with_bundles;
  oci::SignaturesPtr without_bundles;
  std::string error;
};

const Fixture& Get() {
  static const Fixture fixture = [] {
    Fixture f;
    // Moves the half-built fixture out, so it is only fit for use as a return expression; f must
    // not be read afterwards.
    auto fail = [&f](const Error& e) {
      f.error = e.message();
      return std::move(f);
    };
    types::kinds::RegisterKinds();
    FakePeltoLogOptions options;
    options.canonicalize = KindsCanonicalBody;
    auto log = FakePeltoLog::Start(options);
    if (!log) return fail(log.error());
    f.log = std::move(*log);
    auto pelto = client::GetPeltoClient(f.log->url());
    if (!pelto) return fail(pelto.error());
    f.pelto = *pelto;
    auto keys = std::make_shared<TrustedTransparencyLogPubKeys>();
    // The log's own key is registered as active, so that what this log signs can be checked
    // against log_keys.
    if (auto st = keys->AddTransparencyLogPubKey(f.log->public_key_pem(), tuf::StatusKind::kActive);
        !st) {
      return fail(st.error());
    }
    f.log_keys = keys;
    auto key = GenerateTestSigner();
    if (!key) return fail(key.error());
    f.key = *key;
    auto pub = f.key.signer->PublicKey();
    if (!pub) return fail(pub.error());
    auto pem = MarshalPublicKeyToPEM(*pub);
    if (!pem) return fail(pem.error());
    f.digest = registry::Sha256("the benchmark image");

    std::vector<oci::SignaturePtr> bundled;
    std::vector<oci::SignaturePtr> bare;
    for (int i = 0; i < kSignatures; ++i) {
      // Doubled braces come out of fmt as single ones. The counter n makes every payload
      // different, which gives 100 distinct signatures and log entries rather than one repeated.
      const std::string payload = fmt::format(
          R"({{"critical":{{"identity":{{"docker-reference":"bench/app"}},"image":{{"docker-manifest-digest":"{}"}},"type":"varnel container image signature"}},"optional":{{"n":{}}}}})",
          f.digest.String(), i);
      StringReader message(payload);
      auto raw = f.key.signer->SignMessage(&message);
      if (!raw) return fail(raw.error());
      // The hash accumulates what is written to it, so each payload gets a new one.
      auto hash = CryptoNamedHash::New(signature::Hash::kSHA256);
      if (!hash) return fail(hash.error());
      if (auto st = hash->Write(payload); !st) return fail(st.error());
      auto entry = TLogUpload(Context::Background(), *f.pelto, *raw, *hash, *pem);
      if (!entry) return fail(entry.error());
      auto with = oci::static_::NewSignature(
          payload, Base64Encode(*raw), {oci::static_::WithBundle(oci::EntryToBundle(*entry))});
      // The same payload and signature as above, without the bundle, so the two sets differ only
      // in how the log entry has to be found.
      auto without = oci::static_::NewSignature(payload, Base64Encode(*raw));
      if (!with) return fail(with.error());
      if (!without) return fail(without.error());
      bundled.push_back(*with);
      bare.push_back(*without);
      f.payloads.push_back(payload);
      f.raw_sigs.push_back(*raw);
    }
    f.with_bundles = internal::fakeOCISignatures(std::move(bundled));
    f.without_bundles = internal::fakeOCISignatures(std::move(bare));
    return f;
  }();
  return fixture;
}

void RunPool(benchmark::State& state, const oci::SignaturesPtr& set, const CheckOpts& co) {
  const Fixture& f = Get();
  for (auto _ : state) {
    auto r = internal::verifySignatures(Context::Background(), *set, f.digest, co);
    // A shortfall counts as failure: 99 verified signatures stop the run, since a pass that did
    // less work would otherwise pass for a faster one.
    if (!r || r->Signatures.size() != kSignatures) {
      state.SkipWithError(r ? "not every signature verified" : r.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->Signatures.data());
  }
  state.SetItemsProcessed(state.iterations() * kSignatures);
}

void BM_VerifyImageLogBundles(benchmark::State& state) {
  const Fixture& f = Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  CheckOpts co;
  co.SigVerifier = f.key.signer;
  co.PeltoPubKeys = f.log_keys;
  // No log client is set in these options, so the proof of logging has to come from the bundles.
  co.Offline = true;
  co.MaxWorkers = static_cast<int>(state.range(0));
  RunPool(state, f.with_bundles, co);
}

// The floor: the same 100 signatures checked by OpenSSL directly, one after
// another, with nothing else around them.
void BM_VerifyImageOpenSSLFloor(benchmark::State& state) {
  const Fixture& f = Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  // key is borrowed from pub, which therefore has to stay in scope until the loop ends.
  auto pub = f.key.signer->PublicKey();
  EVP_PKEY* key = pub->evp();
  for (auto _ : state) {
    for (int i = 0; i < kSignatures; ++i) {
      openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
      // Naming SHA256 makes EVP_DigestVerify hash the payload itself, so the floor includes
      // hashing as well as the public-key operation.
      EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr);
      const auto& sig = f.raw_sigs[i];
      const auto& msg = f.payloads[i];
      if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()),
                           sig.size(), reinterpret_cast<const unsigned char*>(msg.data()),
                           msg.size()) != 1) {
        state.SkipWithError("openssl refused a signature");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kSignatures);
}

void BM_VerifyImageOnlineSearch(benchmark::State& state) {
  const Fixture& f = Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  FakePeltoFaults slow;
  slow.delay = std::chrono::milliseconds(20);
  // Set only after Get() has returned: with the delay already active, the 100 uploads would take
  // at least 100 x 20 ms = 2 s more.
  f.log->SetFaults(slow);
  CheckOpts co;
  co.SigVerifier = f.key.signer;
  co.PeltoPubKeys = f.log_keys;
  co.PeltoClient = f.pelto;
  co.MaxWorkers = static_cast<int>(state.range(0));
  RunPool(state, f.without_bundles, co);
  // Clears the delay for whatever uses the shared log next. RunPool reports failure by returning
  // normally, so this line is reached then too.
  f.log->SetFaults({});
}

// The last width falls back to one worker when hardware_concurrency returns 0 for an unknown
// count. Real time is used because the work and the waiting happen on pool threads.
void Workers(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(10)->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  b->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_VerifyImageLogBundles)->Apply(Workers);
// Takes no worker argument and needs no wall-clock timing, as all its work runs on the calling
// thread.
BENCHMARK(BM_VerifyImageOpenSSLFloor)->Unit(benchmark::kMillisecond);
// One pass is enough for a delay this large: if each signature needs at least one answer, a single
// worker waits 2 s or more, and ten workers share that down to about 0.2 s.
BENCHMARK(BM_VerifyImageOnlineSearch)->Apply(Workers)->Iterations(1);

}  // namespace
}  // namespace varnel
