// The restore actions of the engine base: each applies its change in its
// constructor and undoes it in its destructor (cutscene_object.h). The
// ones that reach physics and locomotion belong to the game's cutscene
// service.
//
// Every action holds a counted reference to its entity, never keeping it
// alive: an entity that died by the time the action is deleted is only
// released. Threads: main thread.
#pragma once

#include "core/text/name.h"
#include "cutscene/cutscene_object.h"
#include "object/entity/entity_ref.h"

class Component;
class Entity;
class RTTIType;

namespace CutsceneResource {

// Adds a component of the type when the entity has none; removes only the
// one it added.
class AddComponentToEntity : public CutsceneObject {
public:
  AddComponentToEntity(RTTIType* type, Entity* entity);
  ~AddComponentToEntity() override;

  // The component this action added, or null.
  Component* GetAdded();
  bool WasAdded() const { return m_added; }

private:
  EntityRef m_entity;
  RTTIType* m_type;
  bool m_added = false;
};

// Forces the component's state machine into the state of that name (the
// first registered state whose class or a base class carries it) and, for
// a controller, locks it there; the destructor unlocks it and switches
// back to the saved state, with a reselection 0.5 s later when asked. A
// machine that is locked already is left alone and never restored.
class SetComponentState : public CutsceneObject {
public:
  // Saves the name of the current state's class, reset after 0.5 s.
  SetComponentState(Entity* entity, Component* component, const Name& newState);
  SetComponentState(Entity* entity, Component* component, const Name& newState, const Name& restoreState,
                    bool reset);
  ~SetComponentState() override;

  // False once the action gave up (or found nothing to change).
  bool IsApplied() const { return m_type != nullptr; }

private:
  void Apply(Component* component, const Name& newState);

  RTTIType* m_type = nullptr;
  EntityRef m_entity;
  Name m_saved;
  bool m_reset = true;
};

}  // namespace CutsceneResource
