/*
 * Tests points and entities against the volume's shape in force and passes changes of occupancy on
 * to listeners. A world point is first brought into the volume's frame by subtracting the world
 * position and, for an oriented box, undoing the rotation; GetSignedDistance then measures it by
 * shape kind, and zero or less means inside. The shape setters store the shape and its kind before
 * calling OnShapeChanged, so an override already reads the new shape. A Placement is a snapshot:
 * it must be taken again once the volume moves or its shape kind changes.
 */
#include "game/interaction/co_trigger_volume.h"

#include <algorithm>
#include <cmath>

#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"

namespace {

// What nothing is ever closer than: the distance of a shapeless volume.
constexpr f32 kNoShapeDistance = 10000.0f;

f32 LargestOf(f32 a, f32 b, f32 c) { return std::max(a, std::max(b, c)); }

vec3 HalfSize(const Box3& box) { return (box.max - box.min) * 0.5f; }

// The inverse rotation: the conjugate over the squared length, so a
// rotation that drifted from unit length still undoes itself.
quat TriggerInverseRotation(const quat& rotation) {
  const f32 lengthSquared = quat::Dot(rotation, rotation);
  quat inverse = quat::Conjugate(rotation);
  // A zero quaternion skips the division and comes back as zero. Otherwise, for example, (0, 0, 0,
  // 2) has squared length 4 and gives w = 0.5, which multiplied by the original 2 is the identity
  // again.
  if (lengthSquared > 0.0f) {
    inverse.x /= lengthSquared;
    inverse.y /= lengthSquared;
    inverse.z /= lengthSquared;
    inverse.w /= lengthSquared;
  }
  return inverse;
}

}  // namespace

RTTIType* CoTriggerVolume::GetStaticType() {
  // Abstract: built without a factory, so prototypes built on it are not
  // concrete.
  return StaticTypeRecord<CoTriggerVolume>(&CoTransform::GetStaticType, nullptr, &CoTriggerVolume::GetAttributes,
                                           kMEMTAG_Object);
}

Array<Attribute*>* CoTriggerVolume::GetAttributes() {
  return ClassAttributeList<CoTriggerVolume, CoTransform>([](Array<Attribute*>& list) {
    using C = CoTriggerVolume;
    // The attributes go through the setters instead of raw offsets, so a write also switches the
    // shape kind and reaches OnShapeChanged.
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Box3, C>("AABB", &C::GetAABB, &C::SetAABB));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<OrientedBox3, C>("OBB", &C::GetOBB, &C::SetOBB));
    AddAttribute(list,
                 new (kMEMTAG_Attribute) AccessorAttribute<Sphere, C>("Sphere", &C::GetSphere, &C::SetSphere));
    // Position moves whichever shape is in force when it is written; a shape written afterwards
    // brings its own centre and replaces the effect.
    AddAttribute(list,
                 new (kMEMTAG_Attribute) AccessorAttribute<vec3, C>("Position", &C::GetPosition, &C::SetPosition));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<bool, C>("Active", &C::GetActive, &C::SetActive));
  });
}

CoTriggerVolume::CoTriggerVolume() {
  Type = GetStaticType();
  // Gives the stored oriented box unit axes and a centre at the origin until SetOBB replaces it.
  m_orientedBox.transform = mat4::Identity();
}

CoTriggerVolume::~CoTriggerVolume() = default;

// A linear scan of the list the derived class supplies, matching by handle and not by pointer.
bool CoTriggerVolume::ContainsEntity(Entity* entity) {
  const s32 handle = entity != nullptr ? entity->GetHandle() : -1;
  for (const EntityInfo& info : GetEntitiesInside())
    if (info.entity.GetHandle() == handle) return true;
  return false;
}

void CoTriggerVolume::NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) {
  if (entered.Count() == 0 && exited.Count() == 0) return;
  // Listeners may add or remove listeners from inside their call: walk a
  // copy, and call only those still registered.
  InlineArray<ITriggerVolumeListener*, 4> snapshot(m_listeners);
  // The check is by value. With A registered twice, the copy is [A, A]; if A drops one
  // registration during its first call, the other is still found and A is called again.
  for (ITriggerVolumeListener* listener : snapshot)
    if (m_listeners.Find(listener) >= 0) listener->OnTriggerVolumeChanged(this, entered, exited);
}

void CoTriggerVolume::OnAttached() {
  CoTransform::OnAttached();
  // Going through SetAABB means OnShapeChanged reaches the derived class while the base part of
  // attaching is still running. A shape set before attaching is kept and causes no such call.
  if (m_shapeKind == kTSK_None) SetAABB(Box3(vec3(-1, -1, -1), vec3(1, 1, 1)));
}

void CoTriggerVolume::OnDetached() {
  m_listeners.Free();
  CoTransform::OnDetached();
}

// Duplicates are not filtered, so each AddListener needs its own RemoveListener.
void CoTriggerVolume::AddListener(ITriggerVolumeListener* listener) { m_listeners.PushBack(listener); }

// Removal by swap changes the call order: taking A out of [A, B, C] leaves [C, B].
void CoTriggerVolume::RemoveListener(ITriggerVolumeListener* listener) { m_listeners.RemoveValueSwap(listener); }

bool CoTriggerVolume::IsPointInside(const vec3& worldPoint) { return IsPointInside(GetPlacement(), worldPoint); }

f32 CoTriggerVolume::EdgeBlendWeight(Entity* entity, f32 inverseWidth) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return 0.0f;
  UpdateWorldTransform();
  vec3 offset = transform->GetWorldPosition() - GetWorldPosition();
  if (m_shapeKind != kTSK_AABB) {
    offset = quat::Rotate(TriggerInverseRotation(GetWorldRotation()), offset);
  }
  // The signed distance is negative inside, so the minus sign turns it into a depth. With
  // inverseWidth 0.5 the band is 2 wide: an entity 1 below the surface has distance -1 and gets
  // weight 0.5, one 3 below gets 1.5 clamped to 1. inverseWidth must be positive, or the weight
  // would not rise with depth.
  const f32 t = -GetSignedDistance(offset) * inverseWidth;
  return std::clamp(t, 0.0f, 1.0f);
}

CoTriggerVolume::Placement CoTriggerVolume::GetPlacement() {
  UpdateWorldTransform();
  Placement placement;
  placement.position = GetWorldPosition();
  // Boxes and spheres only move with the entity; an oriented box turns.
  placement.turns = m_shapeKind == kTSK_OBB;
  if (placement.turns) {
    // Filled in only when the shape turns; readers must check `turns` before using the rotation.
    placement.inverseRotation = TriggerInverseRotation(GetWorldRotation());
  }
  return placement;
}

bool CoTriggerVolume::IsPointInside(const Placement& placement, const vec3& worldPoint) const {
  // The subtraction has to come before the rotation, because the volume turns about its own
  // position and not about the world origin.
  vec3 offset = worldPoint - placement.position;
  if (placement.turns) offset = quat::Rotate(placement.inverseRotation, offset);
  return GetSignedDistance(offset) <= 0.0f;
}

bool CoTriggerVolume::IsEntityInside(const Placement& placement, Entity* entity) const {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  return transform != nullptr && IsPointInside(placement, transform->GetWorldPosition());
}

bool CoTriggerVolume::IsEntityInsideVolume(Entity* entity, CoTriggerVolume* volume) {
  // Each call brings the world transform up to date for one test. For many entities, take one
  // Placement and call IsEntityInside with it.
  return volume != nullptr && volume->IsEntityInside(volume->GetPlacement(), entity);
}

f32 CoTriggerVolume::GetSignedDistance(const vec3& p) const {
  switch (m_shapeKind) {
    case kTSK_AABB: {
      const vec3 c = (m_box.min + m_box.max) * 0.5f;
      const vec3 h = HalfSize(m_box);
      // Each term is how far the point lies beyond the faces of one axis, and the largest decides.
      // Inside, that is minus the depth to the nearest face. Outside, near an edge or corner, it
      // is less than the true distance: with half sizes 1 and centre 0, the point (2, 2, 0) gives
      // 1, not 1.41. The sign is right in both cases.
      return LargestOf(std::fabs(c.x - p.x) - h.x, std::fabs(c.y - p.y) - h.y, std::fabs(c.z - p.z) - h.z);
    }
    case kTSK_Sphere:
      return (p - m_sphere.centre).Length() - m_sphere.radius;
    case kTSK_OBB: {
      const mat4& m = m_orientedBox.transform;
      // Row 3 holds the centre and rows 0 to 2 the axes. The dot products project the point onto
      // those axes, so the axes must have unit length for the results to compare with the half
      // extents.
      const vec3 d = p - m.Row3(3);
      const vec3& e = m_orientedBox.halfExtents;
      return LargestOf(std::fabs(vec3::Dot(m.Row3(0), d)) - e.x, std::fabs(vec3::Dot(m.Row3(1), d)) - e.y,
                       std::fabs(vec3::Dot(m.Row3(2), d)) - e.z);
    }
    case kTSK_None:
    default:
      return kNoShapeDistance;
  }
}

Box3 CoTriggerVolume::GetBounds() const {
  switch (m_shapeKind) {
    case kTSK_AABB:
      return m_box;
    case kTSK_Sphere: {
      const vec3 r(m_sphere.radius, m_sphere.radius, m_sphere.radius);
      return Box3(m_sphere.centre - r, m_sphere.centre + r);
    }
    case kTSK_OBB:
      // This is the axis-aligned box around the oriented one, so for a box turned within the
      // volume's frame both radii below come from that enclosing box and not from its own extents.
      return Box3::FromOrientedBox3(m_orientedBox);
    case kTSK_None:
    default:
      return Box3();
  }
}

f32 CoTriggerVolume::GetBoundingRadius() const {
  if (m_shapeKind == kTSK_None) return 0.0f;
  if (m_shapeKind == kTSK_Sphere) return m_sphere.radius;
  // Half sizes of 1, 2 and 2 give a radius of 3. It is measured from the centre of the bounds,
  // which need not be the entity's position.
  return HalfSize(GetBounds()).Length();
}

f32 CoTriggerVolume::GetInnerRadius() const {
  if (m_shapeKind == kTSK_None) return 0.0f;
  if (m_shapeKind == kTSK_Sphere) return m_sphere.radius;
  const vec3 h = HalfSize(GetBounds());
  return std::min(h.x, std::min(h.y, h.z));
}

void CoTriggerVolume::SetAABB(const Box3& box) {
  m_shapeKind = kTSK_AABB;
  m_box = box;
  OnShapeChanged();
}

void CoTriggerVolume::SetOBB(const OrientedBox3& box) {
  m_shapeKind = kTSK_OBB;
  m_orientedBox = box;
  OnShapeChanged();
}

void CoTriggerVolume::SetSphere(const Sphere& sphere) {
  m_shapeKind = kTSK_Sphere;
  m_sphere = sphere;
  OnShapeChanged();
}

vec3 CoTriggerVolume::GetPosition() const {
  switch (m_shapeKind) {
    case kTSK_AABB:
      return (m_box.min + m_box.max) * 0.5f;
    case kTSK_Sphere:
      return m_sphere.centre;
    case kTSK_OBB:
      return m_orientedBox.transform.Row3(3);
    case kTSK_None:
    default:
      return vec3(0, 0, 0);
  }
}

void CoTriggerVolume::SetPosition(const vec3& position) {
  switch (m_shapeKind) {
    case kTSK_AABB: {
      // Moving both corners by the same shift keeps the size: a box from 0 to 2 on an axis has
      // centre 1, so position 5 shifts it by 4, to 4 and 6.
      const vec3 shift = position - (m_box.min + m_box.max) * 0.5f;
      m_box.min = m_box.min + shift;
      m_box.max = m_box.max + shift;
      break;
    }
    case kTSK_Sphere:
      m_sphere.centre = position;
      break;
    case kTSK_OBB:
      m_orientedBox.transform.m[3][0] = position.x;
      m_orientedBox.transform.m[3][1] = position.y;
      m_orientedBox.transform.m[3][2] = position.z;
      break;
    case kTSK_None:
    default:
      break;
  }
  OnShapeChanged();
}

void CoTriggerVolume::SetActive(bool active) {
  if (m_active == active) return;
  // Stored before the call so that an override of OnActiveChanged reads the new value. The point
  // and entity tests above do not look at this flag.
  m_active = active;
  OnActiveChanged();
}
