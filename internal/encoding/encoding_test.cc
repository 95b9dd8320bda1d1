/*
 * Exercises the base64, hex and percent codecs through tables of inputs with their expected output
 * or error. Strict base64 is tested in both directions and then against spellings it must refuse;
 * the lenient decoder has its own table showing where it differs. Hex and percent decoding are
 * held to exact error texts, so rewording a message in the codec means updating the rows here. The
 * tests share no state and can run in any order.
 */
#include "internal/encoding/encoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnel {
namespace {

using enum Base64Alphabet;
using enum Base64Padding;

// Each row is encoded and decoded twice, as padded standard text and as unpadded URL-safe text, so
// a mistake made alike in encoder and decoder still shows against the fixed spellings.
TEST(Base64Test, EncodeAndDecodeRoundTrip) {
  struct Case {
    std::string data;
    const char* std_padded;
    const char* url_unpadded;
  };
  // The prefixes of "foobar" leave zero, one or two bytes in the last group. The bytes fb ff bf
  // split into the values 62, 63, 62, 63, the two places where the alphabets differ. The zero
  // bytes need an explicit length to get into the string.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  for (const auto& c : cases) {
    // The default arguments select the standard alphabet with padding.
    EXPECT_EQ(Base64Encode(c.data), c.std_padded);
    EXPECT_EQ(Base64Encode(c.data, kUrlSafe, kUnpadded), c.url_unpadded);
    auto std_decoded = Base64Decode(c.std_padded);
    ASSERT_TRUE(std_decoded) << c.std_padded << ": " << std_decoded.error().message();
    EXPECT_EQ(*std_decoded, c.data);
    auto url_decoded = Base64Decode(c.url_unpadded, kUrlSafe, kUnpadded);
    ASSERT_TRUE(url_decoded) << c.url_unpadded << ": " << url_decoded.error().message();
    EXPECT_EQ(*url_decoded, c.data);
  }
  // The other two combinations.
  EXPECT_EQ(Base64Encode("\xfb\xff", kUrlSafe, kPadded), "-_8=");
  // Two bytes give 16 bits: 62, 63 and the last four bits 1111 followed by two zeros, which is 60
  // or "8".
  EXPECT_EQ(Base64Encode("\xfb\xff", kStandard, kUnpadded), "+/8");
  EXPECT_EQ(Base64Decode("-_8=", kUrlSafe, kPadded).value(), "\xfb\xff");
  EXPECT_EQ(Base64Decode("+/8", kStandard, kUnpadded).value(), "\xfb\xff");
}

TEST(Base64Test, RejectsEverySecondSpelling) {
  struct Case {
    const char* name;
    const char* text;
    Base64Alphabet alphabet;
    Base64Padding padding;
  };
  // The rows fail for different reasons. Padded text must have a length divisible by four, and at
  // most two "=" are stripped from its end; one left over, as in "Zm9v====", is refused as a data
  // character. For the trailing bits, "g" is 32 with its low four bits zero, while "h" is 33 and
  // leaves a bit set that no output byte uses.
  const std::vector<Case> cases = {
      {"missing padding", "Zg", kStandard, kPadded},
      {"short padding", "Zg=", kStandard, kPadded},
      {"extra padding", "Zm8==", kStandard, kPadded},
      {"padding on whole group", "Zm9v====", kStandard, kPadded},
      {"padding in the middle", "Zg==Zm9v", kStandard, kPadded},
      {"three pads", "Z===", kStandard, kPadded},
      {"only pads", "====", kStandard, kPadded},
      {"padding when unpadded", "Zg==", kStandard, kUnpadded},
      {"one leftover char", "Zm9vY", kStandard, kUnpadded},
      {"one char group padded", "Zm9vY===", kStandard, kPadded},
      {"trailing bits, 1 byte", "Zh==", kStandard, kPadded},
      {"trailing bits, 2 bytes", "Zm9=", kStandard, kPadded},
      {"trailing bits unpadded", "Zh", kUrlSafe, kUnpadded},
      {"url chars in standard", "-_-_", kStandard, kPadded},
      {"standard chars in url", "+/+/", kUrlSafe, kPadded},
      {"newline", "Zm9v\nYmFy", kStandard, kPadded},
      {"trailing newline", "Zm9v\n", kStandard, kUnpadded},
      {"space", "Zm9v YmFy", kStandard, kPadded},
      {"carriage return", "Zm9vYmFy\r", kStandard, kUnpadded},
      {"non-ASCII", "Zm9v\xc3\xa9", kStandard, kUnpadded},
      {"NUL", "Zm9\0", kStandard, kPadded},
  };
  for (const auto& c : cases) {
    auto r = Base64Decode(c.text, c.alphabet, c.padding);
    // EXPECT lets the remaining rows run after a failure, so the error is read only behind the
    // check below.
    EXPECT_FALSE(r) << c.name;
    if (!r) {
      EXPECT_NE(r.error().message().find("illegal base64 data at input byte"), std::string::npos)
          << c.name << ": " << r.error().message();
    }
  }
  // Stray characters are looked for before the length is judged. The nine characters would
  // otherwise be reported at byte 8, the end of the last whole group.
  EXPECT_EQ(Base64Decode("Zm9v YmFy").error().message(), "illegal base64 data at input byte 4");
}

TEST(HexTest, EncodeDecode) {
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexEncode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(HexDecode("0001abff").value(), std::string("\x00\x01\xab\xff", 4));
  // Decoding takes either case, though encoding writes lower case only.
  EXPECT_EQ(HexDecode("ABff").value(), "\xab\xff");
  EXPECT_EQ(HexDecode("").value(), "");
  struct Case {
    const char* text;
    const char* error;
  };
  // Pairs are read from left to right and the first bad character is named, so "0x12" fails at
  // "x". Printable characters are shown in quotes after the code point; the line feed appears as
  // its code point alone.
  const std::vector<Case> bad = {
      {"abc", "odd length hex string"},
      {"0g", "invalid hex byte: U+0067 'g'"},
      {"g0", "invalid hex byte: U+0067 'g'"},
      {"abg", "invalid hex byte: U+0067 'g'"},  // a bad character is reported before the odd length
      {"ab\n", "invalid hex byte: U+000A"},
      {" ab", "invalid hex byte: U+0020 ' '"},
      {"0x12", "invalid hex byte: U+0078 'x'"},
  };
  for (const auto& c : bad) {
    auto r = HexDecode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

// What the lenient decoder takes beyond the strict one, and what it still
// refuses (offsets count the skipped line ends).
TEST(Base64DecodeLenientTest, LineEndsAndTrailingBits) {
  struct Case {
    std::string text;
    Base64Alphabet alphabet;
    Base64Padding padding;
    const char* want;  // nullptr: refused with `error`
    std::string error;
  };
  const auto kStd = Base64Alphabet::kStandard;
  const auto kUrl = Base64Alphabet::kUrlSafe;
  const auto kPad = Base64Padding::kPadded;
  const auto kRaw = Base64Padding::kUnpadded;
  // "J" is 9, binary 001001, and the third character of a short group supplies only its upper four
  // bits, so "QUJ=" and "QUI=" both give "AB". Offsets refer to the original text: in "Q\n\nUJ\t"
  // the tab is the fourth character kept but stands at byte 5. A wrong length is reported at the
  // start of the incomplete group, hence byte 0 for "QU\nJ".
  const std::vector<Case> cases = {
      {"QUJD", kStd, kPad, "ABC", ""},
      {"QU\nJD", kStd, kPad, "ABC", ""},
      {"\r\nQUJD\r\n", kStd, kPad, "ABC", ""},
      {"QUI=", kStd, kPad, "AB", ""},
      {"QUJ=", kStd, kPad, "AB", ""},  // trailing bits set
      {"QR==", kStd, kPad, "A", ""},
      {"QR", kStd, kRaw, "A", ""},
      {"-_8", kUrl, kRaw, "\xfb\xff", ""},
      {"-_9", kUrl, kRaw, "\xfb\xff", ""},
      {"", kStd, kPad, "", ""},
      {"\n", kStd, kPad, "", ""},
      {"QUJ", kStd, kPad, nullptr, "illegal base64 data at input byte 0"},
      {"QU\nJ", kStd, kPad, nullptr, "illegal base64 data at input byte 0"},
      {"QU J", kStd, kPad, nullptr, "illegal base64 data at input byte 2"},
      {"Q\n\nUJ\t", kStd, kPad, nullptr, "illegal base64 data at input byte 5"},
      {"Q===", kStd, kPad, nullptr, "illegal base64 data at input byte 1"},
      {"QUI=", kStd, kRaw, nullptr, "illegal base64 data at input byte 3"},
      {"Q", kStd, kRaw, nullptr, "illegal base64 data at input byte 0"},
  };
  for (const auto& c : cases) {
    auto got = Base64DecodeLenient(c.text, c.alphabet, c.padding);
    // A null `want` selects the refusal branch. The ASSERT in each branch ends the test before a
    // missing error or value is read.
    if (c.want == nullptr) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), c.error) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

TEST(HexDigitValueTest, EveryByte) {
  // The counter is an int because an unsigned 8-bit one would wrap before reaching 256 and never
  // end the loop.
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, bytes from 128 up turn negative here; they match none of the ranges
    // and must yield -1.
    const char c = static_cast<char>(b);
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(HexDigitValue(c), want) << b;
  }
}

TEST(PercentDecodeTest, DecodesEscapesAndChecksThemAll) {
  struct Case {
    std::string_view in;
    PercentDecoding mode;
    std::string want;   // when it decodes
    std::string error;  // when it fails
  };
  // A plus sign turns into a blank only in query mode, and "%2B" still yields a plus there because
  // decoded bytes are not looked at again. In "%%41" the first percent sign is the bad one, since
  // a second percent sign is no hex digit, and the error quotes three bytes from there. "%41%4g"
  // fails as a whole although its first escape is good.
  const Case cases[] = {
      {"", PercentDecoding::kPath, "", ""},
      {"a%20b%2Fc", PercentDecoding::kPath, "a b/c", ""},
      {"%ff%FF%00", PercentDecoding::kPath, std::string("\xff\xff\0", 3), ""},
      {"1+2", PercentDecoding::kPath, "1+2", ""},
      {"1+2%2B3", PercentDecoding::kQuery, "1 2+3", ""},
      {"%", PercentDecoding::kPath, "", "invalid URL escape \"%\""},
      {"ab%4", PercentDecoding::kPath, "", "invalid URL escape \"%4\""},
      {"%zz%41", PercentDecoding::kQuery, "", "invalid URL escape \"%zz\""},
      {"%41%4g", PercentDecoding::kPath, "", "invalid URL escape \"%4g\""},
      {"%%41", PercentDecoding::kPath, "", "invalid URL escape \"%%4\""},
      {"%\n1", PercentDecoding::kPath, "", "invalid URL escape \"%\\n1\""},  // quoted
  };
  for (const Case& c : cases) {
    auto got = PercentDecode(c.in, c.mode);
    // A row with an error text must fail with exactly that text; a row without one must decode to
    // `want`.
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().message(), c.error) << c.in;
    }
  }
}

}  // namespace
}  // namespace varnel
