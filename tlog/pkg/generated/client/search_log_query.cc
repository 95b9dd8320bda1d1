/*
 * Makes searchLogQuery parameters and writes them to a request, stopping at the first setter that
 * fails.
 */
#include "tlog/pkg/generated/client/search_log_query.h"

namespace varnel::client::entries {

SearchLogQueryParams NewSearchLogQueryParams() { return SearchLogQueryParams(); }

SearchLogQueryParams NewSearchLogQueryParamsWithContext(varnel::Context ctx) {
  SearchLogQueryParams p;
  // Replaces only the context; the default time limit stays.
  p.Context = std::move(ctx);
  return p;
}

Status SearchLogQueryParams::WriteToRequest(restclient::ClientRequest& request,
                                            const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  if (Entry != nullptr) {
    // Unlike searchIndex, which sends a Record, this body goes out as a Marshaler.
    if (auto st = request.SetBodyParam(restclient::RequestBody::Marshaler(Entry)); !st) {
      return st;
    }
  }
  return {};
}

}  // namespace varnel::client::entries
