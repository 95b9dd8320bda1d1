// Helpers of the entry-kind tests (test-only): fixtures of the test's
// testdata/ folder, golden files, and the round trip of a proposed entry
// through its JSON form and UnmarshalEntry, as the log's readers do it.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "testing/test_files.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "tlog/pkg/types/types.h"

namespace varnel::types::typestest {

inline std::string Fixture(const std::string& name) {
  return testfiles::ReadFile("testdata/" + name);
}

// The golden file's bytes; with VARNEL_UPDATE_GOLDEN set, `got` is written
// there first (to be checked by hand before it is committed).
inline std::string Golden(const std::string& name, const std::string& got) {
  if (std::getenv("VARNEL_UPDATE_GOLDEN") != nullptr) {
    testfiles::WriteFile("testdata/" + name, got);
  }
  return Fixture(name);
}

// The envelope written as JSON, read back as any proposed entry.
inline Result<models::ProposedEntryPtr> RoundTrip(const models::ProposedEntry& entry) {
  auto json = entry.MarshalJSON();
  if (!json) return Fail(json.error());
  return models::UnmarshalProposedEntry(*json);
}

// RoundTrip, then UnmarshalEntry.
inline Result<std::unique_ptr<EntryImpl>> ReadBack(const models::ProposedEntry& entry) {
  auto read = RoundTrip(entry);
  if (!read) return Fail(read.error());
  return UnmarshalEntry(read->get());
}

// The canonical body read back as a logged entry.
inline Result<std::unique_ptr<EntryImpl>> ReadCanonical(const std::string& body) {
  auto read = models::UnmarshalProposedEntry(body);
  if (!read) return Fail(read.error());
  return UnmarshalEntry(read->get());
}

}  // namespace varnel::types::typestest
