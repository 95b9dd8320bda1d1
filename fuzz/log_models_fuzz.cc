// The log's other models, as its answers and our stored queries reach them
// (UnmarshalBinary, then Validate). The first byte picks the model. What is
// read must write out and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "tlog/pkg/generated/models/consistency_proof.h"
#include "tlog/pkg/generated/models/dsse_v001_schema.h"
#include "tlog/pkg/generated/models/error.h"
#include "tlog/pkg/generated/models/hashedpeltod_v001_schema.h"
#include "tlog/pkg/generated/models/inclusion_proof.h"
#include "tlog/pkg/generated/models/intoto_v001_schema.h"
#include "tlog/pkg/generated/models/intoto_v002_schema.h"
#include "tlog/pkg/generated/models/log_entry.h"
#include "tlog/pkg/generated/models/log_entry_anon.h"
#include "tlog/pkg/generated/models/log_info.h"
#include "tlog/pkg/generated/models/peltod_v001_schema.h"
#include "tlog/pkg/generated/models/search_index.h"
#include "tlog/pkg/generated/models/search_log_query.h"

namespace {

using namespace varnel::models;  // NOLINT: the fuzz body names many models
using varnel::fuzz::Require;

template <typename M>
void Fuzz(std::string_view text) {
  M model;
  if (!model.UnmarshalBinary(text)) return;
  (void)model.Validate();
  (void)model.ContextValidate();
  auto written = model.MarshalBinary();
  Require(written.has_value(), "accepted model cannot be written");
  M again;
  Require(again.UnmarshalBinary(*written).has_value(), "written model does not read back");
  auto rewritten = again.MarshalBinary();
  Require(rewritten && *rewritten == *written, "written model is not stable");
}

// The log's answer to entry fetches: a map of UUID to entry.
void FuzzLogEntry(std::string_view text) {
  LogEntry entries;
  if (!entries.UnmarshalJSON(text)) return;
  (void)entries.Validate();
  (void)entries.ContextValidate();
  auto written = entries.MarshalJSON();
  Require(written.has_value(), "accepted log entries cannot be written");
  LogEntry again;
  Require(again.UnmarshalJSON(*written).has_value(), "written log entries do not read back");
  auto rewritten = again.MarshalJSON();
  Require(rewritten && *rewritten == *written, "written log entries are not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 13) {
    case 0: FuzzLogEntry(text); break;
    case 1: Fuzz<LogEntryAnon>(text); break;
    case 2: Fuzz<LogInfo>(text); break;
    case 3: Fuzz<InclusionProof>(text); break;
    case 4: Fuzz<ConsistencyProof>(text); break;
    case 5: Fuzz<Error>(text); break;
    case 6: Fuzz<SearchIndex>(text); break;
    case 7: Fuzz<SearchLogQuery>(text); break;
    case 8: Fuzz<HashedpeltodV001Schema>(text); break;
    case 9: Fuzz<PeltodV001Schema>(text); break;
    case 10: Fuzz<DSSEV001Schema>(text); break;
    case 11: Fuzz<IntotoV001Schema>(text); break;
    case 12: Fuzz<IntotoV002Schema>(text); break;
  }
  return 0;
}
