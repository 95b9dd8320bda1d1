#include "cmd/varnel/cli/manifest/manifest.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <map>
#include <sstream>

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


// The documents of a YAML stream, as the library's LoadAll reads them, but
// never more than the stream can hold: on some malformed input the
// library's parser keeps answering empty documents without reading on, and
// LoadAll then never returns. Every document starts further on in the
// stream than the one before, or the reading stops. Nodes are only ever constructed here, never assigned: assigning to a
// node that holds a value overwrites the value it shares with its copies.
class DocumentBuilder final : public YAML::EventHandler {
 public:
  // The last document's root (null when it was empty).
  YAML::Node TakeRoot() {
    YAML::Node root = root_ ? *root_ : YAML::Node(YAML::NodeType::Null);
    root_.reset();
    return root;
  }

  // Where the last document started in the stream.
  int start() const { return start_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    start_ = mark.pos;
    stack_.clear();
    anchors_.clear();
    root_.reset();
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    Add(YAML::Node(YAML::NodeType::Null), anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw YAML::ParserException(mark, "unknown anchor");
    Add(it->second, 0);
  }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YAML::Node node(value);
    node.SetTag(tag);
    Add(node, anchor);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(YAML::NodeType::Sequence, tag, anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(YAML::NodeType::Map, tag, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Open_ {
    YAML::Node node;
    std::optional<YAML::Node> key;  // a map's key waiting for its value
  };

  void Open(YAML::NodeType::value type, const std::string& tag, YAML::anchor_t anchor) {
    YAML::Node node(type);
    node.SetTag(tag);
    Remember(anchor, node);
    stack_.push_back(Open_{node, std::nullopt});
  }
  void Close() {
    if (stack_.empty()) return;
    YAML::Node node = stack_.back().node;
    stack_.pop_back();
    Add(node, 0);
  }
  void Add(const YAML::Node& node, YAML::anchor_t anchor) {
    Remember(anchor, node);
    if (stack_.empty()) {
      root_.emplace(node);
      return;
    }
    Open_& top = stack_.back();
    if (top.node.IsSequence()) {
      top.node.push_back(node);
    } else if (!top.key) {
      top.key.emplace(node);
    } else {
      top.node.force_insert(*top.key, node);
      top.key.reset();
    }
  }

  void Remember(YAML::anchor_t anchor, const YAML::Node& node) {
    if (anchor == 0) return;
    anchors_.erase(anchor);
    anchors_.emplace(anchor, node);
  }

  std::vector<Open_> stack_;
  std::map<YAML::anchor_t, YAML::Node> anchors_;
  std::optional<YAML::Node> root_;
  int start_ = -1;
};

std::vector<YAML::Node> LoadDocuments(std::string_view text) {
  std::istringstream in{std::string(text)};
  YAML::Parser parser(in);
  std::vector<YAML::Node> docs;
  DocumentBuilder builder;
  int previous = -1;
  while (parser.HandleNextDocument(builder)) {
    if (builder.start() <= previous) throw ShapeError{};
    previous = builder.start();
    docs.push_back(builder.TakeRoot());
  }
  return docs;
}

}  // namespace

Result<std::vector<std::string>> getImagesFromYamlManifest(std::string_view manifest) {
  std::vector<std::string> images;
  try {
    for (const YAML::Node& doc : LoadDocuments(manifest)) {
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
