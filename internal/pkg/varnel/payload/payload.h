// The payload signer: the innermost link of the signer chain. It signs the
// payload bytes with a key and answers them as a storage signature (payload
// plus base64 signature, simple-signing layer media type, no other
// annotation) together with the key's public half. The certificate,
// timestamping and log-upload links wrap it.
//
// Its options are sign options or public-key options; `SignerOption` takes
// either and nothing else, so handing it anything else does not compile. An
// option that is both kinds (the request context, for one) counts as a sign
// option.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "pkg/varnel/signer.h"
#include "signing/pkg/signature/options.h"
#include "signing/pkg/signature/signer.h"

namespace varnel::payload {

class SignerOption {
 public:
  using Value = std::variant<std::shared_ptr<const signature::SignOption>,
                             std::shared_ptr<const signature::PublicKeyOption>>;

  template <typename T>
    requires std::derived_from<std::remove_const_t<T>, signature::SignOption>
  SignerOption(std::shared_ptr<T> opt)  // NOLINT: implicit on purpose
      : value_(std::shared_ptr<const signature::SignOption>(std::move(opt))) {}

  template <typename T>
    requires(!std::derived_from<std::remove_const_t<T>, signature::SignOption> &&
             std::derived_from<std::remove_const_t<T>, signature::PublicKeyOption>)
  SignerOption(std::shared_ptr<T> opt)  // NOLINT: implicit on purpose
      : value_(std::shared_ptr<const signature::PublicKeyOption>(std::move(opt))) {}

  const Value& value() const { return value_; }

 private:
  Value value_;
};

class payloadSigner final : public Signer {
 public:
  payloadSigner(std::shared_ptr<const signature::Signer> signer,
                signature::SignOptions sign_opts,
                signature::PublicKeyOptions public_key_opts)
      : payloadSigner_(std::move(signer)),
        payloadSignerOpts_(std::move(sign_opts)),
        publicKeyProviderOpts_(std::move(public_key_opts)) {}

  // Reads the whole payload, signs it (the call's context first, then the
  // sign options) and asks for the public key (the context first, then the
  // public-key options). Errors of the reader, the signer and the key are
  // returned unchanged.
  Result<SignResult> Sign(const Context& ctx, Reader& payload) const override;

  const signature::SignOptions& sign_options() const { return payloadSignerOpts_; }
  const signature::PublicKeyOptions& public_key_options() const {
    return publicKeyProviderOpts_;
  }

 private:
  std::shared_ptr<const signature::Signer> payloadSigner_;
  signature::SignOptions payloadSignerOpts_;
  signature::PublicKeyOptions publicKeyProviderOpts_;
};

// Sorts the options into the two lists, keeping their order within each.
// A null option is a programming error: it stops the process.
std::shared_ptr<const payloadSigner> NewSigner(std::shared_ptr<const signature::Signer> signer,
                                               const std::vector<SignerOption>& opts = {});

}  // namespace varnel::payload
