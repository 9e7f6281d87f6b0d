/*
 * Samples the owner's world position on every Update and appends it to a ring once the entity has
 * moved far enough from m_last. Update moves m_head and m_tail, and GetTrail walks from one to the
 * other to copy the crumbs out oldest first.
 */
#include "game/interaction/co_breadcrumb.h"

#include <limits>

#include "object/entity/co_transform.h"
#include "object/entity/entity.h"

namespace {

constexpr f32 kNone = std::numeric_limits<f32>::max();
// Crumbs are at least 0.4 units apart; more than 2 units is a jump.
constexpr f32 kSpacingSquared = 0.16f;
constexpr f32 kJumpSquared = 4.0f;

}  // namespace

RTTIType* CoBreadcrumb::GetStaticType() {
  return StaticTypeRecord<CoBreadcrumb>(&Component::GetStaticType, &ClassFactory<CoBreadcrumb>,
                                        &CoBreadcrumb::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoBreadcrumb::GetAttributes() { return Component::GetAttributes(); }

CoBreadcrumb::CoBreadcrumb() : m_trail(kMEMTAG_Gameplay), m_last(kNone, kNone, kNone) {
  Type = GetStaticType();
  m_trail.SetCount(kRingSize);
  for (vec3& crumb : m_trail) crumb = vec3(kNone, kNone, kNone);
}

void CoBreadcrumb::Update(f32) {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return;
  const vec3 position = transform->GetWorldPosition();
  // On the first sample this makes the step zero, so the spacing test below returns without
  // writing a crumb.
  if (m_last.x == kNone) m_last = position;
  const vec3 step = position - m_last;
  const f32 d2 = vec3::Dot(step, step);
  if (d2 <= kSpacingSquared) return;
  if (d2 > kJumpSquared) m_head = m_tail = 0;
  m_last = position;
  // A full ring drops its oldest crumb: with head 0 and tail 31, head moves to 1, slot 31 is
  // written and tail wraps to 0.
  if (m_head == (m_tail + 1) % kRingSize) m_head = (m_head + 1) % kRingSize;
  m_trail[u32(m_tail)] = position;
  m_tail = (m_tail + 1) % kRingSize;
}

void CoBreadcrumb::Reset() {
  m_head = m_tail = 0;
  // m_last survives the reset, so this writes a crumb only if the entity is already more than 0.4
  // units from it.
  Update(0.0f);
}

void CoBreadcrumb::GetTrail(Array<vec3>& out) const {
  out.Free();
  out.Reserve(kRingSize);
  for (s32 i = m_head; i != m_tail; i = (i + 1) % kRingSize) out.PushBack(m_trail[u32(i)]);
}
