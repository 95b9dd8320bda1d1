#include "trust/pkg/tuf/metadata/metadata.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <functional>
#include <string>

#include "internal/encoding/encoding.h"
#include "internal/openssl/owned.h"
#include "testing/test_files.h"
#include "internal/json/canonical.h"
#include "trust/pkg/tuf/metadata/trusted.h"

namespace varnel::tuf {
namespace {

// The repository under testdata/repo was written and signed by
// testdata/make_repo.py (securesystemslib); its metadata expires in 2099.
std::string Repo(const std::string& name) { return testfiles::ReadFile("testdata/repo/" + name); }

const Time kNow = std::chrono::sys_days(std::chrono::year(2030) / 1 / 1);

RootFetcher FromRepo(std::map<int64_t, std::string> names = {{2, "2.root.json"},
                                                             {3, "3.root.json"}}) {
  return [names](int64_t version) -> Result<std::optional<std::string>> {
    auto it = names.find(version);
    if (it == names.end()) return std::optional<std::string>();
    return std::optional<std::string>(Repo(it->second));
  };
}

TrustedMetadata Trusted() {
  auto t = TrustedMetadata::New(Repo("1.root.json"), kNow);
  EXPECT_TRUE(t) << t.error().message();
  return std::move(*t);
}

TEST(TrustedMetadataTest, PythonSignedRepositoryVerifies) {
  TrustedMetadata t = Trusted();
  EXPECT_EQ(t.root().version, 1);
  ASSERT_TRUE(RotateRoot(t, FromRepo()));
  EXPECT_EQ(t.root().version, 3);
  EXPECT_EQ(t.root().roles.at("root").threshold, 1);
  EXPECT_TRUE(t.root().consistent_snapshot);
  // Timestamp (ecdsa P-256), snapshot (RSA-PSS), targets at threshold 2
  // (ed25519 and ecdsa P-384), a delegated role (ed25519).
  ASSERT_TRUE(t.UpdateTimestamp(Repo("timestamp.json")));
  ASSERT_TRUE(t.UpdateSnapshot(Repo("snapshot.json")));
  auto st = t.UpdateTargets(Repo("targets.json"));
  ASSERT_TRUE(st) << st.error().message();
  st = t.UpdateDelegatedTargets(Repo("deleg.json"), "deleg", "targets");
  ASSERT_TRUE(st) << st.error().message();

  const Targets* top = t.targets();
  ASSERT_NE(top, nullptr);
  const TargetInfo& file = top->targets.at("file.txt");
  EXPECT_TRUE(VerifyTargetFile(file, Repo("targets/file.txt"), "file.txt"));
  ASSERT_TRUE(file.custom.has_value());
  EXPECT_EQ(file.custom->FindExact("note")->text(), "plain");
  const DelegatedRole* d = top->delegations->Find("deleg");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->terminating);
  EXPECT_TRUE(d->IsDelegatedPath("sub/file.txt"));
  EXPECT_FALSE(d->IsDelegatedPath("sub/dir/file.txt"));
  EXPECT_FALSE(d->IsDelegatedPath("file.txt"));
  EXPECT_TRUE(t.targets("deleg")->targets.contains("sub/file.txt"));
}

TEST(TrustedMetadataTest, RotationStopsAtTheCap) {
  TrustedMetadata t = Trusted();
  ASSERT_TRUE(RotateRoot(t, FromRepo(), 1));
  EXPECT_EQ(t.root().version, 2);
  // The next update goes on from there.
  ASSERT_TRUE(RotateRoot(t, FromRepo(), 1));
  EXPECT_EQ(t.root().version, 3);
}

Status Load(const std::string& root_file) {
  auto t = TrustedMetadata::New(Repo(root_file), kNow);
  if (!t) return Fail(t.error());
  return {};
}

void UpToSnapshot(TrustedMetadata& t) {
  EXPECT_TRUE(t.UpdateTimestamp(Repo("timestamp.json")));
  EXPECT_TRUE(t.UpdateSnapshot(Repo("snapshot.json")));
}

// Every row is an attack on a client holding root version 1 (or the state
// the row builds first, or on loading a root); each must be refused with the named sentinel and
// a text saying what was wrong.
TEST(TrustedMetadataTest, AttacksAreRefused) {
  auto targets_attack = [](std::string file) {
    return [=](TrustedMetadata& t) {
      UpToSnapshot(t);
      return t.UpdateTargets(Repo(file));
    };
  };
  struct Case {
    const char* name;
    std::function<Status(TrustedMetadata&)> run;
    const Error& sentinel;
    const char* text;
  };
  const Case cases[] = {
      {"expired timestamp",
       [](TrustedMetadata& t) { return t.UpdateTimestamp(Repo("attack-timestamp-expired.json")); },
       ErrExpired(), "timestamp metadata version 3 expired"},
      {"timestamp rolled back",
       [](TrustedMetadata& t) {
         EXPECT_TRUE(t.UpdateTimestamp(Repo("timestamp.json")));
         return t.UpdateTimestamp(Repo("attack-timestamp-rollback.json"));
       },
       ErrRollback(), "timestamp version 1 where at least 2 was expected"},
      {"timestamp signed by the snapshot key",
       [](TrustedMetadata& t) {
         return t.UpdateTimestamp(Repo("attack-timestamp-wrong-key.json"));
       },
       ErrThreshold(),
       "timestamp metadata: 0 valid signature(s) by distinct timestamp keys, threshold 1"},
      {"targets below threshold", targets_attack("attack-targets-one-signature.json"),
       ErrThreshold(),
       "targets metadata: 1 valid signature(s) by distinct targets keys, threshold 2"},
      {"one key's signature twice", targets_attack("attack-targets-same-key-twice.json"),
       ErrThreshold(), "signed more than once and counts once"},
      {"signature under an unknown key id", targets_attack("attack-targets-wrong-keyid.json"),
       ErrThreshold(), "1 valid signature(s)"},
      {"signature under another key's id", targets_attack("attack-targets-keyid-of-other-key.json"),
       ErrThreshold(), "1 valid signature(s)"},
      {"tampered targets", targets_attack("attack-targets-tampered.json"), ErrThreshold(),
       "0 valid signature(s)"},
      {"targets version not the one snapshot lists",
       targets_attack("attack-targets-unlisted-version.json"), ErrRollback(),
       "targets version 2 where exactly 1 was expected"},
      {"snapshot not matching the timestamp's hashes",
       [](TrustedMetadata& t) {
         EXPECT_TRUE(t.UpdateTimestamp(Repo("timestamp.json")));
         // Same signed content, one more byte of white space.
         return t.UpdateSnapshot(Repo("snapshot.json") + "\n");
       },
       ErrLengthOrHash(), "snapshot: length"},
      {"rotated root signed only by the new keys",
       [](TrustedMetadata& t) { return t.UpdateRoot(Repo("attack-root-new-keys-only.json")); },
       ErrThreshold(), "new root version 2 is not signed by the trusted root keys"},
      {"root skipping a version",
       [](TrustedMetadata& t) { return t.UpdateRoot(Repo("attack-root-skips-version.json")); },
       ErrRollback(), "new root version 3 where exactly 2 was expected"},
      {"rotation to an expired root",
       [](TrustedMetadata& t) {
         return RotateRoot(t, FromRepo({{2, "attack-root-expired.json"}}));
       },
       ErrExpired(), "root metadata version 2 expired"},
      {"target content changed",
       [](TrustedMetadata& t) {
         EXPECT_TRUE(RotateRoot(t, FromRepo()));
         UpToSnapshot(t);
         EXPECT_TRUE(t.UpdateTargets(Repo("targets.json")));
         return VerifyTargetFile(t.targets()->targets.at("file.txt"), "hello tuf!", "file.txt");
       },
       ErrLengthOrHash(), "file.txt: sha256 hash does not match"},
      {"root key under an id that is not its hash",
       [](TrustedMetadata&) { return Load("attack-root-wrong-keyid.json"); }, ErrKeyID(),
       "key id 0000000000000000000000000000000000000000000000000000000000000000 is not the "
       "SHA-256"},
      {"root with threshold 0",
       [](TrustedMetadata&) { return Load("attack-root-threshold-zero.json"); }, ErrMalformed(),
       "\"threshold\" must be an integer of at least 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustedMetadata t = Trusted();
    auto st = c.run(t);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(c.sentinel)) << st.error().message();
    EXPECT_NE(st.error().message().find(c.text), std::string::npos) << st.error().message();
  }
}

// Documents refused for expiry still bar older ones; nothing builds on them.
TEST(TrustedMetadataTest, RefusedButSignedDocumentsStayTheRollbackReference) {
  TrustedMetadata t = Trusted();
  auto st = t.UpdateTimestamp(Repo("attack-timestamp-expired.json"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrExpired()));
  st = t.UpdateSnapshot(Repo("snapshot.json"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrExpired()));
  // Version 2 is below the expired version 3.
  st = t.UpdateTimestamp(Repo("timestamp.json"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrRollback()));
}

TEST(TrustedMetadataTest, CachedSnapshotNeedsNoHashMatch) {
  TrustedMetadata t = Trusted();
  ASSERT_TRUE(t.UpdateTimestamp(Repo("timestamp.json")));
  // Not the bytes the timestamp lists, but signed: fine as the cached copy.
  const std::string cached = Repo("snapshot.json") + "\n";
  EXPECT_FALSE(t.UpdateSnapshot(cached));
  auto st = t.UpdateSnapshot(cached, true);
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(t.UpdateSnapshot(Repo("snapshot.json")));
  EXPECT_TRUE(t.UpdateTargets(Repo("targets.json")));
}

TEST(TrustedMetadataTest, FindTargetWalksDelegations) {
  TrustedMetadata t = Trusted();
  UpToSnapshot(t);
  ASSERT_TRUE(t.UpdateTargets(Repo("targets.json")));
  std::vector<std::string> fetched;
  std::string deleg = Repo("deleg.json");
  DelegatedFetcher fetch = [&](std::string_view role) -> Result<std::string> {
    fetched.emplace_back(role);
    return deleg;
  };
  // Listed by the top-level role: no delegation is fetched.
  auto top = FindTarget(t, "file.txt", fetch);
  ASSERT_TRUE(top && *top);
  EXPECT_TRUE(fetched.empty());
  // Outside every delegation's paths.
  auto none = FindTarget(t, "other/file.txt", fetch);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(fetched.empty());
  // The role budget stops before the delegated role.
  auto capped = FindTarget(t, "sub/file.txt", fetch, 1);
  ASSERT_TRUE(capped);
  EXPECT_FALSE(*capped);
  // A delegated role that does not verify ends the search with its error.
  deleg = Repo("targets.json");
  auto bad = FindTarget(t, "sub/file.txt", fetch);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrThreshold())) << bad.error().message();
  deleg = Repo("deleg.json");
  auto found = FindTarget(t, "sub/file.txt", fetch);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->length, 10);
  EXPECT_EQ(fetched, (std::vector<std::string>{"deleg", "deleg"}));
  // Now trusted: not fetched again.
  ASSERT_TRUE(FindTarget(t, "sub/file.txt", fetch));
  EXPECT_EQ(fetched.size(), 2u);
}

TEST(TrustedMetadataTest, SameTimestampIsNothingNew) {
  TrustedMetadata t = Trusted();
  ASSERT_TRUE(t.UpdateTimestamp(Repo("timestamp.json")));
  auto st = t.UpdateTimestamp(Repo("timestamp.json"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrSameVersion()));
  EXPECT_EQ(t.timestamp()->version, 2);
}

TEST(MetadataTest, CommonMembersFollowThePinnedRules) {
  const std::string ok = R"("_type":"snapshot","version":1,"expires":"2030-01-01T00:00:00Z")";
  struct Case {
    std::string body;
    const char* text;  // nullptr: parses
  };
  const Case cases[] = {
      {R"({"spec_version":"1.0.31",)" + ok + "}", nullptr},
      {R"({"spec_version":"1.0",)" + ok + "}", nullptr},
      {R"({"spec_version":"2.0.0",)" + ok + "}", "unsupported spec_version \"2.0.0\""},
      {R"({"spec_version":"1",)" + ok + "}", "unsupported spec_version"},
      {R"({"spec_version":"1.0.x",)" + ok + "}", "unsupported spec_version"},
      {R"({"spec_version":"1.0","_type":"snapshot","version":0,"expires":"2030-01-01T00:00:00Z"})",
       "\"version\" must be an integer of at least 1"},
      {R"({"spec_version":"1.0","_type":"snapshot","version":1.0,"expires":"2030-01-01T00:00:00Z"})",
       "\"version\" must be an integer"},
      {R"({"spec_version":"1.0","_type":"snapshot","version":1,"expires":"2030-01-01T00:00:00+01:00"})",
       "is not of the form YYYY-MM-DDTHH:MM:SSZ"},
      {R"({"spec_version":"1.0","_type":"snapshot","version":1,"expires":"2030-02-30T00:00:00Z"})",
       "is not of the form"},
      {R"({"spec_version":"1.0","_type":"snapshot","version":"1","expires":"2030-01-01T00:00:00Z"})",
       "\"version\" has the wrong JSON type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto v = ParseJson(c.body);
    ASSERT_TRUE(v);
    auto common = ParseCommon(*v);
    if (c.text == nullptr) {
      ASSERT_TRUE(common) << common.error().message();
      EXPECT_TRUE(common->IsExpired(std::chrono::sys_days(std::chrono::year(2030) / 1 / 1)));
      EXPECT_FALSE(common->IsExpired(kNow - std::chrono::seconds(1)));
      continue;
    }
    ASSERT_FALSE(common);
    EXPECT_TRUE(common.error().Is(ErrMalformed()));
    EXPECT_NE(common.error().message().find(c.text), std::string::npos) << common.error().message();
  }
}

TEST(MetadataTest, WrongRoleTypeIsRefused) {
  auto env = ParseEnvelope(Repo("snapshot.json"));
  ASSERT_TRUE(env);
  auto as_targets = ParseTargets(env->signed_body);
  ASSERT_FALSE(as_targets);
  EXPECT_NE(as_targets.error().message().find(
                "metadata of type \"snapshot\" where \"targets\" was expected"),
            std::string::npos);
}

TEST(MetadataTest, EnvelopeShape) {
  struct Case {
    const char* doc;
    const char* text;
  };
  const Case cases[] = {
      {R"({"signed":{},"signed":{},"signatures":[]})", "member \"signed\" appears more than once"},
      {R"({"signed":{},"signatures":[{"keyid":"a","keyid":"b","sig":""}]})",
       "member \"keyid\" appears more than once"},
      {R"({"signed":{"n":1.5},"signatures":[]})", "is not an integer"},
      {R"({"signed":[],"signatures":[]})", "\"signed\" has the wrong JSON type"},
      {R"({"signed":{}})", "missing \"signatures\""},
      {R"({"signed":{},"signatures":[{"keyid":"a"}]})", "missing \"sig\""},
  };
  for (const auto& c : cases) {
    auto env = ParseEnvelope(c.doc);
    ASSERT_FALSE(env) << c.doc;
    EXPECT_TRUE(env.error().Is(ErrMalformed())) << env.error().message();
    EXPECT_NE(env.error().message().find(c.text), std::string::npos) << env.error().message();
  }
}

TEST(MetadataTest, FileNames) {
  EXPECT_EQ(MetadataFileName("snapshot", 42, true), "42.snapshot.json");
  EXPECT_EQ(MetadataFileName("snapshot", 42, false), "snapshot.json");
  EXPECT_EQ(MetadataFileName("timestamp", 0, true), "timestamp.json");
  EXPECT_EQ(TargetFileName("a/b/file.txt", "abc"), "a/b/abc.file.txt");
  EXPECT_EQ(TargetFileName("file.txt", "abc"), "abc.file.txt");
}

TEST(MetadataTest, DelegatedPathPatterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"*", "file", true},
      {"*", "dir/file", false},
      {"dir/*", "dir/file", true},
      {"dir/*.txt", "dir/a.txt", true},
      {"dir/?.txt", "dir/ab.txt", false},
      {"a/*/c", "a/b/c", true},
      {"dir/", "dir/file", false},
  };
  for (const auto& c : cases) {
    DelegatedRole r;
    r.paths = {c.pattern};
    EXPECT_EQ(r.IsDelegatedPath(c.path), c.match) << c.pattern << " " << c.path;
  }
  DelegatedRole hashed;
  // SHA-256("file") = 3b9c358f...
  hashed.path_hash_prefixes = {"3b9c"};
  EXPECT_TRUE(hashed.IsDelegatedPath("file"));
  EXPECT_FALSE(hashed.IsDelegatedPath("other"));
}

}  // namespace
}  // namespace varnel::tuf

namespace varnel::tuf {
namespace {

std::string Sha256HexOf(std::string_view data) {
  unsigned char out[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(out), n));
}

std::string RsaPem(int bits) {
  openssl::EvpPkeyPtr key(EVP_RSA_gen(bits));
  openssl::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, n);
}

// A key object with the given members, parsed under its correct id.
Result<Key> KeyOf(std::string_view keytype, std::string_view scheme, std::string_view pub) {
  JsonValue obj = JsonValue::Object(
      {{"keytype", JsonValue::String(std::string(keytype))},
       {"scheme", JsonValue::String(std::string(scheme))},
       {"keyval", JsonValue::Object({{"public", JsonValue::String(std::string(pub))}})}});
  return Key::Parse(Sha256HexOf(*EncodeCanonical(obj)), obj);
}

TEST(KeyTest, TypesAndSchemes) {
  // Public values of the repository's keys.
  auto root = ParseRoot(ParseEnvelope(Repo("1.root.json"))->signed_body);
  ASSERT_TRUE(root);
  std::string ed25519, p256;
  for (const auto& [id, key] : root->keys) {
    auto env = ParseEnvelope(Repo("1.root.json"));
    const JsonValue* pub =
        env->signed_body.FindExact("keys")->FindExact(id)->FindExact("keyval")->FindExact("public");
    if (key.scheme() == "ed25519") ed25519 = pub->text();
    if (key.scheme() == "ecdsa-sha2-nistp256") p256 = pub->text();
  }
  ASSERT_FALSE(ed25519.empty() || p256.empty());
  struct Case {
    const char* keytype;
    const char* scheme;
    std::string pub;
    const char* text;  // nullptr: accepted
  };
  const Case cases[] = {
      {"ed25519", "ed25519", ed25519, nullptr},
      {"ecdsa", "ecdsa-sha2-nistp256", p256, nullptr},
      {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256", p256, nullptr},
      {"rsa", "rsassa-pss-sha256", RsaPem(2048), nullptr},
      {"ecdsa", "ecdsa-sha2-nistp384", p256, "is not on the scheme's curve"},
      {"rsa", "rsassa-pss-sha256", p256, "holds a key of another algorithm"},
      {"rsa", "rsassa-pss-sha256", RsaPem(1024), "RSA key of 1024 bits is below 2048"},
      {"rsa", "rsa-pkcs1v15-sha256", RsaPem(2048), "unsupported key type \"rsa\" with scheme"},
      {"ed25519", "ecdsa-sha2-nistp256", ed25519, "ed25519 key with scheme"},
      {"ed25519", "ed25519", ed25519.substr(2), "ed25519 key is not 32 bytes of hex"},
      {"ecdsa", "ecdsa-sha2-nistp256", "not PEM", "reading PEM public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keytype) + " " + c.scheme + " " + (c.text ? c.text : ""));
    auto key = KeyOf(c.keytype, c.scheme, c.pub);
    if (c.text == nullptr) {
      ASSERT_TRUE(key) << key.error().message();
      EXPECT_TRUE(key->PkixDer());
      EXPECT_FALSE(key->Verify("message", std::string(128, '0')));
      continue;
    }
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().message().find(c.text), std::string::npos) << key.error().message();
  }
  // The id must be the hash of the key object as written, every member
  // included.
  auto ok = KeyOf("ed25519", "ed25519", ed25519);
  ASSERT_TRUE(ok);
  JsonValue with_extra = JsonValue::Object(
      {{"keytype", JsonValue::String("ed25519")},
       {"scheme", JsonValue::String("ed25519")},
       {"keyval", JsonValue::Object({{"public", JsonValue::String(ed25519)}})},
       {"keyid_hash_algorithms", JsonValue::Array({JsonValue::String("sha256")})}});
  auto moved = Key::Parse(ok->id(), with_extra);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Is(ErrKeyID()));
}

}  // namespace
}  // namespace varnel::tuf
