/*
 * Checks the choice between hashing a message and taking a supplied digest, then the one-shot
 * Digest function. One table of cases drives both the signing and the verifying entry point, so a
 * row states an outcome the two must share. Separate tests cover a stream that must stay unread
 * and a message far larger than one read chunk. The latter compares against the openssl
 * command-line tool, which must be on the machine.
 */
#include "signing/pkg/signature/digest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/encoding/encoding.h"
#include "testing/failing_reader.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_keys.h"
#include "testing/tool.h"

namespace varnel::signature {
namespace {

// sha256("hello"), sha384("hello")
const std::string kSha256Hello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
const std::string kSha384Hello =
    "59e1748777448c69de6b800d7a33bbfb9ff1b463e44354c3553bcdb9c666fa90125a3c79f90397bdf5f6a13de828"
    "684f";
const std::string kSha1Hello = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d";

// One row of the table. Left at its defaults, a row has a null message, SHA-256 as the default
// hash, no list of accepted hashes and no options. A non-empty want_error makes it a failure row,
// for which want_hex and want_hash are not looked at.
struct Case {
  std::string name{};
  std::optional<std::string> message{};  // nullopt: no message stream
  bool failing_reader = false;
  Hash default_hash = Hash::kSHA256;
  std::optional<std::vector<Hash>> supported{};
  std::vector<OptionPtr> opts{};
  std::string want_hex{};  // digest on success
  Hash want_hash = Hash::kSHA256;
  std::string want_error{};
};

// Designated initialisers must follow the member order of Case, so a new row has to name message
// before default_hash, supported before opts, and so on. Members added to Case need a default that
// leaves the existing rows meaning the same.
std::vector<Case> Cases() {
  std::vector<Hash> ecdsa_sign(ecdsaSupportedHashFuncs.begin(), ecdsaSupportedHashFuncs.end());
  std::vector<Hash> ecdsa_verify(ecdsaSupportedVerifyHashFuncs.begin(),
                                 ecdsaSupportedVerifyHashFuncs.end());
  // The lengths matter, not the contents: 32 bytes is the size of a SHA-256 digest and 48 that of
  // SHA-384. Under the default SHA-256, d32 passes the length check and d48 fails it, so the
  // "later digest wins" row would end in a length error if the first digest were kept.
  std::string d32(32, 'a'), d48(48, 'b');
  return {
      {.name = "hashes message with default", .message = "hello", .want_hex = kSha256Hello},
      {.name = "empty digest counts as none",
       .message = "hello",
       .opts = {WithDigest("")},
       .want_hex = kSha256Hello},
      {.name = "digest of the hash's size is used, message absent",
       .opts = {WithDigest(d32)},
       .want_hex = HexEncode(d32)},
      {.name = "digest of wrong size",
       .message = "hello",
       .opts = {WithDigest(d48)},
       .want_error = "unexpected length of digest for hash function specified"},
      {.name = "digest with hash none kept whatever its length",
       .default_hash = Hash::kNone,
       .opts = {WithDigest("xyz")},
       .want_hex = HexEncode("xyz"),
       .want_hash = Hash::kNone},
      {.name = "later digest wins",
       .opts = {WithDigest(d48), WithDigest(d32)},
       .want_hex = HexEncode(d32)},
      {.name = "signer opts override default",
       .message = "hello",
       .supported = std::vector<Hash>(rsaSupportedHashFuncs.begin(), rsaSupportedHashFuncs.end()),
       .opts = {WithCryptoSignerOpts(Hash::kSHA384)},
       .want_hex = kSha384Hello,
       .want_hash = Hash::kSHA384},
      {.name = "overriding hash is checked against the list",
       .message = "hello",
       .supported = std::vector<Hash>{Hash::kSHA256},
       .opts = {WithCryptoSignerOpts(Hash::kSHA384)},
       .want_error = "unsupported hash algorithm: \"SHA-384\" not in [SHA-256]"},
      {.name = "SHA-1 refused by the ECDSA signing list",
       .message = "hello",
       .supported = ecdsa_sign,
       .opts = {WithCryptoSignerOpts(Hash::kSHA1)},
       .want_error =
           "unsupported hash algorithm: \"SHA-1\" not in [SHA-256 SHA-512 SHA-384 SHA-224]"},
      {.name = "SHA-1 accepted by the ECDSA verification list",
       .message = "hello",
       .supported = ecdsa_verify,
       .opts = {WithCryptoSignerOpts(Hash::kSHA1)},
       .want_hex = kSha1Hello,
       .want_hash = Hash::kSHA1},
      {.name = "empty list accepts nothing",
       .message = "hello",
       .supported = std::vector<Hash>{},
       .want_error = "unsupported hash algorithm: \"SHA-256\" not in []"},
      {.name = "list check comes before the digest",
       .supported = std::vector<Hash>{Hash::kSHA512},
       .opts = {WithDigest(d32)},
       .want_error = "unsupported hash algorithm: \"SHA-256\" not in [SHA-512]"},
      {.name = "no digest, no message", .want_error = "message cannot be nil"},
      {.name = "no digest, no message, hash none",
       .default_hash = Hash::kNone,
       .want_error = "message cannot be nil"},
      {.name = "hash none reads the message itself",
       .message = "hello",
       .default_hash = Hash::kNone,
       .want_hex = HexEncode("hello"),
       .want_hash = Hash::kNone},
      {.name = "read error while hashing is wrapped",
       .failing_reader = true,
       .want_error = "hashing message: disk on fire"},
      {.name = "read error without hash is returned unchanged",
       .failing_reader = true,
       .default_hash = Hash::kNone,
       .want_error = "disk on fire"},
      {.name = "options of no use are ignored",
       .message = "hello",
       .opts = {WithHash(Hash::kSHA512), WithED25519ph(true), WithContext(Context::Background())},
       .want_hex = kSha256Hello},
  };
}

// Runs each row through both entry points. The same options are copied into the two option lists,
// which works because an OptionPtr can serve as either kind.
TEST(DigestRuleTest, SigningAndVerifyingFormsAgree) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    SignOptions sign_opts(c.opts.begin(), c.opts.end());
    VerifyOptions verify_opts(c.opts.begin(), c.opts.end());
    HashList list;
    // The span only views the row's vector, which outlives both passes. An absent vector leaves
    // the list as nullopt, which accepts every hash, while an empty vector gives an empty span,
    // which accepts none; the two must not be merged.
    if (c.supported) list = std::span<const Hash>(*c.supported);
    for (bool signing : {true, false}) {
      // Readers are made anew for each pass because hashing uses up the stream; a shared one would
      // give the verifying pass an empty message. Holding the reader in an optional outside the if
      // keeps the pointer valid until the call below.
      std::optional<StringReader> reader;
      FailingReader failing;
      Reader* message = nullptr;
      if (c.message) message = &reader.emplace(*c.message);
      // Comes second so that failing_reader takes precedence over a message in the same row.
      if (c.failing_reader) message = &failing;
      auto got = signing ? ComputeDigestForSigning(message, c.default_hash, list, sign_opts)
                         : ComputeDigestForVerifying(message, c.default_hash, list, verify_opts);
      if (!c.want_error.empty()) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), c.want_error);
        // Goes on to the other entry point; got holds no value here, so the checks below must not
        // run.
        continue;
      }
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(HexEncode(got->digest), c.want_hex);
      EXPECT_EQ(got->hash, c.want_hash);
    }
  }
}

// A digest must leave the stream untouched: a reader that fails on any read
// proves it was never consulted.
TEST(DigestRuleTest, SuppliedDigestLeavesMessageUnread) {
  FailingReader untouchable;
  // The 32 bytes match SHA-256, so the call gets past the length check and can succeed only
  // without touching the reader.
  auto got = ComputeDigestForSigning(&untouchable, Hash::kSHA256, std::nullopt,
                                     {WithDigest(std::string(32, 'z'))});
  ASSERT_TRUE(got.has_value()) << got.error().message();
}

// Several chunks' worth of data gives the same digest as openssl over the
// same bytes.
TEST(DigestRuleTest, LargeMessageMatchesOpenSSL) {
  TempDir dir;
  // 3 MiB and 17 bytes is 48 full chunks of 64 KiB plus a short tail, so both the loop and a
  // partial last read are exercised.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  // The product alone repeats every 256 bytes, which would make all chunks identical. The shifted
  // term adds 128 from one 64 KiB chunk to the next (65536 >> 9), so neighbouring chunks differ
  // and repeating one in place of the next changes the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
  testfiles::WriteFile(dir.File("m"), data);
  ASSERT_TRUE(
      RunTool("openssl", {"dgst", "-sha512", "-binary", "-out", dir.File("d"), dir.File("m")}).ok);
  auto file = FileReader::Open(dir.File("m"));
  ASSERT_TRUE(file.has_value());
  auto got = ComputeDigestForSigning(&*file, Hash::kSHA512, std::nullopt, {});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(HexEncode(got->digest), HexEncode(testfiles::ReadFile(dir.File("d"))));
}

}  // namespace
}  // namespace varnel::signature

namespace varnel::signature {
namespace {

// Covers Digest, which takes bytes already in memory. The size check also pins HashSize, the value
// a supplied digest's length is compared with.
TEST(DigestOfBytesTest, KnownAnswersForEveryHash) {
  // Digests of "abc" (FIPS 180 examples) as printed by `openssl dgst`.
  struct Case {
    Hash hash;
    std::string hex;
  };
  const Case cases[] = {
      {Hash::kSHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Hash::kSHA224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {Hash::kSHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Hash::kSHA384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {Hash::kSHA512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    const std::string got = Digest(c.hash, "abc");
    EXPECT_EQ(got.size(), HashSize(c.hash)) << HashName(c.hash);
    EXPECT_EQ(HexEncode(got), c.hex) << HashName(c.hash);
  }
  // Empty input still has a full-length digest. Only kNone or a value outside the enum gives an
  // empty string, so a caller can tell the cases apart by the result's length.
  EXPECT_EQ(HexEncode(Digest(Hash::kSHA256, "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Digest(Hash::kNone, "abc"), "");
  EXPECT_EQ(Digest(static_cast<Hash>(42), "abc"), "");
}

}  // namespace
}  // namespace varnel::signature
