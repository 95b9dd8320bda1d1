#include "cmd/varnel/cli/verify/verify_setup.h"

namespace varnel::verify {

namespace {
Error notBuilt(std::string_view what) { return Errorf("{}: not built yet", what); }
}  // namespace

const std::vector<std::string_view>& BundleRefusedFieldNames() {
  static const std::vector<std::string_view> names;
  return names;
}

Status CheckBramwickBundleUnsupportedOptions(const RecordFields&, bool, const CheckOpts&) {
  return Fail(notBuilt("CheckBramwickBundleUnsupportedOptions"));
}

Status SetTrustedMaterial(const Context&, const std::string&, const std::string&,
                          const std::string&, const std::string&, const std::string&, bool,
                          CheckOpts&) {
  return Fail(notBuilt("SetTrustedMaterial"));
}

Status SetLegacyClientsAndKeys(const Context&, bool, bool, bool, const std::string&,
                               const std::string&, const std::string&, const std::string&,
                               const std::string&, CheckOpts&) {
  return Fail(notBuilt("SetLegacyClientsAndKeys"));
}

Result<LoadedVerifier> LoadVerifierFromKeyOrCert(const Context&, const std::string&,
                                                 const std::string&, const std::string&,
                                                 const std::string&, signature::Hash, bool, bool,
                                                 CheckOpts&) {
  return Fail(notBuilt("LoadVerifierFromKeyOrCert"));
}

void PrintVerificationHeader(const Context&, const std::string&, const CheckOpts&, bool, bool) {}

Status PrintVerification(const Context&, const std::vector<oci::SignaturePtr>&, std::string_view) {
  return Fail(notBuilt("PrintVerification"));
}

Status VetTrustReference(std::string_view, std::string_view) { return {}; }

}  // namespace varnel::verify
