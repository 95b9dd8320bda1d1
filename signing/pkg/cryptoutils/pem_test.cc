/*
 * Pins down what the PEM writer emits and which texts the reader accepts, passes over or refuses.
 * One test checks the exact armour and a round trip; the two table tests run DecodePem over small
 * texts and compare the block found and the text left after it. In the tables an expected nullopt
 * means that no block may be found, and then the remaining text must be the whole input.
 */
#include "signing/pkg/cryptoutils/pem.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(PemTest, EncodeWrapsAt64AndRoundTrips) {
  // 100 bytes make 34 groups of three, the last one padded, so 136 base64 characters: lines of 64,
  // 64 and 8.
  std::string bytes(100, '\x5a');
  std::string pem = EncodePem("TEST", bytes);
  EXPECT_TRUE(pem.starts_with("-----BEGIN TEST-----\n"));
  EXPECT_TRUE(pem.ends_with("\n-----END TEST-----\n"));
  // 21 is the length of the opening line with its line end, so the search starts at the first
  // base64 character.
  auto first_line_end = pem.find('\n', 21);
  EXPECT_EQ(first_line_end - 21, 64u);
  const std::string with_tail = pem + "tail";
  std::string_view rest;  // points into with_tail
  auto block = DecodePem(with_tail, &rest);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->type, "TEST");
  EXPECT_EQ(block->bytes, bytes);
  EXPECT_EQ(rest, "tail");
  // No bytes means no base64 line at all. The closing line then follows the opening one directly,
  // which the decoder handles in a branch of its own.
  EXPECT_EQ(EncodePem("EMPTY", ""), "-----BEGIN EMPTY-----\n-----END EMPTY-----\n");
  auto empty = DecodePem(EncodePem("EMPTY", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes, "");
}

TEST(PemTest, DecodeIsLenientAboutSurroundings) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> bytes;
    std::string rest;
  };
  // AQID stands for the values 0, 16, 8 and 3, which pack into the bytes 01 02 03. AQI leaves a
  // group of three characters unfinished, so that candidate fails. In the header case the blank
  // line ends the headers because it has no colon, and the base64 reader then skips it.
  const Case cases[] = {
      {"leading text skipped", "junk\n-----BEGIN A-----\nAQID\n-----END A-----\nmore", "\x01\x02\x03", "more"},
      {"crlf and blanks", "-----BEGIN A-----\r\nAQ ID\r\n-----END A-----  \r\n", "\x01\x02\x03", ""},
      {"headers kept apart", "-----BEGIN A-----\nProc-Type: 4,ENCRYPTED\n\nAQID\n-----END A-----\n", "\x01\x02\x03", ""},
      {"begin not at line start", "x-----BEGIN A-----\nAQID\n-----END A-----\n", std::nullopt, ""},
      {"type mismatch", "-----BEGIN A-----\nAQID\n-----END B-----\n", std::nullopt, ""},
      {"bad base64 then good block",
       "-----BEGIN A-----\n!!!!\n-----END A-----\n-----BEGIN B-----\nAQID\n-----END B-----\n", "\x01\x02\x03", ""},
      {"missing padding", "-----BEGIN A-----\nAQI\n-----END A-----\n", std::nullopt, ""},
      {"text after end line", "-----BEGIN A-----\nAQID\n-----END A----- x\n", std::nullopt, ""},
      {"no block", "hello", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string_view rest;
    auto block = DecodePem(c.text, &rest);
    ASSERT_EQ(block.has_value(), c.bytes.has_value()) << c.name;
    if (!block) {
      EXPECT_EQ(rest, c.text) << c.name;
      continue;
    }
    EXPECT_EQ(block->bytes, *c.bytes) << c.name;
    EXPECT_EQ(rest, c.rest) << c.name;
  }
  auto with_headers = DecodePem("-----BEGIN A-----\nProc-Type: 4,ENCRYPTED\n\nAQID\n-----END A-----\n");
  ASSERT_TRUE(with_headers);
  ASSERT_EQ(with_headers->headers.size(), 1u);
  // The value is cut at the first colon and trimmed, so the blank after "Proc-Type:" is gone.
  EXPECT_EQ(with_headers->headers[0].second, "4,ENCRYPTED");
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Texts where earlier candidates fail and a later one must still be found:
// what the decoder remembers between candidates must not hide it.
TEST(PemTest, LaterCandidatesAfterFailedOnes) {
  // Fifty openings without a closing line. When one "END A" follows them all, the first 49 bodies
  // run into the next opening line, whose dashes are not base64, and only the last candidate
  // decodes.
  std::string many_open;
  for (int i = 0; i < 50; ++i) many_open += "-----BEGIN A-----\nAQID\n";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string rest;
  };
  // Any line with a colon right after an opening line counts as a header, even one that looks like
  // an opening or closing line. The search resumes after that run, so "BEGIN B:" is never tried as
  // a block, while "BEGIN B" after the line "z" is. AQ= and = on separate lines still form one
  // group, but A=== fails because padding may not come before the third place.
  const Case cases[] = {
      {"many unclosed openings then a block", many_open + "-----BEGIN B-----\nAQID\n-----END B-----\nx",
       "B", {}, "x"},
      {"many openings share one closing line", many_open + "-----END A-----\nx", "A", {}, "x"},
      // Lines read as headers are not opening lines of later candidates.
      {"openings with a colon read as headers",
       "-----BEGIN A-----\n-----BEGIN B:-----\n-----BEGIN C: d-----\nAQID\n-----END C: d-----\n",
       std::nullopt, {}, ""},
      {"empty block right after a header run",
       "-----BEGIN A-----\nk: v\n-----BEGIN B:-----\n-----END B:-----\nrest", std::nullopt, {}, ""},
      {"opening after a header run",
       "-----BEGIN A-----\nk: v\nz\n-----BEGIN B-----\nAQID\n-----END B-----\n", "B", {}, ""},
      {"header run to the end", "-----BEGIN A-----\nk: v\nl: w", std::nullopt, {}, ""},
      {"no closing line anywhere", many_open, std::nullopt, {}, ""},
      {"headers of the block found", "-----BEGIN A-----\n-----BEGIN B-----\nk: v\nl:w\n\nAQID\n-----END B-----\n",
       "B", {{"k", "v"}, {"l", "w"}}, ""},
      {"padding in the middle", "-----BEGIN A-----\nAQ==AQID\n-----END A-----\n", std::nullopt, {}, ""},
      {"padding in a wrong place", "-----BEGIN A-----\nA===\n-----END A-----\n", std::nullopt, {}, ""},
      {"padding split by a line end", "-----BEGIN A-----\nAQ=\n=\n-----END A-----\n", "A", {}, ""},
  };
  for (const auto& c : cases) {
    std::string_view rest;
    auto block = DecodePem(c.text, &rest);
    ASSERT_EQ(block.has_value(), c.type.has_value()) << c.name;
    if (!block) {
      EXPECT_EQ(rest, c.text) << c.name;
      continue;
    }
    EXPECT_EQ(block->type, *c.type) << c.name;
    // Headers read for a failed candidate must not show up here: in "opening after a header run",
    // "k: v" belongs to A, and B has none.
    EXPECT_EQ(block->headers, c.headers) << c.name;
    EXPECT_EQ(rest, c.rest) << c.name;
  }
}

}  // namespace
}  // namespace varnel
