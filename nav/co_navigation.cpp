#include "nav/co_navigation.h"

#include "nav/nav_messages.h"
#include "object/entity/co_transform.h"

namespace {

NavigationMover* g_mover = nullptr;


}  // namespace

bool PositionOf(Entity* entity, vec3& out) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return false;
  out = transform->GetWorldPosition();
  return true;
}

void SetNavigationMover(NavigationMover* mover) { g_mover = mover; }
NavigationMover* GetNavigationMover() { return g_mover; }

RTTIType* OnMoveCompletedMessage::GetStaticType() {
  return StaticTypeRecord<OnMoveCompletedMessage>(&Message::GetStaticType, &ClassFactory<OnMoveCompletedMessage>,
                                                  &Message::GetAttributes, kMEMTAG_Object);
}

RTTIType* OnMoveFailedMessage::GetStaticType() {
  return StaticTypeRecord<OnMoveFailedMessage>(&Message::GetStaticType, &ClassFactory<OnMoveFailedMessage>,
                                               &Message::GetAttributes, kMEMTAG_Object);
}

RTTIType* CoNavigation::GetStaticType() {
  return StaticTypeRecord<CoNavigation>(&Component::GetStaticType, &ClassFactory<CoNavigation>,
                                        &CoNavigation::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoNavigation::GetAttributes() { return Component::GetAttributes(); }

Entity* CoNavigation::GetCurrentTargetEntity() {
  if (!m_active) return nullptr;
  if (Entity* second = m_secondTarget.Get()) return second;
  return m_target.Get();
}

void CoNavigation::Stop() {
  const bool wasActive = m_active;
  m_active = false;
  m_target.Release();
  m_secondTarget.Release();
  m_points.SetCount(0);
  m_pointIndex = 0;
  if (wasActive && g_mover != nullptr && GetOwner() != nullptr) g_mover->Move(GetOwner(), vec3(0, 0, 0));
}

void CoNavigation::MoveToEntity(Entity* target, const vec3& offset, f32 arriveDistance, f32 repathDistance) {
  Stop();
  if (target == nullptr) return;
  m_target.Assign(target);
  m_offset = offset;
  m_arriveDistance = arriveDistance;
  m_repathDistance = repathDistance;
  m_active = true;
}

void CoNavigation::FollowPoints(const Array<vec3>& points) {
  Stop();
  if (points.Count() == 0) return;
  m_points.Assign(points);
  m_pointIndex = 0;
  m_active = true;
}

void CoNavigation::Finish(bool arrived) {
  Stop();
  Entity* owner = GetOwner();
  if (owner == nullptr) return;
  RTTIType* type = arrived ? OnMoveCompletedMessage::GetStaticType() : OnMoveFailedMessage::GetStaticType();
  Message* message = static_cast<Message*>(type->CreateObject());
  SendMessage(&message, owner);
}

void CoNavigation::Update(f32) {
  Entity* owner = GetOwner();
  vec3 position;
  if (!m_active || !PositionOf(owner, position)) return;
  vec3 goal;
  f32 arrive = kPointArrival;
  if (m_points.Count() != 0) {
    goal = m_points[m_pointIndex];
  } else {
    Entity* target = GetCurrentTargetEntity();
    if (!PositionOf(target, goal)) return Finish(false);
    goal = goal + m_offset;
    arrive = m_arriveDistance;
  }
  vec3 to = goal - position;
  to.y = 0.0f;
  const f32 d2 = vec3::Dot(to, to);
  if (d2 <= arrive * arrive) {
    if (m_points.Count() != 0 && m_pointIndex + 1 < m_points.Count()) {
      ++m_pointIndex;
      return;
    }
    return Finish(true);
  }
  if (g_mover != nullptr) g_mover->Move(owner, vec3::SafeNormalize(to));
}
