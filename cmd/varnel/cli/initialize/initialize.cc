/*
 * Loads the initial root if one is given, builds one set of TUF options, empties and recreates the
 * cache directory, records the mirror there, then fetches the signing configuration and the
 * trusted root. The order matters: the root is loaded before the cache is touched, so a refused or
 * failed load leaves the old cache as it was, and the reset comes before the write of remote.json,
 * which it would otherwise delete. A missing signing configuration gives a warning, while a
 * missing trusted root leads to the legacy client, whose failure is an error.
 */
#include "cmd/varnel/cli/initialize/initialize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "internal/io/file.h"
#include "internal/json/json.h"
#include "internal/publicinstance/public_instance.h"
#include "internal/ui/messages.h"
#include "pkg/blob/blob.h"
#include "pkg/varnel/env/env.h"
#include "signing/pkg/tuf/tuf.h"
#include "trust/pkg/root/live_trusted_root.h"
#include "trust/pkg/root/signing_config.h"
#include "trust/pkg/tuf/client.h"

namespace varnel::initialize {
namespace {

namespace fs = std::filesystem;

// Gives messages such as "open /x: Permission denied"; ResetCacheDirectory puts its own prefix in
// front, so the final text names both the step and the failing call.
Error FsError(std::string_view op, const fs::path& path, const std::error_code& ec) {
  return Errorf("{} {}: {}", op, path.string(), ec.message());
}

// What the TUF clients keep in a cache directory, apart from the current
// client's per-repository folders: the legacy client's database and target
// store, and the mirror record.
constexpr std::string_view kClientEntries[] = {"remote.json", "tuf.db", "targets"};

bool IsClientEntry(std::string_view name) {
  for (std::string_view n : kClientEntries) {
    if (n == name) return true;
  }
  return false;
}

// The current client keeps each repository's metadata in a folder named
// after its address, with root.json in it, and the time of its last refresh
// in the file of the same name plus ".json".
bool IsRepositoryFolder(const fs::directory_entry& entry) {
  // is_directory follows links, so a link to a folder needs the second test to be left alone. A
  // folder without a regular root.json, or with a link of that name, does not count either.
  std::error_code ec;
  if (!entry.is_directory(ec) || entry.is_symlink(ec)) return false;
  return fs::is_regular_file(fs::symlink_status(entry.path() / "root.json", ec));
}

Status ClearCache(const fs::path& dir) {
  std::error_code ec;
  // The link itself is examined, not its target. A directory that does not exist yet counts as
  // cleared, which lets a first run go on to CreatePrivateDirectory.
  const fs::file_status st = fs::symlink_status(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return Fail(FsError("lstat", dir, ec));
  }
  if (fs::is_symlink(st)) {
    return Fail(Errorf("{} is a symbolic link, not a directory", dir.string()));
  }
  if (!fs::is_directory(st)) return Fail(Errorf("{} is not a directory", dir.string()));

  // Names are gathered first and removed after the scan, so the directory does not change under
  // the iterator and a failed scan removes nothing.
  std::vector<fs::path> doomed;
  fs::directory_iterator it(dir, ec);
  if (ec) return Fail(FsError("open", dir, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsClientEntry(name)) {
      doomed.push_back(it->path());
    } else if (IsRepositoryFolder(*it)) {
      doomed.push_back(it->path());
      // The suffix is appended to the whole name: folder old-mirror-8080 gives
      // old-mirror-8080.json. A .json file without such a folder beside it stays, unless it is
      // remote.json.
      fs::path config = it->path();
      config += ".json";
      const fs::file_status cs = fs::symlink_status(config, ec);
      if (fs::is_regular_file(cs) || fs::is_symlink(cs)) doomed.push_back(config);
    }
  }
  // This is the result of the last increment, which overwrites whatever the status call on a
  // config file left in ec. A failed increment also turns the iterator into the end iterator, so a
  // read error leaves the loop and arrives here.
  if (ec) return Fail(FsError("read", dir, ec));
  for (const fs::path& p : doomed) {
    // remove_all removes a link as a link and never descends through one.
    fs::remove_all(p, ec);
    // A path that is already gone is no error. One can be listed twice: a repository folder named
    // remote queues remote.json a second time.
    if (ec && ec != std::errc::no_such_file_or_directory) return Fail(FsError("remove", p, ec));
  }
  return {};
}

// mkdir -p with mode 0700 for every folder it makes, then the last one
// (which must be a real directory, not a link to one) set to 0700.
Status CreatePrivateDirectory(const fs::path& dir) {
  // For /a/b the prefixes are /, /a and /a/b. EEXIST is accepted for each, even where the name is
  // a plain file; the next mkdir or the open below then fails on it.
  fs::path prefix;
  for (const fs::path& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(FsError("mkdir", prefix, std::error_code(errno, std::generic_category())));
    }
  }
  // The mode is checked and changed through this descriptor, so both calls act on the very
  // directory that was opened, even if the path is renamed meanwhile.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(FsError("open", dir, std::error_code(errno, std::generic_category())));
  struct stat st {};
  int rc = ::fstat(fd, &st);
  // The mask includes the setuid, setgid and sticky bits, so 0750 and 02700 are both brought to
  // 0700. This also covers a directory that existed before, whose mode mkdir leaves alone.
  if (rc == 0 && (st.st_mode & 07777) != 0700) rc = ::fchmod(fd, 0700);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(FsError("chmod", dir, std::error_code(err, std::generic_category())));
  return {};
}

bool IsURL(std::string_view ref) {
  return ref.starts_with("http://") || ref.starts_with("https://");
}

}  // namespace

Status ResetCacheDirectory(const std::string& dir) {
  if (auto st = ClearCache(dir); !st) {
    return Fail(Errorf("clearing cache directory: {}", st.error()));
  }
  if (auto st = CreatePrivateDirectory(dir); !st) {
    return Fail(Errorf("creating cache directory: {}", st.error()));
  }
  return {};
}

Status doInitialize(const Context& ctx, const std::string& root, const std::string& mirror,
                    const std::string& root_checksum, bool staging) {
  // Stays empty when no root is given, which keeps the default root in the options and tells the
  // legacy client that none was supplied.
  std::optional<std::string> root_bytes;
  if (!root.empty()) {
    if (!staging && root_checksum.empty() && IsURL(root)) {
      // Anyone on the path can swap a root fetched over plain HTTP, and
      // every later verification would trust it.
      if (root.starts_with("http://")) {
        return Fail(Errorf(
            "refusing to fetch the initial root from {} over plain HTTP without its checksum: "
            "provide it via the --root-checksum argument, or use an https:// address",
            root));
      }
      ui::Warnf(ctx,
                "Fetching initial root from URL without providing its checksum is deprecated and "
                "will be disallowed in a future Varnel release. Please provide the initial root "
                "checksum via the --root-checksum argument.");
    }
    auto loaded = staging || root_checksum.empty()
                      ? LoadFileOrURL(ctx, root)
                      : LoadFileOrURLWithChecksum(ctx, root, root_checksum);
    if (!loaded) return Fail(loaded.error());
    root_bytes = std::move(*loaded);
  }

  // Both fetches below share this object, so mirror, root and cache path must be final before the
  // first of them.
  auto opts = std::make_shared<tuf::Options>(tuf::DefaultOptions());
  if (root_bytes) opts->Root = *root_bytes;
  if (!mirror.empty()) {
    opts->RepositoryBaseURL = mirror;
    // Comes after the assignment of the loaded root, so for this mirror the staging root replaces
    // it in the options.
    if (mirror == publicinstance::kStagingTufRepositoryURL) opts->Root = tuf::StagingRoot();
  }
  // A TUF_ROOT set to the empty string counts as unset and keeps the default path.
  if (std::string dir = env::Getenv(env::Variable("TUF_ROOT")); !dir.empty()) {
    opts->CachePath = dir;
  }

  // Written from the options rather than from the mirror argument, so the default address is
  // recorded when no mirror was named.
  JsonWriter remote;
  remote.BeginObject();
  remote.Key("mirror");
  remote.String(opts->RepositoryBaseURL);
  remote.EndObject();

  if (auto st = ResetCacheDirectory(opts->CachePath); !st) return Fail(st.error());
  const std::string remote_path = (fs::path(opts->CachePath) / "remote.json").string();
  if (auto st = WriteFileAtomic(remote_path, remote.str(), 0600); !st) {
    return Fail(Errorf("storing remote: {}", st.error()));
  }

  // The fetched value is not used here; a failure is reported and the run goes on.
  if (auto sc = root::FetchSigningConfigWithOptions(opts); !sc) {
    ui::Warnf(ctx,
              "Could not fetch signing_config.json from the TUF mirror (encountered error: {}). "
              "It is recommended to use a signing config file rather than provide service URLs "
              "when signing.",
              sc.error().message());
  }
  // Success ends the run without printing anything. The code below is the fallback for a
  // repository without a usable trusted root.
  auto live = root::NewLiveTrustedRoot(opts);
  if (live) return {};
  ui::Warnf(ctx,
            "Could not fetch trusted_root.json from the TUF mirror (encountered error: {}), "
            "falling back to individual targets. It is recommended to update your TUF metadata "
            "repository to include trusted_root.json.",
            live.error().message());

  if (auto st = tuf::Initialize(ctx, mirror, root_bytes); !st) return Fail(st.error());
  auto status = tuf::GetRootStatus(ctx);
  if (!status) return Fail(status.error());
  auto json = IndentJson(status->MarshalJSON(), "\t");
  if (!json) return Fail(json.error());
  ui::Printf(ctx, "Root status: \n {}\n", *json);
  return {};
}

}  // namespace varnel::initialize
