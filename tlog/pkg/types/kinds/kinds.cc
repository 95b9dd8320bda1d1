/*
 * Maps each kind name to the New of its front-end, then has each version add its entry factory to
 * the map in which that front-end looks versions up.
 */
#include "tlog/pkg/types/kinds/kinds.h"

#include <mutex>
#include <string>

#include "tlog/pkg/types/dsse/dsse.h"
#include "tlog/pkg/types/dsse/v0.0.1/entry.h"
#include "tlog/pkg/types/hashedpeltod/hashedpeltod.h"
#include "tlog/pkg/types/hashedpeltod/v0.0.1/entry.h"
#include "tlog/pkg/types/intoto/intoto.h"
#include "tlog/pkg/types/intoto/v0.0.1/entry.h"
#include "tlog/pkg/types/intoto/v0.0.2/entry.h"
#include "tlog/pkg/types/peltod/peltod.h"
#include "tlog/pkg/types/peltod/v0.0.1/entry.h"
#include "tlog/pkg/types/types.h"

namespace varnel::types::kinds {

void RegisterKinds() {
  static std::once_flag once;
  // A caller that arrives during the first run waits in call_once until it ends, so no caller
  // returns to half-filled registries.
  std::call_once(once, [] {
    RegisterKind(std::string(dsse::kKind), dsse::New);
    RegisterKind(std::string(hashedpeltod::kKind), hashedpeltod::New);
    RegisterKind(std::string(intoto::kKind), intoto::New);
    RegisterKind(std::string(peltod::kKind), peltod::New);
    dsse::v001::Register();
    hashedpeltod::v001::Register();
    intoto::v001::Register();
    intoto::v002::Register();
    peltod::v001::Register();
  });
}

}  // namespace varnel::types::kinds
