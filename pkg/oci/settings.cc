/*
 * Turns environment settings into limits, switches and times, and builds the typed errors for
 * exceeded limits. CheckSize passes its variable through ParseHumanSize and compares the payload
 * size with the result. The functions differ in how they treat a bad value: CheckSize keeps the
 * built-in limit and DockerMediaTypes answers false, while Now reports an error. Variables are
 * looked up on each call, so a changed environment takes effect at the next one.
 */
#include "pkg/oci/settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/cli/flags.h"
#include "pkg/varnel/env/env.h"

namespace varnel::oci {
namespace {

struct Unit {
  std::string_view name;
  long double factor;
};

}  // namespace

Error NewMaxLayersExceeded(int64_t value, int64_t maximum) {
  auto d = std::make_shared<MaxLayersExceeded>();
  d->value = value;
  d->maximum = maximum;
  return Error::Typed(fmt::format("number of layers ({}) exceeded the limit ({})", value, maximum),
                      std::move(d));
}

Error NewMaxLayerSizeExceeded(uint64_t value, uint64_t maximum) {
  auto d = std::make_shared<MaxLayerSizeExceeded>();
  d->value = value;
  d->maximum = maximum;
  return Error::Typed(fmt::format("size of layer ({}) exceeded the limit ({})", value, maximum),
                      std::move(d));
}

// Splits the text at the first character that is not a digit, dot or comma; the rest, trimmed and
// lowercased, must match a unit name exactly. "1.5k" becomes 1.5 * 1000 = 1500. Signs and leading
// spaces leave the number empty and so fail.
std::optional<uint64_t> ParseHumanSize(std::string_view text) {
  size_t i = 0;
  while (i < text.size() &&
         ((text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == ',')) {
    ++i;
  }
  std::string number;
  for (char c : text.substr(0, i)) {
    // Commas are dropped wherever they stand, so "1,000" and "10,00" both read as 1000.
    if (c != ',') number.push_back(c);
  }
  if (number.empty()) return std::nullopt;
  long double value = 0;
  {
    char* end = nullptr;
    value = std::strtold(number.c_str(), &end);
    // A second dot stops strtold early: "1.2.3" ends after "1.2" and is refused. A digit run too
    // long for the type becomes infinity and is refused too.
    if (end != number.c_str() + number.size() || !std::isfinite(value)) return std::nullopt;
  }
  std::string unit = AsciiLower(TrimAscii(text.substr(i)));
  static const Unit units[] = {
      {"", 1},
      {"b", 1},
      {"k", 1e3L},
      {"kb", 1e3L},
      {"ki", 1024.0L},
      {"kib", 1024.0L},
      {"m", 1e6L},
      {"mb", 1e6L},
      {"mi", 1048576.0L},
      {"mib", 1048576.0L},
      {"g", 1e9L},
      {"gb", 1e9L},
      {"gi", 1073741824.0L},
      {"gib", 1073741824.0L},
      {"t", 1e12L},
      {"tb", 1e12L},
      {"ti", 1099511627776.0L},
      {"tib", 1099511627776.0L},
      {"p", 1e15L},
      {"pb", 1e15L},
      {"pi", 1125899906842624.0L},
      {"pib", 1125899906842624.0L},
      {"e", 1e18L},
      {"eb", 1e18L},
      {"ei", 1152921504606846976.0L},
      {"eib", 1152921504606846976.0L},
  };
  for (const auto& u : units) {
    if (u.name != unit) continue;
    long double product = std::floor(value * u.factor);
    // The bound is 2^64 and must be tested before the cast, because converting an out-of-range
    // floating value to an integer is undefined.
    if (product >= 18446744073709551616.0L) return std::nullopt;
    return static_cast<uint64_t>(product);
  }
  return std::nullopt;
}

Status CheckSize(uint64_t size) {
  uint64_t limit = kDefaultMaxLayerSize;
  if (auto v = env::LookupEnv(env::Variable("VARNEL_MAX_ATTACHMENT_SIZE")); v) {
    // "0" parses, so it is a real limit that admits only empty payloads.
    if (auto parsed = ParseHumanSize(*v); parsed) limit = *parsed;
  }
  if (size > limit) return Fail(NewMaxLayerSizeExceeded(size, limit));
  return {};
}

bool DockerMediaTypes() {
  std::string v = env::Getenv(env::Variable("VARNEL_DOCKER_MEDIA_TYPES"));
  if (v.empty()) return false;
  auto b = cli::ParseBool(v);
  return b.has_value() && *b;
}

Result<std::chrono::system_clock::time_point> Now() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  // An empty variable counts as unset.
  if (epoch == nullptr || *epoch == '\0') return std::chrono::system_clock::now();
  std::string_view text(epoch);
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars accepts a valid prefix: for "1.5" it reads 1 and stops at the dot, so the end
  // position must be checked as well.
  if (ec != std::errc() || end != text.data() + text.size()) {
    Error cause = ec == std::errc::result_out_of_range
                      ? Errorf("parsing {}: value out of range", Quote(text))
                      : Errorf("parsing {}: invalid syntax", Quote(text));
    return Fail(Errorf(
        "SOURCE_DATE_EPOCH should be the number of seconds since January 1st 1970, 00:00 UTC, "
        "got: {}",
        cause));
  }
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace varnel::oci
