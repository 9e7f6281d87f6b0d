#include "physics/physics_listener.h"

#include <vector>

#include "object/simulation/simulation_world.h"

namespace {

std::vector<PhysicsListener*>& PhysicsListeners() {
  static std::vector<PhysicsListener*> listeners;
  return listeners;
}

// From the end; after each call the index is clamped to the list as it is
// now, so a listener that removes itself (or others) during its call does
// not make the walk run off the list.
template <class Call>
void RunPhysicsListeners(Call call) {
  std::vector<PhysicsListener*>& listeners = PhysicsListeners();
  for (s64 i = s64(listeners.size()) - 1; i >= 0; --i) {
    call(listeners[size_t(i)]);
    if (i > s64(listeners.size())) i = s64(listeners.size());
  }
}

}  // namespace

PhysicsListener::PhysicsListener(SimWorld* world)
    : m_simWorld(world), m_physics(world != nullptr ? world->GetPhysicsWorld() : nullptr) {
  RegisterPhysicsListener(this);
  m_registered = true;
}

PhysicsListener::PhysicsListener(PhysicsWorld* physics) : m_physics(physics) {
  RegisterPhysicsListener(this);
  m_registered = true;
}

PhysicsListener::~PhysicsListener() {
  if (m_registered) UnregisterPhysicsListener(this);
}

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
    listeners[i] = listeners.back();
    listeners.pop_back();
    if (listeners.capacity() > 64 && listeners.size() * 4 < listeners.capacity()) listeners.shrink_to_fit();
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
