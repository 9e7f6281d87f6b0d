// RampUpAction: moves an entity (the mover; the owner's entity when none is
// given) in a straight line to a target point while its speed grows
// linearly from rest to a top speed, so that it arrives at the top speed:
// the trip takes 2 x distance / top speed. The time runs as a child sleep
// of that length; when it ends the mover is put exactly on the target.
//
// A top speed of 0 or less (or not a number) and a zero-length trip have no
// duration to spread the move over: the mover is put on the target at the
// first update and the action is done. A mover that was given and has gone
// (or is being deleted) ends the action with a failure.
//
// Record "RampUpAction" (parent Action, a factory, no attributes); one made
// by type name has no target, top speed 0 and moves the owner onto the
// origin. Ownership, threads: as Action; it holds a counted reference on
// its mover.
#pragma once

#include "core/math/vector.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class Entity;

class RampUpAction : public Action {
public:
  static constexpr const char* kTypeName = "RampUpAction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  RampUpAction() { Type = GetStaticType(); }
  RampUpAction(const vec3& target, Entity* mover, f32 topSpeed);
  ~RampUpAction() override;

  void Start() override;
  s32 Update(f32 dt) override;
  s32 OnChildrenDone(f32 dt) override;

  f32 duration = 0.0f;
  f32 elapsed = 0.0f;
  vec3 target{0.0f, 0.0f, 0.0f};
  vec3 startPosition{0.0f, 0.0f, 0.0f};
  vec3 direction{0.0f, 0.0f, 0.0f};
  f32 topSpeed = 0.0f;
  EntityRef mover;
  f32 rampStart = 0.0f;
  f32 rampEnd = 1.0f;

private:
  // The entity that moves, or null when a given mover has gone.
  Entity* Mover();
  bool m_moverGiven = false;
};
