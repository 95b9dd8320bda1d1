/*
 * Stores an Env in a context and reads it back, giving null streams when the context carries none.
 */
#include "internal/ui/env.h"

namespace varnel::ui {
namespace {

const void* Key() {
  // The address of this single static object is the key, so no other object's address can equal
  // it.
  static const ctxKey key;
  return &key;
}

}  // namespace

Context WithEnv(const Context& ctx, Env env) {
  return ctx.WithValue(Key(), std::make_shared<const Env>(env));
}

Env EnvFromContext(const Context& ctx) {
  auto value = ctx.Value(Key());
  if (value == nullptr) return Env{};
  return *std::static_pointer_cast<const Env>(value);
}

}  // namespace varnel::ui
