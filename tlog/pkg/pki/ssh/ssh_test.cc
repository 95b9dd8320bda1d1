/*
 * Checks that SSH keys and SSHSIG signatures are read, identified, re-armored and verified as
 * ssh.h promises. Fixture text is parsed by Key and Sig, and the resulting objects meet in
 * VerifyWith, where a changed message, key or counter has to fail. Security keys have no fixtures:
 * their wire bytes are put together with AppendString and signed with a key generated during the
 * test. Failure cases compare the exact error text, so rewording a message breaks them.
 */
#include "tlog/pkg/pki/ssh/ssh.h"

#include <openssl/evp.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/encoding/encoding.h"
#include "signing/pkg/cryptoutils/pem.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/ed25519.h"
#include "tlog/pkg/pki/pkitypes/pkitest.h"

namespace varnel::pki::ssh {
namespace {

using pkitest::Fixture;
using pkitest::VerifyWith;

// Key and Sig hold pointers to template instances and return a Result around a unique_ptr. That is
// why callers dereference twice: once for the Result, once for the pointer.
constexpr auto Key = &pkitest::Parse<NewPublicKey>;
constexpr auto Sig = &pkitest::Parse<NewSignature>;

// Appends an SSH string: a four-byte big-endian length, then the bytes. "file" becomes 00 00 00 04
// followed by its four letters.
void AppendString(std::string& out, std::string_view s) {
  uint32_t n = static_cast<uint32_t>(s.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  out.append(s);
}

TEST(SshTest, VerifiesSshKeygenSignatures) {
  const std::string message = Fixture("message.txt");
  struct Case {
    std::string key;
    std::string sig;
    std::string hash;
  } cases[] = {
      {"ed25519.pub", "message.ed25519.sig", "sha512"},
      {"ecdsa.pub", "message.ecdsa.sig", "sha512"},
      {"p384.pub", "message.p384.sig", "sha512"},
      {"p521.pub", "message.p521.sig", "sha512"},
      {"rsa.pub", "message.rsa.sig", "sha512"},
      {"rsa.pub", "message.rsa_sha256.sig", "sha256"},
      // A certificate verifies as its certified key.
      {"ed25519-cert.pub", "message.ed25519.sig", "sha512"},
      // Options before the key are skipped.
      {"options.pub", "message.ed25519.sig", "sha512"},
  };
  for (const auto& c : cases) {
    // Names the key and signature pair in a failure message, since all cases share the same
    // assertions. A failed ASSERT leaves the whole test, so later pairs do not run.
    SCOPED_TRACE(c.key + " " + c.sig);
    auto key = Key(Fixture(c.key));
    ASSERT_TRUE(key) << key.error().message();
    auto sig = Sig(Fixture(c.sig));
    ASSERT_TRUE(sig) << sig.error().message();
    EXPECT_EQ((*sig)->hash_alg(), c.hash);
    auto st = VerifyWith(**sig, **key, message);
    EXPECT_TRUE(st) << st.error().message();
    EXPECT_FALSE(VerifyWith(**sig, **key, message + "tampered"));
    // The canonical form is standard PEM that reads back to the same.
    auto canon = (*sig)->CanonicalValue();
    ASSERT_TRUE(canon);
    auto again = Sig(*canon);
    ASSERT_TRUE(again) << again.error().message();
    // The comparison is with the first canonical form, not with the fixture: armoring must be
    // stable once applied, while the fixture's own text may differ from it.
    EXPECT_EQ(*(*again)->CanonicalValue(), *canon);
    EXPECT_EQ((*again)->hash_alg(), c.hash);
    EXPECT_TRUE(VerifyWith(**again, **key, message));
    // The plain operation takes the armored signature and the key line.
    StringReader msg(message);
    // Takes both texts unparsed, so this covers parsing and verification in one call. It gets a
    // reader of its own because verification consumes the message.
    EXPECT_TRUE(Verify(msg, Fixture(c.sig), Fixture(c.key)));
  }
}

TEST(SshTest, CallersKeyDecides) {
  // The signature carries the ed25519 key; another caller key fails.
  auto sig = Sig(Fixture("message.ed25519.sig"));
  // The parsed key is a temporary that lives until the end of the full expression, so the
  // reference handed to VerifyWith stays valid during the call.
  for (std::string other : {"ecdsa.pub", "rsa.pub"}) {
    EXPECT_FALSE(VerifyWith(**sig, **Key(Fixture(other)), Fixture("message.txt"))) << other;
  }
  EXPECT_FALSE(VerifyWith(**Sig(Fixture("message.ecdsa.sig")), **Key(Fixture("ed25519.pub")),
                          Fixture("message.txt")));
}

TEST(SshTest, KeysAndIdentities) {
  auto plain = Key(Fixture("ed25519.pub"));
  ASSERT_TRUE(plain);
  std::string line = Fixture("ed25519.pub");
  // Cutting at the last space removes the comment together with the line's newline, so the newline
  // is put back. This works only while the fixture's comment contains no space.
  std::string type_and_key = line.substr(0, line.rfind(' ')) + "\n";
  EXPECT_EQ(*(*plain)->CanonicalValue(), type_and_key);
  // The address keeps its capitals; lowercasing it would fail here.
  EXPECT_EQ((*plain)->EmailAddresses(), std::vector<std::string>{"Build.Bot@Example.org"});
  EXPECT_EQ((*plain)->Subjects(), std::vector<std::string>{"Build.Bot@Example.org"});
  auto ids = (*plain)->Identities();
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  std::string fingerprint = Fixture("ed25519.pub.fingerprint");
  // The fingerprint fixture ends in a newline, which the identity's value does not have.
  EXPECT_EQ((*ids)[0].Fingerprint + "\n", fingerprint);

  // Options and comment are dropped from the canonical value.
  EXPECT_EQ(*(*Key(Fixture("options.pub")))->CanonicalValue(), type_and_key);
  EXPECT_TRUE((*Key(Fixture("p384.pub")))->EmailAddresses().empty());

  // A certificate: the certified key's DER, the certificate's fingerprint.
  auto cert = Key(Fixture("ed25519-cert.pub"));
  ASSERT_TRUE(cert) << cert.error().message();
  auto cert_ids = (*cert)->Identities();
  ASSERT_TRUE(cert_ids);
  ASSERT_EQ(cert_ids->size(), 1u);
  EXPECT_EQ((*cert_ids)[0].Raw, (*ids)[0].Raw);
  // The fingerprint is a hash of the whole wire encoding, so it differs although both identities
  // hold the same key.
  EXPECT_NE((*cert_ids)[0].Fingerprint, (*ids)[0].Fingerprint);
  EXPECT_TRUE((*cert_ids)[0].Fingerprint.starts_with("SHA256:"));

  for (std::string file : {"ecdsa.pub", "rsa.pub", "p521.pub"}) {
    auto k = Key(Fixture(file));
    ASSERT_TRUE(k) << file;
    auto i = (*k)->Identities();
    ASSERT_TRUE(i) << file << ": " << i.error().message();
    EXPECT_TRUE(ParsePKIXPublicKey((*i)[0].Raw)) << file;
  }
}

// Security-key keys cannot be made here without an authenticator; their
// wire forms are built from a software key and the signature is made the
// way an authenticator makes it.
TEST(SshTest, SecurityKeys) {
  EVP_PKEY* raw_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_NE(raw_key, nullptr);
  auto priv = signature::PrivateKey::Adopt(raw_key);
  std::string pub_bytes = priv.Public().Ed25519Bytes();
  const std::string app = "ssh:";

  std::string wire;
  // The type name appears twice in a key line: as the plain first word and again as the first
  // field inside the base64 data.
  AppendString(wire, "sk-ssh-ed25519@openssh.com");
  AppendString(wire, pub_bytes);
  AppendString(wire, app);
  auto key = Key("sk-ssh-ed25519@openssh.com " + Base64Encode(wire) + " user@example.org\n");
  ASSERT_TRUE(key) << key.error().message();
  auto ids = (*key)->Identities();
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_EQ((*ids)[0].Raw, *MarshalPublicKeyToDER(priv.Public()));

  // Sign "file" SSHSIG data as an authenticator: SHA-256 of the
  // application, flags and counter, SHA-256 of the data.
  const std::string message = "the artifact\n";
  // The 64-byte buffer fits SHA-512, the longest digest used here; n cuts the result to its real
  // length, 32 bytes for SHA-256.
  auto sha = [](std::string_view d, const EVP_MD* md) {
    unsigned char out[64];
    unsigned int n = 0;
    EVP_Digest(d.data(), d.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
  };
  // The magic goes in raw, while each field after it carries a length prefix. A change in order or
  // framing gives other bytes, and the signature would no longer match.
  std::string sshsig_data = "SSHSIG";
  AppendString(sshsig_data, "file");
  AppendString(sshsig_data, "");
  AppendString(sshsig_data, "sha512");
  AppendString(sshsig_data, sha(message, EVP_sha512()));
  // The explicit length 5 is needed because the literal contains zero bytes; without it the string
  // would end after the flags byte. The counter is 7, big-endian.
  std::string flags_counter("\x01\x00\x00\x00\x07", 5);
  // 32 + 5 + 32 = 69 bytes, joined without length prefixes.
  std::string signed_data = sha(app, EVP_sha256()) + flags_counter + sha(sshsig_data, EVP_sha256());
  auto signer = signature::LoadED25519Signer(priv);
  ASSERT_TRUE(signer);
  StringReader to_sign(signed_data);
  auto raw_sig = (*signer)->SignMessage(&to_sign);
  ASSERT_TRUE(raw_sig);
  auto parsed_key = ParsePublicKey(wire);
  ASSERT_TRUE(parsed_key);
  // The flags and counter travel next to the raw signature, since the verifier needs them to
  // rebuild the signed bytes.
  std::string armored =
      Armor({"sk-ssh-ed25519@openssh.com", *raw_sig, flags_counter}, *parsed_key, "sha512");
  auto sig = Sig(armored);
  ASSERT_TRUE(sig) << sig.error().message();
  EXPECT_TRUE(VerifyWith(**sig, **key, message));
  EXPECT_FALSE(VerifyWith(**sig, **key, message + "x"));
  // Another counter than the one signed fails.
  auto other_counter = Sig(Armor({"sk-ssh-ed25519@openssh.com", *raw_sig,
                                  std::string("\x01\x00\x00\x00\x08", 5)},
                                 *parsed_key, "sha512"));
  // The altered signature still parses; the mismatch shows up only in verification, where counter
  // 8 yields other signed bytes than 7.
  EXPECT_FALSE(VerifyWith(**other_counter, **key, message));

  // Malformed security keys fail with their own errors.
  struct Case {
    std::string type, curve, key_bytes, error;
  } cases[] = {
      {"sk-ssh-ed25519@openssh.com", "", std::string(31, 'k'),
       "invalid size 31 for Ed25519 public key"},
      {"sk-ecdsa-sha2-nistp256@openssh.com", "nistp384", std::string(65, '\x04'),
       "ssh: unsupported curve"},
      {"sk-ecdsa-sha2-nistp256@openssh.com", "nistp256", "\x04" + std::string(64, '\x01'),
       "ssh: invalid curve point"},
  };
  for (const auto& c : cases) {
    std::string w;
    AppendString(w, c.type);
    // Only the ECDSA form has a curve field, placed before the key bytes. Writing an empty one for
    // Ed25519 would shift the fields after it.
    if (!c.curve.empty()) AppendString(w, c.curve);
    AppendString(w, c.key_bytes);
    AppendString(w, app);
    auto k = Key(c.type + " " + Base64Encode(w));
    // Parsing must succeed for these keys: their contents are checked only when Identities needs a
    // usable key.
    ASSERT_TRUE(k) << c.error << ": " << k.error().message();
    auto i = (*k)->Identities();
    ASSERT_FALSE(i) << c.error;
    EXPECT_EQ(i.error().message(), c.error);
  }
  std::string short_wire;
  AppendString(short_wire, "sk-ssh-ed25519@openssh.com");
  auto short_key = Key("sk-ssh-ed25519@openssh.com " + Base64Encode(short_wire));
  ASSERT_FALSE(short_key);
  // The wire stops after the type name. Reading it as a key line gives just the general error,
  // while ParsePublicKey names the cause.
  EXPECT_EQ(short_key.error().message(), "ssh: no key found");
  EXPECT_EQ(ParsePublicKey(short_wire).error().message(),
            "ssh: unable to parse security-key public key");
}

TEST(SshTest, Errors) {
  auto key = Key(Fixture("ed25519.pub"));
  struct Case {
    std::string sig;
    std::string error;
  } cases[] = {
      {"", "unable to decode pem file"},
      {"-----BEGIN SSH SIGNATURE-----\nAAAA\n-----END SSH SIGNATURE-----\n",
       "ssh: malformed SSHSIG blob"},
      {"-----BEGIN PGP SIGNATURE-----\nAAAA\n-----END PGP SIGNATURE-----\n",
       "wrong pem block type: PGP SIGNATURE. Expected SSH-SIGNATURE"},
      {Fixture("message.other_namespace.sig"), "invalid signature namespace: other"},
  };
  for (const auto& c : cases) {
    auto sig = Sig(c.sig);
    ASSERT_FALSE(sig) << c.error;
    EXPECT_EQ(sig.error().message(), c.error);
  }
  // Version, magic and hash algorithm checks, on altered real signatures.
  std::string blob = DecodePem(Fixture("message.ed25519.sig"))->bytes;
  // Offsets count from the start of the decoded blob: the magic fills bytes 0 to 5 and the
  // big-endian version bytes 6 to 9. Replacements keep the length, so later fields stay in place.
  struct Alteration {
    size_t offset;
    std::string bytes;
    std::string error;
  } alterations[] = {
      {6, std::string("\0\0\0\2", 4), "unsupported signature version: 2"},
      {0, "SSHSIX", "invalid magic header: SSHSIX"},
  };
  for (const auto& a : alterations) {
    std::string altered = blob;
    altered.replace(a.offset, a.bytes.size(), a.bytes);
    auto s = Sig(EncodePem("SSH SIGNATURE", altered));
    ASSERT_FALSE(s) << a.error;
    EXPECT_EQ(s.error().message(), a.error);
  }
  std::string md5 = blob;
  // The new name also has six characters, so the length prefix before it remains correct and the
  // error comes from the name itself.
  md5.replace(md5.find("sha512"), 6, "md5xyz");
  EXPECT_EQ(Sig(EncodePem("SSH SIGNATURE", md5)).error().message(),
            "unsupported hash algorithm: md5xyz");

  // One byte over the limit of 65536. The input holds no key either, so the expected message shows
  // that the size is what gets reported.
  auto big = Key(std::string(65537, ' '));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "ssh public key larger than 65536 bytes");
  EXPECT_EQ(Key("# only a comment\n\n").error().message(), "ssh: no key found");

  // Default-constructed objects hold no value and must return an error when used. Each check below
  // pairs one empty object with a real one, so the message shows which side was refused.
  Signature empty_sig;
  PublicKey empty_key;
  EXPECT_EQ(VerifyWith(empty_sig, **key, "m").error().message(),
            "ssh signature has not been initialized");
  auto sig = Sig(Fixture("message.ed25519.sig"));
  EXPECT_EQ(VerifyWith(**sig, empty_key, "m").error().message(),
            "ssh public key has not been initialized");
  EXPECT_EQ(empty_key.CanonicalValue().error().message(),
            "ssh public key has not been initialized");
}

}  // namespace
}  // namespace varnel::pki::ssh
