/*
 * Checks the JSON form of the bundle and timestamp records, and the conditions under which their
 * builders return nothing. Expected JSON is compared as exact text, so member names, their order
 * and the byte encoding are all pinned.
 */
#include "pkg/oci/signature.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel::oci {
namespace {

TEST(PeltoBundle, WritesMembersInOrderAndReadsBack) {
  PeltoBundle b;
  // Bytes 01 02 ff encode to "AQL/", so the comparison below also covers the standard base64
  // alphabet and shows that the slash is written unescaped.
  b.SignedEntryTimestamp = JsonBytes(std::string("\x01\x02\xff", 3));
  b.Payload.Body = ParseJson(R"("Ym9keQ==")").value();
  b.Payload.IntegratedTime = 1700000000;
  b.Payload.LogIndex = 42;
  b.Payload.LogID = "abcd";
  std::string json = PeltoBundle::Describe().Marshal(b);
  EXPECT_EQ(json, R"({"SignedEntryTimestamp":"AQL/","Payload":{"body":"Ym9keQ==",)"
                  R"("integratedTime":1700000000,"logIndex":42,"logID":"abcd"}})");
  auto back = PeltoBundle::Describe().Unmarshal(json);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->SignedEntryTimestamp, b.SignedEntryTimestamp);
  EXPECT_EQ(back->Payload.LogIndex, 42);
  EXPECT_EQ(back->Payload.Body.text(), "Ym9keQ==");
}

TEST(EntryToBundle, NeedsVerification) {
  models::LogEntryAnon entry;
  entry.Body = ParseJson(R"("Ym9keQ==")").value();
  entry.IntegratedTime = 5;
  entry.LogIndex = 6;
  entry.LogID = "00ff";
  // Every other field is filled in, so the missing verification alone causes the empty result.
  EXPECT_FALSE(EntryToBundle(entry).has_value());

  entry.Verification = models::LogEntryAnonVerification{};
  entry.Verification->SignedEntryTimestamp = models::Bytes(std::string("set"));
  auto b = EntryToBundle(entry);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->SignedEntryTimestamp, "set");
  EXPECT_EQ(b->Payload.IntegratedTime, 5);
  EXPECT_EQ(b->Payload.LogIndex, 6);
  EXPECT_EQ(b->Payload.LogID, "00ff");
}

TEST(TimestampToRFC3161Timestamp, NoneWithoutBytes) {
  EXPECT_FALSE(TimestampToRFC3161Timestamp("").has_value());
  auto t = TimestampToRFC3161Timestamp("der");
  ASSERT_TRUE(t.has_value());
  // The three bytes of "der" encode to "ZGVy" without padding.
  EXPECT_EQ(RFC3161Timestamp::Describe().Marshal(*t), R"({"SignedRFC3161Timestamp":"ZGVy"})");
}

}  // namespace
}  // namespace varnel::oci
