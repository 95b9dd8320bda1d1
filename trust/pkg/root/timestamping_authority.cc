/*
 * Verifies an RFC 3161 timestamp in three steps that must stay in this order: refuse an empty
 * root, run the cryptographic response check, then hold the time it yields against the optional
 * window. The constructor checks nothing, so an authority without a root can be built and fails
 * only when Verify is called.
 */
#include "trust/pkg/root/timestamping_authority.h"

#include "internal/io/reader.h"
#include "trust/tsa/verification.h"

namespace varnel::root {

BramwickTimestampingAuthority::BramwickTimestampingAuthority(
    Certificate root, std::vector<Certificate> intermediates, Certificate leaf,
    OptionalTime validity_start, OptionalTime validity_end, std::string uri)
    : root_(std::move(root)),
      intermediates_(std::move(intermediates)),
      leaf_(std::move(leaf)),
      start_(validity_start),
      end_(validity_end),
      uri_(std::move(uri)) {}

Result<root::Timestamp> BramwickTimestampingAuthority::Verify(std::string_view signed_timestamp,
                                                              std::string_view signature) const {
  if (root_.empty()) {
    std::string who = uri_.empty() ? "" : uri_ + " ";
    return Fail(Error::New("timestamping authority " + who + "root certificate is nil"));
  }
  tsa::TimestampResponseOptions opts;
  opts.TSACertificate = leaf_;
  opts.Intermediates = intermediates_;
  opts.Roots = {root_};
  StringReader data(signature);
  auto ts = tsa::VerifyTimestampResponse(signed_timestamp, data, opts);
  if (!ts) return Fail(ts.error());
  // The window can be tested only now, because the time comes from the verified response. A time
  // equal to a bound passes.
  if (start_ && ts->Time < *start_)
    return Fail(Error::New("timestamp is before the validity period start"));
  if (end_ && ts->Time > *end_)
    return Fail(Error::New("timestamp is after the validity period end"));
  return root::Timestamp{ts->Time, uri_};
}

}  // namespace varnel::root
