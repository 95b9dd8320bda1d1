/*
 * Pushes local files or one WebAssembly module to a registry as images. Both functions turn the
 * image argument into a reference with the name options taken from the registry flags, and stop at
 * the first error. The blob path builds a list of files with optional platforms and leaves the
 * push to one call, while the wasm path builds a single image in memory and pushes it through the
 * registry client.
 */
#include "cmd/varnel/cli/upload/upload.h"

#include <fmt/format.h>

#include "cmd/varnel/cli/storeopts/storeopts.h"
#include "internal/io/file.h"
#include "internal/ociimage/upload.h"
#include "internal/ui/messages.h"
#include "pkg/oci/static/static.h"
#include "pkg/varnel/remote/upload.h"

namespace varnel::upload {

Status BlobCmd(const Context& ctx, const options::RegistryOptions& regOpts,
               const std::vector<options::FlagFile>& files,
               const std::map<std::string, std::string>& annotations,
               const std::string& content_type, const std::string& image) {
  remote::MediaTypeGetter media_type = remote::DefaultMediaTypeGetter;
  if (!content_type.empty()) {
    // The lambda holds its own copy of the string and ignores the bytes it is given, so each layer
    // gets the same type.
    media_type = [content_type](std::string_view) { return content_type; };
  }
  auto ref = registry::ParseReference(image, storeopts::ReferenceNameOptions(regOpts));
  if (!ref) return Fail(ref.error());
  std::vector<remote::FilePtr> uploads;
  for (const options::FlagFile& f : files) {
    // Stays unset for a file given without a platform, which differs from a platform with empty
    // fields.
    std::optional<ociimage::Platform> platform;
    if (f.Platform) {
      platform.emplace();
      platform->OS = f.Platform->OS;
      platform->Architecture = f.Platform->Architecture;
    }
    uploads.push_back(std::make_shared<remote::file>(f.Path, std::move(platform)));
  }
  auto pushed = remote::UploadFiles(*ref, uploads, annotations, media_type,
                                    regOpts.GetRegistryClientOpts(ctx));
  if (!pushed) return Fail(pushed.error());
  const std::string where = pushed->String();
  switch (uploads.size()) {
    case 0:
      return Fail(Error::New("no files uploaded?"));
    case 1:
      ui::Infof(ctx, "Uploaded image to:");
      ui::Printf(ctx, "{}\n", where);
      return {};
    default:
      // Printed after the push, because the reference shown is the one the push returned.
      ui::PassThrough(fmt::format("Uploading multi-platform index to {}\n", where));
      return {};
  }
}

Status WasmCmd(const Context& ctx, const options::RegistryOptions& regOpts,
               const std::string& wasm_path, const std::string& image) {
  auto bytes = ReadFile(wasm_path);
  if (!bytes) return Fail(bytes.error());
  auto ref = registry::ParseReference(image, storeopts::ReferenceNameOptions(regOpts));
  if (!ref) return Fail(ref.error());
  // Comes before the push, so this line appears even when the push then fails.
  ui::PassThrough(
      fmt::format("Uploading wasm file from [{}] to [{}].\n", wasm_path, ref->String()));
  // The bytes are moved into the image here, so `bytes` must not be read afterwards.
  auto file = oci::static_::NewFile(std::move(*bytes),
                                    {oci::static_::WithLayerMediaType(kWasmLayerMediaType),
                                     oci::static_::WithConfigMediaType(kWasmConfigMediaType)});
  if (!file) return Fail(file.error());
  auto upload = ociimage::ManifestUploadOf(**file);
  if (!upload) return Fail(upload.error());
  const auto opts = regOpts.GetRegistryClientOpts(ctx);
  if (auto st = opts.Client->Push(opts.Ctx, *ref, *upload); !st) return Fail(st.error());
  return {};
}

}  // namespace varnel::upload
