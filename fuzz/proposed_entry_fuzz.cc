// Proposed entries: the bodies of log entries the log hands back (and
// queries made of them). Every entry read is validated, its spec read as the
// kind's typed schema where there is one, and written back; what is written
// must read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "tlog/pkg/generated/models/dsse_v001_schema.h"
#include "tlog/pkg/generated/models/hashedpeltod_v001_schema.h"
#include "tlog/pkg/generated/models/intoto_v001_schema.h"
#include "tlog/pkg/generated/models/intoto_v002_schema.h"
#include "tlog/pkg/generated/models/peltod_v001_schema.h"
#include "tlog/pkg/generated/models/proposed_entry.h"

namespace {

using namespace varnel::models;  // NOLINT: the fuzz body names many models
using varnel::fuzz::Require;

template <typename R>
void ReadSpec(const Envelope& envelope) {
  auto spec = envelope.Spec.As<R>();
  if (!spec) return;
  (void)spec->Validate();
  (void)spec->ContextValidate();
  Require(spec->MarshalBinary().has_value(), "typed spec cannot be written");
}

void Exercise(const ProposedEntry& entry) {
  (void)entry.Validate();
  (void)entry.ContextValidate();
  if (const auto* envelope = dynamic_cast<const Envelope*>(&entry)) {
    const std::string kind = entry.Kind();
    if (kind == "hashedpeltod") ReadSpec<HashedpeltodV001Schema>(*envelope);
    if (kind == "peltod") ReadSpec<PeltodV001Schema>(*envelope);
    if (kind == "dsse") ReadSpec<DSSEV001Schema>(*envelope);
    if (kind == "intoto") {
      ReadSpec<IntotoV001Schema>(*envelope);
      ReadSpec<IntotoV002Schema>(*envelope);
    }
  }

  auto json = entry.MarshalJSON();
  Require(json.has_value(), "accepted entry cannot be written");
  auto again = UnmarshalProposedEntry(*json);
  Require(again.has_value(), "written entry does not read back");
  Require((*again)->Kind() == entry.Kind(), "written entry reads back as another kind");
  auto rewritten = (*again)->MarshalJSON();
  Require(rewritten && *rewritten == *json, "written entry is not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto entry = UnmarshalProposedEntry(text)) Exercise(**entry);
  if (auto entries = UnmarshalProposedEntrySlice(text)) {
    for (const auto& entry : *entries) Exercise(*entry);
  }
  Hashedpeltod typed;
  if (typed.UnmarshalBinary(text)) (void)typed.Validate();
  return 0;
}
