// Start-up registration of every entry kind the system knows: the four
// front-ends (dsse, hashedpeltod, intoto, peltod) in the kind registry and
// each kind version in its kind's version map.
//
// RegisterKinds is idempotent and safe to call from several threads; the
// first call does the work. A refused registration ends the process through
// the log library's logger.
#pragma once

namespace varnel::types::kinds {

void RegisterKinds();

}  // namespace varnel::types::kinds
