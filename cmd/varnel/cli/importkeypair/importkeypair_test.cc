// `varnel import-key-pair`, `varnel public-key` and `varnel debug providers`
// as users run them: the real executable on keys that the openssl CLI made,
// the printed public key compared with what `openssl pkey -pubout` derives
// from the same private key.
#include "cmd/varnel/cli/importkeypair/importkeypair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool.h"

namespace varnel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

ToolResult Varnel(std::vector<std::string> args, std::string_view in = {}) {
  return RunTool(VARNEL_BINARY, args, in);
}

ToolResult OpenSSL(std::vector<std::string> args) { return RunTool("openssl", args); }

class ImportKeyPairTest : public ::testing::Test {
 protected:
  // A private key made by openssl, in the form `args` choose.
  std::string MakeKey(const std::string& name, std::vector<std::string> args) {
    const std::string path = dir_.File(name);
    args.insert(args.begin() + 1, {"-out", path});
    ToolResult r = OpenSSL(args);
    EXPECT_TRUE(r.ok) << r.err;
    return path;
  }
  std::string OpenSSLPublic(const std::string& key) {
    ToolResult r = OpenSSL({"pkey", "-in", key, "-pubout"});
    EXPECT_TRUE(r.ok) << r.err;
    return r.out;
  }

  TempDir dir_;
};

// RSA and EC keys in the forms openssl writes them import; the public key
// file and `public-key` of the imported key both equal openssl's own
// derivation, and the files get their modes.
TEST_F(ImportKeyPairTest, ImportsOpenSSLKeys) {
  struct Case {
    std::string name;
    std::vector<std::string> genargs;
  };
  const Case cases[] = {
      {"ec-pkcs8", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}},
      {"ec-sec1", {"ecparam", "-name", "prime256v1", "-genkey", "-noout"}},
      {"rsa-pkcs8", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}},
      {"rsa-pkcs1", {"genrsa", "-traditional", "2048"}},
  };
  ScopedEnv pw("VARNEL_PASSWORD", "correct horse");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = MakeKey(c.name + ".pem", c.genargs);
    const std::string prefix = dir_.File(c.name);
    ToolResult r = Varnel({"import-key-pair", "--key", key, "-o", prefix});
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Private key written to " + prefix + ".key\n"));
    EXPECT_THAT(r.err, HasSubstr("Public key written to " + prefix + ".pub\n"));
    EXPECT_EQ(Mode(prefix + ".key"), 0600u);
    EXPECT_EQ(Mode(prefix + ".pub"), 0644u);
    EXPECT_THAT(Slurp(prefix + ".key"), Not(HasSubstr("PRIVATE KEY-----\nMI")));

    const std::string want = OpenSSLPublic(key);
    EXPECT_EQ(Slurp(prefix + ".pub"), want);

    ToolResult pub = Varnel({"public-key", "--key", prefix + ".key"});
    ASSERT_TRUE(pub.ok) << pub.err;
    EXPECT_EQ(pub.out, want);
    EXPECT_THAT(pub.err, Not(HasSubstr("Public key written to")));

    const std::string outfile = dir_.File(c.name + "-out.pub");
    pub = Varnel({"public-key", "--key", prefix + ".key", "--outfile", outfile});
    ASSERT_TRUE(pub.ok) << pub.err;
    EXPECT_EQ(pub.out, "");
    EXPECT_THAT(pub.err, HasSubstr("Public key written to " + outfile));
    EXPECT_EQ(Slurp(outfile), want);
  }
}

// Without VARNEL_PASSWORD and with a non-terminal standard input, the whole
// input, final line feed included, is the password: the key opens with
// "s3cret\n" and not with "s3cret". The empty VARNEL_PASSWORD is an empty
// password, asked of nobody.
TEST_F(ImportKeyPairTest, PasswordSources) {
  const std::string key =
      MakeKey("k.pem", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
  {
    ScopedEnv unset("VARNEL_PASSWORD", std::nullopt);
    ToolResult r = Varnel({"import-key-pair", "--key", key, "-o", dir_.File("stdin")}, "s3cret\n");
    ASSERT_TRUE(r.ok) << r.err;
  }
  {
    ScopedEnv pw("VARNEL_PASSWORD", "s3cret\n");
    ToolResult r = Varnel({"public-key", "--key", dir_.File("stdin.key")});
    EXPECT_TRUE(r.ok) << r.err;
  }
  {
    ScopedEnv pw("VARNEL_PASSWORD", "s3cret");
    ToolResult r = Varnel({"public-key", "--key", dir_.File("stdin.key")});
    EXPECT_FALSE(r.ok);
  }
  {
    ScopedEnv pw("VARNEL_PASSWORD", "");
    ToolResult r = Varnel({"import-key-pair", "--key", key, "-o", dir_.File("empty")});
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("Enter password")));
    ToolResult pub = Varnel({"public-key", "--key", dir_.File("empty.key")});
    ASSERT_TRUE(pub.ok) << pub.err;
    EXPECT_EQ(pub.out, OpenSSLPublic(key));
  }
}

// An existing private-key file is only replaced after the warning and with
// --yes (or a "y"); declining leaves both files as they were. An existing
// public-key file alone is overwritten without a word.
TEST_F(ImportKeyPairTest, OverwriteOfExistingFiles) {
  ScopedEnv pw("VARNEL_PASSWORD", "pw");
  const std::string key =
      MakeKey("k.pem", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
  const std::string want = OpenSSLPublic(key);
  const std::string prefix = dir_.File("import-varnel");

  dir_.Write("import-varnel.pub", "old public\n");
  ToolResult r = Varnel({"import-key-pair", "--key", key, "-o", prefix});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("already exists")));
  EXPECT_EQ(Slurp(prefix + ".pub"), want);

  dir_.Write("import-varnel.key", "old private\n");
  dir_.Write("import-varnel.pub", "old public\n");
  r = Varnel({"import-key-pair", "--key", key, "-o", prefix}, "n\n");
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.err, HasSubstr("File " + prefix + ".key already exists. Overwrite?"));
  EXPECT_EQ(Slurp(prefix + ".key"), "old private\n");
  EXPECT_EQ(Slurp(prefix + ".pub"), "old public\n");

  r = Varnel({"import-key-pair", "--key", key, "-o", prefix, "--yes"});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err, HasSubstr("File " + prefix + ".key already exists. Overwrite?"));
  EXPECT_NE(Slurp(prefix + ".key"), "old private\n");
  EXPECT_EQ(Slurp(prefix + ".pub"), want);
}

// Keys that cannot be imported write nothing.
TEST_F(ImportKeyPairTest, RefusedKeysWriteNothing) {
  ScopedEnv pw("VARNEL_PASSWORD", "pw");
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"missing file", dir_.File("absent.pem")},
      {"not PEM", dir_.Write("junk.pem", "not a key\n")},
      {"public key only",
       dir_.Write("pub.pem",
                  OpenSSLPublic(MakeKey("p.pem", {"genpkey", "-algorithm", "EC", "-pkeyopt",
                                                  "ec_paramgen_curve:P-256"})))},
      {"Ed448", MakeKey("ed448.pem", {"genpkey", "-algorithm", "ED448"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = dir_.File("out-" + std::to_string(&c - cases));
    ToolResult r = Varnel({"import-key-pair", "--key", c.path, "-o", prefix});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(Mode(prefix + ".key"), 0u);
    EXPECT_EQ(Mode(prefix + ".pub"), 0u);
  }
}

// public-key failures: a security key is not built in, a missing key file
// leaves no output file behind.
TEST_F(ImportKeyPairTest, PublicKeyFailures) {
  ToolResult r = Varnel({"public-key", "--sk"});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.err, HasSubstr("opening piv token: unimplemented"));

  const std::string outfile = dir_.File("never.pub");
  r = Varnel({"public-key", "--key", dir_.File("absent.key"), "--outfile", outfile});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Mode(outfile), 0u);
}

// One line per provider in the order they are tried; with no identity-token
// variable the first, envvar, is off.
TEST(DebugProvidersTest, ListsEveryProvider) {
  ScopedEnv token("BRAMWICK_ID_TOKEN", std::nullopt);
  ToolResult r = Varnel({"debug", "providers"});
  ASSERT_TRUE(r.ok) << r.err;
  const char* names[] = {"envvar",        "filesystem", "github-actions", "spiffe",
                         "google-workload-identity", "google-impersonate", "buildkite-agent"};
  std::istringstream lines(r.out);
  std::string line;
  size_t i = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(i, std::size(names)) << r.out;
    EXPECT_TRUE(line == std::string(names[i]) + ": true" ||
                line == std::string(names[i]) + ": false")
        << line;
    ++i;
  }
  EXPECT_EQ(i, std::size(names));
  EXPECT_THAT(r.out, ::testing::StartsWith("envvar: false\n"));
}

}  // namespace
}  // namespace varnel
