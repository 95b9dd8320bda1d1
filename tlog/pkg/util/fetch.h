// An artifact given either as bytes or as an http(s) URL to fetch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/io/reader.h"

namespace varnel::util {

// The largest artifact body fetched: the answer is held in memory whole.
inline constexpr uint64_t kMaxArtifactBytes = uint64_t{128} << 20;  // 128 MiB

// With an empty URL, a stream over `content` (no network). Otherwise a GET
// of the URL through the one HTTP client (http and https only, also across
// redirects; 30 seconds overall; bodies over kMaxArtifactBytes refused),
// with the body as the stream. A status outside 2xx fails with "error
// received while fetching artifact '<url>': <code and reason>"; transport
// errors come back unchanged.
Result<std::unique_ptr<Reader>> FileOrURLReadCloser(const Context& ctx, std::string_view url,
                                                    std::string content);

}  // namespace varnel::util
