// Local files stored in a registry as OCI artifacts (`upload blob`): each
// file becomes a one-layer image pushed to the reference; with several
// files, those naming a platform are also gathered into an image index
// pushed to the same reference last, so a tag ends on the index.
//
// Progress lines go to standard error before and after each push. Files
// already pushed stay in the registry when a later one fails.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/ociimage/manifest.h"
#include "internal/registry/registry.h"
#include "pkg/oci/remote/remote.h"

namespace varnel::remote {

// One file to upload, as named on the command line.
class File {
 public:
  virtual ~File() = default;
  // The file's bytes, read from disk at each call.
  virtual Result<std::string> Contents() const = 0;
  virtual std::string Path() const = 0;
  // Only the operating system and architecture are ever set.
  virtual std::optional<ociimage::Platform> Platform() const = 0;
  // The path; with a platform, ":" and the operating system, then "/" and
  // the architecture when that is not empty.
  virtual std::string String() const = 0;
};

using FilePtr = std::shared_ptr<const File>;

class file final : public File {
 public:
  file(std::string path, std::optional<ociimage::Platform> platform)
      : path_(std::move(path)), platform_(std::move(platform)) {}
  Result<std::string> Contents() const override;
  std::string Path() const override { return path_; }
  std::optional<ociimage::Platform> Platform() const override { return platform_; }
  std::string String() const override;

 private:
  std::string path_;
  std::optional<ociimage::Platform> platform_;
};

// "path[:os[/arch]]": the text is split at every ":" and the second part at
// every "/"; further parts are ignored ("f:linux/arm/v7" is linux/arm, and
// "C:\x.txt" is the path "C" with the platform "\x.txt").
FilePtr FileFromFlag(std::string_view text);
std::vector<FilePtr> FilesFromFlagList(const std::vector<std::string>& texts);

// The layer media type for a file's bytes.
using MediaTypeGetter = std::function<std::string(std::string_view)>;

// The sniffed content type of the bytes without its parameters
// ("text/plain", not "text/plain; charset=utf-8").
std::string DefaultMediaTypeGetter(std::string_view data);

// Pushes every file and, for more than one, the index of those with a
// platform (carrying `annotations` when given). Answers the reference's
// repository at the index digest, or at the last file's digest for one
// file (a platform is then ignored); with no files nothing is pushed and
// the digest is empty (written ":"). Errors are returned unchanged.
Result<registry::Reference> UploadFiles(
    const registry::Reference& ref, const std::vector<FilePtr>& files,
    const std::optional<std::map<std::string, std::string>>& annotations,
    const MediaTypeGetter& get_media_type, const oci::remote::RemoteOptions& options);

}  // namespace varnel::remote
