/*
 * Copies an image and its attached tags in two phases. CopyCmd first walks the source and collects
 * a flat list of source and destination pairs, then runs them in parallel through remoteCopy, and
 * makes the copy to the requested reference after all of those have succeeded. remoteCopy looks at
 * both ends to decide whether anything has to be written, and PushManifest does the writing,
 * working from the leaves up so that a manifest is put after what it refers to. Layer bytes come
 * through SourceBlobReader, which is created for each blob but downloads on its first read.
 */
#include "cmd/varnel/cli/copy/copy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "cmd/varnel/cli/storeopts/storeopts.h"
#include "internal/base/format.h"
#include "internal/io/file.h"
#include "internal/io/reader.h"
#include "internal/io/writer.h"
#include "internal/ociimage/manifest.h"
#include "internal/ociimage/upload.h"
#include "internal/taskgroup/taskgroup.h"
#include "internal/ui/messages.h"
#include "pkg/oci/platform/platform.h"
#include "pkg/oci/walk/walk.h"

namespace varnel::copy {
namespace {

// The accepted --only values, in the order in which the error message prints them: [sig sbom att].
constexpr std::array<std::string_view, 3> kOnlyValues = {"sig", "sbom", "att"};

// hardware_concurrency may return 0 when the number is unknown; the lower bound keeps at least one
// worker.
int ProcessorCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// The bytes of a source blob, fetched only when the destination lacks the
// blob and cannot mount it: PushBlob reads nothing in those cases. The blob
// is spooled to an unlinked temporary file, so memory stays flat whatever
// the layer's size, and the client has checked its digest before the first
// byte is handed on.
class SourceBlobReader final : public Reader {
 public:
  SourceBlobReader(const Context& ctx, const registry::Client& client,
                   const registry::Repository& repo, const registry::Descriptor& blob)
      : ctx_(ctx), client_(client), repo_(repo), blob_(blob) {}

  // The first call downloads the blob, even for a size of 0; later calls read on from the spooled
  // file, and 0 marks its end. After a failed download fd_ is still closed, so another call would
  // start the download again.
  Result<size_t> Read(char* buffer, size_t size) override {
    if (!fd_.is_open()) {
      if (auto st = Fetch(); !st) return Fail(st.error());
    }
    if (size == 0) return 0;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      // A read interrupted by a signal has delivered nothing and is repeated; other errors end the
      // read.
      if (errno != EINTR) return Fail(Errorf("reading spooled blob {}: {}", blob_.digest.String(),
                                             std::strerror(errno)));
    }
  }

 private:
  // Works on a local descriptor and hands it to fd_ as the last step, so an open fd_ means that
  // the whole blob is on disk and rewound. A download that breaks off halfway cannot be read as if
  // it were complete.
  Status Fetch() {
    // An empty TMPDIR counts as unset; otherwise the file would be created in the root directory.
    const char* dir = ::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                       "/varnel-copy-XXXXXX";
    // mkostemp replaces the X characters in place, which is why `path` is a writable string.
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
    UniqueFd fd(::mkostemp(path.data(), O_CLOEXEC));
    if (!fd.is_open()) {
      return Fail(Errorf("creating a temporary file for blob {}: {}", blob_.digest.String(),
                         std::strerror(errno)));
    }
    ::unlink(path.c_str());
    // The file has no name any more and is reached through `fd` alone; `path` is passed on merely
    // as text for error messages.
    auto st = client_.GetBlob(ctx_, repo_, blob_, [&](std::string_view bytes) -> Status {
      return WriteAllFd(fd.get(), bytes, path);
    });
    if (!st) return st;
    // Writing left the offset at the end of the file, where the first read would return 0 and the
    // blob would seem empty.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
      return Fail(Errorf("rewinding spooled blob {}: {}", blob_.digest.String(),
                         std::strerror(errno)));
    }
    fd_ = std::move(fd);
    return {};
  }

  // These four are references, so the context, client, repository and descriptor must outlive the
  // reader. In PushManifest the descriptor is a local declared just before the reader in the same
  // loop pass.
  const Context& ctx_;
  const registry::Client& client_;
  const registry::Repository& repo_;
  const registry::Descriptor& blob_;
  UniqueFd fd_;
};

// Pushes the manifest `bytes` read at `src` to `dst`: for an image its
// config and layers first (mounted from the source repository when both
// live in one registry), for an index each child manifest by digest first.
Status PushManifest(const Context& ctx, const registry::Client& client,
                    const registry::Reference& src, const std::string& bytes,
                    const std::string& media_type, const registry::Reference& dst) {
  if (ociimage::IsIndexMediaType(media_type)) {
    auto index = ociimage::IndexManifest::Describe().Unmarshal(bytes);
    if (!index) return Fail(Errorf("parsing index {}: {}", src.String(), index.error()));
    for (const ociimage::Descriptor& child : index->Manifests) {
      if (auto err = ctx.Err()) return Fail(*err);
      // Children are addressed by digest on both sides, since that is how the index refers to
      // them. They get no tag here; CopyCmd adds the digest tags as separate tasks.
      const registry::Reference child_src = registry::DigestReference(src.repository, child.Digest);
      auto m = client.GetManifest(ctx, child_src);
      if (!m) return Fail(m.error());
      const registry::Reference child_dst = registry::DigestReference(dst.repository, child.Digest);
      if (auto st = PushManifest(ctx, client, child_src, m->bytes, m->media_type, child_dst); !st) {
        return st;
      }
    }
  } else {
    auto manifest = ociimage::Manifest::Describe().Unmarshal(bytes);
    if (!manifest) return Fail(Errorf("parsing manifest {}: {}", src.String(), manifest.error()));
    std::vector<ociimage::Descriptor> blobs;
    // An empty digest means that the manifest names no config, so there is no blob to push for it.
    if (!manifest->Config.Digest.hex.empty()) blobs.push_back(manifest->Config);
    blobs.insert(blobs.end(), manifest->Layers.begin(), manifest->Layers.end());
    registry::BlobPushOptions push_opts;
    push_opts.mount_from = src.repository;
    for (const ociimage::Descriptor& d : blobs) {
      if (auto err = ctx.Err()) return Fail(*err);
      const registry::Descriptor blob = ociimage::RegistryDescriptorOf(d);
      // Building the reader sends no request. If PushBlob finds or mounts the blob at the
      // destination, the reader is dropped without a download.
      SourceBlobReader content(ctx, client, src.repository, blob);
      if (auto st = client.PushBlob(ctx, dst.repository, blob, content, push_opts); !st) return st;
    }
  }
  // Comes last, so the manifest does not appear before the content it names. The bytes are sent
  // exactly as they were read: encoding the parsed form again could change them, and with them the
  // digest that signatures refer to.
  auto put = client.PutManifest(ctx, dst, bytes, media_type);
  if (!put) return Fail(put.error());
  return {};
}

}  // namespace

Result<std::vector<tagMap>> parseOnlyOpt(const std::vector<std::string>& only, bool sig_only,
                                         const Context& ctx) {
  std::vector<std::string> given;
  for (const std::string& v : only) {
    // Drops repeats but keeps the order given, so the first invalid value is the one reported.
    if (std::find(given.begin(), given.end(), v) == given.end()) given.push_back(v);
  }
  if (sig_only) {
    ui::ui_internal::WriteStderr(ctx, "--sig-only is deprecated, use --only=sig instead");
    // Adds to --only instead of replacing it: --sig-only with --only=sbom selects both signature
    // and SBOM.
    if (std::find(given.begin(), given.end(), "sig") == given.end()) given.emplace_back("sig");
  }
  for (const std::string& v : given) {
    if (std::find(kOnlyValues.begin(), kOnlyValues.end(), v) == kOnlyValues.end()) {
      return Fail(Errorf(
          "invalid value for --only: {}, only the following values are supported: {}", v,
          FormatList(kOnlyValues)));
    }
  }
  auto named = [&](std::string_view v) {
    return std::find(given.begin(), given.end(), v) != given.end();
  };
  std::vector<tagMap> out;
  // The order of these lines decides the result, not the order on the command line: "att,sig"
  // gives the signature function and then the attestation one.
  if (named("sig")) out.emplace_back(oci::remote::SignatureTag);
  if (named("sbom")) out.emplace_back(oci::remote::SBOMTag);
  if (named("att")) out.emplace_back(oci::remote::AttestationTag);
  return out;
}

Status remoteCopy(const Context& ctx, const registry::Client& pusher,
                  const registry::Reference& src, const registry::Reference& dst, bool overwrite) {
  auto got = pusher.GetManifest(ctx, src);
  if (!got) {
    // Lets CopyCmd queue all attached tags without checking first which exist: an image with no
    // SBOM simply has nothing at that tag.
    if (registry::StatusOf(got.error()) == 404) return {};
    return Fail(got.error());
  }
  // With `overwrite` the destination is not looked at, so the manifest is pushed again even when
  // it is already there.
  if (!overwrite) {
    auto existing = pusher.Head(ctx, dst);
    if (existing) {
      if (existing->digest == got->digest) return {};
      return Fail(Errorf("image {} already exists. Use `-f` to overwrite", Quote(dst.String())));
    }
    // Anything but "not found" leaves us unable to tell whether we would
    // overwrite, so nothing is written.
    if (registry::StatusOf(existing.error()) != 404) {
      return Fail(Errorf("checking destination {}: {}", dst.String(), existing.error()));
    }
  }
  ui::ui_internal::WriteStderr(ctx, fmt::format("Copying {} to {}...\n", src.String(),
                                                dst.String()));
  return PushManifest(ctx, pusher, src, got->bytes, got->media_type, dst);
}

Status CopyCmd(const Context& ctx, const options::CopyOptions& opts, const std::string& src_img,
               const std::string& dst_img) {
  const registry::NameOptions names = storeopts::ReferenceNameOptions(opts.Registry);
  auto src_ref = registry::ParseReference(src_img, names);
  if (!src_ref) return Fail(src_ref.error());
  auto dst_ref = registry::ParseReference(dst_img, names);
  if (!dst_ref) return Fail(dst_ref.error());
  const registry::Repository src_repo = src_ref->repository;
  const registry::Repository dst_repo = dst_ref->repository;

  auto store = storeopts::StoreOptions(ctx, opts.Registry, names);
  if (!store) return Fail(store.error());
  const oci::remote::RemoteOptions remote = opts.Registry.GetRegistryClientOpts(ctx);
  const std::shared_ptr<const registry::Client> pusher = remote.Client;
  store->push_back(oci::remote::WithRemoteOptions(remote));

  // A child context, so that a failing task can stop its siblings without cancelling `ctx`, which
  // the last copy still needs.
  const Context group_ctx = ctx.WithCancel();

  auto entity = oci::remote::SignedEntity(*src_ref, *store);
  if (!entity) return Fail(entity.error());
  auto narrowed = oci::platform::SignedEntityForPlatform(*entity, opts.Platform);
  if (!narrowed) return Fail(narrowed.error());

  auto tag_maps = parseOnlyOpt(opts.CopyOnly, opts.SignatureOnly, ctx);
  if (!tag_maps) return Fail(tag_maps.error());
  // Must be taken before the default list is filled in below; afterwards a narrowed run could not
  // be told from a full one.
  const bool only = !tag_maps->empty();
  if (!only) {
    *tag_maps = {oci::remote::SignatureTag, oci::remote::AttestationTag, oci::remote::SBOMTag};
  }

  struct Task {
    registry::Reference src;
    registry::Reference dst;
  };
  std::vector<Task> tasks;
  std::optional<registry::Reference> entity_src;
  auto visit = [&](const Context&, const std::shared_ptr<const oci::SignedEntity>& se) -> Status {
    auto digest = se->Digest();
    if (!digest) return Fail(digest.error());
    const registry::Reference src_digest = registry::DigestReference(src_repo, *digest);
    // The first entity visited is taken as the top of the walk. With a platform given, that is the
    // narrowed image and not the index around it.
    if (!entity_src) entity_src = src_digest;
    for (const tagMap& tm : *tag_maps) {
      auto src_tag = tm(src_digest, *store);
      if (!src_tag) return Fail(src_tag.error());
      // Keeps the tag name and changes just the repository.
      tasks.push_back({*src_tag, registry::TagReference(dst_repo, src_tag->tag)});
    }
    // Also stores the manifest under a tag made from its digest: "sha256:ab12" becomes
    // "sha256-ab12".
    tasks.push_back(
        {src_digest, registry::TagReference(dst_repo, digest->algorithm + "-" + digest->hex)});
    return {};
  };
  if (auto st = oci::walk::SignedEntity(ctx, *narrowed, visit); !st) return st;

  // `tasks` is complete by now and is only read from here on, so the workers can share it without
  // a lock.
  std::vector<Error> errs = RunBounded(ProcessorCount(), tasks.size(), [&](size_t i) -> Status {
    // A task that starts after a failure stops here, before it sends a request.
    if (auto err = group_ctx.Err()) return Fail(*err);
    auto st = remoteCopy(group_ctx, *pusher, tasks[i].src, tasks[i].dst, opts.Force);
    if (!st) group_ctx.Cancel();
    return st;
  });
  group_ctx.Cancel();
  if (!errs.empty()) return Fail(errs.front());

  if (only || !entity_src) return {};
  // Uses `ctx` because group_ctx has been cancelled by this point. Running it last means the
  // requested reference is not written if one of the tasks failed.
  return remoteCopy(ctx, *pusher, *entity_src, *dst_ref, opts.Force);
}

}  // namespace varnel::copy
