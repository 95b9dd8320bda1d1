// GetPeltoClient: a ready client of the transparency log's first-generation
// REST API for one server URL.
//
// Every request goes through one stack: the header layer (when a user agent
// or extra headers are configured), then retries (retry.h), then an HTTP
// client with keep-alives off, a 30-second connect timeout (TLS handshake
// included: curl times the two together), the HTTP client's stall limit, a
// 32 MiB cap on answers and the chosen TLS trust. With keep-alives off no
// connection is kept idle, so there is no idle timeout to apply. Operations run under their own 30-second time limit unless
// their parameters say otherwise. The URL's path prefixes every request
// path. Each call also registers the "signedCheckpoint" string format in
// the process-wide registry.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "tlog/pkg/client/options.h"
#include "tlog/pkg/generated/client/pelto_client.h"

namespace varnel::client {

// The URL's parse error, unchanged, for a URL that does not parse.
Result<std::shared_ptr<Pelto>> GetPeltoClient(std::string_view server_url,
                                              const std::vector<Option>& opts = {});

// The parts of a server URL the client uses.
struct ServerURL {
  std::string scheme;  // lower case; empty when the URL has none
  std::string host;    // with port, without user information
  std::string path;    // as written (percent escapes kept)
};
Result<ServerURL> ParseServerURL(std::string_view url);

}  // namespace varnel::client
