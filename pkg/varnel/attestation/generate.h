// Building the statement of an attestation from a predicate file and a
// predicate type. Every generated statement has the in-toto v0.1 statement
// type, one subject (the given repository text, digest {"sha256": the given
// digest text}) and the predicate type of its kind (PredicateTypeMap); its
// predicate depends on the kind:
//   - "slsaprovenance", "slsaprovenance02", "slsaprovenance1": the file read
//     as SLSA provenance (v0.2, v1) with unknown members dropped, written
//     back in the format's own member names;
//   - "link": an in-toto link (all seven members required);
//   - "spdx": no structured predicate, the file's text as LegacyPredicate;
//   - "spdxjson", "cyclonedx", "openvex": the file's JSON object as it is;
//   - "vuln": the file read as a vulnerability-scan predicate;
//   - "custom": {"Data": the file's text, "Timestamp": the clock's time};
//   - any other text (a predicate-type URI): the file's JSON object as it
//     is, under that URI.
// Structured predicates become protobuf Structs: numbers are doubles and
// member order is not kept.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "internal/base/error.h"
#include "internal/io/reader.h"
#include "pkg/varnel/attestation/statement.h"

namespace varnel::attestation {

// A clock reading: the instant and the UTC offset of the zone the clock
// reports in (custom predicates write their time in that zone).
struct ClockTime {
  std::chrono::system_clock::time_point Time;
  std::chrono::seconds Offset{0};
};

// The system clock in the process's local zone.
ClockTime SystemClock();

struct StatementOptions {
  Reader* Predicate = nullptr;  // read to its end; not owned
  std::string Type;             // a short name, or a predicate-type URI
  std::string Digest;           // hex, without algorithm prefix
  std::string Repo;
  std::function<ClockTime()> Clock;  // empty: SystemClock
};

Result<Statement> GenerateStatement(const StatementOptions& opts);

}  // namespace varnel::attestation
