// The tool's main job end to end, as a user does it with a key pair: make an
// encrypted key pair, sign an artifact through its key reference, verify the
// signature through the public key's reference, and check that an
// independent peer (the openssl CLI) agrees and that a changed artifact
// fails. scripts/roundtrip runs this test alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "internal/io/reader.h"
#include "pkg/signature/keys.h"
#include "pkg/varnel/keys/key_file.h"
#include "testing/test_files.h"

namespace varnel::signature {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, const std::string& data, fs::perms mode) {
  testfiles::WriteFile(p, data);
  fs::permissions(p, mode);
}

TEST(RoundTripTest, SignArtifactWithGeneratedKeyAndVerify) {
  const fs::path dir = fs::temp_directory_path() / ("varnel_roundtrip_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const PassFunc password = [](bool) -> Result<SecretBytes> { return SecretBytes("correct horse"); };

  // 1. generate-key-pair: encrypted private key 0600, public key 0644.
  auto pair = GenerateKeyPair(password);
  ASSERT_TRUE(pair) << pair.error().message();
  const fs::path key = dir / "varnel.key", pub = dir / "varnel.pub";
  WriteFile(key, pair->PrivateBytes, fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(pub, pair->PublicBytes,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  // 2. An artifact of a few MB, signed through its key reference (streamed).
  const fs::path artifact = dir / "artifact.bin";
  ASSERT_EQ(std::system(("head -c 4194304 /dev/urandom > " + artifact.string()).c_str()), 0);
  const auto ctx = Context::Background().WithTimeout(std::chrono::minutes(1));
  auto signer = SignerVerifierFromKeyRef(ctx, key.string(), password);
  ASSERT_TRUE(signer) << signer.error().message();
  auto file = FileReader::Open(artifact.string());
  ASSERT_TRUE(file) << file.error().message();
  auto sig = (*signer)->SignMessage(&*file);
  ASSERT_TRUE(sig) << sig.error().message();
  const fs::path sig_path = dir / "artifact.sig";
  WriteFile(sig_path, *sig, fs::perms::owner_read | fs::perms::owner_write);

  // 3. Verify through the public key's reference.
  auto verifier = VerifierForKeyRef(ctx, pub.string(), Hash::kSHA256);
  ASSERT_TRUE(verifier) << verifier.error().message();
  {
    auto message = FileReader::Open(artifact.string());
    ASSERT_TRUE(message);
    StringReader signature(*sig);
    auto ok = (*verifier)->VerifySignature(&signature, &*message);
    EXPECT_TRUE(ok) << ok.error().message();
  }

  // 4. An independent peer agrees.
  EXPECT_EQ(std::system(("openssl dgst -sha256 -verify " + pub.string() + " -signature " +
                         sig_path.string() + " " + artifact.string() + " >/dev/null")
                            .c_str()),
            0);

  // 5. A changed artifact fails, here and in openssl.
  ASSERT_EQ(std::system(("printf x >> " + artifact.string()).c_str()), 0);
  {
    auto message = FileReader::Open(artifact.string());
    ASSERT_TRUE(message);
    StringReader signature(*sig);
    EXPECT_FALSE((*verifier)->VerifySignature(&signature, &*message));
  }
  EXPECT_NE(std::system(("openssl dgst -sha256 -verify " + pub.string() + " -signature " +
                         sig_path.string() + " " + artifact.string() + " >/dev/null 2>&1")
                            .c_str()),
            0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace varnel::signature
