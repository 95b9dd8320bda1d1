// Turns option lists of the signing interfaces into the plug-in protocol's
// option records. Options apply in list order, so later ones win.
// Authentication settings of remote calls are deliberately not forwarded.
#pragma once

#include "internal/base/context.h"
#include "signing/pkg/signature/kms/plugin_wire.h"
#include "signing/pkg/signature/options.h"

namespace varnel::kms::cliplugin {

// The deadline of `ctx`, on the wall clock; empty when it has none.
std::optional<common::Time> WallDeadline(const Context& ctx);

// Context (its deadline only; left out when none), key version ("" when
// unset) and remote verification (false when unset).
common::RPCOptions PackRPCOptions(const signature::RPCOptions& opts);
// The last digest given (unset when none) and the hash of the last signer
// options given (unset when none).
common::MessageOptions PackMessageOptions(const signature::MessageOptions& opts);
common::PublicKeyOptions PackPublicKeyOptions(const signature::PublicKeyOptions& opts);
common::SignOptions PackSignOptions(const signature::SignOptions& opts);
common::VerifyOptions PackVerifyOptions(const signature::VerifyOptions& opts);

// The context of an option list: the last context option, else Background.
template <typename Options>
Context ContextOf(const Options& opts) {
  Context ctx = Context::Background();
  for (const auto& o : opts) {
    if (o) o->ApplyContext(ctx);
  }
  return ctx;
}

}  // namespace varnel::kms::cliplugin
