/*
 * Maps keys and signature algorithms to each other and to the loaders that build signers and
 * verifiers. A static table ties each algorithm to its key type, hash, key parameters and flag
 * text, and the lookups scan it. The default route goes from a key to its usual algorithm, to that
 * table row, to load options, and finally to a loader chosen by key family. The route from a given
 * row joins at the options step, and the WithOpts functions go straight to the loader. Signing and
 * verifying choose in the same way, so equal options give matching pairs.
 */
#include "signing/pkg/signature/algorithm_registry.h"

#include "signing/pkg/signature/ecdsa.h"
#include "signing/pkg/signature/ed25519.h"
#include "signing/pkg/signature/ed25519ph.h"
#include "signing/pkg/signature/rsa_pkcs1v15.h"
#include "signing/pkg/signature/rsa_pss.h"
#include "trust/protos/common.pb.h"
#include "trust/protos/enum_string.h"

namespace varnel::signature {
namespace {

namespace pb = ::dev::bramwick::common::v1;

// The header's enums mirror the protobuf ones number for number; callers
// convert with a static_cast on that promise.
#define VARNEL_SAME_NUMBER(type, name) static_assert(static_cast<int>(type::name) == pb::name)
#define SAME_DETAILS(name) VARNEL_SAME_NUMBER(PublicKeyDetails, name)
#define SAME_HASH(name) VARNEL_SAME_NUMBER(HashAlgorithm, name)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// A new enumerator in the header needs its own line here: one that is not listed is not compared
// with the protobuf number.
SAME_DETAILS(PUBLIC_KEY_DETAILS_UNSPECIFIED);
SAME_DETAILS(PKCS1_RSA_PKCS1V5);
SAME_DETAILS(PKCS1_RSA_PSS);
SAME_DETAILS(PKIX_RSA_PKCS1V5);
SAME_DETAILS(PKIX_RSA_PSS);
SAME_DETAILS(PKIX_RSA_PKCS1V15_2048_SHA256);
SAME_DETAILS(PKIX_RSA_PKCS1V15_3072_SHA256);
SAME_DETAILS(PKIX_RSA_PKCS1V15_4096_SHA256);
SAME_DETAILS(PKIX_RSA_PSS_2048_SHA256);
SAME_DETAILS(PKIX_RSA_PSS_3072_SHA256);
SAME_DETAILS(PKIX_RSA_PSS_4096_SHA256);
SAME_DETAILS(PKIX_ECDSA_P256_HMAC_SHA_256);
SAME_DETAILS(PKIX_ECDSA_P256_SHA_256);
SAME_DETAILS(PKIX_ECDSA_P384_SHA_384);
SAME_DETAILS(PKIX_ECDSA_P521_SHA_512);
SAME_DETAILS(PKIX_ED25519);
SAME_DETAILS(PKIX_ED25519_PH);
SAME_DETAILS(PKIX_ECDSA_P384_SHA_256);
SAME_DETAILS(PKIX_ECDSA_P521_SHA_256);
SAME_DETAILS(LMS_SHA256);
SAME_DETAILS(LMOTS_SHA256);
SAME_DETAILS(ML_DSA_65);
SAME_DETAILS(ML_DSA_87);
SAME_HASH(HASH_ALGORITHM_UNSPECIFIED);
SAME_HASH(SHA2_256);
SAME_HASH(SHA2_384);
SAME_HASH(SHA2_512);
SAME_HASH(SHA3_256);
SAME_HASH(SHA3_384);
#pragma GCC diagnostic pop
#undef SAME_HASH
#undef SAME_DETAILS
#undef VARNEL_SAME_NUMBER

// The name printed for a row's key type in the accessors' errors.
constexpr std::string_view kKeyTypeName = "PublicKeyType";

// Shared by the default lookup and both loaders, so an unsupported key gives the same text on each
// route.
Error Unsupported() { return Error::New("unsupported public key type"); }

// The slots every loader and default lookup fills from its options.
struct LoadSlots {
  // Read only for Ed25519 keys, where it selects the prehashed variant.
  bool ed25519ph = false;
  // SHA-256 stands unless an option changes it. The Ed25519 branches do not read this slot.
  Hash hash = Hash::kSHA256;
  // For RSA keys, having a value at all selects PSS over PKCS #1 v1.5; the contents matter only to
  // the PSS loaders.
  std::optional<PSSOptions> pss;
};

// Each option is offered all three slots, in list order, so a later option sees what earlier ones
// left. Null entries are skipped, and an empty list yields the defaults.
LoadSlots ApplyLoadOptions(const LoadOptions& opts) {
  LoadSlots slots;
  for (const auto& opt : opts) {
    if (!opt) continue;
    opt->ApplyED25519ph(slots.ed25519ph);
    opt->ApplyHash(slots.hash);
    opt->ApplyRSAPSS(slots.pss);
  }
  return slots;
}

// Results holding pointers to a derived and a base class are distinct types, so the pointer is
// taken out, converted and wrapped again. Ownership moves along with it, and an error is passed on
// as it is.
template <typename T, typename Base>
Result<std::shared_ptr<Base>> Upcast(Result<std::shared_ptr<T>> r) {
  if (!r) return Fail(r.error());
  return std::shared_ptr<Base>(std::move(*r));
}

}  // namespace

// The two failures differ: the first means the caller asked a row of another key type, the second
// that an RSA row was built without a size.
Result<RSAKeySize> AlgorithmDetails::GetRSAKeySize() const {
  if (keyType != PublicKeyType::RSA) {
    return Fail(Errorf("unable to retrieve RSA key size for key type: {}", kKeyTypeName));
  }
  // get_if yields null when the variant holds another alternative, where std::get would throw.
  if (const auto* size = std::get_if<RSAKeySize>(&extraKeyParams)) return *size;
  return Fail(
      Errorf("unable to retrieve key size for RSA, malformed algorithm details?: {}", kKeyTypeName));
}

// The ECDSA counterpart of GetRSAKeySize, with the same split between a wrong key type and a
// malformed row.
Result<Curve> AlgorithmDetails::GetECDSACurve() const {
  if (keyType != PublicKeyType::ECDSA) {
    return Fail(Errorf("unable to retrieve ECDSA curve for key type: {}", kKeyTypeName));
  }
  if (const auto* curve = std::get_if<Curve>(&extraKeyParams)) return *curve;
  return Fail(
      Errorf("unable to retrieve curve for ECDSA, malformed algorithm details?: {}", kKeyTypeName));
}

// A key that does not fit is an ordinary `false`; an error means that the row itself is unusable.
// A 3072-bit RSA key checked against a 2048-bit row gives `false`. The row's hash plays no part.
Result<bool> AlgorithmDetails::checkKey(const PublicKey& key) const {
  switch (keyType) {
    case PublicKeyType::RSA: {
      auto size = GetRSAKeySize();
      if (!size) return Fail(size.error());
      // The family is tested first so that the modulus is asked for only on RSA keys. Sizes are
      // compared in whole bytes: 256 * 8 = 2048.
      return key.family() == KeyFamily::kRSA && key.rsa_modulus_bytes() * 8 == *size;
    }
    case PublicKeyType::ECDSA: {
      auto curve = GetECDSACurve();
      if (!curve) return Fail(curve.error());
      return key.family() == KeyFamily::kECDSA && key.curve() == *curve;
    }
    // Plain and prehashed Ed25519 use the same keys, so both rows accept them.
    case PublicKeyType::ED25519:
      return key.family() == KeyFamily::kEd25519;
  }
  // Reached only when keyType holds a value that none of the cases covers.
  return Fail(Errorf("unrecognized key type: {}", kKeyTypeName));
}

// Rows 9 and 11 name algorithms the trust material marks deprecated; the
// system still supports them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
const std::vector<AlgorithmDetails>& AlgorithmRegistry() {
  // Built once, on first use, and never changed, so references to it stay usable. The lookups
  // return the first match, so each algorithm and each flag must appear in one row only. The two
  // hash columns have to agree, and the RSA sizes need the RSAKeySize type for GetRSAKeySize to
  // find them. Plain Ed25519 has no hash because it signs the message itself rather than a digest.
  static const std::vector<AlgorithmDetails> rows = {
      {PublicKeyDetails::PKIX_RSA_PKCS1V15_2048_SHA256, PublicKeyType::RSA, Hash::kSHA256,
       HashAlgorithm::SHA2_256, RSAKeySize{2048}, "rsa-sign-pkcs1-2048-sha256"},
      {PublicKeyDetails::PKIX_RSA_PKCS1V15_3072_SHA256, PublicKeyType::RSA, Hash::kSHA256,
       HashAlgorithm::SHA2_256, RSAKeySize{3072}, "rsa-sign-pkcs1-3072-sha256"},
      {PublicKeyDetails::PKIX_RSA_PKCS1V15_4096_SHA256, PublicKeyType::RSA, Hash::kSHA256,
       HashAlgorithm::SHA2_256, RSAKeySize{4096}, "rsa-sign-pkcs1-4096-sha256"},
      {PublicKeyDetails::PKIX_RSA_PSS_2048_SHA256, PublicKeyType::RSA, Hash::kSHA256,
       HashAlgorithm::SHA2_256, RSAKeySize{2048}, "rsa-sign-pss-2048-sha256"},
      {PublicKeyDetails::PKIX_RSA_PSS_3072_SHA256, PublicKeyType::RSA, Hash::kSHA256,
       HashAlgorithm::SHA2_256, RSAKeySize{3072}, "rsa-sign-pss-3072-sha256"},
      {PublicKeyDetails::PKIX_RSA_PSS_4096_SHA256, PublicKeyType::RSA, Hash::kSHA256,
       HashAlgorithm::SHA2_256, RSAKeySize{4096}, "rsa-sign-pss-4096-sha256"},
      {PublicKeyDetails::PKIX_ECDSA_P256_SHA_256, PublicKeyType::ECDSA, Hash::kSHA256,
       HashAlgorithm::SHA2_256, Curve::kP256, "ecdsa-sha2-256-nistp256"},
      {PublicKeyDetails::PKIX_ECDSA_P384_SHA_384, PublicKeyType::ECDSA, Hash::kSHA384,
       HashAlgorithm::SHA2_384, Curve::kP384, "ecdsa-sha2-384-nistp384"},
      {PublicKeyDetails::PKIX_ECDSA_P384_SHA_256, PublicKeyType::ECDSA, Hash::kSHA256,
       HashAlgorithm::SHA2_256, Curve::kP384, "ecdsa-sha2-256-nistp384"},
      {PublicKeyDetails::PKIX_ECDSA_P521_SHA_512, PublicKeyType::ECDSA, Hash::kSHA512,
       HashAlgorithm::SHA2_512, Curve::kP521, "ecdsa-sha2-512-nistp521"},
      {PublicKeyDetails::PKIX_ECDSA_P521_SHA_256, PublicKeyType::ECDSA, Hash::kSHA256,
       HashAlgorithm::SHA2_256, Curve::kP521, "ecdsa-sha2-256-nistp521"},
      {PublicKeyDetails::PKIX_ED25519, PublicKeyType::ED25519, Hash::kNone,
       HashAlgorithm::HASH_ALGORITHM_UNSPECIFIED, std::monostate{}, "ed25519"},
      {PublicKeyDetails::PKIX_ED25519_PH, PublicKeyType::ED25519, Hash::kSHA512,
       HashAlgorithm::SHA2_512, std::monostate{}, "ed25519-ph"},
  };
  return rows;
}
#pragma GCC diagnostic pop

std::string PublicKeyDetailsName(PublicKeyDetails value) {
  // The cast relies on the assertions above that both enums use the same numbers.
  return EnumString(static_cast<pb::PublicKeyDetails>(value));
}

// Returns a copy of the row. An enumerator can be valid and still have no row, as with
// PKIX_ECDSA_P256_HMAC_SHA_256, and then the lookup fails.
Result<AlgorithmDetails> GetAlgorithmDetails(PublicKeyDetails algorithm) {
  for (const auto& row : AlgorithmRegistry()) {
    if (row.GetSignatureAlgorithm() == algorithm) return row;
  }
  return Fail(Errorf("could not find algorithm details for known signature algorithm: {}",
                     PublicKeyDetailsName(algorithm)));
}

// The reverse of ParseSignatureAlgorithmFlag: for each algorithm in the table, the flag returned
// here parses back to it.
Result<std::string> FormatSignatureAlgorithmFlag(PublicKeyDetails algorithm) {
  for (const auto& row : AlgorithmRegistry()) {
    if (row.GetSignatureAlgorithm() == algorithm) return row.GetFlagValue();
  }
  return Fail(Errorf("could not find matching flag for signature algorithm: {}",
                     PublicKeyDetailsName(algorithm)));
}

Result<PublicKeyDetails> ParseSignatureAlgorithmFlag(std::string_view flag) {
  for (const auto& row : AlgorithmRegistry()) {
    // The whole text must match, including case. "ecdsa-sha2-256-nistp384" gives
    // PKIX_ECDSA_P384_SHA_256: the first number is the hash, the last the curve.
    if (row.GetFlagValue() == flag) return row.GetSignatureAlgorithm();
  }
  return Fail(Errorf("could not find matching signature algorithm for flag: {}", flag));
}

// The options affect this choice only through the Ed25519ph and PSS slots. A hash option is
// ignored, so a P-384 key gives the SHA-384 algorithm even when the caller asks for SHA-256.
Result<PublicKeyDetails> GetDefaultPublicKeyDetails(const PublicKey& key,
                                                    const LoadOptions& opts) {
  LoadSlots slots = ApplyLoadOptions(opts);
  switch (key.family()) {
    case KeyFamily::kEd25519:
      return slots.ed25519ph ? PublicKeyDetails::PKIX_ED25519_PH : PublicKeyDetails::PKIX_ED25519;
    case KeyFamily::kECDSA:
      // Each branch of the inner switch returns, so control cannot fall through into the RSA case.
      switch (key.curve()) {
        case Curve::kP256:
          return PublicKeyDetails::PKIX_ECDSA_P256_SHA_256;
        case Curve::kP384:
          return PublicKeyDetails::PKIX_ECDSA_P384_SHA_384;
        case Curve::kP521:
          return PublicKeyDetails::PKIX_ECDSA_P521_SHA_512;
        default:
          return Fail(Unsupported());
      }
    case KeyFamily::kRSA:
      // Whole bytes: a 2047-bit modulus counts as 2048.
      switch (key.rsa_modulus_bytes() * 8) {
        case 2048:
          return slots.pss ? PublicKeyDetails::PKIX_RSA_PSS_2048_SHA256
                           : PublicKeyDetails::PKIX_RSA_PKCS1V15_2048_SHA256;
        case 3072:
          return slots.pss ? PublicKeyDetails::PKIX_RSA_PSS_3072_SHA256
                           : PublicKeyDetails::PKIX_RSA_PKCS1V15_3072_SHA256;
        case 4096:
          return slots.pss ? PublicKeyDetails::PKIX_RSA_PSS_4096_SHA256
                           : PublicKeyDetails::PKIX_RSA_PKCS1V15_4096_SHA256;
        default:
          return Fail(Unsupported());
      }
    default:
      return Fail(Unsupported());
  }
}

// Each algorithm the first step can return has a row in the table, so a failure in practice comes
// from an unsupported key.
Result<AlgorithmDetails> GetDefaultAlgorithmDetails(const PublicKey& key,
                                                    const LoadOptions& opts) {
  auto algorithm = GetDefaultPublicKeyDetails(key, opts);
  if (!algorithm) return Fail(algorithm.error());
  return GetAlgorithmDetails(*algorithm);
}

// The row contributes its hash and nothing else; whether PSS or Ed25519ph is used still follows
// from `opts`. Options that set neither are dropped, so a caller's plain hash option cannot
// replace the row's hash.
LoadOptions GetOptsFromAlgorithmDetails(const AlgorithmDetails& row, const LoadOptions& opts) {
  LoadOptions out = {WithHash(row.GetHashType())};
  for (const auto& opt : opts) {
    if (!opt) continue;
    // Fresh slots for each option show what that option sets by itself; shared ones would credit a
    // later option with an earlier one's setting.
    bool ed25519ph = false;
    std::optional<PSSOptions> pss;
    opt->ApplyED25519ph(ed25519ph);
    opt->ApplyRSAPSS(pss);
    if (ed25519ph || pss) out.push_back(opt);
  }
  return out;
}

// The key's family picks the loader and the options pick the variant within it. Nothing here
// adapts the hash to the key: a P-384 key without options is loaded with SHA-256, while
// LoadDefaultSignerVerifier would use SHA-384.
Result<std::shared_ptr<SignerVerifier>> LoadSignerVerifierWithOpts(const PrivateKey& key,
                                                                   const LoadOptions& opts) {
  LoadSlots slots = ApplyLoadOptions(opts);
  switch (key.family()) {
    case KeyFamily::kECDSA:
      return Upcast<ECDSASignerVerifier, SignerVerifier>(LoadECDSASignerVerifier(key, slots.hash));
    case KeyFamily::kRSA:
      if (slots.pss) {
        return Upcast<RSAPSSSignerVerifier, SignerVerifier>(
            LoadRSAPSSSignerVerifier(key, slots.hash, slots.pss));
      }
      return Upcast<RSAPKCS1v15SignerVerifier, SignerVerifier>(
          LoadRSAPKCS1v15SignerVerifier(key, slots.hash));
    case KeyFamily::kEd25519:
      if (slots.ed25519ph) {
        // The Ed25519 loaders take no hash argument, so a hash option has no effect on them.
        return Upcast<ED25519phSignerVerifier, SignerVerifier>(LoadED25519phSignerVerifier(key));
      }
      return Upcast<ED25519SignerVerifier, SignerVerifier>(LoadED25519SignerVerifier(key));
    default:
      return Fail(Unsupported());
  }
}

Result<std::shared_ptr<SignerVerifier>> LoadSignerVerifierFromAlgorithmDetails(
    const PrivateKey& key, const AlgorithmDetails& row, const LoadOptions& opts) {
  return LoadSignerVerifierWithOpts(key, GetOptsFromAlgorithmDetails(row, opts));
}

Result<std::shared_ptr<SignerVerifier>> LoadDefaultSignerVerifier(const PrivateKey& key,
                                                                  const LoadOptions& opts) {
  // Checked first, so a key that cannot sign gets this message rather than an error from the
  // algorithm lookup.
  if (!key.CanSign()) return Fail(Error::New("private key does not implement signature.Signer"));
  auto row = GetDefaultAlgorithmDetails(key.Public(), opts);
  if (!row) return Fail(row.error());
  // The options are needed twice: to choose the row, and again to reach the loader. A 3072-bit RSA
  // key with a PSS option selects PKIX_RSA_PSS_3072_SHA256, whose SHA-256 is then joined with the
  // same PSS option for LoadRSAPSSSignerVerifier.
  return LoadSignerVerifierFromAlgorithmDetails(key, *row, opts);
}

// Mirrors LoadSignerVerifierWithOpts branch for branch. A change to one must be made in the other,
// or signatures made with some options would no longer verify under the same options.
Result<std::shared_ptr<Verifier>> LoadVerifierWithOpts(const PublicKey& key,
                                                       const LoadOptions& opts) {
  LoadSlots slots = ApplyLoadOptions(opts);
  switch (key.family()) {
    case KeyFamily::kRSA:
      if (slots.pss) {
        return Upcast<RSAPSSVerifier, Verifier>(LoadRSAPSSVerifier(key, slots.hash, slots.pss));
      }
      return Upcast<RSAPKCS1v15Verifier, Verifier>(LoadRSAPKCS1v15Verifier(key, slots.hash));
    case KeyFamily::kECDSA:
      return Upcast<ECDSAVerifier, Verifier>(LoadECDSAVerifier(key, slots.hash));
    case KeyFamily::kEd25519:
      if (slots.ed25519ph) return Upcast<ED25519phVerifier, Verifier>(LoadED25519phVerifier(key));
      return Upcast<ED25519Verifier, Verifier>(LoadED25519Verifier(key));
    default:
      return Fail(Unsupported());
  }
}

Result<std::shared_ptr<Verifier>> LoadVerifierFromAlgorithmDetails(const PublicKey& key,
                                                                   const AlgorithmDetails& row,
                                                                   const LoadOptions& opts) {
  return LoadVerifierWithOpts(key, GetOptsFromAlgorithmDetails(row, opts));
}

// Follows the same steps as LoadDefaultSignerVerifier, starting from the public key. A P-521 key
// without options leads to the SHA-512 row and so to an ECDSA verifier using SHA-512.
Result<std::shared_ptr<Verifier>> LoadDefaultVerifier(const PublicKey& key,
                                                      const LoadOptions& opts) {
  auto row = GetDefaultAlgorithmDetails(key, opts);
  if (!row) return Fail(row.error());
  return LoadVerifierFromAlgorithmDetails(key, *row, opts);
}

}  // namespace varnel::signature
