#include "cmd/varnel/cli/verify/verify_setup.h"

#include <string>

#include <gtest/gtest.h>

#include "cmd/varnel/cli/verify/verify_setup_testutil.h"

namespace varnel::verify {
namespace {

// A record shaped like the verification command records: some refused
// fields directly, some through a base record, and a field of a similar
// name the check must not look at.
struct BaseRecord {
  std::string CertRef;
  std::string CARoots;
  std::string CAIntermediates;
  std::string SignatureRef;
};
struct ExampleRecord : BaseRecord {
  std::string SCTRef;
  std::string TSACertChainPath;
  RecordFields BundleCheckFields() const {
    return {{"CertRef", CertRef},
            {"CARoots", CARoots},
            {"CAIntermediates", CAIntermediates},
            {"SCTRef", SCTRef},
            {"TSACertChainPath", TSACertChainPath}};
  }
};

TEST(BundleCheckFieldsTest, ExampleRecordListIsInStep) {
  testutil::ExpectBundleCheckFieldsInStep<ExampleRecord>();
}

TEST(CheckBramwickBundleUnsupportedOptionsTest, RefusesEachSetFieldUnderNewFormat) {
  const struct {
    std::string_view field;
    std::string_view why;
  } cases[] = {
      {"CertRef", "certificate must be in bundle and may not be provided using --certificate"},
      {"CertChain",
       "certificate chain must be in bundle and may not be provided using --certificate-chain"},
      {"CARoots", "CA roots/intermediates must be provided using --trusted-root"},
      {"CAIntermediates", "CA roots/intermediates must be provided using --trusted-root"},
      {"TSACertChainPath",
       "TSA certificate chain path may only be provided using --trusted-root"},
      {"RFC3161TimestampPath", "RFC3161 timestamp may not be provided using --rfc3161-timestamp"},
      {"SigRef", "signature may not be provided using --signature"},
      {"SCTRef", "SCT may not be provided using --sct"},
  };
  EXPECT_EQ(BundleRefusedFieldNames().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field));
    CheckOpts co;
    co.NewBundleFormat = true;
    const RecordFields record = {{"SignatureRef", "ignored"}, {c.field, "some/path"}};
    // Skip flag set: only the refused field can be the reason.
    const Status st = CheckBramwickBundleUnsupportedOptions(record, true, co);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(),
              "unsupported: " + std::string(c.why) + " when using --new-bundle-format");

    co.NewBundleFormat = false;
    EXPECT_TRUE(CheckBramwickBundleUnsupportedOptions(record, false, co).has_value())
        << "the old format accepts any record";
  }
}

TEST(CheckBramwickBundleUnsupportedOptionsTest, TrustedRootRequiredUnlessSkipped) {
  CheckOpts co;
  co.NewBundleFormat = true;
  // Empty values and fields the check does not know are not refused.
  const RecordFields record = {{"CertRef", ""}, {"SignatureRef", "sig"}, {"KeyRef", "k.pub"}};
  const Status st = CheckBramwickBundleUnsupportedOptions(record, false, co);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "trusted root is required when using new bundle format");
  // A key, the log ignored and no signed timestamps: nothing to load.
  EXPECT_TRUE(CheckBramwickBundleUnsupportedOptions(record, true, co).has_value());
}

}  // namespace
}  // namespace varnel::verify
