/*
 * Checks the text forms of checkpoints, signed notes and signed checkpoints: what parses, what is
 * written back, and which error each malformed input gives. Inputs are put together from a fixed
 * 32-byte root hash and from SigLine, which builds signature lines independently of the code under
 * test. The rejection tests set a field to a marker first and look at it afterwards, to show that
 * a failed parse changes nothing there. The signatures are arbitrary bytes, since no test here
 * verifies one.
 */
#include "tlog/pkg/util/checkpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/encoding/encoding.h"

namespace varnel::util {
namespace {

const std::string kRoot32(32, '\x11');
// Must stay below kRoot32: globals of one source file are initialized from top to bottom.
const std::string kRootB64 = Base64Encode(kRoot32);

TEST(CheckpointTest, ParsesAndWritesBack) {
  Checkpoint c;
  // The origin has spaces and a number of its own and must still be taken as one whole line. The
  // leading zeros of the size are accepted but do not survive writing.
  ASSERT_TRUE(
      c.UnmarshalCheckpoint("log.example - 42\n007\n" + kRootB64 + "\nTimestamp: 1\n\nignored\n"));
  EXPECT_EQ(c.Origin, "log.example - 42");
  EXPECT_EQ(c.Size, 7u);
  EXPECT_EQ(c.Hash, kRoot32);
  ASSERT_EQ(c.OtherContent.size(), 1u);
  EXPECT_EQ(c.OtherContent[0], "Timestamp: 1");
  // The text after the blank line is gone when written back.
  EXPECT_EQ(c.String(), "log.example - 42\n7\n" + kRootB64 + "\nTimestamp: 1\n");

  Checkpoint three;
  // The shortest valid form: three lines, with nothing after the last newline.
  ASSERT_TRUE(three.UnmarshalCheckpoint("o\n1\n" + kRootB64 + "\n"));
  EXPECT_TRUE(three.OtherContent.empty());
}

TEST(CheckpointTest, Rejects) {
  struct Case {
    const char* name;
    std::string input;
    // Only a prefix, because the parser appends the text of the underlying number or base64 error.
    // The huge size is 2^64, one more than a uint64_t can hold.
    std::string error_prefix;
  } cases[] = {
      {"no final newline", "o\n1\n" + kRootB64, "invalid checkpoint - too few newlines"},
      {"empty origin", "\n1\n" + kRootB64 + "\n", "invalid checkpoint - empty ecosystem"},
      {"negative size", "o\n-1\n" + kRootB64 + "\n", "invalid checkpoint - size invalid: "},
      {"hex size", "o\n0x10\n" + kRootB64 + "\n", "invalid checkpoint - size invalid: "},
      {"huge size", "o\n18446744073709551616\n" + kRootB64 + "\n",
       "invalid checkpoint - size invalid: "},
      {"bad hash", "o\n1\nnot base64!\n", "invalid checkpoint - invalid hash: "},
  };
  for (const auto& c : cases) {
    Checkpoint cp;
    cp.Origin = "unchanged";
    auto st = cp.UnmarshalCheckpoint(c.input);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().message().starts_with(c.error_prefix))
        << c.name << ": " << st.error().message();
    EXPECT_EQ(cp.Origin, "unchanged") << c.name;
  }
}

// "— name base64(keyhash || sig)\n"
std::string SigLine(std::string name, uint32_t hash, std::string sig) {
  // The key hash as four bytes, highest first; each cast keeps the low 8 bits. Built from a list
  // of chars, the string keeps zero bytes, so hash 7 gives 00 00 00 07.
  std::string raw = {static_cast<char>(hash >> 24), static_cast<char>(hash >> 16),
                     static_cast<char>(hash >> 8), static_cast<char>(hash)};
  return "\xE2\x80\x94 " + name + " " + Base64Encode(raw + sig) + "\n";
}

TEST(SignedNoteTest, ParsesAtLastBlankLineAndRoundTrips) {
  // The text holds a blank line of its own, so splitting at the first one would cut off "second".
  const std::string text = "first\n\nsecond\n";
  const std::string input =
      text + "\n" + SigLine("log.example", 0xA1B2C3D4, "sig-one") + SigLine("other", 7, "x");
  SignedNote n;
  // The second parse runs only when the assertion fails, to fetch the message.
  ASSERT_TRUE(n.UnmarshalText(input)) << n.UnmarshalText(input).error().message();
  EXPECT_EQ(n.Note, text);
  ASSERT_EQ(n.Signatures.size(), 2u);
  EXPECT_EQ(n.Signatures[0].Name, "log.example");
  EXPECT_EQ(n.Signatures[0].Hash, 0xA1B2C3D4u);
  EXPECT_EQ(n.Signatures[0].Base64, Base64Encode("sig-one"));
  EXPECT_EQ(n.Signatures[1].Base64, Base64Encode("x"));  // five bytes is enough
  // An exact match is possible because SigLine uses single spaces and the same base64 encoder as
  // String().
  EXPECT_EQ(n.String(), input);
}

TEST(SignedNoteTest, ToleratesCarriageReturnAndExtraSpaces) {
  std::string line = SigLine("n", 1, "sig");
  // The dash is three bytes long in UTF-8, so position 3 is right behind it.
  line.insert(3, "  ");  // more spaces after the dash
  // Goes in before the final newline, so the line ends in spaces and a carriage return.
  line.insert(line.size() - 1, "  \r");
  SignedNote n;
  ASSERT_TRUE(n.UnmarshalText("t\n\n" + line));
  EXPECT_EQ(n.Signatures.at(0).Name, "n");
}

TEST(SignedNoteTest, StopsQuietlyAtOverlongLine) {
  // 70000 is over the 65535 limit, so reading ends there and the garbage line after it is never
  // looked at.
  std::string input = "t\n\n" + SigLine("n", 1, "sig") + std::string(70000, 'a') + "\n" +
                      "garbage that would fail\n";
  SignedNote n;
  ASSERT_TRUE(n.UnmarshalText(input));
  EXPECT_EQ(n.Signatures.size(), 1u);
}

TEST(SignedNoteTest, Rejects) {
  std::string good = SigLine("n", 1, "sig");
  // Just a key hash with no signature byte, one short of the minimum of five.
  std::string four_bytes = "\xE2\x80\x94 n " + Base64Encode("abcd") + "\n";
  struct Case {
    const char* name;
    std::string input;
    std::string error_prefix;
  } cases[] = {
      {"no blank line", "t\n" + good, "malformed note"},
      {"empty block", "t\n\n", "malformed note"},
      {"no final newline", "t\n\n" + good.substr(0, good.size() - 1), "malformed note"},
      {"hyphen", "t\n\n- n " + Base64Encode("abcdef") + "\n", "parsing signature: "},
      {"third token", "t\n\n" + good.substr(0, good.size() - 1) + " extra\n",
       "parsing signature: "},
      {"missing signature", "t\n\n\xE2\x80\x94 n\n", "parsing signature: "},
      {"bad base64", "t\n\n\xE2\x80\x94 n !!!!\n", "decoding signature: "},
      {"four bytes", "t\n\n" + four_bytes, "signature is too small"},
      {"only overlong", "t\n\n" + std::string(70000, 'a') + "\n", "no signatures found in input"},
  };
  for (const auto& c : cases) {
    SignedNote n;
    n.Note = "unchanged";
    auto st = n.UnmarshalText(c.input);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().message().starts_with(c.error_prefix))
        << c.name << ": " << st.error().message();
    EXPECT_EQ(n.Note, "unchanged") << c.name;
  }
}

TEST(SignedCheckpointTest, ParsesBothPartsAndValidates) {
  const std::string note = "log.example - 1\n3\n" + kRootB64 + "\n";
  const std::string input = note + "\n" + SigLine("log.example", 9, "signature");
  SignedCheckpoint sc;
  ASSERT_TRUE(sc.UnmarshalText(input));
  EXPECT_EQ(sc.Size, 3u);
  EXPECT_EQ(sc.Note, note);
  EXPECT_TRUE(SignedCheckpointValidator(input));

  // The note part is well formed here, and only its text fails as a checkpoint, with too few
  // lines. This is the case where the note could be replaced while the checkpoint is not.
  auto st = sc.UnmarshalText("not a checkpoint\n\n" + SigLine("x", 1, "sig"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("unmarshalling checkpoint: invalid checkpoint"));
  EXPECT_EQ(sc.Size, 3u);  // unchanged
  // The text without signatures has no blank line, so it fails in the first step, before the
  // checkpoint is tried.
  st = sc.UnmarshalText(note);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unmarshalling signed note: malformed note");

  EXPECT_FALSE(SignedCheckpointValidator(note));
  EXPECT_FALSE(SignedCheckpointValidator(""));
}

}  // namespace
}  // namespace varnel::util
