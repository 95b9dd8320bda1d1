/*
 * Builds and checks certificate chains with OpenSSL, then applies a code-signing test that OpenSSL
 * does not make. The constructor loads the roots into an X509_STORE and the intermediates into a
 * plain stack; each Verify call sets up its own context over both, so calls share only data they
 * read. A chain OpenSSL accepts is walked from the leaf up, and each X509 in it is mapped back by
 * pointer to the Certificate value it came from.
 */
#include "signing/pkg/cryptoutils/chain.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "internal/openssl/owned.h"

namespace varnel {
namespace {

using StorePtr = openssl::Owned<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = openssl::Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
// Frees the stack alone. The elements were pushed without taking a reference, so releasing them
// here would free certificates still in use.
void FreeCertViews(STACK_OF(X509) * s) { sk_X509_free(s); }
// A stack of certificates owned elsewhere.
using CertViewsPtr = openssl::Owned<STACK_OF(X509), FreeCertViews>;
using ExtKeyUsagePtr = openssl::Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;

bool AllowsCodeSigning(X509* cert) {
  ExtKeyUsagePtr eku(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
  if (!eku || sk_ASN1_OBJECT_num(eku.get()) == 0) return true;  // no list: any usage
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i));
    // An OID unknown to OpenSSL maps to NID_undef and matches neither; a list with only server
    // authentication therefore ends in false.
    if (nid == NID_code_sign || nid == NID_anyExtendedKeyUsage) return true;
  }
  return false;
}

}  // namespace

struct CodeSigningChainVerifier::Store {
  StorePtr roots;
  // Points into the verifier's own certificates, which outlive it.
  CertViewsPtr intermediates;
};

CodeSigningChainVerifier::CodeSigningChainVerifier(std::vector<Certificate> roots,
                                                   std::vector<Certificate> intermediates)
    : roots_(std::move(roots)), intermediates_(std::move(intermediates)) {
  auto store = std::make_unique<Store>();
  store->roots.reset(X509_STORE_new());
  store->intermediates.reset(sk_X509_new_null());
  for (const auto& c : roots_) {
    // The store takes its own reference to each root, unlike the stack below, which borrows its
    // pointers from intermediates_. That is why the arguments are moved into the members first.
    if (!c.empty()) X509_STORE_add_cert(store->roots.get(), c.native());
  }
  for (const auto& c : intermediates_) {
    if (!c.empty()) sk_X509_push(store->intermediates.get(), c.native());
  }
  ERR_clear_error();
  store_ = std::move(store);
}

CodeSigningChainVerifier::~CodeSigningChainVerifier() = default;
// Moving a vector hands over its buffer, so the Certificate objects stay where they are and the
// borrowed pointers in the store remain valid.
CodeSigningChainVerifier::CodeSigningChainVerifier(CodeSigningChainVerifier&&) noexcept = default;
CodeSigningChainVerifier& CodeSigningChainVerifier::operator=(CodeSigningChainVerifier&&) noexcept =
    default;

Result<std::vector<Certificate>> CodeSigningChainVerifier::Verify(
    const Certificate& cert, std::chrono::system_clock::time_point at) const {
  if (cert.empty()) return Fail(Error::New("no certificate to verify"));
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store_->roots.get(), cert.native(),
                                  store_->intermediates.get()) != 1) {
    ERR_clear_error();
    return Fail(Error::New("x509: cannot set up certificate verification"));
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // Rounds down to whole seconds, also before 1970: half a second before the epoch becomes -1, not
  // 0.
  X509_VERIFY_PARAM_set_time(
      param, std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at)));
  // The flag is added to those already set, including the one that makes OpenSSL use the time
  // given above.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  if (X509_verify_cert(ctx.get()) != 1) {
    // The reason is kept in the context, not in the error queue, so clearing the queue does not
    // lose it.
    int code = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return Fail(Error::New(std::string("x509: ") + X509_verify_cert_error_string(code)));
  }
  std::vector<Certificate> chain;
  STACK_OF(X509)* found = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(found); ++i) {
    X509* x = sk_X509_value(found, i);
    if (!AllowsCodeSigning(x))
      return Fail(Error::New("x509: certificate specifies an incompatible key usage"));
    // The chain holds our own certificates (or the one verified): hand out
    // those values rather than re-parsing.
    if (x == cert.native()) {
      chain.push_back(cert);
      continue;
    }
    bool placed = false;
    for (const auto* pool : {&roots_, &intermediates_}) {
      for (const auto& c : *pool) {
        if (c.native() == x) {
          chain.push_back(c);
          placed = true;
          break;
        }
      }
      // The inner break leaves one pool only; this one stops a certificate present in both pools
      // from being added twice.
      if (placed) break;
    }
  }
  return chain;
}

}  // namespace varnel
