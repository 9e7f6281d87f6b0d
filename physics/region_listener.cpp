#include "physics/region_listener.h"

#include <btBulletDynamicsCommon.h>

#include <cstring>

#include "physics/notify_ghost.h"

namespace {

constexpr u32 kRegionFlag = 0x800;

struct TouchCallback : btCollisionWorld::ContactResultCallback {
  btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                           const btCollisionObjectWrapper*, int, int) override {
    touched = true;
    return 0.0f;
  }
  bool touched = false;
};

}  // namespace

// The ghost's reports reach the region through this side.
class RegionListener::Notifications : public RegionListener::GhostListener {
public:
  explicit Notifications(RegionListener* region) : m_region(region) {}
  void OnOverlapBegin(btBroadphaseProxy*) override { Touch(); }
  void OnOverlapEnd(btBroadphaseProxy*) override { Touch(); }

private:
  void Touch() {
    m_region->m_dirty = true;
    ++m_region->m_overlapEvents;
  }
  RegionListener* m_region;
};

RegionListener::RegionListener(u32 queryWord, const vec3& position, NotifyGhost* ghost, PhysicsWorld* world)
    : m_world(world), m_word(queryWord), m_ghost(ghost), m_notifications(new Notifications(this)) {
  RegisterPhysicsListener(this);
  m_transform = mat4::Identity();
  m_transform.m[3][0] = position.x;
  m_transform.m[3][1] = position.y;
  m_transform.m[3][2] = position.z;
  if (m_ghost == nullptr) return;
  m_ghost->listener = m_notifications;
  PhysicsWorld::SetObjectFlags(m_ghost, PhysicsWorld::GetObjectFlags(m_ghost) | kRegionFlag);
  UpdateGhostTransform();
  if (m_world != nullptr && m_world->HasDynamics()) {
    m_world->ReturnObject(m_ghost, m_word);
    m_registered = PhysicsWorld::HasBroadphaseEntry(m_ghost);
  }
}

RegionListener::~RegionListener() {
  if (m_ghost != nullptr) {
    if (m_registered && m_world != nullptr) {
      u32 filter = 0;
      m_world->TakeOutObject(m_ghost, &filter);
    }
    m_ghost->listener = nullptr;
    delete m_ghost->getCollisionShape();
    delete m_ghost;
  }
  delete m_notifications;
  ClearEntityInfos(&m_overlaps);
  UnregisterPhysicsListener(this);
}

void RegionListener::PreStep() {
  if (m_transformChanged) UpdateGhostTransform();
}

void RegionListener::SetRegionPosition(const vec3& position) {
  mat4 next = mat4::Identity();
  next.m[3][0] = position.x;
  next.m[3][1] = position.y;
  next.m[3][2] = position.z;
  if (std::memcmp(&next, &m_transform, sizeof next) != 0) m_transformChanged = true;
  m_transform = next;
}

void RegionListener::SetTranslation(const vec3& position) {
  m_transform.m[3][0] = position.x;
  m_transform.m[3][1] = position.y;
  m_transform.m[3][2] = position.z;
}

void RegionListener::UpdateGhostTransform() {
  m_transformChanged = false;
  if (m_ghost == nullptr) return;
  vec3 local = m_transform.Row3(3);
  if (m_world != nullptr) m_world->ToLocal(local, m_transform.Row3(3));
  btMatrix3x3 basis(m_transform.m[0][0], m_transform.m[1][0], m_transform.m[2][0], m_transform.m[0][1],
                    m_transform.m[1][1], m_transform.m[2][1], m_transform.m[0][2], m_transform.m[1][2],
                    m_transform.m[2][2]);
  m_ghost->setWorldTransform(btTransform(basis, btVector3(local.x, local.y, local.z)));
  if (m_registered && m_world != nullptr && PhysicsWorld::HasBroadphaseEntry(m_ghost))
    m_world->GetDynamicsWorld()->updateSingleAabb(m_ghost);
}

const Array<EntityInfo>& RegionListener::RefreshOverlaps() {
  if (!m_registered || m_ghost == nullptr || m_world == nullptr || !m_world->HasDynamics()) return m_overlaps;
  ClearEntityInfos(&m_overlaps);
  btDiscreteDynamicsWorld* dynamics = m_world->GetDynamicsWorld();
  for (int i = 0; i < m_ghost->getNumOverlappingObjects(); ++i) {
    btCollisionObject* other = m_ghost->getOverlappingObject(i);
    TouchCallback touch;
    dynamics->contactPairTest(m_ghost, other, touch);
    if (!touch.touched) continue;
    EntityInfo* entry = m_overlaps.PushBackSlot();
    if (entry == nullptr) continue;
    new (entry) EntityInfo();
    EntityInfo::FromCollisionObject(*entry, other);
  }
  m_dirty = false;
  return m_overlaps;
}
