/*
 * Keeps the current hooks in one atomic pointer that is never null, so callers need no check.
 */
#include "object/prototype/prototype_resource_hooks.h"

#include <atomic>

namespace {

// No state and a trivial constructor: usable during static initialisation.
PrototypeResourceHooks s_defaultPrototypeResourceHooks;
std::atomic<PrototypeResourceHooks*> s_prototypeResourceHooks{&s_defaultPrototypeResourceHooks};

}  // namespace

void SetPrototypeResourceHooks(PrototypeResourceHooks* hooks) {
  // Release pairs with the acquire in GetPrototypeResourceHooks, so a reader sees the adapter as
  // built before this store.
  s_prototypeResourceHooks.store(hooks != nullptr ? hooks : &s_defaultPrototypeResourceHooks,
                                 std::memory_order_release);
}

PrototypeResourceHooks& GetPrototypeResourceHooks() {
  return *s_prototypeResourceHooks.load(std::memory_order_acquire);
}
