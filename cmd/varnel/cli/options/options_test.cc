/*
 * Checks the flag records by registering them on real commands and then looking at the parsed
 * fields, defaults, help texts, completion hints and error messages. The environment tests go
 * through Tree, whose Run executes a full command line, so the root hook, BindViper and the
 * command body all take part. BindViper acts inside Run, so a ScopedEnv has to be in place before
 * Run but not before the Tree is built. The other tests call helpers such as MediaType, Parse and
 * Set directly, often from tables of inputs and expected results. Many strings are compared word
 * for word, so rewording help or an error in an option record means changing it here too.
 */
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/varnel/cli/options/other.h"
#include "cmd/varnel/cli/options/root.h"
#include "cmd/varnel/cli/options/signing.h"
#include "cmd/varnel/cli/options/tables.h"
#include "cmd/varnel/cli/options/verify.h"
#include "internal/publicinstance/public_instance.h"
#include "testing/scoped_env.h"

namespace varnel::options {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A root with the root options and one sign-blob-like command whose
// pre-run is the environment fallback.
struct Tree {
  // Owns the whole command tree. The cmd pointer below refers into it and is valid only while root
  // lives.
  std::unique_ptr<cli::Command> root = std::make_unique<cli::Command>("varnel");
  RootOptions ro;
  SignBlobOptions sb;
  // CaptureOutput receives the addresses of these two strings, and the tests read warnings,
  // notices and errors from err after Run.
  std::string out, err;
  std::vector<std::string> log;
  cli::Command* cmd = nullptr;

  // The hooks capture this and the flags write into ro and sb, so a Tree must stay where it was
  // built; moving it would leave those references pointing at the old object.
  Tree() {
    root->CaptureOutput(&out, &err);
    ro.AddFlags(*root);
    // The child command sets a PersistentPreRunE of its own, and the first test still expects
    // "root-pre" in the log. Both hooks therefore have to run; the child's must not replace this
    // one.
    root->PersistentPreRunE = [this](cli::Command&, const std::vector<std::string>&) -> Status {
      log.push_back("root-pre");
      return {};
    };
    auto c = std::make_unique<cli::Command>("sign-blob");
    sb.AddFlags(*c);
    c->PersistentPreRunE = BindViper;
    c->RunE = [this](cli::Command&, const std::vector<std::string>&) -> Status {
      log.push_back("run");
      return {};
    };
    // AddCommand takes ownership and returns a reference to the stored command. c is empty after
    // the move, so later checks go through cmd.
    cmd = &root->AddCommand(std::move(c));
  }
  // Reduces the outcome to success or failure. A test that needs the reason has to look in err.
  bool Run(std::vector<std::string> args) { return root->Execute(args).has_value(); }
};

// Only --key is on the command line, so each other expected value must come from the environment.
// The variable name is the flag name in upper case with the VARNEL_ prefix and underscores for
// hyphens: timestamp-server-url is read from VARNEL_TIMESTAMP_SERVER_URL.
TEST(BindViperTest, EnvironmentFillsFlagsNotGiven) {
  ScopedEnv key("VARNEL_KEY", "env.key");
  ScopedEnv b64("VARNEL_B64", "false");
  // The timeout flag belongs to the root's persistent flags while BindViper is hooked on the
  // child, so this also shows that inherited flags are filled.
  ScopedEnv timeout("VARNEL_TIMEOUT", "30s");
  ScopedEnv tsa("VARNEL_TIMESTAMP_SERVER_URL", "https://tsa.test");
  ScopedEnv empty("VARNEL_CERTIFICATE", "");
  Tree t;
  ASSERT_TRUE(t.Run({"sign-blob", "--key", "cli.key", "blob"})) << t.err;
  EXPECT_EQ(t.log, (std::vector<std::string>{"root-pre", "run"}));
  EXPECT_EQ(t.sb.Key, "cli.key") << "the command line wins";
  EXPECT_FALSE(t.sb.Base64Output);
  EXPECT_EQ(t.ro.Timeout, 30s);
  EXPECT_EQ(t.sb.TSAServerURL, "https://tsa.test");
  EXPECT_EQ(t.sb.Cert, "") << "an empty variable counts as unset";
  // Cert would be empty both when the flag was skipped and when it was set to an empty string.
  // FlagChanged tells the two apart.
  EXPECT_FALSE(t.cmd->FlagChanged("certificate"));
  // A flag filled from the environment is marked as changed, just as if it had been typed. The
  // exact comparison of err that follows also proves that no warning was printed.
  EXPECT_TRUE(t.cmd->FlagChanged("b64"));
  // Deprecated flags set from the environment print their notice.
  EXPECT_EQ(t.err,
            "Flag --b64 has been deprecated, please use --bundle, which already base64 encodes "
            "content as appropriate\n");
}

// Both spellings of one variable are set, and the one that keeps the flag's hyphen is preferred
// over the one with an underscore.
TEST(BindViperTest, HyphenatedNameWinsAndTimeoutOnCommandLineWins) {
  ScopedEnv under("VARNEL_OUTPUT_SIGNATURE", "under.sig");
  ScopedEnv hyphen("VARNEL_OUTPUT-SIGNATURE", "hyphen.sig");
  ScopedEnv timeout("VARNEL_TIMEOUT", "30s");
  Tree t;
  // --timeout is a root flag given after the subcommand name. The 30s from the environment must
  // not overwrite the 1m typed here.
  ASSERT_TRUE(t.Run({"sign-blob", "--timeout", "1m", "blob"}));
  EXPECT_EQ(t.sb.OutputSignature, "hyphen.sig");
  EXPECT_EQ(t.ro.Timeout, 1min);
}

// A value that the flag cannot parse does not stop the command. The default stays, the flag is not
// marked as changed, and a warning names the variable, the expected type and the flag.
TEST(BindViperTest, RejectedValueWarnsWithoutTheValue) {
  // The text contains a recognisable marker, so the last check can prove that the warning does not
  // echo what the variable held, which might be a secret.
  ScopedEnv timeout("VARNEL_TIMEOUT", "s3cr3t-not-a-duration");
  ScopedEnv tlog("VARNEL_TLOG_UPLOAD", "nope");
  Tree t;
  ASSERT_TRUE(t.Run({"sign-blob", "blob"}));
  EXPECT_EQ(t.ro.Timeout, kDefaultTimeout);
  EXPECT_TRUE(t.sb.TlogUpload);
  EXPECT_FALSE(t.cmd->FlagChanged("timeout"));
  EXPECT_THAT(t.err,
              HasSubstr("WARNING: ignoring VARNEL_TIMEOUT: not a valid duration for --timeout\n"));
  EXPECT_THAT(
      t.err,
      HasSubstr("WARNING: ignoring VARNEL_TLOG_UPLOAD: not a valid bool for --tlog-upload\n"));
  EXPECT_THAT(t.err, ::testing::Not(HasSubstr("s3cr3t")));
}

// One flag of the exclusive pair comes from the environment and the other from the command line.
// The conflict is noticed only if flag groups are validated after BindViper has run; validated
// earlier, this command line would pass.
TEST(BindViperTest, EnvironmentSetFlagsCountForFlagGroups) {
  ScopedEnv use("VARNEL_USE_SIGNING_CONFIG", "true");
  Tree t;
  EXPECT_FALSE(t.Run({"sign-blob", "--signing-config", "sc.json", "blob"}));
  EXPECT_THAT(t.err,
              HasSubstr("if any flags in the group [use-signing-config signing-config] are set"));
  // The same command line succeeds once the variable is gone, which shows that the variable caused
  // the failure above.
  Tree alone;
  // Passing nullopt removes the variable, hiding the value set by use. Doing this after alone was
  // built is fine because registration does not read the environment.
  ScopedEnv unset("VARNEL_USE_SIGNING_CONFIG", std::nullopt);
  EXPECT_TRUE(alone.Run({"sign-blob", "--signing-config", "sc.json", "blob"})) << alone.err;
}

// For a flag that defaults to true, "false" must count as a real value rather than as nothing to
// apply. The "nope" case above is the counterpart: there the flag stays true.
TEST(BindViperTest, TlogUploadDefaultTrueSwitchedOffByEnvironment) {
  ScopedEnv tlog("VARNEL_TLOG_UPLOAD", "false");
  Tree t;
  ASSERT_TRUE(t.Run({"sign-blob", "blob"}));
  EXPECT_FALSE(t.sb.TlogUpload);
}

TEST(RootOptionsTest, FlagsAndNames) {
  EXPECT_EQ(flagToEnvVar("certificate-identity"), "VARNEL_CERTIFICATE_IDENTITY");
  EXPECT_EQ(flagToEnvVar("key"), "VARNEL_KEY");
  Tree t;
  // -d and -t are root shorthands, used here after the subcommand name.
  ASSERT_TRUE(t.Run({"sign-blob", "-d", "-t", "90s", "blob"}));
  EXPECT_TRUE(t.ro.Verbose);
  EXPECT_EQ(t.ro.Timeout, 90s);
  // The recorded default is text and stays at 3m0s even though this run has just set the timeout
  // to 90s.
  EXPECT_EQ(t.root->PersistentFlags().Lookup("timeout")->def_value, "3m0s");
}

TEST(RootOptionsTest, EnableExperimental) {
  // A value of nullopt means the variable is unset, which is a different case from set but empty.
  // Both give false, and so does "yes", while "TRUE" shows that upper case is accepted.
  struct Case {
    std::optional<std::string> value;
    bool want;
  } cases[] = {{std::nullopt, false}, {"", false}, {"yes", false},
               {"TRUE", true},        {"1", true}, {"0", false}};
  for (const auto& c : cases) {
    // Built anew on each pass, so a case sees its own setting and not that of the case before it.
    ScopedEnv e("VARNEL_EXPERIMENTAL", c.value);
    EXPECT_EQ(EnableExperimental(), c.want) << c.value.value_or("<unset>");
  }
}

TEST(VerifyOptionsTest, HashAlgorithmAndIdentities) {
  // A want of nullopt marks a name that must be rejected. The other rows show that surrounding
  // spaces and letter case are ignored and that an empty name selects SHA-256.
  struct Case {
    const char* name;
    std::optional<signature::Hash> want;
  } cases[] = {{" SHA384 ", signature::Hash::kSHA384},
               {"", signature::Hash::kSHA256},
               {"sha224", signature::Hash::kSHA224},
               {"md5", std::nullopt}};
  for (const auto& c : cases) {
    SignatureDigestOptions o;
    o.AlgorithmName = c.name;
    auto h = o.HashAlgorithm();
    if (c.want) {
      ASSERT_TRUE(h) << c.name;
      EXPECT_EQ(*h, *c.want);
    } else {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().message(), "unknown digest algorithm: md5");
    }
  }
  CertVerifyOptions cv;
  // Identities needs both an identity and an issuer and reports the missing identity first. Once
  // the regular expression is set, the complaint moves on to the issuer.
  EXPECT_THAT(cv.Identities().error().message(), HasSubstr("--certificate-identity or"));
  cv.CertIdentityRegexp = ".*@example.com";
  EXPECT_THAT(cv.Identities().error().message(), HasSubstr("--certificate-oidc-issuer or"));
  cv.CertOidcIssuer = "https://issuer.test";
  auto ids = cv.Identities();
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ((*ids)[0].SubjectRegExp, ".*@example.com");
  EXPECT_EQ((*ids)[0].Issuer, "https://issuer.test");
  // The pattern goes into SubjectRegExp alone; the exact Subject stays empty, so the two ways of
  // matching are not mixed.
  EXPECT_EQ((*ids)[0].Subject, "");
}

TEST(SigningOptionsTest, ClientSecretAndHelpTexts) {
  const std::string dir = ::testing::TempDir();
  const std::string good = dir + "/secret", bad = dir + "/bad-secret";
  // The spaces and the newline around the secret must be trimmed, since the expected result is the
  // bare "s3cret".
  std::ofstream(good) << "  s3cret\n";
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this file has to be refused.
  std::ofstream(bad) << "\xff\xfe";
  // An empty want marks the file that must fail.
  for (const auto& [path, want] :
       {std::pair<std::string, std::string>{good, "s3cret"}, {bad, ""}}) {
    auto c = std::make_unique<cli::Command>("x");
    SignBlobOptions o;
    o.AddFlags(*c);
    // Setting the path through the flag rather than the field also checks that the flag is bound
    // to the record that ClientSecret reads.
    ASSERT_TRUE(c->Flags().Set("oidc-client-secret-file", path));
    auto s = o.OIDC.ClientSecret();
    if (want.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), "OIDC client secret in file " + path + " not valid utf8");
    } else {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(*s, want);
    }
  }
  auto c = std::make_unique<cli::Command>("x");
  SignBlobOptions o;
  o.AddFlags(*c);
  const cli::Flag* alg = c->Flags().Lookup("signing-algorithm");
  EXPECT_EQ(alg->def_value, "ecdsa-sha2-256-nistp256");
  EXPECT_EQ(alg->usage,
            "signing algorithm to use for signing/hashing (allowed ecdsa-sha2-256-nistp256, "
            "ecdsa-sha2-384-nistp384, ecdsa-sha2-512-nistp521, rsa-sign-pkcs1-2048-sha256, "
            "rsa-sign-pkcs1-3072-sha256, rsa-sign-pkcs1-4096-sha256)");
  EXPECT_EQ(c->Flags().Lookup("key")->completion.words, std::vector<std::string>{"key"});
}

TEST(TablesTest, UserAgentCountsAndErrors) {
  // MatchesRegex has to match the whole string, so extra text before or after the agent also
  // fails.
  EXPECT_THAT(uaString(), ::testing::MatchesRegex("varnel/v[0-9.]+ \\(linux; (amd64|arm64)\\)"));
  // NOf counts the arguments that differ from their type's zero value: "a", true and 3 count,
  // while the empty string, false and 0 do not.
  EXPECT_EQ(NOf(std::string("a"), std::string(), true, false, 0, 3), 3);
  // The concrete type must survive inside the general error so that callers can recognise it with
  // As.
  EXPECT_NE(NewKeyParseError().As<KeyParseError>(), nullptr);
  EXPECT_EQ(NewPubKeyParseError().message(),
            "exactly one of: key reference (--key), certificate (--cert) or hardware token (--sk) "
            "must be "
            "provided");
}

// Every record registered on a fresh command: no flag name or shorthand
// twice, and the help texts that are computed at registration.
template <typename O>
std::unique_ptr<cli::Command> Registered(O& o) {
  // The flags write into o, so the caller has to keep o alive for as long as it parses with the
  // returned command.
  auto c = std::make_unique<cli::Command>("cmd");
  o.AddFlags(*c);
  return c;
}

template <typename O>
void ExpectUniqueFlags(const std::string& name) {
  O o;
  auto c = Registered(o);
  // Names and shorthands are tracked in separate sets because they are separate namespaces: -f and
  // a flag called --f would not clash.
  std::set<std::string> names, shorts;
  for (const auto& f : c->Flags().All()) {
    // insert reports false in second when the value was already there. EXPECT is used instead of
    // ASSERT so that one run lists all duplicates of a command.
    EXPECT_TRUE(names.insert(f->name).second) << name << ": --" << f->name << " twice";
    // Flags without a shorthand hold an empty string, and two of those would otherwise look like a
    // duplicate.
    if (!f->shorthand.empty()) {
      EXPECT_TRUE(shorts.insert(f->shorthand).second) << name << ": -" << f->shorthand << " twice";
    }
  }
}

// Many records embed others, such as the registry options, so two records that are fine alone can
// collide once combined on a command. Nothing enumerates the record types, so a new command needs
// its own line here.
TEST(FlagRecordsTest, NoCommandRegistersAFlagTwice) {
  ExpectUniqueFlags<SignOptions>("sign");
  ExpectUniqueFlags<SignBlobOptions>("sign-blob");
  ExpectUniqueFlags<AttestOptions>("attest");
  ExpectUniqueFlags<AttestBlobOptions>("attest-blob");
  ExpectUniqueFlags<VerifyOptions>("verify");
  ExpectUniqueFlags<VerifyAttestationOptions>("verify-attestation");
  ExpectUniqueFlags<VerifyBlobOptions>("verify-blob");
  ExpectUniqueFlags<VerifyBlobAttestationOptions>("verify-blob-attestation");
  ExpectUniqueFlags<VerifyDockerfileOptions>("dockerfile verify");
  ExpectUniqueFlags<AttachSignatureOptions>("attach signature");
  ExpectUniqueFlags<AttachSBOMOptions>("attach sbom");
  ExpectUniqueFlags<AttachAttestationOptions>("attach attestation");
  ExpectUniqueFlags<BundleCreateOptions>("bundle create");
  ExpectUniqueFlags<CleanOptions>("clean");
  ExpectUniqueFlags<CopyOptions>("copy");
  ExpectUniqueFlags<GenerateOptions>("generate");
  ExpectUniqueFlags<ImportKeyPairOptions>("import-key-pair");
  ExpectUniqueFlags<InitializeOptions>("initialize");
  ExpectUniqueFlags<LoadOptions>("load");
  ExpectUniqueFlags<PublicKeyOptions>("public-key");
  ExpectUniqueFlags<SigningConfigCreateOptions>("signing-config create");
  ExpectUniqueFlags<TrustedRootCreateOptions>("trusted-root create");
  ExpectUniqueFlags<TreeOptions>("tree");
  ExpectUniqueFlags<TriangulateOptions>("triangulate");
  ExpectUniqueFlags<UploadBlobOptions>("upload blob");
  ExpectUniqueFlags<UploadWASMOptions>("upload wasm");
}

TEST(FlagRecordsTest, DefaultsHintsAndComputedHelp) {
  using Kind = cli::CompletionHint::Kind;
  AttestOptions attest;
  auto a = Registered(attest);
  auto* entry = a->Flags().Lookup("pelto-entry-type");
  EXPECT_EQ(entry->def_value, "dsse");
  EXPECT_EQ(entry->completion.kind, Kind::kChoices);
  EXPECT_EQ(entry->completion.words, (std::vector<std::string>{"dsse", "intoto"}));
  EXPECT_THAT(entry->usage, ::testing::EndsWith("(dsse|intoto)"));
  EXPECT_FALSE(entry->deprecated.empty());
  // This flag is registered without help text, and the test fixes that as expected.
  EXPECT_EQ(a->Flags().Lookup("replace")->usage, "");
  EXPECT_EQ(a->Flags().Lookup("type")->def_value, "custom");
  EXPECT_EQ(a->Flags().Lookup("timestamp-client-key")->completion.kind, Kind::kDefault);

  AttestBlobOptions blob;
  auto ab = Registered(blob);
  EXPECT_EQ(ab->Flags().Lookup("key")->completion.words, std::vector<std::string>{"key"});
  EXPECT_EQ(ab->Flags().Lookup("output-certificate")->completion.words,
            (std::vector<std::string>{"cert", "crt", "pem"}));

  VerifyOptions verify;
  auto v = Registered(verify);
  // The same flag name completes different files per command: public keys (pub) for verify,
  // private keys (key) for attest-blob above, and no particular extension for verify-blob below.
  EXPECT_EQ(v->Flags().Lookup("key")->completion.words, std::vector<std::string>{"pub"});
  EXPECT_EQ(v->Flags().Lookup("output")->shorthand, "o");
  EXPECT_EQ(v->Flags().Lookup("max-workers")->def_value, "10");
  EXPECT_THAT(v->Flags().Lookup("signature-digest-algorithm")->usage,
              ::testing::EndsWith("(sha224|sha256|sha384|sha512)"));
  VerifyBlobOptions vb;
  EXPECT_EQ(Registered(vb)->Flags().Lookup("key")->completion.kind, Kind::kDefault);
  VerifyBlobAttestationOptions vba;
  // The lookup uses the exact camel-case spelling, unlike the hyphenated names around it. Renaming
  // the flag would break existing command lines.
  EXPECT_NE(Registered(vba)->Flags().Lookup("digestAlg"), nullptr);

  SignOptions sign;
  auto s = Registered(sign);
  EXPECT_EQ(s->Flags().Lookup("dravin-url")->def_value, publicinstance::kDefaultDravinURL);
  EXPECT_EQ(s->Flags().Lookup("recursive")->shorthand, "r");
  EXPECT_EQ(s->Flags().Lookup("registry-referrers-mode")->value->Type(), "registryReferrersMode");
  EXPECT_EQ(s->Flags().Lookup("annotations")->shorthand, "a");
  // sign and attest share this flag name but not its hint: the default kind here, no files on the
  // next line. Merging their registration would change one of them.
  EXPECT_EQ(s->Flags().Lookup("timestamp-server-url")->completion.kind, Kind::kDefault);
  EXPECT_EQ(a->Flags().Lookup("timestamp-server-url")->completion.kind, Kind::kNoFiles);
  EXPECT_EQ(ab->Flags().Lookup("hash")->completion.kind, Kind::kNoFiles);

  TrustedRootCreateOptions tr;
  auto t = Registered(tr);
  EXPECT_EQ(t->Flags().Lookup("pelto-url")->deprecated, "use --pelto instead");
  EXPECT_EQ(t->Flags().Lookup("dravin")->usage,
            "dravin service specification, as a comma-separated key-value list.\nRequired keys: "
            "url, certificate-chain (path to PEM-encoded certificate chain). Optional keys: "
            "start-time, end-time.");
  ImportKeyPairOptions imp;
  EXPECT_EQ(Registered(imp)->Flags().Lookup("output-key-prefix")->def_value, "import-varnel");
  GenerateKeyPairOptions gen;
  EXPECT_EQ(Registered(gen)->Flags().Lookup("output-key-prefix")->def_value, "varnel");
  CleanOptions clean;
  auto cl = Registered(clean);
  EXPECT_EQ(cl->Flags().Lookup("type")->def_value, "all");
  // The type name shows that the flag was registered through the validating CleanType value and
  // not as a plain string, which would accept any text.
  EXPECT_EQ(cl->Flags().Lookup("type")->value->Type(), "CLEAN_TYPE");
}

TEST(FlagHelpersTest, Annotations) {
  // A non-empty error marks a failing case. Otherwise a want of nullopt means that the map must be
  // absent, which differs from an empty map. The rows also fix that the last of two equal keys
  // wins and that an empty key is accepted.
  struct Case {
    std::vector<std::string> in;
    std::optional<std::map<std::string, std::string>> want;
    std::string error = "";
  } cases[] = {
      {{}, std::nullopt},
      {{"a=b", "c=d"}, std::map<std::string, std::string>{{"a", "b"}, {"c", "d"}}},
      {{"a=b", "a=c"}, std::map<std::string, std::string>{{"a", "c"}}},
      {{"=x"}, std::map<std::string, std::string>{{"", "x"}}},
      {{"a=b=c"}, std::nullopt, "unable to parse annotation: a=b=c"},
      {{"ok=1", "novalue"}, std::nullopt, "unable to parse annotation: novalue"},
  };
  for (const auto& c : cases) {
    AnnotationOptions o;
    o.Annotations = c.in;
    auto got = o.AnnotationsMap();
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got);
    // Presence is compared first, because the loop below dereferences the map and may only run
    // when there is one.
    ASSERT_EQ(got->Annotations.has_value(), c.want.has_value());
    if (!c.want) continue;
    std::map<std::string, std::string> texts;
    // The stored values are JSON values, so their text is taken out to compare them as plain
    // strings.
    for (const auto& [k, v] : *got->Annotations) texts[k] = v.text();
    EXPECT_EQ(texts, *c.want);
  }
}

TEST(FlagHelpersTest, SBOMMediaType) {
  struct Case {
    std::string path, type, format, want, error;
  } cases[] = {
      {"x.json", "spdx", "", "text/spdx+json", ""},
      {"x.json", "spdx", "text", "text/spdx+json", ""},
      {"x.spdx", "spdx", "", "text/spdx", ""},
      {"x.xml", "cyclonedx", "xml", "application/vnd.cyclonedx+xml", ""},
      {"x.xml", "cyclonedx", "json", "application/vnd.cyclonedx+json", ""},
      {"x", "syft", "", "application/vnd.syft+json", ""},
      {"x", "syft", "xml", "", R"(invalid SBOM input format: "xml", expected (json))"},
      {"x", "spdx", "xml", "", R"(invalid SBOM input format: "xml", expected (json|text))"},
      {"x", "cyclonedx", "text", "", R"(invalid SBOM input format: "text", expected (json|xml))"},
      {"x", "SPDX", "", "", R"(unknown SBOM type: "SPDX", expected (spdx|cyclonedx|syft))"},
  };
  for (const auto& c : cases) {
    AttachSBOMOptions o;
    o.SBOM = c.path;
    o.SBOMType = c.type;
    o.SBOMInputFormat = c.format;
    auto got = o.MediaType();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.type << " " << c.format;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.type << " " << c.format;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(FlagHelpersTest, CleanTypeAndReferrersMode) {
  std::string type = "all";
  CleanType ct(&type);
  EXPECT_TRUE(ct.Set("referrer"));
  EXPECT_EQ(ct.String(), "referrer");
  // Matching is case-sensitive, and a rejected value must leave the target as it was, which the
  // check of type below confirms.
  auto bad = ct.Set("Signature");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            R"(must be one of "signature", "attestation", "referrer", "sbom", or "all")");
  EXPECT_EQ(type, "referrer");

  std::string mode;
  RegistryReferrersMode m(&mode);
  {
    // The inner block limits this setting, so that the variable can be switched on for the same
    // object afterwards.
    ScopedEnv off("VARNEL_EXPERIMENTAL", std::nullopt);
    auto st = m.Set("oci-1-1");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "in order to use  mode \"oci-1-1\", you must set VARNEL_EXPERIMENTAL=1");
    EXPECT_TRUE(m.Set("legacy"));
    EXPECT_EQ(mode, "legacy");
  }
  ScopedEnv on("VARNEL_EXPERIMENTAL", "1");
  // m was built while the variable was unset and now accepts the value, so the variable is
  // consulted on each Set rather than once at construction.
  EXPECT_TRUE(m.Set("oci-1-1"));
  EXPECT_EQ(mode, "oci-1-1");
  // With the experimental switch on, the upper-case form is still refused, this time with the list
  // of accepted values.
  auto caps = m.Set("OCI-1-1");
  ASSERT_FALSE(caps);
  EXPECT_EQ(caps.error().message(), R"(must be one of "legacy", "oci-1-1")");

  RegistryOptions r;
  EXPECT_FALSE(r.NameOptions().insecure);
  r.AllowInsecure = true;
  EXPECT_FALSE(r.NameOptions().insecure) << "only --allow-http-registry allows plain HTTP";
  r.AllowHTTPRegistry = true;
  EXPECT_TRUE(r.NameOptions().insecure);
}

TEST(FlagHelpersTest, FilesAndPredicateTypes) {
  EXPECT_EQ(FileFromFlag("a.tar"), (FlagFile{"a.tar", std::nullopt}));
  // Without a slash only the operating system is filled in and the architecture stays empty. In
  // the next case the variant after the second slash and the text after the second colon are
  // dropped.
  EXPECT_EQ(FileFromFlag("a.tar:linux"), (FlagFile{"a.tar", FilePlatform{"linux", ""}}));
  EXPECT_EQ(FileFromFlag("a.tar:linux/arm64/v8:x"),
            (FlagFile{"a.tar", FilePlatform{"linux", "arm64"}}));
  FilesOptions one;
  // A single file may go without a platform; the requirement starts with the second file.
  one.Files = {"a.tar"};
  EXPECT_TRUE(one.Parse());
  FilesOptions two;
  two.Files = {"a.tar:linux/amd64", "b.tar:linux/amd64"};
  EXPECT_TRUE(two.Parse()) << "distinct platforms are not required here";
  EXPECT_EQ(two.String(), "a.tar:linux/amd64,b.tar:linux/amd64");
  two.Files = {"b.tar:linux/amd64", "a.tar"};
  auto bad = two.Parse();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "each file must include a unique platform, a.tar had no platform");

  // Known short names are replaced by their URI. Text with a scheme or a leading slash comes back
  // unchanged, and other text is refused.
  EXPECT_EQ(*ParsePredicateType("spdx"), "https://spdx.dev/Document");
  EXPECT_EQ(*ParsePredicateType("custom"), publicinstance::kCustomPredicateType);
  EXPECT_EQ(*ParsePredicateType("https://example.test/p/v1"), "https://example.test/p/v1");
  EXPECT_EQ(*ParsePredicateType("/abs/path"), "/abs/path");
  auto bad_type = ParsePredicateType("not a uri");
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error().message(), "invalid predicate type: not a uri");
  EXPECT_FALSE(ParsePredicateType("relative/path"));
}

}  // namespace
}  // namespace varnel::options
