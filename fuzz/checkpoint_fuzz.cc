// Signed checkpoints (the log's tree heads, in inclusion proofs and log
// info). What parses must print and parse back to the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "tlog/pkg/util/checkpoint.h"

// Runs each input through two independent parsers, the signed form first and then the bare
// checkpoint, so bytes refused by one still reach the other. Round trips compare printed text with
// reprinted text, never with the input, so accepted input may differ from its printed form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using varnel::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  varnel::util::SignedCheckpoint signed_checkpoint;
  const bool ok = signed_checkpoint.UnmarshalText(text).has_value();
  // Checked before branching on ok, so a disagreement aborts on rejected input as well as
  // accepted.
  Require(ok == varnel::util::SignedCheckpointValidator(text), "validator disagrees with parser");
  if (ok) {
    // The qualified call selects the SignedNote base's printer explicitly.
    std::string printed = signed_checkpoint.SignedNote::String();
    varnel::util::SignedCheckpoint again;
    Require(again.UnmarshalText(printed).has_value(), "printed checkpoint does not parse");
    Require(again.SignedNote::String() == printed, "printed checkpoint is not stable");
  }

  varnel::util::Checkpoint checkpoint;
  if (checkpoint.UnmarshalCheckpoint(text)) {
    std::string printed = checkpoint.String();
    // A fresh object, so nothing left from the first parse can hide a loss in printing.
    varnel::util::Checkpoint again;
    Require(again.UnmarshalCheckpoint(printed).has_value(), "printed checkpoint does not parse");
    Require(again.String() == printed, "printed checkpoint is not stable");
  }
  return 0;
}
