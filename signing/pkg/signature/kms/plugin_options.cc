/*
 * Folds option lists into the plain records that are sent to a plug-in. Each option is applied to
 * a set of slots, and the slots are then copied into the record. Lists for signing and verifying
 * are walked twice, once for the remote-call settings and once for the digest and hash.
 */
#include "signing/pkg/signature/kms/plugin_options.h"

namespace varnel::kms::cliplugin {
namespace {

// A template because each operation has its own option list type. Null entries are skipped, as in
// ContextOf, so both settle on the same context.
template <typename Options>
common::RPCOptions PackRPC(const Options& opts) {
  Context ctx = Context::Background();
  common::RPCOptions out;
  for (const auto& o : opts) {
    if (!o) continue;
    o->ApplyContext(ctx);
    o->ApplyKeyVersion(out.keyVersion);
    o->ApplyRemoteVerification(out.remoteVerification);
  }
  // Computed after the loop, so only the last context given supplies the deadline.
  out.ctxDeadline = WallDeadline(ctx);
  return out;
}

template <typename Options>
common::MessageOptions PackMessage(const Options& opts) {
  // A hash number no option can write marks "no signer options given".
  constexpr auto kUnset = static_cast<signature::Hash>(-1);
  signature::SignerOpts signer_opts(kUnset);
  std::string digest;
  for (const auto& o : opts) {
    if (!o) continue;
    o->ApplyDigest(digest);
    o->ApplyCryptoSignerOpts(signer_opts);
  }
  common::MessageOptions out;
  // The digest slot holds bytes, so an empty digest is no digest.
  if (!digest.empty()) out.digest = digest;
  // Comparing with the marker, not with zero, keeps a hash numbered 0 distinct from no hash given.
  if (signer_opts.HashFunc() != kUnset) out.hashFunc = static_cast<int>(signer_opts.HashFunc());
  return out;
}

}  // namespace

// For a deadline 30 seconds ahead when the wall clock reads 12:00:00, the result is 12:00:30. A
// deadline already past gives a negative remainder and so a wall time in the past.
std::optional<common::Time> WallDeadline(const Context& ctx) {
  auto deadline = ctx.Deadline();
  if (!deadline) return std::nullopt;
  // Deadlines run on the monotonic clock; the plug-in needs wall time.
  auto left = *deadline - Clock::now();
  return std::chrono::time_point_cast<common::Time::duration>(
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
}

common::RPCOptions PackRPCOptions(const signature::RPCOptions& opts) { return PackRPC(opts); }

common::MessageOptions PackMessageOptions(const signature::MessageOptions& opts) {
  return PackMessage(opts);
}

common::PublicKeyOptions PackPublicKeyOptions(const signature::PublicKeyOptions& opts) {
  return {PackRPC(opts)};
}

common::SignOptions PackSignOptions(const signature::SignOptions& opts) {
  return {PackRPC(opts), PackMessage(opts)};
}

common::VerifyOptions PackVerifyOptions(const signature::VerifyOptions& opts) {
  return {PackRPC(opts), PackMessage(opts)};
}

}  // namespace varnel::kms::cliplugin
