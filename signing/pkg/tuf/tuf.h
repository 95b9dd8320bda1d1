// The legacy TUF client as the rest of the system sees it: one process-wide
// client over the trust repository, whose targets name their usage (CA
// certificates, log keys, CT-log keys, timestamp authorities) in custom
// metadata. Callers look targets up by usage and never by file name, except
// for the fallback names they pass in.
//
// This header is the narrow interface callers code against; the client
// behind NewFromEnv (fetching, caching and updating the metadata) comes with
// the TUF client itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace varnel::tuf {

// What a target is used for, as its custom metadata says.
enum class UsageKind {
  kUnknown = 0,
  kDravin = 1,  // certificate-authority certificates
  kPelto = 2,
  kCTFE = 3,
  kTSA = 4,
};

enum class StatusKind { kActive, kExpired };

struct TargetFile {
  std::string Name;    // target name
  std::string Target;  // the target's bytes
  StatusKind Status = StatusKind::kActive;
};

class TUF {
 public:
  virtual ~TUF() = default;

  // Every target whose custom metadata names `usage`, with its content and
  // status; when none does, the fallbacks that exist, in the order given,
  // each active. Fails when nothing is found.
  virtual Result<std::vector<TargetFile>> GetTargetsByMeta(
      UsageKind usage, const std::vector<std::string>& fallbacks) const = 0;
};

// The process-wide legacy client: made (and its cached metadata brought up
// to date) on first use, the same client afterwards. A failure to create or
// update it is returned.
Result<std::shared_ptr<const TUF>> NewFromEnv(const Context& ctx);

}  // namespace varnel::tuf
