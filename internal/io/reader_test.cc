/*
 * Checks the end-of-input sentinel and both readers, mostly by draining a stream until Read
 * returns 0 and comparing the collected bytes with the source.
 */
#include "internal/io/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "testing/temp_dir.h"

namespace varnel {
namespace {

TEST(ErrEndOfInputTest, IsOneSentinelReachableThroughWrapping) {
  EXPECT_EQ(ErrEndOfInput().message(), "EOF");
  Error wrapped = Errorf("reading body: {}", ErrEndOfInput());
  EXPECT_TRUE(wrapped.Is(ErrEndOfInput()));
  // Another error with the same text is not the sentinel.
  EXPECT_FALSE(Error::New("EOF").Is(ErrEndOfInput()));
}

TEST(StringReaderTest, ReadsInChunksThenEnds) {
  StringReader r("hello world");
  // Smaller than the text on purpose: 11 bytes arrive as 4, 4 and 3, then 0 for the end.
  char buf[4];
  std::string got;
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "hello world");
}

TEST(StringReaderTest, OwningSurvivesMove) {
  // A text this short usually sits inside the string object itself, so its bytes change address on
  // a move. The reader must take its view from the owned string at each Read.
  StringReader a = StringReader::Owning("short");
  StringReader b = std::move(a);
  auto all = ReadAll(b);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, "short");
}

TEST(FileReaderTest, ReadsWholeFileAndReportsMissingFile) {
  TempDir dir;
  std::string content(200000, 'x');
  // One odd byte makes misplaced or reordered chunks visible, which a uniform fill would hide.
  content[12345] = 'y';
  const std::filesystem::path path = dir.Write("reader_test.bin", content);
  auto r = FileReader::Open(path.string());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  auto all = ReadAll(*r);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, content);
  std::filesystem::remove(path);

  auto missing = FileReader::Open(path.string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "open " + path.string() + ": No such file or directory");
}

}  // namespace
}  // namespace varnel
