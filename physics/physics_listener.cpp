#include "physics/physics_listener.h"

#include <vector>

namespace {

std::vector<PhysicsListener*>& PhysicsListeners() {
  static std::vector<PhysicsListener*> listeners;
  return listeners;
}

// From the end; a listener that removes itself (or one after it) during
// its call does not make the walk skip or repeat one.
template <class Call>
void RunPhysicsListeners(Call call) {
  std::vector<PhysicsListener*>& listeners = PhysicsListeners();
  for (size_t i = listeners.size(); i > 0; --i) {
    if (i > listeners.size()) continue;
    call(listeners[i - 1]);
  }
}

}  // namespace

void RegisterPhysicsListener(PhysicsListener* listener) {
  std::vector<PhysicsListener*>& listeners = PhysicsListeners();
  if (listener == nullptr) return;
  for (PhysicsListener* known : listeners)
    if (known == listener) return;
  listeners.push_back(listener);
}

void UnregisterPhysicsListener(PhysicsListener* listener) {
  std::vector<PhysicsListener*>& listeners = PhysicsListeners();
  for (size_t i = 0; i < listeners.size(); ++i) {
    if (listeners[i] != listener) continue;
    listeners.erase(listeners.begin() + std::ptrdiff_t(i));
    return;
  }
}

u32 GetPhysicsListenerCount() { return u32(PhysicsListeners().size()); }

void RunPhysicsListenersPreStep() {
  RunPhysicsListeners([](PhysicsListener* listener) { listener->PreStep(); });
}

void RunPhysicsListenersPostStep() {
  RunPhysicsListeners([](PhysicsListener* listener) { listener->PostStep(); });
}
