/*
 * Drives an in-process log over loopback HTTP and checks its answers by recomputing them: proofs
 * are folded back into roots with the merkle helpers, and signatures go to the openssl command.
 * Every test starts its own log under "/prefix", so indexes, sizes and fault settings begin fresh.
 * Entries come in through Add or a POST and are read back through the client. They differ only in
 * the fill character given to EntryFor, which decides whether two of them are the same entry.
 */
#include "testing/fake_pelto_log.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "internal/encoding/encoding.h"
#include "internal/httpclient/httpclient.h"
#include "internal/json/json.h"
#include "internal/merkle/merkle.h"
#include "testing/temp_dir.h"
#include "testing/test_files.h"
#include "testing/tool.h"

namespace varnel {
namespace {

// The "%s" is no printf argument: EntryFor replaces it by hand.
const char* kEntry =
    R"({"kind":"hashedpeltod","apiVersion":"0.0.1","spec":{"data":{"hash":{"value":"%s","algorithm":"sha256"}},"signature":{"content":"c2ln"}}})";

std::string EntryFor(char fill) {
  std::string json = kEntry;
  // Swaps the two marker characters for 64 copies of the fill, the length of a hex SHA-256. The
  // fill need not be a hex digit: a search below uses 'z'.
  json.replace(json.find("%s"), 2, std::string(64, fill));
  return json;
}

// Verifies an ECDSA signature with the openssl command.
bool OpensslVerifies(const std::string& pub_pem, const std::string& data, const std::string& sig) {
  TempDir dir;
  testfiles::WriteFile(dir.File("pub.pem"), pub_pem);
  testfiles::WriteFile(dir.File("data"), data);
  testfiles::WriteFile(dir.File("sig"), sig);
  // openssl reads the three files by path, so the directory must outlive this call. It expects an
  // ECDSA signature in DER form and exits with failure when the signature does not match.
  return RunTool("openssl", {"dgst", "-sha256", "-verify", dir.File("pub.pem"), "-signature",
                             dir.File("sig"), dir.File("data")})
      .ok;
}

class FakePeltoLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakePeltoLogOptions options;
    options.base_path = "/prefix";
    // A fatal failure here makes gtest skip the test body, so tests may use log_ without checking
    // it.
    auto log = FakePeltoLog::Start(options);
    ASSERT_TRUE(log) << log.error().message();
    log_ = std::move(*log);
  }
  // Paths start at "/api" because url() already ends in "/prefix". An HTTP refusal such as 400 or
  // 409 is still a value with a status; the tests check for an error result separately.
  Result<HttpResponse> Post(std::string path, std::string body) {
    return client_.Do(Context::Background(),
                      {.method = "POST", .url = log_->url() + path, .headers = {}, .body = body});
  }
  Result<HttpResponse> Get(std::string path) {
    return client_.Get(Context::Background(), log_->url() + path);
  }

  HttpClient client_;
  std::unique_ptr<FakePeltoLog> log_;
};

TEST_F(FakePeltoLogTest, EntriesCarryVerifiableProofsCheckpointsAndTimestamps) {
  // Five entries take indexes 0 to 4, so the posted one lands at index 5 of a tree of 6.
  for (char c : {'a', 'b', 'c', 'd', 'e'}) ASSERT_TRUE(log_->Add(EntryFor(c)));
  auto created = Post("/api/v1/log/entries", EntryFor('f'));
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  auto doc = ParseJson(created->body);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->members().size(), 1u);
  const auto& [uuid, entry] = doc->members()[0];
  EXPECT_EQ(created->Header("ETag").value_or(""), uuid);
  EXPECT_EQ(created->Header("Location").value_or(""), "/prefix/api/v1/log/entries/" + uuid);
  EXPECT_EQ(uuid.size(), 80u);

  const std::string body = *Base64Decode(entry.FindExact("body")->text());
  EXPECT_EQ(body, *FakePeltoLog::Canonicalize(EntryFor('f')));
  // Dropping 16 of the 80 digits leaves the 64 of the leaf hash, taken over the canonical body and
  // not over the JSON as posted.
  EXPECT_EQ(uuid.substr(16), HexEncode(merkle::LeafHash(body)));
  EXPECT_EQ(entry.FindExact("logIndex")->text(), "5");
  EXPECT_EQ(entry.FindExact("logID")->text(), log_->log_id());

  const JsonValue& proof = *entry.FindExact("verification")->FindExact("inclusionProof");
  // Hashes travel as hex, but the merkle functions take raw bytes.
  std::vector<std::string> path;
  for (const auto& h : proof.FindExact("hashes")->items()) path.push_back(*HexDecode(h.text()));
  const std::string root = *HexDecode(proof.FindExact("rootHash")->text());
  EXPECT_TRUE(merkle::VerifyInclusion(5, 6, merkle::LeafHash(body), path, root).has_value());
  // The same path must fail for index 4: there the leaf would be the left child of its pair
  // instead of the right, giving another root.
  EXPECT_FALSE(merkle::VerifyInclusion(4, 6, merkle::LeafHash(body), path, root).has_value());

  // Checkpoint: "origin - treeID\nsize\nbase64(root)\n\n— origin base64(keyhash||sig)\n".
  const std::string checkpoint = proof.FindExact("checkpoint")->text();
  const size_t split = checkpoint.rfind("\n\n");
  ASSERT_NE(split, std::string::npos);
  // The signed text includes its own final newline, so one of the two is kept; the signature line
  // starts after both.
  const std::string note = checkpoint.substr(0, split + 1);
  EXPECT_EQ(note, "pelto.test - " + log_->tree_id_text() + "\n6\n" + Base64Encode(root) + "\n");
  const std::string line = checkpoint.substr(split + 2);
  // These are the UTF-8 bytes of the em dash that opens a signed-note signature line.
  const std::string prefix = "\xE2\x80\x94 pelto.test ";
  ASSERT_TRUE(line.starts_with(prefix));
  // The extra 1 leaves out the closing newline, which is not part of the Base64.
  auto raw = Base64Decode(line.substr(prefix.size(), line.size() - prefix.size() - 1));
  ASSERT_TRUE(raw);
  // Each byte goes through uint8_t first, since a signed char of 0x80 or more would set the higher
  // bits too. Big-endian: bytes 01 02 03 04 give 0x01020304.
  const uint32_t key_hash = (uint32_t(uint8_t((*raw)[0])) << 24) |
                            (uint32_t(uint8_t((*raw)[1])) << 16) |
                            (uint32_t(uint8_t((*raw)[2])) << 8) | uint8_t((*raw)[3]);
  EXPECT_EQ(key_hash, log_->key_hash());
  EXPECT_TRUE(OpensslVerifies(log_->public_key_pem(), note, raw->substr(4)));
  // A changed note must fail, which shows that the check above does not accept just anything.
  EXPECT_FALSE(OpensslVerifies(log_->public_key_pem(), note + "x", raw->substr(4)));

  // The signed entry timestamp covers the canonical entry fields.
  const std::string set_payload = fmt::format(
      R"({{"body":"{}","integratedTime":{},"logID":"{}","logIndex":5}})",
      entry.FindExact("body")->text(), entry.FindExact("integratedTime")->text(), log_->log_id());
  // The payload is compact JSON with members in name order and the body still in Base64. The
  // signature covers exact bytes, so a space or another order would fail.
  const std::string set =
      *Base64Decode(entry.FindExact("verification")->FindExact("signedEntryTimestamp")->text());
  EXPECT_TRUE(OpensslVerifies(log_->public_key_pem(), set_payload, set));
}

TEST_F(FakePeltoLogTest, DuplicatesLookupsAndSearch) {
  auto first = Post("/api/v1/log/entries", EntryFor('a'));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 201);
  // Same entry with members reordered: the same canonical entry.
  auto again = Post(
      "/api/v1/log/entries",
      R"({"spec":{"signature":{"content":"c2ln"},"data":{"hash":{"algorithm":"sha256","value":")" +
          std::string(64, 'a') + R"("}}},"apiVersion":"0.0.1","kind":"hashedpeltod"})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(again->Header("Location"), first->Header("Location"));
  EXPECT_EQ(log_->size(), 1u);

  // Refused for lacking "apiVersion" and "spec".
  auto bad = Post("/api/v1/log/entries", R"({"kind":"x"})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);

  const std::string uuid = *first->Header("ETag");
  auto by_uuid = Get("/api/v1/log/entries/" + uuid);
  ASSERT_TRUE(by_uuid);
  EXPECT_EQ(by_uuid->status, 200);
  // The last 64 digits alone, the leaf hash, find the same entry.
  auto by_short = Get("/api/v1/log/entries/" + uuid.substr(16));
  ASSERT_TRUE(by_short);
  EXPECT_EQ(by_short->status, 200);
  auto missing = Get("/api/v1/log/entries/" + std::string(64, '0'));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto by_index = Get("/api/v1/log/entries?logIndex=0");
  ASSERT_TRUE(by_index);
  EXPECT_EQ(by_index->status, 200);

  // The search key joins the algorithm and value found in the spec with a colon.
  auto index = Post("/api/v1/index/retrieve", R"({"hash":"sha256:)" + std::string(64, 'a') + "\"}");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->body, "[\"" + uuid + "\"]");
  auto search = Post("/api/v1/log/entries/retrieve", "{\"entries\":[" + EntryFor('a') + "]}");
  ASSERT_TRUE(search);
  ASSERT_EQ(search->status, 200);
  EXPECT_NE(search->body.find(uuid), std::string::npos);

  auto key = Get("/api/v1/log/publicKey");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->body, log_->public_key_pem());
  EXPECT_EQ(key->Header("Content-Type").value_or(""), "application/x-pem-file");
}

// Search queries are read before the log is locked; what they find and
// how they are refused stays as the log answers them.
TEST_F(FakePeltoLogTest, SearchFindsByEveryKeyAndRefusesBadQueries) {
  for (char c : {'a', 'b', 'c'}) ASSERT_TRUE(log_->Add(EntryFor(c)));
  // Asks for an entry by content and returns the key of the first object in the answer. The entry
  // must already be in the log, or the array is empty and front() has nothing to return.
  auto uuid_of = [this](char c) {
    auto found = Post("/api/v1/log/entries/retrieve", "{\"entries\":[" + EntryFor(c) + "]}");
    auto doc = ParseJson(found->body);
    return doc->items().front().members().front().first;
  };
  struct Case {
    const char* name;
    std::string query;
    int status;
    std::string in_body;  // a UUID found, or the refusal's text
    // Compared only for status 200, as refusals carry no array.
    size_t entries = 0;
  };
  // Eleven zeros, one over the limit of 10; repeated indexes count too.
  std::string eleven = "[";
  for (int i = 0; i < 11; ++i) eleven += i == 0 ? "0" : ",0";
  eleven += "]";
  // The first case finds a by content, b by UUID and c by index 2, so three entries come back.
  // Building the table already sends searches through uuid_of.
  const Case cases[] = {
      {"by entry, UUID and index at once",
       "{\"entries\":[" + EntryFor('a') + "],\"entryUUIDs\":[\"" + uuid_of('b') +
           "\"],\"logIndexes\":[2]}",
       200, uuid_of('c'), 3},
      {"an entry the log lacks", "{\"entries\":[" + EntryFor('z') + "]}", 200, "[]", 0},
      {"not a query", "[1,2]", 400, "invalid search query"},
      {"eleven indexes", "{\"logIndexes\":" + eleven + "}", 422,
       "logIndexes holds more than 10 items"},
      {"an entry the log would refuse", R"({"entries":[{"kind":"x"}]})", 400, "required"},
  };
  for (const auto& c : cases) {
    auto res = Post("/api/v1/log/entries/retrieve", c.query);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    EXPECT_NE(res->body.find(c.in_body), std::string::npos) << c.name << ": " << res->body;
    if (c.status == 200) {
      auto doc = ParseJson(res->body);
      ASSERT_TRUE(doc) << c.name;
      EXPECT_EQ(doc->items().size(), c.entries) << c.name;
    }
  }
  // Searching by content must not add the entry, not even the unknown 'z'.
  EXPECT_EQ(log_->size(), 3u);
}

TEST_F(FakePeltoLogTest, ConsistencyProofLinksOldAndNewRoots) {
  for (char c : {'a', 'b', 'c'}) ASSERT_TRUE(log_->Add(EntryFor(c)));
  auto old_info = Get("/api/v1/log");
  ASSERT_TRUE(old_info);
  // The old root must be read before the next four entries change the tree head.
  const std::string old_root = *HexDecode(ParseJson(old_info->body)->FindExact("rootHash")->text());
  for (char c : {'d', 'e', 'f', 'g'}) ASSERT_TRUE(log_->Add(EntryFor(c)));
  auto proof = Get("/api/v1/log/proof?firstSize=3&lastSize=7");
  ASSERT_TRUE(proof);
  ASSERT_EQ(proof->status, 200) << proof->body;
  auto doc = ParseJson(proof->body);
  std::vector<std::string> hashes;
  for (const auto& h : doc->FindExact("hashes")->items()) hashes.push_back(*HexDecode(h.text()));
  // Tree of 7 leaves over an old tree of 3 (RFC 6962 2.1.4 example shape):
  // the proof is [c, d, ab, efg]; check that it rebuilds both roots.
  ASSERT_EQ(hashes.size(), 4u);
  // With [c, d, ab, efg], the old root of three leaves is H(ab, c), that is items 2 and 0.
  EXPECT_EQ(merkle::NodeHash(hashes[2], hashes[0]), old_root);
  const std::string new_root = *HexDecode(doc->FindExact("rootHash")->text());
  // The new root is H(H(ab, H(c, d)), efg): seven leaves split into the first four and the last
  // three.
  EXPECT_EQ(merkle::NodeHash(merkle::NodeHash(hashes[2], merkle::NodeHash(hashes[0], hashes[1])),
                             hashes[3]),
            new_root);

  auto bad = Get("/api/v1/log/proof?firstSize=8&lastSize=7");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(FakePeltoLogTest, FaultSwitches) {
  // Each request uses up one fault, so the third succeeds. This counts on the client not retrying
  // by itself, which would use up both faults in one call.
  log_->SetFaults({.fail_next = 2, .fail_status = 503, .retry_after = "1"});
  for (int i = 0; i < 2; ++i) {
    auto r = Get("/api/v1/log");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->Header("Retry-After").value_or(""), "1");
  }
  auto ok = Get("/api/v1/log");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);

  // A fresh struct leaves fail_next at 0, so the delay is the only fault: 2000 ms against a 100 ms
  // deadline must give an error, not a late answer.
  FakePeltoFaults slow_faults;
  slow_faults.delay = std::chrono::milliseconds(2000);
  log_->SetFaults(slow_faults);
  auto slow = client_.Get(Context::Background().WithTimeout(std::chrono::milliseconds(100)),
                          log_->url() + "/api/v1/log");
  EXPECT_FALSE(slow);
}

}  // namespace
}  // namespace varnel
