// SecretBytes holds a password or decrypted key material and wipes it when
// it goes away. It is move-only so that no stray copy outlives its owner,
// and it never prints itself: there is no formatter, by design.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

class SecretBytes {
 public:
  SecretBytes() = default;
  // Copies `data`; the caller wipes its own copy.
  explicit SecretBytes(std::string_view data);
  // Takes the bytes of `data` and wipes `data`.
  static SecretBytes Take(std::string& data);

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  // An explicit copy, for the rare owner that must keep its own.
  SecretBytes Clone() const { return SecretBytes(view()); }

  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // Appends, wiping the old buffer when it has to grow.
  void Append(std::string_view more);

  // Constant-time comparison of contents (lengths are not secret).
  bool Equals(const SecretBytes& other) const;

 private:
  void Wipe();
  std::vector<unsigned char> bytes_;
};

}  // namespace varnel
