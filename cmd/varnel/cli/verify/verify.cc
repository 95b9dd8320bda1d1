#include "cmd/varnel/cli/verify/verify.h"

#include "cmd/varnel/errors/errors.h"

namespace varnel::verify {

Status VerifyCommand::Exec(const Context&, const std::vector<std::string>&) const {
  return Fail(errors::NewUnavailableError("varnel verify"));
}

Status VerifyAttestationCommand::Exec(const Context&, const std::vector<std::string>&) const {
  return Fail(errors::NewUnavailableError("varnel verify-attestation"));
}

}  // namespace varnel::verify
