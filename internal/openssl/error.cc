/*
 * Turns the calling thread's OpenSSL error queue into one line of text or an Error. Both readers
 * take the oldest entry and then drop the rest, so a later failure is not reported with a stale
 * reason.
 */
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

std::string TakeReasonText(std::string_view fallback) {
  const char* data = nullptr;
  int flags = 0;
  // What data points to is printable text only when flags has ERR_TXT_STRING set.
  unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
  // The attached text lives in the queue: copy it before clearing.
  std::string attached = data != nullptr && (flags & ERR_TXT_STRING) ? data : "";
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  // A code with no known reason string gets the fallback, still followed by any attached text.
  std::string text = reason != nullptr ? reason : std::string(fallback);
  if (!attached.empty()) text += " (" + attached + ")";
  return text;
}

Error OpensslError(std::string_view what) {
  std::string reason = TakeReason("");
  if (reason.empty()) return Error::New(std::string(what));
  return Error::New(std::string(what) + ": " + reason);
}

}  // namespace varnel::openssl
