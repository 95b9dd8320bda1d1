/*
 * Prepares the getLogInfo request, which carries no parameters of its own, so the time limit is
 * all that gets written.
 */
#include "tlog/pkg/generated/client/get_log_info.h"

namespace varnel::client::tlog {

GetLogInfoParams NewGetLogInfoParams() { return GetLogInfoParams(); }

Status GetLogInfoParams::WriteToRequest(restclient::ClientRequest& request,
                                        const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  return {};
}

}  // namespace varnel::client::tlog
