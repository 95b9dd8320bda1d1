// Helpers of the entry-kind tests (test-only): fixtures of the test's
// testdata/ folder, golden files, and the round trip of a proposed entry
// through its JSON form and UnmarshalEntry, as the log's readers do it; the
// fixture of the envelope kinds' version tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "signing/pkg/signature/dsse/envelope.h"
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

// The envelopes and keys that the dsse tests signed with python3-cryptography
// (dsse/v0.0.1/testdata), seen from a test folder `depth` levels below
// tlog/pkg/types.
inline std::string EnvelopeFixture(int depth, const std::string& name) {
  std::string up;
  for (int i = 0; i < depth; ++i) up += "../";
  return testfiles::ReadFile(up + "dsse/v0.0.1/testdata/" + name);
}

// Properties of the envelope kinds: the envelope bytes and the key files.
inline ArtifactProperties EnvelopeProps(int depth, const std::string& envelope,
                                        const std::vector<std::string>& key_files) {
  ArtifactProperties p;
  p.ArtifactBytes = envelope;
  for (const auto& k : key_files) p.PublicKeyBytes.push_back(EnvelopeFixture(depth, k));
  return p;
}

// The payload bytes of an envelope's JSON text.
inline std::string EnvelopePayload(const std::string& envelope) {
  return *varnel::dsse::ParseEnvelope(envelope)->DecodeB64Payload();
}

// The fixture of the tests of one version of an envelope kind, in a folder
// two levels below tlog/pkg/types (intoto/v0.0.1, ...): the shared envelopes
// and keys, and the proposed entry of that kind and version. `Register`
// registers the kinds before each test.
class EnvelopeKindTest : public ::testing::Test {
 protected:
  EnvelopeKindTest(std::string kind, std::string version, void (*register_kinds)())
      : kind_(std::move(kind)), version_(std::move(version)), register_(register_kinds) {}

  void SetUp() override { register_(); }

  static std::string Shared(const std::string& name) { return EnvelopeFixture(2, name); }
  static ArtifactProperties Props(const std::string& envelope,
                                  const std::vector<std::string>& keys) {
    return EnvelopeProps(2, envelope, keys);
  }
  static std::string Payload(const std::string& envelope) { return EnvelopePayload(envelope); }
  Result<models::ProposedEntryPtr> Create(const ArtifactProperties& p) const {
    return NewProposedEntry(Context::Background(), kind_, version_, p);
  }

  // `entry`, made from intoto_two_keys.json, indexes `logged` and the three
  // subject digests of its statement; its canonical `body` read back indexes
  // `logged` alone, canonicalizes to the same body and is not insertable (it
  // keeps no envelope). `*read` is the entry read back. Call it inside
  // ASSERT_NO_FATAL_FAILURE.
  static void CheckTwoKeyIndexKeysAndReadBack(EntryImpl& entry, const std::string& body,
                                              const std::vector<std::string>& logged,
                                              std::unique_ptr<EntryImpl>* read) {
    std::vector<std::string> want = logged;
    want.push_back("sha256:" + std::string(64, 'a'));
    want.push_back("sha512:" + std::string(128, 'b'));
    want.push_back("sha1:" + std::string(40, 'c'));
    EXPECT_EQ(*entry.IndexKeys(), want);

    auto got = ReadCanonical(body);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*(*got)->IndexKeys(), logged);
    EXPECT_EQ(*(*got)->Canonicalize(Context::Background()), body);
    EXPECT_EQ((*got)->Insertable().error().message(), "missing envelope content");
    *read = std::move(*got);
  }

 private:
  std::string kind_;
  std::string version_;
  void (*register_)();
};

}  // namespace varnel::types::typestest
