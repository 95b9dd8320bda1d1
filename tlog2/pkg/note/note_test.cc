/*
 * Tests the note opener and the checkpoint parser on handmade strings. Line builds a signature
 * line, FakeKey stands in for a real verifier, and the shared kText and kGood form the smallest
 * note that opens. The tables mostly vary that note or a valid checkpoint by one detail, and the
 * note cases compare the exact error so that the intended rule is seen to fire.
 */
#include "tlog2/pkg/note/note.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/encoding/encoding.h"

namespace varnel::tlog2::note {
namespace {

// A stand-in key: its "signature" over a text is "sig:" and the text's
// length, so that the opener's rules are tested apart from cryptography
// (the real keys are tested with the log verifier).
class FakeKey final : public Verifier {
 public:
  FakeKey(std::string name, uint32_t hash) : name_(std::move(name)), hash_(hash) {}
  const std::string& Name() const override { return name_; }
  uint32_t KeyHash() const override { return hash_; }
  bool Verify(std::string_view message, std::string_view sig) const override {
    return sig == SigFor(message);
  }
  static std::string SigFor(std::string_view message) {
    return "sig:" + std::to_string(message.size());
  }

 private:
  std::string name_;
  uint32_t hash_;
};

std::string Line(std::string_view name, uint32_t hash, std::string_view sig) {
  // The casts keep the low byte of each shift, giving big-endian order: 0x01020304 becomes 01 02
  // 03 04, which Open reads back to the same number.
  std::string raw = {char(hash >> 24), char(hash >> 16), char(hash >> 8), char(hash)};
  raw += sig;
  return "\xE2\x80\x94 " + std::string(name) + " " + Base64Encode(raw) + "\n";
}

const std::string kText = "log.example\n3\n" + Base64Encode(std::string(32, 'r')) + "\n";
const FakeKey kLog("log.example", 0x01020304);
// Globals in one source file are initialized in order of definition, so kText must stay above this
// line. It is 59 bytes long (12 + 2 + 44 + 1), which makes the fake signature "sig:59".
const std::string kGood = Line("log.example", 0x01020304, FakeKey::SigFor(kText));

TEST(NoteTest, OpenRules) {
  const std::string other = Line("witness", 0x0a0b0c0d, "whatever");
  // 99 unknown lines and the good one make exactly 100, the largest count allowed. The good line
  // comes last, so the note opens only if the opener reads them all; adding one more line gives
  // the 101 case.
  std::string hundred = kText + "\n";
  for (int i = 0; i < 99; ++i) hundred += Line("w" + std::to_string(i), i, "x");
  hundred += kGood;
  // In the spacing cases "AQIDBAU=" decodes to 01 02 03 04 05, a matching key hash and one
  // signature byte, so the spacing alone makes them malformed. The control character case puts a
  // tab after the origin; "malformed note" rather than an invalid signature shows that the text is
  // checked first. The oversized note also lacks a newline, so its error shows that size is tested
  // before form.
  const struct {
    const char* name;
    std::string note;
    const char* error;  // nullptr: opens
    size_t unverified;
  } cases[] = {
      {"one good line", kText + "\n" + kGood, nullptr, 0},
      {"unknown lines are kept aside", kText + "\n" + other + kGood + other, nullptr, 2},
      {"100 lines", hundred, nullptr, 99},
      {"101 lines", hundred + other, "note has more than 100 signatures", 0},
      {"only unknown lines", kText + "\n" + other, "no verifiable signatures", 0},
      {"known name, other key hash", kText + "\n" + Line("log.example", 7, "x"),
       "no verifiable signatures", 0},
      {"known key, bad signature", kText + "\n" + other + Line("log.example", 0x01020304, "bad"),
       "invalid signature for key log.example+01020304", 0},
      {"known key twice", kText + "\n" + kGood + kGood, "malformed note", 0},
      {"hyphen for the dash", kText + "\n- log.example " + kGood.substr(kGood.rfind(' ') + 1),
       "malformed note", 0},
      {"two spaces", kText + "\n\xE2\x80\x94  log.example AQIDBAU=\n", "malformed note", 0},
      {"third token", kText + "\n\xE2\x80\x94 log.example AQIDBAU= x\n", "malformed note", 0},
      {"four-byte signature", kText + "\n" + Line("log.example", 0x01020304, ""), "malformed note",
       0},
      {"no final newline", kText + "\n" + kGood.substr(0, kGood.size() - 1), "malformed note", 0},
      {"no signatures", kText + "\n", "malformed note", 0},
      {"no blank line", kText + kGood, "malformed note", 0},
      {"control character",
       "log.example\t\n3\n" + kText.substr(kText.find('\n') + 3) + "\n" + kGood, "malformed note",
       0},
      {"invalid UTF-8", "log\xff\n" + kText + "\n" + kGood, "malformed note", 0},
      {"too large", std::string(kMaxNoteSize + 1, 'a'), "note is larger than 1048576 bytes", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto note = Open(tc.note, {&kLog});
    if (tc.error == nullptr) {
      ASSERT_TRUE(note) << note.error().message();
      // Text must equal kText exactly, with its own newline but without the blank line, since the
      // signature covers those bytes.
      EXPECT_EQ(note->Text, kText);
      ASSERT_EQ(note->Sigs.size(), 1u);
      EXPECT_EQ(note->Sigs[0].Name, "log.example");
      EXPECT_EQ(note->UnverifiedSigs.size(), tc.unverified);
    } else {
      ASSERT_FALSE(note);
      EXPECT_EQ(note.error().message(), tc.error);
    }
  }
  // With no known verifiers even a good line is merely unverified, so the note does not open.
  EXPECT_FALSE(Open(kText + "\n" + kGood, {}));
}

TEST(NoteTest, Names) {
  for (const char* good : {"log.example", "Łódź-log", "a"}) EXPECT_TRUE(IsValidName(good)) << good;
  // The literals are split before "b" because a hex escape takes every hex digit that follows, and
  // "\xA0b" would be read as one oversized escape. The two sequences are U+00A0 and U+3000, white
  // space outside ASCII; "\xff" is not valid UTF-8.
  for (const char* bad : {"", "a b", "a\tb", "a+b",
                          "a\xC2\xA0"
                          "b",
                          "a\xE3\x80\x80"
                          "b",
                          "\xff"}) {
    EXPECT_FALSE(IsValidName(bad)) << bad;
  }
}

TEST(NoteTest, Checkpoints) {
  const std::string root = Base64Encode(std::string(32, 'r'));
  auto c = ParseCheckpoint("origin\n12\n" + root + "\next one\next two\n");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Origin, "origin");
  EXPECT_EQ(c->Size, 12u);
  EXPECT_EQ(c->Hash, std::string(32, 'r'));
  EXPECT_EQ(c->Extensions, (std::vector<std::string>{"ext one", "ext two"}));
  // The largest size that fits 64 bits. The list of bad inputs holds the next number up, which
  // must fail rather than wrap to 0.
  EXPECT_EQ(ParseCheckpoint("o\n18446744073709551615\n" + root + "\n")->Size, UINT64_MAX);
  EXPECT_EQ(ParseCheckpoint("o\n0\n" + root + "\n")->Size, 0u);

  // Both signs are refused, "+1" included, so that a tree size has a single spelling. An empty
  // line after the hash is an error, not an end to the extensions.
  for (const std::string& bad : std::vector<std::string>{
           "origin\n12\n" + root,                           // no final newline
           std::string("origin\n12\n"),                     // two lines
           "\n12\n" + root + "\n",                          // empty origin
           "origin\n012\n" + root + "\n",                   // leading zero
           "origin\n-1\n" + root + "\n",                    // sign
           "origin\n+1\n" + root + "\n",                    // sign
           "origin\n18446744073709551616\n" + root + "\n",  // past 64 bits
           "origin\n1\n" + Base64Encode("short") + "\n",    // not 32 bytes
           "origin\n1\n" + root + "\n\nafter blank\n",      // empty extension line
       }) {
    EXPECT_FALSE(ParseCheckpoint(bad)) << bad;
  }
}

}  // namespace
}  // namespace varnel::tlog2::note
