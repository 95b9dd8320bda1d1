/*
 * Runs the log operations end to end against a fake log on the loopback interface, with signatures
 * made by the openssl tool instead of the code under test. The fixture makes a key pair and one
 * signature for each test; StartLog then fills in the client and the key set that trusts the log,
 * so it has to run before Upload or any use of pelto_. Tests of a misbehaving log put a
 * RewritingProxy between a second client and the same log, so an honest entry is altered on its
 * way back and the checks meet realistic data. The UUID parsing test at namespace level needs
 * neither log nor keys.
 */
#include "pkg/varnel/tlog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <fmt/format.h>

#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/merkle/merkle.h"
#include "pkg/varnel/test_util.h"
#include "pkg/varnel/verify_errors.h"
#include "signing/pkg/cryptoutils/public_key.h"
#include "signing/pkg/signature/dsse/envelope.h"
#include "testing/fake_pelto_log.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/test_keys.h"
#include "testing/test_server.h"
#include "testing/tool.h"
#include "tlog/pkg/client/pelto_client.h"
#include "tlog/pkg/types/kinds/kinds.h"

namespace varnel {
namespace {

// The JSON goes to a file that the Python checker reads, so it has to carry all the fields the
// signed entry timestamp covers.
std::string EntryJson(const models::LogEntryAnon& entry) {
  JsonWriter w(JsonHtml::kKeepHtml);
  entry.WriteJson(w);
  return w.Take();
}

// A loopback stand-in between the client and the log that passes requests
// on and lets a test rewrite the answers: the log turned hostile.
class RewritingProxy {
 public:
  using Rewrite = std::function<void(const httplib::Request&, httplib::Response&)>;

  // The handler captures `this`, so the proxy must stay at one address and outlive its requests.
  // Both routes are registered here, before Start, and match every path.
  RewritingProxy(std::string upstream_host_port, Rewrite rewrite)
      : upstream_(std::move(upstream_host_port)), rewrite_(std::move(rewrite)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      httplib::Client up("http://" + upstream_);
      // A request that is not a POST is forwarded as a GET, which is enough because only these two
      // methods are routed. The target is used, not the path, so a query string survives the hop.
      httplib::Result answer = req.method == "POST"
                                   ? up.Post(req.target, req.body, "application/json")
                                   : up.Get(req.target);
      // With no answer from the log the client sees a 502, and the early return skips both the
      // recording and the rewrite. bodies_ therefore holds only requests the log answered, and a
      // rewrite can rely on having a real answer to edit.
      if (!answer) {
        res.status = 502;
        return;
      }
      res.status = answer->status;
      // Only these two headers are passed on, with the content type set below. The length is left
      // out because a rewrite may change the size of the body.
      for (const auto& [k, v] : answer->headers) {
        if (k == "Location" || k == "ETag") res.set_header(k, v);
      }
      res.set_content(answer->body, answer->get_header_value("Content-Type"));
      // The recording happens before the rewrite and takes the request as the client sent it.
      // Requests with no body, such as fetches, add an empty string, so the indexes follow the
      // requests one for one.
      bodies_.push_back(req.body);
      rewrite_(req, res);
    };
    server_.routes().Get(".*", handler);
    server_.routes().Post(".*", handler);
  }
  Status Start() { return server_.Start(); }
  std::string url() const { return server_.url(); }
  // Request bodies in order (handlers run one at a time in these tests).
  const std::vector<std::string>& bodies() const { return bodies_; }

 private:
  std::string upstream_;
  Rewrite rewrite_;
  TestServer server_;
  std::vector<std::string> bodies_;
};

// Holds one key pair, one payload and its signature, and the log with the client and trusted keys
// that go with it. Repeated uploads in a test propose the same entry, which is how the conflict
// path is reached.
class TlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry kinds have to be registered before a test proposes an entry or the log
    // canonicalizes one.
    types::kinds::RegisterKinds();
    ASSERT_TRUE(GenerateKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-256", dir_.File("k.pem")));
    ASSERT_TRUE(WritePublicKeyPEM(dir_.File("k.pem"), dir_.File("k.pub")));
    pem_ = testfiles::ReadFile(dir_.File("k.pub"));
    // The file holds exactly the bytes of payload_, with no newline added, so the signature
    // openssl makes matches the digest Upload computes.
    testfiles::WriteFile(dir_.File("payload"), payload_);
    auto sig = RunTool("openssl", {"dgst", "-sha256", "-sign", dir_.File("k.pem"), "-out",
                                   dir_.File("sig"), dir_.File("payload")});
    ASSERT_TRUE(sig.ok) << sig.err;
    // These are the raw DER bytes of the signature, the form TLogUpload takes here. FindTlogEntry
    // wants base64, so the search test encodes them first.
    signature_ = testfiles::ReadFile(dir_.File("sig"));
  }

  // A failed ASSERT in here only returns from this helper, so tests call it inside
  // ASSERT_NO_FATAL_FAILURE to stop before they use a null client. Passing false keeps the log's
  // default storing of entries, for tests whose signature is a dummy such as "sig".
  void StartLog(bool kinds_canonical = true) {
    FakePeltoLogOptions options;
    // What the log stores for a proposed entry: the kind's own canonical
    // body, so that hashedpeltod uploads are checked (signature and key) as
    // the real log checks them.
    if (kinds_canonical) options.canonicalize = KindsCanonicalBody;
    auto started = StartLoopbackLog(std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    log_ = std::move(started->log);
    pelto_ = started->pelto;
    log_keys_ = std::move(started->keys);
  }

  // Proposes the fixture's signature with a freshly fed hash, since a NamedHash carries the data
  // written so far and cannot be shared between uploads. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  Result<models::LogEntryAnon> Upload(const TLogTrust& trust) {
    auto hash = CryptoNamedHash::New(signature::Hash::kSHA256);
    EXPECT_TRUE(hash);
    EXPECT_TRUE(hash->Write(payload_));
    return TLogUpload(Context::Background(), *pelto_, signature_, *hash, pem_, trust);
  }

  size_t PublicKeyRequests() const {
    size_t n = 0;
    // Each comparison adds 0 or 1, so the sum is the number of times a client asked the log for
    // its own key.
    for (const auto& r : log_->server().requests()) n += r.path.ends_with("/publicKey");
    return n;
  }

  TempDir dir_;
  std::string payload_ = "{\"critical\":{\"image\":\"sha256:abc\"}}";
  std::string pem_;
  std::string signature_;
  std::unique_ptr<FakePeltoLog> log_;
  std::shared_ptr<client::Pelto> pelto_;
  TrustedTransparencyLogPubKeys log_keys_;
};

// Follows one upload from proposal to stored body, then checks the result twice: with the
// library's own offline check and with a separate Python script, so an error shared by signing and
// checking code here would still show.
TEST_F(TlogTest, UploadCreatesAnEntryWhoseSETAndProofCheckOut) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  auto entry = Upload({});
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(log_->size(), 1u);
  EXPECT_EQ(*entry->LogID, log_->log_id());

  // The body is the hashedpeltod entry of the payload's SHA-256.
  auto body = Base64Decode(entry->Body->text());
  ASSERT_TRUE(body);
  auto parsed = ParseJson(*body);
  ASSERT_TRUE(parsed);
  // The path is spec, data, hash. FindExact results are dereferenced at once, so a body of another
  // shape would crash the test rather than fail it gently.
  const JsonValue* hash = parsed->FindExact("spec")->FindExact("data")->FindExact("hash");
  EXPECT_EQ(hash->FindExact("algorithm")->text(), "sha256");
  EXPECT_EQ(hash->FindExact("value")->text(),
            HexEncode(signature::Digest(signature::Hash::kSHA256, payload_)));

  EXPECT_TRUE(VerifyTLogEntryOffline(Context::Background(), *entry, &log_keys_, nullptr));

  // An outside implementation agrees on the signed entry timestamp.
  testfiles::WriteFile(dir_.File("log.pub"), log_->public_key_pem());
  testfiles::WriteFile(dir_.File("entry.json"), EntryJson(*entry));
  auto python = RunTool("/usr/bin/python3",
                        {"testdata/verify_set.py", dir_.File("log.pub"), dir_.File("entry.json")});
  EXPECT_TRUE(python.ok) << python.err;
  EXPECT_EQ(python.out, "ok\n");
}

// Uploads the same entry several times under different trust. The first upload creates it; each
// later one meets the entry the log already holds and succeeds only if the caller's keys vouch for
// that log.
TEST_F(TlogTest, ConflictReturnsTheExistingEntryOnlyUnderTrustedKeys) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  auto first = Upload({});
  ASSERT_TRUE(first) << first.error().message();

  // The caller's key set trusts the log: the existing entry comes back.
  ::testing::internal::CaptureStderr();
  auto again = Upload({.keys = &log_keys_});
  std::string info = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Body->text(), first->Body->text());
  EXPECT_EQ(*again->LogIndex, *first->LogIndex);
  EXPECT_NE(info.find("Signature already exists. Fetching and verifying inclusion proof."),
            std::string::npos);
  // The repeat added nothing: the log still holds one entry, and the index compared above is that
  // of the first upload.
  EXPECT_EQ(log_->size(), 1u);

  // Without keys of its own the caller trusts the configured log key.
  ScopedEnv key_file("BRAMWICK_PELTO_PUBLIC_KEY", dir_.File("trusted.pub"));
  // The variable holds a path, not a key, so the file's contents decide the trust at the time of
  // each upload. It is written before the first upload that relies on it.
  testfiles::WriteFile(dir_.File("trusted.pub"), log_->public_key_pem());
  EXPECT_TRUE(Upload({})) << "configured key";

  // A log whose key the caller does not trust gets no entry accepted, and
  // the key it would hand out is never asked for.
  ASSERT_TRUE(GenerateKey("-algorithm EC -pkeyopt ec_paramgen_curve:P-256", dir_.File("o.pem")));
  ASSERT_TRUE(WritePublicKeyPEM(dir_.File("o.pem"), dir_.File("o.pub")));
  TrustedTransparencyLogPubKeys other;
  ASSERT_TRUE(other.AddTransparencyLogPubKey(testfiles::ReadFile(dir_.File("o.pub")),
                                             tuf::StatusKind::kActive));
  // The key set given here wins over the configured file, which at this point still holds the
  // log's real key and would have let the upload through.
  auto refused = Upload({.keys = &other});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("pelto log public key not found for payload"),
            std::string::npos)
      << refused.error().message();
  // The same path now holds the other key while the variable stays set. The upload has to fail,
  // which also shows that the key accepted earlier is not remembered between calls.
  testfiles::WriteFile(dir_.File("trusted.pub"), testfiles::ReadFile(dir_.File("o.pub")));
  EXPECT_FALSE(Upload({}));
  // The count covers the whole test, the accepted uploads included: not even a successful conflict
  // asks the log for its key.
  EXPECT_EQ(PublicKeyRequests(), 0u);
}

// The entry is first stored honestly through pelto_, so the second upload, sent through the proxy,
// runs into the conflict and has to fetch the entry that the proxy alters.
TEST_F(TlogTest, ConflictWithAForgedSETFails) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  ASSERT_TRUE(Upload({}));
  // The stand-in log answers fetches with a signed entry timestamp of
  // another entry.
  RewritingProxy proxy(log_->server().host_port(),
                       [](const httplib::Request& req, httplib::Response& res) {
                         // The POST and its conflict answer pass unchanged; only a successful
                         // fetch is altered.
                         if (req.method != "GET" || res.status != 200) return;
                         auto parsed = ParseJson(res.body);
                         // The answer is an object from UUID to entry, so the outer loop walks
                         // entries and the inner one their fields.
                         for (auto& [uuid, e] : parsed->members()) {
                           for (auto& [name, v] : e.members()) {
                             // The time is covered by the signed entry timestamp but not by the
                             // leaf hash. The body still hashes to its UUID and the inclusion
                             // proof still holds, so the signature check is the one that has to
                             // catch this.
                             if (name == "integratedTime") v = JsonValue::Int(12345);
                           }
                         }
                         res.body = WriteJson(*parsed);
                       });
  ASSERT_TRUE(proxy.Start());
  auto client = client::GetPeltoClient(proxy.url());
  ASSERT_TRUE(client);
  auto hash = CryptoNamedHash::New(signature::Hash::kSHA256);
  ASSERT_TRUE(hash->Write(payload_));
  auto entry =
      TLogUpload(Context::Background(), **client, signature_, *hash, pem_, {.keys = &log_keys_});
  ASSERT_FALSE(entry);
  // The type matters as well as the text: callers can tell a failed verification from a transport
  // or parsing error.
  EXPECT_NE(entry.error().As<VerificationFailure>(), nullptr) << entry.error().message();
  EXPECT_NE(entry.error().message().find("unable to verify SET"), std::string::npos);
}

TEST_F(TlogTest, CustomHashNamesItsAlgorithm) {
  // The signature below is the text "sig", which a log that checks signatures would refuse, so the
  // kinds' canonical body is switched off.
  ASSERT_NO_FATAL_FAILURE(StartLog(false));
  struct Case {
    signature::Hash hash;
    std::string label;
  } cases[] = {{signature::Hash::kSHA256, "sha256"},
               {signature::Hash::kSHA384, "sha384"},
               {signature::Hash::kSHA512, "sha512"},
               {signature::Hash::kSHA224, "sha256"}};
  // Each hash gives a different digest of the payload, so the four bodies differ and no upload
  // turns into a conflict, even though signature and key repeat.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto hash = CryptoNamedHash::New(c.hash);
    ASSERT_TRUE(hash);
    ASSERT_TRUE(hash->Write(payload_));
    auto entry = TLogUploadWithCustomHash(Context::Background(), *pelto_, "sig", *hash, pem_);
    ASSERT_TRUE(entry) << entry.error().message();
    auto body = ParseJson(*Base64Decode(entry->Body->text()));
    const JsonValue* h = body->FindExact("spec")->FindExact("data")->FindExact("hash");
    EXPECT_EQ(h->FindExact("algorithm")->text(), c.label);
    // The value is the digest of the hash actually used, even when the label falls back. For
    // SHA-224 that means 56 hex digits stored under "sha256", where a real SHA-256 would have 64.
    EXPECT_EQ(h->FindExact("value")->text(), HexEncode(signature::Digest(c.hash, payload_)));
  }
}

TEST_F(TlogTest, EnvelopeEntriesNeedAKey) {
  ASSERT_NO_FATAL_FAILURE(StartLog(false));
  // Both functions have the same type, so one loop can call them through a pointer. Default
  // arguments do not apply through a pointer, hence the explicit empty trust.
  for (auto upload : {TLogUploadDSSEEnvelope, TLogUploadInTotoAttestation}) {
    auto entry = upload(Context::Background(), *pelto_, "{}", "", {});
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message(), "public key provided has 0 length");
  }
  // The empty signature selects the attestation search, where `payload` is read as an envelope and
  // the key is needed to propose entries.
  auto found = FindTlogEntry(Context::Background(), *pelto_, "", "{}", "");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "public key provided has 0 length");
  // All three calls are refused before anything is sent to the log.
  EXPECT_EQ(log_->request_count(), 0u);
}

// Searches first against the honest log, then through a proxy that adds forged entries. It
// separates three outcomes: a match, a list emptied by the leaf check, and an answer with no list
// items, which is an error.
TEST_F(TlogTest, SearchFindsTheSignatureAndDropsEntriesOfOtherLeaves) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  auto uploaded = Upload({});
  ASSERT_TRUE(uploaded);
  const std::string b64sig = Base64Encode(signature_);

  auto found = FindTlogEntry(Context::Background(), *pelto_, b64sig, payload_, pem_);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Body->text(), uploaded->Body->text());

  // A log that adds entries under UUIDs their bodies do not hash to: those
  // are dropped; with only such entries the list is empty, not an error.
  bool only_forged = false, nothing = false;
  RewritingProxy proxy(log_->server().host_port(),
                       [&](const httplib::Request& req, httplib::Response& res) {
                         if (!req.path.ends_with("/entries/retrieve") || res.status != 200) return;
                         auto parsed = ParseJson(res.body);
                         JsonValue forged = JsonValue::Object();
                         // This has to be a copy, because the list it comes from may be cleared a
                         // few lines below. The entry itself is genuine; only the UUIDs it is
                         // filed under are false.
                         auto entry = (*parsed).items().front().members().front().second;
                         // One forged UUID has 64 digits and the next has 80 with a tree ID in
                         // front. Both are well formed, so they are dropped for their leaf part
                         // and not for their length.
                         forged.Add(std::string(64, 'a'), entry);
                         forged.Add(std::string(16, '1') + std::string(64, 'b'), entry);
                         if (only_forged) parsed->items().clear();
                         parsed->items().push_back(std::move(forged));
                         res.body = nothing ? "[]" : WriteJson(*parsed);
                       });
  ASSERT_TRUE(proxy.Start());
  auto client = client::GetPeltoClient(proxy.url());
  ASSERT_TRUE(client);
  auto kept = FindTlogEntry(Context::Background(), **client, b64sig, payload_, pem_);
  ASSERT_TRUE(kept) << kept.error().message();
  // Three entries came back, one real and two forged, and only the real one is kept.
  EXPECT_EQ(kept->size(), 1u);
  // The proxy captured the flags by reference, so setting one changes the next answer without a
  // new proxy.
  only_forged = true;
  auto none = FindTlogEntry(Context::Background(), **client, b64sig, payload_, pem_);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  // An answer without any entry list.
  nothing = true;
  auto absent = FindTlogEntry(Context::Background(), **client, b64sig, payload_, pem_);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "signature not found in transparency log");

  // This is the only search here that fails on its input, so it can use the direct client. The
  // prefix alone is compared because the rest comes from the decoder.
  auto bad = FindTlogEntry(Context::Background(), *pelto_, "not base64!", payload_, pem_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decoding base64 signature: "));
}

// Uploads a signed statement as a dsse entry, finds it again by its envelope, and looks at the
// recorded search request to see which proposals were sent and in what order.
TEST_F(TlogTest, AttestationUploadAndSearchProposeDSSEThenInToto) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  const std::string statement = TestStatement();
  const std::string type = "application/vnd.in-toto+json";
  // A DSSE signature covers the pre-authentication encoding, which binds the payload type to the
  // payload, not the bare statement. Signing the statement itself would give an envelope that does
  // not verify.
  testfiles::WriteFile(dir_.File("pae"), dsse::PAE(type, statement));
  auto sig = RunTool("openssl", {"dgst", "-sha256", "-sign", dir_.File("k.pem"), "-out",
                                 dir_.File("pae.sig"), dir_.File("pae")});
  ASSERT_TRUE(sig.ok) << sig.err;
  // The envelope carries the statement in base64, while the encoding signed above took the raw
  // bytes.
  dsse::Envelope env{type,
                     Base64Encode(statement),
                     {{"", Base64Encode(testfiles::ReadFile(dir_.File("pae.sig")))}}};
  const std::string envelope = dsse::MarshalEnvelope(env);

  auto uploaded = TLogUploadDSSEEnvelope(Context::Background(), *pelto_, envelope, pem_);
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  auto body = ParseJson(*Base64Decode(uploaded->Body->text()));
  EXPECT_EQ(body->FindExact("kind")->text(), "dsse");
  EXPECT_TRUE(VerifyTLogEntryOffline(Context::Background(), *uploaded, &log_keys_, nullptr));

  // The rewrite does nothing; the proxy is here only to record what the client sends.
  RewritingProxy proxy(log_->server().host_port(),
                       [](const httplib::Request&, httplib::Response&) {});
  ASSERT_TRUE(proxy.Start());
  auto client = client::GetPeltoClient(proxy.url());
  ASSERT_TRUE(client);
  auto found = FindTlogEntry(Context::Background(), **client, "", envelope, pem_);
  ASSERT_TRUE(found) << found.error().message();
  // Two kinds are proposed but only the dsse entry was uploaded, so the intoto proposal matches
  // nothing and adds nothing to the list.
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Body->text(), uploaded->Body->text());
  // Both proposals travel in a single request, not one request per kind.
  ASSERT_EQ(proxy.bodies().size(), 1u);
  auto query = ParseJson(proxy.bodies()[0]);
  ASSERT_TRUE(query);
  const auto& entries = query->FindExact("entries")->items();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].FindExact("kind")->text(), "dsse");
  EXPECT_EQ(entries[1].FindExact("kind")->text(), "intoto");
}

// Fetches by both UUID forms from the honest log, then through a proxy that spoils one thing at a
// time, to see which check refuses each answer.
TEST_F(TlogTest, FetchChecksTheEntryIsTheOneAskedFor) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  ASSERT_TRUE(Upload({}));
  // Built from the body the log stored, not from the answer, so the UUID asked for does not depend
  // on the code under test.
  const std::string leaf = HexEncode(merkle::LeafHash(log_->canonical_body(0)));
  // The tree ID is padded to 16 hex digits, which with the 64 of the leaf gives the 80-digit form.
  // StartLog leaves the option at its default, so a default-made options object has the same
  // value.
  const std::string tree = fmt::format("{:016x}", FakePeltoLogOptions{}.tree_id);

  for (const std::string& uuid : {leaf, tree + leaf}) {
    auto entry = GetTlogEntry(Context::Background(), *pelto_, uuid);
    ASSERT_TRUE(entry) << uuid << ": " << entry.error().message();
    EXPECT_EQ(*Base64Decode(entry->Body->text()), log_->canonical_body(0));
  }

  // A log answering under another UUID, or with a body of another leaf.
  std::string mode;
  RewritingProxy proxy(log_->server().host_port(),
                       [&](const httplib::Request& req, httplib::Response& res) {
                         if (req.method != "GET" || res.status != 200) return;
                         auto parsed = ParseJson(res.body);
                         // The binding is a reference, so assigning to uuid renames the key inside
                         // the parsed answer.
                         auto& [uuid, e] = parsed->members().front();
                         if (mode == "uuid") uuid = std::string(64, 'c');
                         // The leaf part stays right and only the tree ID changes, so this is
                         // refused only when the request named a tree ID too.
                         if (mode == "shard") uuid = std::string(16, '7') + leaf;
                         if (mode == "body") {
                           for (auto& [name, v] : e.members()) {
                             // The UUID is left as asked for, so the comparison of UUIDs passes
                             // and only hashing the body can reveal the swap.
                             if (name == "body") v = JsonValue::String(Base64Encode("{}"));
                           }
                         }
                         res.body = WriteJson(*parsed);
                       });
  ASSERT_TRUE(proxy.Start());
  auto client = client::GetPeltoClient(proxy.url());
  ASSERT_TRUE(client);
  // An empty error means the fetch must succeed. The "shard" mode appears twice: asked with tree
  // and leaf it fails, since the returned tree ID differs; asked with the leaf alone it passes,
  // since there is no tree ID to compare.
  struct Case {
    std::string mode, asked, error;
  } cases[] = {
      {"uuid", leaf,
       "unexpected entry returned from pelto server: expected EntryUUID " + leaf + " got UUID " +
           std::string(64, 'c')},
      {"shard", tree + leaf,
       "unexpected entry returned from pelto server: expected UUID " + tree + leaf +
           " from shard " + tree + ": got UUID " + std::string(16, '7') + leaf + " from shard " +
           std::string(16, '7')},
      {"shard", leaf, ""},
      {"body", leaf, "computed leaf hash did not match UUID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.asked);
    // The proxy reads this by reference, so it has to be set before the fetch.
    mode = c.mode;
    auto entry = GetTlogEntry(Context::Background(), **client, c.asked);
    if (c.error.empty()) {
      EXPECT_TRUE(entry) << entry.error().message();
    } else {
      ASSERT_FALSE(entry);
      EXPECT_EQ(entry.error().message(), c.error);
    }
  }
}

TEST(TlogUUIDTest, Forms) {
  const std::string leaf(64, 'a');
  // Each row gives the UUID and what its two halves yield, a value or an error message. GetUUID
  // does not judge the tree part, so the leaf comes back even for a bad tree ID. As a tree ID,
  // ffffffffffffffff is 2^64-1, above the int64 limit of 2^63-1, and all zeros parses but is
  // refused.
  struct Case {
    std::string uuid;
    std::string leaf_or_error;
    std::string tree_or_error;
  } cases[] = {
      {leaf, leaf, ""},
      {"0000000000000001" + leaf, leaf, "0000000000000001"},
      {"ffffffffffffffff" + leaf, leaf,
       "could not convert treeID ffffffffffffffff to int64: value out of range"},
      {"0000000000000000" + leaf, leaf, "0 is not a valid TreeID"},
      {"zzzzzzzzzzzzzzzz" + leaf, leaf,
       "could not convert treeID zzzzzzzzzzzzzzzz to int64: invalid syntax"},
      {std::string(63, 'a'), "invalid ID len 63 for " + std::string(63, 'a'),
       "invalid ID len 63 for " + std::string(63, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    auto got = internal::GetUUID(c.uuid);
    EXPECT_EQ(got ? *got : got.error().message(), c.leaf_or_error);
    auto tree = internal::GetTreeUUID(c.uuid);
    EXPECT_EQ(tree ? *tree : tree.error().message(), c.tree_or_error);
  }
  // With 63 valid digits and a "g" the length is a correct 64, so the hex check is reached instead
  // of the length error.
  auto bad_hex = internal::GetUUID(std::string(63, 'a') + "g");
  ASSERT_FALSE(bad_hex);
  EXPECT_TRUE(bad_hex.error().message().starts_with("uuid " + std::string(63, 'a') +
                                                    "g is not a valid hex string: "));

  // The leaves must be equal in every accepted pair. A tree ID on one side only is accepted in
  // either direction; two different ones are refused even though the leaves agree.
  struct Pair {
    std::string requested, returned;
    bool ok;
  } pairs[] = {
      {leaf, leaf, true},
      {leaf, "1111111111111111" + leaf, true},
      {"1111111111111111" + leaf, leaf, true},
      {"1111111111111111" + leaf, "1111111111111111" + leaf, true},
      {"1111111111111111" + leaf, "2222222222222222" + leaf, false},
      {leaf, std::string(64, 'b'), false},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.requested + " " + p.returned);
    EXPECT_EQ(internal::IsExpectedResponseUUID(p.requested, p.returned).has_value(), p.ok);
  }
}

// Trust material that knows one log, as a trusted root would describe it.
class OneLog final : public root::BaseTrustedMaterial {
 public:
  // The ID is taken as given and not derived from the key, which lets a test file the right key
  // under a wrong ID. The validity window opens a day ago and no end is set here.
  OneLog(std::string id, signature::PublicKey key) {
    auto logs = std::make_shared<root::TransparencyLogMap>();
    root::TransparencyLog log;
    log.PublicKey = std::move(key);
    log.ValidityPeriodStart = std::chrono::system_clock::now() - std::chrono::hours(24);
    (*logs)[id] = log;
    logs_ = logs;
  }
  std::shared_ptr<const root::TransparencyLogMap> PeltoLogs() const override { return logs_; }

 private:
  std::shared_ptr<const root::TransparencyLogMap> logs_;
};

// Checks one honest entry and many spoiled copies offline, then the choice between key set and
// trust material, then the signature check alone.
TEST_F(TlogTest, OfflineCheck) {
  ASSERT_NO_FATAL_FAILURE(StartLog());
  auto uploaded = Upload({});
  ASSERT_TRUE(uploaded);
  const models::LogEntryAnon good = *uploaded;
  const Context ctx = Context::Background();

  ASSERT_TRUE(GenerateKey("-algorithm RSA -pkeyopt rsa_keygen_bits:2048", dir_.File("r.pem")));
  ASSERT_TRUE(WritePublicKeyPEM(dir_.File("r.pem"), dir_.File("r.pub")));
  // This set still holds the log's own key next to an RSA one. The case using it must fail all the
  // same, so a key of an unsupported kind spoils the whole set.
  TrustedTransparencyLogPubKeys with_rsa = log_keys_;
  ASSERT_TRUE(with_rsa.AddTransparencyLogPubKey(testfiles::ReadFile(dir_.File("r.pub")),
                                                tuf::StatusKind::kActive));
  // A set with no keys is not the same as no set: the first fails at the lookup of the log's key,
  // the null pointer with "no trusted pelto public keys provided".
  TrustedTransparencyLogPubKeys empty;

  // Works on a copy of the good entry, so each case carries exactly one change and none affects
  // another.
  auto edit = [&](std::function<void(models::LogEntryAnon&)> f) {
    models::LogEntryAnon e = good;
    f(e);
    return e;
  };
  // The cases are chosen to stop at different steps. A root of 64 z's fails to decode, while 64
  // zeros decodes and fails in the proof itself; a changed time passes the proof, which covers
  // only the body, and fails at the timestamp.
  struct Case {
    std::string name;
    models::LogEntryAnon entry;
    const TrustedTransparencyLogPubKeys* keys;
    std::string error;  // prefix; empty: passes
  } cases[] = {
      {"good", good, &log_keys_, ""},
      {"no verification", edit([](auto& e) { e.Verification.reset(); }), &log_keys_,
       "inclusion proof not provided"},
      {"no root hash", edit([](auto& e) { e.Verification->InclusionProof->RootHash.reset(); }),
       &log_keys_, "inclusion proof fields not provided"},
      {"no keys", good, nullptr, "no trusted pelto public keys provided"},
      {"empty key set", good, &empty, "pelto log public key not found for payload"},
      {"bad hex root",
       edit([](auto& e) { e.Verification->InclusionProof->RootHash = std::string(64, 'z'); }),
       &log_keys_, "verifying inclusion proof: decoding root hash"},
      {"bad hex hash", edit([](auto& e) { e.Verification->InclusionProof->Hashes = {{"zz"}}; }),
       &log_keys_, "verifying inclusion proof: decoding hash"},
      {"wrong root",
       edit([](auto& e) { e.Verification->InclusionProof->RootHash = std::string(64, '0'); }),
       &log_keys_, "verifying inclusion proof: "},
      {"number body", edit([](auto& e) { e.Body = JsonValue::Int(1); }), &log_keys_,
       "invalid body type: expected string, got number"},
      {"other time", edit([](auto& e) { e.IntegratedTime = 1; }), &log_keys_,
       "verifying signedEntryTimestamp: unable to verify SET"},
      {"rsa key in set", good, &with_rsa, "pelto Public key for LogID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = VerifyTLogEntryOffline(ctx, c.entry, c.keys, nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error().message().starts_with(c.error)) << checked.error().message();
    }
  }

  // An expired key still verifies, and says so.
  TrustedTransparencyLogPubKeys expired;
  // The key is the log's real one; only its status differs, so the result must be a message on
  // stderr and not a refusal.
  ASSERT_TRUE(expired.AddTransparencyLogPubKey(log_->public_key_pem(), tuf::StatusKind::kExpired));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(VerifyTLogEntryOffline(ctx, good, &expired, nullptr));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "Successfully verified Pelto entry using an expired verification key"),
            std::string::npos);

  // Trust material wins over the key set.
  auto log_key = UnmarshalPEMToPublicKey(log_->public_key_pem());
  ASSERT_TRUE(log_key);
  OneLog trusted(log_->log_id(), *log_key);
  // The same key set failed above because of its RSA key, so passing here shows it is not looked
  // at once trust material is given.
  EXPECT_TRUE(VerifyTLogEntryOffline(ctx, good, &with_rsa, &trusted));
  // The right key is filed under an ID that is not the log's. Since the lookup goes by the entry's
  // log ID, the key is not found.
  OneLog other(std::string(64, 'e'), *log_key);
  // The key set passed here would accept the entry on its own, so the failure shows there is no
  // falling back to it.
  auto unknown = VerifyTLogEntryOffline(ctx, good, &log_keys_, &other);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("verifying SET offline: "));
  // Key-only trust material knows no logs.
  root::TrustedPublicKeyMaterial key_only([](std::string_view) {
    return Result<std::shared_ptr<const root::TimeConstrainedVerifier>>(Fail(Error::New("no key")));
  });
  // The maps are dereferenced directly, so material without any logs or authorities has to return
  // empty maps and not null pointers.
  EXPECT_TRUE(key_only.PeltoLogs()->empty());
  EXPECT_TRUE(key_only.CTLogs()->empty());
  EXPECT_TRUE(key_only.TimestampingAuthorities()->empty());
  EXPECT_TRUE(key_only.DravinCertificateAuthorities()->empty());
  // Material that knows no logs still counts as given, so the good key set beside it does not
  // help.
  EXPECT_FALSE(VerifyTLogEntryOffline(ctx, good, &log_keys_, &key_only));

  // The SET check itself: a tampered payload is a typed verification
  // failure; a key of another family is refused before any check.
  oci::PeltoPayload payload{*good.Body, *good.IntegratedTime, *good.LogIndex, *good.LogID};
  // Taken from the good entry and reused for the three calls below, so only the payload or the key
  // changes between them.
  const std::string set = good.Verification->SignedEntryTimestamp;
  EXPECT_TRUE(VerifySET(payload, set, *log_key));
  // The index is part of the signed payload, so moving it by one changes the digest and the old
  // signature no longer fits.
  payload.LogIndex += 1;
  auto tampered = VerifySET(payload, set, *log_key);
  ASSERT_FALSE(tampered);
  EXPECT_NE(tampered.error().As<VerificationFailure>(), nullptr);
  // The text is bare here; the prefix "verifying signedEntryTimestamp: " seen in the table comes
  // from the offline check around it.
  EXPECT_EQ(tampered.error().message(), "unable to verify SET");
  auto rsa = UnmarshalPEMToPublicKey(testfiles::ReadFile(dir_.File("r.pub")));
  ASSERT_TRUE(rsa);
  // The payload is still the tampered one, yet the error names the key type: the key is judged
  // first, and a wrong kind of key is not reported as a mismatch.
  auto unsupported = VerifySET(payload, set, *rsa);
  ASSERT_FALSE(unsupported);
  EXPECT_TRUE(unsupported.error().message().starts_with("unsupported public key type: "));
}

}  // namespace
}  // namespace varnel
