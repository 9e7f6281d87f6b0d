// OrientWithAction: keeps the owner's entity facing the way another entity
// faces. Whenever it has no turn running and the two horizontal headings
// differ by more than the threshold (15° unless changed), it queues a
// TurnToAction along the target's heading. It never ends by itself: it
// keeps the orientation until it is stopped, and fails once the target has
// gone.
//
// Record "OrientWithAction" (parent Action, a factory, no attributes).
// Ownership, threads: as Action; it holds a counted reference on its
// target. Failures: a missing target (or a target or owner without a
// transform) fails it.
#pragma once

#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class Entity;

class OrientWithAction : public Action {
public:
  static constexpr const char* kTypeName = "OrientWithAction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  OrientWithAction() { Type = GetStaticType(); }
  explicit OrientWithAction(Entity* target);

  s32 OnChildrenDone(f32 dt) override;

  f32 threshold = 15.0f;  // degrees

private:
  EntityRef m_target;
};
