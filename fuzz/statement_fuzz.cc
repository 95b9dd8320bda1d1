// In-toto statements of attestations: the strict message form and the
// fallback to the text-predicate form. A statement that reads must write;
// the text-predicate form loses its type members on the first round (it is
// read by other names than it is written with), so from the second round on
// the written bytes must be stable, and the predicate text never changes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "pkg/varnel/attestation/statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using varnel::attestation::Statement;
  using varnel::fuzz::Require;
  Statement first;
  if (!first.UnmarshalJSON(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  auto written = first.MarshalJSON();
  Require(written.has_value(), "a statement read from JSON cannot be written");
  Statement second;
  Require(second.UnmarshalJSON(*written).has_value(), "a written statement does not read back");
  Require(second.LegacyPredicate == first.LegacyPredicate, "the predicate text changed");
  auto rewritten = second.MarshalJSON();
  Require(rewritten.has_value(), "a statement read back cannot be written");
  if (!first.LegacyPredicate) {
    Require(*rewritten == *written, "a statement changes when read back");
    return 0;
  }
  Statement third;
  Require(third.UnmarshalJSON(*rewritten).has_value(), "a rewritten statement does not read back");
  auto again = third.MarshalJSON();
  Require(again.has_value() && *again == *rewritten, "a text-predicate statement keeps changing");
  return 0;
}
