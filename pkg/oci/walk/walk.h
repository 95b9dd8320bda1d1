// Walking a signed entity: the visitor sees the entity and, for an index,
// everything its manifest names, depth first in manifest order (a child
// index before its own children). The sign and copy commands use it to act
// on every image of an index.
//
// The first visitor error ends the walk and is returned, except the
// skip-children answer (mutate::ErrSkipChildren): the entity's children are
// then not visited. At the top that ends the walk without error; below the
// top the child counts as dropped, so the visitor is called once more on
// the rebuilt index above it (Map's after-pass, see mutate::MapPass).
#pragma once

#include <functional>
#include <memory>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "pkg/oci/entity.h"

namespace varnel::oci::walk {

using Visitor =
    std::function<Status(const Context&, const std::shared_ptr<const oci::SignedEntity>&)>;

// An index child of an unknown media type ends the walk with "unknown mime
// type: %v".
Status SignedEntity(const Context& ctx, std::shared_ptr<const oci::SignedEntity> entity,
                    const Visitor& visitor);

}  // namespace varnel::oci::walk
