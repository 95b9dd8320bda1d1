/*
 * Checks the registry client over loopback from two sides. Some tests run it against registries on
 * loopback, with umoci and skopeo writing or reading the same content so that the client is not
 * judged by its own output; others run it against small scripted HTTP servers that count or record
 * requests and give answers such as a mismatching body. MakeImage supplies most images, and its
 * upload closures point into the image's own blobs, so an image has to outlive the pushes made
 * from it. The PlainRegistryTest cases share one registry and leave content behind, which is why
 * their repository names differ from test to test. The proxy and credential tests change
 * process-wide environment variables for the span of a scope.
 */
#include "internal/registry/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/encoding/encoding.h"
#include "internal/json/json.h"
#include "testing/registry_servers.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_pki.h"
#include "testing/test_server.h"
#include "testing/tool.h"

namespace varnel::registry {
namespace {

using ::testing::HasSubstr;

// One context is made on the first call and handed out by reference. The language makes that first
// initialisation thread-safe, and the token test does call this from several threads at once.
const Context& Ctx() {
  static const Context ctx = Context::Background();
  return ctx;
}

// Overwrites whatever retry_wait the caller set, so that retries cost next to nothing: with three
// attempts the waits are 1 ms and then 2 ms. A construction error is recorded as a test failure
// and gives null, so tests that expect construction to fail call Client::New directly.
std::shared_ptr<Client> NewClient(ClientOptions options = {}) {
  options.retry_wait = std::chrono::milliseconds(1);
  auto c = Client::New(std::move(options));
  EXPECT_TRUE(c) << c.error().message();
  return c ? *c : nullptr;
}

// Plain http is allowed by default because most registries here do not speak TLS. The TLS test
// passes false, otherwise a failed handshake could be followed by a plain http attempt and blur
// what is being tested. A text that does not parse records a failure and gives an empty Reference.
Reference Ref(const std::string& text, bool insecure = true) {
  NameOptions o;
  o.insecure = insecure;
  auto r = ParseReference(text, o);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : Reference{};
}

// skopeo with a policy that accepts any image and an empty auth file.
class Skopeo {
 public:
  // Both members are paths into dir_, so the files have to exist for as long as commands are run
  // through this object. Naming an auth file explicitly keeps skopeo from picking up the logins of
  // whoever runs the tests.
  Skopeo() {
    policy_ = dir_.Write("policy.json", R"({"default":[{"type":"insecureAcceptAnything"}]})");
    auth_ = dir_.Write("auth.json", "{}");
  }
  ToolResult Copy(const std::string& from, const std::string& to) const {
    return RunTool("skopeo", {"--policy", policy_, "copy", "--quiet", "--preserve-digests",
                              "--src-tls-verify=false", "--dest-tls-verify=false", "--src-authfile",
                              auth_, "--dest-authfile", auth_, from, to});
  }
  ToolResult InspectRaw(const std::string& ref) const {
    return RunTool("skopeo", {"--policy", policy_, "inspect", "--raw", "--tls-verify=false",
                              "--authfile", auth_, "docker://" + ref});
  }

 private:
  TempDir dir_;
  std::string policy_, auth_;
};

// A umoci image layout with one image holding one small file.
std::string MakeLayout(const TempDir& dir, const std::string& content) {
  const std::string layout = dir.File("layout");
  const std::string bundle = dir.File("bundle");
  // The order matters: init creates an empty layout, new adds an image without layers under the
  // tag "base", and unpack lays its empty root file system out in the bundle, which is the state
  // repack compares with later. --rootless lets unpack work for an ordinary user.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"init", "--layout", layout},
           {"new", "--image", layout + ":base"},
           {"unpack", "--rootless", "--image", layout + ":base", bundle}}) {
    ToolResult r = RunTool("umoci", args);
    EXPECT_TRUE(r.ok) << r.err;
  }
  // Written after unpack and before repack, so that repack sees the file as a change to the root
  // file system and stores it in a new layer of "base".
  dir.Write("bundle/rootfs/hello.txt", content);
  ToolResult r = RunTool("umoci", {"repack", "--image", layout + ":base", bundle});
  EXPECT_TRUE(r.ok) << r.err;
  return layout;
}

// The registry of the suite: the one scripts/test started, else our own.
class PlainRegistryTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. With VARNEL_TEST_REGISTRY set and not empty,
  // own_ stays null and the registry belongs to someone else; otherwise release() hands the
  // started one to own_. If the start fails, host_ stays null and SetUp reports it.
  static void SetUpTestSuite() {
    if (const char* env = std::getenv("VARNEL_TEST_REGISTRY"); env != nullptr && *env != '\0') {
      host_ = new std::string(env);
      return;
    }
    auto r = LoopbackRegistry::Start();
    ASSERT_TRUE(r) << r.error().message();
    own_ = r->release();
    host_ = new std::string(own_->host_port());
  }
  // Deleting own_ does nothing when the registry came from the environment, so that one is left
  // running. Both pointers go back to null so that a repeated run of the suite in the same process
  // starts from a clean state.
  static void TearDownTestSuite() {
    delete own_;
    own_ = nullptr;
    delete host_;
    host_ = nullptr;
  }
  // The null check has to come first, because the prefix checks below and Name dereference host_.
  // A fatal failure here keeps the test body from running at all.
  void SetUp() override {
    ASSERT_NE(host_, nullptr);
    // Tests talk to loopback only.
    ASSERT_TRUE(host_->starts_with("127.") || host_->starts_with("localhost:") ||
                host_->starts_with("[::1]:"))
        << *host_;
  }
  // Joins the host and any rest of a reference, so it serves "repo:tag" and "repo@sha256:..."
  // alike. It dereferences host_ and may be called only once SetUp has passed.
  static std::string Name(const std::string& repo_and_tag) { return *host_ + "/" + repo_and_tag; }

  // Owned by the suite, and null when the registry was named by the environment. Static because
  // the tests, each run on a fixture object of its own, share one registry.
  static LoopbackRegistry* own_;
  static std::string* host_;
};
LoopbackRegistry* PlainRegistryTest::own_ = nullptr;
std::string* PlainRegistryTest::host_ = nullptr;

TEST_F(PlainRegistryTest, ReadsWhatSkopeoPushed) {
  TempDir dir;
  const std::string layout = MakeLayout(dir, "seeded by skopeo\n");
  Skopeo skopeo;
  // The image is made by umoci and uploaded by skopeo, so nothing the client wrote itself takes
  // part in what it is about to read.
  ToolResult copied = skopeo.Copy("oci:" + layout + ":base", "docker://" + Name("seed/app:v1"));
  ASSERT_TRUE(copied.ok) << copied.err;
  ToolResult raw = skopeo.InspectRaw(Name("seed/app:v1"));
  ASSERT_TRUE(raw.ok) << raw.err;

  auto client = NewClient();
  const Reference tag = Ref(Name("seed/app:v1"));
  auto manifest = client->GetManifest(Ctx(), tag);
  ASSERT_TRUE(manifest) << manifest.error().message();
  // Compared as bytes and not as parsed JSON: a digest covers the exact text, and a manifest that
  // was parsed and written again could mean the same and still hash differently.
  EXPECT_EQ(manifest->bytes, raw.out);
  EXPECT_EQ(manifest->digest, Sha256(raw.out));
  EXPECT_EQ(manifest->media_type, kOciManifest);

  auto head = client->Head(Ctx(), tag);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->digest, manifest->digest);
  EXPECT_EQ(head->size, static_cast<int64_t>(raw.out.size()));
  EXPECT_EQ(head->media_type, kOciManifest);

  auto by_digest = client->GetManifest(Ctx(), DigestReference(tag.repository, manifest->digest));
  ASSERT_TRUE(by_digest) << by_digest.error().message();
  EXPECT_EQ(by_digest->bytes, raw.out);

  // Every blob comes back checked against its descriptor.
  auto doc = ParseJson(manifest->bytes);
  ASSERT_TRUE(doc);
  // The vector holds pointers into doc, so doc must stay alive and unchanged while the loop below
  // runs. The config is fetched like a layer, since to the registry both are blobs.
  std::vector<const JsonValue*> blobs = {doc->FindExact("config")};
  for (const JsonValue& l : doc->FindExact("layers")->items()) blobs.push_back(&l);
  for (const JsonValue* b : blobs) {
    Descriptor d;
    d.digest = *ParseDigest(b->FindExact("digest")->text());
    d.size = *b->FindExact("size")->AsInt64();
    // The descriptor carries only a digest and a size, which is what the fetch is checked against;
    // the media type is left empty. The last argument caps the blob at 1 << 20, or 1048576 bytes.
    auto bytes = client->GetBlobBytes(Ctx(), tag.repository, d, 1 << 20);
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(Sha256(*bytes), d.digest);
    // A declared size that is wrong either way fails.
    for (int64_t wrong : {d.size - 1, d.size + 1}) {
      Descriptor lie = d;
      lie.size = wrong;
      EXPECT_FALSE(client->GetBlobBytes(Ctx(), tag.repository, lie, 1 << 20));
    }
  }

  auto tags = client->ListTags(Ctx(), tag.repository);
  ASSERT_TRUE(tags) << tags.error().message();
  // Looks for the tag instead of comparing the whole list, because a registry named by the
  // environment may hold other tags in this repository.
  EXPECT_THAT(*tags, ::testing::Contains("v1"));
}

// An image of a config and two layers made in memory.
struct MemoryImage {
  // The open functions in upload keep pointers to these strings. The vector must therefore not
  // grow once it is filled, and the image must outlive each push of upload or of a copy of it.
  // Moving the image is fine, as the vector keeps its buffer; a copied image would still read from
  // the original.
  std::vector<std::string> blobs;  // config first
  ManifestUpload upload;
};

// The salt goes into all three blobs, so images with different salts share no digest and one test
// does not find the blobs of another already uploaded. It is pasted into JSON without escaping and
// must hold no quote or backslash. A big_layer of 0 means 100000 bytes, to which the salt is
// added: "subject" gives a last layer of 100007 bytes.
MemoryImage MakeImage(const std::string& salt, uint64_t big_layer = 0) {
  MemoryImage m;
  m.blobs.push_back(
      R"({"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":[]},"salt":")" +
      salt + "\"}");
  m.blobs.push_back("layer one " + salt);
  m.blobs.push_back(std::string(big_layer != 0 ? big_layer : 100000, 'x') + salt);
  std::string layers;
  for (size_t i = 0; i < m.blobs.size(); ++i) {
    BlobSource s;
    s.descriptor.media_type = i == 0 ? "application/vnd.oci.image.config.v1+json"
                                     : "application/vnd.oci.image.layer.v1.tar";
    s.descriptor.digest = Sha256(m.blobs[i]);
    s.descriptor.size = static_cast<int64_t>(m.blobs[i].size());
    // Taken only after the three push_back calls above are done, since a later one could move the
    // strings and leave the pointer dangling.
    const std::string* bytes = &m.blobs[i];
    s.open = [bytes]() -> Result<std::unique_ptr<Reader>> {
      // Each call gives a fresh reader that starts at the first byte, so the same upload can be
      // pushed again, also to a second registry.
      return std::unique_ptr<Reader>(new StringReader(*bytes));
    };
    // Index 0 is the config, which has its own member in the manifest and must not be listed as a
    // layer. The comma is put before an entry only when one is already there.
    if (i > 0) {
      layers +=
          (layers.empty() ? "" : ",") +
          fmt::format(R"({{"mediaType":"{}","digest":"{}","size":{}}})", s.descriptor.media_type,
                      s.descriptor.digest.String(), s.descriptor.size);
    }
    m.upload.blobs.push_back(std::move(s));
  }
  m.upload.media_type = std::string(kOciManifest);
  // Doubled braces are fmt's way to write a single one. The digests and sizes must be those of the
  // blobs above, because the client and the registry both compare uploads with them, and the text
  // is final: its own digest is taken from exactly these bytes.
  m.upload.bytes = fmt::format(
      R"({{"schemaVersion":2,"mediaType":"{}","config":{{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"{}","size":{}}},"layers":[{}]}})",
      kOciManifest, Sha256(m.blobs[0]).String(), m.blobs[0].size(), layers);
  return m;
}

TEST_F(PlainRegistryTest, PushedImagesAndIndexesReadBackBySkopeo) {
  Skopeo skopeo;
  // Zero uploads each blob in one PUT, 4096 in PATCH chunks. With the salt "salt4096" the last
  // layer has 100008 bytes, which makes 24 full chunks and a final one of 1704, so the uneven end
  // of an upload is covered too.
  for (uint64_t chunk : {uint64_t{0}, uint64_t{4096}}) {
    SCOPED_TRACE(chunk);
    ClientOptions options;
    options.chunk_size = chunk;
    auto client = NewClient(options);
    MemoryImage image = MakeImage("salt" + std::to_string(chunk));
    const Reference ref = Ref(Name("pushed/app:c" + std::to_string(chunk)));
    auto pushed = client->Push(Ctx(), ref, image.upload);
    ASSERT_TRUE(pushed) << pushed.error().message();
    EXPECT_EQ(pushed->digest, Sha256(image.upload.bytes));
    ToolResult raw = skopeo.InspectRaw(ref.String());
    ASSERT_TRUE(raw.ok) << raw.err;
    EXPECT_EQ(raw.out, image.upload.bytes);
    // Blobs the registry holds are not opened again.
    for (auto& b : image.upload.blobs) {
      b.open = []() -> Result<std::unique_ptr<Reader>> { return Fail(Error::New("opened")); };
    }
    // The blobs' openers now fail, so this push can only succeed if the client asks the registry
    // for each blob before opening it.
    ASSERT_TRUE(client->Push(Ctx(), ref, image.upload));
  }

  // An index with its image pushed first, by digest.
  auto client = NewClient();
  MemoryImage child = MakeImage("index child");
  ManifestUpload index;
  index.media_type = std::string(kOciIndex);
  index.bytes = fmt::format(
      R"({{"schemaVersion":2,"mediaType":"{}","manifests":[{{"mediaType":"{}","digest":"{}","size":{},"platform":{{"architecture":"amd64","os":"linux"}}}}]}})",
      kOciIndex, kOciManifest, Sha256(child.upload.bytes).String(), child.upload.bytes.size());
  // This copies the upload, but its openers still point into child.blobs, so child has to stay
  // alive until the index is pushed. A registry may refuse an index that lists manifests it does
  // not hold, hence children go up before their parent.
  index.children.push_back(child.upload);
  const Reference index_ref = Ref(Name("pushed/index:v1"));
  auto pushed = client->Push(Ctx(), index_ref, index);
  ASSERT_TRUE(pushed) << pushed.error().message();
  ToolResult raw = skopeo.InspectRaw(index_ref.String());
  ASSERT_TRUE(raw.ok) << raw.err;
  EXPECT_EQ(raw.out, index.bytes);
  // The child was pushed without a tag, so its digest is the one way to reach it. Finding it in
  // the index's own repository shows where children are stored.
  ToolResult child_raw =
      skopeo.InspectRaw(Name("pushed/index@" + Sha256(child.upload.bytes).String()));
  ASSERT_TRUE(child_raw.ok) << child_raw.err;
  EXPECT_EQ(child_raw.out, child.upload.bytes);
  auto listed = client->GetManifest(Ctx(), index_ref);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->media_type, kOciIndex);

  // A blob mounted from another repository needs no content.
  const Reference other = Ref(Name("pushed/mounted:v1"));
  BlobPushOptions mount;
  mount.mount_from = index_ref.repository;
  // Fails on the first read, so a successful push proves that no content was asked for. The blob
  // is in the source repository because the index push above put it there.
  struct NoContent : Reader {
    Result<size_t> Read(char*, size_t) override { return Fail(Error::New("read")); }
  } none;
  ASSERT_TRUE(
      client->PushBlob(Ctx(), other.repository, child.upload.blobs[1].descriptor, none, mount));
  auto there = client->BlobExists(Ctx(), other.repository, child.upload.blobs[1].descriptor.digest);
  ASSERT_TRUE(there);
  EXPECT_TRUE(*there);
}

TEST_F(PlainRegistryTest, MissingContentAnswersWithTheStatus) {
  auto client = NewClient();
  const Reference missing = Ref(Name("nothing/here:v1"));
  auto m = client->GetManifest(Ctx(), missing);
  ASSERT_FALSE(m);
  EXPECT_EQ(StatusOf(m.error()), 404);
  ASSERT_NE(m.error().As<TransportError>(), nullptr);
  EXPECT_THAT(m.error().message(), HasSubstr("404"));
  // An answer to HEAD has no body, so there are no registry error codes to read and the status has
  // to come from the response line alone.
  EXPECT_EQ(StatusOf(client->Head(Ctx(), missing).error()), 404);

  // A subject nobody refers to has no referrers.
  auto none = client->Referrers(Ctx(), DigestReference(missing.repository, Sha256("nobody")));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

TEST_F(PlainRegistryTest, DeletesManifestsAndReportsRefusalsWithTheirStatus) {
  auto client = NewClient();
  MemoryImage image = MakeImage("to delete");
  const Reference tag = Ref(Name("deleting/app:v1"));
  auto pushed = client->Push(Ctx(), tag, image.upload);
  ASSERT_TRUE(pushed) << pushed.error().message();
  // Uses the digest the push returned, which names the same manifest as the tag. The checks below
  // depend on the two being separate ways to one manifest.
  const Reference by_digest = DigestReference(tag.repository, pushed->digest);

  // This registry deletes by digest only; a tag is refused with 400.
  auto refused = client->Delete(Ctx(), tag);
  ASSERT_FALSE(refused);
  EXPECT_EQ(StatusOf(refused.error()), 400);
  // The refused delete must have left the manifest in place, which also shows that the 404 answers
  // further down come from the second delete.
  ASSERT_TRUE(client->GetManifest(Ctx(), tag));

  ASSERT_TRUE(client->Delete(Ctx(), by_digest));
  EXPECT_EQ(StatusOf(client->GetManifest(Ctx(), by_digest).error()), 404);
  // The tag still named the deleted manifest, so it now leads to nothing and is answered like an
  // unknown one.
  EXPECT_EQ(StatusOf(client->GetManifest(Ctx(), tag).error()), 404);
  // Gone already.
  EXPECT_EQ(StatusOf(client->Delete(Ctx(), by_digest).error()), 404);
}

TEST(RegistryDeleteTest, RefusedWhereDeletionIsOffAndGrantedByTokenWhereItIsOn) {
  LoopbackRegistryOptions off;
  off.deletion_disabled = true;
  auto registry = LoopbackRegistry::Start(off);
  ASSERT_TRUE(registry) << registry.error().message();
  auto client = NewClient();
  MemoryImage image = MakeImage("kept");
  const Reference ref = Ref((*registry)->host_port() + "/kept/app:v1");
  auto pushed = client->Push(Ctx(), ref, image.upload);
  ASSERT_TRUE(pushed) << pushed.error().message();
  auto refused = client->Delete(Ctx(), DigestReference(ref.repository, pushed->digest));
  ASSERT_FALSE(refused);
  // 405 says the method is not allowed at all here, unlike the 400 another registry gives for a
  // tag. Callers can tell the two apart only if the status is passed on unchanged.
  EXPECT_EQ(StatusOf(refused.error()), 405);
  ASSERT_NE(refused.error().As<TransportError>(), nullptr);

  // Token auth: deletion is its own action in the token's scope.
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  auto started = StartTokenAuthRegistry(*pki, "bob", "builder");
  ASSERT_TRUE(started) << started.error().message();
  // A reference into started, which also owns the token server, so started has to live to the end
  // of the test.
  const auto& tokened = started->registry;
  ClientOptions bob;
  // The four values are, in order, user name, password, identity token and registry token. Empty
  // ones count as not given.
  bob.keychain = StaticKeychain({"bob", "builder", "", ""});
  auto authed = NewClient(bob);
  const Reference there = Ref(tokened->host_port() + "/tokened/app:v1");
  auto up = authed->Push(Ctx(), there, image.upload);
  ASSERT_TRUE(up) << up.error().message();
  const Reference digest = DigestReference(there.repository, up->digest);
  // Tried before the authorised delete, while the manifest still exists, so that 401 can only be
  // about the missing credentials.
  EXPECT_EQ(StatusOf(NewClient()->Delete(Ctx(), digest).error()), 401);
  auto deleted = authed->Delete(Ctx(), digest);
  ASSERT_TRUE(deleted) << deleted.error().message() << "\n" << tokened->Log();
  EXPECT_EQ(StatusOf(authed->GetManifest(Ctx(), digest).error()), 404);
}

// A referrer artifact of `subject` with the given artifact type.
std::string ReferrerManifest(const Descriptor& subject, const std::string& type,
                             const std::string& note) {
  // The config is the two-byte document "{}", hence the fixed size of 2. The note makes two
  // referrers of the same type and subject differ in their bytes and so in their digests. The
  // "subject" member is what makes PutManifest treat the manifest as a referrer. Arguments are
  // inserted without escaping.
  return fmt::format(
      R"({{"schemaVersion":2,"mediaType":"{}","artifactType":"{}","config":{{"mediaType":"application/vnd.oci.empty.v1+json","digest":"{}","size":2}},"layers":[],"annotations":{{"note":"{}"}},"subject":{{"mediaType":"{}","digest":"{}","size":{}}}}})",
      kOciManifest, type, Sha256("{}").String(), note, subject.media_type, subject.digest.String(),
      subject.size);
}

TEST_F(PlainRegistryTest, KeepsTheFallbackReferrersIndexWithoutAReferrersApi) {
  auto client = NewClient();
  MemoryImage image = MakeImage("subject");
  const Reference ref = Ref(Name("refs/app:v1"));
  auto subject = client->Push(Ctx(), ref, image.upload);
  ASSERT_TRUE(subject) << subject.error().message();
  StringReader empty("{}");
  Descriptor empty_desc{"application/vnd.oci.empty.v1+json", Sha256("{}"), 2, "", {}, ""};
  // The referrers built below name "{}" as their config, and a registry may refuse a manifest
  // whose blobs it lacks, so the blob has to be there first.
  ASSERT_TRUE(client->PushBlob(Ctx(), ref.repository, empty_desc, empty));

  std::vector<std::string> referrers = {
      ReferrerManifest(*subject, "application/vnd.example.sig", "one"),
      ReferrerManifest(*subject, "application/vnd.example.sbom", "two")};
  // Each put makes the client read the index at the subject's fallback tag, add the new descriptor
  // and write the index back. Done one after the other, the puts leave the entries in the order of
  // this list.
  for (const auto& r : referrers) {
    auto put =
        client->PutManifest(Ctx(), DigestReference(ref.repository, Sha256(r)), r, kOciManifest);
    ASSERT_TRUE(put) << put.error().message();
  }
  // Putting one again lists it once.
  ASSERT_TRUE(client->PutManifest(Ctx(), DigestReference(ref.repository, Sha256(referrers[0])),
                                  referrers[0], kOciManifest));

  Skopeo skopeo;
  // A tag cannot contain a colon, so the subject's digest appears with a dash: "sha256:<hex>"
  // becomes the tag "sha256-<hex>". Reading it with skopeo shows that the index is an ordinary
  // manifest for other tools.
  ToolResult raw = skopeo.InspectRaw(Name("refs/app:sha256-" + subject->digest.hex));
  ASSERT_TRUE(raw.ok) << raw.err;
  auto doc = ParseJson(raw.out);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->FindExact("manifests")->items().size(), 2u);
  EXPECT_EQ(doc->FindExact("mediaType")->text(), kOciIndex);

  const Reference subject_ref = DigestReference(ref.repository, subject->digest);
  auto all = client->Referrers(Ctx(), subject_ref);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  // The first referrer was put twice and is still in front, so a repeated put neither adds an
  // entry nor moves the old one.
  EXPECT_EQ((*all)[0].digest, Sha256(referrers[0]));
  EXPECT_EQ((*all)[0].artifact_type, "application/vnd.example.sig");
  EXPECT_EQ((*all)[0].annotations.at("note"), "one");
  // The listing read back names the index kept at the fallback tag.
  EXPECT_EQ(Sha256(ReferrersIndexBytes(*all)), Sha256(raw.out));
  // The fallback index is a plain stored manifest and the registry cannot filter it, so here the
  // client has to pick the matching types itself.
  auto sboms = client->Referrers(Ctx(), subject_ref, {"application/vnd.example.sbom"});
  ASSERT_TRUE(sboms);
  ASSERT_EQ(sboms->size(), 1u);
  EXPECT_EQ((*sboms)[0].digest, Sha256(referrers[1]));

  // A fallback tag that holds something else is left alone.
  MemoryImage occupied = MakeImage("occupied");
  auto other = client->Push(Ctx(), Ref(Name("refs/app:occupied")), occupied.upload);
  ASSERT_TRUE(other);
  // Builds the very tag where the referrers of other would be listed and fills it with an image
  // manifest. Overwriting it would lose content that somebody else tagged.
  const Reference squatter = TagReference(ref.repository, "sha256-" + other->digest.hex);
  ASSERT_TRUE(client->Push(Ctx(), squatter, image.upload));
  const std::string referrer = ReferrerManifest(*other, "application/vnd.example.sig", "three");
  auto put = client->PutManifest(Ctx(), DigestReference(ref.repository, Sha256(referrer)), referrer,
                                 kOciManifest);
  ASSERT_FALSE(put);
  EXPECT_THAT(put.error().message(), HasSubstr("not an index"));
  auto still = client->GetManifest(Ctx(), squatter);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->bytes, image.upload.bytes);
  // Reading is more lenient than writing: where the put failed, the listing treats the foreign
  // manifest as no referrers and reports no error.
  auto none = client->Referrers(Ctx(), DigestReference(ref.repository, other->digest));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

// ------------------------------------------------------------ stand-ins

TEST(RegistryStandInTest, RetriesTransientAnswersAFewTimesOnly) {
  TestServer server;
  // Atomic because the handlers run on the server's threads while the test thread reads and resets
  // the count. The three routes share it, hence the reset before each part.
  std::atomic<int> calls{0};
  server.routes().Get(
      R"(/v2/app/manifests/(.*))", [&](const httplib::Request&, httplib::Response& res) {
        ++calls;
        SendJson(res, 503, R"({"errors":[{"code":"UNAVAILABLE","message":"try later"}]})");
      });
  server.routes().Get(R"(/v2/app/tags/list)", [&](const httplib::Request&, httplib::Response& res) {
    ++calls;
    res.status = 500;
  });
  server.routes().Get(R"(/v2/locked/manifests/(.*))",
                      [&](const httplib::Request&, httplib::Response& res) {
                        ++calls;
                        res.status = 401;  // no challenge: nothing to renew
                      });
  ASSERT_TRUE(server.Start());
  ClientOptions options;
  options.max_attempts = 3;
  auto client = NewClient(options);
  auto m = client->GetManifest(Ctx(), Ref(server.host_port() + "/app:v1"));
  ASSERT_FALSE(m);
  EXPECT_EQ(StatusOf(m.error()), 503);
  ASSERT_NE(m.error().As<TransportError>(), nullptr);
  // The error body is parsed from the answer that ended the retries, so after three failures there
  // is one item and not three.
  ASSERT_EQ(m.error().As<TransportError>()->errors.size(), 1u);
  EXPECT_EQ(m.error().As<TransportError>()->errors[0].code, "UNAVAILABLE");
  EXPECT_EQ(calls.load(), 3);

  calls = 0;
  auto tags = client->ListTags(Ctx(), Ref(server.host_port() + "/app:v1").repository);
  ASSERT_FALSE(tags);
  EXPECT_EQ(StatusOf(tags.error()), 500);
  EXPECT_EQ(calls.load(), 1);  // 500 is not transient

  calls = 0;
  auto locked = client->GetManifest(Ctx(), Ref(server.host_port() + "/locked:v1"));
  ASSERT_FALSE(locked);
  EXPECT_EQ(StatusOf(locked.error()), 401);
  // A 401 is worth repeating only with a new token, and without a challenge there is no token
  // server to ask. One call shows that the client gave up at once.
  EXPECT_EQ(calls.load(), 1);
}

// Upload sessions as the distribution API runs them, kept in memory; blobs
// are kept per repository ("repo@digest").
class UploadStandIn {
 public:
  // Keeps one upload session at a time, which is enough for clients that push one blob after
  // another. Handlers run on server threads, so each takes the lock before it touches the shared
  // state. A blob passes from session_ to blobs_ only through the closing PUT, or is copied there
  // by a mount.
  UploadStandIn() {
    auto& r = server_.routes();
    // HEAD requests reach GET routes.
    r.Get(R"(/v2/(.+)/blobs/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      res.status = blobs_.count(req.matches[1].str() + "@" + req.matches[2].str()) ? 200 : 404;
    });
    r.Post(R"(/v2/(.+)/blobs/uploads/)",
           [this](const httplib::Request& req, httplib::Response& res) {
             std::lock_guard<std::mutex> lock(mu_);
             const std::string repo = req.matches[1];
             const std::string mount = req.get_param_value("mount");
             const std::string from = req.get_param_value("from") + "@" + mount;
             // For mount=sha256:<hex>&from=app the key looked up is "app@sha256:<hex>". If that
             // blob is unknown, or no mount was asked for, the handler goes on to open an ordinary
             // session, which is how the API lets a registry decline a mount.
             if (!mount.empty() && blobs_.count(from)) {
               blobs_[repo + "@" + mount] = blobs_[from];
               res.status = 201;
               return;
             }
             // Drops what an upload that was never closed left behind; otherwise the next blob
             // would start with foreign bytes and fail its digest check.
             session_.clear();
             session_repo_ = repo;
             res.set_header("Location", "/upload/session?state=1");
             res.status = 202;
           });
    r.Patch("/upload/session", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      ranges_.push_back(req.get_header_value("Content-Range"));
      session_ += req.body;
      // Changes the location after each chunk: the first PATCH leads to state=2, the second to
      // state=3. A client that kept using the first location would show up in the recorded
      // targets.
      res.set_header("Location", "/upload/session?state=" + std::to_string(ranges_.size() + 1));
      res.status = 202;
    });
    r.Put("/upload/session", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      // Serves both ways of uploading: a single PUT carries the whole blob, and a PUT after chunks
      // adds whatever it brings, possibly nothing. The digest is then checked over everything the
      // session received.
      session_ += req.body;
      const std::string digest = req.get_param_value("digest");
      if (Sha256(session_).String() != digest) {
        SendJson(res, 400, R"({"errors":[{"code":"DIGEST_INVALID","message":"digest"}]})");
        return;
      }
      blobs_[session_repo_ + "@" + digest] = session_;
      res.status = 201;
    });
  }
  TestServer server_;
  std::mutex mu_;
  std::map<std::string, std::string> blobs_;
  std::string session_, session_repo_;
  std::vector<std::string> ranges_;
};

TEST(RegistryStandInTest, UploadsInChunksMonolithicallyOrByMount) {
  UploadStandIn registry;
  ASSERT_TRUE(registry.server_.Start());
  const Reference ref = Ref(registry.server_.host_port() + "/app:v1");
  const std::string blob(10000, 'b');
  const Descriptor desc{"application/octet-stream", Sha256(blob), 10000, "", {}, ""};

  ClientOptions chunked;
  chunked.chunk_size = 4096;
  StringReader content(blob);
  auto st = NewClient(chunked)->PushBlob(Ctx(), ref.repository, desc, content);
  ASSERT_TRUE(st) << st.error().message();
  // 10000 bytes in chunks of 4096 give two full chunks and one of 1808. The ranges are inclusive
  // at both ends and carry no "bytes" unit or total, as the distribution API wants them.
  EXPECT_EQ(registry.ranges_, (std::vector<std::string>{"0-4095", "4096-8191", "8192-9999"}));
  EXPECT_EQ(registry.blobs_.at("app@" + desc.digest.String()), blob);
  // Each step went to the location the one before answered.
  std::vector<std::string> targets;
  for (const auto& r : registry.server_.requests()) {
    if (r.path == "/upload/session") targets.push_back(r.method + " " + r.target);
  }
  // Three PATCH requests and the closing PUT. The PUT has to add its digest with "&", because the
  // location it was given already has a query, and the colon of the digest travels as %3A.
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[1], "PATCH /upload/session?state=2");
  EXPECT_THAT(targets[3], ::testing::StartsWith("PUT /upload/session?state=4&digest=sha256%3A"));

  // Whole, and a second time not at all.
  const std::string other = "monolithic";
  const Descriptor other_desc{"", Sha256(other), 10, "", {}, ""};
  StringReader whole(other);
  ASSERT_TRUE(NewClient()->PushBlob(Ctx(), ref.repository, other_desc, whole));
  EXPECT_EQ(registry.blobs_.at("app@" + other_desc.digest.String()), other);
  const size_t before = registry.server_.request_count();
  StringReader again(other);
  ASSERT_TRUE(NewClient()->PushBlob(Ctx(), ref.repository, other_desc, again));
  EXPECT_EQ(registry.server_.request_count(), before + 1);  // the HEAD only

  // A reader shorter than the descriptor fails the upload.
  const Descriptor longer{"", Sha256("short!"), 60, "", {}, ""};
  StringReader short_reader("short!");
  EXPECT_FALSE(NewClient()->PushBlob(Ctx(), ref.repository, longer, short_reader));

  // A mount the registry grants sends no content.
  struct NoContent : Reader {
    Result<size_t> Read(char*, size_t) override { return Fail(Error::New("read")); }
  } none;
  BlobPushOptions mount;
  mount.mount_from = ref.repository;
  const Reference target = Ref(registry.server_.host_port() + "/elsewhere:v1");
  auto mounted = NewClient()->PushBlob(Ctx(), target.repository, desc, none, mount);
  ASSERT_TRUE(mounted) << mounted.error().message();
  EXPECT_EQ(registry.blobs_.at("elsewhere@" + desc.digest.String()), blob);
  std::string last_post;
  // The earlier uploads also began with a POST, so the loop runs to the end and keeps the last
  // one, which belongs to the mount.
  for (const auto& r : registry.server_.requests()) {
    if (r.method == "POST") last_post = r.target;
  }
  EXPECT_EQ(last_post,
            "/v2/elsewhere/blobs/uploads/?mount=sha256%3A" + desc.digest.hex + "&from=app");
}

TEST(RegistryStandInTest, FollowsTagPagesOnTheRegistryOnly) {
  TestServer server;
  server.routes().Get(
      "/v2/app/tags/list", [&](const httplib::Request& req, httplib::Response& res) {
        // A missing parameter reads as an empty string, which marks the request for the first
        // page.
        const std::string last = req.get_param_value("last");
        if (last.empty()) {
          res.set_header("Link", "</v2/app/tags/list?n=2&last=b>; rel=\"next\"");
          SendJson(res, 200, R"({"name":"app","tags":["a","b"]})");
        } else if (last == "b") {
          // The second page points to another host. Following such a link would let one registry
          // send the client, and what it authenticates with, to an address the caller did not
          // name.
          res.set_header("Link", "<http://127.0.0.2:1/v2/app/tags/list?last=c>; rel=\"next\"");
          SendJson(res, 200, R"({"name":"app","tags":["c"]})");
        }
      });
  server.routes().Get("/v2/short/tags/list",
                      [&](const httplib::Request& req, httplib::Response& res) {
                        if (req.get_param_value("last").empty()) {
                          res.set_header("Link", "</v2/short/tags/list?last=b>; rel=\"next\"");
                          SendJson(res, 200, R"({"name":"short","tags":["a","b"]})");
                        } else {
                          SendJson(res, 200, R"({"name":"short","tags":["c"]})");
                        }
                      });
  ASSERT_TRUE(server.Start());
  auto client = NewClient();
  auto tags = client->ListTags(Ctx(), Ref(server.host_port() + "/short:v1").repository);
  ASSERT_TRUE(tags) << tags.error().message();
  // The link was a bare path, so it had to be resolved against the registry's own address, and the
  // pages are joined in the order they came.
  EXPECT_EQ(*tags, (std::vector<std::string>{"a", "b", "c"}));
  auto away = client->ListTags(Ctx(), Ref(server.host_port() + "/app:v1").repository);
  ASSERT_FALSE(away);
  EXPECT_THAT(away.error().message(), HasSubstr("another host"));
}

TEST(RegistryStandInTest, RefusesContentThatDoesNotMatchItsDigest) {
  TestServer server;
  const std::string real = R"({"schemaVersion":2})";
  const std::string evil = R"({"schemaVersion":2,"evil":true})";
  server.routes().Get(R"(/v2/app/manifests/(.*))",
                      [&](const httplib::Request&, httplib::Response& res) {
                        res.set_content(evil, std::string(kOciManifest));
                      });
  server.routes().Get(R"(/v2/claims/manifests/(.*))",
                      [&](const httplib::Request&, httplib::Response& res) {
                        // The header promises the digest of one document while the body is the
                        // other. The fetch goes by tag, so there is no digest from the caller and
                        // the header is the one claim the body can be held against.
                        res.set_header("Docker-Content-Digest", Sha256(real).String());
                        res.set_content(evil, std::string(kOciManifest));
                      });
  server.routes().Get(R"(/v2/app/blobs/(.*))",
                      [&](const httplib::Request&, httplib::Response& res) {
                        res.set_content(evil, "application/octet-stream");
                      });
  server.routes().Get(R"(/v2/app/referrers/(.*))", [&](const httplib::Request&,
                                                       httplib::Response& res) {
    // The digest holds path segments where hex digits belong. Put into a URL or a file name
    // unchecked it would point elsewhere, so the whole listing has to be refused.
    SendJson(
        res, 200,
        R"({"schemaVersion":2,"manifests":[{"mediaType":"x","digest":"sha256:../../x","size":1}]})");
  });
  ASSERT_TRUE(server.Start());
  auto client = NewClient();
  const Reference ref = Ref(server.host_port() + "/app:v1");

  auto by_digest = client->GetManifest(Ctx(), DigestReference(ref.repository, Sha256(real)));
  ASSERT_FALSE(by_digest);
  EXPECT_THAT(by_digest.error().message(), HasSubstr("not the"));
  EXPECT_FALSE(client->GetManifest(Ctx(), Ref(server.host_port() + "/claims:v1")));

  // The size is that of the body served, so the length check passes and the mismatch has to be
  // found by hashing.
  Descriptor blob{"", Sha256(real), static_cast<int64_t>(evil.size()), "", {}, ""};
  auto bytes = client->GetBlobBytes(Ctx(), ref.repository, blob, 1 << 20);
  ASSERT_FALSE(bytes);
  EXPECT_THAT(bytes.error().message(), HasSubstr("hashes to"));
  blob.size = 3;  // longer than declared: cut off
  EXPECT_FALSE(client->GetBlobBytes(Ctx(), ref.repository, blob, 1 << 20));
  // Declares 2097152 bytes where the caller accepts 1048576, so the descriptor is already too
  // large whatever the server sends.
  blob.size = 1 << 21;
  EXPECT_FALSE(client->GetBlobBytes(Ctx(), ref.repository, blob, 1 << 20));

  auto refs = client->Referrers(Ctx(), DigestReference(ref.repository, Sha256(real)));
  ASSERT_FALSE(refs);
  EXPECT_THAT(refs.error().message(), HasSubstr("digest"));
}

TEST(RegistryStandInTest, ReferrersApiWithFilterAndNoFallbackTag) {
  ReferrersStandIn registry;
  ASSERT_TRUE(registry.Start());
  auto client = NewClient();
  const Reference ref = Ref(registry.host_port() + "/app:v1");
  const std::string subject_bytes =
      R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"a","digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","size":2},"layers":[]})";
  auto subject = client->PutManifest(Ctx(), ref, subject_bytes, kOciManifest);
  ASSERT_TRUE(subject) << subject.error().message();
  std::vector<std::string> referrers = {
      ReferrerManifest(*subject, "application/vnd.example.sig", "1"),
      ReferrerManifest(*subject, "application/vnd.example.sig", "2"),
      ReferrerManifest(*subject, "application/vnd.example.other", "3")};
  for (const auto& r : referrers) {
    ASSERT_TRUE(
        client->PutManifest(Ctx(), DigestReference(ref.repository, Sha256(r)), r, kOciManifest));
  }
  const Reference subject_ref = DigestReference(ref.repository, subject->digest);
  // The registry is asked to filter, but a registry may ignore the parameter, so the result is
  // checked entry by entry and not just by the query that was sent.
  auto sigs = client->Referrers(Ctx(), subject_ref, {"application/vnd.example.sig"});
  ASSERT_TRUE(sigs) << sigs.error().message();
  ASSERT_EQ(sigs->size(), 2u);
  for (const auto& d : *sigs) EXPECT_EQ(d.artifact_type, "application/vnd.example.sig");
  auto all = client->Referrers(Ctx(), subject_ref);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  const std::string filter_query = "artifactType=application%2Fvnd.example.sig";
  bool filtered = false, fallback = false;
  for (const auto& r : registry.server().requests()) {
    if (r.target.find(filter_query) != std::string::npos) filtered = true;
    // Digests are written "sha256:" in a path, or with the colon escaped, so "sha256-" can only
    // come from the fallback tag. Neither puts nor listings may touch it here.
    if (r.path.find("sha256-") != std::string::npos) fallback = true;
  }
  EXPECT_TRUE(filtered);
  EXPECT_FALSE(fallback);  // the registry keeps its referrers itself
}

TEST(RegistryStandInTest, NoCredentialsToAPlainHttpTokenServerElsewhere) {
  TestServer server;
  server.routes().Get(
      R"(/v2/app/manifests/(.*))", [&](const httplib::Request&, httplib::Response& res) {
        // 192.0.2.1 is a documentation address.
        res.set_header("WWW-Authenticate",
                       R"(Bearer realm="http://192.0.2.1/token",service="registry")");
        res.status = 401;
      });
  ASSERT_TRUE(server.Start());
  // Should the refusal ever break, the request goes to this loopback proxy
  // and not out of the machine.
  TestServer trap;
  trap.routes().Get(".*",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 502; });
  ASSERT_TRUE(trap.Start());
  // An exception list set on the machine could keep a request from the proxy below and hide it
  // from the count, so it is cleared. Both spellings are handled because HTTP clients differ in
  // which one they read.
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  ScopedEnv proxy("http_proxy", trap.url());
  ScopedEnv proxy_upper("HTTP_PROXY", trap.url());

  ClientOptions options;
  options.keychain = StaticKeychain({"user", "secret", "", ""});
  auto m = NewClient(options)->GetManifest(Ctx(), Ref(server.host_port() + "/app:v1"));
  ASSERT_FALSE(m);
  // The realm is a plain http address that is not loopback. The reference allows plain http for
  // the registry itself, and that permission must not extend to a token server on another host.
  EXPECT_THAT(m.error().message(), HasSubstr("plain http"));
  EXPECT_THAT(m.error().message(), ::testing::Not(HasSubstr("secret")));
  EXPECT_EQ(trap.request_count(), 0u);
}

// ------------------------------------------------------------ auth

std::string Basic(const std::string& user, const std::string& password) {
  // The form an "auth" member has in a docker configuration: "alice" and "x" become "alice:x" and
  // then "YWxpY2U6eA==".
  return Base64Encode(user + ":" + password);
}

TEST(RegistryAuthTest, BasicAuthFromKeychainsAndHelpers) {
  LoopbackRegistryOptions options;
  options.users = {{"alice", "wonder land"}};
  auto registry = LoopbackRegistry::Start(options);
  ASSERT_TRUE(registry) << registry.error().message();
  const std::string host = (*registry)->host_port();
  const Reference ref = Ref(host + "/private/app:v1");
  MemoryImage image = MakeImage("basic");

  auto anonymous = NewClient()->Push(Ctx(), ref, image.upload);
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(StatusOf(anonymous.error()), 401);

  ClientOptions with_password;
  with_password.keychain = StaticKeychain({"alice", "wonder land", "", ""});
  auto pushed = NewClient(with_password)->Push(Ctx(), ref, image.upload);
  ASSERT_TRUE(pushed) << pushed.error().message();

  ClientOptions wrong;
  wrong.keychain = StaticKeychain({"alice", "nope", "", ""});
  EXPECT_EQ(StatusOf(NewClient(wrong)->GetManifest(Ctx(), ref).error()), 401);

  TempDir config;
  ScopedEnv docker_config("DOCKER_CONFIG", config.path().string());
  ClientOptions from_config;
  // The same keychain object is used while config.json is rewritten below, so it has to read the
  // file when asked and not when it is created. Each read also gets a new client, so nothing an
  // earlier one learned can answer for it.
  from_config.keychain = DefaultKeychain();
  // No configuration: anonymous.
  EXPECT_EQ(StatusOf(NewClient(from_config)->GetManifest(Ctx(), ref).error()), 401);

  // The key is written as a URL with scheme and path, a form found in docker configurations; it
  // has to match the registry's bare host and port.
  config.Write("config.json", R"({"auths":{"http://)" + host + R"(/v1/":{"auth":")" +
                                  Basic("alice", "wonder land") + R"("}}})");
  auto read = NewClient(from_config)->GetManifest(Ctx(), ref);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->bytes, image.upload.bytes);

  // A helper for this registry wins over "auths".
  const std::string bin = std::filesystem::absolute("testdata/bin").string();
  // The directory of the test helper goes in front of PATH, as an absolute path so that finding it
  // does not depend on the working directory at the time it runs.
  ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
  ScopedEnv server("VARNEL_TEST_HELPER_SERVER", host);
  ScopedEnv user("VARNEL_TEST_HELPER_USER", "alice");
  ScopedEnv secret("VARNEL_TEST_HELPER_SECRET", "wonder land");
  // The password under "auths" is wrong on purpose. The read can succeed only with the helper's
  // answer, which proves the precedence.
  config.Write("config.json", R"({"auths":{")" + host + R"(":{"auth":")" + Basic("alice", "x") +
                                  R"("}},"credHelpers":{")" + host + R"(":"test"}})");
  read = NewClient(from_config)->GetManifest(Ctx(), ref);
  ASSERT_TRUE(read) << read.error().message();

  // The store helper serves registries nothing else names.
  config.Write("config.json", R"({"credsStore":"test"})");
  read = NewClient(from_config)->GetManifest(Ctx(), ref);
  ASSERT_TRUE(read) << read.error().message();
  {
    // Overrides the variable for this block only; the end of the block brings the earlier value
    // back.
    ScopedEnv elsewhere("VARNEL_TEST_HELPER_SERVER", "other.example");
    // "not found" from the helper: anonymous, so the registry refuses.
    EXPECT_EQ(StatusOf(NewClient(from_config)->GetManifest(Ctx(), ref).error()), 401);
  }

  // A helper name with a path in it is never run.
  config.Write("config.json", R"({"credsStore":"../bin/test"})");
  auto refused = NewClient(from_config)->GetManifest(Ctx(), ref);
  // A rejected helper name has to surface as an error. Going on as anonymous would end in a 401
  // and hide the bad configuration.
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("not allowed"));
}

TEST(RegistryAuthTest, TokenAuthCheckedByTheRegistry) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  auto started = StartTokenAuthRegistry(*pki, "bob", "builder");
  ASSERT_TRUE(started) << started.error().message();
  auto* tokens = &started->tokens;
  auto* registry = &started->registry;
  (*tokens)->SetRefreshToken("refresh-me");
  const Reference ref = Ref((*registry)->host_port() + "/tokened/app:v1");
  MemoryImage image = MakeImage("token");

  auto anonymous = NewClient()->Push(Ctx(), ref, image.upload);
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(StatusOf(anonymous.error()), 401);

  ClientOptions bob;
  bob.keychain = StaticKeychain({"bob", "builder", "", ""});
  auto client = NewClient(bob);
  auto pushed = client->Push(Ctx(), ref, image.upload);
  ASSERT_TRUE(pushed) << pushed.error().message() << "\n" << (*registry)->Log();

  // Tokens are kept per scope: many reads from several threads, one token.
  const size_t before = (*tokens)->token_requests();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (client->GetManifest(Ctx(), ref)) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  // The four threads may all find no token for this scope at the start. A difference of one for 20
  // reads means that they wait for a single request and share its result.
  EXPECT_EQ((*tokens)->token_requests() - before, 1u);

  ClientOptions refresh;
  // Only the third field is set: the identity token, which the client exchanges for a bearer token
  // without a user name or password.
  refresh.keychain = StaticKeychain({"", "", "refresh-me", ""});
  auto by_refresh = NewClient(refresh)->GetManifest(Ctx(), ref);
  ASSERT_TRUE(by_refresh) << by_refresh.error().message();

  ClientOptions wrong;
  wrong.keychain = StaticKeychain({"bob", "plumber", "", ""});
  auto refused = NewClient(wrong)->GetManifest(Ctx(), ref);
  ASSERT_FALSE(refused);
  EXPECT_EQ(StatusOf(refused.error()), 401);
  // Error messages end up in logs, so the password that was refused must not be part of the text.
  EXPECT_THAT(refused.error().message(), ::testing::Not(HasSubstr("plumber")));
}

TEST(RegistryTlsTest, CaFileClientCertificateAndServerName) {
  auto pki = TestPki::Create();
  ASSERT_TRUE(pki);
  auto tls_registry = StartMutualTlsRegistry(*pki, "registry.varnel.test");
  ASSERT_TRUE(tls_registry) << tls_registry.error().message();
  const auto& registry = tls_registry->registry;
  const TestCertificate& server_cert = tls_registry->server;
  const TestCertificate& client_cert = tls_registry->client;
  // Plain http is not allowed for this reference, so a TLS failure below stays a failure and
  // cannot be followed by an attempt without TLS.
  const Reference ref = Ref(registry->host_port() + "/tls/app:v1", false);
  MemoryImage image = MakeImage("tls");

  TempDir dir;
  ClientOptions good;
  good.tls.ca_file = dir.Write("ca.pem", pki->root().cert_pem);
  good.tls.client_cert_file = dir.Write("client.pem", pki->ChainPem(client_cert));
  good.tls.client_key_file = dir.Write("client.key", client_cert.key_pem);
  // The registry is reached by a loopback address, but its certificate is made out to this name,
  // so the name to verify has to be given separately.
  good.tls.server_name = "registry.varnel.test";
  auto pushed = NewClient(good)->Push(Ctx(), ref, image.upload);
  ASSERT_TRUE(pushed) << pushed.error().message() << "\n" << registry->Log();

  // Each variant below starts from the working options and changes one thing, so a failure can be
  // traced to that setting. Without the name, the certificate is checked against the address and
  // does not match.
  ClientOptions no_name = good;
  no_name.tls.server_name.clear();
  EXPECT_FALSE(NewClient(no_name)->GetManifest(Ctx(), ref));
  ClientOptions no_client_cert = good;
  no_client_cert.tls.client_key_file.clear();  // one of the pair alone is ignored
  EXPECT_FALSE(NewClient(no_client_cert)->GetManifest(Ctx(), ref));
  // Without a CA file the system's roots apply, and those do not know the test root.
  ClientOptions system_roots = good;
  system_roots.tls.ca_file.clear();
  EXPECT_FALSE(NewClient(system_roots)->GetManifest(Ctx(), ref));
  // Starts from the variant without a server name, which failed above, so it is the insecure
  // switch that lets the read through. The client pair is still set, because the registry asks for
  // it regardless.
  ClientOptions insecure = no_name;
  insecure.tls.insecure = true;
  auto read = NewClient(insecure)->GetManifest(Ctx(), ref);
  ASSERT_TRUE(read) << read.error().message();

  ClientOptions bad_ca;
  bad_ca.tls.ca_file = dir.Write("empty.pem", "no certificates here\n");
  // Calls New directly because the error is the expected result. TLS files are read here, so a bad
  // one shows before any request is sent.
  auto refused = Client::New(bad_ca);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("no valid CA certs found in"));
  bad_ca.tls.ca_file = dir.File("missing.pem");
  refused = Client::New(bad_ca);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("unable to read CA certs from"));

  ClientOptions mismatched = good;
  // A well-formed key that belongs to the server's certificate and not to the client's: each file
  // can be read, and the pair is refused because the two do not fit together.
  mismatched.tls.client_key_file = dir.Write("server.key", server_cert.key_pem);
  refused = Client::New(mismatched);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("unable to read client certs from cert"));
  mismatched.tls.client_key_file = dir.File("missing.key");
  EXPECT_FALSE(Client::New(mismatched));
}

}  // namespace
}  // namespace varnel::registry
