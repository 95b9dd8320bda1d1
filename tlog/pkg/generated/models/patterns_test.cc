/*
 * Tests the schema patterns in two ways over one generated set of strings. The first sends the
 * patterns and strings to Python and compares its verdicts with those of Pattern; the second asks
 * that each pattern match more than a handful of strings. Both call GenerateCases, whose fixed
 * seed gives them the same strings.
 */
#include "tlog/pkg/generated/models/patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/encoding/encoding.h"
#include "testing/tool.h"

namespace varnel::models {
namespace {

const std::vector<const Pattern*>& AllPatterns() {
  // The order counts: index k here is column k in the lines Python prints.
  static const std::vector<const Pattern*> all = {
      &Hex64Pattern(),    &TreeIDPattern(), &SearchHashPattern(),
      &EntryUUIDPattern(), &SemVerPattern(), &Base64SignaturePattern()};
  return all;
}

// Strings near the edges of every pattern: right and wrong lengths, prefixes,
// version-like token soups, base64-like texts, with stray characters mixed in
// (line breaks, blanks, non-ASCII digits).
std::vector<std::string> GenerateCases() {
  // A fixed seed makes a failure repeatable, though the distributions may draw differently under
  // another standard library.
  std::mt19937 rng(20261217);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  const std::string hex = "0123456789abcdefABCDEF";
  const std::vector<std::string> stray = {"g", "G", ":", "\n", " ", "-", "\xd9\xa3", "=", "\t"};
  std::vector<std::string> cases = {"", "\n", "0", "00", "0.0.0", "1.2.3-rc.1+build.5"};

  for (int n = 0; n < 1500; ++n) {
    // The lengths lie just below, at and just above 40, 64, 80 and 128, the digit counts the
    // patterns accept.
    static const std::vector<size_t> lengths = {0, 1, 39, 40, 41, 63, 64, 65, 72, 79, 80, 81, 127, 128, 129};
    std::string s = chance(40) ? pick({"sha256:", "sha512:", "sha1:", "sha256", "SHA256:", ""}) : "";
    size_t len = lengths[std::uniform_int_distribution<size_t>(0, lengths.size() - 1)(rng)];
    for (size_t i = 0; i < len; ++i) s += hex[std::uniform_int_distribution<size_t>(0, hex.size() - 1)(rng)];
    if (chance(20)) {
      // The range includes s.size(), so a line break can land at the very end, where some engines
      // let $ match before it.
      size_t at = std::uniform_int_distribution<size_t>(0, s.size())(rng);
      s.insert(at, pick(stray));
    }
    if (chance(30)) s = std::string(chance(50) ? "" : "x") + s;
    cases.push_back(s);
  }
  // The dot is listed three times, so it is picked 3 times in 18.
  const std::vector<std::string> version_parts = {"0", "1", "01", "10", "999", ".", ".", ".", "-",
                                                  "+", "rc", "alpha", "a1", "0a", "-x", "\n", " ", "v"};
  for (int n = 0; n < 1500; ++n) {
    std::string s;
    int parts = std::uniform_int_distribution<int>(1, 10)(rng);
    // Half the strings start from a three-part core, which random parts would seldom form; 02 and
    // 04 supply leading zeros that must not match.
    if (chance(50)) s = pick({"0", "1", "12"}) + "." + pick({"0", "1", "02"}) + "." + pick({"0", "3", "04"});
    for (int i = 0; i < parts; ++i) s += pick(version_parts);
    cases.push_back(s);
  }
  const std::string b64 = "ABCXYZabcxyz0189+/=-_ \n";
  for (int n = 0; n < 1500; ++n) {
    std::string s;
    size_t len = std::uniform_int_distribution<size_t>(0, 13)(rng);
    for (size_t i = 0; i < len; ++i) {
      // Indexes 0 to 13 cover only letters, 0 and 1, so long valid runs are common; the other 15
      // in 100 draws may bring in =, -, _, a blank or a line break.
      s += chance(85) ? b64[std::uniform_int_distribution<size_t>(0, 13)(rng)]
                      : b64[std::uniform_int_distribution<size_t>(0, b64.size() - 1)(rng)];
    }
    if (chance(30)) s += pick({"=", "==", "===", ""});
    cases.push_back(s);
  }
  return cases;
}

// The patterns' meaning as the API's schemas state it, checked against an
// independent engine: Python's re.fullmatch (ASCII classes, as the schemas
// use them).
TEST(PatternsTest, AgreeWithPythonFullmatch) {
  const auto cases = GenerateCases();
  std::string input;
  // Patterns go first because the script tests each string against those read so far. Hex keeps
  // line breaks within a string from splitting its line.
  for (const Pattern* p : AllPatterns()) input += "P" + HexEncode(p->text()) + "\n";
  for (const auto& c : cases) input += "S" + HexEncode(c) + "\n";

  // Decoding as latin-1 turns each byte into one character, and re.ASCII limits \d to 0 to 9.
  const std::vector<std::string> args = {
      "-c",
      "import re, sys\n"
      "pats, out = [], []\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "    if not line: continue\n"
      "    text = bytes.fromhex(line[1:]).decode('latin-1')\n"
      "    if line[0] == 'P': pats.append(re.compile(text, re.ASCII)); continue\n"
      "    out.append(''.join('1' if p.fullmatch(text) else '0' for p in pats))\n"
      "print('\\n'.join(out))\n"};
  auto result = RunTool("/usr/bin/python3", args, input);
  ASSERT_TRUE(result.ok) << result.err;

  std::vector<std::string> lines;
  size_t start = 0;
  const std::string& out = result.out;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  // Without one line for each string, the loop below would compare the wrong pairs.
  ASSERT_EQ(lines.size(), cases.size());
  int matches = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    for (size_t k = 0; k < AllPatterns().size(); ++k) {
      const bool ours = AllPatterns()[k]->Matches(cases[i]);
      matches += ours;
      EXPECT_EQ(ours, lines[i][k] == '1')
          << "pattern " << AllPatterns()[k]->text() << " on \"" << cases[i] << "\"";
    }
  }
  // The generator must reach both sides of every pattern to mean anything.
  EXPECT_GT(matches, 300);
}

TEST(PatternsTest, EveryPatternHasMatchingCases) {
  const auto cases = GenerateCases();
  for (const Pattern* p : AllPatterns()) {
    int hits = 0;
    for (const auto& c : cases) hits += p->Matches(c);
    // The total in the test above could come from a few easy patterns, so each one must show its
    // own hits.
    EXPECT_GT(hits, 5) << p->text();
  }
}

}  // namespace
}  // namespace varnel::models
