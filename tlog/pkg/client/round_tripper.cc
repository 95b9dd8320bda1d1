/*
 * Adds the configured User-Agent and extra headers to a request before passing it to the next
 * round tripper. createRoundTripper puts this layer in place when one of the two options is set;
 * otherwise requests go straight to the inner one.
 */
#include "internal/base/strings.h"
#include "tlog/pkg/client/round_tripper.h"

#include <algorithm>

namespace varnel::client {
namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}


}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  // A name with a character outside the token set, such as a space, is returned unchanged and not
  // repaired.
  if (!std::all_of(out.begin(), out.end(), [](unsigned char c) { return IsTokenChar(c); })) {
    return out;
  }
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Each hyphen starts a new word, so "x-extra" becomes "X-Extra".
    upper = c == '-';
  }
  return out;
}

Result<HttpResponse> roundTripper::RoundTrip(const Context& ctx, HttpRequest& request) const {
  std::erase_if(request.headers, [](const auto& h) { return EqualFoldAscii(h.first, "User-Agent"); });
  request.headers.emplace_back("User-Agent", UserAgent);
  if (Headers) {
    for (const auto& [name, values] : *Headers) {
      const std::string key = CanonicalHeaderKey(name);
      // Appended after the values already present under the same name.
      auto last = std::find_if(request.headers.rbegin(), request.headers.rend(),
                               [&](const auto& h) { return EqualFoldAscii(h.first, key); });
      // base() of the reverse iterator points just behind the last match, which is the insertion
      // point.
      auto at = last == request.headers.rend() ? request.headers.end() : last.base();
      for (const auto& v : values) {
        // Inserting can invalidate iterators, so the position is taken from the result and moved
        // on, which keeps the values in order.
        at = request.headers.emplace(at, key, v);
        ++at;
      }
    }
  }
  return inner_->RoundTrip(ctx, request);
}

std::shared_ptr<const restclient::RoundTripper> createRoundTripper(
    std::shared_ptr<const restclient::RoundTripper> inner, const options& o) {
  if (o.UserAgent.empty() && !o.Headers) return inner;
  return std::make_shared<roundTripper>(std::move(inner), o.UserAgent, o.Headers);
}

}  // namespace varnel::client
