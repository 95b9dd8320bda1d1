/*
 * Settles which bytes a key signs or checks and which hash goes with them. The signing and
 * verifying entry points differ only in their option type and share one template. It applies the
 * options, checks the resulting hash against the accepted list, and only then takes a supplied
 * digest or passes the message to hashMessage. No state is kept between calls, but hashing
 * consumes the caller's stream.
 */
#include "signing/pkg/signature/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "internal/base/format.h"
#include "signing/pkg/signature/evp_util.h"

namespace varnel::signature {
namespace {

// Big enough to keep the per-call overhead of the hash and of read(2) out of
// the profile, small enough to stay in the L2 cache and on the stack (a heap
// buffer of this size would be mapped and unmapped on every call).
constexpr size_t kChunkSize = 64 * 1024;

template <typename Options>
Result<ComputedDigest> ComputeDigest(Reader* message, Hash default_hash, HashList supported,
                                     const Options& opts) {
  // Options act in list order on these same two variables, so a later digest replaces an earlier
  // one. Null entries are skipped.
  std::string digest;
  SignerOpts signer_opts(default_hash);
  for (const auto& opt : opts) {
    if (!opt) continue;
    opt->ApplyDigest(digest);
    opt->ApplyCryptoSignerOpts(signer_opts);
  }
  Hash hash = signer_opts.HashFunc();
  // This check must stay ahead of the digest branch: a 32-byte digest under SHA-256 is still
  // refused when the list holds only SHA-512.
  if (!isSupportedAlg(hash, supported)) {
    std::vector<std::string> names;
    for (Hash h : *supported) names.push_back(HashName(h));
    return Fail(Errorf("unsupported hash algorithm: {} not in {}", Quote(HashName(hash)),
                       FormatList(names)));
  }
  if (!digest.empty()) {
    // With kNone there is no size to compare, so a non-empty digest of any length passes.
    if (hash != Hash::kNone && digest.size() != HashSize(hash)) {
      return Fail(Error::New("unexpected length of digest for hash function specified"));
    }
    return ComputedDigest{std::move(digest), hash};
  }
  auto hashed = hashMessage(message, hash);
  if (!hashed) return Fail(hashed.error());
  return ComputedDigest{std::move(*hashed), hash};
}

}  // namespace

bool isSupportedAlg(Hash hash, HashList supported) {
  if (!supported) return true;
  return std::find(supported->begin(), supported->end(), hash) != supported->end();
}

Result<std::string> hashMessage(Reader* message, Hash hash) {
  if (message == nullptr) return Fail(Error::New("message cannot be nil"));
  if (hash == Hash::kNone) return ReadAll(*message);
  const EVP_MD* md = MessageDigest(hash);
  if (md == nullptr) return Fail(Errorf("unsupported hash function {}", HashName(hash)));
  openssl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return Fail(Error::New("hashing message: initialising the hash failed"));
  }
  char buffer[kChunkSize];
  for (;;) {
    auto n = message->Read(buffer, kChunkSize);
    if (!n) return Fail(Errorf("hashing message: {}", n.error()));
    // A read of zero bytes marks the end of the stream; shorter reads than the buffer simply go
    // round again.
    if (*n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer, *n) != 1) {
      return Fail(Error::New("hashing message: hash update failed"));
    }
  }
  // The final call writes straight into this string, so it needs its full size beforehand; len
  // then sets the length actually written.
  std::string out(EVP_MD_get_size(md), '\0');
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1) {
    return Fail(Error::New("hashing message: hash finalisation failed"));
  }
  out.resize(len);
  return out;
}

Result<ComputedDigest> ComputeDigestForSigning(Reader* message, Hash default_hash,
                                               HashList supported, const SignOptions& opts) {
  return ComputeDigest(message, default_hash, supported, opts);
}

Result<ComputedDigest> ComputeDigestForVerifying(Reader* message, Hash default_hash,
                                                 HashList supported, const VerifyOptions& opts) {
  return ComputeDigest(message, default_hash, supported, opts);
}

}  // namespace varnel::signature
