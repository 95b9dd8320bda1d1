#include "cmd/varnel/cli/manifest/manifest.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/strings.h"
#include "internal/cli/command.h"
#include "internal/io/file.h"
#include "internal/ui/messages.h"

namespace varnel::manifest {
namespace {

// A document that does not have the shape read; never shown to the user.
struct ShapeError {};

// The pod spec's two lists.
struct PodSpec {
  std::vector<std::string> initContainers;
  std::vector<std::string> containers;
};

// The places a pod template can sit, as decoded: later members of the same
// (case-folded) name replace lists of earlier ones, nested objects merge.
struct unionImagesKind {
  PodSpec spec;
  PodSpec templateSpec;
  PodSpec jobTemplateSpec;

  std::vector<std::string> images() const {
    std::vector<std::string> out;
    for (const PodSpec* s : {&spec, &templateSpec, &jobTemplateSpec}) {
      for (const auto* list : {&s->initContainers, &s->containers}) {
        for (const std::string& image : *list) {
          if (!image.empty()) out.push_back(image);
        }
      }
    }
    return out;
  }
};

bool Absent(const YAML::Node& n) { return !n.IsDefined() || n.IsNull(); }

// Calls `f(value)` for each member of the mapping `n` whose key is `name`
// in any case, in document order. A null is an empty mapping; anything else
// but a mapping is a shape error.
template <typename F>
void Members(const YAML::Node& n, std::string_view name, F f) {
  if (Absent(n)) return;
  if (!n.IsMap()) throw ShapeError{};
  for (const auto& kv : n) {
    if (!kv.first.IsScalar()) continue;
    if (EqualFoldAscii(kv.first.Scalar(), name)) f(kv.second);
  }
}

std::vector<std::string> Images(const YAML::Node& list) {
  std::vector<std::string> out;
  if (Absent(list)) return out;
  if (!list.IsSequence()) throw ShapeError{};
  for (const auto& container : list) {
    std::string image;
    Members(container, "image", [&](const YAML::Node& v) {
      if (Absent(v)) {
        image.clear();
      } else if (v.IsScalar()) {
        image = v.Scalar();
      } else {
        throw ShapeError{};
      }
    });
    out.push_back(std::move(image));
  }
  return out;
}

void DecodePodSpec(const YAML::Node& n, PodSpec& s) {
  Members(n, "initContainers", [&](const YAML::Node& v) { s.initContainers = Images(v); });
  Members(n, "containers", [&](const YAML::Node& v) { s.containers = Images(v); });
}

// template: { spec: <pod spec> }
void DecodeTemplate(const YAML::Node& n, PodSpec& s) {
  Members(n, "spec", [&](const YAML::Node& v) { DecodePodSpec(v, s); });
}

unionImagesKind Decode(const YAML::Node& doc) {
  unionImagesKind u;
  Members(doc, "spec", [&](const YAML::Node& spec) {
    DecodePodSpec(spec, u.spec);
    Members(spec, "template", [&](const YAML::Node& t) { DecodeTemplate(t, u.templateSpec); });
    Members(spec, "jobTemplate", [&](const YAML::Node& jt) {
      Members(jt, "spec", [&](const YAML::Node& js) {
        Members(js, "template", [&](const YAML::Node& t) { DecodeTemplate(t, u.jobTemplateSpec); });
      });
    });
  });
  return u;
}

}  // namespace

Result<std::vector<std::string>> getImagesFromYamlManifest(std::string_view manifest) {
  std::vector<std::string> images;
  try {
    for (const YAML::Node& doc : YAML::LoadAll(std::string(manifest))) {
      for (std::string& image : Decode(doc).images()) images.push_back(std::move(image));
    }
  } catch (const ShapeError&) {
    return Fail(Error::New("unable to decode the manifest"));
  } catch (const std::exception&) {
    return Fail(Error::New("unable to decode the manifest"));
  }
  return images;
}

Status isExtensionAllowed(std::string_view path) {
  path = TrimAscii(path);
  std::string_view ext;
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') {
      ext = path.substr(i - 1);
      break;
    }
  }
  if (EqualFoldAscii(ext, ".yaml") || EqualFoldAscii(ext, ".yml")) return {};
  return Fail(Error::New("only [.yaml .yml] manifests are supported at this time"));
}

Status VerifyManifestCommand::Exec(const Context& ctx, const std::vector<std::string>& args) const {
  if (args.size() != 1) return Fail(cli::ErrHelp());
  if (auto st = isExtensionAllowed(args[0]); !st) {
    return Fail(Errorf("check if extension is valid: {}", st.error()));
  }
  auto data = ReadFile(args[0]);
  if (!data) return Fail(Errorf("could not read manifest: {}", data.error()));
  auto images = getImagesFromYamlManifest(*data);
  if (!images) {
    return Fail(Errorf("unable to extract the container image references in the manifest {}",
                       images.error()));
  }
  if (images->empty()) return Fail(Error::New("no images found in manifest"));
  ui::Infof(ctx, "Extracted image(s): {}", fmt::join(*images, ", "));
  return VerifyCommand.Exec(ctx, *images);
}

}  // namespace varnel::manifest
