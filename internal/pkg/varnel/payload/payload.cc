/*
 * Signs a payload with a key and packs payload, base64 signature and public key into one result.
 * NewSigner splits the mixed options into a sign list and a public-key list, once. Each Sign call
 * then copies those lists behind its own context option, so the stored ones stay unchanged between
 * calls. The first step that fails ends the call with its error.
 */
#include "internal/pkg/varnel/payload/payload.h"

#include <cstdio>
#include <cstdlib>

#include "internal/encoding/encoding.h"
#include "pkg/oci/static/static.h"

namespace varnel::payload {
namespace {

[[noreturn]] void StopOnAbsentOption() {
  std::fputs(
      "options must be of type `signature.SignOption` or `signature.PublicKeyOption`. "
      "Got a <nil>: <nil>\n",
      stderr);
  std::abort();
}

}  // namespace

std::shared_ptr<const payloadSigner> NewSigner(std::shared_ptr<const signature::Signer> signer,
                                               const std::vector<SignerOption>& opts) {
  signature::SignOptions sign_opts;
  signature::PublicKeyOptions public_key_opts;
  for (const SignerOption& opt : opts) {
    // Index 0 of the variant holds sign options and index 1 public-key options, so the else branch
    // can only meet the latter.
    if (const auto* s = std::get_if<0>(&opt.value())) {
      if (*s == nullptr) StopOnAbsentOption();
      sign_opts.push_back(*s);
    } else {
      const auto& p = std::get<1>(opt.value());
      if (p == nullptr) StopOnAbsentOption();
      public_key_opts.push_back(p);
    }
  }
  return std::make_shared<const payloadSigner>(std::move(signer), std::move(sign_opts),
                                               std::move(public_key_opts));
}

Result<SignResult> payloadSigner::Sign(const Context& ctx, Reader& payload) const {
  auto bytes = ReadAll(payload);
  if (!bytes) return Fail(bytes.error());

  signature::SignOptions sign_opts;
  sign_opts.reserve(payloadSignerOpts_.size() + 1);
  sign_opts.push_back(signature::WithContext(ctx));
  sign_opts.insert(sign_opts.end(), payloadSignerOpts_.begin(), payloadSignerOpts_.end());
  StringReader message(*bytes);
  auto sig = payloadSigner_->SignMessage(&message, sign_opts);
  if (!sig) return Fail(sig.error());

  signature::PublicKeyOptions public_key_opts;
  public_key_opts.reserve(publicKeyProviderOpts_.size() + 1);
  public_key_opts.push_back(signature::WithContext(ctx));
  public_key_opts.insert(public_key_opts.end(), publicKeyProviderOpts_.begin(),
                         publicKeyProviderOpts_.end());
  // The key is asked for only after signing succeeded; if this fails, the signature is dropped.
  auto pub = payloadSigner_->PublicKey(public_key_opts);
  if (!pub) return Fail(pub.error());

  // The payload is moved out only here, because the signer had to read the same bytes first.
  auto stored = oci::static_::NewSignature(std::move(*bytes), Base64Encode(*sig));
  if (!stored) return Fail(stored.error());
  return SignResult{std::move(*stored), std::move(*pub)};
}

}  // namespace varnel::payload
