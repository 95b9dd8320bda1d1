/*
 * Checks how protobuf log entries are parsed, exposed through accessors and validated. Message
 * builds an entry that parses, and each test changes one thing before handing it to
 * ParseTransparencyLogEntry, so that a failure points at that change. Parsing and validation are
 * tested as separate stages: a body can parse and still be refused by ValidateEntry.
 */
#include "trust/pkg/tlog/entry.h"

#include <gtest/gtest.h>

#include "testing/test_files.h"
#include "tlog/pkg/types/kinds/kinds.h"

namespace varnel::tlog {
namespace {

namespace v1 = dev::bramwick::pelto::v1;

const char kDsseBody[] =
    "../../../tlog/pkg/types/dsse/v0.0.1/testdata/canonical_plain_one_key.json";

// The result carries neither an inclusion promise nor a proof; tests that need one add it. Kinds
// are registered here so that a test can run alone and in any order.
v1::TransparencyLogEntry Message(std::string body) {
  types::kinds::RegisterKinds();
  v1::TransparencyLogEntry m;
  m.set_log_index(7);
  m.mutable_log_id()->set_key_id("key-id");
  m.mutable_kind_version()->set_kind("dsse");
  m.mutable_kind_version()->set_version("0.0.1");
  m.set_integrated_time(1700000000);
  m.set_canonicalized_body(std::move(body));
  return m;
}

TEST(EntryTest, FirstGenerationBody) {
  auto m = Message(testfiles::ReadFile(kDsseBody));
  // A non-empty timestamp is what makes HasInclusionPromise true here; the next test sets the
  // promise but leaves it empty and expects false.
  m.mutable_inclusion_promise()->set_signed_entry_timestamp("set");
  auto e = ParseTransparencyLogEntry(&m);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_NE(e->PeltoV1Entry(), nullptr);
  EXPECT_EQ(e->PeltoV2Entry(), nullptr);
  EXPECT_EQ(e->Kind(), "dsse");
  EXPECT_EQ(e->Version(), "0.0.1");
  EXPECT_TRUE(e->HasInclusionPromise());
  EXPECT_FALSE(e->HasInclusionProof());
  EXPECT_EQ(e->LogKeyID(), "key-id");
  EXPECT_EQ(e->IntegratedTime().time_since_epoch(), std::chrono::seconds(1700000000));
}

TEST(EntryTest, SecondGenerationBodyWins) {
  // The message still says dsse 0.0.1 in its kind version while the body says hashedpeltod 0.0.2.
  // The V2 pointer is expected, so the body decides the generation.
  auto m = Message(R"({"kind":"hashedpeltod","apiVersion":"0.0.2"})");
  m.mutable_inclusion_promise();  // empty SET: no promise
  auto e = ParseTransparencyLogEntry(&m);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_NE(e->PeltoV2Entry(), nullptr);
  EXPECT_EQ(e->PeltoV1Entry(), nullptr);
  EXPECT_FALSE(e->HasInclusionPromise());
}

// Each case starts from a fresh valid message and spoils one field. Nil-type failures are matched
// by error identity, the others by the start of their text.
TEST(EntryTest, Rejections) {
  struct Case {
    const char* name;
    std::function<void(v1::TransparencyLogEntry&)> change;
    std::string text;  // empty: ErrNilValue
  };
  const Case cases[] = {
      {"negative index", [](auto& m) { m.set_log_index(-1); }, ""},
      {"no log id", [](auto& m) { m.clear_log_id(); }, ""},
      {"no kind version", [](auto& m) { m.clear_kind_version(); }, ""},
      {"no body", [](auto& m) { m.clear_canonicalized_body(); }, ""},
      {"proof without checkpoint", [](auto& m) { m.mutable_inclusion_proof(); },
       "inclusion proof missing required checkpoint"},
      {"empty checkpoint", [](auto& m) { m.mutable_inclusion_proof()->mutable_checkpoint(); },
       "inclusion proof checkpoint empty"},
      {"unreadable body", [](auto& m) { m.set_canonicalized_body(R"({"kind":"x","extra":1})"); },
       "entry body is not a recognizable Pelto v1 or Pelto v2 type: "},
  };
  for (const auto& c : cases) {
    auto m = Message(testfiles::ReadFile(kDsseBody));
    c.change(m);
    auto e = ParseTransparencyLogEntry(&m);
    ASSERT_FALSE(e) << c.name;
    if (c.text.empty()) {
      EXPECT_TRUE(e.error().Is(ErrNilValue())) << c.name << ": " << e.error().message();
    } else {
      // A prefix match is needed because the unreadable-body text ends in a colon and is followed
      // by the parser's own detail.
      EXPECT_TRUE(e.error().message().starts_with(c.text)) << c.name << ": " << e.error().message();
    }
  }
  EXPECT_FALSE(ParseTransparencyLogEntry(nullptr));
  // Index 0 is a valid index.
  auto m = Message(testfiles::ReadFile(kDsseBody));
  m.set_log_index(0);
  EXPECT_TRUE(ParseTransparencyLogEntry(&m));
}

}  // namespace
}  // namespace varnel::tlog

namespace varnel::tlog {
namespace {

// A complete first-generation body passes validation; the second-generation bodies then lose one
// required part each.
TEST(EntryContentTest, SignatureAndKeyOfBodies) {
  auto m = Message(testfiles::ReadFile(kDsseBody));
  auto e = ParseTransparencyLogEntry(&m);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->Signature().empty());
  EXPECT_FALSE(std::holds_alternative<std::monostate>(e->PublicKey()));
  EXPECT_TRUE(ValidateEntry(*e));

  struct Case {
    std::string body;
    std::string error;
  };
  // The cases follow the order of the checks: for hashedpeltod the signature comes before the
  // verifier, for dsse the payload before the signatures. Filling in the first part moves the
  // error to the second.
  const Case cases[] = {
      {R"({"kind":"hashedpeltod","apiVersion":"0.0.2","spec":{"hashedPeltodV002":{}}})",
       "missing signature"},
      {R"({"kind":"hashedpeltod","apiVersion":"0.0.2","spec":{"hashedPeltodV002":{"signature":{"content":"AA=="}}}})",
       "missing verifier"},
      {R"({"kind":"dsse","apiVersion":"0.0.2","spec":{"dsseV002":{}}})", "missing payload"},
      {R"({"kind":"dsse","apiVersion":"0.0.2","spec":{"dsseV002":{"payloadHash":{"digest":"AA=="}}}})",
       "missing signatures"},
      {R"({"kind":"x","apiVersion":"0.0.2"})", ""},
  };
  for (const auto& c : cases) {
    auto v2 = Message(c.body);
    auto entry = ParseTransparencyLogEntry(&v2);
    // Parsing must succeed even for these incomplete bodies, otherwise the error would not come
    // from ValidateEntry.
    ASSERT_TRUE(entry) << c.body;
    auto st = ValidateEntry(*entry);
    // Success is mapped to an empty string, which is how the unknown kind "x" is expected to pass.
    EXPECT_EQ(st ? "" : st.error().message(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace varnel::tlog
