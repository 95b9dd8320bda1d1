/*
 * Writes the time limit and the UUID path parameter of a getLogEntryByUUID call into the request,
 * and returns the first failure.
 */
#include "tlog/pkg/generated/client/get_log_entry_by_uuid.h"

namespace varnel::client::entries {

GetLogEntryByUUIDParams NewGetLogEntryByUUIDParams() { return GetLogEntryByUUIDParams(); }

GetLogEntryByUUIDParams NewGetLogEntryByUUIDParamsWithContext(varnel::Context ctx) {
  GetLogEntryByUUIDParams p;
  p.Context = std::move(ctx);
  return p;
}

Status GetLogEntryByUUIDParams::WriteToRequest(restclient::ClientRequest& request,
                                               const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  // The name must match the {entryUUID} placeholder in the route Client::GetLogEntryByUUID
  // submits.
  if (auto st = request.SetPathParam("entryUUID", EntryUUID); !st) return st;
  return {};
}

}  // namespace varnel::client::entries
