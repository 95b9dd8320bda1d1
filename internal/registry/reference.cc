/*
 * Parses the names of registries, repositories and images, and computes the SHA-256 digests that
 * identify content. ParseReference cuts off the digest and the tag and leaves the rest to
 * ParseRepository, which settles the registry, fills in defaults and checks each path component; a
 * refused name comes back as an error that quotes the input. Hashing goes through Sha256Hasher,
 * which the functions for a whole text and for a stream share.
 */
#include <openssl/evp.h>

#include <cctype>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/encoding/encoding.h"
#include "internal/openssl/owned.h"
#include "internal/registry/registry.h"

namespace varnel::registry {
namespace {

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One path component: [a-z0-9]+ joined by ".", "_", "__" or runs of "-".
bool IsPathComponent(std::string_view c) {
  // Both ends are checked first, so a separator can only stand between letters or digits; the loop
  // then steps over one separator at a time.
  if (c.empty() || !IsLowerAlnum(c.front()) || !IsLowerAlnum(c.back())) return false;
  for (size_t i = 0; i < c.size();) {
    if (IsLowerAlnum(c[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    if (c[i] == '.') {
      j = i + 1;
    } else if (c[i] == '_') {
      j = i + 1;
      // At most two underscores: "a__b" passes, while in "a___b" j stops on the third one, which
      // fails the test below.
      if (j < c.size() && c[j] == '_') ++j;
    } else if (c[i] == '-') {
      while (j < c.size() && c[j] == '-') ++j;
    } else {
      return false;
    }
    if (j >= c.size() || !IsLowerAlnum(c[j])) return false;
    i = j;
  }
  return true;
}

bool IsTagChar(char c) {
  return IsLowerAlnum(c) || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == '-';
}

// [\w][\w.-]{0,127}
bool IsValidTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 128 || tag.front() == '.' || tag.front() == '-') return false;
  for (char c : tag) {
    if (!IsTagChar(c)) return false;
  }
  return true;
}

bool IsHostChar(char c) {
  return IsLowerAlnum(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

// host, host:port or [ipv6]:port, as a registry name may be written.
bool IsValidRegistry(std::string_view name) {
  if (name.empty()) return false;
  std::string_view host = name;
  std::string_view port;
  if (name.front() == '[') {
    const size_t close = name.find(']');
    // A position below 2 means empty brackets, as in "[]".
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : name.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    host = {};
  } else if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    // The last colon splits off the port; an earlier one stays in the host, where IsHostChar
    // refuses it: "a:b:5000" fails on "a:b".
    host = name.substr(0, colon);
    port = name.substr(colon + 1);
    if (port.empty()) return false;
  }
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  if (port.size() > 5) return false;
  // The part in brackets is checked already and host is empty here, so the rules for host names
  // below must not run.
  if (name.front() == '[') return true;
  if (host.empty() || host.front() == '-' || host.front() == '.' || host.back() == '-' ||
      host.back() == '.') {
    return false;
  }
  for (char c : host) {
    if (!IsHostChar(c)) return false;
  }
  return true;
}

Error BadName(std::string_view what, std::string_view text) {
  return Errorf("{} {}", what, Quote(text));
}

}  // namespace

Result<Digest> ParseDigest(std::string_view text) {
  constexpr std::string_view kPrefix = "sha256:";
  if (!text.starts_with(kPrefix)) return Fail(BadName("unsupported digest", text));
  const std::string_view hex = text.substr(kPrefix.size());
  if (hex.size() != 64) return Fail(BadName("invalid digest", text));
  // Upper-case hex is refused, so a digest has a single spelling and can be compared as text.
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return Fail(BadName("invalid digest", text));
    }
  }
  return Digest{"sha256", std::string(hex)};
}

struct Sha256Hasher::Impl {
  openssl::EvpMdCtxPtr ctx{EVP_MD_CTX_new()};
};

Sha256Hasher::Sha256Hasher() : impl_(std::make_unique<Impl>()) {
  EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr);
}

// Defined here, where Impl is complete, because destroying the owned pointer needs the full type.
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::Update(std::string_view piece) {
  EVP_DigestUpdate(impl_->ctx.get(), piece.data(), piece.size());
  count_ += piece.size();
}

// Ends the computation: call it once and feed nothing afterwards, as the context is not started
// again. SHA-256 fills 32 bytes of md, which become 64 hex digits.
Digest Sha256Hasher::Finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx.get(), md, &len);
  return Digest{"sha256", HexEncode(std::string_view(reinterpret_cast<char*>(md), len))};
}

Digest Sha256(std::string_view bytes) {
  Sha256Hasher hasher;
  hasher.Update(bytes);
  return hasher.Finish();
}

// Reads to the end in pieces of at most 1 << 16 = 65536 bytes, so memory use does not grow with
// the content. The reader is used up; a read error drops the partial hash.
Result<Digest> Sha256Of(Reader& reader) {
  Sha256Hasher hasher;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    auto n = reader.Read(buffer.data(), buffer.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    hasher.Update(std::string_view(buffer.data(), *n));
  }
  return hasher.Finish();
}

std::string Repository::String() const { return registry.name + "/" + path; }

// The digest wins over the tag, since it fixes the content while a tag can be moved.
std::string Reference::Identifier() const { return digest ? digest->String() : tag; }

std::string Reference::String() const {
  if (digest) return repository.String() + "@" + digest->String();
  return repository.String() + ":" + tag;
}

Result<Repository> ParseRepository(std::string_view text, const NameOptions& options) {
  std::string_view rest = text;
  std::string registry;
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    const std::string_view first = rest.substr(0, slash);
    // The first part is a registry only if it looks like a host: "ghcr.io/team/app" names one,
    // while "team/app" does not and stays whole as a path under the default registry.
    if (first.find_first_of(".:") != std::string_view::npos || first == "localhost" ||
        first.front() == '[') {
      if (!IsValidRegistry(first)) return Fail(BadName("invalid registry in repository", text));
      registry = std::string(first);
      rest = rest.substr(slash + 1);
    }
  }
  if (registry.empty()) {
    registry =
        options.default_registry.empty() ? std::string(kDefaultRegistry) : options.default_registry;
  }
  // From here on both spellings give the same registry, so the "library/" rule below holds for
  // either.
  if (registry == "docker.io") registry = std::string(kDefaultRegistry);
  // The limit of 255 counts the path as written, before "library/" is added.
  if (rest.empty() || rest.size() > 255) return Fail(BadName("invalid repository", text));
  size_t start = 0;
  for (;;) {
    const size_t slash = rest.find('/', start);
    const std::string_view part = rest.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!IsPathComponent(part)) return Fail(BadName("invalid repository", text));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string path(rest);
  // Official images have one component only: "alpine" and "docker.io/alpine" both end as
  // "library/alpine", while "team/app" is left alone.
  if (registry == kDefaultRegistry && path.find('/') == std::string::npos) {
    path = "library/" + path;
  }
  return Repository{Registry{std::move(registry), options.insecure}, std::move(path)};
}

Result<Reference> ParseReference(std::string_view text, const NameOptions& options) {
  std::string_view name = text;
  std::optional<Digest> digest;
  // The digest has to go first, because the colon inside it would otherwise be taken for the start
  // of a tag.
  if (const size_t at = name.find('@'); at != std::string_view::npos) {
    auto d = ParseDigest(name.substr(at + 1));
    if (!d) return Fail(Errorf("parsing reference {}: {}", Quote(text), d.error()));
    digest = std::move(*d);
    name = name.substr(0, at);
  }
  std::string tag;
  const size_t slash = name.rfind('/');
  const size_t colon = name.rfind(':');
  // A colon before the last slash belongs to a port: "localhost:5000/app" has no tag,
  // "localhost:5000/app:v1" has "v1".
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    tag = std::string(name.substr(colon + 1));
    name = name.substr(0, colon);
    // A trailing colon, as in "app:", leaves an empty tag, which is refused here and not turned
    // into "latest".
    if (!IsValidTag(tag)) return Fail(BadName("invalid tag in reference", text));
  }
  auto repo = ParseRepository(name, options);
  if (!repo) return Fail(Errorf("parsing reference {}: {}", Quote(text), repo.error()));
  // A name with a digest alone keeps an empty tag, so "latest" is not claimed for it.
  if (!digest && tag.empty()) tag = "latest";
  return Reference{std::move(*repo), std::move(tag), std::move(digest)};
}

// The tag is taken unchecked; IsValidTag runs only in ParseReference.
Reference TagReference(const Repository& repository, std::string tag) {
  return Reference{repository, std::move(tag), std::nullopt};
}

Reference DigestReference(const Repository& repository, Digest digest) {
  return Reference{repository, "", std::move(digest)};
}

}  // namespace varnel::registry
