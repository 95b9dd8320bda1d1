#include "tlog/pkg/pki/pkitypes/crypto_keys.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "internal/openssl/owned.h"

namespace varnel::pki {
namespace {

signature::PublicKey FromParams(const char* type, OSSL_PARAM_BLD* bld) {
  openssl::EvpPkeyPtr pkey = openssl::PublicKeyFromParams(type, bld);
  if (!pkey) return {};
  return signature::PublicKey::Adopt(pkey.release());
}

openssl::BignumPtr Bignum(std::string_view bytes) {
  return openssl::BignumPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

Result<signature::PublicKey> RsaPublicKey(std::string_view e_bytes, std::string_view n_bytes) {
  auto fail = [] { return Fail(Error::New("invalid RSA public key")); };
  openssl::BignumPtr e = Bignum(e_bytes);
  openssl::BignumPtr n = Bignum(n_bytes);
  openssl::ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!e || !n || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    ERR_clear_error();
    return fail();
  }
  auto key = FromParams("RSA", bld.get());
  if (key.empty()) return fail();
  return key;
}

Result<signature::PublicKey> EcPublicKey(const char* group, std::string_view point) {
  auto fail = [] { return Fail(Error::New("invalid curve point")); };
  openssl::ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size()) != 1) {
    ERR_clear_error();
    return fail();
  }
  auto key = FromParams("EC", bld.get());
  if (key.empty()) return fail();
  return key;
}

}  // namespace varnel::pki
