/*
 * Compares the target's flattened forward axis with the owner's on each OnChildrenDone call and
 * leaves the turning to a queued child, so it keeps no turn state of its own between calls.
 */
#include "nav/actions/orient_with_action.h"

#include <algorithm>

#include "core/math/quat.h"
#include "core/math/scalar.h"
#include "nav/actions/turn_to_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"

RTTIType* OrientWithAction::GetStaticType() {
  return StaticTypeRecord<OrientWithAction>(&Action::GetStaticType, &ClassFactory<OrientWithAction>,
                                            &OrientWithAction::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* OrientWithAction::GetAttributes() {
  return ClassAttributeList<OrientWithAction, Action>(nullptr);
}

OrientWithAction::OrientWithAction(Entity* target) {
  Type = GetStaticType();
  m_target.Assign(target);
}

s32 OrientWithAction::OnChildrenDone(f32) {
  Entity* target = m_target.Get();
  Entity* owner = GetOwner() != nullptr ? GetOwner()->GetOwner() : nullptr;
  CoTransform* theirs = target != nullptr ? target->GetComponent<CoTransform>() : nullptr;
  CoTransform* mine = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (theirs == nullptr || mine == nullptr) return kSTATUS_Failed;
  vec3 heading = theirs->GetZAxis();
  heading.y = 0.0f;
  heading.Normalize();
  // Rounding can push the dot product of two unit vectors just past 1, where the arc cosine is
  // undefined.
  const f32 cosine = std::clamp(vec3::Dot(heading, mine->GetZAxis()), -1.0f, 1.0f);
  // The angle is unsigned, which is enough because the child gets a heading, not a turn amount.
  // With the default threshold, 90° apart (cosine 0) queues a turn and 10° does not.
  if (Math::Acos(cosine) * Math::kRadToDeg > threshold) QueueChild(new TurnToAction(quat::Identity(), heading));
  return kSTATUS_Running;
}
