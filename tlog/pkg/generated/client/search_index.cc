/*
 * Makes searchIndex parameters and writes them to a request: time limit first, then the optional
 * body.
 */
#include "tlog/pkg/generated/client/search_index.h"

namespace varnel::client::index {

SearchIndexParams NewSearchIndexParams() { return SearchIndexParams(); }

Status SearchIndexParams::WriteToRequest(restclient::ClientRequest& request,
                                         const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  if (Query != nullptr) {
    // Sent as a plain record, which leaves characters such as < unescaped.
    if (auto st = request.SetBodyParam(restclient::RequestBody::Record(Query)); !st) {
      return st;
    }
  }
  return {};
}

}  // namespace varnel::client::index
