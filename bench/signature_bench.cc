// The signing library beside the backend called directly: SignMessage and
// VerifySignature per key family against the same operation written straight
// on OpenSSL (or libsodium for Ed25519ph), and hashing a 1 GiB file through
// the digest rule against `openssl dgst -sha256` on the same file.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "internal/base/context.h"
#include "internal/process/process.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/signature/digest.h"
#include "signing/pkg/signature/ecdsa.h"
#include "signing/pkg/signature/ed25519.h"
#include "signing/pkg/signature/ed25519ph.h"
#include "signing/pkg/signature/rsa_pkcs1v15.h"
#include "signing/pkg/signature/rsa_pss.h"

namespace varnel::signature {
namespace {

// Times signing, verifying and file hashing through the library beside the same work done on the
// backends directly. The family benchmarks turn state.range(0) back into a Family, prepare their
// record or key before the timing loop, and then sign or verify the one shared Message(). Both
// sides take their keys from KeyFor, so within a process they work with identical key material.
// The two 1 GiB benchmarks share the file that BigFile() writes on first use.
enum Family { kECDSA, kRSA, kPSS, kEd25519, kEd25519ph };

const std::string& Message() {
  static const std::string m = [] {
    std::string s(1024, '\0');
    // The fixed seed gives the same 1024 bytes in every run, because the standard prescribes the
    // output of mt19937.
    std::mt19937 rng(1);
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  }();
  return m;
}

// The first call generates all three keys, whichever family is asked for, since control passes
// every static before the switch. Callers therefore fetch keys ahead of their timing loop. PKCS #1
// v1.5 and PSS share the RSA key, and both Ed25519 forms share the Ed25519 key.
PrivateKey KeyFor(Family f) {
  static const PrivateKey ec = PrivateKey::Adopt(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  // EVP_PKEY_Q_keygen is variadic and reads the RSA bit count as a size_t, so a plain int literal
  // would have the wrong type here.
  static const PrivateKey rsa =
      PrivateKey::Adopt(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  static const PrivateKey ed = PrivateKey::Adopt(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  switch (f) {
    case kECDSA:
      return ec;
    case kRSA:
    case kPSS:
      return rsa;
    default:
      return ed;
  }
}

std::shared_ptr<SignerVerifier> RecordFor(Family f) {
  PrivateKey k = KeyFor(f);
  switch (f) {
    case kECDSA:
      return *LoadECDSASignerVerifier(k, Hash::kSHA256);
    case kRSA:
      return *LoadRSAPKCS1v15SignerVerifier(k, Hash::kSHA256);
    case kPSS:
      return *LoadRSAPSSSignerVerifier(k, Hash::kSHA256, std::nullopt);
    case kEd25519:
      return *LoadED25519SignerVerifier(k);
    case kEd25519ph:
      return *LoadED25519phSignerVerifier(k);
  }
  // Reached only for a value outside the enum; the registered arguments each match a case above.
  return nullptr;
}

// --- Direct backend calls: what a caller would write without the library.

std::string Sha256(const std::string& m) {
  std::string d(32, '\0');
  unsigned int len = 0;
  EVP_Digest(m.data(), m.size(), reinterpret_cast<unsigned char*>(d.data()), &len, EVP_sha256(),
             nullptr);
  return d;
}

// Leaves the context untouched for ECDSA, so the digest-based families can share one code path. It
// has to run after the sign or verify init, because the padding settings belong to an initialised
// operation.
void SetupRSA(EVP_PKEY_CTX* ctx, Family f) {
  if (f == kRSA) {
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    // Naming the digest makes PKCS #1 v1.5 wrap the 32 bytes in a DigestInfo; without it the bare
    // digest would be padded and the signature would be a different one.
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  } else if (f == kPSS) {
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
  }
}

std::string DirectSign(Family f, EVP_PKEY* key, const unsigned char* sodium_sk) {
  const std::string& m = Message();
  // Room for the largest result: RSA-2048 gives 256 bytes, Ed25519 64, and a DER-encoded P-256
  // signature at most 72. len goes in as the capacity and comes back as the length written, to
  // which the string is cut at the end.
  std::string sig(512, '\0');
  size_t len = sig.size();
  auto* out = reinterpret_cast<unsigned char*>(sig.data());
  if (f == kEd25519) {
    openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // No digest is named, because Ed25519 does its own hashing and OpenSSL rejects a separate one.
    EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key, nullptr);
    EVP_DigestSign(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(m.data()),
                   m.size());
  } else if (f == kEd25519ph) {
    crypto_sign_ed25519ph_state st;
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, reinterpret_cast<const unsigned char*>(m.data()), m.size());
    // libsodium reports the length through an unsigned long long pointer, which is a distinct type
    // from size_t, hence the extra variable.
    unsigned long long l = 0;
    crypto_sign_ed25519ph_final_create(&st, out, &l, sodium_sk);
    len = l;
  } else {
    std::string d = Sha256(m);
    openssl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    EVP_PKEY_sign_init(ctx.get());
    SetupRSA(ctx.get(), f);
    EVP_PKEY_sign(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(d.data()),
                  d.size());
  }
  sig.resize(len);
  return sig;
}

bool DirectVerify(Family f, EVP_PKEY* key, const unsigned char* sodium_pk,
                  const std::string& sig) {
  const std::string& m = Message();
  const auto* s = reinterpret_cast<const unsigned char*>(sig.data());
  if (f == kEd25519) {
    openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key, nullptr);
    return EVP_DigestVerify(ctx.get(), s, sig.size(),
                            reinterpret_cast<const unsigned char*>(m.data()), m.size()) == 1;
  }
  if (f == kEd25519ph) {
    crypto_sign_ed25519ph_state st;
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, reinterpret_cast<const unsigned char*>(m.data()), m.size());
    // libsodium signals a valid signature with 0, where OpenSSL uses 1. The call takes no length
    // and reads 64 bytes, the size DirectSign produces for this family.
    return crypto_sign_ed25519ph_final_verify(&st, s, sodium_pk) == 0;
  }
  std::string d = Sha256(m);
  openssl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  EVP_PKEY_verify_init(ctx.get());
  SetupRSA(ctx.get(), f);
  return EVP_PKEY_verify(ctx.get(), s, sig.size(), reinterpret_cast<const unsigned char*>(d.data()),
                         d.size()) == 1;
}

struct SodiumKey {
  unsigned char pk[32], sk[64];
};

// Expects an Ed25519 key, whose raw private key is the 32-byte seed. Expanding that seed gives
// libsodium the same key pair that OpenSSL holds.
SodiumKey SodiumKeyFor(const PrivateKey& k) {
  SodiumKey out{};
  // Repeated calls are fine: sodium_init returns 1 when the library is already initialised, and
  // only a negative result is a failure.
  if (sodium_init() < 0) std::abort();
  unsigned char seed[32];
  size_t len = 32;
  EVP_PKEY_get_raw_private_key(k.evp(), seed, &len);
  crypto_sign_ed25519_seed_keypair(out.pk, out.sk, seed);
  return out;
}

// --- The benchmarks.

void BM_SignMessage(benchmark::State& state) {
  auto f = static_cast<Family>(state.range(0));
  auto record = RecordFor(f);
  for (auto _ : state) {
    // Signing consumes the reader, so each pass needs a new one.
    StringReader m(Message());
    auto sig = record->SignMessage(&m);
    if (!sig) state.SkipWithError(sig.error().message().c_str());
    benchmark::DoNotOptimize(sig);
  }
}

void BM_DirectSign(benchmark::State& state) {
  auto f = static_cast<Family>(state.range(0));
  PrivateKey key = KeyFor(f);
  // Made for every family, though only Ed25519ph reads it.
  SodiumKey sk = SodiumKeyFor(KeyFor(kEd25519));
  for (auto _ : state) {
    auto sig = DirectSign(f, key.evp(), sk.sk);
    benchmark::DoNotOptimize(sig);
  }
}

void BM_VerifySignature(benchmark::State& state) {
  auto f = static_cast<Family>(state.range(0));
  auto record = RecordFor(f);
  // The signature is made once, ahead of the loop, so only verification is timed.
  StringReader m0(Message());
  std::string sig = *record->SignMessage(&m0);
  for (auto _ : state) {
    StringReader s(sig), m(Message());
    auto ok = record->VerifySignature(&s, &m);
    if (!ok) state.SkipWithError(ok.error().message().c_str());
  }
}

// Ed25519ph with only the SHA-512 digest at hand (as the log's checks
// verify): the digest path, beside BM_DirectVerify's libsodium over the
// message.
void BM_VerifyEd25519phDigest(benchmark::State& state) {
  auto record = RecordFor(kEd25519ph);
  StringReader m0(Message());
  std::string sig = *record->SignMessage(&m0);
  std::string digest(64, '\0');
  crypto_hash_sha512(reinterpret_cast<unsigned char*>(digest.data()),
                     reinterpret_cast<const unsigned char*>(Message().data()), Message().size());
  for (auto _ : state) {
    StringReader s(sig);
    // With a null message the record has only the 64-byte digest to work from, so the message is
    // not hashed inside the loop.
    auto ok = record->VerifySignature(&s, nullptr, {WithDigest(digest)});
    if (!ok) state.SkipWithError(ok.error().message().c_str());
  }
}
BENCHMARK(BM_VerifyEd25519phDigest);

void BM_DirectVerify(benchmark::State& state) {
  auto f = static_cast<Family>(state.range(0));
  PrivateKey key = KeyFor(f);
  SodiumKey sk = SodiumKeyFor(KeyFor(kEd25519));
  std::string sig = DirectSign(f, key.evp(), sk.sk);
  for (auto _ : state) {
    // The temporary from Public() lives until the whole condition is evaluated, which keeps the
    // pointer from evp() valid during the call.
    if (!DirectVerify(f, key.Public().evp(), sk.pk, sig)) state.SkipWithError("verify failed");
  }
}

// Starts without an arrow so that it can follow one. The enum's numbers become the labels, from
// family:0 for ECDSA to family:4 for Ed25519ph, so reordering Family relabels the results.
#define FAMILIES                                                                           \
  ArgName("family")->Arg(kECDSA)->Arg(kRSA)->Arg(kPSS)->Arg(kEd25519)->Arg(kEd25519ph)
BENCHMARK(BM_SignMessage)->FAMILIES;
BENCHMARK(BM_DirectSign)->FAMILIES;
BENCHMARK(BM_VerifySignature)->FAMILIES;
BENCHMARK(BM_DirectVerify)->FAMILIES;

// A 1 GiB file of pseudo-random bytes, written once per run and removed at
// exit; read from the page cache by both contenders.
const std::string& BigFile() {
  // Never destroyed, so that the exit handler below can still name it.
  static const std::string* const path = [] {
    // The process id keeps runs that overlap from writing to the same file.
    auto p = std::filesystem::temp_directory_path() /
             ("varnel-bench-1g-" + std::to_string(getpid()));
    std::ofstream out(p, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    std::mt19937_64 rng(7);
    for (auto& c : chunk) c = static_cast<char>(rng());
    for (int i = 0; i < 1024; ++i) {
      // Changes one byte per 1 MiB chunk so the 1024 chunks are not plain copies; pass 300, for
      // example, sets byte 300 to 300 mod 256 = 44.
      chunk[i] = static_cast<char>(i);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    return new std::string(p.string());
  }();
  static const bool cleanup_registered = [] {
    std::atexit([] {
      // The error_code overload reports failure without throwing, and an exception leaving an exit
      // handler would terminate the process.
      std::error_code ec;
      std::filesystem::remove(*path, ec);
    });
    return true;
  }();
  (void)cleanup_registered;
  return *path;
}

// Linux gives this peak in KiB. It never falls, so the difference of two readings shows only
// growth beyond the earlier peak.
long MaxRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void BM_HashFile1GiB(benchmark::State& state) {
  const std::string& path = BigFile();
  // Read after BigFile() returns, so memory used to write the file does not count as growth.
  long rss_before = MaxRssKiB();
  for (auto _ : state) {
    auto file = FileReader::Open(path);
    auto d = ComputeDigestForSigning(&*file, Hash::kSHA256, std::nullopt, {});
    if (!d) state.SkipWithError(d.error().message().c_str());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{1} << 30));
  // Growth of the peak resident size while hashing: stays at the chunk size.
  state.counters["rss_growth_KiB"] = static_cast<double>(MaxRssKiB() - rss_before);
}

void BM_OpenSSLDgstFile1GiB(benchmark::State& state) {
  ProcessSpec dgst;
  dgst.program = "openssl";
  dgst.args = {"dgst", "-sha256", BigFile()};
  for (auto _ : state) {
    auto run = RunProcess(Context::Background(), dgst);
    if (!run || !run->Succeeded()) state.SkipWithError("openssl dgst failed");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t{1} << 30));
}

// Wall-clock time is needed for the pair, as the openssl child's work does not appear in this
// process's own CPU time.
BENCHMARK(BM_HashFile1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_OpenSSLDgstFile1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace varnel::signature
