/*
 * Builds the getLogProof query from the tree sizes and the optional tree ID, stopping at the first
 * failing setter.
 */
#include "tlog/pkg/generated/client/get_log_proof.h"

#include <fmt/format.h>

namespace varnel::client::tlog {

GetLogProofParams NewGetLogProofParams() { return GetLogProofParams(); }

// NewGetLogProofParams does not call this: a new record sends only lastSize=0, and after this call
// firstSize=1 joins it.
void GetLogProofParams::SetDefaults() {
  FirstSize = 1;
  LastSize = 0;
  TreeID.reset();
}

Status GetLogProofParams::WriteToRequest(restclient::ClientRequest& request,
                                         const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  if (FirstSize) {
    if (auto st = request.SetQueryParam("firstSize", {fmt::format("{}", *FirstSize)}); !st) {
      return st;
    }
  }
  if (auto st = request.SetQueryParam("lastSize", {fmt::format("{}", LastSize)}); !st) {
    return st;
  }
  if (TreeID && !TreeID->empty()) {
    if (auto st = request.SetQueryParam("treeID", {*TreeID}); !st) return st;
  }
  return {};
}

}  // namespace varnel::client::tlog
