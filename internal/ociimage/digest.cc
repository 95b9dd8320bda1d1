#include "internal/ociimage/digest.h"

#include <openssl/evp.h>

#include <utility>

#include "internal/encoding/encoding.h"
#include "internal/openssl/owned.h"

namespace varnel::ociimage {
namespace {

const EVP_MD* MdFor(std::string_view algorithm) {
  return algorithm == "sha256" ? EVP_sha256() : nullptr;
}

}  // namespace

struct Hasher::State {
  std::string algorithm;
  openssl::EvpMdCtxPtr ctx;
};

Hasher::Hasher(std::unique_ptr<State> state) : state_(std::move(state)) {}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

Result<Hasher> Hasher::For(std::string_view algorithm) {
  const EVP_MD* md = MdFor(algorithm);
  if (md == nullptr)
    return Fail(Errorf("unsupported digest algorithm {:?}", std::string(algorithm)));
  auto state = std::make_unique<State>();
  state->algorithm = std::string(algorithm);
  state->ctx.reset(EVP_MD_CTX_new());
  if (!state->ctx || EVP_DigestInit_ex(state->ctx.get(), md, nullptr) != 1) {
    return Fail(Error::New("digest: cannot initialise the hash"));
  }
  return Hasher(std::move(state));
}

void Hasher::Update(std::string_view data) {
  EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size());
}

Hash Hasher::Finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), out, &n);
  return Hash{state_->algorithm,
              HexEncode(std::string_view(reinterpret_cast<const char*>(out), n))};
}

Result<HashedSize> Sha256Reader(Reader& reader) {
  auto h = Hasher::For("sha256");
  if (!h) return Fail(h.error());
  HashedSize out;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    auto n = reader.Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    h->Update(std::string_view(buf.data(), *n));
    out.size += static_cast<int64_t>(*n);
  }
  out.digest = h->Finish();
  return out;
}

VerifyingReader::VerifyingReader(std::unique_ptr<Reader> inner, Hash want, int64_t size,
                                 Hasher hasher)
    : inner_(std::move(inner)), want_(std::move(want)), size_(size), hasher_(std::move(hasher)) {}

Result<std::unique_ptr<VerifyingReader>> VerifyingReader::New(std::unique_ptr<Reader> inner,
                                                              Hash want, int64_t size) {
  auto hasher = Hasher::For(want.algorithm);
  if (!hasher) return Fail(hasher.error());
  return std::unique_ptr<VerifyingReader>(
      new VerifyingReader(std::move(inner), std::move(want), size, std::move(*hasher)));
}

Result<size_t> VerifyingReader::Read(char* buffer, size_t size) {
  if (done_ || size == 0) return 0;
  // Ask for one byte past the declared end so an over-long blob shows itself
  // without being read further.
  if (size_ >= 0) {
    uint64_t left = static_cast<uint64_t>(size_ - read_) + 1;
    if (size > left) size = static_cast<size_t>(left);
  }
  auto n = inner_->Read(buffer, size);
  if (!n) return Fail(n.error());
  if (*n == 0) {
    done_ = true;
    if (size_ >= 0 && read_ != size_) {
      return Fail(Errorf("blob {}: {} bytes, declared {}", want_.String(), read_, size_));
    }
    Hash got = hasher_.Finish();
    if (got != want_)
      return Fail(Errorf("blob {}: content has digest {}", want_.String(), got.String()));
    return 0;
  }
  read_ += static_cast<int64_t>(*n);
  if (size_ >= 0 && read_ > size_) {
    done_ = true;
    return Fail(Errorf("blob {}: more than the declared {} bytes", want_.String(), size_));
  }
  hasher_.Update(std::string_view(buffer, *n));
  return *n;
}

}  // namespace varnel::ociimage
