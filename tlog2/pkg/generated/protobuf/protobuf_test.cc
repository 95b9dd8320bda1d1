/*
 * Pins the JSON form of the tile log's messages in both directions. The first test prints messages
 * and compares whole strings, covering field names, base64 bytes, enum names and oneof
 * replacement. The second parses a full entry, prints it back unchanged, and then feeds in
 * documents that a strict reader has to refuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "tlog2/pkg/generated/protobuf/entry.pb.h"
#include "tlog2/pkg/generated/protobuf/pelto_service.pb.h"
#include "trust/protos/protojson.h"

namespace varnel {
namespace {

namespace v2 = dev::bramwick::pelto::v2;

// A failure to print comes back as text, so an EXPECT_EQ on the result shows the error instead of
// dereferencing a failed result.
std::string Json(const google::protobuf::Message& m) {
  auto out = ProtoToJson(m);
  return out ? *out : "error: " + out.error().message();
}

TEST(TileLogMessagesTest, RequestJsonShapeAndOneofs) {
  v2::CreateEntryRequest req;
  EXPECT_EQ(Json(req), "{}");
  auto* hashed = req.mutable_hashed_peltod_request_v002();
  // Byte fields print as padded base64: the bytes 01 02 become "AQI=", "sig" becomes "c2ln" and
  // "key" becomes "a2V5".
  hashed->set_digest(std::string("\x01\x02", 2));
  hashed->mutable_signature()->set_content("sig");
  auto* verifier = hashed->mutable_signature()->mutable_verifier();
  verifier->mutable_public_key()->set_raw_bytes("key");
  verifier->set_key_details(dev::bramwick::common::v1::PKIX_ECDSA_P256_SHA_256);
  EXPECT_EQ(
      Json(req),
      R"({"hashedPeltodRequestV002":{"digest":"AQI=","signature":{"content":"c2ln",)"
      R"("verifier":{"publicKey":{"rawBytes":"a2V5"},"keyDetails":"PKIX_ECDSA_P256_SHA_256"}}}})");

  // Setting the other member replaces the first.
  req.mutable_dsse_request_v002()->add_verifiers()->mutable_x509_certificate()->set_raw_bytes("c");
  EXPECT_FALSE(req.has_hashed_peltod_request_v002());
  EXPECT_EQ(Json(req),
            R"({"dsseRequestV002":{"verifiers":[{"x509Certificate":{"rawBytes":"Yw=="}}]}})");

  // An empty byte field is left out; an absent verifier has no key details.
  v2::PublicKey empty;
  EXPECT_EQ(Json(empty), "{}");
  // Reading an unset submessage yields its default instance, so key_details is the enum's zero
  // value and the call is valid without a presence check.
  EXPECT_EQ(v2::Signature().verifier().key_details(), 0);
}

TEST(TileLogMessagesTest, StrictReading) {
  // Written just as Json prints it, without spaces and in the same member order, because the round
  // trip below compares the strings byte for byte.
  const std::string entry =
      R"({"kind":"hashedpeltod","apiVersion":"0.0.2","spec":{"hashedPeltodV002":{"data":)"
      R"({"algorithm":"SHA2_256","digest":"AQI="},"signature":{"content":"c2ln"}}}})";
  auto parsed = ParseProtoJson<v2::Entry>(entry);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->spec().hashed_peltod_v002().data().digest(), std::string("\x01\x02", 2));
  EXPECT_EQ(Json(*parsed), entry);
  // Schema field names are read too.
  EXPECT_TRUE(ParseProtoJson<v2::PublicKey>(R"({"raw_bytes":"AQI="})"));

  // Each document breaks one rule. In the repeated and two-name cases a lenient parser could keep
  // one value and silently drop the other.
  const char* refused[] = {
      R"({"kind":"x","extra":1})",                                      // unknown member
      R"({"kind":"x","kind":"y"})",                                     // repeated member
      R"({"apiVersion":"a","api_version":"b"})",                        // both names of one field
      R"({"spec":{"hashedPeltodV002":{},"dsseV002":{}}})",              // two oneof members
      R"({"spec":{"hashedPeltodV002":{"data":{"algorithm":"MD5"}}}})",  // unknown enum name
  };
  for (const char* doc : refused) EXPECT_FALSE(ParseProtoJson<v2::Entry>(doc)) << doc;
  EXPECT_TRUE(ParseProtoJson<v2::TileRequest>(R"({"L":2,"N":"x001/234"})"));
}

}  // namespace
}  // namespace varnel
