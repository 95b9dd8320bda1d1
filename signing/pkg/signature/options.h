// Functional options of signing, verifying, public-key and loading calls.
//
// Every option is a small immutable record that answers one Apply method by
// writing its value into the slot the operation passes, and does nothing for
// the others. An operation applies its options in the order given, so a
// later option overrides an earlier one, and an option an operation has no
// use for is ignored: callers may pass one option list anywhere. Options may
// be shared between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/io/reader.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::signature {

// Options of the generic signing call: the hash to use. A bare Hash
// converts to it.
class SignerOpts {
 public:
  constexpr SignerOpts(Hash hash) : hash_(hash) {}  // NOLINT: implicit on purpose
  constexpr Hash HashFunc() const { return hash_; }

 private:
  Hash hash_;
};

// RSA-PSS parameters.
struct PSSOptions {
  // Salt length in bytes, or one of the two special values below.
  int salt_length = 0;
  Hash hash = Hash::kNone;

  // When signing, the largest salt that fits; when verifying, the salt
  // length is read from the signature.
  static constexpr int kSaltLengthAuto = 0;
  // The salt is as long as the digest.
  static constexpr int kSaltLengthEqualsHash = -1;

  operator SignerOpts() const { return SignerOpts(hash); }  // NOLINT
};

struct RPCAuthOIDC {
  std::string Path;
  std::string Role;
  std::string Token;
};

// Authentication of calls to a remote key service.
struct RPCAuth {
  std::string Address;
  std::string Path;
  std::string Token;
  RPCAuthOIDC OIDC;
};

// The answers of an option; each method may write into the slot it is given.
// Every concrete option derives from NoOpOptionImpl and overrides one method.
class SignOption {
 public:
  virtual ~SignOption() = default;
  virtual void ApplyContext(Context& ctx) const = 0;
  virtual void ApplyCryptoSignerOpts(SignerOpts& opts) const = 0;
  virtual void ApplyDigest(std::string& digest) const = 0;
  virtual void ApplyKeyVersion(std::string& key_version) const = 0;
  virtual void ApplyKeyVersionUsed(std::string*& key_version_used) const = 0;
  virtual void ApplyRPCAuthOpts(RPCAuth& auth) const = 0;
  virtual void ApplyRand(std::shared_ptr<Reader>& rand) const = 0;
  virtual void ApplyRemoteVerification(bool& remote) const = 0;
};

class VerifyOption {
 public:
  virtual ~VerifyOption() = default;
  virtual void ApplyContext(Context& ctx) const = 0;
  virtual void ApplyCryptoSignerOpts(SignerOpts& opts) const = 0;
  virtual void ApplyDigest(std::string& digest) const = 0;
  virtual void ApplyKeyVersion(std::string& key_version) const = 0;
  virtual void ApplyRPCAuthOpts(RPCAuth& auth) const = 0;
  virtual void ApplyRemoteVerification(bool& remote) const = 0;
};

class PublicKeyOption {
 public:
  virtual ~PublicKeyOption() = default;
  virtual void ApplyContext(Context& ctx) const = 0;
  virtual void ApplyKeyVersion(std::string& key_version) const = 0;
  virtual void ApplyRPCAuthOpts(RPCAuth& auth) const = 0;
  virtual void ApplyRemoteVerification(bool& remote) const = 0;
};

// Options of calls to a remote key service; the same methods as
// PublicKeyOption.
class RPCOption {
 public:
  virtual ~RPCOption() = default;
  virtual void ApplyContext(Context& ctx) const = 0;
  virtual void ApplyKeyVersion(std::string& key_version) const = 0;
  virtual void ApplyRPCAuthOpts(RPCAuth& auth) const = 0;
  virtual void ApplyRemoteVerification(bool& remote) const = 0;
};

// Message-level settings of a remote key service.
class MessageOption {
 public:
  virtual ~MessageOption() = default;
  virtual void ApplyCryptoSignerOpts(SignerOpts& opts) const = 0;
  virtual void ApplyDigest(std::string& digest) const = 0;
};

// Options of the signer and verifier loaders.
class LoadOption {
 public:
  virtual ~LoadOption() = default;
  virtual void ApplyED25519ph(bool& ed25519ph) const = 0;
  virtual void ApplyHash(Hash& hash) const = 0;
  virtual void ApplyRSAPSS(std::optional<PSSOptions>& pss) const = 0;
};

// Answers every method by doing nothing; the base of every concrete option,
// which is therefore usable as an option of every kind.
class NoOpOptionImpl : public SignOption,
                       public VerifyOption,
                       public PublicKeyOption,
                       public RPCOption,
                       public MessageOption,
                       public LoadOption {
 public:
  void ApplyContext(Context&) const override {}
  void ApplyCryptoSignerOpts(SignerOpts&) const override {}
  void ApplyDigest(std::string&) const override {}
  void ApplyED25519ph(bool&) const override {}
  void ApplyHash(Hash&) const override {}
  void ApplyKeyVersion(std::string&) const override {}
  void ApplyKeyVersionUsed(std::string*&) const override {}
  void ApplyRPCAuthOpts(RPCAuth&) const override {}
  void ApplyRSAPSS(std::optional<PSSOptions>&) const override {}
  void ApplyRand(std::shared_ptr<Reader>&) const override {}
  void ApplyRemoteVerification(bool&) const override {}
};

class RequestContext final : public NoOpOptionImpl {
 public:
  explicit RequestContext(Context ctx) : ctx_(std::move(ctx)) {}
  void ApplyContext(Context& ctx) const override { ctx = ctx_; }

 private:
  Context ctx_;
};

class RequestDigest final : public NoOpOptionImpl {
 public:
  explicit RequestDigest(std::string digest) : digest_(std::move(digest)) {}
  void ApplyDigest(std::string& digest) const override { digest = digest_; }

 private:
  std::string digest_;
};

class RequestHash final : public NoOpOptionImpl {
 public:
  explicit RequestHash(Hash hash) : hash_(hash) {}
  void ApplyHash(Hash& hash) const override { hash = hash_; }

 private:
  Hash hash_;
};

class RequestED25519ph final : public NoOpOptionImpl {
 public:
  explicit RequestED25519ph(bool flag) : flag_(flag) {}
  void ApplyED25519ph(bool& flag) const override { flag = flag_; }

 private:
  bool flag_;
};

// The random source of a signature: ECDSA signers derive their nonce from
// it (with the key and digest) and RSA-PSS signers read their salt from it,
// so a fixed source gives repeatable signatures. Without one, or with the
// backend's own generator, the backend draws its randomness itself. RSA
// PKCS#1 v1.5 signatures need none.
class RequestRand final : public NoOpOptionImpl {
 public:
  explicit RequestRand(std::shared_ptr<Reader> rand) : rand_(std::move(rand)) {}
  void ApplyRand(std::shared_ptr<Reader>& rand) const override { rand = rand_; }

 private:
  std::shared_ptr<Reader> rand_;
};

class RequestCryptoSignerOpts final : public NoOpOptionImpl {
 public:
  explicit RequestCryptoSignerOpts(SignerOpts opts) : opts_(opts) {}
  void ApplyCryptoSignerOpts(SignerOpts& opts) const override { opts = opts_; }

 private:
  SignerOpts opts_;
};

using OptionPtr = std::shared_ptr<const NoOpOptionImpl>;

std::shared_ptr<const RequestContext> WithContext(Context ctx);
std::shared_ptr<const RequestDigest> WithDigest(std::string digest);
std::shared_ptr<const RequestHash> WithHash(Hash hash);
std::shared_ptr<const RequestED25519ph> WithED25519ph(bool flag);
std::shared_ptr<const RequestRand> WithRand(std::shared_ptr<Reader> rand);
std::shared_ptr<const RequestCryptoSignerOpts> WithCryptoSignerOpts(SignerOpts opts);

// Option lists, applied in order.
using SignOptions = std::vector<std::shared_ptr<const SignOption>>;
using VerifyOptions = std::vector<std::shared_ptr<const VerifyOption>>;
using PublicKeyOptions = std::vector<std::shared_ptr<const PublicKeyOption>>;
using RPCOptions = std::vector<std::shared_ptr<const RPCOption>>;
using MessageOptions = std::vector<std::shared_ptr<const MessageOption>>;
using LoadOptions = std::vector<std::shared_ptr<const LoadOption>>;

}  // namespace varnel::signature
