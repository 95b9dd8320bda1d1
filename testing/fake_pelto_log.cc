/*
 * Plays a transparency log over HTTP, with real Merkle proofs and signatures, and with failures
 * and delays that a test can switch on. A proposed entry is first brought into canonical form,
 * then its leaf hash decides whether it is new; new entries go into the list, the leaf index and
 * the tree at the same position. Answers are built from these three and signed with an ECDSA key
 * made at start. They and the faults are guarded by one mutex, and methods ending in "Locked"
 * expect the caller to hold it. Canonicalising happens before the mutex is taken, both for entries
 * to add and for entries to search by.
 */
#include "testing/fake_pelto_log.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>
#include <utility>

#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "internal/json/record.h"
#include "signing/pkg/signature/hash.h"
#include "testing/test_pki.h"

namespace varnel {
namespace {

std::string Sha256(std::string_view data) { return signature::Digest(signature::Hash::kSHA256, data); }

// The {"algorithm": a, "value": v} objects anywhere in a value, as "a:v".
void CollectHashes(const JsonValue& v, std::vector<std::string>& out) {
  if (v.is_object()) {
    const JsonValue* alg = v.FindExact("algorithm");
    const JsonValue* value = v.FindExact("value");
    if (alg != nullptr && value != nullptr && alg->is_string() && value->is_string()) {
      out.push_back(AsciiLower(alg->text() + ":" + value->text()));
    }
    for (const auto& [name, member] : v.members()) CollectHashes(member, out);
  } else if (v.is_array()) {
    for (const auto& item : v.items()) CollectHashes(item, out);
  }
}

// The log's records as it writes and reads them (names matched exactly).
struct ErrorAnswer {
  int64_t code = 0;
  std::string message;
  static const JsonRecord<ErrorAnswer>& Describe() {
    static const JsonRecord<ErrorAnswer> record(JsonLookup::kExact,
                                                JsonField("code", &ErrorAnswer::code),
                                                JsonField("message", &ErrorAnswer::message));
    return record;
  }
};

struct InclusionProofAnswer {
  std::string checkpoint;
  std::vector<std::string> hashes;  // hex
  int64_t logIndex = 0;
  std::string rootHash;  // hex
  int64_t treeSize = 0;
  static const JsonRecord<InclusionProofAnswer>& Describe() {
    using R = InclusionProofAnswer;
    static const JsonRecord<R> record(
        JsonLookup::kExact, JsonField("checkpoint", &R::checkpoint),
        JsonField("hashes", &R::hashes), JsonField("logIndex", &R::logIndex),
        JsonField("rootHash", &R::rootHash), JsonField("treeSize", &R::treeSize));
    return record;
  }
};

struct VerificationAnswer {
  InclusionProofAnswer inclusionProof;
  JsonBytes signedEntryTimestamp;
  static const JsonRecord<VerificationAnswer>& Describe() {
    using R = VerificationAnswer;
    static const JsonRecord<R> record(JsonLookup::kExact,
                                      JsonField("inclusionProof", &R::inclusionProof),
                                      JsonField("signedEntryTimestamp", &R::signedEntryTimestamp));
    return record;
  }
};

struct EntryAnswer {
  JsonBytes body;
  int64_t integratedTime = 0;
  std::string logID;
  int64_t logIndex = 0;
  VerificationAnswer verification;
  static const JsonRecord<EntryAnswer>& Describe() {
    using R = EntryAnswer;
    static const JsonRecord<R> record(
        JsonLookup::kExact, JsonField("body", &R::body),
        JsonField("integratedTime", &R::integratedTime), JsonField("logID", &R::logID),
        JsonField("logIndex", &R::logIndex), JsonField("verification", &R::verification));
    return record;
  }
  // What the signed entry timestamp covers: the entry's fields, canonical.
  static const JsonRecord<EntryAnswer>& SignedPart() {
    using R = EntryAnswer;
    static const JsonRecord<R> record(JsonLookup::kExact, JsonField("body", &R::body),
                                      JsonField("integratedTime", &R::integratedTime),
                                      JsonField("logID", &R::logID),
                                      JsonField("logIndex", &R::logIndex));
    return record;
  }
};

// Names the members an entry must have. It serves for checking and for reaching `spec`; the stored
// text is written from the complete parsed value, so members not listed here survive.
struct EntryFrame {
  std::string kind;
  std::string apiVersion;
  JsonValue spec;
  static const JsonRecord<EntryFrame>& Describe() {
    static const JsonRecord<EntryFrame> record(
        JsonLookup::kExact, JsonField("kind", &EntryFrame::kind),
        JsonField("apiVersion", &EntryFrame::apiVersion), JsonField("spec", &EntryFrame::spec));
    return record;
  }
};

struct SearchQuery {
  // The three ways to search are optional and may be combined; one that is absent counts as zero
  // items.
  std::optional<std::vector<std::string>> entryUUIDs;
  std::optional<std::vector<int64_t>> logIndexes;
  std::optional<std::vector<JsonValue>> entries;
  static const JsonRecord<SearchQuery>& Describe() {
    static const JsonRecord<SearchQuery> record(JsonLookup::kExact,
                                                JsonField("entryUUIDs", &SearchQuery::entryUUIDs),
                                                JsonField("logIndexes", &SearchQuery::logIndexes),
                                                JsonField("entries", &SearchQuery::entries));
    return record;
  }
};

struct IndexQuery {
  std::string hash;
  static const JsonRecord<IndexQuery>& Describe() {
    static const JsonRecord<IndexQuery> record(JsonLookup::kExact,
                                               JsonField("hash", &IndexQuery::hash));
    return record;
  }
};

struct LogInfoAnswer {
  std::string rootHash;
  std::string signedTreeHead;
  std::string treeID;
  int64_t treeSize = 0;
  static const JsonRecord<LogInfoAnswer>& Describe() {
    using R = LogInfoAnswer;
    static const JsonRecord<R> record(JsonLookup::kExact, JsonField("rootHash", &R::rootHash),
                                      JsonField("signedTreeHead", &R::signedTreeHead),
                                      JsonField("treeID", &R::treeID),
                                      JsonField("treeSize", &R::treeSize));
    return record;
  }
};

struct ConsistencyProofAnswer {
  std::vector<std::string> hashes;
  std::string rootHash;
  static const JsonRecord<ConsistencyProofAnswer>& Describe() {
    static const JsonRecord<ConsistencyProofAnswer> record(
        JsonLookup::kExact, JsonField("hashes", &ConsistencyProofAnswer::hashes),
        JsonField("rootHash", &ConsistencyProofAnswer::rootHash));
    return record;
  }
};

std::string ErrorBody(int code, std::string_view message) {
  return ErrorAnswer::Describe().Marshal(ErrorAnswer{code, std::string(message)});
}

void SendError(httplib::Response& res, int code, std::string_view message) {
  res.status = code;
  res.set_content(ErrorBody(code, message), "application/json");
}

}  // namespace

// Owns the log's private key. Sign() creates its own context on each call and leaves the key
// unchanged.
class FakePeltoLog::Signer {
 public:
  // Takes over the caller's reference to `key`, which the destructor releases.
  explicit Signer(EVP_PKEY* key) : key_(key) {}
  ~Signer() { EVP_PKEY_free(key_); }

  static Result<std::unique_ptr<Signer>> FromPem(const std::string& pem) {
    // The BIO only reads from `pem` without copying it, so the string must outlive the parsing.
    // The key does not depend on either afterwards.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr) return Fail(Error::New("fake log: cannot load its key"));
    return std::make_unique<Signer>(key);
  }

  // ASN.1 DER ECDSA signature over SHA-256 of `data`.
  std::string Sign(std::string_view data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    std::string sig;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
        EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1) {
      sig.resize(len);
      if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
        sig.resize(len);
      } else {
        sig.clear();
      }
    }
    EVP_MD_CTX_free(ctx);
    return sig;
  }

  std::string PublicDer() const {
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself, and it has to be
    // released with OPENSSL_free after copying.
    int len = i2d_PUBKEY(key_, &der);
    if (len <= 0) return "";
    std::string out(reinterpret_cast<char*>(der), len);
    OPENSSL_free(der);
    return out;
  }

 private:
  EVP_PKEY* key_;
};

// Sets things up in the order they depend on each other: options, key, the IDs derived from the
// key, server, routes. The server starts last, so no request can meet a half-built log.
Result<std::unique_ptr<FakePeltoLog>> FakePeltoLog::Start(FakePeltoLogOptions options) {
  std::unique_ptr<FakePeltoLog> log(new FakePeltoLog());
  log->options_ = std::move(options);
  auto key = GenerateTestKey(TestKeyType::kEcP256);
  if (!key) return Fail(key.error());
  auto signer = Signer::FromPem(key->private_pem);
  if (!signer) return Fail(signer.error());
  log->signer_ = std::move(*signer);
  log->public_key_pem_ = key->public_pem;
  // The log is identified by the SHA-256 of its public key in DER form. The full digest in hex, 64
  // characters, is the log ID that entries carry.
  const std::string digest = Sha256(log->signer_->PublicDer());
  log->log_id_ = HexEncode(digest);
  for (int i = 0; i < 4; ++i) {
    // The first four digest bytes become the key hint of checkpoints, most significant byte first:
    // 12 34 56 78 gives 0x12345678. CheckpointLocked() unpacks them in the same order.
    log->key_hash_ = (log->key_hash_ << 8) | static_cast<unsigned char>(digest[i]);
  }
  log->server_ = log->options_.tls ? std::make_unique<TestServer>(*log->options_.tls)
                                   : std::make_unique<TestServer>();
  log->Route();
  if (auto st = log->server_->Start(); !st) return Fail(st.error());
  return log;
}

FakePeltoLog::~FakePeltoLog() {
  // The handlers use this object, so they must be stopped before its members are destroyed. The
  // server is missing when Start() failed early.
  if (server_) server_->Stop();
}

std::string FakePeltoLog::url() const { return server_->url() + options_.base_path; }

std::string FakePeltoLog::tree_id_text() const { return fmt::format("{}", options_.tree_id); }

// Replaces the whole set, including what was left of `fail_next`, so earlier failures still
// outstanding are dropped unless given again.
void FakePeltoLog::SetFaults(const FakePeltoFaults& faults) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = faults;
}

size_t FakePeltoLog::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

std::string FakePeltoLog::canonical_body(size_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  // An index beyond the end gives an empty string instead of an error.
  return index < entries_.size() ? entries_[index].body : "";
}

Result<std::string> FakePeltoLog::Canonicalize(std::string_view proposed_entry_json) {
  auto parsed = ParseJson(proposed_entry_json);
  if (!parsed) return Fail(Errorf("invalid JSON: {}", parsed.error()));
  if (!parsed->is_object()) return Fail(Error::New("a proposed entry must be a JSON object"));
  EntryFrame frame;
  // The frame is read only to check the entry, and the checks run in a fixed order: an entry
  // lacking both "kind" and "apiVersion" is refused for "kind".
  if (auto st = EntryFrame::Describe().Read(*parsed, frame); !st) return Fail(st.error());
  if (frame.kind.empty()) return Fail(Error::New("kind in body is required"));
  if (frame.apiVersion.empty()) return Fail(Error::New("apiVersion in body is required"));
  if (!frame.spec.is_object()) return Fail(Error::New("spec in body is required"));
  // The log keeps the entry as a map decoder reads it: sorted members, a
  // repeated name once with its last value.
  JsonWriter w(JsonHtml::kEscapeHtml);
  w.MapValue(*parsed);
  return w.Take();
}

// A canonicaliser given in the options replaces the default entirely, including its checks for
// "kind", "apiVersion" and "spec".
Result<std::string> FakePeltoLog::CanonicalBody(std::string_view proposed_entry_json) const {
  return options_.canonicalize ? options_.canonicalize(proposed_entry_json)
                               : Canonicalize(proposed_entry_json);
}

// Adds an entry directly, without HTTP or injected faults. An entry already in the log is no error
// here: its existing UUID is returned, whereas the HTTP route answers 409.
Result<std::string> FakePeltoLog::Add(std::string_view proposed_entry_json) {
  auto canonical = CanonicalBody(proposed_entry_json);
  if (!canonical) return Fail(canonical.error());
  std::lock_guard<std::mutex> lock(mu_);
  auto added = AddLocked(std::move(*canonical));
  if (!added) return Fail(added.error());
  return UuidLocked(added->first);
}

// Returns the entry's index and whether it is new. For a known leaf hash it returns the earlier
// index with false and changes nothing, so the first integration time stays.
Result<std::pair<size_t, bool>> FakePeltoLog::AddLocked(std::string canonical) {
  Entry e;
  e.body = std::move(canonical);
  e.leaf_hash = merkle::LeafHash(e.body);
  if (auto it = by_leaf_.find(e.leaf_hash); it != by_leaf_.end()) {
    return std::pair<size_t, bool>(it->second, false);
  }
  e.integrated_time = options_.integrated_time ? options_.integrated_time()
                                               : static_cast<int64_t>(std::time(nullptr));
  // A custom canonicaliser may return a body that does not read as an entry. It is still added,
  // but has no artifact hashes and so is not found through the index search.
  if (auto frame = EntryFrame::Describe().Unmarshal(e.body)) {
    CollectHashes(frame->spec, e.artifact_hashes);
  }
  // The index is the list's size before the append. The leaf map, tree and list must grow
  // together, because proofs and lookups use one index for all three. The entry is moved last, as
  // its leaf hash is still needed by the other two.
  const size_t index = entries_.size();
  by_leaf_[e.leaf_hash] = index;
  tree_.AppendLeafHash(e.leaf_hash);
  entries_.push_back(std::move(e));
  return std::pair<size_t, bool>(index, true);
}

// The tree ID is padded to 16 hex digits so that the UUID has a fixed length of 16 + 64 = 80. Tree
// ID 255, for instance, starts it with "00000000000000ff".
std::string FakePeltoLog::UuidLocked(size_t index) const {
  return fmt::format("{:016x}{}", static_cast<uint64_t>(options_.tree_id),
                     HexEncode(entries_[index].leaf_hash));
}

std::optional<size_t> FakePeltoLog::FindUuidLocked(std::string_view uuid) const {
  // 80 hex digits: tree ID, then the leaf hash; 64: the leaf hash alone.
  if (uuid.size() == 80) {
    // The prefix must match this log's tree ID as UuidLocked() writes it, in lower case; a UUID
    // naming another tree is not found even if the leaf exists here.
    if (uuid.substr(0, 16) != fmt::format("{:016x}", static_cast<uint64_t>(options_.tree_id))) {
      return std::nullopt;
    }
    uuid.remove_prefix(16);
  }
  if (uuid.size() != 64) return std::nullopt;
  // The map is keyed by raw hash bytes, so the hex is decoded first. Text of the right length that
  // is not hex counts as not found.
  auto raw = HexDecode(uuid);
  if (!raw) return std::nullopt;
  auto it = by_leaf_.find(*raw);
  if (it == by_leaf_.end()) return std::nullopt;
  return it->second;
}

// The result is dereferenced unchecked, so `size` must not be larger than the number of entries.
std::string FakePeltoLog::RootLocked(size_t size) const { return *tree_.Root(size); }

// Builds a signed note for the tree's first `size` entries: a line with origin and tree ID, one
// with the size, one with the root in base64, then an empty line and the signature line. The
// signature covers the three text lines with their final line break, but not the empty line.
std::string FakePeltoLog::CheckpointLocked(size_t size) const {
  const std::string note = fmt::format("{} - {}\n{}\n{}\n", options_.origin, options_.tree_id, size,
                                       Base64Encode(RootLocked(size)));
  std::string raw(4, '\0');
  // Writes the key hint big-endian ahead of the signature, shifting by 24, 16, 8 and 0 bits, so a
  // verifier can pick the key before checking.
  for (int i = 0; i < 4; ++i) raw[i] = static_cast<char>((key_hash_ >> (24 - 8 * i)) & 0xFF);
  raw += signer_->Sign(note);
  // The three escaped bytes are the em dash in UTF-8 that opens a signature line in a signed note.
  // The space after them also ends the last hex escape.
  return fmt::format("{}\n\xE2\x80\x94 {} {}\n", note, options_.origin, Base64Encode(raw));
}

// Builds the proof against the tree as it is now, so the same entry comes with a longer path and a
// new root once the log has grown. `index` must be below the number of entries.
std::string FakePeltoLog::EntryJsonLocked(size_t index) const {
  const Entry& e = entries_[index];
  const size_t size = entries_.size();
  EntryAnswer answer;
  answer.body = JsonBytes(e.body);
  answer.integratedTime = e.integrated_time;
  answer.logID = log_id_;
  answer.logIndex = static_cast<int64_t>(index);
  // The four signed fields must be set before this line, because SignedPart() serialises `answer`
  // as it stands. The proof is not covered and can follow.
  answer.verification.signedEntryTimestamp =
      JsonBytes(signer_->Sign(EntryAnswer::SignedPart().Marshal(answer)));

  const std::vector<std::string> path = *tree_.InclusionProof(index, size);
  InclusionProofAnswer& proof = answer.verification.inclusionProof;
  proof.checkpoint = CheckpointLocked(size);
  for (const auto& h : path) proof.hashes.push_back(HexEncode(h));
  proof.logIndex = static_cast<int64_t>(index);
  proof.rootHash = HexEncode(RootLocked(size));
  proof.treeSize = static_cast<int64_t>(size);

  // The answer is a map of UUID to entry.
  JsonWriter w;
  w.BeginObject();
  w.Key(UuidLocked(index));
  EntryAnswer::Describe().Write(answer, w);
  w.EndObject();
  return w.Take();
}

void FakePeltoLog::Route() {
  // A kept-alive connection holds a server thread while it idles, so a pool
  // of verification workers (one connection each, as many as processors)
  // must find enough threads, or its requests queue behind idle ones.
  const unsigned threads = std::max(32u, 2 * std::thread::hardware_concurrency());
  // The server takes ownership of the pool returned here.
  server_->routes().new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Each GET and POST goes to a single handler, so injected faults and the base path apply to
  // unknown paths too.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  server_->routes().Get(".*", handler);
  server_->routes().Post(".*", handler);
}

void FakePeltoLog::Handle(const httplib::Request& req, httplib::Response& res) {
  FakePeltoFaults faults;
  bool fail = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The faults are copied so that the delay can run without the lock. The counter is lowered in
    // the shared set, not in the copy, so that concurrent requests together use up exactly the
    // failures asked for.
    faults = faults_;
    if (faults_.fail_next > 0) {
      --faults_.fail_next;
      fail = true;
    }
  }
  // Pause() returns false when the wait is cut short, and the handler then leaves without an
  // answer. A request chosen to fail is delayed as well.
  if (faults.delay.count() > 0 && !server_->Pause(faults.delay)) return;
  if (fail) {
    if (!faults.retry_after.empty()) res.set_header("Retry-After", faults.retry_after);
    SendError(res, faults.fail_status, "injected failure");
    return;
  }

  std::string_view path = req.path;
  if (!path.starts_with(options_.base_path)) return SendError(res, 404, "not found");
  // With base path "/log", the request path "/log/api/v1/log" becomes "/api/v1/log"; the
  // comparisons below see only the part after the base.
  path.remove_prefix(options_.base_path.size());
  constexpr std::string_view kEntries = "/api/v1/log/entries";
  const bool get = req.method == "GET";
  const bool post = req.method == "POST";
  constexpr std::string_view kRetrieve = "/api/v1/log/entries/retrieve";

  // Proposed entries (to add, or to search by) are read and canonicalised
  // before the log's lock is taken: that is the costly part of a request,
  // and concurrent clients must not wait on each other for it.
  std::string proposed;
  if (post && path == kEntries) {
    auto canonical = CanonicalBody(req.body);
    if (!canonical) return SendError(res, 400, canonical.error().message());
    proposed = std::move(*canonical);
  }
  std::optional<SearchQuery> query;
  std::vector<std::string> searched_leaves;
  if (post && path == kRetrieve) {
    auto parsed = SearchQuery::Describe().Unmarshal(req.body);
    if (!parsed) return SendError(res, 400, "invalid search query");
    const size_t counts[] = {parsed->entryUUIDs ? parsed->entryUUIDs->size() : 0,
                             parsed->logIndexes ? parsed->logIndexes->size() : 0,
                             parsed->entries ? parsed->entries->size() : 0};
    const std::string_view names[] = {"entryUUIDs", "logIndexes", "entries"};
    for (size_t i = 0; i < 3; ++i) {
      // Each list is limited on its own: ten UUIDs together with ten indexes pass, eleven of
      // either are refused with 422.
      if (counts[i] > 10) {
        return SendError(res, 422, fmt::format("{} holds more than 10 items", names[i]));
      }
    }
    if (parsed->entries) {
      for (const auto& item : *parsed->entries) {
        // Found by the same canonical form the entry was stored under.
        auto canonical = CanonicalBody(WriteJson(item));
        // One entry that cannot be canonicalised fails the whole search, unlike one that is merely
        // unknown, which is skipped later.
        if (!canonical) return SendError(res, 400, canonical.error().message());
        searched_leaves.push_back(merkle::LeafHash(*canonical));
      }
    }
    query = std::move(*parsed);
  }

  // From here on the lock is held until the answer is complete, so index, proof, root and
  // checkpoint in one answer describe the same tree.
  std::lock_guard<std::mutex> lock(mu_);
  if (post && path == kEntries) {
    auto added = AddLocked(std::move(proposed));
    if (!added) return SendError(res, 400, added.error().message());
    const auto [index, fresh] = *added;
    const std::string uuid = UuidLocked(index);
    // Set for a duplicate as well, so a client that gets 409 learns where the existing entry is.
    res.set_header("Location", fmt::format("{}{}/{}", options_.base_path, kEntries, uuid));
    if (!fresh) {
      return SendError(res, 409,
                       fmt::format("an equivalent entry already exists in the transparency log "
                                   "with UUID {}",
                                   uuid));
    }
    res.set_header("ETag", uuid);
    res.status = 201;
    res.set_content(EntryJsonLocked(index), "application/json");
    return;
  }
  if (get && path == kEntries) {
    const std::string text = req.get_param_value("logIndex");
    char* end = nullptr;
    // The whole text must be a number: "12x" stops at the "x" and gives 400. A number too large
    // for the type is clamped to the maximum and ends as 404 below.
    const long long index = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') return SendError(res, 400, "invalid logIndex");
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) {
      res.status = 404;
      return;
    }
    res.set_content(EntryJsonLocked(static_cast<size_t>(index)), "application/json");
    return;
  }
  // Requires a slash and at least one character after it, so a path that merely begins with the
  // same letters does not count as a UUID lookup.
  if (get && path.starts_with(kEntries) && path.size() > kEntries.size() + 1 &&
      path[kEntries.size()] == '/') {
    auto index = FindUuidLocked(path.substr(kEntries.size() + 1));
    if (!index) {
      res.status = 404;
      return;
    }
    res.set_content(EntryJsonLocked(*index), "application/json");
    return;
  }
  if (post && path == kRetrieve) {
    // Results come in the order UUIDs, indexes, entries, not in log order. Items that are not
    // found are left out without an error, and an entry named in two ways appears twice.
    std::vector<size_t> found;
    if (query->entryUUIDs) {
      for (const auto& uuid : *query->entryUUIDs) {
        if (auto index = FindUuidLocked(uuid)) found.push_back(*index);
      }
    }
    if (query->logIndexes) {
      for (const int64_t index : *query->logIndexes) {
        if (index >= 0 && static_cast<size_t>(index) < entries_.size()) {
          found.push_back(static_cast<size_t>(index));
        }
      }
    }
    for (const auto& leaf : searched_leaves) {
      if (auto it = by_leaf_.find(leaf); it != by_leaf_.end()) found.push_back(it->second);
    }
    // The array is joined by hand because EntryJsonLocked() already returns finished JSON. When
    // nothing is found the answer is "[]".
    std::string out = "[";
    for (size_t i = 0; i < found.size(); ++i) {
      if (i > 0) out += ',';
      out += EntryJsonLocked(found[i]);
    }
    out += ']';
    res.set_content(out, "application/json");
    return;
  }
  if (post && path == "/api/v1/index/retrieve") {
    auto query = IndexQuery::Describe().Unmarshal(req.body);
    if (!query) return SendError(res, 400, "invalid search");
    if (query->hash.empty()) return SendError(res, 400, "hash is required");
    std::string wanted = query->hash;
    // A hash without an algorithm is taken as SHA-256, so "AB12" is searched as "sha256:ab12", the
    // form CollectHashes() stores.
    if (wanted.find(':') == std::string::npos) wanted = "sha256:" + wanted;
    wanted = AsciiLower(wanted);
    JsonWriter w;
    w.BeginArray();
    for (size_t i = 0; i < entries_.size(); ++i) {
      for (const auto& h : entries_[i].artifact_hashes) {
        if (h == wanted) {
          w.String(UuidLocked(i));
          // An entry may list the same hash more than once, but its UUID is to appear only once.
          break;
        }
      }
    }
    w.EndArray();
    res.set_content(w.Take(), "application/json");
    return;
  }
  if (get && path == "/api/v1/log/publicKey") {
    res.set_content(public_key_pem_, "application/x-pem-file");
    return;
  }
  if (get && path == "/api/v1/log") {
    const LogInfoAnswer info{HexEncode(RootLocked(entries_.size())),
                             CheckpointLocked(entries_.size()), tree_id_text(),
                             static_cast<int64_t>(entries_.size())};
    res.set_content(LogInfoAnswer::Describe().Marshal(info), "application/json");
    return;
  }
  if (get && path == "/api/v1/log/proof") {
    // Tells three cases apart: an absent parameter gives the fallback, a number gives its value,
    // and other text gives nothing, which is refused below.
    auto number = [&](const char* name, long long fallback) -> std::optional<long long> {
      if (!req.has_param(name)) return fallback;
      const std::string text = req.get_param_value(name);
      char* end = nullptr;
      const long long v = std::strtoll(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0') return std::nullopt;
      return v;
    };
    auto first = number("firstSize", 1);
    // The fallback of -1 fails the range check, which makes "lastSize" mandatory, while
    // "firstSize" defaults to 1.
    auto last = number("lastSize", -1);
    // The proof and root below are dereferenced unchecked and rely on this range: 1 <= first <=
    // last <= number of entries. In a log of five entries, 2 and 5 pass, and 2 and 6 are refused.
    // Testing for values below 1 first keeps a negative number out of the unsigned cast.
    if (!first || !last || *last < 1 || *first < 1 || *first > *last ||
        static_cast<size_t>(*last) > entries_.size()) {
      return SendError(res, 400, "invalid firstSize or lastSize");
    }
    const std::vector<std::string> proof = *tree_.ConsistencyProof(*first, *last);
    ConsistencyProofAnswer answer;
    for (const auto& h : proof) answer.hashes.push_back(HexEncode(h));
    answer.rootHash = HexEncode(RootLocked(static_cast<size_t>(*last)));
    res.set_content(ConsistencyProofAnswer::Describe().Marshal(answer), "application/json");
    return;
  }
  // Reached when neither path nor method matched above, for example by a POST to the public-key
  // path.
  SendError(res, 404, "not found");
}

}  // namespace varnel
