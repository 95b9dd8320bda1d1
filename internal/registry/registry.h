// The OCI registry client: image references, and the distribution API (v2)
// spoken over internal/httpclient.
//
// References name a registry, a repository and a tag or digest. A name
// without a registry host is on the default registry (index.docker.io, also
// written docker.io) and a one-part repository there is under "library/".
//
// One Client serves many threads at once: it reuses connections, caches
// bearer tokens per registry and scope until they expire, and retries
// idempotent requests a bounded number of times. Every answer from a registry
// is treated as hostile: bodies stop at their declared size and are hashed
// while they are read, a manifest fetched by digest must hash to that digest,
// and digests read from manifests or referrer listings must be sha256 with 64
// lowercase hex digits before any path or URL is built from them.
//
// Credentials and tokens go over plain http only to loopback hosts or to a
// registry the caller allowed plain http for (NameOptions::insecure); the
// same holds for a token server named by a registry's challenge.
//
// Failures of a registry request carry a TransportError with the HTTP status
// (0 when no answer was read) and the registry's error codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/httpclient/tls_files.h"
#include "internal/io/reader.h"

namespace varnel::registry {

inline constexpr std::string_view kDefaultRegistry = "index.docker.io";

// Manifest media types the client asks for and recognises.
inline constexpr std::string_view kOciManifest = "application/vnd.oci.image.manifest.v1+json";
inline constexpr std::string_view kOciIndex = "application/vnd.oci.image.index.v1+json";
inline constexpr std::string_view kDockerManifest =
    "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr std::string_view kDockerManifestList =
    "application/vnd.docker.distribution.manifest.list.v2+json";

// ---------------------------------------------------------------- names

// How reference texts are read.
struct NameOptions {
  // The registry may be spoken to over plain http (tried after https fails),
  // and credentials may go there that way.
  bool insecure = false;
  // Registry of names without a host; empty means kDefaultRegistry.
  std::string default_registry;
};

// "sha256:<64 lowercase hex>". Other algorithms are refused: every digest
// the client handles is checked against content it hashes itself.
struct Digest {
  std::string algorithm;  // "sha256"
  std::string hex;        // 64 lowercase hex digits

  std::string String() const { return algorithm + ":" + hex; }
  bool operator==(const Digest&) const = default;
};

// Fails unless the text is "sha256:" and 64 lowercase hex digits.
Result<Digest> ParseDigest(std::string_view text);
// A running sha256 with a byte count, for content hashed as it streams by.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(std::string_view piece);
  uint64_t count() const { return count_; }
  // The digest of everything given; call once.
  Digest Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint64_t count_ = 0;
};

// The sha256 digest of the bytes.
Digest Sha256(std::string_view bytes);
// The sha256 digest of a stream's bytes, read to its end in pieces; a read
// error is returned unchanged.
Result<Digest> Sha256Of(Reader& reader);

struct Registry {
  std::string name;  // host[:port], e.g. "index.docker.io", "127.0.0.1:5000"
  bool insecure = false;

  bool operator==(const Registry&) const = default;
};

struct Repository {
  Registry registry;
  std::string path;  // "library/ubuntu"

  // "registry/path".
  std::string String() const;
  bool operator==(const Repository&) const = default;
};

// A tag or digest reference. Both may be written ("name:tag@digest"); the
// digest then decides what is fetched.
struct Reference {
  Repository repository;
  std::string tag;  // empty for a digest reference
  std::optional<Digest> digest;

  bool IsDigest() const { return digest.has_value(); }
  // The digest text, else the tag: what goes into a manifest URL.
  std::string Identifier() const;
  // "registry/path:tag" or "registry/path@sha256:...".
  std::string String() const;
};

// A repository name: lowercase path components of [a-z0-9] separated by
// ".", "_", "__" or dashes, joined by "/", 255 characters at most.
Result<Repository> ParseRepository(std::string_view text, const NameOptions& options = {});
// "name", "name:tag", "name@digest" or "name:tag@digest"; no tag and no
// digest means the tag "latest".
Result<Reference> ParseReference(std::string_view text, const NameOptions& options = {});
// A tag or digest reference in a repository, formed without checking the
// tag's syntax (callers build tags such as "sha256-<hex>.sig").
Reference TagReference(const Repository& repository, std::string tag);
Reference DigestReference(const Repository& repository, Digest digest);

// ---------------------------------------------------------------- content

// An OCI content descriptor as the client reads and writes it.
struct Descriptor {
  std::string media_type;
  Digest digest;
  int64_t size = 0;
  std::string artifact_type;  // empty when absent
  std::map<std::string, std::string> annotations;
  // The descriptor's JSON object as received (members the client does not
  // model, such as "platform", stay there); empty for a HEAD answer.
  std::string raw_json;
};

// A manifest as the registry holds it.
struct Manifest {
  std::string bytes;       // exactly as served
  std::string media_type;  // Content-Type of the answer
  Digest digest;           // sha256 of bytes
};

// Where a blob being pushed comes from: its descriptor and a way to open its
// bytes (called at most once per upload attempt, only when the registry
// lacks the blob).
struct BlobSource {
  Descriptor descriptor;
  std::function<Result<std::unique_ptr<Reader>>()> open;
};

// A manifest to push with what it needs: its blobs (config and layers of an
// image) and, for an index, the manifests it lists (pushed first, by digest).
struct ManifestUpload {
  std::string bytes;
  std::string media_type;
  std::vector<BlobSource> blobs;
  std::vector<ManifestUpload> children;
};

// ---------------------------------------------------------------- auth

// Credentials for one registry. All empty means anonymous.
struct Credentials {
  std::string username;
  std::string password;
  // An OAuth2 refresh token exchanged at the token server.
  std::string identity_token;
  // A bearer token sent as it is.
  std::string registry_token;

  bool empty() const {
    return username.empty() && password.empty() && identity_token.empty() && registry_token.empty();
  }
};

// Finds the credentials of a registry.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // Empty credentials (no error) when the keychain knows nothing of it.
  virtual Result<Credentials> Resolve(const Context& ctx, const Registry& registry) const = 0;
};

// The docker configuration ($DOCKER_CONFIG/config.json, else
// ~/.docker/config.json): "credHelpers" for the registry, else "auths", else
// the "credsStore" helper; helpers run as `docker-credential-<name> get`. A
// missing configuration means anonymous.
std::shared_ptr<const Keychain> DefaultKeychain();
// The same credentials for every registry (basic pair, or a given token).
std::shared_ptr<const Keychain> StaticKeychain(Credentials credentials);
// The keychains of the cloud registries after the default one, the first
// that knows the registry answering: the docker configuration, then the
// credential helpers of Google (gcr.io, *.gcr.io, *.pkg.dev: helper "gcr"),
// Amazon ECR (*.dkr.ecr.<region>.amazonaws.com[.cn]: "ecr-login"), Azure
// (*.azurecr.io and its sovereign clouds: "acr-env", credentials from the
// environment) and Alibaba (registry[-vpc].<region>.aliyuncs.com,
// *.cr.aliyuncs.com: "acr-login"), each asked only about its own hosts and
// only when installed, with their diagnostics dropped; last GitHub's
// (ghcr.io, docker.pkg.github.com) from GITHUB_TOKEN. Nothing here asks a
// metadata service or the Kubernetes API.
std::shared_ptr<const Keychain> CloudKeychain();

// ---------------------------------------------------------------- client

// CA file, client pair, server name and the insecure switch.
using TlsOptions = TlsFileOptions;

struct ClientOptions {
  std::shared_ptr<const Keychain> keychain;  // null: anonymous
  TlsOptions tls;
  std::string user_agent;
  // Attempts of an idempotent request (GET, HEAD, manifest PUT) that failed
  // in transport or with 429, 502, 503 or 504; at least 1.
  int max_attempts = 3;
  std::chrono::milliseconds retry_wait{250};  // doubled after each attempt
  // Blob uploads: 0 sends each blob in one PUT; otherwise PATCH chunks of
  // this many bytes, then the closing PUT.
  uint64_t chunk_size = 0;
  // Largest manifest or referrers listing accepted.
  uint64_t max_manifest_bytes = 4ull << 20;
};

// A registry request that failed. Find it with error.As<TransportError>().
struct TransportError : ErrorDetail {
  int status = 0;  // HTTP status; 0 when no answer was read
  struct Item {
    std::string code;
    std::string message;
  };
  std::vector<Item> errors;  // the registry's error body, if any
};

// The HTTP status of a registry failure, 0 when the error is not one.
int StatusOf(const Error& error);

// The referrers index this client keeps at the fallback tag of registries
// without the referrers API: an OCI index listing the descriptors (their
// JSON as received, in order). Its digest names that index, so a listing
// read back through Referrers can be deleted as a whole.
std::string ReferrersIndexBytes(const std::vector<Descriptor>& manifests);

// What Referrers answers.
struct ReferrersOptions {
  // Only descriptors of this artifact type; empty: all.
  std::string artifact_type;
};

struct BlobPushOptions {
  // Try a cross-repository mount from this repository (same registry) first.
  std::optional<Repository> mount_from;
};

class Client {
 public:
  // Fails when a TLS file cannot be read or holds no certificate.
  static Result<std::shared_ptr<Client>> New(ClientOptions options = {});
  // A client that answers `error` to every call without sending anything:
  // what a caller holds when its settings could not be built but it must
  // hand on a client, so that the failure shows at the first request
  // instead of a connection made with weaker settings.
  static std::shared_ptr<Client> Failing(Error error);
  ~Client();

  // HEAD of a manifest: its media type, size and digest.
  Result<Descriptor> Head(const Context& ctx, const Reference& ref) const;
  // GET of a manifest, accepting the OCI and Docker manifest and index types
  // (or the given ones).
  Result<Manifest> GetManifest(const Context& ctx, const Reference& ref,
                               const std::vector<std::string>& accept = {}) const;
  // Streams a blob to `sink`, stopping at `size` bytes and checking the
  // digest as it goes; the sink sees every byte before the check at the end
  // fails, so callers write to a temporary place.
  Status GetBlob(const Context& ctx, const Repository& repo, const Descriptor& blob,
                 const std::function<Status(std::string_view)>& sink) const;
  // A small blob whole (at most max_bytes), checked against its descriptor.
  Result<std::string> GetBlobBytes(const Context& ctx, const Repository& repo,
                                   const Descriptor& blob, uint64_t max_bytes) const;
  // Every tag of the repository, following the pagination links.
  Result<std::vector<std::string>> ListTags(const Context& ctx, const Repository& repo) const;
  // The manifests whose subject is `digest` (a digest reference): the
  // referrers API, or, where the registry has none, the index at the tag
  // "sha256-<hex>". An unknown subject has no referrers.
  Result<std::vector<Descriptor>> Referrers(const Context& ctx, const Reference& digest,
                                            const ReferrersOptions& options = {}) const;

  // DELETE of the manifest at a tag or digest. Registries differ in what
  // they allow (some refuse tags with 400, some deletion altogether); the
  // failure's TransportError carries their status.
  Status Delete(const Context& ctx, const Reference& ref) const;

  // Whether the repository holds the blob.
  Result<bool> BlobExists(const Context& ctx, const Repository& repo, const Digest& digest) const;
  // Uploads a blob unless the registry already has it (mounting it first
  // when asked). The reader must give exactly the descriptor's bytes.
  Status PushBlob(const Context& ctx, const Repository& repo, const Descriptor& blob,
                  Reader& content, const BlobPushOptions& options = {}) const;
  // PUT of a manifest at a tag or digest; answers its descriptor. A manifest
  // with a "subject" on a registry without the referrers API also updates
  // the subject's "sha256-<hex>" referrers index.
  Result<Descriptor> PutManifest(const Context& ctx, const Reference& ref, std::string_view bytes,
                                 std::string_view media_type) const;
  // Pushes the blobs, then the children, then the manifest at `ref`.
  Result<Descriptor> Push(const Context& ctx, const Reference& ref,
                          const ManifestUpload& upload) const;

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace varnel::registry
