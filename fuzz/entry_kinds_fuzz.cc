// Log entries of every registered kind as the log hands them back: the
// proposed entry is read, turned into its kind version's entry object, and
// every operation of the entry is run. A canonical body must read back as an
// entry of the same kind, and canonicalising that entry again (where its
// kind can, with the artifact gone) must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/base/context.h"
#include "tlog/pkg/generated/models/proposed_entry.h"
#include "tlog/pkg/types/kinds/kinds.h"
#include "tlog/pkg/types/types.h"

namespace {

using varnel::fuzz::Require;
namespace types = varnel::types;

void Exercise(types::EntryImpl& entry) {
  (void)entry.APIVersion();
  (void)entry.ArtifactHash();
  (void)entry.IndexKeys();
  (void)entry.Insertable();
  (void)entry.Verifiers();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  types::kinds::RegisterKinds();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto proposed = varnel::models::UnmarshalProposedEntry(input);
  if (!proposed) return 0;
  auto entry = types::UnmarshalEntry(proposed->get());
  if (!entry) return 0;
  Exercise(**entry);
  auto body = (*entry)->Canonicalize(varnel::Context::Background());
  if (!body) return 0;
  Exercise(**entry);

  auto stored = varnel::models::UnmarshalProposedEntry(*body);
  Require(stored.has_value(), "canonical body is not a proposed entry");
  Require((*stored)->Kind() == (*proposed)->Kind(), "canonical body changed the kind");
  auto logged = types::UnmarshalEntry(stored->get());
  if (!logged) return 0;
  Exercise(**logged);
  if ((*proposed)->Kind() != "peltod") {
    auto again = (*logged)->Canonicalize(varnel::Context::Background());
    Require(again.has_value(), "a logged entry cannot be canonicalised again");
    Require(*again == *body, "canonicalising a logged entry changed its body");
  }
  return 0;
}
