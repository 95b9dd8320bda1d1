#include "internal/openssl/error.h"

#include <array>
#include <string>

#include <openssl/err.h>

namespace varnel::openssl {

std::string TakeReason(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  std::array<char, 256> reason{};
  ERR_error_string_n(code, reason.data(), reason.size());
  return reason.data();
}

Error OpensslError(std::string_view what) {
  std::string reason = TakeReason("");
  if (reason.empty()) return Error::New(std::string(what));
  return Error::New(std::string(what) + ": " + reason);
}

}  // namespace varnel::openssl
