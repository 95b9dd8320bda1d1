/*
 * Keeps secret bytes in one vector and overwrites them before the memory is given up. Destruction,
 * move assignment and growth all go through Wipe, and moves leave the source empty.
 */
#include "internal/secret/secret_bytes.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace varnel {

SecretBytes::SecretBytes(std::string_view data) : bytes_(data.begin(), data.end()) {}

SecretBytes SecretBytes::Take(std::string& data) {
  SecretBytes out(data);
  // Wiping comes before clear(), which sets the size to zero and would leave nothing to overwrite.
  OPENSSL_cleanse(data.data(), data.size());
  data.clear();
  return out;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { Wipe(); }

void SecretBytes::Wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

void SecretBytes::Append(std::string_view more) {
  // Growth is done by hand because a vector that reallocates frees its old buffer with the secret
  // still in it. With 4 of 4 bytes used, adding 2 reserves max(8, 6) = 8, and the insert below
  // then fits.
  if (bytes_.size() + more.size() > bytes_.capacity()) {
    std::vector<unsigned char> grown;
    grown.reserve(std::max(bytes_.capacity() * 2, bytes_.size() + more.size()));
    grown.assign(bytes_.begin(), bytes_.end());
    Wipe();
    bytes_ = std::move(grown);
  }
  bytes_.insert(bytes_.end(), more.begin(), more.end());
}

bool SecretBytes::Equals(const SecretBytes& other) const {
  if (size() != other.size()) return false;
  if (empty()) return true;
  // The time taken does not reveal where the first difference lies.
  return CRYPTO_memcmp(data(), other.data(), size()) == 0;
}

}  // namespace varnel
