// Signatures made by the openssl command-line tool, verified by our JWS code:
// an independent signer for each key family.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <string>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/openssl/owned.h"
#include "internal/process/process.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/oauthflow/jose.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/tool.h"

namespace varnel::oauthflow {
namespace {

// Gives each test a temporary directory through which the openssl runs hand keys, input and
// signatures to one another.
class OpensslSigned : public ::testing::Test {
 protected:
  // A failed run marks the test as failed and prints the tool's error output, but the ASSERT ends
  // only this helper, not the calling test.
  void Openssl(const std::vector<std::string>& args) {
    auto run = RunTool("openssl", args);
    ASSERT_TRUE(run.ok) << run.err;
  }
  std::string Read(const std::string& name) { return testfiles::ReadFile(P(name)); }
  std::string P(const std::string& name) { return dir_.File(name); }

  TempDir dir_;
};

std::string B64(std::string_view s) {
  return Base64Encode(s, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
}

// The reverse of what VerifyJwsSignature does to ECDSA signatures. BN_bn2binpad fills up with
// zeros on the left, so with width 32 a 31-byte r still takes bytes 0 to 31 and s begins at 32.
// The decoder advances the pointer it is given, hence the separate `p`.
std::string DerToRaw(const std::string& der, int width) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  openssl::EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  std::string raw(2 * width, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(raw.data()), width);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), reinterpret_cast<unsigned char*>(raw.data()) + width,
               width);
  return raw;
}

TEST_F(OpensslSigned, VerifiesForEveryFamily) {
  struct Case {
    std::string alg;
    std::vector<std::string> genkey;
    std::vector<std::string> sign_opts;
    int ec_width;  // 0: signature used as it is
  };
  // The PSS salt length is spelled out because the verifier accepts only a salt as long as the
  // digest.
  const Case cases[] = {
      {"RS256", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}, {"-sha256"}, 0},
      {"PS384",
       {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"},
       {"-sha384", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:digest"},
       0},
      {"ES256", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}, {"-sha256"}, 32},
      {"ES512", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"}, {"-sha512"}, 66},
      {"EdDSA", {"genpkey", "-algorithm", "ED25519"}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alg);
    auto genkey = c.genkey;
    // Every round writes the same file names, so each step must run again for the files to belong
    // to the current algorithm.
    genkey.insert(genkey.end(), {"-out", P("key.pem")});
    Openssl(genkey);
    Openssl({"pkey", "-in", P("key.pem"), "-pubout", "-out", P("pub.pem")});
    // The tool signs exactly these bytes, and the same string later becomes the front of the
    // token; a trailing newline in the file would break every signature.
    const std::string input =
        B64(R"({"alg":")" + c.alg + R"("})") + "." + B64(R"({"sub":"openssl"})");
    dir_.Write("input", input);
    // Ed25519 signs the message itself and not a digest of it, so it goes through pkeyutl with
    // -rawin instead of dgst.
    if (c.alg == "EdDSA") {
      Openssl({"pkeyutl", "-sign", "-rawin", "-inkey", P("key.pem"), "-in", P("input"), "-out",
               P("sig")});
    } else {
      std::vector<std::string> args = {"dgst"};
      args.insert(args.end(), c.sign_opts.begin(), c.sign_opts.end());
      args.insert(args.end(), {"-sign", P("key.pem"), "-out", P("sig"), P("input")});
      Openssl(args);
    }
    std::string sig = Read("sig");
    if (c.ec_width != 0) sig = DerToRaw(sig, c.ec_width);

    auto key = UnmarshalPEMToPublicKey(Read("pub.pem"));
    ASSERT_TRUE(key.has_value()) << key.error().message();
    auto jws = ParseCompactJws(input + "." + B64(sig), kAsymmetricJwsAlgorithms);
    ASSERT_TRUE(jws.has_value()) << jws.error().message();
    EXPECT_TRUE(VerifyJwsSignature(*jws, *key).has_value());
    // Flips one bit of the signed text after parsing, so algorithm and signature stay as they were
    // and only the verification can notice.
    jws->signing_input[0] ^= 1;
    EXPECT_FALSE(VerifyJwsSignature(*jws, *key).has_value());
  }
}

}  // namespace
}  // namespace varnel::oauthflow
