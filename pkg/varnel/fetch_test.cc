/*
 * Checks the fetch calls in two settings, sets held in memory and sets stored in a loopback
 * registry, then the blob-bundle file and the implied payload. The in-memory tests wrap a set in
 * SetEntity; where reads matter, its signatures are CountingSignatures sharing one Reads with the
 * test, which arms it after building the set and before fetching. The registry tests first push an
 * image with SeedApp, then attach sets to its digest with Store, and only then read back through
 * the remote options of Opts. Attestations come back in no fixed order, so they are told apart by
 * the key id that Envelope writes and are compared sorted.
 */
#include "pkg/varnel/fetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/encoding/encoding.h"
#include "internal/io/file.h"
#include "internal/json/json.h"
#include "internal/ociimage/image.h"
#include "internal/ociimage/layout.h"
#include "internal/ui/env.h"
#include "pkg/oci/empty/empty.h"
#include "pkg/oci/mutate/mutate.h"
#include "pkg/oci/settings.h"
#include "pkg/oci/static/static.h"
#include "signing/pkg/signature/payload/payload.h"
#include "testing/registry_servers.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/tool.h"

namespace varnel {
namespace {

constexpr char kDSSEMediaType[] = "application/vnd.dsse.envelope.v1+json";
// The two types differ only in their last letter, so a selection comparing less than the whole
// text would mix them up.
constexpr char kTypeA[] = "https://example.test/predicate/a";
constexpr char kTypeB[] = "https://example.test/predicate/b";

// A signed entity in memory: a digest and the two sets it answers.
class SetEntity final : public oci::SignedEntity {
 public:
  // Either set may be null and is then handed out as null, which is how an entity without any
  // stored set is represented here.
  SetEntity(oci::SignaturesPtr sigs, oci::SignaturesPtr atts)
      : sigs_(std::move(sigs)), atts_(std::move(atts)) {}
  // An entity whose sets cannot be read.
  explicit SetEntity(Error err) : err_(std::move(err)) {}

  Result<std::shared_ptr<const oci::File>> Attachment(const std::string& name) const override {
    return Fail(Errorf("no attachment {}", name));
  }
  Result<oci::SignaturesPtr> Attestations() const override {
    // The stored error takes the place of both sets. It is returned without a prefix, so any
    // prefix a test sees was added by the fetch call.
    if (err_) return Fail(*err_);
    return atts_;
  }
  Result<oci::SignaturesPtr> Signatures() const override {
    if (err_) return Fail(*err_);
    return sigs_;
  }
  Result<ociimage::Hash> Digest() const override {
    // A well-formed placeholder of 64 hex digits that belongs to no image. Tests that write to the
    // registry use SetEntityAt, which reports a real digest.
    return registry::ParseDigest("sha256:" + std::string(64, 'e'));
  }

 private:
  oci::SignaturesPtr sigs_;
  oci::SignaturesPtr atts_;
  // Set only by the one-argument constructor. Attachment and Digest do not look at it.
  std::optional<Error> err_;
};

// Appends the signatures to the empty set in the given order. The function returns a value, so it
// cannot use ASSERT: a failure is recorded and null is returned, and the test goes on.
oci::SignaturesPtr SetOf(const std::vector<oci::SignaturePtr>& sigs) {
  auto set = oci::mutate::AppendSignatures(oci::empty::Signatures(), false, sigs);
  EXPECT_TRUE(set.has_value()) << set.error().message();
  return set.value_or(nullptr);
}

// What the tasks did to the signatures of one set.
struct Reads {
  // Raised before the inner payload is read, so it counts attempts. The counters are atomic
  // because the fetch tasks run at the same time.
  std::atomic<int> payloads{0};
  // A task whose certificate read fails does not get this far, so 40 signatures with one failing
  // end at 39.
  std::atomic<int> bundles{0};  // the last read of a task
  // Set once the signature set is built. Reads made while building it are then neither counted nor
  // made to fail.
  std::atomic<bool> armed{false};
};

// A stored signature whose reads are counted; once `reads.armed` is set, a
// failing one fails its certificate read.
class CountingSignature final : public oci::Signature {
 public:
  // The signatures of a set share one Reads, so its counters are totals over the set and not per
  // signature.
  CountingSignature(oci::SignaturePtr inner, std::shared_ptr<Reads> reads, bool failing)
      : inner_(std::move(inner)), reads_(std::move(reads)), failing_(failing) {}

  Result<std::map<std::string, std::string>> Annotations() const override {
    return inner_->Annotations();
  }
  Result<std::string> Payload() const override {
    if (reads_->armed) ++reads_->payloads;
    return inner_->Payload();
  }
  Result<std::string> Base64Signature() const override { return inner_->Base64Signature(); }
  Result<std::optional<Certificate>> Cert() const override {
    // Fails only when armed, so the set can be assembled even if doing so reads the certificate.
    // The payload counter is not affected, as that is a separate read.
    if (failing_ && reads_->armed) return Fail(Error::New("certificate unreadable"));
    return inner_->Cert();
  }
  Result<std::vector<Certificate>> Chain() const override { return inner_->Chain(); }
  Result<std::optional<oci::PeltoBundle>> Bundle() const override {
    if (reads_->armed) ++reads_->bundles;
    return inner_->Bundle();
  }

 private:
  oci::SignaturePtr inner_;
  std::shared_ptr<Reads> reads_;
  bool failing_;
};

// `n` counted signatures, the one at `failing` (if any) failing.
std::vector<oci::SignaturePtr> CountedSignatures(int n, const std::shared_ptr<Reads>& reads,
                                                 int failing = -1) {
  std::vector<oci::SignaturePtr> out;
  for (int i = 0; i < n; ++i) {
    // The index in the payload lets a test see which signature a result came from; the signature
    // text is the same for all of them.
    auto sig = oci::static_::NewSignature("payload " + std::to_string(i), Base64Encode("sig"));
    // The default of -1 equals no index, so by default none of them fails.
    out.push_back(std::make_shared<const CountingSignature>(sig.value(), reads, i == failing));
  }
  return out;
}

// Builds an in-toto statement with one subject and a small predicate. The predicate type is pasted
// between quotes without escaping, so it must hold no quote or backslash.
std::string Statement(const std::string& predicate_type) {
  return R"({"_type":"https://in-toto.io/Statement/v1","subject":[{"name":"app","digest":{"sha256":")" +
         std::string(64, 'a') + R"("}}],"predicateType":")" + predicate_type +
         R"(","predicate":{"n":1}})";
}

// Pastes its arguments in as given. A payload of "%%%" therefore still yields an envelope that
// parses as JSON and fails only when the payload is decoded. The signature "c2ln" is the base64 of
// "sig".
std::string Envelope(const std::string& payload_b64, const std::string& keyid = "") {
  return R"({"payloadType":"application/vnd.in-toto+json","payload":")" + payload_b64 +
         R"(","signatures":[{"keyid":")" + keyid + R"(","sig":"c2ln"}]})";
}

// Takes the layer text as it stands, which lets the failure cases store a layer that is not JSON
// at all.
oci::SignaturePtr Att(const std::string& envelope) {
  return oci::static_::NewAttestation(envelope, {oci::static_::WithLayerMediaType(kDSSEMediaType)})
      .value();
}

std::vector<std::string> KeyIDs(const std::vector<AttestationPayload>& atts) {
  std::vector<std::string> ids;
  // Needs at least one signature in each envelope, since at(0) throws on an empty list. Envelope
  // writes exactly one.
  for (const auto& a : atts) ids.push_back(a.Signatures.at(0).KeyID);
  std::sort(ids.begin(), ids.end());  // tasks finish in any order
  return ids;
}

// ---------------------------------------------------------------- in memory

TEST(FetchSignatures, HundredReadInStoredOrderHundredAndOneRefusedUnread) {
  // Covers both sides of the limit: 100 is still read, 101 is the first count refused. Each round
  // has its own Reads, so the counts do not add up across rounds.
  for (int n : {100, 101}) {
    auto reads = std::make_shared<Reads>();
    SetEntity se(SetOf(CountedSignatures(n, reads)), nullptr);
    // Must come after SetOf and before the fetch; armed earlier, reads made while building the set
    // could spoil the exact counts below.
    reads->armed = true;
    auto got = FetchSignatures(se);
    if (n == 100) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      ASSERT_EQ(got->size(), 100u);
      // Result i must carry the payload of signature i, although the tasks that read them may
      // finish in another order.
      for (int i = 0; i < n; ++i) EXPECT_EQ((*got)[i].Payload, "payload " + std::to_string(i));
      EXPECT_EQ((*got)[99].Base64Signature, Base64Encode("sig"));
      EXPECT_EQ(reads->payloads, 100);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(),
                "maximum number of signatures on an image is 100, found 101");
      // Zero reads show that the count is checked before any task touches a signature.
      EXPECT_EQ(reads->payloads, 0);
    }
  }
}

TEST(FetchSignatures, OneUnreadableSignatureFailsTheCallAfterAllOthersWereRead) {
  auto reads = std::make_shared<Reads>();
  SetEntity se(SetOf(CountedSignatures(40, reads, /*failing=*/7)), nullptr);
  reads->armed = true;
  auto got = FetchSignatures(se);
  ASSERT_FALSE(got.has_value());
  // The task's error arrives without a prefix, unlike the errors of reading the set itself.
  EXPECT_EQ(got.error().message(), "certificate unreadable");
  // Every other task ran to its last read.
  EXPECT_EQ(reads->bundles, 39);
  // One more than the bundles: the failing task read its payload too and stopped at its
  // certificate.
  EXPECT_EQ(reads->payloads, 40);
}

TEST(FetchSignatures, EmptyAndMissingSetsHaveNoSignatures) {
  // An empty set and a null set pointer must give the same answer, so the fetch calls may not
  // dereference the set unchecked.
  for (const auto& set : {oci::empty::Signatures(), oci::SignaturesPtr()}) {
    SetEntity se(set, set);
    auto got = FetchSignatures(se);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "no signatures associated");
    // A predicate type is asked for, yet the error is the general one: having no attestations at
    // all is found before any selection by type.
    auto atts = FetchAttestations(se, kTypeA);
    ASSERT_FALSE(atts.has_value());
    EXPECT_EQ(atts.error().message(), "found no attestations");
  }
}

TEST(FetchSignatures, UnreadableSetsAndLists) {
  SetEntity broken(Error::New("registry unreachable"));
  // A stored list above the storage limit fails when it is read.
  auto sig = oci::static_::NewSignature("p", Base64Encode("s")).value();
  // The same signature 1001 times, one more than the storage limit of 1000. Building the set still
  // succeeds; only reading its list fails.
  auto huge = SetOf(std::vector<oci::SignaturePtr>(1001, sig));
  SetEntity too_many(huge, huge);
  const std::string layers = "number of layers (1001) exceeded the limit (1000)";

  auto sigs = FetchSignatures(broken);
  ASSERT_FALSE(sigs.has_value());
  EXPECT_EQ(sigs.error().message(), "remote image: registry unreachable");
  auto atts = FetchAttestations(broken, "");
  ASSERT_FALSE(atts.has_value());
  EXPECT_EQ(atts.error().message(), "remote image: registry unreachable");

  sigs = FetchSignatures(too_many);
  ASSERT_FALSE(sigs.has_value());
  // The prefix is not "remote image: ", because the entity did answer with a set. The count of
  // 1001 also exceeds 100, but the error of the list comes first.
  EXPECT_EQ(sigs.error().message(), "fetching signatures: " + layers);
  // The prefix must keep the original error reachable, so that callers can still recognise its
  // type.
  EXPECT_NE(sigs.error().As<oci::MaxLayersExceeded>(), nullptr);
  atts = FetchAttestations(too_many, kTypeA);
  ASSERT_FALSE(atts.has_value());
  EXPECT_EQ(atts.error().message(), "fetching attestations: " + layers);
}

TEST(FetchAttestations, SelectionByPredicateType) {
  // The key ids serve as labels: letter for the predicate type, number for the occurrence. They
  // are stored as a1, b1, a2, which is not their sorted order.
  SetEntity se(nullptr, SetOf({Att(Envelope(Base64Encode(Statement(kTypeA)), "a1")),
                               Att(Envelope(Base64Encode(Statement(kTypeB)), "b1")),
                               Att(Envelope(Base64Encode(Statement(kTypeA)), "a2"))}));
  struct Case {
    std::string type;
    std::vector<std::string> keyids;  // sorted
    std::string error;
  };
  // An empty type selects all three. The last two cases show that neither a trailing slash nor a
  // change of letter case is tolerated, and that selecting nothing is an error and not an empty
  // list.
  const Case cases[] = {
      {"", {"a1", "a2", "b1"}, ""},
      {kTypeA, {"a1", "a2"}, ""},
      {kTypeB, {"b1"}, ""},
      // Exact match only.
      {std::string(kTypeA) + "/",
       {},
       "no attestations with predicate type '" + std::string(kTypeA) + "/' found"},
      {"https://example.test/predicate/A",
       {},
       "no attestations with predicate type "
       "'https://example.test/predicate/A' found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto got = FetchAttestations(se, c.type);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(KeyIDs(*got), c.keyids);
  }
  auto all = FetchAttestations(se, "").value();
  // Found by key id because its position in the result may differ from run to run. The reference
  // points into the vector, which must outlive it.
  const auto& a1 = *std::find_if(all.begin(), all.end(),
                                 [](const auto& a) { return a.Signatures[0].KeyID == "a1"; });
  EXPECT_EQ(a1.PayloadType, "application/vnd.in-toto+json");
  // The payload stays in base64 as stored, even though selecting by type has to decode it.
  EXPECT_EQ(a1.PayLoad, Base64Encode(Statement(kTypeA)));
  EXPECT_EQ(a1.Signatures, (std::vector<Signatures>{{"a1", "c2ln"}}));
}

TEST(FetchAttestations, EnvelopeAndStatementFailures) {
  struct Case {
    std::string name;
    std::string layer;
    std::string type;
    std::string error_prefix;  // empty: no error
  };
  // Each layer breaks at a different stage: parsing the envelope, decoding its payload, parsing
  // the statement. The last two stages are reached only with a predicate type, so the same bad
  // layer passes without one.
  const Case cases[] = {
      // Without a predicate type only the envelope must parse.
      {"invalid statement, no type", Envelope(Base64Encode("not a statement")), "", ""},
      {"invalid statement", Envelope(Base64Encode("not a statement")), kTypeA,
       "unmarshaling statement: "},
      {"payload not base64", Envelope("%%%"), kTypeA, "decoding payload: "},
      {"payload not base64, no type", Envelope("%%%"), "", ""},
      {"envelope not JSON", "not json", "", "unmarshaling payload: "},
      {"envelope of the wrong shape", R"({"payload":7})", kTypeA, "unmarshaling payload: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The layer under test sits beside a good one of the requested type, so an expected error
    // shows that one bad layer fails the call even when another matches.
    SetEntity se(nullptr,
                 SetOf({Att(Envelope(Base64Encode(Statement(kTypeA)), "good")), Att(c.layer)}));
    auto got = FetchAttestations(se, c.type);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // Both come back: without a type the bad payload is not looked into and its envelope is
      // returned like the good one.
      EXPECT_EQ(got->size(), 2u);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The text after the prefix comes from the parser or decoder and is left open.
    EXPECT_EQ(got.error().message().rfind(c.error_prefix, 0), 0u) << got.error().message();
  }
}

TEST(FetchAttestations, HundredAndOneRefused) {
  auto att = Att(Envelope(Base64Encode(Statement(kTypeA))));
  for (int n : {100, 101}) {
    // The set repeats one attestation n times. Equal entries count separately towards the limit
    // and are not merged.
    SetEntity se(nullptr, SetOf(std::vector<oci::SignaturePtr>(n, att)));
    auto got = FetchAttestations(se, "");
    if (n == 100) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->size(), 100u);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(),
                "maximum number of attestations on an image is 100, found 101");
    }
  }
}

// ---------------------------------------------------------------- registry

class FetchRegistryTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The server is shared by its tests, which SetUp keeps apart by giving
  // each its own repository.
  static void SetUpTestSuite() {
    auto reg = LoopbackRegistry::Start();
    ASSERT_TRUE(reg.has_value()) << reg.error().message();
    // Ownership passes to the static raw pointer, and TearDownTestSuite deletes it. If the start
    // failed, the pointer stays null, and deleting null does nothing.
    registry_ = reg->release();
  }
  static void TearDownTestSuite() {
    delete registry_;
    registry_ = nullptr;
  }

  void SetUp() override {
    // Ends the test here if the server did not start, before the pointer is used below.
    ASSERT_NE(registry_, nullptr);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Repository names allow no upper-case letters, while test names have them:
    // FailuresOfTheReference becomes failuresofthereference. The cast to unsigned char is needed
    // because tolower is undefined for negative values.
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    registry::NameOptions plain_http;
    // The loopback server is addressed over plain HTTP, which has to be allowed by name option.
    plain_http.insecure = true;
    repo_ =
        registry::ParseRepository(registry_->host_port() + "/fetch/" + name, plain_http).value();
    client_ = registry::Client::New().value();
  }

  // The context given here is the one requests carry; the one passed to
  // FetchSignaturesForReference is not used for them.
  std::vector<oci::remote::Option> Opts() const {
    return {oci::remote::WithRemoteOptions({client_, Context::Background()})};
  }

  // A small application image, copied into the registry by skopeo.
  registry::Reference SeedApp(const std::string& content = "app") {
    TempDir dir;
    auto img =
        ociimage::WithMediaType(ociimage::EmptyImage(), ociimage::kOCIManifestSchema1).value();
    img = ociimage::WithConfigMediaType(img, ociimage::kOCIConfigJSON).value();
    // The layer is made from the content, so another content gives another digest:
    // SeedApp("other") is a different image in the same repository.
    img = ociimage::Append(img, {{ociimage::GzipLayerFromBytes(content).value(), {}, {}, ""}})
              .value();
    auto layout = ociimage::LayoutPath::Write(dir.File("l"), *ociimage::EmptyIndex()).value();
    // The name annotation "t" is what the ":t" at the end of skopeo's source argument selects in
    // the layout.
    EXPECT_TRUE(layout.AppendImage(*img, {{"org.opencontainers.image.ref.name", "t"}}).has_value());
    // The content doubles as the tag in the registry, so it must be valid as a tag. The default
    // "app" is what lets a test refer to the image by that tag.
    auto copy = RunTool("skopeo", {"copy", "--dest-tls-verify=false", "oci:" + dir.File("l") + ":t",
                                   "docker://" + repo_.String() + ":" + content});
    EXPECT_TRUE(copy.ok) << copy.err;
    // The digest is computed from the local image, so it is right only as long as the copy leaves
    // the manifest unchanged.
    return registry::DigestReference(repo_, img->Digest().value());
  }

  // Stores `sigs` as the signature set (or `atts` as the attestation set)
  // of the image `app`, with the storage writer.
  void Store(const registry::Reference& app, const std::vector<oci::SignaturePtr>& sigs,
             const std::vector<oci::SignaturePtr>& atts) {
    // Needs a reference with a digest, such as SeedApp returns, because the digest is
    // dereferenced. An empty list becomes a null set, and its write below is skipped.
    auto se = std::make_shared<SetEntityAt>(*app.digest, sigs.empty() ? nullptr : SetOf(sigs),
                                            atts.empty() ? nullptr : SetOf(atts));
    if (!sigs.empty()) {
      auto st = oci::remote::WriteSignatures(repo_, *se, Opts());
      // A failed ASSERT returns from Store only; the calling test is marked failed but carries on.
      ASSERT_TRUE(st.has_value()) << st.error().message();
    }
    if (!atts.empty()) {
      auto st = oci::remote::WriteAttestations(repo_, *se, Opts());
      ASSERT_TRUE(st.has_value()) << st.error().message();
    }
  }

  // SetEntity with the digest of a stored image.
  class SetEntityAt final : public oci::SignedEntity {
   public:
    SetEntityAt(ociimage::Hash digest, oci::SignaturesPtr sigs, oci::SignaturesPtr atts)
        : digest_(std::move(digest)), inner_(std::move(sigs), std::move(atts)) {}
    Result<std::shared_ptr<const oci::File>> Attachment(const std::string& n) const override {
      return inner_.Attachment(n);
    }
    Result<oci::SignaturesPtr> Attestations() const override { return inner_.Attestations(); }
    Result<oci::SignaturesPtr> Signatures() const override { return inner_.Signatures(); }
    // The one answer not taken from inner_, whose own digest is the placeholder. The writers need
    // the digest of the stored image to attach the sets to it.
    Result<ociimage::Hash> Digest() const override { return digest_; }

   private:
    ociimage::Hash digest_;
    SetEntity inner_;
  };

  // Owned by the suite and not by a single test; repo_ and client_ are set anew for each test.
  static LoopbackRegistry* registry_;
  registry::Repository repo_;
  std::shared_ptr<const registry::Client> client_;
};

LoopbackRegistry* FetchRegistryTest::registry_ = nullptr;

// openssl's view of a certificate, in the terms of the JSON form.
struct OpensslView {
  std::string serial_decimal, subject, issuer, not_before, not_after;
};

// Gives a second opinion, from the openssl tool, on the values the JSON form derives from a
// certificate. The tool prints one "key=value" line per item; these are collected in a map and
// brought into the JSON form's notation.
OpensslView ViewOf(const std::string& pem) {
  TempDir dir;
  auto path = dir.Write("c.pem", pem);
  auto r =
      RunTool("openssl", {"x509", "-in", path, "-noout", "-serial", "-subject", "-issuer",
                          "-startdate", "-enddate", "-nameopt", "RFC2253", "-dateopt", "iso_8601"});
  EXPECT_TRUE(r.ok) << r.err;
  std::map<std::string, std::string> kv;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign only, since names contain more of them: "subject=CN=signer"
    // gives the key "subject" and the value "CN=signer".
    auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // openssl prints the serial in hexadecimal and the JSON holds decimal, so "0A" has to become
  // "10". Python integers have no size limit, which matters for serials longer than 64 bits. A
  // missing serial makes the script fail and is reported below.
  auto dec = RunTool("/usr/bin/python3", {"-c", "print(int('" + kv["serial"] + "', 16))"});
  EXPECT_TRUE(dec.ok) << dec.err;
  // "2026-12-18 04:26:30Z" as RFC 3339.
  auto rfc3339 = [](std::string t) {
    // Position 10 is the space between date and time. The length check leaves an empty value, from
    // a line that was not printed, untouched.
    if (t.size() > 10) t[10] = 'T';
    return t;
  };
  // Cuts the line break that print adds to the number.
  return {dec.out.substr(0, dec.out.find('\n')), kv["subject"], kv["issuer"],
          rfc3339(kv["notBefore"]), rfc3339(kv["notAfter"])};
}

TEST_F(FetchRegistryTest, SignaturesWithTheirMaterialReadBackAndWrittenAsJSON) {
  auto app = SeedApp();
  auto pki = TestPki::Create().value();
  CertificateTemplate tmpl;
  tmpl.common_name = "signer";
  // One e-mail address and one URI, so that these two lists in the JSON form have something to
  // show.
  tmpl.emails = {"signer@example.test"};
  tmpl.uris = {"https://example.test/workflow"};
  auto leaf = pki.IssueLeaf(tmpl).value();
  // Ordered from the leaf upwards, intermediate before root, and without the leaf. The checks
  // below rely on element 1 being the root.
  const std::string chain_pem = pki.intermediate().cert_pem + pki.root().cert_pem;

  oci::PeltoBundle bundle;
  // Holds the raw bytes; base64 appears only when the bundle is written as JSON. The body below is
  // different: it is a JSON string that already contains base64 text.
  bundle.SignedEntryTimestamp = JsonBytes(std::string("set bytes"));
  bundle.Payload.Body = JsonValue::String(Base64Encode("{\"kind\":\"x\"}"));
  bundle.Payload.IntegratedTime = 1766030000;
  bundle.Payload.LogIndex = 42;
  bundle.Payload.LogID = std::string(64, 'c');
  auto full = oci::static_::NewSignature("payload full", Base64Encode("sig full"),
                                         {oci::static_::WithCertChain(leaf.cert_pem, chain_pem),
                                          oci::static_::WithBundle(bundle),
                                          oci::static_::WithRFC3161Timestamp(oci::RFC3161Timestamp{
                                              JsonBytes(std::string("tsr bytes"))})})
                  .value();
  // Has no certificate, bundle or timestamp, to pair with the full one: together they cover each
  // optional member both present and absent.
  auto plain = oci::static_::NewSignature("payload plain", Base64Encode("sig plain")).value();
  Store(app, {full, plain}, {});

  // By tag: the reference resolves to the image first.
  auto got = FetchSignaturesForReference(Context::Background(),
                                         registry::TagReference(repo_, "app"), Opts());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  // Indexing is allowed here because signatures come back in stored order, the full one first.
  const SignedPayload& f = (*got)[0];
  EXPECT_EQ(f.Payload, "payload full");
  EXPECT_EQ(f.Base64Signature, Base64Encode("sig full"));
  ASSERT_TRUE(f.Cert.has_value());
  EXPECT_EQ(MarshalCertificateToPEM(*f.Cert).value(), leaf.cert_pem);
  EXPECT_EQ(MarshalCertificatesToPEM(f.Chain).value(), chain_pem);
  ASSERT_TRUE(f.Bundle.has_value());
  EXPECT_EQ(f.Bundle->Payload.LogIndex, 42);
  ASSERT_TRUE(f.RFC3161Timestamp.has_value());
  EXPECT_EQ(f.RFC3161Timestamp->SignedRFC3161Timestamp, "tsr bytes");
  const SignedPayload& p = (*got)[1];
  EXPECT_EQ(p.Payload, "payload plain");
  EXPECT_FALSE(p.Cert.has_value());
  EXPECT_TRUE(p.Chain.empty());
  EXPECT_FALSE(p.Bundle.has_value());
  EXPECT_FALSE(p.RFC3161Timestamp.has_value());

  // The JSON form: members after the fields, absent material as null.
  auto plain_json = ParseJson(SignedPayload::Describe().Marshal(p)).value();
  // Compares the whole text, which fixes the order of the members as well as their names. The
  // payload is encoded on writing, while the signature is base64 already and must not be encoded
  // twice.
  EXPECT_EQ(WriteJson(plain_json),
            R"({"Base64Signature":")" + Base64Encode("sig plain") + R"(","Payload":")" +
                Base64Encode("payload plain") +
                R"(","Cert":null,"Chain":null,"Bundle":null,"RFC3161Timestamp":null})");

  auto doc = ParseJson(SignedPayload::Describe().Marshal(f)).value();
  EXPECT_EQ(doc.FindExact("Payload")->text(), Base64Encode("payload full"));
  // The nested bundle must read the same as one written on its own.
  EXPECT_EQ(WriteJson(*doc.FindExact("Bundle")), oci::PeltoBundle::Describe().Marshal(bundle));
  EXPECT_EQ(doc.FindExact("RFC3161Timestamp")->FindExact("SignedRFC3161Timestamp")->text(),
            Base64Encode("tsr bytes"));
  const JsonValue& cert = *doc.FindExact("Cert");
  std::vector<std::string> names;
  for (const auto& [k, v] : cert.members()) names.push_back(k);
  // Equality of the lists checks the order as well as the set, so a member added, dropped or moved
  // shows up here.
  EXPECT_EQ(names, (std::vector<std::string>{"Raw", "SerialNumber", "Issuer", "Subject",
                                             "NotBefore", "NotAfter", "DNSNames", "EmailAddresses",
                                             "IPAddresses", "URIs"}));
  EXPECT_EQ(cert.FindExact("Raw")->text(), Base64Encode(f.Cert->Raw()));
  const OpensslView view = ViewOf(leaf.cert_pem);
  EXPECT_EQ(cert.FindExact("SerialNumber")->text(), view.serial_decimal);
  EXPECT_EQ(cert.FindExact("Subject")->text(), view.subject);
  EXPECT_EQ(cert.FindExact("Issuer")->text(), view.issuer);
  EXPECT_EQ(cert.FindExact("NotBefore")->text(), view.not_before);
  EXPECT_EQ(cert.FindExact("NotAfter")->text(), view.not_after);
  EXPECT_EQ(WriteJson(*cert.FindExact("EmailAddresses")), R"(["signer@example.test"])");
  EXPECT_EQ(WriteJson(*cert.FindExact("URIs")), R"(["https://example.test/workflow"])");
  ASSERT_TRUE(doc.FindExact("Chain")->is_array());
  ASSERT_EQ(doc.FindExact("Chain")->items().size(), 2u);
  EXPECT_EQ(doc.FindExact("Chain")->items()[1].FindExact("Subject")->text(),
            ViewOf(pki.root().cert_pem).subject);

  // Read back, certificates come from their DER.
  auto back = SignedPayload::Describe().Unmarshal(SignedPayload::Describe().Marshal(f));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  // Comparing the DER bytes is enough, as the other members of the JSON form follow from them.
  EXPECT_EQ(back->Cert->Raw(), f.Cert->Raw());
  ASSERT_EQ(back->Chain.size(), 2u);
  EXPECT_EQ(back->Chain[1].Raw(), f.Chain[1].Raw());
  EXPECT_EQ(back->Payload, "payload full");
}

TEST_F(FetchRegistryTest, FailuresOfTheReference) {
  auto app = SeedApp();
  // No signature tag: the empty set.
  auto none = FetchSignaturesForReference(Context::Background(), app, Opts());
  ASSERT_FALSE(none.has_value());
  // The image exists, so resolving it succeeds; the failure comes from FetchSignatures and
  // therefore gets the reference in front.
  EXPECT_EQ(none.error().message(), app.String() + ": no signatures associated");
  // A missing image is the storage's not-found error, unwrapped.
  auto missing_ref = registry::TagReference(repo_, "absent");
  auto missing = FetchSignaturesForReference(Context::Background(), missing_ref, Opts());
  ASSERT_FALSE(missing.has_value());
  // Resolving the reference fails before any signature is looked for, and callers can recognise
  // this by the error's type.
  EXPECT_NE(missing.error().As<oci::remote::EntityNotFoundError>(), nullptr);
  EXPECT_EQ(missing.error().message().find(missing_ref.String() + ": "), std::string::npos);
}

// A stored layer without its signature annotation.
class NoSignatureAnnotation final : public oci::Signature {
 public:
  explicit NoSignatureAnnotation(oci::SignaturePtr inner) : inner_(std::move(inner)) {}
  Result<std::map<std::string, std::string>> Annotations() const override {
    auto a = inner_->Annotations();
    // Removes the key from the returned map only; the wrapped signature keeps its own.
    // Base64Signature still answers, so the layer differs from a good one just by the absent
    // annotation.
    if (a) a->erase(oci::kSignatureAnnotationKey);
    return a;
  }
  Result<std::string> Payload() const override { return inner_->Payload(); }
  Result<std::string> Base64Signature() const override { return inner_->Base64Signature(); }
  Result<std::optional<Certificate>> Cert() const override { return inner_->Cert(); }
  Result<std::vector<Certificate>> Chain() const override { return inner_->Chain(); }

 private:
  oci::SignaturePtr inner_;
};

TEST_F(FetchRegistryTest, AStoredLayerWithoutItsSignatureFailsTheWholeCall) {
  auto app = SeedApp();
  auto good = oci::static_::NewSignature("good", Base64Encode("sig")).value();
  auto bad = std::make_shared<const NoSignatureAnnotation>(
      oci::static_::NewSignature("bad", Base64Encode("sig")).value());
  // The bad layer stands between two good ones, yet no partial result is returned. Its different
  // payload makes the digest in the message point at it and not at a neighbour.
  Store(app, {good, bad, good}, {});
  auto got = FetchSignaturesForReference(Context::Background(), app, Opts());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            app.String() + ": signature layer " + bad->Digest().value().String() +
                " is missing \"dev.varnelproject.varnel/signature\" annotation");
}

TEST_F(FetchRegistryTest, AttestationsFromTheirTag) {
  auto app = SeedApp();
  Store(app, {},
        {Att(Envelope(Base64Encode(Statement(kTypeA)), "a")),
         Att(Envelope(Base64Encode(Statement(kTypeB)), "b")),
         Att(Envelope(Base64Encode("not a statement"), "junk"))});
  auto entity = oci::remote::SignedEntity(app, Opts()).value();
  auto all = FetchAttestations(*entity, "");
  ASSERT_TRUE(all.has_value()) << all.error().message();
  // The junk one is included: its envelope is valid, and without a type its payload is not
  // decoded.
  EXPECT_EQ(KeyIDs(*all), (std::vector<std::string>{"a", "b", "junk"}));
  auto b = FetchAttestations(*entity, kTypeB);
  ASSERT_FALSE(b.has_value());  // the invalid statement is looked into now
  EXPECT_EQ(b.error().message().rfind("unmarshaling statement: ", 0), 0u);
  // Another image of the repository has none.
  auto other = SeedApp("other");
  auto none = FetchAttestations(*oci::remote::SignedEntity(other, Opts()).value(), "");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "found no attestations");
}

// ---------------------------------------------------------------- local file

TEST(LocalSignedPayload, ReadingTheFile) {
  TempDir dir;
  const std::string set_b64 = Base64Encode("set");
  // The timestamp is the base64 of "set" and must come back decoded, as checked below.
  const std::string bundle_json =
      R"({"SignedEntryTimestamp":")" + set_b64 +
      R"(","Payload":{"body":"Ym9keQ==","integratedTime":1,"logIndex":2,"logID":"ab"}})";
  struct Case {
    std::string name;
    std::string json;
    bool none;
    std::string sig, cert;
    bool has_bundle;
  };
  // Absent and null members give the same empty fields. The literal null and the empty object must
  // stay distinct: the first gives no record, the second a record with empty fields.
  const Case cases[] = {
      {"all members",
       R"({"base64Signature":"c2ln","cert":"Y2VydA==","peltoBundle":)" + bundle_json + "}", false,
       "c2ln", "Y2VydA==", true},
      {"cert and bundle absent", R"({"base64Signature":"c2ln"})", false, "c2ln", "", false},
      {"members null", R"({"base64Signature":null,"cert":null,"peltoBundle":null})", false, "", "",
       false},
      {"unknown members ignored", R"({"base64Signature":"c2ln","mediaType":"x","extra":{"a":[1]}})",
       false, "c2ln", "", false},
      {"the literal null", "null", true, "", "", false},
      {"empty object", "{}", false, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = FetchLocalSignedPayloadFromPath(dir.Write("b.json", c.json));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Two levels are at work: the outer result holds no error, and the optional inside it is
    // empty.
    if (c.none) {
      EXPECT_FALSE(got->has_value());
      continue;
    }
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->Base64Signature, c.sig);
    EXPECT_EQ((*got)->Cert, c.cert);
    EXPECT_EQ((*got)->Bundle.has_value(), c.has_bundle);
    if (c.has_bundle) {
      EXPECT_EQ((*got)->Bundle->SignedEntryTimestamp, "set");
      EXPECT_EQ((*got)->Bundle->Payload.LogIndex, 2);
    }
  }
}

TEST(LocalSignedPayload, ReadFailures) {
  TempDir dir;
  const std::string missing = dir.File("missing.json");
  auto absent = FetchLocalSignedPayloadFromPath(missing);
  ASSERT_FALSE(absent.has_value());
  // The path appears twice, once from the added "reading" prefix and once from the error of
  // opening the file.
  EXPECT_EQ(absent.error().message(),
            "reading " + missing + ": open " + missing + ": No such file or directory");
  // Truncated JSON, an array in place of the object, and two members of the wrong type. All of
  // these files can be read, so the failure lies in the parsing.
  for (const std::string bad : {"{", "[1]", R"({"base64Signature":7})", R"({"peltoBundle":"x"})"}) {
    SCOPED_TRACE(bad);
    auto got = FetchLocalSignedPayloadFromPath(dir.Write("bad.json", bad));
    ASSERT_FALSE(got.has_value());
    // The parser's error, unwrapped.
    EXPECT_EQ(got.error().message().find("reading "), std::string::npos);
  }
}

TEST(LocalSignedPayload, WrittenWithMode0600AndReadBack) {
  TempDir dir;
  LocalSignedPayload full;
  full.Base64Signature = "c2ln";
  // Base64 of text that is no complete certificate. It must survive the round trip all the same,
  // as this member is carried as text.
  full.Cert = Base64Encode("-----BEGIN CERTIFICATE-----\n...");
  oci::PeltoBundle bundle;
  bundle.SignedEntryTimestamp = JsonBytes(std::string("set"));
  bundle.Payload.Body = JsonValue::String("Ym9keQ==");
  bundle.Payload.IntegratedTime = 7;
  bundle.Payload.LogIndex = 8;
  bundle.Payload.LogID = "ab";
  full.Bundle = bundle;
  LocalSignedPayload bare;
  bare.Base64Signature = "c2ln";

  // Both are written to the same path, the longer one first, so the second write must replace the
  // file completely. The order also matters for the check after the loop, which expects the bare
  // one in the file.
  for (const auto* p : {&full, &bare}) {
    const std::string path = dir.File("out.json");
    ASSERT_TRUE(WriteLocalSignedPayload(path, *p).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto back = FetchLocalSignedPayloadFromPath(path);
    ASSERT_TRUE(back.has_value() && back->has_value());
    // The record has no equality operator, so the two are compared by their JSON text.
    EXPECT_EQ(LocalSignedPayload::Describe().Marshal(**back),
              LocalSignedPayload::Describe().Marshal(*p));
  }
  // Empty certificate and no bundle are left out.
  EXPECT_EQ(ReadFile(dir.File("out.json")).value(), R"({"base64Signature":"c2ln"})");
  // Here the timestamp bytes "set" appear as "c2V0", while the body, given as base64 text, is
  // written unchanged.
  EXPECT_EQ(LocalSignedPayload::Describe().Marshal(full),
            R"({"base64Signature":"c2ln","cert":")" + full.Cert +
                R"(","peltoBundle":{"SignedEntryTimestamp":"c2V0","Payload":{"body":"Ym9keQ==",)"
                R"("integratedTime":7,"logIndex":8,"logID":"ab"}}})");
}

// ---------------------------------------------------------------- implied payload

TEST(ObsoletePayload, SimpleSigningPayloadAndWarning) {
  const std::string digest = "sha256:" + std::string(64, 'd');
  auto ref = registry::ParseReference("registry.example:5000/team/app@" + digest).value();
  // Must outlive the context, which is given only a pointer to it.
  std::ostringstream err;
  const Context ctx = ui::WithEnv(Context::Background(), {.Stderr = &err});
  auto got = ObsoletePayload(ctx, ref);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  payload::Varnel expected;
  // Only the image digest is filled in, matching the promise of no claimed identity and no
  // annotations.
  expected.ImageDigest = {"registry.example:5000", "team/app", digest};
  EXPECT_EQ(*got, expected.MarshalJSON().value());
  // The check above compares with the same kind of marshaller and would not notice a change in it;
  // this literal fixes the text itself. With no identity claimed, the docker reference is the
  // registry and repository without the digest, and the missing annotations are written as null.
  EXPECT_EQ(*got,
            R"({"critical":{"identity":{"docker-reference":"registry.example:5000/team/app"},)"
            R"("image":{"docker-manifest-digest":")" +
                digest + R"("},"type":"varnel container image signature"},"optional":null})");
  // Equality with the whole stream shows that the warning is written exactly once, with nothing
  // else beside it.
  EXPECT_EQ(err.str(),
            "WARNING: using obsolete implied signature payload data (with digested reference "
            "registry.example:5000/team/app@" +
                digest + "); specify it explicitly with --payload instead\n");
}

}  // namespace
}  // namespace varnel
