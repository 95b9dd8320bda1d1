#include "tlog/pkg/pki/pgp/pgp.h"

#include <gtest/gtest.h>

#include <string>

#include "signing/pkg/signature/key.h"
#include "tlog/pkg/pki/pgp/rnp_loader.h"
#include "tlog/pkg/pki/pkitypes/pkitest.h"

namespace varnel::pki::pgp {
namespace {

using pkitest::Fixture;
using pkitest::VerifyWith;

constexpr auto Key = &pkitest::Parse<NewPublicKey>;
constexpr auto Sig = &pkitest::Parse<NewSignature>;

TEST(PgpTest, VerifiesPeerSignatures) {
  const std::string message = Fixture("message.txt");
  struct Case {
    std::string key;
    std::string sig;
  } cases[] = {
      {"rsa.asc", "message.rsa.asc"},          // armored check
      {"rsa.gpg", "message.rsa.sig"},          // binary check
      {"rsa.asc", "message.rsa.sig"},
      {"ed25519.asc", "message.ed25519.asc"},
      {"ecdsa.asc", "message.ecdsa.sig"},
      {"ecdsa_secret.asc", "message.ecdsa.sig"},
      {"rnp.asc", "message.rnp.sig"},
      {"two_blocks.asc", "message.rsa.sig"},
      {"two_blocks.asc", "message.ed25519.asc"},
      // Made in 2020 while the key was valid; the key expired since.
      {"expired.asc", "message.expired.asc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + c.sig);
    auto key = Key(Fixture(c.key));
    ASSERT_TRUE(key) << key.error().message();
    auto sig = Sig(Fixture(c.sig));
    ASSERT_TRUE(sig) << sig.error().message();
    auto st = VerifyWith(**sig, **key, message);
    EXPECT_TRUE(st) << st.error().message();
    EXPECT_FALSE(VerifyWith(**sig, **key, message + "tampered"));
  }
}

TEST(PgpTest, RefusedSignatures) {
  const std::string message = Fixture("message.txt");
  // Another key, and a key revoked after it signed.
  for (auto [key, sig] : {std::pair{"ed25519.asc", "message.rsa.asc"},
                          std::pair{"rnp.asc", "message.ecdsa.sig"},
                          std::pair{"revoked.asc", "message.revoked.asc"}}) {
    auto k = Key(Fixture(key));
    ASSERT_TRUE(k) << key;
    auto s = Sig(Fixture(sig));
    ASSERT_TRUE(s) << sig;
    auto st = VerifyWith(**s, **k, message);
    ASSERT_FALSE(st) << key;
    EXPECT_TRUE(st.error().message().starts_with("openpgp: ")) << st.error().message();
  }
}

TEST(PgpTest, CanonicalValues) {
  // Armored signatures stay as given; binary ones are armored.
  EXPECT_EQ(*(*Sig(Fixture("message.rsa.asc")))->CanonicalValue(), Fixture("message.rsa.asc"));
  std::string armored = *(*Sig(Fixture("message.rsa.sig")))->CanonicalValue();
  EXPECT_TRUE(armored.starts_with("-----BEGIN PGP SIGNATURE-----")) << armored;
  auto again = Sig(armored);
  ASSERT_TRUE(again);
  EXPECT_TRUE(VerifyWith(**again, **Key(Fixture("rsa.asc")), Fixture("message.txt")));

  // Armored and binary input give the same key; the private key block only
  // its public packets.
  std::string from_armor = *(*Key(Fixture("rsa.asc")))->CanonicalValue();
  EXPECT_EQ(*(*Key(Fixture("rsa.gpg")))->CanonicalValue(), from_armor);
  EXPECT_TRUE(from_armor.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----")) << from_armor;
  EXPECT_EQ(*(*Key(from_armor))->CanonicalValue(), from_armor);
  std::string from_secret = *(*Key(Fixture("ecdsa_secret.asc")))->CanonicalValue();
  EXPECT_EQ(from_secret, *(*Key(Fixture("ecdsa.asc")))->CanonicalValue());

  // Two blocks: one key holding both, written as one block.
  auto both = Key(Fixture("two_blocks.asc"));
  ASSERT_TRUE(both);
  EXPECT_EQ((*both)->ring()->entities.size(), 2u);
  std::string both_canon = *(*both)->CanonicalValue();
  auto reread = Key(both_canon);
  ASSERT_TRUE(reread);
  EXPECT_EQ((*reread)->ring()->entities, (*both)->ring()->entities);
}

TEST(PgpTest, AddressesAndIdentities) {
  auto rsa = Key(Fixture("rsa.asc"));
  ASSERT_TRUE(rsa);
  // Capitals kept; the user ID without an address gives nothing.
  EXPECT_EQ((*rsa)->EmailAddresses(), std::vector<std::string>{"Alice.Example@Example.ORG"});
  EXPECT_EQ((*rsa)->Subjects(), (*rsa)->EmailAddresses());
  // RSA primary yields an identity; the ElGamal subkey does not.
  auto ids = (*rsa)->Identities();
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), 1u);
  std::string fingerprint = Fixture("rsa.fingerprint");
  EXPECT_EQ((*ids)[0].Fingerprint + "\n", fingerprint);
  EXPECT_EQ(std::any_cast<signature::PublicKey>((*ids)[0].Crypto).family(),
            signature::KeyFamily::kRSA);

  struct Case {
    std::string key;
    signature::KeyFamily family;
  } cases[] = {{"ed25519.asc", signature::KeyFamily::kEd25519},
               {"ecdsa.asc", signature::KeyFamily::kECDSA}};
  for (const auto& c : cases) {
    auto k = Key(Fixture(c.key));
    ASSERT_TRUE(k);
    auto i = (*k)->Identities();
    ASSERT_TRUE(i) << i.error().message();
    ASSERT_EQ(i->size(), 1u) << c.key;  // Curve25519 encryption subkeys are skipped
    EXPECT_EQ(std::any_cast<signature::PublicKey>((*i)[0].Crypto).family(), c.family);
    EXPECT_EQ((*i)[0].Fingerprint.size(), 40u);
  }
}

TEST(PgpTest, Errors) {
  std::string armored_key = Fixture("rsa.asc");
  struct Case {
    std::string input;
    std::string error;  // prefix
  } key_cases[] = {
      {std::string(13, 'x'), "unable to read PGP public key: EOF"},
      {"\n" + armored_key, "error reading binary PGP public key: "},
      {"# comment\n" + armored_key, "error reading binary PGP public key: "},
      {Fixture("message.rsa.asc"), "invalid PGP type detected"},
      {armored_key.substr(0, armored_key.find("-----END")), "no PGP public keys could be read"},
      {Fixture("rsa_secret.asc"), "no PGP public keys could be read"},
  };
  for (const auto& c : key_cases) {
    auto k = Key(c.input);
    ASSERT_FALSE(k) << c.error;
    EXPECT_TRUE(k.error().message().starts_with(c.error)) << k.error().message();
  }
  struct SigCase {
    std::string input;
    std::string error;
  } sig_cases[] = {
      {armored_key, "invalid PGP signature provided"},
      {Fixture("rsa.gpg"), "valid PGP signature was not detected"},
      {"", "invalid PGP signature: unexpected EOF"},
      {"plain text", "invalid PGP signature: tag byte does not have MSB set"},
  };
  for (const auto& c : sig_cases) {
    auto s = Sig(c.input);
    ASSERT_FALSE(s) << c.error;
    EXPECT_EQ(s.error().message(), c.error);
  }
  Signature empty_sig;
  PublicKey empty_key;
  auto key = Key(armored_key);
  auto sig = Sig(Fixture("message.rsa.asc"));
  EXPECT_EQ(empty_sig.CanonicalValue().error().message(), "PGP signature has not been initialized");
  EXPECT_EQ(VerifyWith(empty_sig, **key, "m").error().message(),
            "PGP signature has not been initialized");
  EXPECT_EQ(VerifyWith(**sig, empty_key, "m").error().message(),
            "PGP public key has not been initialized");
  EXPECT_EQ(empty_key.CanonicalValue().error().message(), "PGP public key has not been initialized");
  EXPECT_TRUE(empty_key.EmailAddresses().empty());
}

// librnp is opened at run time: when it is absent or not the library we
// expect, the error names it and nothing is called through a null pointer.
TEST(PgpTest, LibraryLoading) {
  // The process's own table, which lives as long as the process.
  const auto& loaded = Rnp();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_NE((*loaded)->rnp_op_verify_execute, nullptr);
  EXPECT_NE((*loaded)->rnp_result_to_string, nullptr);

  struct Case {
    const char* soname;
    std::string error;
  } cases[] = {
      {"librnp-absent.so.0",
       "OpenPGP support needs librnp-absent.so.0, which could not be loaded: "},
      // A library that opens but is not librnp.
      {"libc.so.6", "OpenPGP support needs libc.so.6, which lacks the function rnp_buffer_destroy"},
      // A path would bypass the system's search.
      {"./librnp.so.0", "OpenPGP library ./librnp.so.0 must be named without a path"},
  };
  for (const auto& c : cases) {
    auto api = OpenRnp(c.soname);
    ASSERT_FALSE(api) << c.soname;
    EXPECT_TRUE(api.error().message().starts_with(c.error)) << api.error().message();
  }
}

}  // namespace
}  // namespace varnel::pki::pgp
