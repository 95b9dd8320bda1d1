// For tests of the verification command records: checks that a record's
// BundleCheckFields() list stays in step with the fields the new bundle
// format refuses. A field of a refused name that the record has (directly
// or through a base record) must be listed with its value; the list names
// no other field. Presence is found by name at compile time, so a field
// added to a record later is caught without anyone remembering the list.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cmd/varnel/cli/verify/verify_setup.h"

namespace varnel::verify::testutil {

namespace internal {
template <typename Record>
void ExpectListed(const Record& record, std::string_view name, const std::string& value) {
  const RecordFields fields = record.BundleCheckFields();
  const bool listed = std::any_of(fields.begin(), fields.end(), [&](const RecordField& f) {
    return f.Name == name && f.Value == value;
  });
  EXPECT_TRUE(listed) << "field " << name << " is not listed with its value";
}
}  // namespace internal

// Each refused name the record has; kept beside BundleRefusedFieldNames(),
// which ExpectBundleCheckFieldsInStep compares it with.
#define VARNEL_VERIFY_REFUSED_FIELD(Record, name)                        \
  if constexpr (requires(Record& r) { r.name = std::string(); }) {       \
    Record record{};                                                     \
    record.name = "set-" #name;                                          \
    ::varnel::verify::testutil::internal::ExpectListed(record, #name,    \
                                                       "set-" #name);    \
  }

template <typename Record>
void ExpectBundleCheckFieldsInStep() {
  const auto& names = BundleRefusedFieldNames();
  EXPECT_EQ(names.size(), 8u) << "a refused field was added: list it in "
                                 "ExpectBundleCheckFieldsInStep too";
  VARNEL_VERIFY_REFUSED_FIELD(Record, CertRef)
  VARNEL_VERIFY_REFUSED_FIELD(Record, CertChain)
  VARNEL_VERIFY_REFUSED_FIELD(Record, CARoots)
  VARNEL_VERIFY_REFUSED_FIELD(Record, CAIntermediates)
  VARNEL_VERIFY_REFUSED_FIELD(Record, TSACertChainPath)
  VARNEL_VERIFY_REFUSED_FIELD(Record, RFC3161TimestampPath)
  VARNEL_VERIFY_REFUSED_FIELD(Record, SigRef)
  VARNEL_VERIFY_REFUSED_FIELD(Record, SCTRef)
  // Nothing else, and nothing by a name the check does not know.
  for (const RecordField& f : Record{}.BundleCheckFields()) {
    EXPECT_NE(std::find(names.begin(), names.end(), f.Name), names.end())
        << "listed field " << f.Name << " is not refused by the bundle check";
  }
}

#undef VARNEL_VERIFY_REFUSED_FIELD

}  // namespace varnel::verify::testutil
