/*
 * Checks a log's signature over a certificate by rebuilding the bytes the log signed. VerifySCT
 * makes a SHA-256 verifier and passes it to VerifySCTWithVerifier, which builds a leaf with
 * createLeaf, serialises it with SignedData and has the verifier check the SCT's signature over
 * the result. SCTs come either out of a certificate through EmbeddedSCTs, or out of a log's JSON
 * through UnmarshalAddChainResponse and then ToSignedCertificateTimestamp; both ways fill the same
 * struct. MarshalSCT turns that struct into the byte form by which ContainsSCT compares two SCTs.
 */
#include "signing/pkg/ctutil/ctutil.h"

#include <openssl/ct.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "internal/json/record.h"
#include "internal/openssl/error.h"
#include "internal/openssl/owned.h"
#include "signing/pkg/signature/algorithm_registry.h"
#include "signing/pkg/signature/hash.h"

namespace varnel::ctutil {
namespace {

using SctListPtr = openssl::Owned<STACK_OF(SCT), SCT_LIST_free>;

// TLS numbers of the digitally-signed struct (RFC 5246 section 7.4.1.4.1).
constexpr uint8_t kHashSHA256 = 4;
constexpr uint8_t kSigRSA = 1;
constexpr uint8_t kSigECDSA = 3;

// Log entry types. The value tells how SignedEntry is laid out, and SignedData writes it as two
// bytes.
constexpr uint16_t kX509Entry = 0;
constexpr uint16_t kPrecertEntry = 1;

// Appends the low `bytes` bytes of `v`, most significant first: Put(out, 300, 2) appends 0x01
// 0x2c. Higher bytes are dropped without an error, so length limits have to be checked before a
// length is written.
void Put(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The zero case keeps a null pointer, which can come with a zero length, away from the std::string
// constructor.
std::string Bytes(const unsigned char* p, size_t n) {
  return n == 0 ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
}

// The TBSCertificate of `cert` without the extension `nid` (the SCT list of
// an issued certificate, or the poison of a precertificate): what the log
// signed for the precertificate.
Result<std::string> TBSWithout(X509* cert, int nid) {
  // Work on a duplicate: deleting an extension from `cert` itself would change the caller's
  // certificate.
  openssl::X509Ptr copy(X509_dup(cert));
  if (!copy) return Fail(openssl::OpensslError("copying certificate"));
  int at = X509_get_ext_by_NID(copy.get(), nid, -1);
  // X509_delete_ext hands the removed extension to the caller, who must free it. When the
  // extension is absent, the TBSCertificate is encoded with all its extensions.
  if (at >= 0) X509_EXTENSION_free(X509_delete_ext(copy.get(), at));
  unsigned char* tbs = nullptr;
  // The "re" form encodes the fields afresh; the plain encoder could return cached bytes that
  // still hold the deleted extension. OpenSSL allocates the buffer because `tbs` is null, hence
  // the OPENSSL_free after the copy.
  int len = i2d_re_X509_tbs(copy.get(), &tbs);
  if (len <= 0) return Fail(openssl::OpensslError("encoding precertificate"));
  std::string der = Bytes(tbs, static_cast<size_t>(len));
  OPENSSL_free(tbs);
  return der;
}

// Hashes only the issuer's SubjectPublicKeyInfo, so two issuer certificates with the same key
// encoding give the same hash.
Result<std::string> IssuerKeyHash(X509* issuer) {
  auto spki = openssl::I2d(i2d_X509_PUBKEY, X509_get_X509_PUBKEY(issuer));
  if (!spki) return Fail(openssl::OpensslError("encoding issuer key"));
  return signature::Digest(signature::Hash::kSHA256, *spki);
}

// Builds the entry as the 32-byte issuer key hash, a three-byte length and the TBSCertificate. A
// TBSCertificate of 1000 bytes gives 32 + 3 + 1000 = 1035 bytes, with the length written as 00 03
// e8. The leaf's Extensions stay empty here; createLeaf fills them in.
Result<internal::MerkleTreeLeaf> PrecertLeaf(const std::vector<Certificate>& chain, int drop_nid,
                                             uint64_t timestamp) {
  if (chain.size() < 2 || chain[1].empty()) {
    return Fail(Error::New("no issuer certificate available for precertificate leaf"));
  }
  auto tbs = TBSWithout(chain[0].native(), drop_nid);
  if (!tbs) return Fail(tbs.error());
  // 1 << 24 is the first size that three length bytes cannot hold.
  if (tbs->size() >= (1u << 24)) return Fail(Error::New("TBSCertificate too long"));
  auto key_hash = IssuerKeyHash(chain[1].native());
  if (!key_hash) return Fail(key_hash.error());
  internal::MerkleTreeLeaf leaf;
  leaf.Timestamp = timestamp;
  leaf.EntryType = kPrecertEntry;
  leaf.SignedEntry = *key_hash;
  Put(leaf.SignedEntry, tbs->size(), 3);
  leaf.SignedEntry += *tbs;
  return leaf;
}

}  // namespace

Result<std::string> MarshalSCT(const SignedCertificateTimestamp& sct) {
  // The log ID is written without a length prefix, so any other size would shift all the fields
  // after it.
  if (sct.LogID.size() != 32)
    return Fail(Errorf("log ID must be 32 bytes, got {}", sct.LogID.size()));
  if (sct.Extensions.size() > 0xffff) return Fail(Error::New("SCT extensions too long"));
  if (sct.Signature.size() > 0xffff) return Fail(Error::New("SCT signature too long"));
  // The fixed parts add up to 47 bytes: with no extensions and a 71-byte signature the result is
  // 118 bytes long.
  std::string out;
  Put(out, sct.SCTVersion, 1);
  out += sct.LogID;
  Put(out, sct.Timestamp, 8);
  Put(out, sct.Extensions.size(), 2);
  out += sct.Extensions;
  Put(out, sct.HashAlgorithm, 1);
  Put(out, sct.SignatureAlgorithm, 1);
  Put(out, sct.Signature.size(), 2);
  out += sct.Signature;
  return out;
}

Result<std::vector<SignedCertificateTimestamp>> EmbeddedSCTs(const Certificate& cert) {
  std::vector<SignedCertificateTimestamp> out;
  if (cert.empty()) return out;
  int crit = 0;
  SctListPtr list(static_cast<STACK_OF(SCT)*>(
      X509_get_ext_d2i(cert.native(), NID_ct_precert_scts, &crit, nullptr)));
  // On a null result `crit` tells why: -1 for an absent extension, -2 for a repeated one, and any
  // other value means the extension was there but did not parse.
  if (!list) {
    if (crit == -1) return out;  // no SCT list
    if (crit == -2) return Fail(Error::New("more than one SCT list extension"));
    return Fail(openssl::OpensslError("parsing SCT list"));
  }
  for (int i = 0; i < sk_SCT_num(list.get()); ++i) {
    const SCT* s = sk_SCT_value(list.get(), i);
    // One SCT of another version fails the whole call; the SCTs read before it are not returned.
    if (SCT_get_version(s) != SCT_VERSION_V1) return Fail(Error::New("unsupported SCT version"));
    SignedCertificateTimestamp sct;
    sct.SCTVersion = 0;
    unsigned char* p = nullptr;
    // The get0 calls return pointers into memory the list owns, so the bytes are copied before the
    // list is freed.
    size_t n = SCT_get0_log_id(s, &p);
    sct.LogID = Bytes(p, n);
    sct.Timestamp = SCT_get_timestamp(s);
    n = SCT_get0_extensions(s, &p);
    sct.Extensions = Bytes(p, n);
    n = SCT_get0_signature(s, &p);
    sct.Signature = Bytes(p, n);
    // OpenSSL only reads SCTs whose algorithms it knows; these are they.
    switch (SCT_get_signature_nid(s)) {
      case NID_sha256WithRSAEncryption:
        sct.HashAlgorithm = kHashSHA256;
        sct.SignatureAlgorithm = kSigRSA;
        break;
      case NID_ecdsa_with_SHA256:
        sct.HashAlgorithm = kHashSHA256;
        sct.SignatureAlgorithm = kSigECDSA;
        break;
      default:
        return Fail(Error::New("unsupported SCT signature algorithm"));
    }
    out.push_back(std::move(sct));
  }
  return out;
}

namespace {
// Built once, on the first call, and then shared. "id" and "signature" are base64-decoded by the
// record, while "extensions" stays text until ToSignedCertificateTimestamp decodes it.
const JsonRecord<AddChainResponse>& AddChainResponseRecord() {
  static const JsonRecord<AddChainResponse> record(
      JsonLookup::kFolded, JsonField("sct_version", &AddChainResponse::SCTVersion),
      JsonBase64Field("id", &AddChainResponse::ID),
      JsonField("timestamp", &AddChainResponse::Timestamp),
      JsonField("extensions", &AddChainResponse::Extensions),
      JsonBase64Field("signature", &AddChainResponse::Signature));
  return record;
}
}  // namespace

Result<AddChainResponse> UnmarshalAddChainResponse(std::string_view json) {
  return AddChainResponseRecord().Unmarshal(json);
}

Result<SignedCertificateTimestamp> ToSignedCertificateTimestamp(const AddChainResponse& resp) {
  SignedCertificateTimestamp sct;
  sct.SCTVersion = resp.SCTVersion;
  if (resp.ID.size() != 32) {
    return Fail(Errorf("invalid log ID length {}, want 32", resp.ID.size()));
  }
  sct.LogID = resp.ID;
  sct.Timestamp = resp.Timestamp;
  auto ext = Base64Decode(resp.Extensions);
  if (!ext) return Fail(Errorf("invalid base64 data in Extensions: {}", ext.error()));
  sct.Extensions = std::move(*ext);
  // DigitallySigned: hash(1) signature(1) opaque<0..2^16-1>, nothing after.
  const std::string& ds = resp.Signature;
  if (ds.size() < 4) return Fail(Error::New("syntax error: truncated DigitallySigned"));
  // The casts keep bytes of 0x80 and above from being sign-extended where char is signed. Length
  // bytes 00 47 give 71.
  const size_t len = (static_cast<uint8_t>(ds[2]) << 8) | static_cast<uint8_t>(ds[3]);
  // The subtraction cannot wrap, because sizes below 4 have already returned.
  if (ds.size() - 4 < len) return Fail(Error::New("syntax error: truncated DigitallySigned"));
  if (ds.size() - 4 > len) return Fail(Error::New("trailing data after DigitallySigned"));
  sct.HashAlgorithm = static_cast<uint8_t>(ds[0]);
  sct.SignatureAlgorithm = static_cast<uint8_t>(ds[1]);
  sct.Signature = ds.substr(4);
  return sct;
}

Result<bool> ContainsSCT(const Certificate& cert, const SignedCertificateTimestamp* sct) {
  if (cert.empty() || sct == nullptr) return false;
  // Marshalled before the certificate is read, so an ill-formed `sct` is an error even when the
  // certificate embeds no SCTs.
  auto wire = MarshalSCT(*sct);
  if (!wire) return Fail(Errorf("error tls.Marshalling SCT: {}", wire.error()));
  auto embedded = EmbeddedSCTs(cert);
  if (!embedded) return Fail(embedded.error());
  for (const auto& e : *embedded) {
    auto other = MarshalSCT(e);
    if (other && *other == *wire) return true;
  }
  return false;
}

namespace internal {

Result<MerkleTreeLeaf> createLeaf(const std::vector<Certificate>& chain,
                                  const SignedCertificateTimestamp* sct, bool embedded) {
  if (chain.empty() || chain[0].empty()) return Fail(Error::New("chain is empty"));
  if (sct == nullptr) return Fail(Error::New("sct is nil"));
  Result<MerkleTreeLeaf> leaf;
  if (embedded) {
    // Checked before the leaf is built, so an SCT taken from elsewhere gets its own error and not
    // a failed signature.
    auto found = ContainsSCT(chain[0], sct);
    if (!found)
      return Fail(Errorf("error checking for SCT in leaf certificate: {}", found.error()));
    if (!*found) return Fail(Error::New("SCT provided is not embedded within leaf certificate"));
    leaf = PrecertLeaf(chain, NID_ct_precert_scts, sct->Timestamp);
  } else if (X509_get_ext_by_NID(chain[0].native(), NID_ct_precert_poison, -1) >= 0) {
    leaf = PrecertLeaf(chain, NID_ct_precert_poison, sct->Timestamp);
  } else {
    // An ordinary certificate is logged whole, signature included, so neither an issuer nor a
    // re-encoding is needed.
    const std::string& der = chain[0].Raw();
    if (der.size() >= (1u << 24))
      leaf = Fail(Error::New("certificate too long"));
    else {
      leaf.emplace();
      leaf->Timestamp = sct->Timestamp;
      leaf->EntryType = kX509Entry;
      Put(leaf->SignedEntry, der.size(), 3);
      leaf->SignedEntry += der;
    }
  }
  if (!leaf) return Fail(Errorf("error creating MerkleTreeLeaf: {}", leaf.error()));
  // The extensions come from the SCT and go into the signed bytes, so changing them breaks the
  // signature.
  leaf->Extensions = sct->Extensions;
  return leaf;
}

// Field order and widths must match what the log signed. A 1000-byte certificate without
// extensions gives 1 + 1 + 8 + 2 + 1003 + 2 = 1017 bytes.
std::string SignedData(const SignedCertificateTimestamp& sct, const MerkleTreeLeaf& leaf) {
  std::string out;
  Put(out, sct.SCTVersion, 1);
  Put(out, 0, 1);  // certificate_timestamp
  Put(out, leaf.Timestamp, 8);
  Put(out, leaf.EntryType, 2);
  out += leaf.SignedEntry;
  Put(out, leaf.Extensions.size(), 2);
  out += leaf.Extensions;
  return out;
}

}  // namespace internal

Status VerifySCTWithVerifier(const signature::Verifier* verifier,
                             const std::vector<Certificate>& chain,
                             const SignedCertificateTimestamp& sct, bool embedded) {
  if (verifier == nullptr) return Fail(Error::New("ct.SignatureVerifier is nil"));
  auto leaf = internal::createLeaf(chain, &sct, embedded);
  if (!leaf) return Fail(leaf.error());
  // Must come before SignedData, which writes this length in two bytes and does not check it.
  if (leaf->Extensions.size() > 0xffff) return Fail(Error::New("SCT extensions too long"));
  const std::string data = internal::SignedData(sct, *leaf);
  StringReader sig(sct.Signature), msg(data);
  return verifier->VerifySignature(&sig, &msg);
}

Status VerifySCT(const signature::PublicKey& pubkey, const std::vector<Certificate>& chain,
                 const SignedCertificateTimestamp& sct, bool embedded) {
  auto verifier =
      signature::LoadVerifierWithOpts(pubkey, {signature::WithHash(signature::Hash::kSHA256)});
  if (!verifier) return Fail(Errorf("error creating signature verifier: {}", verifier.error()));
  return VerifySCTWithVerifier(verifier->get(), chain, sct, embedded);
}

}  // namespace varnel::ctutil
