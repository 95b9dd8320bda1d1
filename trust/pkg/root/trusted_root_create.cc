// Writing a TrustedRoot back as its protobuf message and JSON.
#include <openssl/x509.h>

#include <algorithm>

#include "signing/pkg/cryptoutils/public_key.h"
#include "trust/pkg/root/proto_time.h"
#include "trust/pkg/root/trusted_root.h"
#include "trust/protos/protojson.h"

namespace varnel::root {
namespace {

namespace common = ::dev::bramwick::common::v1;
using signature::Hash;
using signature::KeyFamily;

// Covers only the three SHA-2 sizes below. Anything else, SHA-224 for example, is an error that
// LogToProto passes up, so one log with such a hash makes the whole root fail to convert.
Result<common::HashAlgorithm> HashToProto(Hash h) {
  switch (h) {
    case Hash::kSHA256:
      return common::SHA2_256;
    case Hash::kSHA384:
      return common::SHA2_384;
    case Hash::kSHA512:
      return common::SHA2_512;
    default:
      return Fail(Error::New(fmt::format("unsupported hash algorithm for Merkle tree: {}", h)));
  }
}

// The two bounds are treated differently when unset: the start is still written, with whatever
// ToProtoTime gives for an unset time, while the end is left out of the message.
common::TimeRange ValidFor(const OptionalTime& start, const OptionalTime& end) {
  common::TimeRange range;
  *range.mutable_start() = ToProtoTime(start);
  if (end) *range.mutable_end() = ToProtoTime(end);
  return range;
}

// Works out the key details from the key itself, first by family and then by RSA size or curve.
// The form the key was once read in plays no part, so an RSA key that came in as PKCS#1 leaves as
// PKIX.
Result<common::PublicKey> KeyToProto(const signature::PublicKey& key, const OptionalTime& start,
                                     const OptionalTime& end) {
  common::PublicKey out;
  *out.mutable_valid_for() = ValidFor(start, end);
  auto der = MarshalPublicKeyToDER(key);
  if (!der) return Fail(Errorf("failed marshalling public key: {}", der.error()));
  out.set_raw_bytes(*der);
  switch (key.family()) {
    case KeyFamily::kRSA:
      // The size is in bytes: 256 times 8 is 2048 bits, 384 is 3072 and 512 is 4096. A 1024-bit
      // key gives 128 and lands in the default branch.
      switch (key.rsa_modulus_bytes()) {
        case 256:
          out.set_key_details(common::PKIX_RSA_PKCS1V15_2048_SHA256);
          break;
        case 384:
          out.set_key_details(common::PKIX_RSA_PKCS1V15_3072_SHA256);
          break;
        case 512:
          out.set_key_details(common::PKIX_RSA_PKCS1V15_4096_SHA256);
          break;
        default:
          return Fail(Error::New(
              fmt::format("unsupported public modulus for RSA key: {}", key.rsa_modulus_bytes())));
      }
      break;
    case KeyFamily::kECDSA:
      switch (key.curve()) {
        case signature::Curve::kP256:
          out.set_key_details(common::PKIX_ECDSA_P256_SHA_256);
          break;
        case signature::Curve::kP384:
          out.set_key_details(common::PKIX_ECDSA_P384_SHA_384);
          break;
        case signature::Curve::kP521:
          out.set_key_details(common::PKIX_ECDSA_P521_SHA_512);
          break;
        default:
          return Fail(Error::New(fmt::format("unsupported curve for ecdsa key: {}",
                                             signature::CurveName(key.curve()))));
      }
      break;
    case KeyFamily::kEd25519:
      out.set_key_details(common::PKIX_ED25519);
      break;
    default:
      return Fail(Error::New("unknown public key type: unsupported key family"));
  }
  return out;
}

Result<pb::TransparencyLogInstance> LogToProto(const TransparencyLog& log) {
  auto hash = HashToProto(log.HashFunc);
  if (!hash) return Fail(Errorf("failed converting hash algorithm to protobuf: {}", hash.error()));
  auto key = KeyToProto(log.PublicKey, log.ValidityPeriodStart, log.ValidityPeriodEnd);
  if (!key) return Fail(Errorf("failed converting public key to protobuf: {}", key.error()));
  pb::TransparencyLogInstance out;
  out.set_base_url(log.BaseURL);
  out.set_hash_algorithm(*hash);
  *out.mutable_public_key() = std::move(*key);
  // The id goes out as raw bytes, not as the hex text that keys the log map: the log under "0a0b"
  // writes the two bytes 0a 0b.
  out.mutable_log_id()->set_key_id(log.ID);
  return out;
}

// Gives the first entry of the wanted kind as UTF-8; searching from -1 starts at the front of the
// name. A name without such an entry, or a value that can't be converted, gives an empty string
// instead of an error.
std::string FirstEntry(X509_NAME* name, int nid) {
  int idx = X509_NAME_get_index_by_NID(name, nid, -1);
  if (idx < 0) return {};
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  // OpenSSL allocated this buffer, so it must be released with OPENSSL_free, and only after the
  // bytes have been copied into the string.
  OPENSSL_free(utf8);
  return out;
}

// Serves both kinds of authority. The chain is written as leaf, intermediates in order, then root.
// The reader tells the roles apart by position, so another order would make it take the wrong
// certificate as the root.
Result<pb::CertificateAuthority> AuthorityToProto(const Certificate& root, const Certificate& leaf,
                                                  const std::vector<Certificate>& intermediates,
                                                  const OptionalTime& start,
                                                  const OptionalTime& end, const std::string& uri) {
  // Must come before the subject is read, as the names are taken from the root.
  if (root.empty()) return Fail(Error::New("root certificate is nil"));
  pb::CertificateAuthority out;
  // This pointer belongs to the certificate and must not be freed here.
  X509_NAME* subject = X509_get_subject_name(root.native());
  out.mutable_subject()->set_organization(FirstEntry(subject, NID_organizationName));
  out.mutable_subject()->set_common_name(FirstEntry(subject, NID_commonName));
  out.set_uri(uri);
  auto* chain = out.mutable_cert_chain();
  if (!leaf.empty()) chain->add_certificates()->set_raw_bytes(leaf.Raw());
  for (const auto& c : intermediates) chain->add_certificates()->set_raw_bytes(c.Raw());
  chain->add_certificates()->set_raw_bytes(root.Raw());
  *out.mutable_valid_for() = ValidFor(start, end);
  return out;
}

bool Earlier(const google::protobuf::Timestamp& a, const google::protobuf::Timestamp& b) {
  return a.seconds() != b.seconds() ? a.seconds() < b.seconds() : a.nanos() < b.nanos();
}

// An absent start counts as the Unix epoch.
google::protobuf::Timestamp StartOf(const common::TimeRange* range, bool has) {
  return has && range->has_start() ? range->start() : google::protobuf::Timestamp();
}

// Sorts a list of positions first and moves the messages afterwards, so that the comparison reads
// intact messages.
template <typename T, typename Start>
void SortByStart(google::protobuf::RepeatedPtrField<T>* list, Start start) {
  // Equal starts keep their order, so that the output is deterministic.
  std::vector<int> order(list->size());
  for (int i = 0; i < list->size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const auto sa = start(list->Get(a)), sb = start(list->Get(b));
    if (Earlier(sa, sb)) return true;
    if (Earlier(sb, sa)) return false;
    // std::sort isn't stable by itself, so the position breaks ties. Starts of 5, 3, 5 give the
    // order 1, 0, 2.
    return a < b;
  });
  google::protobuf::RepeatedPtrField<T> sorted;
  for (int i : order) *sorted.Add() = std::move(*list->Mutable(i));
  list->Swap(&sorted);
}

// The map key only names the log in an error; what gets written is the log's own ID. Sorting comes
// after the whole map has been walked, so logs with equal starts stay in id order.
Status AddLogs(const TransparencyLogMap& logs,
               google::protobuf::RepeatedPtrField<pb::TransparencyLogInstance>* out,
               std::string_view what) {
  for (const auto& [id, log] : logs) {
    auto converted = LogToProto(log);
    if (!converted)
      return Fail(Errorf("failed converting {} {} to protobuf: {}", what, id, converted.error()));
    *out->Add() = std::move(*converted);
  }
  SortByStart(out, [](const pb::TransparencyLogInstance& l) {
    return StartOf(&l.public_key().valid_for(),
                   l.has_public_key() && l.public_key().has_valid_for());
  });
  return {};
}

// Fills the lists one after another: logs, CT logs, CAs, timestamping authorities. The first piece
// that fails ends the work, so with several bad pieces the error names the earliest in that order.
Result<pb::TrustedRoot> BuildProtobuf(const TrustedRoot& root) {
  pb::TrustedRoot out;
  out.set_media_type(std::string(TrustedRootMediaType01));
  if (auto st = AddLogs(*root.PeltoLogs(), out.mutable_tlogs(), "pelto log"); !st)
    return Fail(st.error());
  if (auto st = AddLogs(*root.CTLogs(), out.mutable_ctlogs(), "ctlog"); !st)
    return Fail(st.error());
  auto start_of = [](const pb::CertificateAuthority& ca) {
    return StartOf(&ca.valid_for(), ca.has_valid_for());
  };
  for (const auto& ca : *root.DravinCertificateAuthorities()) {
    // Root, intermediates and URI are read through this concrete class. An entry of another class
    // gives null and is reported as an error, not skipped.
    auto* dravin = dynamic_cast<const DravinCertificateAuthority*>(ca.get());
    Result<pb::CertificateAuthority> converted =
        dravin == nullptr ? Fail(Error::New("certificate authority of an unknown kind"))
                          : AuthorityToProto(dravin->Root(), Certificate(), dravin->Intermediates(),
                                             dravin->ValidityPeriodStart(),
                                             dravin->ValidityPeriodEnd(), dravin->URI());
    if (!converted)
      return Fail(Errorf("failed converting dravin cert chain to protobuf: {}", converted.error()));
    *out.add_certificate_authorities() = std::move(*converted);
  }
  SortByStart(out.mutable_certificate_authorities(), start_of);
  for (const auto& tsa : *root.TimestampingAuthorities()) {
    auto* bramwick = dynamic_cast<const BramwickTimestampingAuthority*>(tsa.get());
    Result<pb::CertificateAuthority> converted =
        bramwick == nullptr
            ? Fail(Error::New("timestamping authority of an unknown kind"))
            : AuthorityToProto(bramwick->Root(), bramwick->Leaf(), bramwick->Intermediates(),
                               bramwick->ValidityPeriodStart(), bramwick->ValidityPeriodEnd(),
                               bramwick->URI());
    if (!converted)
      return Fail(Errorf("failed converting TSA cert chain to protobuf: {}", converted.error()));
    *out.add_timestamp_authorities() = std::move(*converted);
  }
  SortByStart(out.mutable_timestamp_authorities(), start_of);
  return out;
}

}  // namespace

Result<pb::TrustedRoot> TrustedRoot::ToProtobuf() const {
  auto message = BuildProtobuf(*this);
  if (!message)
    return Fail(
        Errorf("failed constructing protobuf TrustRoot representation: {}", message.error()));
  return message;
}

Result<std::string> TrustedRoot::MarshalJSON() const {
  auto message = ToProtobuf();
  // The error passes unchanged because ToProtobuf has already put its prefix on it; another wrap
  // would repeat it.
  if (!message) return Fail(message.error());
  return ProtoToJson(*message);
}

}  // namespace varnel::root
