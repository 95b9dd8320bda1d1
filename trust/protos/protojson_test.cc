/*
 * Tests the conversion between protobuf messages and their JSON text in both directions, mostly
 * through tables of cases. A typical reading case makes an empty message from a prototype's New(),
 * fills it with ProtoFromJson and compares MustWrite's text with the expected compact form, so one
 * row exercises the reader and the writer together. Rows that expect a failure look for a part of
 * the error text. The last test compares base64 reading with Python's protobuf package, so it
 * needs /usr/bin/python3 with google.protobuf installed.
 */
#include "trust/protos/protojson.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "trust/protos/bundle.pb.h"
#include "trust/protos/common.pb.h"
#include "trust/protos/envelope.pb.h"
#include "trust/protos/pelto.pb.h"
#include "trust/protos/statement.pb.h"
#include "trust/protos/trustroot.pb.h"
#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "internal/process/process.h"
#include "testing/test_files.h"

namespace varnel {
namespace {

using testfiles::ReadFile;

namespace common = dev::bramwick::common::v1;
namespace pelto = dev::bramwick::pelto::v1;
namespace bundle = dev::bramwick::bundle::v1;
namespace trustroot = dev::bramwick::trustroot::v1;
namespace intoto = in_toto_attestation::v1;
using google::protobuf::Message;

// Uses EXPECT_TRUE because an ASSERT macro can't return from a function with a result. On failure
// the placeholder text comes back, so the caller's own comparison fails too and still prints which
// text it wanted. The streamed error() is evaluated only when the check fails.
std::string MustWrite(const Message& m) {
  auto out = ProtoToJson(m);
  EXPECT_TRUE(out.has_value()) << out.error().message();
  return out.value_or("<error>");
}

// Hand-written documents in the declared member order read and write back
// byte for byte.
struct SampleCase {
  // Path below testdata/. The part before the first dot becomes the test's name, so it must be
  // unique and hold only letters, digits and underscores.
  const char* file;
  // A generated default instance, which lives for the whole program. It is not owned here and
  // serves only to make new messages of its type.
  const Message* prototype;
};

class SampleTest : public testing::TestWithParam<SampleCase> {};

TEST_P(SampleTest, RoundTripsByteForByte) {
  const SampleCase& c = GetParam();
  std::string doc = ReadFile(std::string("testdata/") + c.file);
  ASSERT_FALSE(doc.empty()) << c.file;
  // New() gives an empty heap message of the prototype's concrete type, which lets one test body
  // serve unrelated message types. The caller owns it.
  std::unique_ptr<Message> m(c.prototype->New());
  auto st = ProtoFromJson(doc, m.get());
  ASSERT_TRUE(st.has_value()) << st.error().message();
  // Compares raw text, not meaning: a sample with indentation or another member order fails here
  // even if it holds the same values.
  EXPECT_EQ(MustWrite(*m), doc);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SampleTest,
    testing::Values(SampleCase{"bundle_dsse.json", &bundle::Bundle::default_instance()},
                    SampleCase{"bundle_message_signature.json", &bundle::Bundle::default_instance()},
                    SampleCase{"trusted_root.json", &trustroot::TrustedRoot::default_instance()},
                    SampleCase{"signing_config.json", &trustroot::SigningConfig::default_instance()},
                    SampleCase{"statement.json", &intoto::Statement::default_instance()}),
    [](const auto& info) {
      // GoogleTest doesn't allow a dot in a test name, so "bundle_dsse.json" becomes
      // "bundle_dsse".
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

// A round trip can't notice a reader and a writer that make matching mistakes, so this looks at
// the parsed fields themselves. The expected numbers come from the sample files and must change
// together with them.
TEST(SampleTest, ParsedValuesAreTheDocumentsValues) {
  auto b = ParseProtoJson<bundle::Bundle>(ReadFile("testdata/bundle_dsse.json"));
  ASSERT_TRUE(b.has_value()) << b.error().message();
  // The presence checks matter because a protobuf getter on an unset submessage quietly returns
  // the default instance instead of failing.
  ASSERT_TRUE(b->has_dsse_envelope());
  ASSERT_TRUE(b->verification_material().has_certificate());
  const pelto::TransparencyLogEntry& e = b->verification_material().tlog_entries(0);
  EXPECT_EQ(e.log_index(), 25579);
  EXPECT_EQ(e.integrated_time(), 1700000000);
  EXPECT_EQ(e.inclusion_proof().tree_size(), 3418);
  EXPECT_EQ(e.inclusion_proof().hashes_size(), 3);
  // Counts decoded bytes. The same id takes 44 characters as padded base64, so a reader that
  // stored the text undecoded would fail here.
  EXPECT_EQ(e.log_id().key_id().size(), 32u);
  // The three escaped bytes are the UTF-8 form of U+2014. The match needs a real line break
  // followed by that dash and a space, which shows that both line ends and multi-byte characters
  // come through reading intact.
  EXPECT_THAT(e.inclusion_proof().checkpoint().envelope(), testing::HasSubstr("\n\xE2\x80\x94 "));

  auto sc = ParseProtoJson<trustroot::SigningConfig>(ReadFile("testdata/signing_config.json"));
  ASSERT_TRUE(sc.has_value()) << sc.error().message();
  EXPECT_EQ(sc->tsa_config().selector(), trustroot::EXACT);
  EXPECT_EQ(sc->tsa_config().count(), 1u);
  EXPECT_EQ(sc->pelto_tlog_urls(0).major_api_version(), 2u);
  // Asks for presence, since end() on an unset field would return a zero timestamp that looks like
  // 1970. An absent end must stay absent.
  EXPECT_FALSE(sc->pelto_tlog_urls(1).valid_for().has_end());
}

// Messages built in code and the exact text written for them.
TEST(ProtoToJsonTest, WritesTheCompactForm) {
  struct Case {
    const char* name;
    // Builds through a function because the rows use different message types; each lambda's
    // pointer converts to one owning the Message base.
    std::function<std::unique_ptr<Message>()> build;
    const char* want;
  };
  // Sets only the start of a range. Nanos count forward even before 1970, so ts(-1, 123456789)
  // lies 0.876543211 seconds before the epoch and is written as 23:59:59.123456789. The writer
  // picks 0, 3, 6 or 9 fraction digits, the shortest that loses nothing: 1000 nanos need six,
  // giving .000001.
  auto ts = [](int64_t s, int32_t n) {
    auto r = std::make_unique<common::TimeRange>();
    r->mutable_start()->set_seconds(s);
    r->mutable_start()->set_nanos(n);
    return r;
  };
  const Case cases[] = {
      {"zero values are left out",
       [] { return std::make_unique<common::HashOutput>(); }, "{}"},
      {"optional bytes set to empty is written",
       [] {
         // This field tracks presence, so setting it to an empty value differs from leaving it
         // alone: the next row builds the same message without the call and gets {}.
         auto k = std::make_unique<common::PublicKey>();
         k->set_raw_bytes("");
         return k;
       },
       R"({"rawBytes":""})"},
      {"optional bytes unset is not written",
       [] { return std::make_unique<common::PublicKey>(); }, "{}"},
      {"enum by name",
       [] {
         auto k = std::make_unique<common::PublicKey>();
         k->set_key_details(common::PKIX_ECDSA_P256_SHA_256);
         return k;
       },
       R"({"keyDetails":"PKIX_ECDSA_P256_SHA_256"})"},
      {"deprecated enum value keeps its name",
       [] {
         auto k = std::make_unique<common::PublicKey>();
         // LMS_SHA256, named by number: the value is marked deprecated.
         k->set_key_details(static_cast<common::PublicKeyDetails>(14));
         return k;
       },
       R"({"keyDetails":"LMS_SHA256"})"},
      {"enum number without a name",
       [] {
         // No name is declared for 99, so the number itself is written, without quotes. The
         // reading row enum_number_without_name covers the way back.
         auto h = std::make_unique<common::HashOutput>();
         h->set_algorithm(static_cast<common::HashAlgorithm>(99));
         return h;
       },
       R"({"algorithm":99})"},
      {"open time range", [&] { return ts(1610452407, 0); }, R"({"start":"2021-01-12T11:53:27Z"})"},
      {"three fraction digits", [&] { return ts(0, 123000000); },
       R"({"start":"1970-01-01T00:00:00.123Z"})"},
      {"six fraction digits", [&] { return ts(0, 1000); },
       R"({"start":"1970-01-01T00:00:00.000001Z"})"},
      {"nine fraction digits", [&] { return ts(-1, 123456789); },
       R"({"start":"1969-12-31T23:59:59.123456789Z"})"},
      {"earliest and latest time",
       [] {
         // These are the inclusive limits of what can be written. One second less than this start
         // is refused in RefusesValuesWithoutJsonForm.
         auto r = std::make_unique<common::TimeRange>();
         r->mutable_start()->set_seconds(-62135596800);
         r->mutable_end()->set_seconds(253402300799);
         r->mutable_end()->set_nanos(999999999);
         return r;
       },
       R"({"start":"0001-01-01T00:00:00Z","end":"9999-12-31T23:59:59.999999999Z"})"},
      {"64-bit integers as strings, zero left out",
       [] {
         // 64-bit integers are written as strings because many JSON readers hold numbers as
         // doubles, which are exact only up to 2^53. The log index of 0 equals the default and
         // disappears.
         auto e = std::make_unique<pelto::TransparencyLogEntry>();
         e->set_log_index(0);
         e->set_integrated_time(-5);
         e->mutable_kind_version()->set_kind("dsse");
         return e;
       },
       R"({"kindVersion":{"kind":"dsse"},"integratedTime":"-5"})"},
      {"oneof member in declaration place, not number order",
       [] {
         // The log entry is set first, yet the certificate comes first in the text: neither the
         // order of the calls nor the field numbers decide, only the place in the schema. The
         // bytes 01 02 become AQI=.
         auto v = std::make_unique<bundle::VerificationMaterial>();
         v->add_tlog_entries()->set_log_index(1234);
         v->mutable_certificate()->set_raw_bytes("\x01\x02");
         return v;
       },
       R"({"certificate":{"rawBytes":"AQI="},"tlogEntries":[{"logIndex":"1234"}]})"},
      {"oneof member holding its zero value is written",
       [] {
         // Setting a oneof member selects it even when the value is empty, so it is written where
         // a plain empty string would be left out.
         auto s = std::make_unique<common::SubjectAlternativeName>();
         s->set_regexp("");
         return s;
       },
       R"({"regexp":""})"},
      {"empty message field is written as an object",
       [] {
         // The mutable accessor alone creates the submessage and marks it present; no field inside
         // it needs a value.
         auto b = std::make_unique<bundle::Bundle>();
         b->mutable_dsse_envelope();
         return b;
       },
       R"({"dsseEnvelope":{}})"},
      {"envelope signature without key hint",
       [] {
         // These two bytes split into the six-bit groups 62, 63 and 60, which gives +/8=. The
         // first two are where the standard and the URL-safe alphabets differ, so the row pins the
         // standard one for output.
         auto s = std::make_unique<io::intoto::Signature>();
         s->set_sig("\xfb\xff");
         return s;
       },
       R"({"sig":"+/8="})"},
      {"inclusion proof without hashes",
       [] {
         auto p = std::make_unique<pelto::InclusionProof>();
         p->set_tree_size(1);
         p->mutable_checkpoint()->set_envelope("a\n");
         return p;
       },
       R"({"treeSize":"1","checkpoint":{"envelope":"a\n"}})"},
      {"selector without count",
       [] {
         auto c = std::make_unique<trustroot::ServiceConfiguration>();
         c->set_selector(trustroot::ANY);
         return c;
       },
       R"({"selector":"ANY"})"},
      {"32-bit integers as numbers",
       [] {
         // The largest uint32. A double holds it exactly, so it needs no quotes, unlike the 64-bit
         // fields.
         auto s = std::make_unique<trustroot::Service>();
         s->set_major_api_version(4294967295u);
         return s;
       },
       R"({"majorApiVersion":4294967295})"},
      {"repeated int32",
       [] {
         auto o = std::make_unique<common::ObjectIdentifier>();
         for (int v : {1, 3, 6, -1}) o->add_id(v);
         return o;
       },
       R"({"id":[1,3,6,-1]})"},
      {"strings are not HTML-escaped",
       [] {
         auto d = std::make_unique<common::DistinguishedName>();
         d->set_organization("a<b>&c\"\\");
         d->set_common_name("é");
         return d;
       },
       R"({"organization":"a<b>&c\"\\","commonName":"é"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary pointer from build() lives until the end of the full expression, so the
    // reference handed to MustWrite stays valid during the call.
    EXPECT_EQ(MustWrite(*c.build()), c.want);
  }
}

TEST(ProtoToJsonTest, RefusesValuesWithoutJsonForm) {
  common::TimeRange before_year_one;
  // One second before 0001-01-01T00:00:00Z, the earliest time that can be written.
  before_year_one.mutable_start()->set_seconds(-62135596801);
  common::TimeRange bad_nanos;
  // One more than the largest valid value, 999999999; a full second belongs in the seconds field.
  bad_nanos.mutable_end()->set_nanos(1000000000);
  common::DistinguishedName bad_utf8;
  // The byte 0xff can't occur anywhere in UTF-8, and JSON text has to be valid Unicode.
  bad_utf8.set_common_name("\xff");
  // The casts give the braced list one element type; three different pointer types would not
  // deduce.
  for (const Message* m : {static_cast<const Message*>(&before_year_one),
                           static_cast<const Message*>(&bad_nanos),
                           static_cast<const Message*>(&bad_utf8)}) {
    auto out = ProtoToJson(*m);
    EXPECT_FALSE(out.has_value()) << *out;
  }
  // The error has to name the field at fault, so that a bad value can be found inside a large
  // message.
  auto err = ProtoToJson(bad_nanos).error().message();
  EXPECT_THAT(err, testing::HasSubstr("end"));
}

// Documents read and the compact form written back, or a parse failure.
struct ReadCase {
  // Becomes part of the test's name, so it is limited to letters, digits and underscores and must
  // be unique in the table.
  const char* name;
  const Message* prototype;
  const char* input;
  const char* want;  // nullptr: the parse fails
  // Looked for as a substring of the error. The empty default matches any message, so a failing
  // row with an empty part pins only that the parse fails.
  const char* error_part = "";
};

class ProtoFromJsonTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ProtoFromJsonTest, Reads) {
  const ReadCase& c = GetParam();
  std::unique_ptr<Message> m(c.prototype->New());
  auto st = ProtoFromJson(c.input, m.get());
  if (c.want == nullptr) {
    ASSERT_FALSE(st.has_value()) << "parsed as " << MustWrite(*m);
    EXPECT_THAT(st.error().message(), testing::HasSubstr(c.error_part));
    // A serialized size of zero covers the whole message at once, including fields read before the
    // faulty member.
    EXPECT_EQ(m->ByteSizeLong(), 0u) << "message not cleared after failure";
    return;
  }
  ASSERT_TRUE(st.has_value()) << st.error().message();
  // The wanted text is the compact form, which often differs from the input: schema names turn
  // into JSON names, and spaces and default values vanish.
  EXPECT_EQ(MustWrite(*m), c.want);
}

// These prototypes keep the table's rows short. The two rows on broken text use this one and pin
// the error position, which counts bytes from one: in the invalid_utf8 input the bad byte is the
// 16th, and in lone_surrogate the 21st is the closing quote, where the second half of the pair
// should have started.
const Message* kBundle = &bundle::Bundle::default_instance();
// A null member counts as unset, so "publicKey":null does not occupy the oneof and a certificate
// may follow. A null inside a list has no such meaning and is refused.
const Message* kMaterial = &bundle::VerificationMaterial::default_instance();
// Used for the 64-bit rules: numbers and strings are both read, and an exponent is fine as long as
// the value is whole. So 1.5e3 is read as 1500, while 1.5 is an invalid integer.
const Message* kEntry = &pelto::TransparencyLogEntry::default_instance();
const Message* kKey = &common::PublicKey::default_instance();
// Used for enums and bytes. Input may use either base64 alphabet, with or without padding, so
// "-_8" is read and written back as "+/8=", but one text can't mix the two alphabets.
const Message* kHash = &common::HashOutput::default_instance();
const Message* kName = &common::DistinguishedName::default_instance();
const Message* kSan = &common::SubjectAlternativeName::default_instance();
const Message* kRange = &common::TimeRange::default_instance();
const Message* kOid = &common::ObjectIdentifier::default_instance();
// Its count is a uint32: a quoted "2" is read but written back as a bare 2, and -1 is out of range
// rather than wrapped.
const Message* kSvcConfig = &trustroot::ServiceConfiguration::default_instance();
// Used to show that a field number in quotes is not accepted as a member name.
const Message* kSigningConfig = &trustroot::SigningConfig::default_instance();
// Its predicate is free-form JSON, where the rules differ from message fields: null is a value and
// is kept, members are sorted by name at each depth, and 1e3 is written as 1000.
const Message* kStatement = &intoto::Statement::default_instance();
// Used for its digest map. Map keys are sorted on output, so sha256 comes before sha512 whatever
// the input order, and a repeated key is an error instead of the last one winning.
const Message* kSubject = &intoto::ResourceDescriptor::default_instance();

// Rows with a nullptr result must fail with the given error part, and the others must produce the
// given text. Nested errors carry a path such as verificationMaterial.tlogEntries[0], so rows on
// nested members pin the path as well as the reason. A member counts as repeated even when it
// appears once under its JSON name and once under its schema name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtoFromJsonTest,
    testing::Values(
        // Names.
        ReadCase{"field_name", kName, R"({"common_name":"x"})", R"({"commonName":"x"})"},
        ReadCase{"schema_names", kBundle,
                 R"({"media_type":"m","verification_material":{"tlog_entries":[{}]},"dsse_envelope":{}})",
                 R"({"mediaType":"m","verificationMaterial":{"tlogEntries":[{}]},"dsseEnvelope":{}})"},
        // Maps and free-form JSON.
        ReadCase{"map_sorted", kSubject, R"({"digest":{"sha512":"b","sha256":"a"}})",
                 R"({"digest":{"sha256":"a","sha512":"b"}})"},
        ReadCase{"map_key_twice", kSubject, R"({"digest":{"sha256":"a","sha256":"b"}})", nullptr,
                 "map key \"sha256\" given twice"},
        ReadCase{"map_null_value", kSubject, R"({"digest":{"sha256":null}})", nullptr,
                 "digest.sha256: null is not a valid map value"},
        ReadCase{"map_not_object", kSubject, R"({"digest":["a"]})", nullptr,
                 "digest: expected an object, got array"},
        ReadCase{"map_value_type", kSubject, R"({"digest":{"sha256":1}})", nullptr,
                 "digest.sha256: expected a string"},
        ReadCase{"struct_values", kStatement,
                 R"({"predicate":{"z":[null,{"b":false,"a":-0.25}],"a":"x","m":1e3}})",
                 R"({"predicate":{"a":"x","m":1000,"z":[null,{"a":-0.25,"b":false}]}})"},
        ReadCase{"struct_null_member", kStatement, R"({"predicate":{"a":null}})",
                 R"({"predicate":{"a":null}})"},
        ReadCase{"struct_not_object", kStatement, R"({"predicate":[1]})", nullptr,
                 "predicate: expected an object, got array"},
        ReadCase{"statement_unknown_member", kStatement, R"({"_type":"t","predicate_typ":"p"})",
                 nullptr, "unknown member \"predicate_typ\""},
        ReadCase{"unknown_member", kName, R"({"commonName":"x","comonName":"y"})", nullptr,
                 "unknown member \"comonName\""},
        ReadCase{"unknown_nested_member", kBundle,
                 R"({"verificationMaterial":{"tlogEntries":[{"logIdx":"1"}]}})", nullptr,
                 "verificationMaterial.tlogEntries[0]"},
        ReadCase{"case_differs", kName, R"({"CommonName":"x"})", nullptr, "unknown member"},
        ReadCase{"reserved_number_as_name", kSigningConfig, R"({"1":"x"})", nullptr, "unknown member"},
        // Repeats and oneofs.
        ReadCase{"member_twice", kName, R"({"commonName":"x","commonName":"y"})", nullptr,
                 "given twice"},
        ReadCase{"member_twice_under_both_names", kName, R"({"commonName":"x","common_name":"y"})",
                 nullptr, "given twice"},
        ReadCase{"oneof_both_strings", kSan, R"({"regexp":"a","value":"b"})", nullptr, "oneof"},
        ReadCase{"oneof_both_signatures", kBundle, R"({"messageSignature":{},"dsseEnvelope":{}})",
                 nullptr, "oneof"},
        ReadCase{"oneof_key_and_certificate", kMaterial,
                 R"({"publicKey":{"hint":"h"},"certificate":{}})", nullptr, "oneof"},
        ReadCase{"oneof_null_then_other", kMaterial, R"({"publicKey":null,"certificate":{}})",
                 R"({"certificate":{}})"},
        ReadCase{"no_content", kBundle, R"({"mediaType":"m"})", R"({"mediaType":"m"})"},
        // Null.
        ReadCase{"null_members", kEntry,
                 R"({"logIndex":null,"logId":null,"kindVersion":{"kind":null}})",
                 R"({"kindVersion":{}})"},
        ReadCase{"null_list", kMaterial, R"({"tlogEntries":null})", "{}"},
        ReadCase{"null_list_item", kMaterial, R"({"tlogEntries":[null]})", nullptr, "null"},
        // Integers.
        ReadCase{"int64_number", kEntry, R"({"logIndex":1234})", R"({"logIndex":"1234"})"},
        ReadCase{"int64_string", kEntry, R"({"logIndex":"1234"})", R"({"logIndex":"1234"})"},
        ReadCase{"int64_zero", kEntry, R"({"logIndex":"0","integratedTime":0})", "{}"},
        ReadCase{"int64_exponent", kEntry, R"({"logIndex":1.5e3})", R"({"logIndex":"1500"})"},
        ReadCase{"int64_max", kEntry, R"({"logIndex":"9223372036854775807"})",
                 R"({"logIndex":"9223372036854775807"})"},
        ReadCase{"int64_min", kEntry, R"({"logIndex":-9223372036854775808})",
                 R"({"logIndex":"-9223372036854775808"})"},
        ReadCase{"int64_overflow", kEntry, R"({"logIndex":"9223372036854775808"})", nullptr,
                 "out of range"},
        ReadCase{"int64_fraction", kEntry, R"({"logIndex":1.5})", nullptr, "invalid integer"},
        ReadCase{"int64_spaces_in_string", kEntry, R"({"logIndex":" 1"})", nullptr,
                 "invalid integer"},
        ReadCase{"int64_bool", kEntry, R"({"logIndex":true})", nullptr, "expected an integer"},
        ReadCase{"int32_overflow", kOid, R"({"id":[2147483648]})", nullptr, "out of range"},
        ReadCase{"uint32_negative", kSvcConfig, R"({"count":-1})", nullptr, "out of range"},
        ReadCase{"uint32_string", kSvcConfig, R"({"selector":3,"count":"2"})",
                 R"({"selector":"EXACT","count":2})"},
        ReadCase{"uint32_name_and_number", kSvcConfig, R"({"selector":"EXACT","count":2})",
                 R"({"selector":"EXACT","count":2})"},
        // Enums.
        ReadCase{"enum_number", kKey, R"({"keyDetails":5})",
                 R"({"keyDetails":"PKIX_ECDSA_P256_SHA_256"})"},
        ReadCase{"enum_number_without_name", kHash, R"({"algorithm":99})", R"({"algorithm":99})"},
        ReadCase{"enum_zero_name", kHash, R"({"algorithm":"HASH_ALGORITHM_UNSPECIFIED"})", "{}"},
        ReadCase{"enum_unknown_name", kHash, R"({"algorithm":"SHA1"})", nullptr, "SHA1"},
        ReadCase{"enum_wrong_type", kHash, R"({"algorithm":{}})", nullptr, "enum"},
        // Bytes.
        ReadCase{"base64_standard", kHash, R"({"digest":"+/8="})", R"({"digest":"+/8="})"},
        ReadCase{"base64_unpadded", kHash, R"({"digest":"+/8"})", R"({"digest":"+/8="})"},
        ReadCase{"base64_url_safe", kHash, R"({"digest":"-_8="})", R"({"digest":"+/8="})"},
        ReadCase{"base64_url_safe_unpadded", kHash, R"({"digest":"-_8"})", R"({"digest":"+/8="})"},
        ReadCase{"base64_mixed_alphabets", kHash, R"({"digest":"+_8="})", nullptr, "base64"},
        ReadCase{"base64_garbage", kHash, R"({"digest":"a!b="})", nullptr, "base64"},
        ReadCase{"bytes_as_number", kHash, R"({"digest":12})", nullptr, "base64"},
        // Timestamps.
        ReadCase{"time_no_fraction", kRange, R"({"start":"2021-01-12T11:53:27Z"})",
                 R"({"start":"2021-01-12T11:53:27Z"})"},
        ReadCase{"time_three_digits", kRange, R"({"start":"2021-01-12T11:53:27.120Z"})",
                 R"({"start":"2021-01-12T11:53:27.120Z"})"},
        ReadCase{"time_six_digits", kRange, R"({"start":"2021-01-12T11:53:27.000120Z"})",
                 R"({"start":"2021-01-12T11:53:27.000120Z"})"},
        ReadCase{"time_nine_digits", kRange, R"({"start":"2021-01-12T11:53:27.000000001Z"})",
                 R"({"start":"2021-01-12T11:53:27.000000001Z"})"},
        ReadCase{"time_one_digit", kRange, R"({"start":"2021-01-12T11:53:27.5Z"})",
                 R"({"start":"2021-01-12T11:53:27.500Z"})"},
        ReadCase{"time_zero_fraction", kRange, R"({"start":"2021-01-12T11:53:27.000Z"})",
                 R"({"start":"2021-01-12T11:53:27Z"})"},
        ReadCase{"time_offset", kRange, R"({"start":"2021-01-12T00:30:00.25+01:00"})",
                 R"({"start":"2021-01-11T23:30:00.250Z"})"},
        ReadCase{"time_lowercase", kRange, R"({"start":"2021-01-12t11:53:27z"})",
                 R"({"start":"2021-01-12T11:53:27Z"})"},
        ReadCase{"time_leap_day", kRange, R"({"start":"2024-02-29T00:00:00Z"})",
                 R"({"start":"2024-02-29T00:00:00Z"})"},
        ReadCase{"time_end_only_absent", kRange, R"({"start":"1970-01-01T00:00:00Z"})",
                 R"({"start":"1970-01-01T00:00:00Z"})"},
        ReadCase{"time_ten_digits", kRange, R"({"start":"2021-01-12T11:53:27.0000000001Z"})",
                 nullptr, "nine"},
        ReadCase{"time_no_zone", kRange, R"({"start":"2021-01-12T11:53:27"})", nullptr, "zone"},
        ReadCase{"time_no_such_day", kRange, R"({"start":"2023-02-29T00:00:00Z"})", nullptr,
                 "date"},
        ReadCase{"time_hour_24", kRange, R"({"start":"2021-01-12T24:00:00Z"})", nullptr, "time"},
        ReadCase{"time_empty_fraction", kRange, R"({"start":"2021-01-12T11:53:27.Z"})", nullptr,
                 "fraction"},
        ReadCase{"time_before_year_one", kRange, R"({"start":"0001-01-01T00:00:00+00:01"})",
                 nullptr, "years"},
        ReadCase{"time_number", kRange, R"({"start":1610452407})", nullptr, "RFC 3339"},
        // Shapes.
        ReadCase{"top_level_array", kName, "[]", nullptr, "expected an object"},
        ReadCase{"message_as_string", kBundle, R"({"verificationMaterial":"x"})", nullptr,
                 "verificationMaterial"},
        ReadCase{"list_as_object", kMaterial, R"({"tlogEntries":{}})", nullptr, "expected an array"},
        ReadCase{"string_as_number", kName, R"({"commonName":1})", nullptr, "expected a string"},
        ReadCase{"malformed", kName, R"({"commonName":"x",})", nullptr, ""},
        ReadCase{"trailing_data", kName, R"({} {})", nullptr, ""},
        // Text that is not UTF-8 is refused, not repaired to U+FFFD.
        ReadCase{"invalid_utf8", kBundle, "{\"mediaType\":\"a\xff\"}", nullptr,
                 "byte offset 16: syntax error while parsing value - "
                 "invalid string: ill-formed UTF-8 byte"},
        ReadCase{"lone_surrogate", kBundle, R"({"mediaType":"\ud800"})", nullptr,
                 "byte offset 21: syntax error while parsing value - "
                 "invalid string: surrogate U+D800..U+DBFF"},
        ReadCase{"whitespace_anywhere", kName, " {\n \"commonName\" :\t\"x\" } ",
                 R"({"commonName":"x"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtoFromJsonTest, FailureClearsEarlierContents) {
  bundle::Bundle b;
  b.set_media_type("old");
  ASSERT_TRUE(ProtoFromJson(R"({"dsseEnvelope":{"payloadType":"t"}})", &b).has_value());
  EXPECT_EQ(b.media_type(), "");  // replaced, not merged
  // The valid member comes before the unknown one, so "new" has already been seen when the error
  // is found. Neither it nor the envelope from the previous read may remain.
  EXPECT_FALSE(ProtoFromJson(R"({"mediaType":"new","bogus":1})", &b).has_value());
  EXPECT_FALSE(b.has_dsse_envelope());
  EXPECT_EQ(b.media_type(), "");
}

// Dropping unknown members is a reading option; everything else about the
// document is still checked.
TEST(ProtoFromJsonTest, DiscardUnknownDropsOnlyWhatTheMessageDoesNotKnow) {
  // Passed as the third argument; calls without it use the strict default.
  const ProtoJsonReadOptions discard{.discard_unknown = true};
  struct Case {
    const char* name;
    const Message* prototype;
    const char* in;
    const char* want;  // nullptr: must fail with `error`
    const char* error = "";
  };
  // A dropped member takes its whole value with it, nested objects included. The list item
  // {"w":null} loses its member but stays as an empty item, so list positions don't shift. An
  // unknown enum name counts as unknown content too and leaves its field unset.
  const Case cases[] = {
      {"unknown_members_at_any_depth", kBundle,
       R"({"x":1,"mediaType":"m","verificationMaterial":{"y":{"z":[1]},"tlogEntries":[{"w":null}]}})",
       R"({"mediaType":"m","verificationMaterial":{"tlogEntries":[{}]}})"},
      {"unknown_enum_name_leaves_field_unset", kHash, R"({"algorithm":"SHA1","digest":"AA=="})",
       R"({"digest":"AA=="})"},
      {"known_member_of_wrong_type_still_fails", kName, R"({"x":1,"commonName":1})", nullptr,
       "expected a string"},
      {"known_member_twice_still_fails", kName, R"({"commonName":"a","common_name":"b"})", nullptr,
       "given twice"},
      {"not_an_object_still_fails", kName, "[]", nullptr, "expected an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Message> m(c.prototype->New());
    auto st = ProtoFromJson(c.in, m.get(), discard);
    if (c.want == nullptr) {
      ASSERT_FALSE(st.has_value());
      EXPECT_THAT(st.error().message(), testing::HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(MustWrite(*m), c.want);
    // The strict default refuses the same document.
    EXPECT_FALSE(ProtoFromJson(c.in, m.get()).has_value());
  }
}

TEST(WriteProtoJsonTest, EmbedsInALargerDocument) {
  JsonWriter w(JsonHtml::kKeepHtml);
  w.BeginObject();
  // The key has to come first: WriteProtoJson adds just the message's object, as the value of
  // whatever the caller has opened, and the caller closes the outer object.
  w.Key("entry");
  pelto::KindVersion kv;
  kv.set_kind("dsse");
  ASSERT_TRUE(WriteProtoJson(w, kv).has_value());
  w.EndObject();
  EXPECT_EQ(w.str(), R"({"entry":{"kind":"dsse"}})");

  // The way back starts from an already parsed tree, so ProtoFromJsonValue can read one member of
  // a larger document without cutting out its text.
  auto doc = ParseJson(w.str());
  ASSERT_TRUE(doc.has_value());
  pelto::KindVersion back;
  ASSERT_TRUE(ProtoFromJsonValue(*doc->Find("entry"), &back).has_value());
  EXPECT_EQ(back.kind(), "dsse");
}

// Bytes in documents read as the peers read them: line ends inside the text
// are skipped and non-zero trailing bits accepted. Each text is also given to
// Debian's python3-protobuf (json_format on a BytesValue, whose JSON form is
// the bare string and whose bytes go through the same reader as any bytes
// field); where both accept, the bytes must agree. `python_only` marks texts
// that reader takes and ours refuses on purpose (it drops every character
// outside the alphabet and mixes alphabets).
TEST(ProtoJsonReadTest, Base64AsThePeersReadIt) {
  struct Case {
    // Keeps JSON escapes: "\\n" here is a backslash and an n, which the JSON parser turns into a
    // line end before base64 decoding. No raw line end gets into the text, and the Python script
    // relies on that because it splits its input by lines.
    std::string text;     // as it stands inside the JSON string
    const char* decoded;  // hex of the bytes, or nullptr: refused
    bool python_only = false;
  };
  // Trailing bits explained on RA== and RB==: R is 010001, A is 000000 and B is 000001. The first
  // eight bits are 01000100, or 44, in both cases, and the last four are dropped, whether 0000 or
  // 0001.
  const std::vector<Case> cases = {
      {"QUJD", "414243"},
      {"QUJDRA==", "41424344"},
      {"QUJDRA", "41424344"},
      {"QUJD\\nRA==", "41424344"},            // line end inside
      {"QU\\r\\nJDRA==\\n", "41424344"},      // CRLF and a trailing line end
      {"\\nQUJDRA==", "41424344"},            // leading line end
      {"QUJDRB==", "41424344"},               // non-zero trailing bits (4 of them)
      {"QUJDREU=", "4142434445"},
      {"QUJDREV=", "4142434445"},             // non-zero trailing bits (2 of them)
      {"QUJDREV", "4142434445"},              // and unpadded
      {"-_8=", "fbff"},
      {"-_9", "fbff"},                        // URL-safe, trailing bits
      {"-_\\n8=", "fbff"},
      {"", ""},
      {"Q", nullptr},                         // one character of a group
      {"QUJD RA==", nullptr, true},           // a space is not a line end
      {"QUJD\\tRA==", nullptr, true},
      {"+_8=", nullptr, true},                // mixed alphabets
      {"QUJDRA===", nullptr, true},           // excess padding
      {"QU=JDRA=", nullptr, true},            // padding inside
  };
  std::string input;
  // One JSON string per line. The line end after the last one leaves an empty piece, which the
  // script cuts off with [:-1].
  for (const auto& c : cases) input += "\"" + c.text + "\"\n";
  ProcessSpec spec;
  spec.program = "/usr/bin/python3";
  // Prints exactly one line for each input, with "refused" in place of an exception, so that
  // output line i belongs to case i. The empty text gives an empty line, not a missing one.
  spec.args = {"-c",
               "import sys\n"
               "from google.protobuf import json_format, wrappers_pb2\n"
               "for line in sys.stdin.read().split('\\n')[:-1]:\n"
               "    m = wrappers_pb2.BytesValue()\n"
               "    try:\n"
               "        json_format.Parse(line, m)\n"
               "        print(m.value.hex())\n"
               "    except Exception:\n"
               "        print('refused')\n"};
  spec.stdin_data = input;
  auto run = RunProcess(Context::Background(), spec);
  ASSERT_TRUE(run) << run.error().message();
  // A failed import of google.protobuf ends the script with an error, and the captured stderr then
  // shows the reason.
  ASSERT_TRUE(run->Succeeded()) << run->stderr_data;
  std::vector<std::string> python;
  std::istringstream lines(run->stdout_data);
  for (std::string line; std::getline(lines, line);) python.push_back(line);
  // Stops here on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(python.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    common::HashOutput h;
    const Status st = ProtoFromJson(R"({"digest":")" + c.text + R"("})", &h);
    if (c.decoded == nullptr) {
      EXPECT_FALSE(st) << c.text;
      // Works in both directions: Python must accept the flagged rows and refuse the unflagged
      // ones, so a change in its behavior shows up here as well.
      EXPECT_EQ(python[i] != "refused", c.python_only) << c.text << ": python gave " << python[i];
      continue;
    }
    ASSERT_TRUE(st) << c.text << ": " << st.error().message();
    EXPECT_EQ(HexEncode(h.digest()), c.decoded) << c.text;
    EXPECT_EQ(python[i], c.decoded) << c.text;
    // Writing stays canonical.
    if (!h.digest().empty()) {
      // Different spellings of the same bytes must be written alike: each text for 41424344 comes
      // out as QUJDRA==, padded and without line ends. An empty digest is skipped because the
      // field would be left out altogether.
      EXPECT_EQ(MustWrite(h), R"({"digest":")" + Base64Encode(h.digest()) + R"("})");
    }
  }
}

}  // namespace
}  // namespace varnel
