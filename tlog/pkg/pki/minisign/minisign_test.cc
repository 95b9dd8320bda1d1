/*
 * Runs the minisign parsers, canonical forms and verification against fixture files made with two
 * key pairs. Several tests take a valid fixture apart and rebuild it, so that a single property
 * changes: the label, the number of lines or the key ID. The error cases pin the exact message
 * texts, which makes the wording of those errors part of what a change must keep.
 */
#include "tlog/pkg/pki/minisign/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/encoding/encoding.h"
#include "tlog/pkg/pki/pkitypes/pkitest.h"

namespace varnel::pki::minisign {
namespace {

using pkitest::Fixture;
using pkitest::VerifyWith;

// These bind the shared fixture helper to one parser each, so that the tests can pass a plain
// string where the parser wants a Reader.
constexpr auto Sig = &pkitest::Parse<NewSignature>;
constexpr auto Key = &pkitest::Parse<NewPublicKey>;
// Returns the first n lines with their line feeds. The text must hold at least n of them: when
// find() fails, npos + 1 wraps to 0 and the search starts over from the beginning.
std::string FirstLines(const std::string& text, int n) {
  size_t pos = 0;
  for (int i = 0; i < n; ++i) pos = text.find('\n', pos) + 1;
  return text.substr(0, pos);
}

TEST(MinisignTest, VerifiesBothAlgorithms) {
  const std::string message = Fixture("message.txt");
  auto key = Key(Fixture("key.pub"));
  ASSERT_TRUE(key) << key.error().message();
  for (std::string file : {"message.prehashed.minisig", "message.legacy.minisig"}) {
    SCOPED_TRACE(file);
    auto sig = Sig(Fixture(file));
    ASSERT_TRUE(sig) << sig.error().message();
    EXPECT_TRUE(VerifyWith(**sig, **key, message));
    // One added byte changes the message and so its digest too, which makes this hold for both
    // algorithms.
    EXPECT_FALSE(VerifyWith(**sig, **key, message + "x"));
    // The short form holding the first two lines is the same signature.
    auto two = Sig(FirstLines(Fixture(file), 2));
    ASSERT_TRUE(two) << two.error().message();
    EXPECT_EQ(*(*two)->CanonicalValue(), *(*sig)->CanonicalValue());
    EXPECT_TRUE(VerifyWith(**two, **key, message));
  }
  // Another key pair's signature does not verify.
  EXPECT_FALSE(VerifyWith(**Sig(Fixture("message.other.minisig")), **key, message));
  EXPECT_TRUE(VerifyWith(**Sig(Fixture("message.other.minisig")), **Key(Fixture("other.pub")),
                         message));
}

TEST(MinisignTest, AlgorithmDecidesWhatIsVerified) {
  // The pre-hashed signature bytes relabelled "Ed" are checked against the
  // message itself and fail; the plain ones relabelled "ED" likewise.
  auto key = Key(Fixture("key.pub"));
  for (auto [file, relabel] : {std::pair{"message.prehashed.minisig", "Ed"},
                               std::pair{"message.legacy.minisig", "ED"}}) {
    // Cutting the first line off the first two leaves the base64 line with its line feed, which
    // the next statement drops.
    std::string line = FirstLines(Fixture(file), 2).substr(FirstLines(Fixture(file), 1).size());
    std::string blob = *Base64Decode(line.substr(0, line.size() - 1));
    // Bytes 0 and 1 are the algorithm; key ID and signature stay as they were, so the label alone
    // accounts for the failure.
    blob.replace(0, 2, relabel);
    auto sig = Sig("untrusted comment:\n" + Base64Encode(blob));
    ASSERT_TRUE(sig);
    EXPECT_FALSE(VerifyWith(**sig, **key, Fixture("message.txt"))) << file;
  }
}

TEST(MinisignTest, CanonicalForms) {
  auto sig = Sig(Fixture("message.prehashed.minisig"));
  ASSERT_TRUE(sig);
  std::string canon = *(*sig)->CanonicalValue();
  ASSERT_TRUE(canon.starts_with("untrusted comment:\n"));
  // The 74-byte blob takes 25 groups of four base64 characters, which is 100.
  EXPECT_EQ(canon.size(), std::string("untrusted comment:\n").size() + 100);

  auto key = Key(Fixture("key.pub"));
  std::string key_line = Fixture("key.pub").substr(FirstLines(Fixture("key.pub"), 1).size());
  key_line.pop_back();
  EXPECT_EQ(*(*key)->CanonicalValue(), key_line);
  // The base64 line alone is the same key.
  EXPECT_EQ(*(*Key(key_line))->CanonicalValue(), key_line);

  // 32 raw bytes: algorithm "Ed", zero key ID.
  std::string raw = Base64Decode(key_line)->substr(10);
  // The raw key was cut out after the 2 algorithm bytes and the 8 key ID bytes, which leaves 32.
  auto raw_key = Key(raw);
  ASSERT_TRUE(raw_key) << raw_key.error().message();
  EXPECT_EQ(*(*raw_key)->CanonicalValue(), Base64Encode("Ed" + std::string(8, '\0') + raw));
  EXPECT_EQ((*raw_key)->CanonicalValue()->size(), 56u);
  // Key IDs are not compared: the raw key still verifies.
  EXPECT_TRUE(VerifyWith(**sig, **raw_key, Fixture("message.txt")));

  auto ids = (*key)->Identities();
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ((*ids)[0].Fingerprint, Sha256Hex((*ids)[0].Raw));
  // 32 SHA-256 bytes written as hex.
  EXPECT_EQ((*ids)[0].Fingerprint.size(), 64u);
}

TEST(MinisignTest, Errors) {
  // One byte short of a full blob but valid base64, so the size check is what rejects it.
  std::string blob73 = Base64Encode(std::string(73, 'a'));
  struct Case {
    std::string input;
    std::string error;
  } sig_cases[] = {
      {"untrusted comment:\n" + blob73, "invalid signature provided: incorrect size 73 detected"},
      {"a\nb\nc\n", "invalid signature provided: 3 lines detected"},
      {"", "invalid signature provided: 1 lines detected"},
      {"untrusted comment:\n***", "invalid signature provided: base64 decoding failed"},
  };
  for (const auto& c : sig_cases) {
    auto sig = Sig(c.input);
    ASSERT_FALSE(sig) << c.error;
    EXPECT_EQ(sig.error().message(), c.error);
  }
  auto bad_key = Key("not a key");
  ASSERT_FALSE(bad_key);
  // Only the prefix is compared, because the rest of the text comes from the decoding step.
  EXPECT_TRUE(bad_key.error().message().starts_with("unable to read minisign public key: "));

  Signature empty_sig;
  PublicKey empty_key;
  auto key = Key(Fixture("key.pub"));
  EXPECT_EQ(empty_sig.CanonicalValue().error().message(),
            "minisign signature has not been initialized");
  // Verify tests the signature before the key, so a usable key does not change the message.
  EXPECT_EQ(VerifyWith(empty_sig, **key, "m").error().message(),
            "minisign signature has not been initialized");
  EXPECT_EQ(empty_key.CanonicalValue().error().message(),
            "minisign public key has not been initialized");
  auto sig = Sig(Fixture("message.legacy.minisig"));
  // Here the signature is initialised, which lets the check reach the empty key.
  EXPECT_EQ(VerifyWith(**sig, empty_key, "m").error().message(),
            "minisign public key has not been initialized");
}

}  // namespace
}  // namespace varnel::pki::minisign
