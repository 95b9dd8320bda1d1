/*
 * Checks the e-mail syntax test against a table of accepted and refused texts, and the SHA-256
 * helper against one known digest.
 */
#include "tlog/pkg/pki/pkitypes/pkitypes.h"

#include <gtest/gtest.h>

namespace varnel::pki {
namespace {

TEST(IsValidEmailTest, Table) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"user@example.com", true},
      {"First.Last@Example.COM", true},
      {"a+tag@sub.example.org.", true},
      {"\"quoted user\"@example.com", true},
      {"us\xc3\xa9r@ex\xc3\xa4mple.de", true},
      {"no-at-sign", false},
      {"user@localhost", false},          // a single label is no domain
      {"user@example.c0m", true},
      {"user@example.123", false},        // final label starts with a digit
      {"user@-example.com", false},
      {".user@example.com", false},
      {"user..name@example.com", false},
      {" user@example.com", false},
      {"user@example.com ", false},
      {"user@exa mple.com", false},
      {"", false},
  };
  // A failed row prints its text and the loop goes on, so one run shows every wrong row.
  for (const auto& c : cases) EXPECT_EQ(IsValidEmail(c.text), c.valid) << c.text;
}

// Pins the lower-case hex output as well as the hash.
TEST(Sha256HexTest, KnownValue) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace varnel::pki
