#include "internal/openssl/error.h"

#include <array>
#include <string>

#include <openssl/err.h>

namespace varnel::openssl {

Error OpensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error::New(std::string(what));
  std::array<char, 256> reason{};
  ERR_error_string_n(code, reason.data(), reason.size());
  return Error::New(std::string(what) + ": " + reason.data());
}

}  // namespace varnel::openssl
