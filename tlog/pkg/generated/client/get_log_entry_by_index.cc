/*
 * Writes the time limit and log index of a getLogEntryByIndex call into the request, stopping at
 * the first failure.
 */
#include "tlog/pkg/generated/client/get_log_entry_by_index.h"

#include <fmt/format.h>

namespace varnel::client::entries {

GetLogEntryByIndexParams NewGetLogEntryByIndexParams() { return GetLogEntryByIndexParams(); }

Status GetLogEntryByIndexParams::WriteToRequest(restclient::ClientRequest& request,
                                                const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  // Index 0 is a real value here and goes out as logIndex=0.
  if (auto st = request.SetQueryParam("logIndex", {fmt::format("{}", LogIndex)}); !st) {
    return st;
  }
  return {};
}

}  // namespace varnel::client::entries
