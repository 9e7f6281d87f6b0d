/*
 * Moves the physics origin along with the centre tile and keeps bodies and entities that fall
 * outside the physics bounds on a tracked list until they can return. An origin shift collects the
 * bodies left outside, and these are then tracked as bare bodies, put to sleep with their
 * persistent entity, or lead to their entity being deleted. Records live in m_tracked, with their
 * keys repeated in m_trackOrder for iteration, so both must change together. Waking a record does
 * not free it, so callers wake first and forget afterwards. Physics boxes are local, while
 * recorded boxes are in world coordinates.
 */
#include "world/tiles/tile_manager.h"

#include <vector>

#include "core/memory/memory.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_dummy_physics.h"
#include "physics/co_physics.h"
#include "physics/entity_partition.h"
#include "physics/physics_region_listener.h"
#include "physics/physics_world.h"
#include "render/scene/particles/particle_manager.h"

namespace {

// Collision flags read when bodies leave the bounds.
constexpr u32 kTileNeverTakenOutFlags = 0x2000 | 0x8000;
constexpr u32 kTileTrackAsBareFlag = 0x20000;

// The address itself is the key, so bare bodies and sleeping entities share one table, and a
// lookup must use the same pointer the record was made with: the body for TrackObject, the entity
// for SleepEntity.
u64 TileTrackKey(const void* address) { return u64(reinterpret_cast<uintptr_t>(address)); }

// The whole box must fit. A box touching the bounds counts as inside, one that sticks out on a
// single axis does not. All four corners must be in the same space, local or world.
bool TileBoxInside(const vec3& lo, const vec3& hi, const vec3& boundsMin, const vec3& boundsMax) {
  return lo.x >= boundsMin.x && lo.y >= boundsMin.y && lo.z >= boundsMin.z && hi.x <= boundsMax.x &&
         hi.y <= boundsMax.y && hi.z <= boundsMax.z;
}

void TileSendSimulationStatus(Entity* entity, s32 asleep) {
  auto* message = new SimulationStatusMessage();
  if (message == nullptr) return;
  message->m_asleep = asleep;
  Message* sent = message;
  SendMessage(&sent, entity);
}

CoPhysics* TilePhysicsOf(Entity* entity) {
  return static_cast<CoPhysics*>(entity->GetComponentOfType(CoPhysics::GetStaticType()));
}

SimWorld* TileOriginGameWorld() {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
}

}  // namespace

// Modes other than 0 and 1 have no separate local frame, so positions pass through unchanged here
// and in LocalToWorld.
vec3 TileManager::WorldToLocal(const vec3& position) const {
  if (m_mode != 0 && m_mode != 1) return position;
  return vec3(position.x - m_originOffset.x, position.y - m_originOffset.y, position.z - m_originOffset.z);
}

vec3 TileManager::LocalToWorld(const vec3& position) const {
  if (m_mode != 0 && m_mode != 1) return position;
  return vec3(position.x + m_originOffset.x, position.y + m_originOffset.y, position.z + m_originOffset.z);
}

// Takes a world-space box and asks for 0.125 of clearance on every side. With local x bounds of
// -100 to 100 and an offset of 192, the world range is 92 to 292, so the box has to lie between
// 92.125 and 291.875.
bool TileManager::IsBoxInsideWorld(const vec3& boxMin, const vec3& boxMax) const {
  if (m_physicsWorld == nullptr) return false;
  constexpr f32 kMargin = 0.125f;
  const vec3 lo = LocalToWorld(m_physicsWorld->GetBoundsMin());
  const vec3 hi = LocalToWorld(m_physicsWorld->GetBoundsMax());
  return boxMin.x >= lo.x + kMargin && boxMin.y >= lo.y + kMargin && boxMin.z >= lo.z + kMargin &&
         boxMax.x <= hi.x - kMargin && boxMax.y <= hi.y - kMargin && boxMax.z <= hi.z - kMargin;
}

void TileManager::ShiftOrigin(s32 column, s32 row) {
  std::vector<btCollisionObject*> outside;
  if (m_mode == 1) {
    const f32 cx = m_gridOrigin.x + f32(column) * m_tileSize.x;
    const f32 cz = m_gridOrigin.z + f32(row) * m_tileSize.z;
    // The delta is what local coordinates gain so that world positions stay put. With an old
    // offset of 128 and a new centre at 192, delta.x is -64: a body at local 70 goes to 6, and
    // both give world 198. The y part brings the offset's height back to 0.
    const vec3 delta(m_originOffset.x - cx, m_originOffset.y, m_originOffset.z - cz);
    vec3 applied = delta;
    if (m_physicsWorld != nullptr) {
      // The physics world reports the shift it really made, and everything below uses that value
      // instead of the requested one, so bodies and offset stay in step.
      applied = m_physicsWorld->ShiftOrigin(delta, outside);
      m_physicsWorld->ShiftCollisionObjects(applied);
    }
    // Tracked bodies move with the frame; their recorded boxes are in
    // world coordinates and stay.
    for (auto& entry : m_tracked)
      for (u32 i = 0; i < entry.value->bodies.Count(); ++i) PhysicsWorld::MoveObject(entry.value->bodies[i], applied);
    // Subtracting keeps local plus offset constant: 128 - (-64) = 192.
    m_originOffset = m_originOffset - applied;
    if (m_resetPending == 0) m_missionOrigin = vec3(0, 0, 0);
  }
  m_centreColumn = column;
  m_centreRow = row;
  // Particles collide with the tiles around the player.
  if (ParticleManager* particles = ParticleManager::Get()) particles->SetPlayerTile(column, row, m_activeHalf);
  // Handled last because the boxes are converted with the new offset, and because a body tracked
  // before the loop above would be moved a second time.
  if (!outside.empty()) HandleObjectsOutOfBounds(outside.data(), u32(outside.size()));
}

// Decides what becomes of bodies beyond the bounds. The bounds and the boxes compared here are
// both local; boxes become world-space just before they are handed on. A body without a box is
// left alone.
void TileManager::HandleObjectsOutOfBounds(const btCollisionObject* const* objects, u32 count) {
  if (m_physicsWorld == nullptr) return;
  const vec3& boundsMin = m_physicsWorld->GetBoundsMin();
  const vec3& boundsMax = m_physicsWorld->GetBoundsMax();
  for (u32 i = 0; i < count; ++i) {
    auto* object = const_cast<btCollisionObject*>(objects[i]);
    const u32 flags = PhysicsWorld::GetObjectFlags(object);
    Entity* owner = PhysicsWorld::GetObjectOwnerEntity(object);
    vec3 lo, hi;
    bool outside = PhysicsWorld::GetObjectBox(object, &lo, &hi) && !TileBoxInside(lo, hi, boundsMin, boundsMax);
    // Either flag bit keeps the body in place, and an owner already queued for deletion needs no
    // further handling.
    if ((flags & kTileNeverTakenOutFlags) != 0 || (owner != nullptr && owner->IsDeleteQueued())) outside = false;
    // Static bodies of a component that holds them belong to their scope,
    // which removes them with its tile.
    if (owner != nullptr && owner->GetComponent<CoDummyPhysics>() != nullptr) continue;
    if (!outside) continue;
    // Dropping the owner sends the body down the bare path, so its entity is neither put to sleep
    // nor deleted.
    if ((flags & kTileTrackAsBareFlag) != 0) owner = nullptr;
    lo = LocalToWorld(lo);
    hi = LocalToWorld(hi);
    if (owner == nullptr)
      TrackObject(object, lo, hi, m_physicsWorld);
    else if (owner->IsPersistent())
      SleepEntity(owner, object, lo, hi, m_physicsWorld);
    else
      owner->QueueDelete();
  }
}

// Takes a single body out of the world and records it under its own address. A body that is
// already tracked is ignored, which keeps its first record and saved filter.
void TileManager::TrackObject(btCollisionObject* body, const vec3& boxMin, const vec3& boxMax,
                              PhysicsWorld* physicsWorld) {
  if (physicsWorld == nullptr || body == nullptr) return;
  const u64 key = TileTrackKey(body);
  if (m_tracked.Find(key) != nullptr) return;
  TrackedObject* record = NewTrackedRecord();
  if (record == nullptr) return;
  record->boxMin = boxMin;
  record->boxMax = boxMax;
  if (PhysicsWorld::HasBroadphaseEntry(body)) {
    // A region leaving the world lets go of its contacts first.
    if (!PhysicsWorld::IsRigidBody(body)) {
      if (PhysicsRegionListener* listener = GetRegionListener(body)) {
        if ((PhysicsWorld::GetObjectFlags(body) & 0x800) != 0) listener->GetRegionBox(record->boxMin, record->boxMax);
        listener->OnLeftWorld();
      }
    }
    // The filter is saved in the record because WakeTracked needs it to put the body back.
    physicsWorld->TakeOutObject(body, &record->filter);
  }
  record->bodies.PushBack(body);
  KeepTracked(key, record, body, physicsWorld);
}

// The memory comes from MemNew and the object is built in place, so ForgetTracked has to run the
// destructor and call MemFree instead of using delete.
TrackedObject* TileManager::NewTrackedRecord() {
  auto* record = static_cast<TrackedObject*>(MemNew(sizeof(TrackedObject), kMEMTAG_Level));
  return record != nullptr ? ::new (record) TrackedObject() : nullptr;
}

// Enters a finished record in both the table and the order list. If the body can still give a box,
// that box replaces the one passed by the caller, which otherwise stands.
void TileManager::KeepTracked(u64 key, TrackedObject* record, btCollisionObject* body, PhysicsWorld* physicsWorld) {
  vec3 lo, hi;
  if (body != nullptr && PhysicsWorld::GetObjectBox(body, &lo, &hi)) {
    record->boxMin = LocalToWorld(lo);
    record->boxMax = LocalToWorld(hi);
  }
  record->physicsWorld = physicsWorld;
  m_tracked.Set(key, record);
  m_trackOrder.PushBack(key);
}

const TrackedObject* TileManager::FindTracked(const void* key) const {
  TrackedObject* const* found = m_tracked.Find(TileTrackKey(key));
  return found != nullptr ? *found : nullptr;
}

// Suspends a persistent entity and takes its bodies out of the world. Several bodies of one entity
// may arrive in the same pass; the entity key makes the later ones return before a second message
// is sent. The entity's own physics world takes precedence over the one passed in.
void TileManager::SleepEntity(Entity* entity, btCollisionObject* body, const vec3& boxMin, const vec3& boxMax,
                              PhysicsWorld* physicsWorld) {
  if (entity == nullptr) return;
  SimWorld* world = entity->GetWorld();
  PhysicsWorld* physics = physicsWorld;
  if (world != nullptr && world->GetPhysicsWorld() != nullptr) physics = world->GetPhysicsWorld();
  if (physics == nullptr) return;
  const u64 key = TileTrackKey(entity);
  if (m_tracked.Find(key) != nullptr) return;
  TileSendSimulationStatus(entity, 1);
  // An entity on its way out is told, but nothing is kept for it.
  if (entity->IsDeleteQueued()) return;
  TrackedObject* record = NewTrackedRecord();
  if (record == nullptr) return;
  // Components leave the world before the suspension, and WakeTracked undoes the two steps in
  // reverse order.
  if (world != nullptr) entity->UnregisterComponentsFromWorld();
  entity->SetSimulationSuspended(true);
  CoPhysics* component = TilePhysicsOf(entity);
  if (component != nullptr) {
    // The component takes out all its bodies and is given the record's list for them; without a
    // component, just the body that was passed is removed.
    component->RemoveBodiesFromWorld(record->bodies);
  } else if (body != nullptr) {
    if (PhysicsWorld::HasBroadphaseEntry(body)) physics->TakeOutObject(body, &record->filter);
    record->bodies.PushBack(body);
  }
  record->entity = EntityRef::FromEntity(entity);
  if (component != nullptr && component->HasPendingChanges()) component->ApplyPendingChanges();
  record->boxMin = boxMin;
  record->boxMax = boxMax;
  KeepTracked(key, record, body, physics);
}

// Resumes what a record holds. With returnBodies false the bodies stay out of the world, but the
// entity is still resumed and told. The record remains in the tables for the caller to forget.
void TileManager::WakeTracked(TrackedObject& record, bool returnBodies) {
  Entity* entity = record.entity.Get();
  CoPhysics* component = entity != nullptr ? TilePhysicsOf(entity) : nullptr;
  if (component != nullptr) {
    // The component knows its own filter and place; the bounds were
    // checked by whoever decided to wake it.
    if (returnBodies) component->AddToWorld(record.physicsWorld, false);
  } else if (record.physicsWorld != nullptr && returnBodies) {
    for (u32 i = 0; i < record.bodies.Count(); ++i) {
      btCollisionObject* body = record.bodies[i];
      if (!PhysicsWorld::IsRigidBody(body))
        if (PhysicsRegionListener* listener = GetRegionListener(body)) listener->OnReturnedToWorld();
      record.physicsWorld->ReturnObject(body, record.filter);
    }
  }
  if (entity != nullptr && !entity->IsDeleteQueued()) {
    entity->SetSimulationSuspended(false);
    if (entity->GetWorld() != nullptr) entity->RegisterComponentsWithWorld();
    TileSendSimulationStatus(entity, 0);
  }
}

void TileManager::ApplyPendingPhysicsChanges() {
  SimWorld* world = TileOriginGameWorld();
  if (world == nullptr) return;
  Array<Component*> components(kMEMTAG_Container);
  world->GetComponentsOfType(CoPhysics::GetStaticType(), components);
  for (u32 i = 0; i < components.Count(); ++i) {
    auto* physics = static_cast<CoPhysics*>(components[i]);
    if (physics->HasPendingChanges()) physics->ApplyPendingChanges();
  }
}

// Returns false when there is no partition to suspend.
bool TileManager::SuspendEntityPartition() {
  SimWorld* world = TileOriginGameWorld();
  EntityPartition* partition = world != nullptr ? world->GetEntityPartition() : nullptr;
  if (partition == nullptr) return false;
  partition->SetSuspended(true);
  return true;
}

void TileManager::ResumeEntityPartition() {
  SimWorld* world = TileOriginGameWorld();
  EntityPartition* partition = world != nullptr ? world->GetEntityPartition() : nullptr;
  if (partition == nullptr) return;
  // The suspension is lifted before the update is run.
  partition->SetSuspended(false);
  partition->UpdateSerial();
}

void TileManager::ForgetTracked(u64 key) {
  TrackedObject** found = m_tracked.Find(key);
  if (found == nullptr) return;
  // Copied out first, since found points into the table that the next line changes.
  TrackedObject* record = *found;
  m_tracked.Remove(key);
  m_trackOrder.RemoveValue(key);
  record->~TrackedObject();
  MemFree(record);
}

// Drops a record without putting its bodies back. The key is the body or entity address it was
// tracked under; false means nothing was tracked there.
bool TileManager::UntrackObject(const void* key) {
  TrackedObject** found = m_tracked.Find(TileTrackKey(key));
  if (found == nullptr) return false;
  WakeTracked(**found, false);
  ForgetTracked(TileTrackKey(key));
  return true;
}

// Looks for the record holding this body and wakes it if either the recorded box or the body's
// present box fits the bounds. The second test covers a body that was moved while it was out.
bool TileManager::CheckTrackedObjects(btCollisionObject* body) {
  if (m_physicsWorld == nullptr || body == nullptr) return false;
  const vec3 boundsMin = LocalToWorld(m_physicsWorld->GetBoundsMin());
  const vec3 boundsMax = LocalToWorld(m_physicsWorld->GetBoundsMax());
  vec3 lo, hi;
  const bool hasBox = PhysicsWorld::GetObjectBox(body, &lo, &hi);
  if (hasBox) {
    lo = LocalToWorld(lo);
    hi = LocalToWorld(hi);
  }
  for (u32 i = 0; i < m_trackOrder.Count(); ++i) {
    const u64 key = m_trackOrder[i];
    TrackedObject* record = *m_tracked.Find(key);
    if (record->bodies.Find(body) < 0) continue;
    if (!TileBoxInside(record->boxMin, record->boxMax, boundsMin, boundsMax) &&
        !(hasBox && TileBoxInside(lo, hi, boundsMin, boundsMax)))
      continue;
    WakeTracked(*record, true);
    ForgetTracked(key);
    return true;
  }
  return false;
}

void TileManager::WakeTrackedInBox(const vec3& boxMin, const vec3& boxMax) {
  // The index stays put after a wake, because forgetting the key shortens the list and brings an
  // unchecked entry to the same position. With A, B, C and A woken, index 0 is looked at again.
  for (u32 i = 0; i < m_trackOrder.Count();) {
    const u64 key = m_trackOrder[i];
    TrackedObject* record = *m_tracked.Find(key);
    if (!TileBoxInside(record->boxMin, record->boxMax, boxMin, boxMax)) {
      ++i;
      continue;
    }
    WakeTracked(*record, true);
    ForgetTracked(key);
  }
}
