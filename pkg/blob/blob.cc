#include "pkg/blob/blob.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "internal/io/file.h"
#include "signing/pkg/signature/hash.h"

namespace varnel {
namespace {

Result<std::string> LoadFromEnvironment(std::string_view name) {
  // A name holding a NUL cannot be in the environment; c_str() would cut it.
  const char* value =
      name.find('\0') == std::string_view::npos ? std::getenv(std::string(name).c_str()) : nullptr;
  if (value == nullptr) return Fail(Errorf("loading URL: env var ${} not found", name));
  return std::string(value);
}

Result<std::string> LoadFromURL(const Context& ctx, std::string_view url) {
  static const HttpClient client([] {
    HttpClientOptions options;
    options.max_body_bytes = kMaxURLContentBytes;
    return options;
  }());
  auto response = client.Get(ctx, std::string(url));
  if (!response) return Fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return Fail(Errorf("loading URL: server answered with HTTP status {}", response->status));
  }
  return std::move(response->body);
}

}  // namespace

Result<std::string> LoadFileOrURL(const Context& ctx, std::string_view ref) {
  const size_t sep = ref.find("://");
  if (sep == std::string_view::npos) return ReadFile(CleanPath(ref));

  const std::string_view scheme = ref.substr(0, sep + 3);
  if (scheme == "env://") return LoadFromEnvironment(ref.substr(sep + 3));
  if (scheme == "http://" || scheme == "https://") return LoadFromURL(ctx, ref);

  auto detail = std::make_shared<UnrecognizedSchemeError>();
  detail->Scheme = std::string(scheme);
  std::string text = "loading URL: unrecognized scheme: " + detail->Scheme;
  return Fail(Error::Typed(std::move(text), std::move(detail)));
}

Result<std::string> LoadFileOrURLWithChecksum(const Context& ctx, std::string_view ref,
                                              std::string_view checksum) {
  const size_t first_colon = checksum.find(':');
  if (first_colon != std::string_view::npos &&
      checksum.find(':', first_colon + 1) != std::string_view::npos) {
    return Fail(Errorf("wrong checksum input format, must have at most 1 colon: {}", checksum));
  }

  signature::Hash hash = signature::Hash::kSHA256;
  std::string_view expected = checksum;
  if (first_colon != std::string_view::npos) {
    std::string_view algorithm = checksum.substr(0, first_colon);
    expected = checksum.substr(first_colon + 1);
    if (algorithm == "sha256") {
      hash = signature::Hash::kSHA256;
    } else if (algorithm == "sha512") {
      hash = signature::Hash::kSHA512;
    } else {
      return Fail(Errorf("unsupported checksum algorithm: {}", algorithm));
    }
  }

  auto content = LoadFileOrURL(ctx, ref);
  if (!content) return content;

  std::string computed = HexEncode(signature::Digest(hash, *content));
  if (computed.empty()) return Fail(Errorf("computing the checksum of {} failed", ref));
  if (computed != expected) {
    return Fail(Errorf("incorrect checksum for file {}: expected {} but got {}", ref, expected,
                       computed));
  }
  return content;
}

}  // namespace varnel
