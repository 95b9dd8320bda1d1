// `varnel verify-blob` and `varnel verify-blob-attestation` as users run
// them: the real executable checking signatures made by `openssl dgst`
// (stamped by the loopback `openssl ts -reply` authority), bundles and
// attestations made by our own sign-blob and attest-blob with keys and with
// the loopback CA, log, timestamp authority and OIDC issuer.
#include "cmd/varnel/cli/verify/verify_blob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"

namespace varnel::verify {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Goes into VARNEL_PASSWORD for the child processes, so the private key that generate-key-pair
// writes in VarnelKey and the later sign-blob or attest-blob run that opens it work from the same
// password.
constexpr char kPassword[] = "verify blob password";

// Gives each test its own directories, so file names such as "blob" or "old.bundle" can repeat
// between tests. The loopback services start on first use, which lets the tests that only need a
// local key run without them.
class VerifyBlobTest : public ::testing::Test {
 protected:
  // The variable is set before the test body runs, because a child process takes its environment
  // at the moment it is started.
  VerifyBlobTest() : password_("VARNEL_PASSWORD", kPassword) {}

  // Runs the built executable with `in` on its standard input. Callers read three things from the
  // result: `ok` for success, `out` for standard output and `err` for standard error, where the
  // verdict and the errors are expected.
  static ToolResult Varnel(std::vector<std::string> args, std::string_view in = {}) {
    return RunTool(VARNEL_BINARY, args, in);
  }
  // Using a separate implementation for keys, signatures and digests matters: a mistake shared by
  // our own signing and verifying code would cancel itself out, but not against openssl.
  static ToolResult Openssl(const std::vector<std::string>& args, std::string_view in = {}) {
    return RunTool("openssl", args, in);
  }

  // An openssl P-256 key: {private PEM, public PEM}.
  std::pair<std::string, std::string> OpensslKey(const std::string& name) {
    // Both file names come from `name`, so "signer" gives signer.pem and signer.pub. Two keys in
    // one test need different names, or the second would overwrite the first.
    const std::string pem = dir_.File(name + ".pem");
    const std::string pub = dir_.File(name + ".pub");
    // EXPECT is used here and in the other helpers that return a value, because the ASSERT macros
    // return from the function without one and compile only in void functions.
    EXPECT_TRUE(
        Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", pem})
            .ok);
    // The public half is derived from the private file just written, so this call has to come
    // second.
    EXPECT_TRUE(Openssl({"pkey", "-in", pem, "-pubout", "-out", pub}).ok);
    return {pem, pub};
  }

  // A key pair of our own format: {key file, public PEM}.
  std::pair<std::string, std::string> VarnelKey(const std::string& name) {
    // The command gets only the prefix and adds the endings itself; the two paths returned below
    // rely on it choosing .key and .pub.
    ToolResult made = Varnel({"generate-key-pair", "--output-key-prefix", dir_.File(name)});
    EXPECT_TRUE(made.ok) << made.err;
    return {dir_.File(name + ".key"), dir_.File(name + ".pub")};
  }

  // Starts the services once per test and writes their files to services_dir_: the trusted root,
  // signing config, token and CT log key that the tests then name through ServiceFile. Later calls
  // return the same running instance, so certificates, log entries and keys within a test belong
  // together.
  TestServices& Services() {
    if (!services_) {
      auto started = TestServices::Start();
      EXPECT_TRUE(started) << started.error().message();
      services_ = std::move(*started);
      auto written = services_->WriteFiles(services_dir_.path().string());
      EXPECT_TRUE(written) << written.error().message();
    }
    return *services_;
  }
  // Builds a path and does not start anything. Services() must have run before a command reads the
  // file, which is why several tests call it first and discard the result.
  std::string ServiceFile(const std::string& name) { return services_dir_.File(name); }
  // Starts the services if needed, since the token file exists only after WriteFiles. On a read
  // error it records a failure and returns an empty string, so the test continues to the command
  // that uses it.
  std::string Token() {
    Services();
    auto token = ReadFile(ServiceFile("token"));
    EXPECT_TRUE(token);
    return token ? *token : "";
  }
  // Returns flag, value, flag, value for the identity the loopback issuer signs in. The order is
  // relied on: KeylessBundle passes elements 0 to 3 one by one, while its table cases insert the
  // whole vector.
  std::vector<std::string> Identity() {
    return {"--certificate-identity", Services().issuer().settings().email,
            "--certificate-oidc-issuer", Services().issuer().issuer()};
  }

  // A keyless new-format bundle of `blob` from sign-blob with the services.
  std::string KeylessBundle(const std::string& blob, const std::string& name) {
    // The arguments are built before the process starts, so the Token() call among them has the
    // services running and both ServiceFile paths filled by the time sign-blob opens them.
    const std::string bundle = dir_.File(name);
    ToolResult r = Varnel({"sign-blob", "--signing-config", ServiceFile("signing_config.json"),
                           "--trusted-root", ServiceFile("trusted_root.json"), "--identity-token",
                           Token(), "--yes", "--bundle", bundle, blob});
    // A signing failure is recorded here with the tool's own message. The path is returned all the
    // same, so later verification failures in that test are likely to be consequences of this one.
    EXPECT_TRUE(r.ok) << r.err;
    return bundle;
  }

  TempDir dir_;
  TempDir services_dir_;
  ScopedEnv password_;
  // Empty until Services() is called. Being declared last, it is destroyed first, so the services
  // are gone before the directories holding their files are removed.
  std::unique_ptr<TestServices> services_;
};

// A key's signature made by openssl, handed over every way the flag takes
// it (raw bytes, base64 file, the text itself; the blob as a file or on
// standard input); another blob or another key fails.
TEST_F(VerifyBlobTest, OpensslSignatureWithKey) {
  auto [pem, pub] = OpensslKey("signer");
  // A valid key on the same curve that did not sign anything here, so the "another key" case fails
  // on the signature itself and not on reading the key.
  auto [other_pem, other_pub] = OpensslKey("other");
  const std::string blob = dir_.Write("blob", "release artifact\n");
  const std::string raw = dir_.File("sig.raw");
  // `openssl dgst -sign` writes the bare signature bytes, with no text encoding, which gives the
  // raw form of the flag's value.
  ASSERT_TRUE(Openssl({"dgst", "-sha256", "-sign", pem, "-out", raw, blob}).ok);
  // The text has no line end while the file below gets one, as command-line tools write it.
  // Between them the cases cover base64 both with and without a trailing newline.
  const std::string b64_text = Base64Encode(*ReadFile(raw));
  const std::string b64 = dir_.Write("sig.b64", b64_text + "\n");
  // Differs from the signed blob by one added character, so a check that compared only a leading
  // part of the content would be caught.
  const std::string other_blob = dir_.Write("other", "release artifact!\n");
  // `in` is what the command finds on standard input. It matters only in the case whose blob is
  // "-"; the others name a file and leave it empty.
  struct Case {
    std::string what;
    std::string key, sig, blob, in;
    bool ok;
  } cases[] = {
      {"raw signature file", pub, raw, blob, "", true},
      {"base64 signature file", pub, b64, blob, "", true},
      {"signature text itself", pub, b64_text, blob, "", true},
      {"blob on standard input", pub, b64, "-", "release artifact\n", true},
      {"another blob", pub, b64, other_blob, "", false},
      {"another key", other_pub, b64, blob, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A signature made by openssl has no entry in the transparency log, so the log check has to be
    // switched off for the signature check to decide the result.
    ToolResult r = Varnel(
        {"verify-blob", "--key", c.key, "--signature", c.sig, "--insecure-ignore-tlog", c.blob},
        c.in);
    EXPECT_EQ(r.ok, c.ok) << r.err;
    if (c.ok) {
      // The verdict belongs on standard error. Standard output must stay empty, so that a script
      // capturing it gets nothing unexpected.
      EXPECT_THAT(r.err, HasSubstr("Verified OK\n"));
      EXPECT_EQ(r.out, "");
    } else {
      // A failing exit status alone would not be enough: a user who reads the screen must not see
      // the success line either.
      EXPECT_THAT(r.err, Not(HasSubstr("Verified OK")));
    }
  }
}

// An RFC 3161 stamp over the openssl signature from the `openssl ts -reply`
// authority, checked against the authority's chain; a stamp over another
// signature is refused.
TEST_F(VerifyBlobTest, OpensslSignatureWithTimestamp) {
  // This first call starts the services, the timestamp authority among them, before stamp_of needs
  // its address.
  const OpensslTsa& tsa = Services().tsa();
  auto [pem, pub] = OpensslKey("stamped");
  const std::string blob = dir_.Write("blob", "stamped artifact");
  const std::string raw = dir_.File("sig.raw");
  ASSERT_TRUE(Openssl({"dgst", "-sha256", "-sign", pem, "-out", raw, blob}).ok);
  // Makes a stamp in three steps: openssl hashes the file into a timestamp query, curl posts that
  // to the authority, and the binary reply is wrapped in the JSON that --rfc3161-timestamp reads.
  // `name` keeps the files of the two stamps apart.
  auto stamp_of = [&](const std::string& data, const std::string& name) {
    const std::string query = dir_.File(name + ".tsq");
    // `-cert` asks the authority to put its signing certificate into the reply.
    EXPECT_TRUE(Openssl({"ts", "-query", "-data", data, "-sha256", "-cert", "-out", query}).ok);
    // `--fail` turns an HTTP error status into a failed run; without it an error page would be
    // wrapped up as if it were a stamp. `--noproxy *` keeps the loopback request away from a proxy
    // set in the environment, and `--data-binary` sends the query bytes unchanged.
    ToolResult reply = RunTool("curl", {"-sS", "--fail", "--noproxy", "*", "-H",
                                        "Content-Type: application/timestamp-query",
                                        "--data-binary", "@" + query, tsa.url()});
    EXPECT_TRUE(reply.ok) << reply.err;
    // The reply can be pasted between the quotes because base64 text contains no character that
    // JSON would need escaped.
    return dir_.Write(name + ".json",
                      R"({"SignedRFC3161Timestamp":")" + Base64Encode(reply.out) + R"("})");
  };
  // The stamp covers the signature bytes, not the blob: it shows when the signature existed.
  const std::string stamp = stamp_of(raw, "good");
  // This stamp comes from the same authority and fits the same chain. What differs is the data it
  // covers, so its refusal shows that the stamp is tied to the signature.
  const std::string wrong = stamp_of(dir_.Write("junk", "junk"), "wrong");
  // Leaf first and root last, the order in which a certificate chain file is normally written.
  const std::string chain = dir_.Write("tsa-chain.pem", tsa.leaf_pem() + tsa.root_pem());
  // Key, signature, blob and chain are the same in both calls, so a different outcome can come
  // only from the stamp.
  auto verify = [&](const std::string& s) {
    return Varnel({"verify-blob", "--key", pub, "--signature", raw, "--insecure-ignore-tlog",
                   "--rfc3161-timestamp", s, "--timestamp-certificate-chain", chain, blob});
  };
  ToolResult ok = verify(stamp);
  EXPECT_TRUE(ok.ok) << ok.err;
  EXPECT_THAT(ok.err, HasSubstr("Verified OK"));
  ToolResult bad = verify(wrong);
  EXPECT_FALSE(bad.ok);
  EXPECT_THAT(bad.err, HasSubstr("unable to verify RFC3161 timestamp bundle"));
}

// A keyless bundle from sign-blob verifies offline against the trusted
// root, for the file and for its digest given as "sha256:<hex>"; another
// identity, another blob and another digest do not.
TEST_F(VerifyBlobTest, KeylessBundle) {
  Services();
  // The blob is 1,048,576 bytes of 'k' plus 8 more, 1,048,584 in all. It therefore does not fit a
  // one-mebibyte buffer, and the bytes that follow the first mebibyte must reach the digest too.
  const std::string blob = dir_.Write("blob", std::string(1 << 20, 'k') + "keyless\n");
  const std::string bundle = KeylessBundle(blob, "keyless.bundle");
  // `-binary` prints the 32 raw digest bytes, which become 64 hex digits, the form the "sha256:"
  // argument takes.
  const std::string hex = HexEncode(Openssl({"dgst", "-sha256", "-binary", blob}).out);
  // The digest of the one-byte input "x" is well formed, so its case has to fail on the comparison
  // and not on parsing.
  const std::string other_hex = HexEncode(Openssl({"dgst", "-sha256", "-binary"}, "x").out);
  const std::vector<std::string> common = {"verify-blob", "--bundle", bundle, "--trusted-root",
                                           ServiceFile("trusted_root.json")};
  // `args` is what follows the common flags: the blob or digest, preceded by identity flags in the
  // one case that brings its own.
  struct Case {
    std::string what;
    std::vector<std::string> args;
    bool ok;
  } cases[] = {
      {"the file", {blob}, true},
      {"its digest", {"sha256:" + hex}, true},
      {"another digest", {"sha256:" + other_hex}, false},
      {"another blob", {dir_.Write("other", "other")}, false},
      {"another identity",
       {"--certificate-identity", "mallory@example.com", "--certificate-oidc-issuer",
        Services().issuer().issuer(), blob},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = common;
    // The choice hangs on the text of `what`. Renaming that case without changing this line would
    // give the command two sets of identity flags.
    if (c.what != "another identity") {
      const auto id = Identity();
      args.insert(args.end(), id.begin(), id.end());
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = Varnel(args);
    EXPECT_EQ(r.ok, c.ok) << r.err;
    // Checks both directions at once: the success line must be present when the case should pass
    // and absent when it should fail.
    EXPECT_EQ(r.err.find("Verified OK") != std::string::npos, c.ok) << r.err;
  }
  // Neither a file nor a digest: the file's error.
  ToolResult missing =
      Varnel({"verify-blob", "--bundle", bundle, "--trusted-root", ServiceFile("trusted_root.json"),
              Identity()[0], Identity()[1], Identity()[2], Identity()[3], dir_.File("absent")});
  EXPECT_FALSE(missing.ok);
  // The error has to name the path, so a user who mistyped a file name is not left with a
  // complaint about a digest.
  EXPECT_THAT(missing.err, HasSubstr(dir_.File("absent")));
}

// The argument checks, in the order users meet them.
TEST_F(VerifyBlobTest, Messages) {
  Services();  // for a trusted root that reads
  // A per-item trust variable keeps every case off the TUF repository: no
  // case may reach for the public instance.
  ScopedEnv no_tuf("BRAMWICK_TSA_CERTIFICATE_FILE", dir_.File("unused-tsa.pem"));
  const std::string blob = dir_.Write("blob", "b");
  auto [pem, pub] = OpensslKey("k");
  // Valid JSON whose signature and certificate are both empty. The case using it expects the
  // complaint about the identity flags, so that check has to come before one that needs the
  // bundle's content.
  const std::string old_bundle = dir_.Write("old.bundle", R"({"base64Signature":"","cert":""})");
  // `args` is the whole command line, subcommand included, because the table covers both
  // verify-blob and verify-blob-attestation. `message` needs to be only a part of standard error.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"verify-blob", "--certificate-identity", "a", "--certificate-oidc-issuer", "b", blob},
       "provide a key with --key or --sk, a certificate to verify against with --certificate, or "
       "a bundle with --bundle"},
      {{"verify-blob", "--key", pub, "--certificate-identity", "a", blob},
       "exactly one of: key reference (--key) or certificate identity (--certificate-identity or "
       "--certificate-identity-regexp), must be provided"},
      {{"verify-blob", "--bundle", old_bundle, "--certificate-oidc-issuer", "b", blob},
       "--certificate-identity or --certificate-identity-regexp is required for verification in "
       "keyless mode"},
      {{"verify-blob", "--key", pub, "--signature", "c2ln", "--insecure-ignore-tlog",
        "--trusted-root", ServiceFile("trusted_root.json"), "--new-bundle-format=false", blob},
       "--trusted-root only supported with --new-bundle-format"},
      {{"verify-blob", "--key", pub, "--signature", "c2ln", "--insecure-ignore-tlog",
        "--rfc3161-timestamp", dir_.Write("ts.json", "{}"), blob},
       "when specifying --rfc3161-timestamp-path, you must also specify --use-signed-timestamps "
       "or --timestamp-certificate-chain"},
      {{"verify-blob", "--key", pub, "--signature", "c2ln", "--insecure-ignore-tlog",
        "--use-signed-timestamps", blob},
       "when specifying --use-signed-timestamps or --timestamp-certificate-chain, you must also "
       "specify --rfc3161-timestamp-path"},
      {{"verify-blob", "--key", pub, "--insecure-ignore-tlog", blob}, "missing flag '--signature'"},
      {{"verify-blob-attestation", "--key", pub, blob},
       "please specify path to the DSSE envelope signature via --signature or --bundle"},
      {{"verify-blob-attestation", "--certificate-identity", "a", "--signature", blob, blob},
       "provide a key with --key or --sk, a certificate to verify against with --certificate, or "
       "a bundle with --bundle"},
  };
  for (const Case& c : cases) {
    // The subcommand is part of the trace because the "provide a key" message is expected from
    // both commands; the message alone would not tell which case failed.
    SCOPED_TRACE(c.args[0] + " " + c.message);
    ToolResult r = Varnel(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.err, Not(HasSubstr("Verified OK")));
  }
}

// An older bundle written by sign-blob with a log entry, its "cert" member
// replaced by the signer's public key (as an attacker who signs with a key
// of his own and logs it would write it): with identity flags the key is
// not trusted by itself; with that very key given by --key it verifies, and
// with another --key it is refused. A certificate given beside the bundle
// must be the bundle's.
TEST_F(VerifyBlobTest, OldBundleWithAKeyInItsCertMember) {
  Services();
  auto [key, pub] = VarnelKey("attacker");
  auto [other_pem, other_pub] = OpensslKey("other");
  const std::string blob = dir_.Write("blob", "payload an attacker signed");
  const std::string bundle = dir_.File("old.bundle");
  // The two =false flags select the older bundle format and the services named by flags, so the
  // log entry comes from the loopback log given with --pelto-url. The underscore in the variable's
  // name is there because `signed` is a C++ keyword.
  ToolResult signed_ =
      Varnel({"sign-blob", "--key", key, "--use-signing-config=false", "--new-bundle-format=false",
              "--pelto-url", Services().log().url(), "--yes", "--bundle", bundle, blob});
  ASSERT_TRUE(signed_.ok) << signed_.err;
  auto doc = ParseJson(*ReadFile(bundle));
  ASSERT_TRUE(doc);
  // Without a log entry in the bundle the checks below would pass or fail for other reasons, so
  // the test stops here and shows the document.
  ASSERT_NE(doc->FindExact("peltoBundle"), nullptr) << doc->text();
  JsonValue edited = JsonValue::Object();
  // The members are copied into a new object with "cert" left out, so the one added afterwards is
  // the sole member of that name, whether or not sign-blob wrote one.
  for (const auto& [name, value] : doc->members()) {
    if (name != "cert") edited.Add(name, value);
  }
  // The public key takes the certificate's place in the encoding used for that member: base64 over
  // the PEM text.
  edited.Add("cert", JsonValue::String(Base64Encode(*ReadFile(pub))));
  const std::string with_key = dir_.Write("with-key.bundle", WriteJson(edited));

  // These variables give the verifier the loopback log's key, the CT log's key and the CA root.
  // One non-empty variable of this group is also enough to keep SetTrustedMaterial from fetching
  // the trusted root over TUF. They are set after signing and stay until the test ends.
  ScopedEnv log_key("BRAMWICK_PELTO_PUBLIC_KEY",
                    dir_.Write("log.pub", Services().log().public_key_pem()));
  ScopedEnv ct_key("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", ServiceFile("ct_log.pub"));
  ScopedEnv roots("BRAMWICK_ROOT_FILE",
                  dir_.Write("roots.pem", Services().ca().pki().root().cert_pem));

  // No --key is given, so the command is in keyless mode and has only the bundle's "cert" to go
  // by. The expected text shows that it was refused for being a bare key, not because an identity
  // did not match.
  ToolResult keyless =
      Varnel({"verify-blob", "--bundle", with_key, "--certificate-identity", "release@example.com",
              "--certificate-oidc-issuer", "https://issuer.example.com",
              "--new-bundle-format=false", "--offline", blob});
  EXPECT_FALSE(keyless.ok);
  EXPECT_THAT(keyless.err, HasSubstr("not trusted by itself"));

  ToolResult with_that_key =
      Varnel({"verify-blob", "--bundle", with_key, "--key", pub, "--offline", blob});
  EXPECT_TRUE(with_that_key.ok) << with_that_key.err;
  EXPECT_THAT(with_that_key.err, HasSubstr("Verified OK"));

  // The blob, log entry and signature are still the matching ones. The refusal comes from
  // comparing the key in the bundle with the one from --key.
  ToolResult another_key =
      Varnel({"verify-blob", "--bundle", with_key, "--key", other_pub, "--offline", blob});
  EXPECT_FALSE(another_key.ok);
  EXPECT_THAT(another_key.err, HasSubstr("the public key in the bundle is not the key given"));

  // The unedited bundle (no certificate) checks its log entry with the key.
  ToolResult plain = Varnel({"verify-blob", "--bundle", bundle, "--key", pub, "--offline", blob});
  EXPECT_TRUE(plain.ok) << plain.err;
  // Bundle and key are the ones that have just verified, so the changed payload is the only reason
  // left to fail.
  ToolResult tampered = Varnel({"verify-blob", "--bundle", bundle, "--key", pub, "--offline",
                                dir_.Write("other", "another payload")});
  EXPECT_FALSE(tampered.ok);
}

// A keyless older bundle from sign-blob (certificate from the loopback CA,
// entry in the loopback log): its certificate verifies through the chain
// given with --certificate-chain, not through a chain of another
// authority; another identity is refused, and so is a --certificate that is
// not the bundle's.
TEST_F(VerifyBlobTest, OldKeylessBundleVerifiesThroughItsChain) {
  TestServices& s = Services();
  ScopedEnv ct_key("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", ServiceFile("ct_log.pub"));
  const std::string blob = dir_.Write("blob", "old keyless artifact");
  const std::string bundle = dir_.File("old.bundle");
  // No --key is given, so sign-blob obtains a certificate from the loopback CA with the identity
  // token and records the signature in the loopback log.
  ToolResult made = Varnel({"sign-blob", "--use-signing-config=false", "--new-bundle-format=false",
                            "--dravin-url", s.ca().url(), "--pelto-url", s.log().url(),
                            "--identity-token", Token(), "--yes", "--bundle", bundle, blob});
  ASSERT_TRUE(made.ok) << made.err;
  ScopedEnv log_key("BRAMWICK_PELTO_PUBLIC_KEY", dir_.Write("log.pub", s.log().public_key_pem()));
  // The root has to come last: loadCertsKeylessVerification takes the last certificate as the root
  // and those before it as intermediates.
  const std::string chain =
      dir_.Write("chain.pem", s.ca().pki().intermediate().cert_pem + s.ca().pki().root().cert_pem);
  // One self-signed certificate serves two cases: as the only certificate of a chain it is the
  // root of an unrelated authority, and as --certificate it is one that the bundle does not hold.
  const std::string stranger = dir_.File("stranger.crt");
  // `-nodes` leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
  ASSERT_TRUE(Openssl({"req", "-new", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:P-256", "-nodes", "-keyout", dir_.File("stranger.key"),
                       "-subj", "/CN=stranger", "-days", "2", "-out", stranger})
                  .ok);
  // `identity` is separate from `args` because every case needs one, and it goes into the common
  // part of the command line.
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string identity;
    std::string message;  // empty: verifies
  } cases[] = {
      {"its chain", {"--certificate-chain", chain}, s.issuer().settings().email, ""},
      {"another authority",
       {"--certificate-chain", stranger},
       s.issuer().settings().email,
       "cert verification failed"},
      {"another identity",
       {"--certificate-chain", chain},
       "mallory@example.com",
       "none of the expected identities matched"},
      {"another certificate given",
       {"--certificate-chain", chain, "--certificate", stranger},
       s.issuer().settings().email,
       "the cert passed in does not match the cert in the provided bundle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"verify-blob",
                                     "--bundle",
                                     bundle,
                                     "--insecure-ignore-sct",
                                     "--certificate-identity",
                                     c.identity,
                                     "--certificate-oidc-issuer",
                                     s.issuer().issuer()};
    // The case's flags come after the common ones and the blob last, as the single positional
    // argument.
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(blob);
    ToolResult r = Varnel(args);
    // An empty message marks the case that must verify, so there is no separate flag that could
    // contradict it.
    EXPECT_EQ(r.ok, c.message.empty()) << r.err;
    if (c.message.empty()) {
      EXPECT_THAT(r.err, HasSubstr("Verified OK"));
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// Attestations from attest-blob, in both bundle formats: the claims are
// checked against the file or a given digest, and another predicate type
// fails after the signature checked out.
TEST_F(VerifyBlobTest, AttestationClaims) {
  auto [key, pub] = VarnelKey("att");
  const std::string blob = dir_.Write("artifact.tar", "artifact bytes");
  const std::string hex = HexEncode(Openssl({"dgst", "-sha256", "-binary", blob}).out);
  // A real digest of other data, so the "other digest" cases fail on the comparison, unlike "zz",
  // which cannot be decoded at all.
  const std::string other_hex = HexEncode(Openssl({"dgst", "-sha256", "-binary"}, "x").out);
  const std::string predicate = dir_.Write("predicate.json", R"({"builder":"ci"})");
  const std::string envelope = dir_.File("att.json");
  const std::string bundle = dir_.File("att.bundle");
  // One run writes both the envelope and the bundle, so the cases of both formats check the same
  // statement. With --tlog-upload=false there is no log entry, which is why the verify commands
  // below pass --insecure-ignore-tlog.
  ToolResult made = Varnel({"attest-blob", "--key", key, "--use-signing-config=false",
                            "--tlog-upload=false", "--predicate", predicate, "--type", "custom",
                            "--output-signature", envelope, "--bundle", bundle, blob});
  ASSERT_TRUE(made.ok) << made.err;

  // `message` is independent of `ok`: it may be a warning on a run that succeeds, as in "file
  // beats digest", where the wrong digest is ignored because the right file is given.
  struct Case {
    std::string what;
    std::vector<std::string> args;
    bool ok;
    std::string message;
  } cases[] = {
      {"envelope, file", {"--signature", envelope, "--type", "custom", blob}, true, ""},
      {"envelope, digest",
       {"--signature", envelope, "--type", "custom", "--digest", hex, "--digestAlg", "sha256"},
       true,
       ""},
      {"envelope, other digest",
       {"--signature", envelope, "--type", "custom", "--digest", other_hex, "--digestAlg",
        "sha256"},
       false,
       ""},
      {"envelope, other file",
       {"--signature", envelope, "--type", "custom", dir_.Write("other", "other")},
       false,
       ""},
      {"envelope, bad digest",
       {"--signature", envelope, "--type", "custom", "--digest", "zz", "--digestAlg", "sha256"},
       false,
       "unable to decode provided digest"},
      {"envelope, other type",
       {"--signature", envelope, "--type", "slsaprovenance", blob},
       false,
       "invalid predicate type, expected slsaprovenance got"},
      {"envelope, file beats digest",
       {"--signature", envelope, "--type", "custom", "--digest", other_hex, "--digestAlg", "sha256",
        blob},
       true,
       "Ignoring provided digest and digestAlg in favor of provided blob"},
      {"bundle, file", {"--bundle", bundle, "--type", "custom", blob}, true, ""},
      {"bundle, digest",
       {"--bundle", bundle, "--type", "custom", "--digest", hex, "--digestAlg", "sha256"},
       true,
       ""},
      {"bundle, other file",
       {"--bundle", bundle, "--type", "custom", dir_.Write("other2", "other")},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The command and key are the same for every case. The file or digest is left to the case,
    // because some cases give one and "file beats digest" gives both.
    std::vector<std::string> args = {"verify-blob-attestation", "--key", pub,
                                     "--insecure-ignore-tlog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = Varnel(args);
    EXPECT_EQ(r.ok, c.ok) << r.err;
    EXPECT_EQ(r.err.find("Verified OK") != std::string::npos, c.ok) << r.err;
    // An empty message means that the wording is not checked, only the outcome.
    if (!c.message.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// A keyless attestation bundle from attest-blob with the services verifies
// against the trusted root for its subject and identity only.
TEST_F(VerifyBlobTest, KeylessAttestationBundle) {
  Services();
  const std::string blob = dir_.Write("artifact", "attested keyless");
  const std::string predicate = dir_.Write("predicate.json", R"({"builder":"ci"})");
  const std::string bundle = dir_.File("att.bundle");
  ToolResult made = Varnel({"attest-blob", "--signing-config", ServiceFile("signing_config.json"),
                            "--trusted-root", ServiceFile("trusted_root.json"), "--identity-token",
                            Token(), "--yes", "--predicate", predicate, "--type", "custom",
                            "--bundle", bundle, blob});
  ASSERT_TRUE(made.ok) << made.err;
  // Takes the two things that must match, the signer's identity and the artifact. Each failing
  // call below changes one of them and keeps the other right, so it shows which check refused it.
  auto verify = [&](const std::string& identity, const std::string& artifact) {
    return Varnel({"verify-blob-attestation", "--bundle", bundle, "--trusted-root",
                   ServiceFile("trusted_root.json"), "--certificate-identity", identity,
                   "--certificate-oidc-issuer", Services().issuer().issuer(), "--type", "custom",
                   artifact});
  };
  ToolResult ok = verify(Services().issuer().settings().email, blob);
  EXPECT_TRUE(ok.ok) << ok.err;
  EXPECT_THAT(ok.err, HasSubstr("Verified OK"));
  ToolResult other_blob =
      verify(Services().issuer().settings().email, dir_.Write("other", "other"));
  EXPECT_FALSE(other_blob.ok);
  // The certificate and identity are good here, so the error must speak of the artifact.
  EXPECT_THAT(other_blob.err, HasSubstr("artifact digest does not match"));
  ToolResult other_identity = verify("mallory@example.com", blob);
  EXPECT_FALSE(other_identity.ok);
  EXPECT_THAT(other_identity.err, Not(HasSubstr("Verified OK")));
}

// payloadDigest and base64signature as the bundle-creation command uses
// them.
TEST(PayloadHelpersTest, DigestAndSignatureText) {
  // Mixed-case digits are accepted: "0aFF" becomes the two bytes 0a and ff, and the algorithm is
  // the part before the colon.
  auto d = payloadDigest("sha256:0aFF");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->algorithm, "sha256");
  EXPECT_EQ(d->digest, std::string("\x0a\xff", 2));
  // Without a colon there is no algorithm name, and none is assumed.
  EXPECT_EQ(payloadDigest("0aff").error().message(), "invalid digest format");
  EXPECT_FALSE(payloadDigest("sha256:xyz"));

  TempDir dir;
  Context ctx = Context::Background();
  // The length is given because the last byte is zero: built from the pointer alone, the string
  // would end before it. Several of the bytes are not base64 characters, so the file has to be
  // taken as raw and encoded.
  const std::string raw(std::string("\x30\x45\x02\x20\xff\x00", 6));
  // `sig_ref` is a path or the signature text, and `want` is the base64 text returned. The
  // 300-character case is longer than the 255 bytes common file systems allow for a name, so
  // opening it fails with a different error than an absent file; it must still be taken as text.
  struct Case {
    std::string what, sig_ref, want;
  } cases[] = {
      {"raw bytes in a file", dir.Write("raw", raw), Base64Encode(raw)},
      {"base64 in a file, kept as written", dir.Write("b64", "MEU=\n"), "MEU=\n"},
      {"not a file: the text itself", "MEUCIA==", "MEUCIA=="},
      {"a name too long to be a file", std::string(300, 'A'), std::string(300, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = base64signature(ctx, c.sig_ref, "");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // With neither a signature nor a bundle there is nothing to return, and the error names the flag
  // the user should give.
  EXPECT_EQ(base64signature(ctx, "", "").error().message(), "missing flag '--signature'");
  // With an empty signature reference the text comes from the bundle's base64Signature member,
  // unchanged.
  const std::string bundle = dir.Write("b.json", R"({"base64Signature":"c2ln"})");
  EXPECT_EQ(*base64signature(ctx, "", bundle), "c2ln");
}

}  // namespace
}  // namespace varnel::verify
