/*
 * Turns the trigger's authored shape into a Bullet shape inside a TriggerRegion and reports
 * entries and exits by comparing the region's overlap lists from one update to the next.
 * OnAttached builds shape and region, Update takes the old list, refreshes it and tells the
 * listeners the differences, and OnDetached frees everything after the base has detached. The
 * filter settings share one packed word, m_word, which is kept even without a region and read when
 * one is built. m_region stays null for a trigger without a usable shape, so the methods test it
 * first.
 */
#include "game/interaction/co_physics_trigger.h"

#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "physics/shapes/collision_shapes.h"

namespace {

constexpr f32 kOffCentre = 0.00001f;
constexpr f32 kIdentityTolerance = 1.1920929e-7f;

bool Finite(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

btVector3 ToBt(const vec3& v) { return btVector3(v.x, v.y, v.z); }

// Rows 0-2 are the axes, row 3 the centre.
btTransform RowsToBt(const mat4& m) {
  // The basis is transposed: btMatrix3x3 takes its values row by row and multiplies column
  // vectors, so each axis, a row of m, has to become a column. An axis 0 of (0, 1, 0) puts its 1
  // in the second row, first column.
  const btMatrix3x3 basis(m.m[0][0], m.m[1][0], m.m[2][0], m.m[0][1], m.m[1][1], m.m[2][1], m.m[0][2], m.m[1][2],
                          m.m[2][2]);
  return btTransform(basis, btVector3(m.m[3][0], m.m[3][1], m.m[3][2]));
}

bool DiffersFromIdentity(const mat4& m) {
  const mat4 identity = mat4::Identity();
  // Row 3 is compared too, so a box that is only shifted also differs and gets its compound.
  // RowsToBt does not read the fourth column, so it is left out here.
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 3; ++column)
      if (std::fabs(m.m[row][column] - identity.m[row][column]) > kIdentityTolerance) return true;
  return false;
}

}  // namespace

RTTIType* CoPhysicsTrigger::GetStaticType() {
  return StaticTypeRecord<CoPhysicsTrigger>(&CoTriggerVolume::GetStaticType, &ClassFactory<CoPhysicsTrigger>,
                                            &CoPhysicsTrigger::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoPhysicsTrigger::GetAttributes() {
  return ClassAttributeList<CoPhysicsTrigger, CoTriggerVolume>([](Array<Attribute*>& list) {
    using C = CoPhysicsTrigger;
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<CollisionQuery, C>("QueryLayer", &C::GetQueryLayer, &C::SetQueryLayer));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<TeamType, C>("Team", &C::GetTeam, &C::SetTeam));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<TeamCollisionMode, C>("TeamMode", &C::GetTeamMode, &C::SetTeamMode));
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AllowOutsideBroadphase), "AllowOutsideBroadphase");
  });
}

CoPhysicsTrigger::CoPhysicsTrigger() { Type = GetStaticType(); }

CoPhysicsTrigger::~CoPhysicsTrigger() { FreeRegion(); }

void CoPhysicsTrigger::SetQueryLayer(CollisionQuery query) { SetWord((m_word & ~0x1fu) | (u32(query) & 0x1f)); }

// Team 3 becomes 3 << 17 = 0x60000; the & 0xf keeps a larger value from spilling past bit 20.
void CoPhysicsTrigger::SetTeam(TeamType team) { SetWord((m_word & ~(0xfu << 17)) | (u32(team) & 0xf) << 17); }

void CoPhysicsTrigger::SetTeamMode(TeamCollisionMode mode) {
  SetWord((m_word & ~(3u << 15)) | (u32(mode) & 3) << 15);
}

// Stores the whole word first, so a setter called before attach still takes effect when the region
// is built. The region is notified only if its own masked word really changes.
void CoPhysicsTrigger::SetWord(u32 word) {
  if (word == m_word) return;
  m_word = word;
  if (m_region == nullptr) return;
  const u32 old = m_region->GetCollisionWord();
  const u32 masked = word & kWordMask;
  m_region->SetCollisionWord(masked);
  if (masked != old) m_region->OnFilterChanged(old, masked);
}

void CoPhysicsTrigger::BuildTriggerShape() {
  switch (GetShapeKind()) {
    case kTSK_AABB: {
      const Box3 box = GetAABB();
      // Only the size is used: min (-1, 0, -1) and max (1, 2, 1) give half extents (1, 1, 1), and
      // the box's centre (0, 1, 0) is dropped.
      const vec3 half = (box.max - box.min) * 0.5f;
      if (!Finite(half)) return;
      m_shape = AdoptNewShape(new btBoxShape(ToBt(half)));
      break;
    }
    case kTSK_Sphere: {
      const Sphere sphere = GetSphere();
      if (!std::isfinite(sphere.radius) || !Finite(sphere.centre)) return;
      auto* ball = static_cast<btCollisionShape*>(AdoptNewShape(new btSphereShape(std::fabs(sphere.radius))));
      const f32 off = std::max(std::fabs(sphere.centre.x), std::max(std::fabs(sphere.centre.y), std::fabs(sphere.centre.z)));
      if (off > kOffCentre) {
        auto* compound = static_cast<btCompoundShape*>(AdoptNewShape(new btCompoundShape()));
        // A Bullet compound does not own its children, so the ball is also kept in m_child for
        // FreeRegion to delete.
        compound->addChildShape(btTransform(btQuaternion::getIdentity(), ToBt(sphere.centre)), ball);
        m_child = ball;
        m_shape = compound;
      } else {
        m_shape = ball;
      }
      break;
    }
    case kTSK_OBB: {
      const OrientedBox3 box = GetOBB();
      if (!Finite(box.halfExtents)) return;
      // All four rows are checked before anything is allocated, so this early return leaves no
      // shape behind.
      for (int row = 0; row < 4; ++row)
        if (!Finite(box.transform.Row3(row))) return;
      auto* cube = static_cast<btCollisionShape*>(AdoptNewShape(new btBoxShape(ToBt(box.halfExtents))));
      if (DiffersFromIdentity(box.transform)) {
        auto* compound = static_cast<btCompoundShape*>(AdoptNewShape(new btCompoundShape()));
        compound->addChildShape(RowsToBt(box.transform), cube);
        m_child = cube;
        m_shape = compound;
      } else {
        m_shape = cube;
      }
      break;
    }
    default:
      return;
  }
  Entity* owner = GetOwner();
  mat4 transform = mat4::FromQuatPosition(GetWorldRotation(), GetWorldPosition());
  m_region = new TriggerRegion(GetTeamMode(), GetQueryLayer(), transform, m_shape,
                               owner != nullptr ? owner->GetWorld() : nullptr, GetTeam(), AllowOutsideBroadphase);
  m_region->SetQuiet(true);
  m_region->AttachToEntity(owner);
}

// The region goes first because it was built on m_shape. Resetting the pointers makes a second
// call harmless, as when the destructor follows OnDetached.
void CoPhysicsTrigger::FreeRegion() {
  delete m_region;
  m_region = nullptr;
  delete m_child;
  m_child = nullptr;
  delete m_shape;
  m_shape = nullptr;
}

void CoPhysicsTrigger::OnAttached() {
  // Drops what an earlier attach built; otherwise BuildTriggerShape would overwrite the pointers
  // and leak it.
  FreeRegion();
  BuildTriggerShape();
  CoTriggerVolume::OnAttached();
}

void CoPhysicsTrigger::OnDetached() {
  CoTriggerVolume::OnDetached();
  FreeRegion();
}

void CoPhysicsTrigger::Update(f32 dt) {
  CoTriggerVolume::Update(dt);
  UpdatePhysicsOccupants();
}

bool CoPhysicsTrigger::HasEntitiesInside() {
  return m_region != nullptr && !m_region->GetCurrentOverlaps().IsEmpty();
}

const Array<EntityInfo>& CoPhysicsTrigger::GetEntitiesInside() {
  return m_region != nullptr ? m_region->GetCurrentOverlaps() : m_empty;
}

void CoPhysicsTrigger::OnActiveChanged() {
  if (m_region == nullptr || m_region->IsEnabled() == GetActive()) return;
  m_region->SetEnabledFlag(GetActive());
  m_region->SetQuiet(!GetActive());
  m_region->SetEnabled(GetActive());
}

// Whatever is left in `previous` after the matching has left the trigger. With previous {A, B} and
// now {B, C}, B is removed from previous, C goes to entered, and the listeners hear that C entered
// and A left.
void CoPhysicsTrigger::UpdatePhysicsOccupants() {
  if (m_region == nullptr) return;
  Array<EntityInfo> previous(kMEMTAG_Container);
  // The old list has to be taken out before the refresh, which fills the region's own list again.
  m_region->TakeCurrentOverlaps(previous);
  m_region->SetDirty();
  const Array<EntityInfo>& now = m_region->RefreshOverlaps();
  if (previous.IsEmpty() && now.IsEmpty()) return;
  Array<EntityInfo> entered(kMEMTAG_Container);
  for (const EntityInfo& info : now) {
    s32 found = -1;
    for (u32 i = 0; i < previous.Count() && found < 0; ++i)
      if (previous[i].entity == info.entity) found = s32(i);
    if (found >= 0)
      RemoveEntityInfoAt(&previous, found);
    else
      entered.PushBack(info);
  }
  NotifyListeners(entered, previous);
  ClearEntityInfos(&entered);
  ClearEntityInfos(&previous);
}
