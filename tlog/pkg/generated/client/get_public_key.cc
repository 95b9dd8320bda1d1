/*
 * Prepares the getPublicKey request by writing the time limit and, when one is set, the tree ID.
 */
#include "tlog/pkg/generated/client/get_public_key.h"

namespace varnel::client::pubkey {

GetPublicKeyParams NewGetPublicKeyParams() { return GetPublicKeyParams(); }

Status GetPublicKeyParams::WriteToRequest(restclient::ClientRequest& request,
                                          const FormatRegistry& formats) const {
  (void)formats;
  if (auto st = request.SetTimeout(timeout); !st) return st;
  // The presence test must come first, since an optional without a value cannot be dereferenced.
  if (TreeID && !TreeID->empty()) {
    if (auto st = request.SetQueryParam("treeID", {*TreeID}); !st) return st;
  }
  return {};
}

}  // namespace varnel::client::pubkey
