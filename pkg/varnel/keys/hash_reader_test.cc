#include "pkg/varnel/keys/hash_reader.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

namespace varnel {
namespace {

std::string Sha256(std::string_view data) {
  std::string out(32, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

TEST(HashReaderTest, DigestCoversExactlyTheBytesRead) {
  std::string data(10000, 'a');
  StringReader source(data);
  auto hr = NewHashReader(source, signature::Hash::kSHA256);
  ASSERT_TRUE(hr);
  EXPECT_EQ(hr->HashFunc(), signature::Hash::kSHA256);
  EXPECT_EQ(hr->Size(), 32u);
  EXPECT_EQ(hr->BlockSize(), 64u);

  auto all = ReadAll(*hr);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, data);
  EXPECT_EQ(hr->Sum(), Sha256(data));
  EXPECT_EQ(hr->Sum("prefix"), "prefix" + Sha256(data));

  auto wrote = hr->Write("more");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().message(), "not implemented");
  EXPECT_EQ(hr->Sum(), Sha256(data));

  hr->Reset();
  EXPECT_EQ(hr->Sum(), Sha256(""));
}

TEST(HashReaderTest, DigestOfStreamReadsToTheEnd) {
  const std::string data(200000, 'b');  // more than one block
  StringReader source(data);
  auto sum = DigestOfStream(source, signature::Hash::kSHA256);
  ASSERT_TRUE(sum);
  EXPECT_EQ(*sum, Sha256(data));
  StringReader none("");
  EXPECT_FALSE(DigestOfStream(none, signature::Hash::kNone));
}

TEST(HashReaderTest, NeedsARealHash) {
  StringReader source("");
  EXPECT_FALSE(NewHashReader(source, signature::Hash::kNone));
  auto sha512 = NewHashReader(source, signature::Hash::kSHA512);
  ASSERT_TRUE(sha512);
  EXPECT_EQ(sha512->Size(), 64u);
  EXPECT_EQ(sha512->BlockSize(), 128u);
}

}  // namespace
}  // namespace varnel
