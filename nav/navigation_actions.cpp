/*
 * An action that makes its owner's navigation component follow a target entity and reports how the
 * move ended. Start issues the move, OnChildrenDone polls it, and Stop cancels it. The component
 * is looked up afresh on each call, so its absence is handled every time.
 */
#include "nav/navigation_actions.h"

#include <algorithm>

#include "nav/co_navigation.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"

namespace {

Entity* OwnerEntity(const Action& action) {
  Component* component = action.GetOwner();
  return component != nullptr ? component->GetOwner() : nullptr;
}

}  // namespace

RTTIType* PathToEntityAction::GetStaticType() {
  return StaticTypeRecord<PathToEntityAction>(&Action::GetStaticType, nullptr, &Action::GetAttributes,
                                              kMEMTAG_Entity);
}

PathToEntityAction::PathToEntityAction(f32 arriveDistance, f32 repathDistance, f32 third, bool flag, Entity* target)
    : m_arriveDistance(std::max(arriveDistance, kMinimumArrival)),
      m_repathDistance(repathDistance),
      m_third(third),
      m_flag(flag) {
  Type = GetStaticType();
  m_target.Assign(target);
}

CoNavigation* PathToEntityAction::Navigation() const {
  Entity* owner = OwnerEntity(*this);
  return owner != nullptr ? owner->GetComponent<CoNavigation>() : nullptr;
}

void PathToEntityAction::Start() {
  if (CoNavigation* navigation = Navigation())
    navigation->MoveToEntity(m_target.Get(), vec3(0, 0, 0), false, m_arriveDistance, -1.0f, true, true);
}

void PathToEntityAction::Stop() {
  CoNavigation* navigation = Navigation();
  // Stops the component only while it still heads for this action's target, so a move to another
  // entity begun since then is left alone.
  if (navigation != nullptr && navigation->IsMoving() && navigation->GetTargetEntity() == m_target.Get())
    navigation->Stop();
}

s32 PathToEntityAction::OnChildrenDone(f32) {
  CoNavigation* navigation = Navigation();
  Entity* target = m_target.Get();
  if (navigation == nullptr || target == nullptr) return kSTATUS_Failed;
  if (navigation->IsMoving()) return kSTATUS_Running;
  // The navigation ended its move: arrived when the target is within reach.
  Entity* owner = OwnerEntity(*this);
  // The owner needs no null test: Navigation() found its component through the same owner.
  CoTransform* from = owner->GetComponent<CoTransform>();
  CoTransform* to = target->GetComponent<CoTransform>();
  if (from == nullptr || to == nullptr) return kSTATUS_Failed;
  vec3 gap = to->GetWorldPosition() - from->GetWorldPosition();
  // Height is ignored and squares are compared, avoiding a root: with m_arriveDistance 2, a gap of
  // (1, 5, 1) gives 2 <= 4 and succeeds.
  gap.y = 0.0f;
  return vec3::Dot(gap, gap) <= m_arriveDistance * m_arriveDistance ? kSTATUS_Succeeded : kSTATUS_Failed;
}
