// Owning pointers for OpenSSL objects, defined once: each is a unique_ptr
// whose deleter calls the object's own free function; and I2d, the one way
// an object is written out as DER; and the one way a public key is built
// from its numbers (PublicKeyFromParams and its RSA and EC forms). Backend detail: only .cc files,
// backend-specific internal headers and tests include this.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace varnel::openssl {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <typename T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;

using BioPtr = Owned<BIO, BIO_free_all>;
using BignumPtr = Owned<BIGNUM, BN_free>;
using BnCtxPtr = Owned<BN_CTX, BN_CTX_free>;
using EcGroupPtr = Owned<EC_GROUP, EC_GROUP_free>;
using EcPointPtr = Owned<EC_POINT, EC_POINT_free>;
using EcdsaSigPtr = Owned<ECDSA_SIG, ECDSA_SIG_free>;
using EvpPkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using ParamBldPtr = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPtr = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using X509Ptr = Owned<X509, X509_free>;
using CmsContentInfoPtr = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
inline void FreeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using X509StackPtr = Owned<STACK_OF(X509), FreeX509Stack>;
using X509NamePtr = Owned<X509_NAME, X509_NAME_free>;
using X509ExtensionPtr = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using Asn1ObjectPtr = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1OctetStringPtr = Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using GeneralNamesPtr = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;
using Pkcs8PrivKeyInfoPtr = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// Memory OpenSSL allocated for us (BN_bn2dec's text, ...). OPENSSL_free is
// a macro, so it is wrapped once here.
inline void FreeOpensslMemory(char* p) { OPENSSL_free(p); }
using OpensslStringPtr = Owned<char, FreeOpensslMemory>;

// The DER encoding of `object` by the i2d function `encode` (i2d_PUBKEY,
// i2d_X509_NAME, ...), written into a string we own; nullopt when OpenSSL
// cannot encode it (its reason stays queued for OpensslError).
template <typename T, typename Encode>
std::optional<std::string> I2d(Encode encode, const T* object) {
  const int len = encode(object, nullptr);
  if (len <= 0) return std::nullopt;
  std::string der(static_cast<size_t>(len), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (encode(object, &out) != len) return std::nullopt;
  return der;
}

// The public key of algorithm `type` ("RSA", "EC", "ED25519", ...) made from
// the parameters pushed into `bld`: the one way a key is built from its
// numbers or raw bytes. Null when OpenSSL refuses them; the error queue is
// cleared then.
inline EvpPkeyPtr PublicKeyFromParams(const char* type, OSSL_PARAM_BLD* bld) {
  ParamsPtr params(OSSL_PARAM_BLD_to_param(bld));
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return EvpPkeyPtr(pkey);
}

// An RSA public key from its modulus and public exponent (unsigned
// big-endian bytes); null when OpenSSL refuses them (queue cleared).
inline EvpPkeyPtr RsaPublicKeyFromBytes(std::string_view n, std::string_view e) {
  auto bignum = [](std::string_view b) {
    return BignumPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(b.data()),
                               static_cast<int>(b.size()), nullptr));
  };
  BignumPtr bn_n = bignum(n);
  BignumPtr bn_e = bignum(e);
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bn_n || !bn_e || !bld ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return PublicKeyFromParams("RSA", bld.get());
}

// An EC public key on the named group ("P-256", ...) from its encoded point
// (0x04 || X || Y, or compressed); null when OpenSSL refuses it (queue
// cleared).
inline EvpPkeyPtr EcPublicKeyFromPoint(const char* group, std::string_view point) {
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return PublicKeyFromParams("EC", bld.get());
}

}  // namespace varnel::openssl
