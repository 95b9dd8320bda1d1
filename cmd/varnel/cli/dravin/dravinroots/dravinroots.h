// The certificate authority's roots and intermediates as the verifying
// commands use them: from the PEM file named by BRAMWICK_ROOT_FILE when that
// is set (self-issued certificates are roots, the others intermediates),
// otherwise from the trust repository (signing/pkg/dravinroots).
//
// Both pools load together on the first call of either function and stay
// as they are, or the error does, for the life of the process. Callers get
// copies, so no caller can change what another sees.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "signing/pkg/cryptoutils/cert_pool.h"

namespace varnel::cli::dravinroots {

// The root pool.
Result<CertPool> Get();
// The intermediate pool; nullopt when there is none (a root file without
// intermediates).
Result<std::optional<CertPool>> GetIntermediates();

// One loaded pair of pools behind a one-time guard; the functions above use
// a process-wide one. The sources are asked at the first load only.
class ProgramRoots {
 public:
  struct Sources {
    // The root file's path; empty: use the trust repository.
    std::function<std::string()> root_file;
    std::function<Result<CertPool>()> library_roots;
    std::function<Result<CertPool>()> library_intermediates;
  };
  explicit ProgramRoots(Sources sources) : sources_(std::move(sources)) {}

  Result<CertPool> Get();
  Result<std::optional<CertPool>> GetIntermediates();

 private:
  Status Load();

  Sources sources_;
  std::once_flag once_;
  CertPool roots_;
  std::optional<CertPool> intermediates_;
  std::optional<Error> error_;
};

}  // namespace varnel::cli::dravinroots
