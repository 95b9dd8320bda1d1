/*
 * Supplies the default failures that let a partial implementation override just the accessors it
 * can answer: the five defined here return the same "not implemented" error, which a caller
 * handles like any other failed result.
 */
#include "trust/pkg/verify/signed_entity.h"

namespace varnel::verify {

namespace {
Error NotImplemented() { return Error::New("not implemented"); }
}  // namespace

Result<std::shared_ptr<const SignatureContent>> BaseSignedEntity::SignatureContent() const {
  return Fail(NotImplemented());
}
Result<std::vector<std::string>> BaseSignedEntity::Timestamps() const {
  return Fail(NotImplemented());
}
Result<std::vector<tlog::Entry>> BaseSignedEntity::TlogEntries() const {
  return Fail(NotImplemented());
}
Result<std::shared_ptr<const VerificationContent>> BaseSignedEntity::VerificationContent() const {
  return Fail(NotImplemented());
}
Result<std::string> BaseSignedEntity::Version() const { return Fail(NotImplemented()); }

}  // namespace varnel::verify
