// The restore actions that reach physics and locomotion, which the
// cutscene library cannot link: the game's cutscene service registers them
// on the command that takes an actor away from physics or control. Each
// applies its change in its constructor and undoes it in its destructor
// (cutscene/cutscene_object.h); the command deletes them, the last added
// first.
//
// Every action holds a counted reference to its entity, never keeping it
// alive: an entity that died by the time the action is deleted is only
// released. Threads: main thread.
#pragma once

#include "cutscene/cutscene_object.h"
#include "object/entity/entity_ref.h"
#include "physics/collision_filter.h"

class Entity;

namespace CutsceneResource {

// Moves the entity's physics component to the ghost layer; back to the
// layer the caller read when deleted.
class SetCollisionLayer : public CutsceneObject {
public:
  SetCollisionLayer(CollisionLayer saved, Entity* entity);
  ~SetCollisionLayer() override;

  CollisionLayer GetSavedLayer() const { return m_saved; }

private:
  CollisionLayer m_saved;
  EntityRef m_entity;
};

// Makes the entity's rigid body kinematic (other bodies ignore it);
// dynamic again when deleted.
class DeregisterPhysics : public CutsceneObject {
public:
  explicit DeregisterPhysics(Entity* entity);
  ~DeregisterPhysics() override;

private:
  EntityRef m_entity;
  bool m_applied = false;
};

// Takes a head-look request slot of the entity's locomotion, looking at
// nothing above every ordinary request, so that the actor's head follows
// the cutscene's animation; frees the slot when deleted.
class RemoveFocus : public CutsceneObject {
public:
  explicit RemoveFocus(Entity* entity);
  ~RemoveFocus() override;

  // The slot taken, -1 without a locomotion component.
  s32 GetSlot() const { return m_slot; }

private:
  EntityRef m_entity;
  s32 m_slot = -1;
};

}  // namespace CutsceneResource
