// TurnToAction: turns the owner's entity toward a direction, a world point
// or another entity. Each tick it works out the wanted horizontal heading
// (toward the live target plus the aim offset; else along the aim when it
// is a direction; else toward the aim as a point), turned by the rotation
// offset. With locomotion (CoLocomotion) it succeeds once the
// owner faces within 1° of it and otherwise keeps a facing request of
// priority 7 up; without, it sets the heading at once and succeeds.
// Stopping it frees the request and sends UpdateFormationMessage to the
// owner, whose formation keeper then knows the heading changed.
//
// Record "TurnToAction" (parent Action, a factory, no attributes).
// Ownership, threads: as Action; it holds a counted reference on its
// target. Failures: an owner without a transform fails it.
#pragma once

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class Entity;

class TurnToAction : public Action {
public:
  static constexpr const char* kTypeName = "TurnToAction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  // Within this many degrees the owner counts as facing the heading.
  static constexpr f32 kFacingTolerance = 1.0f;
  // The priority of its facing request.
  static constexpr s32 kRequestPriority = 7;

  TurnToAction() : TurnToAction(quat::Identity(), vec3(0, 0, 1)) {}
  // Along the direction, turned by the rotation offset.
  TurnToAction(const quat& rotationOffset, const vec3& direction);

  // Toward the entity, with the offset added to its position, while it
  // lives; the offset then stands as the aim (a direction, or a point
  // after SetPoint).
  void SetTarget(Entity* target, const vec3& offset);
  // Toward a world point.
  void SetPoint(const vec3& point);

  void Stop() override;
  s32 Update(f32 dt) override;
  // The heading alone decides when it ends.
  s32 OnChildrenDone(f32 dt) override;

private:
  EntityRef m_target;
  vec3 m_aim;
  bool m_aimIsDirection;
  quat m_rotationOffset;
  s32 m_directionRequest = -1;
};
