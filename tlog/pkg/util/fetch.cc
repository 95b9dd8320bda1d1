/*
 * Gives the caller one kind of in-memory stream, whether the artifact came as bytes or has to be
 * fetched with a GET.
 */
#include "tlog/pkg/util/fetch.h"

#include <chrono>

#include "internal/httpclient/httpclient.h"

namespace varnel::util {

Result<std::unique_ptr<Reader>> FileOrURLReadCloser(const Context& ctx, std::string_view url,
                                                    std::string content) {
  // A URL takes precedence: `content` is used only when there is none.
  if (url.empty()) return std::make_unique<StringReader>(StringReader::Owning(std::move(content)));
  HttpClientOptions options;
  options.timeout = std::chrono::seconds(30);
  options.max_body_bytes = kMaxArtifactBytes;
  HttpClient client(options);
  auto response = client.Get(ctx, std::string(url));
  if (!response) return Fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return Fail(Errorf("error received while fetching artifact '{}': {}", url,
                       response->StatusLine()));
  }
  // The body moves into the reader, which must outlive the local response.
  return std::make_unique<StringReader>(StringReader::Owning(std::move(response->body)));
}

}  // namespace varnel::util
