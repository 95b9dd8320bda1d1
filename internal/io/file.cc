/*
 * Reads and writes whole files through raw descriptors, turning a failed system call into an error
 * that names the operation, the path and the errno text. Reading opens the file and appends chunks
 * until read reports the end. Writing fills a fresh temporary beside the target, flushes and
 * closes it, and only then renames it over the target. That order matters: a failure before the
 * rename leaves the old target in place.
 */
#include "internal/io/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>


namespace varnel {
namespace {

Error PathError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A name no other writer picks: the target's name with a random suffix, in
// the target's folder so that the rename stays on one file system.
std::string TemporaryNameFor(const std::string& path) {
  // The generator has mutable state, so each thread gets its own, seeded once on first use.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string suffix = fmt::format("{:016x}", rng());
  const size_t slash = path.rfind('/');
  // The slash stays with the folder: "a/key" gives "a/.key.tmp-" plus 16 hex digits, and a bare
  // "key" gives ".key.tmp-..." in the current folder.
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return fmt::format("{}.{}.tmp-{}", dir, base, suffix);
}

}  // namespace

void UniqueFd::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a second Close, or the destructor after it, do nothing.
  fd_ = -1;
}

Result<UniqueFd> OpenForReading(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return UniqueFd(fd);
}

Result<std::string> ReadFile(const std::string& path) {
  auto file = OpenForReading(path);
  if (!file) return Fail(file.error());
  std::string content;
  struct stat st;
  // The size only guides the reservation; the loop below ends when read returns 0, whatever fstat
  // reported.
  if (::fstat(file->get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t got = ::read(file->get(), buf, sizeof buf);
    if (got == 0) {
      ::explicit_bzero(buf, sizeof buf);
      return content;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // What was read may be a key: it is not left behind in freed memory.
      ::explicit_bzero(content.data(), content.size());
      ::explicit_bzero(buf, sizeof buf);
      return Fail(PathError("read", path, err));
    }
    content.append(buf, static_cast<size_t>(got));  // no reallocation: reserved above
  }
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  struct stat st;
  // lstat looks at the name itself, so a link to a folder passes this check and is later replaced.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail(PathError("open", path, EISDIR));
  }
  std::string tmp;
  UniqueFd fd;
  // Only a name collision (EEXIST) leads to another attempt with a new suffix; other errors return
  // at once.
  for (int attempt = 0; attempt < 16 && !fd.is_open(); ++attempt) {
    tmp = TemporaryNameFor(path);
    int raw;
    do {
      raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (raw < 0 && errno == EINTR);
    if (raw >= 0) {
      fd = UniqueFd(raw);
    } else if (errno != EEXIST) {
      return Fail(PathError("open", path, errno));
    }
  }
  if (!fd.is_open()) return Fail(PathError("open", path, EEXIST));

  // Callers build the error argument before this body runs, so errno is read before close and
  // unlink can change it.
  auto fail = [&](Error err) {
    fd.Close();
    ::unlink(tmp.c_str());
    return Fail(std::move(err));
  };
  if (auto st_write = WriteAll(fd.get(), data, path); !st_write) return fail(st_write.error());
  if (::fsync(fd.get()) != 0) return fail(PathError("write", path, errno));
  // Ownership is given up first so that close's result can be checked here and the destructor
  // doesn't close the same number again.
  const int raw = fd.release();
  if (::close(raw) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(PathError("close", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(PathError("rename", path, err));
  }
  return {};
}

}  // namespace varnel
