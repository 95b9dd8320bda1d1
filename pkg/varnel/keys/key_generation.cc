#include "pkg/varnel/keys/key_generation.h"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include "internal/openssl/error.h"

namespace varnel {
namespace {

using signature::AlgorithmDetails;
using signature::Curve;
using signature::PrivateKey;
using signature::PublicKeyDetails;
using signature::PublicKeyType;

Error GenerationError(std::string_view what) {
  return Error::New(fmt::format("{}: {}", what, openssl::TakeReason("unknown error")));
}

Result<PrivateKey> GenerateECDSA(Curve curve) {
  const char* name = nullptr;
  switch (curve) {
    case Curve::kP224:
      name = "P-224";
      break;
    case Curve::kP256:
      name = "P-256";
      break;
    case Curve::kP384:
      name = "P-384";
      break;
    case Curve::kP521:
      name = "P-521";
      break;
    default:
      return Fail(Error::New("generating ECDSA key: unsupported curve"));
  }
  EVP_PKEY* pkey = EVP_EC_gen(name);
  if (pkey == nullptr) return Fail(GenerationError("generating ECDSA key"));
  return PrivateKey::Adopt(pkey);
}

}  // namespace

Result<PrivateKey> GeneratePrivateKeyWithAlgorithm(const std::optional<AlgorithmDetails>& given) {
  std::optional<AlgorithmDetails> row = given;
  if (!row) {
    auto details =
        signature::GetAlgorithmDetails(signature::PublicKeyDetails::PKIX_ECDSA_P256_SHA_256);
    if (!details) {
      return Fail(Errorf("error getting algorithm details for default algorithm: {}", details.error()));
    }
    row = *details;
  }
  switch (row->GetKeyType()) {
    case PublicKeyType::ECDSA: {
      auto curve = row->GetECDSACurve();
      if (!curve) return Fail(Errorf("error getting ECDSA curve: {}", curve.error()));
      return GenerateECDSA(*curve);
    }
    case PublicKeyType::ED25519: {
      EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      if (pkey == nullptr) {
        return Fail(Errorf("error generating ED25519 key: {}", GenerationError("generating key")));
      }
      return PrivateKey::Adopt(pkey);
    }
    case PublicKeyType::RSA: {
      auto bits = row->GetRSAKeySize();
      if (!bits) return Fail(Errorf("error getting RSA key size: {}", bits.error()));
      if (*bits <= 0) return Fail(Error::New("generating RSA key: invalid size"));
      EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned>(*bits));
      if (pkey == nullptr) return Fail(GenerationError("generating RSA key"));
      return PrivateKey::Adopt(pkey);
    }
  }
  return Fail(Errorf("unsupported key type: {}", static_cast<int>(row->GetKeyType())));
}

const std::vector<AlgorithmDetails>& SupportedKeyDetails() {
  static const std::vector<AlgorithmDetails> rows = [] {
    std::vector<AlgorithmDetails> out;
    for (PublicKeyDetails algorithm : {
             signature::PublicKeyDetails::PKIX_ECDSA_P256_SHA_256,
             signature::PublicKeyDetails::PKIX_ECDSA_P384_SHA_384,
             signature::PublicKeyDetails::PKIX_ECDSA_P521_SHA_512,
             signature::PublicKeyDetails::PKIX_RSA_PKCS1V15_2048_SHA256,
             signature::PublicKeyDetails::PKIX_RSA_PKCS1V15_3072_SHA256,
             signature::PublicKeyDetails::PKIX_RSA_PKCS1V15_4096_SHA256,
         }) {
      // The registry holds every one of these rows; a missing one would be
      // a build defect, and leaving it out beats stopping the program.
      if (auto row = signature::GetAlgorithmDetails(algorithm)) out.push_back(*row);
    }
    return out;
  }();
  return rows;
}

std::vector<std::string> GetSupportedAlgorithms() {
  std::vector<std::string> out;
  for (const auto& row : SupportedKeyDetails()) {
    if (auto flag = signature::FormatSignatureAlgorithmFlag(row.GetSignatureAlgorithm())) {
      out.push_back(*flag);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace varnel
