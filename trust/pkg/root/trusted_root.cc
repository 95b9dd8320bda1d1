/*
 * Turns a trusted root document into the immutable lists and maps that TrustedRoot shares out. A
 * path is read to JSON, JSON is parsed to a protobuf message, and the message is converted section
 * by section, so each entry point feeds the next. The conversion is all or nothing: the first bad
 * log, key or certificate fails the whole root. NewTrustedRoot skips the parsing and wraps
 * material the caller has already built.
 */
#include "trust/pkg/root/trusted_root.h"

#include <openssl/x509v3.h>

#include "internal/encoding/encoding.h"
#include "internal/io/reader.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "trust/pkg/root/proto_time.h"
#include "trust/protos/enum_string.h"
#include "trust/protos/protojson.h"

namespace varnel::root {
namespace {

namespace common = ::dev::bramwick::common::v1;
using signature::Hash;
using signature::KeyFamily;

// Decodes the raw bytes by the encoding that key_details announces, PKCS#1 or PKIX, and for PKIX
// also requires the decoded key to be of the announced family. Types not listed are refused before
// any parsing. The base URL serves only to tell in the error which log is meant.
Result<signature::PublicKey> ParseLogKey(const common::PublicKey& pk, const std::string& base_url) {
  const std::string details = EnumString(pk.key_details());
  auto parse_error = [&](const Error& e) {
    return Fail(Errorf("failed to parse public key for tlog: {} {}", base_url, e));
  };
  KeyFamily want;
  switch (pk.key_details()) {
// The schema marks PKCS#1 keys deprecated; documents still carry them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    case common::PKCS1_RSA_PKCS1V5: {
#pragma GCC diagnostic pop
      // A PKCS#1 public key structure can hold only an RSA key, so this case returns without the
      // family check below.
      auto key = ParsePKCS1PublicKey(pk.raw_bytes());
      if (!key) return parse_error(key.error());
      return *key;
    }
    case common::PKIX_RSA_PKCS1V15_2048_SHA256:
    case common::PKIX_RSA_PKCS1V15_3072_SHA256:
    case common::PKIX_RSA_PKCS1V15_4096_SHA256:
      want = KeyFamily::kRSA;
      break;
    case common::PKIX_ECDSA_P256_SHA_256:
    case common::PKIX_ECDSA_P384_SHA_384:
    case common::PKIX_ECDSA_P521_SHA_512:
      want = KeyFamily::kECDSA;
      break;
    case common::PKIX_ED25519:
      want = KeyFamily::kEd25519;
      break;
    default:
      return Fail(Error::New("unsupported tlog public key type: " + details));
  }
  auto key = ParsePKIXPublicKey(pk.raw_bytes());
  if (!key) return parse_error(key.error());
  // A PKIX structure names its own algorithm, so the bytes may parse well and still contradict the
  // label: an Ed25519 key under PKIX_ECDSA_P256_SHA_256 ends here with "tlog public key is not
  // ECDSA".
  if (key->family() != want) {
    const char* kind = want == KeyFamily::kRSA     ? "RSA"
                       : want == KeyFamily::kECDSA ? "ECDSA"
                                                   : "ED25519";
    return Fail(Error::New(fmt::format("tlog public key is not {}: {}", kind, details)));
  }
  return *key;
}

// On success the result has at least one certificate, in document order. Both callers rely on
// this, and on null being refused here, since they use the pointer without a check of their own
// afterwards.
Result<std::vector<Certificate>> ParseChain(const pb::CertificateAuthority* ca) {
  if (ca == nullptr) return Fail(Error::New("CertificateAuthority is nil"));
  if (!ca->has_cert_chain()) return Fail(Error::New("CertificateAuthority missing cert chain"));
  if (ca->cert_chain().certificates().empty())
    return Fail(Error::New("CertificateAuthority cert chain is empty"));
  std::vector<Certificate> certs;
  for (const auto& c : ca->cert_chain().certificates()) {
    auto cert = Certificate::ParseDER(c.raw_bytes());
    if (!cert)
      return Fail(Errorf("failed to parse certificate for {} {}", ca->uri(), cert.error()));
    certs.push_back(*cert);
  }
  return certs;
}

// A missing window or a missing side of it stays unset, which means no limit on that side.
std::pair<OptionalTime, OptionalTime> Validity(const pb::CertificateAuthority& ca) {
  OptionalTime start, end;
  if (ca.has_valid_for()) {
    if (ca.valid_for().has_start()) start = FromProtoTime(ca.valid_for().start());
    if (ca.valid_for().has_end()) end = FromProtoTime(ca.valid_for().end());
  }
  return {start, end};
}

// Every message in order; the first error ends it.
template <typename List, typename Parse>
Result<List> ParseEach(const AuthorityMessages& messages, Parse parse) {
  List out;
  for (const auto& m : messages) {
    // The address of an element is never null, so the parsers' null check matters only to direct
    // callers. The parsed pointers are to concrete authority types and convert to the list's base
    // type on push_back.
    auto parsed = parse(&m);
    if (!parsed) return Fail(parsed.error());
    out.push_back(*parsed);
  }
  return out;
}

}  // namespace

// The hash follows from the key itself, not from the document's key_details. A P-384 key gives
// SHA-384 and a P-521 key SHA-512, while other curves and RSA keys of whatever size give SHA-256.
Hash SignatureHashOf(const signature::PublicKey& key) {
  switch (key.family()) {
    case KeyFamily::kECDSA:
      switch (key.curve()) {
        case signature::Curve::kP384:
          return Hash::kSHA384;
        case signature::Curve::kP521:
          return Hash::kSHA512;
        default:
          return Hash::kSHA256;
      }
    case KeyFamily::kEd25519:
      return Hash::kSHA512;
    default:
      return Hash::kSHA256;
  }
}

// Empty collections rather than null pointers, so a default-constructed root can be queried like a
// parsed one.
TrustedRoot::TrustedRoot()
    : TrustedRoot(std::make_shared<const TransparencyLogMap>(),
                  std::make_shared<const CertificateAuthorityList>(),
                  std::make_shared<const TransparencyLogMap>(),
                  std::make_shared<const TimestampingAuthorityList>()) {}

TrustedRoot::TrustedRoot(std::shared_ptr<const TransparencyLogMap> pelto_logs,
                         std::shared_ptr<const CertificateAuthorityList> certificate_authorities,
                         std::shared_ptr<const TransparencyLogMap> ct_logs,
                         std::shared_ptr<const TimestampingAuthorityList> timestamping_authorities)
    : pelto_logs_(std::move(pelto_logs)),
      certificate_authorities_(std::move(certificate_authorities)),
      ct_logs_(std::move(ct_logs)),
      timestamping_authorities_(std::move(timestamping_authorities)) {}

Result<TrustedRoot> NewTrustedRootFromPath(const std::string& path) {
  auto file = FileReader::Open(path);
  if (!file) return Fail(Errorf("failed to read trusted root {}", file.error()));
  auto data = ReadAll(*file);
  if (!data) return Fail(Errorf("failed to read trusted root {}", data.error()));
  return NewTrustedRootFromJSON(*data);
}

Result<TrustedRoot> NewTrustedRootFromJSON(std::string_view json) {
  auto message = NewTrustedRootProtobuf(json);
  if (!message) return Fail(message.error());
  return NewTrustedRootFromProtobuf(*message);
}

Result<pb::TrustedRoot> NewTrustedRootProtobuf(std::string_view json) {
  auto message = ParseProtoJson<pb::TrustedRoot>(json);
  if (!message)
    return Fail(Errorf("failed to proto-json unmarshal trusted root: {}", message.error()));
  return message;
}

// The media type is checked before anything else is read. The sections are then parsed in a fixed
// order, which decides the error reported when several are bad: logs, certificate authorities,
// timestamping authorities, certificate-transparency logs.
Result<TrustedRoot> NewTrustedRootFromProtobuf(const pb::TrustedRoot& message) {
  if (message.media_type() != TrustedRootMediaType01) {
    return Fail(Error::New("unsupported TrustedRoot media type: " + message.media_type()));
  }
  auto tlogs = ParseTransparencyLogs(message.tlogs());
  if (!tlogs) return Fail(tlogs.error());
  auto cas = ParseCertificateAuthorities(message.certificate_authorities());
  if (!cas) return Fail(cas.error());
  auto tsas = ParseTimestampingAuthorities(message.timestamp_authorities());
  if (!tsas) return Fail(tsas.error());
  auto ctlogs = ParseTransparencyLogs(message.ctlogs());
  if (!ctlogs) return Fail(ctlogs.error());
  // Both log maps have the same type, so swapping the first and third arguments would compile and
  // silently exchange the two kinds of log.
  return TrustedRoot(std::make_shared<const TransparencyLogMap>(std::move(*tlogs)),
                     std::make_shared<const CertificateAuthorityList>(std::move(*cas)),
                     std::make_shared<const TransparencyLogMap>(std::move(*ctlogs)),
                     std::make_shared<const TimestampingAuthorityList>(std::move(*tsas)));
}

// Each required field is tested before it is used, and the first one missing ends the parse with
// its own message. An empty list of logs is fine and gives an empty map.
Result<TransparencyLogMap> ParseTransparencyLogs(const LogInstances& logs) {
  TransparencyLogMap out;
  for (const auto& tl : logs) {
    if (tl.hash_algorithm() != common::SHA2_256) {
      return Fail(
          Error::New("unsupported tlog hash algorithm: " + EnumString(tl.hash_algorithm())));
    }
    if (!tl.has_log_id()) return Fail(Error::New("tlog missing log ID"));
    if (tl.log_id().key_id().empty()) return Fail(Error::New("tlog missing log ID key ID"));
    if (!tl.has_public_key()) return Fail(Error::New("tlog missing public key"));
    if (!tl.public_key().has_raw_bytes())
      return Fail(Error::New("tlog missing public key raw bytes"));
    TransparencyLog log;
    log.BaseURL = tl.base_url();
    log.ID = tl.log_id().key_id();
    log.HashFunc = Hash::kSHA256;
    auto key = ParseLogKey(tl.public_key(), tl.base_url());
    if (!key) return Fail(key.error());
    log.PublicKey = *key;
    log.SignatureHashFunc = SignatureHashOf(*key);
    if (!tl.public_key().has_valid_for())
      return Fail(Error::New("tlog missing public key validity period"));
    const auto& valid = tl.public_key().valid_for();
    // A log must state when its key became valid, unlike an authority, whose start may be absent.
    // The end stays optional, and unset means open-ended.
    if (!valid.has_start())
      return Fail(Error::New("tlog missing public key validity period start time"));
    log.ValidityPeriodStart = FromProtoTime(valid.start());
    if (valid.has_end()) log.ValidityPeriodEnd = FromProtoTime(valid.end());
    // The key is the hex text of the raw id, so the bytes 0a ff are filed under "0aff". If two
    // logs share an id, the later one replaces the earlier without an error.
    out.insert_or_assign(HexEncode(log.ID), std::move(log));
  }
  return out;
}

Result<CertificateAuthorityList> ParseCertificateAuthorities(const AuthorityMessages& cas) {
  return ParseEach<CertificateAuthorityList>(cas, ParseCertificateAuthority);
}

Result<std::shared_ptr<const DravinCertificateAuthority>> ParseCertificateAuthority(
    const pb::CertificateAuthority* ca) {
  auto certs = ParseChain(ca);
  if (!certs) return Fail(certs.error());
  // The chain is ordered with the root last. Taking it off leaves the intermediates: three
  // certificates give two intermediates and a root, and a single one is the root with no
  // intermediates. No leaf is expected here, in contrast to timestamping authorities.
  Certificate root = certs->back();
  certs->pop_back();
  auto [start, end] = Validity(*ca);
  return std::make_shared<const DravinCertificateAuthority>(std::move(root), std::move(*certs),
                                                            start, end, ca->uri());
}

Result<TimestampingAuthorityList> ParseTimestampingAuthorities(const AuthorityMessages& tsas) {
  return ParseEach<TimestampingAuthorityList>(tsas, ParseTimestampingAuthority);
}

Result<std::shared_ptr<const BramwickTimestampingAuthority>> ParseTimestampingAuthority(
    const pb::CertificateAuthority* tsa) {
  auto certs = ParseChain(tsa);
  if (!certs) return Fail(certs.error());
  Certificate leaf, root;
  std::vector<Certificate> intermediates;
  // Sorts the chain by position, with one exception for the first certificate: if it is not a CA
  // it is the leaf. So a non-CA followed by two CAs gives leaf, intermediate and root, while two
  // CAs give intermediate and root with an empty leaf. A lone CA is the root. A lone non-CA
  // becomes the leaf and leaves the root empty, which is accepted here but makes the authority's
  // Verify fail.
  for (size_t i = 0; i < certs->size(); ++i) {
    const Certificate& c = (*certs)[i];
    if (i == 0 && !c.IsCA()) {
      leaf = c;
    } else if (i == certs->size() - 1) {
      root = c;
    } else {
      intermediates.push_back(c);
    }
  }
  auto [start, end] = Validity(*tsa);
  return std::make_shared<const BramwickTimestampingAuthority>(
      std::move(root), std::move(intermediates), std::move(leaf), start, end, tsa->uri());
}

// Takes ownership of the collections and checks only the media type, not their contents. The
// parameter order differs from the constructor's: here the certificate-transparency logs come
// before the other log map, and both have the same type.
Result<TrustedRoot> NewTrustedRoot(std::string_view media_type,
                                   CertificateAuthorityList certificate_authorities,
                                   TransparencyLogMap ct_logs,
                                   TimestampingAuthorityList timestamping_authorities,
                                   TransparencyLogMap pelto_logs) {
  if (media_type != TrustedRootMediaType01) {
    return Fail(Error::New(fmt::format("unsupported TrustedRoot media type: {}, must be {}",
                                       media_type, TrustedRootMediaType01)));
  }
  return TrustedRoot(
      std::make_shared<const TransparencyLogMap>(std::move(pelto_logs)),
      std::make_shared<const CertificateAuthorityList>(std::move(certificate_authorities)),
      std::make_shared<const TransparencyLogMap>(std::move(ct_logs)),
      std::make_shared<const TimestampingAuthorityList>(std::move(timestamping_authorities)));
}

}  // namespace varnel::root
