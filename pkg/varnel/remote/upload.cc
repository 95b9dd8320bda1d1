/*
 * Turns each local file into a one-layer image and pushes the images one after another to the same
 * reference. Flag text becomes a path with an optional platform, and the bytes are read only when
 * the upload loop reaches that file. Images whose file names a platform are also collected in an
 * in-memory index, which is annotated and pushed after the loop when more than one file was given.
 * The first failure ends the run with its error, so later files and the index are not pushed.
 */
#include "pkg/varnel/remote/upload.h"

#include <fmt/format.h>

#include <cstdio>

#include "internal/base/strings.h"
#include "internal/io/file.h"
#include "internal/mimesniff/mimesniff.h"
#include "internal/ociimage/image.h"
#include "internal/ociimage/upload.h"
#include "pkg/oci/static/static.h"

namespace varnel::remote {

Result<std::string> file::Contents() const { return ReadFile(path_); }

std::string file::String() const {
  if (!platform_) return path_;
  std::string out = path_ + ":" + platform_->OS;
  if (!platform_->Architecture.empty()) out += "/" + platform_->Architecture;
  return out;
}

FilePtr FileFromFlag(std::string_view text) {
  std::vector<std::string_view> parts = Split(text, ":");
  std::optional<ociimage::Platform> platform;
  // "f:" splits into "f" and an empty second part, so it still gets a platform, one with an empty
  // operating system. Plain "f" gets none, and String() and the index step both depend on that
  // difference.
  if (parts.size() > 1) {
    std::vector<std::string_view> names = Split(parts[1], "/");
    platform.emplace();
    platform->OS = std::string(names[0]);
    if (names.size() > 1) platform->Architecture = std::string(names[1]);
  }
  return std::make_shared<const file>(std::string(parts[0]), std::move(platform));
}

std::vector<FilePtr> FilesFromFlagList(const std::vector<std::string>& texts) {
  std::vector<FilePtr> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(FileFromFlag(t));
  return out;
}

std::string DefaultMediaTypeGetter(std::string_view data) {
  std::string type = mimesniff::DetectContentType(data);
  // Without a ';' the search gives npos, and substr(0, npos) keeps the whole type.
  return type.substr(0, type.find(';'));
}

Result<registry::Reference> UploadFiles(
    const registry::Reference& ref, const std::vector<FilePtr>& files,
    const std::optional<std::map<std::string, std::string>>& annotations,
    const MediaTypeGetter& get_media_type, const oci::remote::RemoteOptions& options) {
  const registry::Client& client = *options.Client;
  ociimage::IndexPtr index = ociimage::EmptyIndex();
  ociimage::Hash last_digest;
  // Used only for the printed blob address; the pushes take the reference as it was given.
  std::string registry_name = ref.repository.registry.name.empty()
                                  ? std::string(registry::kDefaultRegistry)
                                  : ref.repository.registry.name;

  for (const FilePtr& f : files) {
    auto contents = f->Contents();
    if (!contents) return Fail(contents.error());
    std::string media_type = get_media_type(*contents);
    fmt::print(stderr, "Uploading file from [{}] to [{}] with media type [{}]\n", f->Path(),
               ref.String(), media_type);
    std::fflush(stderr);

    // The contents are moved into the image, so the media type has to be worked out before this
    // call. The annotations are copied for each file, and with several files they go on each image
    // as well as on the index.
    auto image = oci::static_::NewFile(
        std::move(*contents), {oci::static_::WithLayerMediaType(media_type),
                               oci::static_::WithAnnotations(annotations.value_or(
                                   std::map<std::string, std::string>{}))});
    if (!image) return Fail(image.error());
    auto digest = (*image)->Digest();
    if (!digest) return Fail(digest.error());
    last_digest = *digest;

    auto upload = ociimage::ManifestUploadOf(**image);
    if (!upload) return Fail(upload.error());
    if (auto pushed = client.Push(options.Ctx, ref, *upload); !pushed) {
      return Fail(pushed.error());
    }

    auto layers = (*image)->Layers();
    if (!layers) return Fail(layers.error());
    if (layers->empty()) return Fail(Errorf("uploaded image has no layer"));
    auto layer_digest = layers->front()->Digest();
    if (!layer_digest) return Fail(layer_digest.error());
    fmt::print(stderr, "File [{}] is available directly at [{}/v2/{}/blobs/{}]\n", f->Path(),
               registry_name, ref.repository.path, layer_digest->String());
    std::fflush(stderr);

    // A file without a platform is pushed like the others but gets no index entry. Entries are
    // appended in the order of the files.
    if (auto platform = f->Platform()) {
      auto grown = ociimage::AppendManifests(index, {{*image, {}, *platform}});
      if (!grown) return Fail(grown.error());
      index = std::move(*grown);
    }
  }

  // The loop has left the last image's digest here, or the default one when there were no files.
  // An index is built for two files or more.
  if (files.size() <= 1) return registry::DigestReference(ref.repository, last_digest);

  if (annotations) {
    auto annotated = ociimage::WithIndexAnnotations(index, *annotations);
    if (!annotated) return Fail(annotated.error());
    index = std::move(*annotated);
  }
  // The bytes, media type and digest are all read after the annotations are applied, because
  // annotating replaces the index and so changes its digest.
  auto raw = index->RawManifest();
  if (!raw) return Fail(raw.error());
  auto media_type = index->MediaType();
  if (!media_type) return Fail(media_type.error());
  auto pushed = client.PutManifest(options.Ctx, ref, *raw, *media_type);
  if (!pushed) return Fail(pushed.error());
  auto digest = index->Digest();
  if (!digest) return Fail(digest.error());
  return registry::DigestReference(ref.repository, *digest);
}

}  // namespace varnel::remote
