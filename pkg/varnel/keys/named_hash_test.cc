#include "pkg/varnel/keys/named_hash.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(NamedHashTest, CryptoNamedHashRunsAndNamesItsFunction) {
  for (auto h : {signature::Hash::kSHA256, signature::Hash::kSHA384, signature::Hash::kSHA512}) {
    SCOPED_TRACE(signature::HashName(h));
    auto hash = CryptoNamedHash::New(h);
    ASSERT_TRUE(hash) << hash.error().message();
    EXPECT_EQ(hash->HashFunc(), h);
    EXPECT_EQ(hash->Size(), signature::HashSize(h));
    ASSERT_TRUE(hash->Write("hello "));
    EXPECT_EQ(*hash->Write("world"), 5u);
    EXPECT_EQ(hash->Sum(), signature::Digest(h, "hello world"));
    EXPECT_EQ(hash->Sum("p"), "p" + signature::Digest(h, "hello world"));
    // Summing leaves the running state alone.
    ASSERT_TRUE(hash->Write("!"));
    EXPECT_EQ(hash->Sum(), signature::Digest(h, "hello world!"));
    hash->Reset();
    EXPECT_EQ(hash->Sum(), signature::Digest(h, ""));
  }
  EXPECT_FALSE(CryptoNamedHash::New(signature::Hash::kNone));
}

TEST(NamedHashTest, SHA256NamedHashAlwaysSaysSHA256) {
  auto inner = CryptoNamedHash::New(signature::Hash::kSHA512);
  ASSERT_TRUE(inner);
  SHA256NamedHash named(*inner);
  EXPECT_EQ(named.HashFunc(), signature::Hash::kSHA256);
  ASSERT_TRUE(named.Write("data"));
  EXPECT_EQ(named.Sum(), signature::Digest(signature::Hash::kSHA512, "data"));
  EXPECT_EQ(named.Size(), 64u);
}

}  // namespace
}  // namespace varnel
