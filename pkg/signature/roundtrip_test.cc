// The tool's main job end to end, as a user does it with a key pair: make an
// encrypted key pair, sign an artifact through its key reference, verify the
// signature through the public key's reference, and check that an
// independent peer (the openssl CLI) agrees and that a changed artifact
// fails. scripts/roundtrip runs this test alone.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/io/reader.h"
#include "pkg/signature/keys.h"
#include "pkg/varnel/keys/key_file.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/tool.h"

namespace varnel::signature {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, const std::string& data, fs::perms mode) {
  testfiles::WriteFile(p, data);
  fs::permissions(p, mode);
}

TEST(RoundTripTest, SignArtifactWithGeneratedKeyAndVerify) {
  TempDir tmp;
  const fs::path& dir = tmp.path();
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
  {
    std::string bytes(4194304, '\0');
    std::mt19937_64 rng(std::random_device{}());
    for (auto& c : bytes) c = static_cast<char>(rng());
    testfiles::WriteFile(artifact, bytes);
  }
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
  const std::vector<std::string> openssl_verify = {
      "dgst",       "-sha256",         "-verify",        pub.string(),
      "-signature", sig_path.string(), artifact.string()};
  EXPECT_EQ(RunTool("openssl", openssl_verify).exit_code, 0);

  // 5. A changed artifact fails, here and in openssl.
  ASSERT_TRUE(std::ofstream(artifact, std::ios::binary | std::ios::app) << "x");
  {
    auto message = FileReader::Open(artifact.string());
    ASSERT_TRUE(message);
    StringReader signature(*sig);
    EXPECT_FALSE((*verifier)->VerifySignature(&signature, &*message));
  }
  EXPECT_NE(RunTool("openssl", openssl_verify).exit_code, 0);
}

}  // namespace
}  // namespace varnel::signature
