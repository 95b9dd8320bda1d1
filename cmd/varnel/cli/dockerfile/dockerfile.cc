/*
 * Turns a Dockerfile into the list of images it builds from and hands that list to the verify
 * command. Each line is trimmed and dispatched on its upper-cased start. ARG and ENV lines fill
 * the variable map and FROM lines fill the stage list; later lines read both, so lines must be
 * handled in file order, with one finderCache per Dockerfile. References are expanded before a
 * line is split into fields, so an empty value leaves no field and a value with spaces leaves
 * several. The first failing line ends the scan, and then nothing reaches verification.
 */
#include "cmd/varnel/cli/dockerfile/dockerfile.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/cli/command.h"
#include "internal/ui/messages.h"

namespace varnel::dockerfile {
namespace {

// The usual limit of a line scanner: longer lines are refused, not split.
constexpr size_t kMaxLine = 64 * 1024;

bool IsNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view TrimPrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// Fields separated by runs of white space.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsAsciiSpace(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsAsciiSpace(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Splits `in` into lines as a line scanner does: "\n" ends a line, a "\r"
// before it is dropped, the last line needs no line end. `line` is called
// for each; its error ends the scan.
template <typename F>
Status ScanLines(Reader& in, F line) {
  // Holds the bytes after the last line end seen, so a line cut by the read buffer is joined with
  // the next read before it is emitted.
  std::string pending;
  char buf[32 * 1024];
  size_t number = 0;
  auto emit = [&](std::string_view text) -> Status {
    ++number;
    if (text.ends_with('\r')) text.remove_suffix(1);
    return line(text);
  };
  for (;;) {
    auto n = in.Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    pending.append(buf, *n);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      // Leaves `start` at the overlong line, so that the erase below moves it to the front of
      // `pending` and the size check reports it. `number` counts the lines already emitted, hence
      // the `number + 1` there.
      if (nl - start > kMaxLine) break;
      if (auto st = emit(std::string_view(pending).substr(start, nl - start)); !st) return st;
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLine) {
      return Fail(Errorf("line {} is longer than {} bytes", number + 1, kMaxLine));
    }
  }
  // Input that ends in "\n" leaves `pending` empty, so no extra empty line is emitted.
  if (!pending.empty()) return emit(pending);
  return {};
}

}  // namespace

// Works in one pass from left to right and does not scan inserted values again, so a "$" inside a
// value stays as it is.
std::string finderCache::Expand(std::string_view s) const {
  auto value = [&](const std::string& name) -> std::string {
    // A declared variable hides the process environment even when its value is empty.
    if (auto it = vars_.find(name); it != vars_.end()) return it->second;
    const char* env = std::getenv(name.c_str());
    return env == nullptr ? std::string() : std::string(env);
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '$' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    if (s[i + 1] == '{') {
      const size_t close = s.find('}', i + 2);
      if (close == std::string_view::npos || close == i + 2) {
        // "${" without a name and closing brace is not a reference.
        out += s[i];
        continue;
      }
      out += value(std::string(s.substr(i + 2, close - i - 2)));
      i = close;
      continue;
    }
    size_t j = i + 1;
    while (j < s.size() && IsNameChar(s[j])) ++j;
    if (j == i + 1) {
      out += s[i];
      continue;
    }
    out += value(std::string(s.substr(i + 1, j - i - 1)));
    // The loop's ++i then lands on j, the first character after the name: in "$A-x" j is 2, so i
    // becomes 1 and the next character read is "-".
    i = j - 1;
  }
  return out;
}

Result<std::string> finderCache::getImageFromLine(std::string_view line) {
  // Only the upper-case keyword goes; a lower-case "from" stays as the first
  // field, which is never the image.
  const bool keyword_kept = !line.starts_with("FROM");
  const std::vector<std::string> fields = Fields(Expand(TrimPrefix(line, "FROM")));
  if (fields.size() < (keyword_kept ? 2u : 1u)) {
    return Fail(Errorf("no image in line {}", Quote(line)));
  }
  // Must come before the loop below, which reads fields[i + 1] after an AS and would run past the
  // end if AS were the last field.
  if (EqualFoldAscii(fields.back(), "AS")) {
    return Fail(Errorf("no stage name after AS in line {}", Quote(line)));
  }
  // "FROM alpine AS build" gives {alpine, AS, build}: the match at i = 1 records "build" and
  // returns "alpine". Stopping at 1 keeps fields[i - 1] valid and the unsigned index from
  // wrapping.
  for (size_t i = fields.size() - 1; i >= 1; --i) {
    if (EqualFoldAscii(fields[i], "AS")) {
      stages_.push_back(fields[i + 1]);
      if (i == 1 && keyword_kept) {
        return Fail(Errorf("no image in line {}", Quote(line)));
      }
      return fields[i - 1];
    }
  }
  // Without AS the image is the last field, which passes over flags such as --platform in front of
  // it.
  return fields.back();
}

// A lower-case "copy" stays as the first field, which is harmless because it holds no "--from=".
// Stage names are compared exactly, and only stages from earlier FROM lines are known.
std::string finderCache::getImageFromCopyLine(std::string_view line) const {
  for (const std::string& field : Fields(Expand(TrimPrefix(line, "COPY")))) {
    if (field.find("--from=") == std::string::npos) continue;
    const std::vector<std::string_view> parts = Split(field, "=");
    if (parts.size() < 2) continue;
    const std::string source(parts[1]);
    bool is_stage = false;
    for (const std::string& stage : stages_) is_stage = is_stage || stage == source;
    if (is_stage) continue;
    return source;
  }
  return {};
}

void finderCache::getEnvAndArgs(std::string_view line) {
  line = TrimPrefix(TrimPrefix(line, "ENV"), "ARG");
  // The whole line is expanded before any pair is stored, so in "ARG A=1 B=$A" the reference sees
  // the value A had before this line.
  for (const std::string& field : Fields(Expand(line))) {
    if (field.find('=') == std::string::npos) continue;
    const std::vector<std::string_view> parts = Split(field, "=");
    vars_[std::string(TrimAscii(parts[0]))] = std::string(TrimAscii(parts[1]));
  }
}

Result<std::vector<std::string>> finderCache::getImagesFromDockerfile(const Context& ctx,
                                                                      Reader& in) {
  std::vector<std::string> images;
  auto st = ScanLines(in, [&](std::string_view raw) -> Status {
    const std::string_view line = TrimAscii(raw);
    const std::string upper = AsciiUpper(line);
    if (upper.starts_with("FROM")) {
      auto image = getImageFromLine(line);
      if (!image) return Fail(image.error());
      // Compared after expansion, so a variable whose value is "scratch" is skipped as well.
      if (*image == "scratch") {
        ui::Infof(ctx, "- scratch image ignored");
      } else {
        images.push_back(std::move(*image));
      }
    } else if (upper.starts_with("COPY")) {
      if (std::string image = getImageFromCopyLine(line); !image.empty()) {
        images.push_back(std::move(image));
      }
    } else if (upper.starts_with("ENV") || upper.starts_with("ARG")) {
      getEnvAndArgs(line);
    }
    return {};
  });
  if (!st) return Fail(st.error());
  return images;
}

Status VerifyDockerfileCommand::Exec(const Context& ctx,
                                     const std::vector<std::string>& args) const {
  if (args.size() != 1) return Fail(cli::ErrHelp());
  auto file = FileReader::Open(args[0]);
  if (!file) return Fail(Errorf("could not open Dockerfile: {}", file.error()));
  finderCache cache;
  auto images = cache.getImagesFromDockerfile(ctx, *file);
  if (!images) return Fail(Errorf("failed extracting images from Dockerfile: {}", images.error()));
  if (images->empty()) return Fail(Error::New("no images found in Dockerfile"));
  // The check for an empty list above makes end() - 1 valid; {a, b, c} becomes {c}.
  if (BaseImageOnly) images->erase(images->begin(), images->end() - 1);
  ui::Infof(ctx, "Extracted image(s): {}", fmt::join(*images, ", "));
  return VerifyCommand.Exec(ctx, *images);
}

}  // namespace varnel::dockerfile
