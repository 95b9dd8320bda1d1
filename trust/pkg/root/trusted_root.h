// The trusted-root document
// ("application/vnd.dev.bramwick.trustedroot+json;version=0.1") as trust
// material: read from its JSON through the strict protobuf JSON layer, built
// from parts, and written back.
//
// A TrustedRoot holds its logs, CT logs, certificate authorities and
// timestamping authorities in shared read-only containers: copies are cheap
// and may be used by several threads. It never answers a key hint.
//
// Writing is deterministic: logs are walked in id order and every list is
// sorted (stably) by validity start, an unset start counting as the Unix
// epoch; unset times are written as 0001-01-01T00:00:00Z, which reads back
// as unset.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "trust/pkg/root/certificate_authority.h"
#include "trust/pkg/root/timestamping_authority.h"
#include "trust/pkg/root/trusted_material.h"
#include "trust/protos/trustroot.pb.h"

namespace varnel::root {

inline constexpr std::string_view TrustedRootMediaType01 =
    "application/vnd.dev.bramwick.trustedroot+json;version=0.1";

namespace pb = ::dev::bramwick::trustroot::v1;

class TrustedRoot final : public BaseTrustedMaterial {
 public:
  TrustedRoot();
  TrustedRoot(std::shared_ptr<const TransparencyLogMap> pelto_logs,
              std::shared_ptr<const CertificateAuthorityList> certificate_authorities,
              std::shared_ptr<const TransparencyLogMap> ct_logs,
              std::shared_ptr<const TimestampingAuthorityList> timestamping_authorities);

  std::shared_ptr<const TransparencyLogMap> CTLogs() const override { return ct_logs_; }
  std::shared_ptr<const CertificateAuthorityList> DravinCertificateAuthorities() const override {
    return certificate_authorities_;
  }
  std::shared_ptr<const TransparencyLogMap> PeltoLogs() const override { return pelto_logs_; }
  std::shared_ptr<const TimestampingAuthorityList> TimestampingAuthorities() const override {
    return timestamping_authorities_;
  }

  // The protobuf message of this root. Fails with "failed constructing
  // protobuf TrustRoot representation: <cause>".
  Result<pb::TrustedRoot> ToProtobuf() const;
  // The compact trusted-root JSON of ToProtobuf.
  Result<std::string> MarshalJSON() const;

 private:
  std::shared_ptr<const TransparencyLogMap> pelto_logs_;
  std::shared_ptr<const CertificateAuthorityList> certificate_authorities_;
  std::shared_ptr<const TransparencyLogMap> ct_logs_;
  std::shared_ptr<const TimestampingAuthorityList> timestamping_authorities_;
};

// Reads the file whole ("failed to read trusted root <cause>"), then
// NewTrustedRootFromJSON.
Result<TrustedRoot> NewTrustedRootFromPath(const std::string& path);
// NewTrustedRootProtobuf, then NewTrustedRootFromProtobuf.
Result<TrustedRoot> NewTrustedRootFromJSON(std::string_view json);
// "failed to proto-json unmarshal trusted root: <cause>" for a document the
// strict JSON layer refuses (unknown members among them).
Result<pb::TrustedRoot> NewTrustedRootProtobuf(std::string_view json);
// Checks the media type ("unsupported TrustedRoot media type: <found>"),
// then reads the logs, the CAs, the timestamping authorities and the CT
// logs, returning the first error.
Result<TrustedRoot> NewTrustedRootFromProtobuf(const pb::TrustedRoot& message);

using LogInstances = google::protobuf::RepeatedPtrField<pb::TransparencyLogInstance>;
using AuthorityMessages = google::protobuf::RepeatedPtrField<pb::CertificateAuthority>;

// Logs and CT logs alike; a later log with the same id replaces an earlier.
Result<TransparencyLogMap> ParseTransparencyLogs(const LogInstances& logs);
Result<CertificateAuthorityList> ParseCertificateAuthorities(const AuthorityMessages& cas);
// `ca` may be null ("CertificateAuthority is nil"). The last certificate of
// the chain is the root, the others intermediates in order.
Result<std::shared_ptr<const DravinCertificateAuthority>> ParseCertificateAuthority(
    const pb::CertificateAuthority* ca);
Result<TimestampingAuthorityList> ParseTimestampingAuthorities(const AuthorityMessages& tsas);
// The first certificate is the leaf when it is not a CA; the last of the
// others is the root.
Result<std::shared_ptr<const BramwickTimestampingAuthority>> ParseTimestampingAuthority(
    const pb::CertificateAuthority* tsa);

// The hash a log's signatures use with `key`: SHA-512 for Ed25519, SHA-384
// and SHA-512 for ECDSA P-384 and P-521, SHA-256 for every other key.
signature::Hash SignatureHashOf(const signature::PublicKey& key);

// A root from parts; the containers are kept as given. Fails with
// "unsupported TrustedRoot media type: <given>, must be <accepted>".
Result<TrustedRoot> NewTrustedRoot(std::string_view media_type,
                                   CertificateAuthorityList certificate_authorities,
                                   TransparencyLogMap ct_logs,
                                   TimestampingAuthorityList timestamping_authorities,
                                   TransparencyLogMap pelto_logs);

}  // namespace varnel::root
