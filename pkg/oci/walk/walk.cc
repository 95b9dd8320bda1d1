/*
 * Visits entities through mutate::Map, using a callback that returns each entity unchanged; only
 * Map's error matters, and its resulting entity is dropped.
 */
#include "pkg/oci/walk/walk.h"

#include "pkg/oci/mutate/mutate.h"

namespace varnel::oci::walk {

Status SignedEntity(const Context& ctx, std::shared_ptr<const oci::SignedEntity> entity,
                    const Visitor& visitor) {
  auto mapped = mutate::Map(
      ctx, std::move(entity),
      [&](const Context& c, const std::shared_ptr<const oci::SignedEntity>& se)
          -> Result<std::shared_ptr<const oci::SignedEntity>> {
        // A skip-children answer is passed on like any other error; telling them apart is left to
        // Map.
        if (Status st = visitor(c, se); !st) return Fail(st.error());
        return se;
      });
  if (!mapped) return Fail(mapped.error());
  return {};
}

}  // namespace varnel::oci::walk
