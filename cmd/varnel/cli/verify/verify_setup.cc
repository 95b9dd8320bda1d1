#include "cmd/varnel/cli/verify/verify_setup.h"

namespace varnel::verify {

namespace {
Error notBuilt(std::string_view what) { return Errorf("{}: not built yet", what); }
}  // namespace

namespace {

struct RefusedField {
  std::string_view Name;
  std::string_view Why;
};

// The text fields of the command records that the new bundle format takes
// from the bundle or the trusted root instead.
constexpr RefusedField kBundleRefusedFields[] = {
    {"CertRef", "certificate must be in bundle and may not be provided using --certificate"},
    {"CertChain",
     "certificate chain must be in bundle and may not be provided using --certificate-chain"},
    {"CARoots", "CA roots/intermediates must be provided using --trusted-root"},
    {"CAIntermediates", "CA roots/intermediates must be provided using --trusted-root"},
    {"TSACertChainPath", "TSA certificate chain path may only be provided using --trusted-root"},
    {"RFC3161TimestampPath",
     "RFC3161 timestamp may not be provided using --rfc3161-timestamp"},
    {"SigRef", "signature may not be provided using --signature"},
    {"SCTRef", "SCT may not be provided using --sct"},
};

}  // namespace

const std::vector<std::string_view>& BundleRefusedFieldNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const RefusedField& f : kBundleRefusedFields) out.push_back(f.Name);
    return out;
  }();
  return names;
}

Status CheckBramwickBundleUnsupportedOptions(const RecordFields& record, bool skip,
                                             const CheckOpts& co) {
  if (!co.NewBundleFormat) return {};
  for (const RefusedField& refused : kBundleRefusedFields) {
    for (const RecordField& field : record) {
      if (field.Name == refused.Name && !field.Value.empty()) {
        return Fail(Errorf("unsupported: {} when using --new-bundle-format", refused.Why));
      }
    }
  }
  if (!co.TrustedMaterial && !skip) {
    return Fail(Errorf("trusted root is required when using new bundle format"));
  }
  return {};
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
