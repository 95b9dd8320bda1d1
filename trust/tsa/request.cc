/*
 * Builds the DER form of an RFC 3161 timestamp request with OpenSSL and renders nonce bytes as
 * decimal text. CreateRequest puts the hash algorithm and digest into an imprint, the imprint into
 * the request, then adds the optional nonce and encodes the result. Both functions read a nonce as
 * one big-endian unsigned number, so the text matches the number in the request.
 */
#include "trust/tsa/request.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <utility>

#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"

namespace varnel::tsa {
namespace {

using TsReqPtr = openssl::Owned<TS_REQ, TS_REQ_free>;
using TsMsgImprintPtr = openssl::Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using X509AlgorPtr = openssl::Owned<X509_ALGOR, X509_ALGOR_free>;
using Asn1IntegerPtr = openssl::Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using BignumPtr = openssl::Owned<BIGNUM, BN_free>;

}  // namespace

// The digest is the finished hash value; no data is hashed here.
Result<std::string> CreateRequest(std::string_view digest, const TimestampRequestOptions& opts) {
  auto fail = [](std::string_view step) {
    return Fail(Errorf("encoding the timestamp request: {}", openssl::OpensslError(step)));
  };
  const EVP_MD* md = signature::MessageDigest(opts.Hash);
  if (md == nullptr) return fail("unsupported hash");
  TsReqPtr req(TS_REQ_new());
  TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
  X509AlgorPtr algo(X509_ALGOR_new());
  if (!req || !imprint || !algo) return fail("allocating");
  // The imprint must be complete before it goes into the request, which takes a copy. The owners
  // above therefore still free their own objects.
  if (X509_ALGOR_set0(algo.get(), OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) != 1 ||
      TS_MSG_IMPRINT_set_algo(imprint.get(), algo.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(),
                             reinterpret_cast<unsigned char*>(const_cast<char*>(digest.data())),
                             static_cast<int>(digest.size())) != 1 ||
      TS_REQ_set_version(req.get(), 1) != 1 ||
      TS_REQ_set_msg_imprint(req.get(), imprint.get()) != 1 ||
      TS_REQ_set_cert_req(req.get(), opts.CertReq ? 1 : 0) != 1) {
    return fail("building");
  }
  if (opts.Nonce) {
    BignumPtr bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(opts.Nonce->data()),
                           static_cast<int>(opts.Nonce->size()), nullptr));
    // Leading zero bytes vanish: 00 01 00 becomes 256.
    Asn1IntegerPtr nonce(bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr);
    if (!nonce || TS_REQ_set_nonce(req.get(), nonce.get()) != 1) return fail("setting the nonce");
  }
  auto der = openssl::I2d(i2d_TS_REQ, req.get());
  if (!der) return fail("encoding");
  return std::move(*der);
}

std::string NonceText(std::string_view nonce) {
  BignumPtr bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(nonce.data()),
                         static_cast<int>(nonce.size()), nullptr));
  if (!bn) return {};
  // OpenSSL allocates this string, so it is copied and then released with OPENSSL_free. Empty
  // input gives "0", while an empty result means failure.
  char* text = BN_bn2dec(bn.get());
  if (text == nullptr) return {};
  std::string out(text);
  OPENSSL_free(text);
  return out;
}

}  // namespace varnel::tsa
