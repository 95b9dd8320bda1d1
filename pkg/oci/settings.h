// The storage model's settings and fixed limits: the payload size limit
// (VARNEL_MAX_ATTACHMENT_SIZE), the Docker media-type switch
// (VARNEL_DOCKER_MEDIA_TYPES), the creation time of new images
// (SOURCE_DATE_EPOCH), and the two errors of the limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/base/error.h"

namespace varnel::oci {

// At most this many signatures in a set read from a registry or a layout.
inline constexpr int64_t kMaxLayers = 1000;
// The default payload size limit: 128 MiB.
inline constexpr uint64_t kDefaultMaxLayerSize = 134217728;

// "number of layers (%d) exceeded the limit (%d)"; find with As<>().
struct MaxLayersExceeded : ErrorDetail {
  int64_t value = 0;
  int64_t maximum = 0;
};
Error NewMaxLayersExceeded(int64_t value, int64_t maximum);

// "size of layer (%d) exceeded the limit (%d)"; find with As<>().
struct MaxLayerSizeExceeded : ErrorDetail {
  uint64_t value = 0;
  uint64_t maximum = 0;
};
Error NewMaxLayerSizeExceeded(uint64_t value, uint64_t maximum);

// Refuses a payload larger than the limit: 128 MiB, or the human-readable
// size in VARNEL_MAX_ATTACHMENT_SIZE when it is set and parses.
Status CheckSize(uint64_t size);

// A human-readable size ("10MB", "10MiB", "1.5k", "1,000", "2 GIB"); none
// when it does not parse or reaches 2^64 bytes.
std::optional<uint64_t> ParseHumanSize(std::string_view text);

// True when VARNEL_DOCKER_MEDIA_TYPES holds a boolean that reads true.
bool DockerMediaTypes();

// The time stamped into created images: SOURCE_DATE_EPOCH seconds after the
// epoch when set, else now. An unparsable value fails with
// "SOURCE_DATE_EPOCH should be the number of seconds since January 1st 1970,
// 00:00 UTC, got: ...".
Result<std::chrono::system_clock::time_point> Now();

}  // namespace varnel::oci
