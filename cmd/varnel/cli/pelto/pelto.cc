/*
 * Creates the transparency-log client for a URL, attaching the user agent from uaString() to its
 * requests.
 */
#include "cmd/varnel/cli/pelto/pelto.h"

#include "cmd/varnel/cli/options/tables.h"
#include "tlog/pkg/client/pelto_client.h"

namespace varnel::cli::pelto {

Result<std::shared_ptr<client::Pelto>> NewClient(std::string_view url) {
  return client::GetPeltoClient(url, {client::WithUserAgent(options::uaString())});
}

}  // namespace varnel::cli::pelto
