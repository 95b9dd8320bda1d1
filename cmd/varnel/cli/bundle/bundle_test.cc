// `varnel bundle create` as users run it: the real executable assembling
// bundles from a signature made by `openssl dgst`, a stamp from the loopback
// `openssl ts -reply` authority, and the signatures, certificates, older
// bundles and log entries our own sign-blob and attest-blob made with the
// loopback CA, log and OIDC issuer; every bundle is then checked by
// verify-blob or verify-blob-attestation in the new format.
#include "cmd/varnel/cli/bundle/bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmd/varnel/cli/pelto/pelto.h"
#include "internal/base/context.h"
#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "pkg/varnel/tlog.h"
#include "signing/pkg/signature/hash.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"
#include "testing/test_server.h"
#include "testing/test_services/test_services.h"
#include "testing/tool.h"

namespace varnel::cli::bundle {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kPassword[] = "bundle create password";

class BundleCreateTest : public ::testing::Test {
 protected:
  BundleCreateTest() : password_("VARNEL_PASSWORD", kPassword) {}

  static ToolResult Varnel(std::vector<std::string> args, std::string_view in = {}) {
    return RunTool(VARNEL_BINARY, args, in);
  }
  static ToolResult Openssl(const std::vector<std::string>& args, std::string_view in = {}) {
    return RunTool("openssl", args, in);
  }

  TestServices& Services() { return services_.Get(); }
  std::string ServiceFile(const std::string& name) { return services_.File(name); }
  std::string LogURL() { return Services().log().url(); }
  std::string Token() { return services_.Token(); }

  // An openssl P-256 key: {private PEM, public PEM}.
  std::pair<std::string, std::string> OpensslKey(const std::string& name) {
    const std::string pem = dir_.File(name + ".pem");
    const std::string pub = dir_.File(name + ".pub");
    EXPECT_TRUE(GenerateKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-256", pem));
    EXPECT_TRUE(WritePublicKeyPEM(pem, pub));
    return {pem, pub};
  }

  // `openssl dgst -sha256 -sign KEY BLOB | base64`, as a file.
  std::string OpensslSignature(const std::string& key, const std::string& blob,
                               const std::string& name) {
    ToolResult raw = Openssl({"dgst", "-sha256", "-sign", key, blob});
    EXPECT_TRUE(raw.ok) << raw.err;
    ToolResult b64 = RunTool("base64", {}, raw.out);
    EXPECT_TRUE(b64.ok) << b64.err;
    return dir_.Write(name, b64.out);
  }

  // The authority's RFC 3161 stamp over the bytes of `data` (a file), in
  // the timestamp file form: {"SignedRFC3161Timestamp": base64 of DER}.
  std::string Stamp(const std::string& data, const std::string& name) {
    const std::string query = dir_.File(name + ".tsq");
    EXPECT_TRUE(Openssl({"ts", "-query", "-data", data, "-sha256", "-cert", "-out", query}).ok);
    ToolResult reply = RunTool("curl", {"-sS", "--fail", "--noproxy", "*", "-H",
                                        "Content-Type: application/timestamp-query",
                                        "--data-binary", "@" + query, Services().tsa().url()});
    EXPECT_TRUE(reply.ok) << reply.err;
    return dir_.Write(name + ".json",
                      R"({"SignedRFC3161Timestamp":")" + Base64Encode(reply.out) + R"("})");
  }

  // The standard base64 of the SHA-256 of the public key's PKIX DER.
  std::string KeyHint(const std::string& pub) {
    ToolResult der = Openssl({"pkey", "-pubin", "-in", pub, "-outform", "DER"});
    EXPECT_TRUE(der.ok) << der.err;
    return Base64Encode(signature::Digest(signature::Hash::kSHA256, der.out));
  }

  // The bundle file, checked for what every written bundle must be.
  JsonValue ReadBundle(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto text = ReadFile(path);
    EXPECT_TRUE(text);
    if (!text) return JsonValue();
    EXPECT_FALSE(text->ends_with("\n"));
    auto doc = ParseJson(*text);
    EXPECT_TRUE(doc) << *text;
    if (!doc) return JsonValue();
    const JsonValue* media = doc->FindExact("mediaType");
    EXPECT_TRUE(media != nullptr &&
                media->text() == "application/vnd.dev.bramwick.bundle+json;version=0.3");
    return *doc;
  }

  static size_t TlogEntries(const JsonValue& doc) {
    const JsonValue* entries = doc.FindExactPath({"verificationMaterial", "tlogEntries"});
    return entries == nullptr ? 0 : entries->items().size();
  }

  TempDir dir_;
  ScopedEnv password_;
  OnDemandTestServices services_;
};

// The pieces of an old-format keyless sign-blob (base64 signature, base64 of
// the PEM certificate, its entry in the loopback log) and an `openssl ts`
// stamp over the signature become a bundle that verifies against the trusted
// root; so does the older bundle file with the artifact on standard input,
// printed on standard output. Another artifact does not verify.
TEST_F(BundleCreateTest, KeylessPiecesWithTheirLogEntry) {
  ScopedEnv ct_key("BRAMWICK_CT_LOG_PUBLIC_KEY_FILE", ServiceFile("ct_log.pub"));
  const std::string contents = "keyless artifact\n";
  const std::string blob = dir_.Write("blob", contents);
  const std::string sig = dir_.File("sig.b64");
  const std::string cert = dir_.File("cert.b64");
  const std::string old = dir_.File("old.bundle");
  ToolResult made = Varnel({"sign-blob", "--use-signing-config=false", "--new-bundle-format=false",
                            "--dravin-url", Services().ca().url(), "--pelto-url", LogURL(),
                            "--identity-token", Token(), "--yes", "--output-signature", sig,
                            "--output-certificate", cert, "--bundle", old, blob});
  ASSERT_TRUE(made.ok) << made.err;
  const std::string raw_sig = dir_.Write("sig.raw", *Base64Decode(*ReadFile(sig)));
  const std::string stamp = Stamp(raw_sig, "stamp");

  const std::string from_pieces = dir_.File("pieces.json");
  ToolResult r =
      Varnel({"bundle", "create", "--artifact", blob, "--signature", sig, "--certificate", cert,
              "--rfc3161-timestamp", stamp, "--pelto-url", LogURL(), "--out", from_pieces});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out, "");
  JsonValue doc = ReadBundle(from_pieces);
  EXPECT_EQ(TlogEntries(doc), 1u);
  ASSERT_NE(doc.FindExactPath({"verificationMaterial", "certificate", "rawBytes"}), nullptr);
  ASSERT_NE(doc.FindExactPath({"verificationMaterial", "timestampVerificationData"}), nullptr);
  const JsonValue* digest = doc.FindExactPath({"messageSignature", "messageDigest", "digest"});
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(digest->text(), Base64Encode(signature::Digest(signature::Hash::kSHA256, contents)));

  ToolResult printed = Varnel(
      {"bundle", "create", "--artifact", "-", "--bundle", old, "--pelto-url", LogURL()}, contents);
  ASSERT_TRUE(printed.ok) << printed.err;
  EXPECT_TRUE(printed.out.ends_with("}\n"));
  const std::string from_old = dir_.Write("from-old.json", printed.out);

  const std::string other = dir_.Write("other", "keyless artifact!\n");
  for (const std::string& bundle : {from_pieces, from_old}) {
    SCOPED_TRACE(bundle);
    auto verify = [&](const std::string& artifact) {
      return Varnel({"verify-blob", "--bundle", bundle, "--new-bundle-format", "--trusted-root",
                     ServiceFile("trusted_root.json"), "--certificate-identity",
                     Services().issuer().settings().email, "--certificate-oidc-issuer",
                     Services().issuer().issuer(), "--insecure-ignore-sct", artifact});
    };
    ToolResult ok = verify(blob);
    EXPECT_TRUE(ok.ok) << ok.err;
    EXPECT_THAT(ok.err, HasSubstr("Verified OK"));
    ToolResult bad = verify(other);
    EXPECT_FALSE(bad.ok);
    EXPECT_THAT(bad.err, Not(HasSubstr("Verified OK")));
  }
}

// An openssl signature with a key: with --ignore-tlog the bundle names the
// key by its hint, holds no log entry and verifies with the key; --sk beside
// --key uses the key; without --ignore-tlog a signature the log never saw
// fails the search.
TEST_F(BundleCreateTest, OpensslSignatureWithAKey) {
  auto [pem, pub] = OpensslKey("signer");
  const std::string blob = dir_.Write("blob", "openssl artifact");
  const std::string sig = OpensslSignature(pem, blob, "sig.b64");
  ASSERT_NE(ReadFile(sig)->find('\n'), std::string::npos);  // base64 wraps its lines

  for (const bool sk : {false, true}) {
    SCOPED_TRACE(sk ? "--sk with --key" : "--key");
    const std::string out = dir_.File(sk ? "sk.json" : "key.json");
    std::vector<std::string> args = {"bundle",        "create", "--artifact", blob,
                                     "--signature",   sig,      "--key",      pub,
                                     "--ignore-tlog", "--out",  out};
    if (sk) args.push_back("--sk");
    ToolResult r = Varnel(args);
    ASSERT_TRUE(r.ok) << r.err;
    JsonValue doc = ReadBundle(out);
    EXPECT_EQ(TlogEntries(doc), 0u);
    const JsonValue* hint = doc.FindExactPath({"verificationMaterial", "publicKey", "hint"});
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), KeyHint(pub));
    ToolResult verified = Varnel({"verify-blob", "--bundle", out, "--new-bundle-format", "--key",
                                  pub, "--insecure-ignore-tlog", blob});
    EXPECT_TRUE(verified.ok) << verified.err;
    EXPECT_THAT(verified.err, HasSubstr("Verified OK"));
  }

  const std::string out = dir_.File("unlogged.json");
  ToolResult unlogged = Varnel({"bundle", "create", "--artifact", blob, "--signature", sig, "--key",
                                pub, "--pelto-url", LogURL(), "--out", out});
  EXPECT_FALSE(unlogged.ok);
  EXPECT_THAT(unlogged.err, HasSubstr("signature not found in transparency log"));
  EXPECT_FALSE(std::filesystem::exists(out));
}

// An older bundle whose signature is a DSSE envelope (attest-blob's, logged
// as a dsse entry) becomes a DSSE bundle that verify-blob-attestation
// accepts; the envelope given with --attestation wins over --signature.
// Once the same envelope is also logged as an intoto entry, the search finds
// two entries and the command refuses to choose. An envelope of two
// signatures keeps the first and says how many were dropped.
TEST_F(BundleCreateTest, DsseEnvelopes) {
  const std::string key = dir_.File("att.key");
  const std::string pub = dir_.File("att.pub");
  ASSERT_TRUE(Varnel({"generate-key-pair", "--output-key-prefix", dir_.File("att")}).ok);
  const std::string blob = dir_.Write("blob", "attested artifact");
  const std::string predicate = dir_.Write("predicate.json", R"({"built":"here"})");
  const std::string envelope = dir_.File("envelope.json");
  const std::string old = dir_.File("att-old.bundle");
  ToolResult made = Varnel({"attest-blob", "--key", key, "--use-signing-config=false",
                            "--new-bundle-format=false", "--pelto-url", LogURL(), "--yes",
                            "--predicate", predicate, "--type", "custom", "--output-signature",
                            envelope, "--bundle", old, blob});
  ASSERT_TRUE(made.ok) << made.err;
  // attest-blob puts the public key into "cert"; the older bundle form
  // carries certificates only, so the key comes with --key.
  auto old_doc = ParseJson(*ReadFile(old));
  ASSERT_TRUE(old_doc);
  const JsonValue* b64_sig = old_doc->FindExact("base64Signature");
  ASSERT_NE(b64_sig, nullptr);
  const std::string signature_only =
      dir_.Write("att-sig-only.bundle", R"({"base64Signature":")" + b64_sig->text() + R"("})");
  const std::string unrelated_sig = OpensslSignature(OpensslKey("unrelated").first, blob, "u.b64");

  struct Case {
    std::string what;
    std::vector<std::string> args;
  } cases[] = {
      {"older bundle", {"--bundle", signature_only}},
      {"attestation file", {"--attestation", envelope, "--signature", unrelated_sig}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir_.File("dsse.json");
    std::vector<std::string> args = {"bundle", "create",      "--artifact", blob,    "--key",
                                     pub,      "--pelto-url", LogURL(),     "--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = Varnel(args);
    ASSERT_TRUE(r.ok) << r.err;
    JsonValue doc = ReadBundle(out);
    EXPECT_EQ(TlogEntries(doc), 1u);
    EXPECT_EQ(doc.FindExactPath({"messageSignature"}), nullptr);
    const JsonValue* sigs = doc.FindExactPath({"dsseEnvelope", "signatures"});
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->items().size(), 1u);
    ToolResult verified =
        Varnel({"verify-blob-attestation", "--bundle", out, "--new-bundle-format", "--key", pub,
                "--type", "custom", "--trusted-root", ServiceFile("trusted_root.json"), blob});
    EXPECT_TRUE(verified.ok) << verified.err;
    EXPECT_THAT(verified.err, HasSubstr("Verified OK"));
  }

  // Two signatures: the first is kept (it verifies), the other is counted.
  auto env_doc = ParseJson(*ReadFile(envelope));
  ASSERT_TRUE(env_doc);
  JsonValue doubled = JsonValue::Object();
  for (const auto& [name, value] : env_doc->members()) {
    if (name != "signatures") {
      doubled.Add(name, value);
      continue;
    }
    JsonValue list = value;
    JsonValue second = JsonValue::Object();
    second.Add("keyid", JsonValue::String("other"));
    second.Add("sig", JsonValue::String(Base64Encode("not a signature")));
    list.items().push_back(second);
    doubled.Add(name, list);
  }
  const std::string two = dir_.Write("two-sigs.json", WriteJson(doubled));
  const std::string out = dir_.File("two.json");
  ToolResult r = Varnel({"bundle", "create", "--artifact", blob, "--key", pub, "--attestation", two,
                         "--signature", unrelated_sig, "--ignore-tlog", "--out", out});
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("WARNING: the DSSE envelope holds 2 signatures; only the first is kept, "
                        "1 dropped\n"));
  ToolResult verified = Varnel({"verify-blob-attestation", "--bundle", out, "--new-bundle-format",
                                "--key", pub, "--type", "custom", "--insecure-ignore-tlog", blob});
  EXPECT_TRUE(verified.ok) << verified.err;

  // The same envelope as an intoto entry too: two entries match.
  auto client = pelto::NewClient(LogURL());
  ASSERT_TRUE(client) << client.error().message();
  auto added = TLogUploadInTotoAttestation(Context::Background(), **client, *ReadFile(envelope),
                                           *ReadFile(pub));
  ASSERT_TRUE(added) << added.error().message();
  ToolResult twice = Varnel({"bundle", "create", "--artifact", blob, "--key", pub, "--bundle",
                             signature_only, "--pelto-url", LogURL()});
  EXPECT_FALSE(twice.ok);
  EXPECT_THAT(twice.err, HasSubstr("too many tlog entries; should only have 1"));
  EXPECT_EQ(twice.out, "");
}

// A log whose search answers name each entry by a UUID its body does not
// hash to (a relay in front of the loopback log that alters one digit of
// every UUID): such entries are dropped, and with none left the command
// finds no entry. The same search against the log itself succeeds.
TEST_F(BundleCreateTest, EntriesWhoseUUIDsDoNotMatchAreNotTaken) {
  const std::string key = dir_.File("signer.key");
  const std::string pub = dir_.File("signer.pub");
  ASSERT_TRUE(Varnel({"generate-key-pair", "--output-key-prefix", dir_.File("signer")}).ok);
  const std::string blob = dir_.Write("blob", "relayed artifact");
  const std::string sig = dir_.File("sig.b64");
  ToolResult made = Varnel({"sign-blob", "--key", key, "--use-signing-config=false",
                            "--new-bundle-format=false", "--pelto-url", LogURL(), "--yes",
                            "--output-signature", sig, blob});
  ASSERT_TRUE(made.ok) << made.err;

  TestServer relay;
  const std::string log_url = LogURL();
  relay.routes().Post("/api/v1/log/entries/retrieve", [&](const httplib::Request& req,
                                                          httplib::Response& res) {
    httplib::Client log(log_url);
    auto answer = log.Post("/api/v1/log/entries/retrieve", req.body, "application/json");
    if (!answer) {
      res.status = 502;
      return;
    }
    auto doc = ParseJson(answer->body);
    if (!doc || !doc->is_array()) {
      res.status = 502;
      return;
    }
    for (JsonValue& found : doc->items()) {
      for (auto& [uuid, entry] : found.members()) {
        uuid.back() = uuid.back() == '0' ? '1' : '0';
      }
    }
    res.status = answer->status;
    res.set_content(WriteJson(*doc), "application/json");
  });
  ASSERT_TRUE(relay.Start());

  for (const bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "through the relay" : "from the log");
    ToolResult r = Varnel({"bundle", "create", "--artifact", blob, "--signature", sig, "--key",
                           pub, "--pelto-url", tampered ? relay.url() : LogURL()});
    EXPECT_EQ(r.ok, !tampered) << r.err;
    if (tampered) {
      EXPECT_THAT(r.err, HasSubstr("unable to find tlog entry"));
    }
  }
  EXPECT_EQ(relay.request_count(), 1u);
}

// Refusals, each before anything is written: missing flags (checked before
// any file is read, so the files named need not exist), undecodable pieces,
// an unsupported hardware key.
TEST_F(BundleCreateTest, Refusals) {
  auto [pem, pub] = OpensslKey("signer");
  const std::string blob = dir_.Write("blob", "artifact");
  const std::string sig = OpensslSignature(pem, blob, "sig.b64");
  const std::string missing = dir_.File("missing");
  ASSERT_TRUE(Openssl({"req", "-new", "-x509", "-key", pem, "-subj", "/CN=signer", "-days", "2",
                       "-out", dir_.File("cert.pem")})
                  .ok);
  const std::string plain_pem = dir_.File("cert.pem");
  const std::string not_pem = dir_.Write("not-pem.b64", Base64Encode("no PEM block here"));
  const std::string no_certs =
      dir_.Write("no-certs.bundle", R"({"cert":")" + Base64Encode("\n") + R"("})");
  const std::string not_pem_certs =
      dir_.Write("not-pem.bundle", R"({"cert":")" + Base64Encode("nothing") + R"("})");
  const std::string out = dir_.File("out.json");
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"no artifact", {"--signature", missing, "--ignore-tlog"}, "must supply --artifact"},
      {"only an attestation",
       {"--artifact", missing, "--attestation", missing, "--ignore-tlog"},
       "must at least supply signature via --bundle or --signature"},
      {"empty log address",
       {"--artifact", missing, "--signature", missing, "--pelto-url", ""},
       "--pelto-url must not be empty unless --ignore-tlog is set"},
      {"missing signature file",
       {"--artifact", blob, "--signature", missing, "--ignore-tlog"},
       "missing"},
      {"missing artifact",
       {"--artifact", missing, "--signature", sig, "--key", pub, "--ignore-tlog"},
       "missing"},
      {"plain PEM certificate",
       {"--artifact", blob, "--signature", sig, "--certificate", plain_pem, "--ignore-tlog"},
       "base64"},
      {"certificate without a PEM block",
       {"--artifact", blob, "--signature", sig, "--certificate", not_pem, "--ignore-tlog"},
       "unable to decode provided certificate"},
      {"older bundle without certificates",
       {"--artifact", blob, "--bundle", no_certs, "--ignore-tlog"},
       "no certs found in bundle"},
      {"older bundle whose certificate is no PEM",
       {"--artifact", blob, "--bundle", not_pem_certs, "--ignore-tlog"},
       "error during PEM decoding"},
      {"hardware key",
       {"--artifact", blob, "--signature", sig, "--sk", "--ignore-tlog"},
       "opening piv token: unimplemented"},
      {"unreadable key",
       {"--artifact", blob, "--signature", sig, "--key", missing, "--ignore-tlog"},
       "loading public key: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"bundle", "create", "--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = Varnel(args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace varnel::cli::bundle
