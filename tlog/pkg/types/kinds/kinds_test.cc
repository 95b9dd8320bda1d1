/*
 * Takes each kind from fixture properties to its golden canonical body, first directly through the
 * kind registry and then through a client and a loopback log. Cases supplies the inputs for both
 * tests: NewProposedEntry builds the proposal, an entry is read back from it, and Canonicalize
 * gives the body to compare. Two further tests cover the front-ends' version lookup with its error
 * texts, and the intoto proposal that carries several versions. The fixture registers the kinds
 * before each test, as the lookups depend on it.
 */
#include "tlog/pkg/types/kinds/kinds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "internal/encoding/encoding.h"
#include "internal/merkle/merkle.h"
#include "testing/fake_pelto_log.h"
#include "testing/test_files.h"
#include "tlog/pkg/client/pelto_client.h"
#include "tlog/pkg/generated/models/search_index.h"
#include "tlog/pkg/pki/pkitypes/pkitypes.h"
#include "tlog/pkg/types/intoto/intoto.h"
#include "tlog/pkg/types/types.h"
#include "tlog/pkg/types/typestest.h"

namespace varnel::types::kinds {
namespace {

// The fixtures of the kind versions' own tests.
std::string Read(const std::string& path) { return testfiles::ReadFile("../" + path); }

// One row of the table that both golden tests run. props is a function so that building the table,
// which Cases().size() also does, reads no fixture files.
struct KindCase {
  const char* name;
  std::string kind;
  // Empty leaves the choice of version to NewProposedEntry, and the round-trip test then skips its
  // APIVersion check.
  std::string version;
  std::function<ArtifactProperties()> props;
  std::string golden;
  // Whether the stored body can be canonicalised again (peltod cannot:
  // its artifact is gone).
  bool recanonicalizes = true;
};

std::vector<KindCase> Cases() {
  const std::string hp = "hashedpeltod/v0.0.1/testdata/";
  const std::string pd = "peltod/v0.0.1/testdata/";
  const std::string ds = "dsse/v0.0.1/testdata/";
  // ds is captured by value in both lambdas because the inner one is returned and runs after Cases
  // has ended.
  auto envelope = [ds](std::vector<std::string> keys) {
    return [ds, keys] {
      ArtifactProperties p;
      p.ArtifactBytes = Read(ds + "intoto_two_keys.json");
      for (const auto& k : keys) p.PublicKeyBytes.push_back(Read(ds + k));
      return p;
    };
  };
  // The intoto 0.0.1 row passes one key, as that version takes only one, while dsse and intoto
  // 0.0.2 pass two for the same envelope.
  return {
      {"hashedpeltod", "hashedpeltod", "",
       [hp] {
         ArtifactProperties p;
         p.PKIFormat = "x509";
         p.ArtifactHash = "sha256:" + pki::Sha256Hex(Read(hp + "artifact.txt"));
         p.SignatureBytes = Read(hp + "artifact.sha256.sig");
         p.PublicKeyBytes = {Read(hp + "ec_cert.pem")};
         return p;
       },
       hp + "canonical_ec_sha256.json"},
      {"peltod", "peltod", "",
       [pd] {
         ArtifactProperties p;
         p.PKIFormat = "ssh";
         p.ArtifactBytes = Read(pd + "artifact.txt");
         p.SignatureBytes = Read(pd + "artifact.txt.sshsig");
         p.PublicKeyBytes = {Read(pd + "ssh.pub")};
         return p;
       },
       pd + "canonical_ssh.json", false},
      {"dsse", "dsse", "", envelope({"a_pub.pem", "b_cert.pem"}),
       ds + "canonical_intoto_two_keys.json"},
      {"intoto 0.0.1", "intoto", "0.0.1", envelope({"b_cert.pem"}),
       "intoto/v0.0.1/testdata/canonical_intoto_two_keys.json"},
      {"intoto 0.0.2", "intoto", "0.0.2", envelope({"a_pub.pem", "b_cert.pem"}),
       "intoto/v0.0.2/testdata/canonical_intoto_two_keys.json"},
  };
}

// What the log stores for a proposed entry: the kind's canonical body.
Result<std::string> CanonicalBody(std::string_view proposed_json) {
  // The proposal stays owned by this local, so the raw pointer handed to UnmarshalEntry is valid
  // for the whole call. An error at any stage is returned in place of a body, which lets the log
  // refuse the entry.
  auto proposed = models::UnmarshalProposedEntry(proposed_json);
  if (!proposed) return Fail(proposed.error());
  auto entry = UnmarshalEntry(proposed->get());
  if (!entry) return Fail(entry.error());
  return (*entry)->Canonicalize(Context::Background());
}

class KindsTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterKinds(); }
};

// Follows a case through proposal, read-back entry, canonical body and the entry read from that
// body, checking that the artifact hash stays the same to the end.
TEST_F(KindsTest, EveryKindRoundTripsToItsGolden) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto proposed = NewProposedEntry(Context::Background(), c.kind, c.version, c.props());
    ASSERT_TRUE(proposed) << proposed.error().message();
    EXPECT_EQ((*proposed)->Kind(), c.kind);
    auto entry = typestest::ReadBack(**proposed);
    ASSERT_TRUE(entry) << entry.error().message();
    if (!c.version.empty()) {
      EXPECT_EQ((*entry)->APIVersion(), c.version);
    }
    // Has to be asked before Canonicalize: for peltod that call drops the artifact from the entry,
    // after which Insertable reports missing data content.
    EXPECT_TRUE((*entry)->Insertable());
    auto body = (*entry)->Canonicalize(Context::Background());
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, Read(c.golden));

    auto hash = (*entry)->ArtifactHash();
    ASSERT_TRUE(hash) << hash.error().message();
    auto keys = (*entry)->IndexKeys();
    ASSERT_TRUE(keys) << keys.error().message();
    // A search by artifact hash can find the entry only if this very string is among its index
    // keys.
    EXPECT_NE(std::find(keys->begin(), keys->end(), *hash), keys->end()) << *hash;

    auto logged = typestest::ReadCanonical(*body);
    ASSERT_TRUE(logged) << logged.error().message();
    EXPECT_EQ(*(*logged)->ArtifactHash(), *hash);
    EXPECT_TRUE((*logged)->Verifiers());
    if (c.recanonicalizes) {
      EXPECT_EQ(*(*logged)->Canonicalize(Context::Background()), *body);
    }
  }
}

// Checks each stored body three ways: as returned on creation, as fetched by UUID, and by finding
// its UUID through the index. The goldens are those of the round-trip test, so the log must store
// exactly what Canonicalize gives.
TEST_F(KindsTest, LoopbackLogStoresCanonicalBodiesOfEveryKind) {
  FakePeltoLogOptions options;
  options.canonicalize = CanonicalBody;
  auto log = FakePeltoLog::Start(options);
  ASSERT_TRUE(log) << log.error().message();
  auto pelto = client::GetPeltoClient((*log)->url(), {});
  ASSERT_TRUE(pelto) << pelto.error().message();

  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto proposed = NewProposedEntry(Context::Background(), c.kind, c.version, c.props());
    ASSERT_TRUE(proposed) << proposed.error().message();
    auto params = client::entries::NewCreateLogEntryParams();
    params.SetProposedEntry(*proposed);
    auto created = (*pelto)->Entries->CreateLogEntry(&params);
    ASSERT_TRUE(created) << created.error().message();
    const std::string uuid = (*created)->ETag;
    const std::string golden = Read(c.golden);
    // Only the tail of the UUID is compared with the leaf hash, so anything in front of it is left
    // open.
    EXPECT_TRUE(uuid.ends_with(HexEncode(merkle::LeafHash(golden)))) << uuid;
    const auto& stored = (*created)->Payload.at(uuid);
    EXPECT_EQ(*Base64Decode(stored.Body->text()), golden);

    // Proposing it again finds the same leaf.
    auto again = (*pelto)->Entries->CreateLogEntry(&params);
    ASSERT_FALSE(again);
    // As gives null for another error type, so this tells a duplicate from an unrelated failure.
    EXPECT_NE(again.error().As<client::entries::CreateLogEntryConflict>(), nullptr);

    auto fetched = (*pelto)->Entries->GetLogEntryByUUID(
        &client::entries::NewGetLogEntryByUUIDParams().WithEntryUUID(uuid));
    ASSERT_TRUE(fetched) << fetched.error().message();
    const std::string body = *Base64Decode((*fetched)->Payload.at(uuid).Body->text());
    EXPECT_EQ(body, golden);

    // The entry read back names the artifact hash the index finds it by.
    auto entry = typestest::ReadCanonical(body);
    ASSERT_TRUE(entry) << entry.error().message();
    auto query = std::make_shared<models::SearchIndex>();
    query->Hash = *(*entry)->ArtifactHash();
    auto found =
        (*pelto)->Index->SearchIndex(&client::index::NewSearchIndexParams().WithQuery(query));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_NE(std::find((*found)->Payload.begin(), (*found)->Payload.end(), uuid),
              (*found)->Payload.end());
  }
  // Five cases were each proposed twice, and the ten calls must leave five entries: the conflicts
  // added nothing.
  EXPECT_EQ((*log)->size(), Cases().size());

  // An entry whose signature does not verify is refused by the log.
  auto bad = Cases()[0].props();
  bad.ArtifactHash = "sha256:" + std::string(64, '0');
  bad.PKIFormat = "x509";
  models::Hashedpeltod forged;
  forged.APIVersion = "0.0.1";
  // The spec is assembled as JSON by hand, so it reaches the log without passing through
  // NewProposedEntry. Its digest has the right form, 64 hex digits, but is not that of the
  // artifact the fixture's signature was made for.
  forged.Spec = models::SpecValue(*ParseJson(
      R"({"data":{"hash":{"algorithm":"sha256","value":")" + std::string(64, '0') +
      R"("}},"signature":{"content":")" + Base64Encode(*bad.SignatureBytes) +
      R"(","publicKey":{"content":")" + Base64Encode(bad.PublicKeyBytes[0]) + R"("}}})"));
  auto params = client::entries::NewCreateLogEntryParams();
  params.SetProposedEntry(std::make_shared<models::Hashedpeltod>(forged));
  EXPECT_FALSE((*pelto)->Entries->CreateLogEntry(&params));
  EXPECT_EQ((*log)->size(), Cases().size());
}

// A proposal that claims whichever kind it is given but is none of the generated models.
// UnmarshalEntry finds a front-end by the claimed kind, so each front-end's own type check has to
// refuse it.
class OtherEntry final : public models::ProposedEntry {
 public:
  explicit OtherEntry(std::string kind) : kind_(std::move(kind)) {}
  Status ContextValidate(const ValidationContext& = {},
                         const FormatRegistry* = nullptr) const override {
    return {};
  }
  std::string Kind() const override { return kind_; }
  void SetKind(std::string_view) override {}
  Status Validate(const FormatRegistry* = nullptr) const override { return {}; }
  Result<std::string> MarshalJSON() const override { return std::string("{}"); }

 private:
  std::string kind_;
};

TEST_F(KindsTest, FrontEnds) {
  struct Case {
    const char* kind;
    const char* wrong_type;
    const char* create_prefix;
  };
  // Both texts are matched exactly. create_prefix goes in front of a lookup message that has the
  // same wording for all four kinds.
  const Case cases[] = {
      {"dsse", "cannot unmarshal non-DSSE types", "fetching DSSE version implementation: "},
      {"hashedpeltod", "cannot unmarshal non-hashed Peltod types: hashedpeltod",
       "fetching hashed Peltod version implementation: "},
      {"intoto", "cannot unmarshal non-Intoto types", "fetching Intoto version implementation: "},
      {"peltod", "cannot unmarshal non-Peltod types", "fetching Peltod version implementation: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto type = (*LookupKind(c.kind))();
    EXPECT_TRUE(type->IsSupportedVersion("0.0.1"));
    EXPECT_EQ(type->IsSupportedVersion("0.0.2"), std::string(c.kind) == "intoto");
    OtherEntry other(c.kind);
    EXPECT_EQ(UnmarshalEntry(&other).error().message(), c.wrong_type);
    auto missing = NewProposedEntry(Context::Background(), c.kind, "0.0.3", {});
    // For dsse this expects "fetching DSSE version implementation: dsse implementation for version
    // '0.0.3' not found: unable to locate entry for version 0.0.3". The empty properties do not
    // matter, since the version lookup fails first.
    EXPECT_EQ(missing.error().message(),
              fmt::format("{}{} implementation for version '0.0.3' not found: unable to locate "
                          "entry for version 0.0.3",
                          c.create_prefix, c.kind));
    // A shortened or v-prefixed version is not accepted in place of 0.0.1; just the failure is
    // checked, not its text.
    EXPECT_FALSE(NewProposedEntry(Context::Background(), c.kind, "1", {}));
    EXPECT_FALSE(NewProposedEntry(Context::Background(), c.kind, "v0.0.1", {}));
  }
  auto intoto = (*LookupKind("intoto"))();
  EXPECT_EQ(intoto->DefaultVersion(), "0.0.2");
  EXPECT_EQ(intoto->SupportedVersions(), (std::vector<std::string>{"0.0.2", "0.0.1"}));
  EXPECT_EQ((*LookupKind("hashedpeltod"))()->DefaultVersion(), "0.0.1");
  EXPECT_EQ(NewProposedEntry(Context::Background(), "hashedpeltod", "0.0.2", {}).error().message(),
            "fetching hashed Peltod version implementation: hashedpeltod implementation for "
            "version '0.0.2' not found: unable to locate entry for version 0.0.2");
}

// An empty version for intoto yields a chain of proposals, default first, which is walked with
// HasNext and GetNext.
TEST_F(KindsTest, IntotoWithoutVersionProposesEveryVersion) {
  const std::string ds = "dsse/v0.0.1/testdata/";
  ArtifactProperties p;
  p.ArtifactBytes = Read(ds + "plain_one_key.json");
  p.PublicKeyBytes = {Read(ds + "a_pub.pem")};
  auto both = NewProposedEntry(Context::Background(), "intoto", "", p);
  ASSERT_TRUE(both) << both.error().message();
  auto* head = dynamic_cast<intoto::ProposedIntotoEntryIterator*>(both->get());
  ASSERT_NE(head, nullptr);
  // The head marshals as its current entry, so the apiVersion in its JSON shows which version
  // comes first.
  EXPECT_NE(head->MarshalJSON()->find(R"("apiVersion":"0.0.2")"), std::string::npos);
  ASSERT_TRUE(head->HasNext());
  auto* next = dynamic_cast<intoto::ProposedIntotoEntryIterator*>(head->GetNext().get());
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next->Get()->MarshalJSON()->find(R"("apiVersion":"0.0.1")"), std::string::npos);
  EXPECT_FALSE(next->HasNext());

  // Two keys: 0.0.1 takes only one, so only the default is proposed.
  p.ArtifactBytes = Read(ds + "intoto_two_keys.json");
  p.PublicKeyBytes.push_back(Read(ds + "b_cert.pem"));
  auto one = NewProposedEntry(Context::Background(), "intoto", "", p);
  ASSERT_TRUE(one) << one.error().message();
  auto* only = dynamic_cast<intoto::ProposedIntotoEntryIterator*>(one->get());
  ASSERT_NE(only, nullptr);
  EXPECT_FALSE(only->HasNext());
  EXPECT_EQ(only->Kind(), "intoto");

  // The default failing fails the whole.
  p.PublicKeyBytes = {};
  auto none = NewProposedEntry(Context::Background(), "intoto", "", p);
  ASSERT_FALSE(none);
  // The prefix shows that the failure came from building the default version and not from a later
  // one in the chain.
  EXPECT_TRUE(none.error().message().starts_with("creating default Intoto entry: "));
}

}  // namespace
}  // namespace varnel::types::kinds
