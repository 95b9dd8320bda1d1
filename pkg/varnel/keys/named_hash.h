// A running hash that names its function, as the engine takes an artifact's
// digest for a hashed log entry. CryptoNamedHash is the plain running hash
// of one standard function; SHA256NamedHash lends another running hash out
// as a SHA-256 one, whatever that hash says of itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/signature/hash.h"

namespace varnel {

class NamedHash {
 public:
  virtual ~NamedHash() = default;
  // Block size of the hash function in bytes.
  virtual size_t BlockSize() const = 0;
  virtual signature::Hash HashFunc() const = 0;
  // Back to the state of no bytes hashed.
  virtual void Reset() = 0;
  // Digest size in bytes.
  virtual size_t Size() const = 0;
  // `prefix` followed by the digest of what was hashed so far; hashing may
  // go on afterwards.
  virtual std::string Sum(std::string_view prefix = {}) const = 0;
  // Adds bytes; the count of bytes taken.
  virtual Result<size_t> Write(std::string_view data) = 0;
};

class CryptoNamedHash final : public NamedHash {
 public:
  // Fails for kNone and hashes the build does not know.
  static Result<CryptoNamedHash> New(signature::Hash hash);

  size_t BlockSize() const override;
  signature::Hash HashFunc() const override { return hash_type_; }
  void Reset() override;
  size_t Size() const override;
  std::string Sum(std::string_view prefix = {}) const override;
  Result<size_t> Write(std::string_view data) override;

 private:
  CryptoNamedHash(signature::Hash hash, openssl::EvpMdCtxPtr ctx)
      : hash_type_(hash), ctx_(std::move(ctx)) {}

  signature::Hash hash_type_;
  openssl::EvpMdCtxPtr ctx_;
};

// `hash` must outlive the wrapper; every operation but HashFunc is its.
class SHA256NamedHash final : public NamedHash {
 public:
  explicit SHA256NamedHash(NamedHash& hash) : hash_(&hash) {}

  size_t BlockSize() const override { return hash_->BlockSize(); }
  signature::Hash HashFunc() const override { return signature::Hash::kSHA256; }
  void Reset() override { hash_->Reset(); }
  size_t Size() const override { return hash_->Size(); }
  std::string Sum(std::string_view prefix = {}) const override { return hash_->Sum(prefix); }
  Result<size_t> Write(std::string_view data) override { return hash_->Write(data); }

 private:
  NamedHash* hash_;
};

}  // namespace varnel
