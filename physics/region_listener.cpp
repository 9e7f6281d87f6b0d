/*
 * Keeps a Bullet ghost in a physics world as a trigger region and tells subscribers which entities
 * entered or left it. The ghost's pair reports pass through Notifications to OverlapChanged, which
 * fills m_entered and m_exited under a lock; PostStep sorts these, hands them to the subscribers
 * and empties them. PreStep must run before PostStep in a step, because it advances the countdown
 * both test and moves the ghost after a followed entity or a new position. Current contents are a
 * separate list, rebuilt on demand by RefreshOverlaps. A region outside the world's bounds is
 * tracked by the tile client and has no m_registeredWorld meanwhile.
 */
#include "physics/region_listener.h"

#include <btBulletDynamicsCommon.h>

#include <cstring>
#include <utility>

#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "physics/notify_ghost.h"
#include "physics/physics_tile_client.h"

namespace {

constexpr u32 kGhostFlagRegionGhost = 0x80;
constexpr u32 kGhostFlagRegion = 0x800;
constexpr u32 kGhostFlagAllowOutside = 0x8000;
// The gap between 1.0f and the next float. From coordinates of 2 upward neighbouring floats lie
// further apart than this, so there every representable change counts as a move.
constexpr f32 kMoveEpsilon = 1.1920929e-7f;
// ReturnObject splits the word, so a box region enters the broadphase with group 0 and mask 25.
constexpr u32 kBoxRegionWord = 25;  // kQUERY_Interactible, no team

// mat4 keeps its axes in rows and its translation in row 3, while Bullet multiplies column
// vectors, so the 3x3 part is transposed here. The translation is a separate argument because
// callers first convert it to the library's frame with ToLocal.
btTransform ToBtTransform(const mat4& m, const vec3& translation) {
  const btMatrix3x3 basis(m.m[0][0], m.m[1][0], m.m[2][0], m.m[0][1], m.m[1][1], m.m[2][1], m.m[0][2], m.m[1][2],
                          m.m[2][2]);
  return btTransform(basis, btVector3(translation.x, translation.y, translation.z));
}

// Answers an empty text for a missing entity or an empty name, never null, so the result can go
// straight to strcmp.
const char* EntityNameText(const EntityInfo& info) {
  const Entity* entity = const_cast<EntityRef&>(info.entity).Get();
  return entity != nullptr && !entity->GetName().IsEmpty() ? entity->GetName().Text() : "";
}

u32 EntityNameHash(const EntityInfo& info) {
  const Entity* entity = const_cast<EntityRef&>(info.entity).Get();
  return entity != nullptr ? entity->GetName().Hash() : Name().Hash();
}

// Repeated passes of neighbour swaps until one swaps nothing.
template <class Before>
void BubbleSort(Array<EntityInfo>& list, Before before) {
  // The comparison must be strict. If it answered true for equal entries, two of them would swap
  // on each pass and the loop would not end. With descending names, [a, c, b] becomes [c, b, a] in
  // the first pass and the second pass swaps nothing.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (u32 i = 1; i < list.Count(); ++i) {
      if (!before(list[i], list[i - 1])) continue;
      std::swap(list[i], list[i - 1]);
      swapped = true;
    }
  }
}

// The narrow phase of one pair: a point the library would keep in a
// manifold (not further apart than the breaking threshold) is a touch.
struct TouchResult : btManifoldResult {
  TouchResult(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b) : btManifoldResult(a, b) {}
  // Stores no contact point, since the base method is not called; only the flag is kept. depth is
  // a signed distance, negative when the shapes penetrate: with a threshold of 0.02, -0.1 and 0.01
  // are touches and 0.03 is not.
  void addContactPoint(const btVector3&, const btVector3&, btScalar depth) override {
    const btScalar threshold =
        m_manifoldPtr != nullptr ? m_manifoldPtr->getContactBreakingThreshold() : gContactBreakingThreshold;
    if (depth <= threshold) touched = true;
  }
  bool touched = false;
};

s32 FindEntity(const Array<EntityInfo>& list, const EntityRef& entity) {
  for (u32 i = 0; i < list.Count(); ++i)
    if (list[i].entity == entity) return s32(i);
  return -1;
}

}  // namespace

// The ghost's reports reach the region through this side.
class RegionListener::Notifications : public RegionListener::GhostListener {
public:
  explicit Notifications(RegionListener* region) : m_region(region) {}
  void OnOverlapBegin(btBroadphaseProxy* other) override { m_region->OverlapChanged(other, true); }
  void OnOverlapEnd(btBroadphaseProxy* other) override { m_region->OverlapChanged(other, false); }

private:
  // Not owned. The region owns this object and deletes it in its destructor, after unhooking it
  // from the ghost.
  RegionListener* m_region;
};

RegionListener::RegionListener(SimWorld* world, const Box3& box)
    : PhysicsListener(world), m_boxMode(true), m_box(box), m_ownsShape(true) {
  MakeBoxGhost();
}

RegionListener::RegionListener(PhysicsWorld* world, const Box3& box)
    : PhysicsListener(world), m_boxMode(true), m_box(box), m_ownsShape(true) {
  MakeBoxGhost();
}

RegionListener::RegionListener(u32 teamMode, u32 query, const mat4& transform, btCollisionShape* shape,
                               SimWorld* world, u32 team, bool allowOutsideBroadphase)
    : PhysicsListener(world), m_allowOutside(allowOutsideBroadphase), m_transform(transform) {
  MakeShapeGhost(teamMode, query, shape, team);
}

RegionListener::RegionListener(u32 teamMode, u32 query, const mat4& transform, btCollisionShape* shape,
                               PhysicsWorld* world, u32 team, bool allowOutsideBroadphase)
    : PhysicsListener(world), m_allowOutside(allowOutsideBroadphase), m_transform(transform) {
  MakeShapeGhost(teamMode, query, shape, team);
}

// The ghost gets its shape, transform and flags before InitGhost, which may add it to the world at
// once. A box region stays axis-aligned: its ghost has the identity rotation here and in
// UpdateGhostTransform.
void RegionListener::MakeBoxGhost() {
  m_notifications = new Notifications(this);
  m_collisionWord = kBoxRegionWord;
  m_ghost = new NotifyGhost();
  // Bullet boxes are given by half extents: min (-1, 0, -1) and max (1, 4, 1) give (1, 2, 1).
  const vec3 half = (m_box.max - m_box.min) * 0.5f;
  m_ghost->setCollisionShape(new btBoxShape(btVector3(half.x, half.y, half.z)));
  vec3 origin(0, 0, 0);
  if (m_physics != nullptr) m_physics->ToLocal(origin, vec3(0, 0, 0));
  m_ghost->setWorldTransform(ToBtTransform(mat4::Identity(), origin));
  // Overlaps are still found, but bodies are not pushed out of the ghost.
  m_ghost->setCollisionFlags(m_ghost->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
  PhysicsWorld::SetObjectFlags(m_ghost, PhysicsWorld::GetObjectFlags(m_ghost) | kGhostFlagRegionGhost);
  InitGhost();
}

// Takes a ghost that already has its shape. The translation is stored before InitGhost because the
// bounds test there reads m_transform when the ghost has no broadphase entry; the ghost's own
// transform follows in UpdateGhostTransform.
void RegionListener::AdoptGhost(u32 query, const vec3& position) {
  m_notifications = new Notifications(this);
  m_collisionWord = query;
  SetTranslation(position);
  InitGhost();
  UpdateGhostTransform();
}

void RegionListener::MakeShapeGhost(u32 teamMode, u32 query, btCollisionShape* shape, u32 team) {
  m_notifications = new Notifications(this);
  // Packs the query in bits 0 to 14, the team mode in bits 15 and 16 and the team from bit 17.
  // Query 25, mode 1 and team 2 give 0x48019, which the broadphase keeps as group 0x4 and mask
  // 0x8019. The upper bit of the mode therefore lands in the group half, not in the mask.
  m_collisionWord = (query & 0x7fff) | (teamMode & 3) << 15 | team << 17;
  m_ghost = new NotifyGhost();
  m_ghost->setCollisionShape(shape);
  vec3 origin = m_transform.Row3(3);
  if (m_physics != nullptr) m_physics->ToLocal(origin, m_transform.Row3(3));
  m_ghost->setWorldTransform(ToBtTransform(m_transform, origin));
  m_ghost->setCollisionFlags(m_ghost->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
  PhysicsWorld::SetObjectFlags(m_ghost, PhysicsWorld::GetObjectFlags(m_ghost) | kGhostFlagRegionGhost);
  InitGhost();
}

// The caller's ghost brings its shape along, and with m_ownsShape set the destructor deletes that
// shape too.
RegionListener::RegionListener(u32 query, const vec3& position, NotifyGhost* ghost, SimWorld* world)
    : PhysicsListener(world), m_ghost(ghost), m_ownsShape(true) {
  AdoptGhost(query, position);
}

RegionListener::RegionListener(u32 query, const vec3& position, NotifyGhost* ghost, PhysicsWorld* world)
    : PhysicsListener(world), m_ghost(ghost), m_ownsShape(true) {
  AdoptGhost(query, position);
}

// The order matters: the ghost leaves the world and the tile client while it and its shape still
// exist, and its listener is cleared before the Notifications object is deleted. Pair ends raised
// by the removal still reach OverlapChanged, whose lists are emptied last.
RegionListener::~RegionListener() {
  if (m_ghost != nullptr) {
    if (m_enabled && m_registeredWorld != nullptr && PhysicsWorld::HasBroadphaseEntry(m_ghost)) {
      u32 filter = 0;
      m_registeredWorld->TakeOutObject(m_ghost, &filter);
    }
    if (m_physics != nullptr)
      if (PhysicsTileClient* tiles = m_physics->GetTileClient()) tiles->UntrackObject(m_ghost);
    m_ghost->listener = nullptr;
    if (m_ownsShape) {
      btCollisionShape* shape = m_ghost->getCollisionShape();
      if (shape != nullptr && shape->isCompound()) {
        auto* compound = static_cast<btCompoundShape*>(shape);
        // A btCompoundShape does not delete its children, so they go first. Only direct children
        // are deleted; a compound nested inside would keep its own.
        for (int i = compound->getNumChildShapes() - 1; i >= 0; --i) delete compound->getChildShape(i);
      }
      delete shape;
    }
    if (m_ownsGhost) delete m_ghost;
  }
  delete m_notifications;
  ClearEntityInfos(&m_overlaps);
  ClearEntityInfos(&m_entered);
  ClearEntityInfos(&m_exited);
}

btCollisionObject* RegionListener::GetCollisionObject() { return m_ghost; }

void RegionListener::InitGhost() {
  if (m_ghost == nullptr) return;
  // Listener, flags and user pointer are in place before the ghost is added, because adding it can
  // start pairs at once and another region's OverlapChanged reads this ghost's 0x800 flag.
  m_ghost->listener = m_notifications;
  u32 flags = PhysicsWorld::GetObjectFlags(m_ghost) | kGhostFlagRegion;
  if (m_allowOutside) flags |= kGhostFlagAllowOutside;
  PhysicsWorld::SetObjectFlags(m_ghost, flags);
  // The pointer is stored as void*, so a reader must cast it back to exactly
  // PhysicsRegionListener. The 0x800 flag set above keeps GetObjectOwnerEntity from taking it for
  // a component.
  m_ghost->setUserPointer(static_cast<PhysicsRegionListener*>(this));
  if (m_enabled) AddToPhysicsWorld();
}

// Registers the ghost, or hands it to the tile client when its box is not inside the world and it
// may not live outside. The bounds test comes before the registration test, so a registered ghost
// is checked as well. Without a tile client there is no bounds test and the ghost is added
// directly.
void RegionListener::AddToPhysicsWorld() {
  if (m_ghost == nullptr || m_physics == nullptr || !m_physics->HasDynamics()) return;
  const Box3 bounds = GetGhostBounds();
  PhysicsTileClient* tiles = m_physics->GetTileClient();
  if (!m_allowOutside && tiles != nullptr && !tiles->IsBoxInsideWorld(bounds.min, bounds.max)) {
    m_registeredWorld = nullptr;
    tiles->TrackObject(m_ghost, bounds.min, bounds.max, m_physics);
    return;
  }
  if (m_registeredWorld != nullptr) return;
  m_registeredWorld = m_physics;
  m_physics->ReturnObject(m_ghost, m_collisionWord);
}

// Without a ghost only the flag changes. Enabling first refreshes the transform of a ghost that
// has no broadphase entry, so that it enters the world at its current place.
void RegionListener::SetEnabled(bool enabled) {
  m_enabled = enabled;
  if (m_ghost == nullptr) return;
  if (enabled) {
    if (!PhysicsWorld::HasBroadphaseEntry(m_ghost)) UpdateGhostTransform();
    AddToPhysicsWorld();
    m_dirty = true;
    return;
  }
  if (m_registeredWorld != nullptr) {
    // The pairs the removal ends are not exits.
    m_ghost->listener = nullptr;
    u32 filter = 0;
    m_registeredWorld->TakeOutObject(m_ghost, &filter);
    m_ghost->listener = m_notifications;
    m_registeredWorld = nullptr;
  }
  if (m_physics != nullptr)
    if (PhysicsTileClient* tiles = m_physics->GetTileClient()) tiles->UntrackObject(m_ghost);
  m_dirty = false;
  ClearEntityInfos(&m_overlaps);
  // With the listener unhooked during removal, no end report took these pointers out, so the list
  // is emptied by hand.
  m_regions.SetCount(0);
}

// Only notes the request; the next PreStep whose countdown is 0 turns it into m_dirty, so a box
// region then rebuilds its overlap list.
void RegionListener::OnFilterChanged(u32, u32) { m_resetRequested = true; }

void RegionListener::AttachToEntity(Entity* entity) {
  m_followed.Assign(entity);
  m_localOffset = mat4::Identity();
  m_lastStamp = 0;
  SyncToEntity(true);
}

// Replaces the whole matrix, so an earlier rotation is dropped. The ghost itself moves at the next
// PreStep whose countdown is 0. The comparison is bytewise: 0.0 against -0.0 counts as a change
// and merely costs an update.
void RegionListener::SetRegionPosition(const vec3& position) {
  mat4 next = mat4::Identity();
  next.m[3][0] = position.x;
  next.m[3][1] = position.y;
  next.m[3][2] = position.z;
  if (std::memcmp(&next, &m_transform, sizeof next) != 0) m_transformChanged = true;
  m_transform = next;
}

// Keeps the rotation and does not raise m_transformChanged, so the caller has to run
// UpdateGhostTransform itself, as AdoptGhost does.
void RegionListener::SetTranslation(const vec3& position) {
  m_transform.m[3][0] = position.x;
  m_transform.m[3][1] = position.y;
  m_transform.m[3][2] = position.z;
}

// Without a followed entity or its transform component the region stays where it was. The change
// stamp spares the matrix work while the entity rests; force skips that test, which AttachToEntity
// uses to place the region at once.
void RegionListener::SyncToEntity(bool force) {
  Entity* entity = m_followed.Get();
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return;
  const u64 stamp = transform->GetChangeStamp();
  if (!force && stamp == m_lastStamp) return;
  const mat4 world = mat4::FromQuatPosition(transform->GetWorldRotation(), transform->GetWorldPosition());
  // With row vectors the left factor applies first: the offset is taken in the entity's space,
  // then carried into the world.
  const mat4 next = m_localOffset * world;
  if (std::memcmp(&next, &m_transform, sizeof next) != 0) m_transformChanged = true;
  m_transform = next;
  UpdateGhostTransform();
  m_transformChanged = false;
  m_lastStamp = stamp;
}

void RegionListener::PreStep() {
  // An interval of n works once in n + 1 steps: with 2 the countdown runs 2, 1, 0 and only the 0
  // step goes on, while with 0 every step does. PostStep tests the same value, so both act in the
  // same step.
  if (--m_countdown < 0) m_countdown = m_updateInterval;
  if (m_countdown != 0) return;
  if (m_resetRequested) {
    m_resetRequested = false;
    m_dirty = true;
  }
  SyncToEntity(false);
  if (m_transformChanged) UpdateGhostTransform();
}

// Called after the ghost's transform has changed, and relies on UpdateGhostTransform having ruled
// out a null ghost. A registered ghost whose box left the world goes to the tile client; for an
// unregistered one the client is asked to check it again.
void RegionListener::HandleMoved() {
  if (!m_enabled || m_physics == nullptr) return;
  PhysicsTileClient* tiles = m_physics->GetTileClient();
  if (tiles == nullptr) return;
  if (m_registeredWorld != nullptr) {
    if (m_allowOutside) return;
    // The shape where the ghost is now; its broadphase box follows later.
    Box3 bounds;
    btVector3 lo(0, 0, 0), hi(0, 0, 0);
    if (const btCollisionShape* shape = m_ghost->getCollisionShape()) shape->getAabb(m_ghost->getWorldTransform(), lo, hi);
    bounds.min = tiles->LocalToWorld(vec3(lo.x(), lo.y(), lo.z()));
    bounds.max = tiles->LocalToWorld(vec3(hi.x(), hi.y(), hi.z()));
    if (tiles->IsBoxInsideWorld(bounds.min, bounds.max)) return;
    tiles->TrackObject(m_ghost, bounds.min, bounds.max, m_physics);
  } else {
    tiles->CheckTrackedObjects(m_ghost);
  }
}

void RegionListener::UpdateGhostTransform() {
  m_transformChanged = false;
  if (m_ghost == nullptr) return;
  const vec3 world = m_transform.Row3(3);
  vec3 local = world;
  if (m_physics != nullptr) m_physics->ToLocal(local, world);
  btCollisionShape* shape = m_ghost->getCollisionShape();
  if (m_boxMode) {
    // The box is compared before and after, so a changed m_box counts as a move just as a changed
    // position does.
    btVector3 oldMin(0, 0, 0), oldMax(0, 0, 0);
    if (shape != nullptr) shape->getAabb(m_ghost->getWorldTransform(), oldMin, oldMax);
    if (shape != nullptr && shape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
      auto* box = static_cast<btBoxShape*>(shape);
      const vec3 half = (m_box.max - m_box.min) * 0.5f;
      const btVector3 margin(box->getMargin(), box->getMargin(), box->getMargin());
      // btBoxShape stores its half extents without the margin and getAabb adds it back: a half
      // extent of 1 with margin 0.04 is stored as 0.96 and still spans 1. Without the subtraction
      // the box would grow by the margin.
      box->setImplicitShapeDimensions(btVector3(half.x, half.y, half.z) - margin);
    }
    m_ghost->setWorldTransform(ToBtTransform(mat4::Identity(), local));
    btVector3 newMin(0, 0, 0), newMax(0, 0, 0);
    if (shape != nullptr) shape->getAabb(m_ghost->getWorldTransform(), newMin, newMax);
    bool moved = false;
    for (int i = 0; i < 3; ++i)
      moved = moved || btFabs(newMin[i] - oldMin[i]) > kMoveEpsilon || btFabs(newMax[i] - oldMax[i]) > kMoveEpsilon;
    if (moved) HandleMoved();
  } else {
    // Here only the origin is compared; a turn in place updates the ghost's transform without
    // calling HandleMoved.
    const btVector3 old = m_ghost->getWorldTransform().getOrigin();
    m_ghost->setWorldTransform(ToBtTransform(m_transform, local));
    if (btFabs(old.x() - local.x) > kMoveEpsilon || btFabs(old.y() - local.y) > kMoveEpsilon ||
        btFabs(old.z() - local.z) > kMoveEpsilon)
      HandleMoved();
  }
  // Gives a static or kinematic ghost its new broadphase box at once. Registration is tested after
  // HandleMoved, which may have passed the ghost to the tile client.
  if (m_registeredWorld != nullptr && PhysicsWorld::HasBroadphaseEntry(m_ghost) &&
      m_ghost->isStaticOrKinematicObject())
    if (btDiscreteDynamicsWorld* dynamics = m_registeredWorld->GetDynamicsWorld())
      dynamics->updateSingleAabb(m_ghost);
}

// Prefers the broadphase box, which can lag behind a move until the world updates it; without an
// entry the box is computed from the shape at m_transform. Both are in the library's frame and
// become world coordinates only when there is a tile client. A missing ghost gives a default Box3.
Box3 RegionListener::GetGhostBounds() const {
  Box3 out;
  if (m_ghost == nullptr) return out;
  btVector3 lo(0, 0, 0), hi(0, 0, 0);
  if (const btBroadphaseProxy* proxy = m_ghost->getBroadphaseHandle()) {
    lo = proxy->m_aabbMin;
    hi = proxy->m_aabbMax;
  } else if (const btCollisionShape* shape = m_ghost->getCollisionShape()) {
    vec3 local = m_transform.Row3(3);
    if (m_physics != nullptr) m_physics->ToLocal(local, m_transform.Row3(3));
    const mat4 placement = m_boxMode ? mat4::Identity() : m_transform;
    shape->getAabb(ToBtTransform(placement, local), lo, hi);
  }
  out.min = vec3(lo.x(), lo.y(), lo.z());
  out.max = vec3(hi.x(), hi.y(), hi.z());
  if (m_physics != nullptr)
    if (PhysicsTileClient* tiles = m_physics->GetTileClient()) {
      out.min = tiles->LocalToWorld(out.min);
      out.max = tiles->LocalToWorld(out.max);
    }
  return out;
}

void RegionListener::OverlapChanged(btBroadphaseProxy* other, bool begin) {
  if (!m_lock.try_lock()) m_lock.lock();
  // adopt_lock takes over the mutex locked above, so each return below releases it. Reports
  // arriving on several threads are thus handled one at a time.
  std::lock_guard<std::mutex> held(m_lock, std::adopt_lock);
  m_dirty = true;
  ++m_overlapEvents;
  const auto* object = other != nullptr ? static_cast<const btCollisionObject*>(other->m_clientObject) : nullptr;
  // Other regions are recorded before the subscriber test, so m_regions stays current for quiet
  // regions and those without subscribers.
  if (object != nullptr && PhysicsWorld::IsGhostObject(object) &&
      (PhysicsWorld::GetObjectFlags(object) & kGhostFlagRegion) != 0) {
    if (begin)
      m_regions.PushBack(object);
    else
      m_regions.RemoveValue(object);
  }
  if (object == nullptr || m_subscribers.IsEmpty() || m_quiet) return;
  Array<EntityInfo>& list = begin ? m_entered : m_exited;
  Array<EntityInfo>& opposite = begin ? m_exited : m_entered;
  EntityInfo* entry = list.PushBackSlot();
  if (entry == nullptr) return;
  new (entry) EntityInfo();
  EntityInfo::FromCollisionObject(*entry, object);
  // An object without an entity keeps its entry and is not paired off, since it could not be told
  // from other objects without one.
  if (entry->entity.Get() == nullptr) return;
  // Entries are made per object, so an entity with two bodies inside can appear twice in
  // m_entered, and one end report cancels one of them. As PostStep empties the lists only when the
  // countdown is 0, cancelling spans all steps of a longer interval.
  const s32 match = FindEntity(opposite, entry->entity);
  if (match < 0) return;
  // Came and went (or went and came back) within the step: neither is told.
  entry->entity.Release();
  list.PopBack();
  RemoveEntityInfoAt(&opposite, match);
}

void RegionListener::PostStep() {
  // On skipped steps the lists are kept and go on collecting until the countdown reaches 0.
  if (m_countdown != 0) return;
  if (!m_quiet && (!m_entered.IsEmpty() || !m_exited.IsEmpty())) {
    const auto byName = [](const EntityInfo& a, const EntityInfo& b) {
      return std::strcmp(EntityNameText(a), EntityNameText(b)) > 0;
    };
    BubbleSort(m_entered, byName);
    BubbleSort(m_exited, byName);
    // Runs backwards and checks the count again, so a subscriber may remove itself or others
    // during the call. With three subscribers, if the last removes two, index 1 is skipped and
    // index 0 is still called.
    for (u32 i = m_subscribers.Count(); i > 0; --i) {
      if (i > m_subscribers.Count()) continue;
      m_subscribers[i - 1]->OnRegionChanged(m_entered, m_exited);
    }
  }
  ClearEntityInfos(&m_entered);
  ClearEntityInfos(&m_exited);
}

// Hands over the list as RefreshOverlaps last built it and leaves it empty here; it neither
// refreshes nor raises m_dirty.
void RegionListener::TakeCurrentOverlaps(Array<EntityInfo>& out) {
  ClearEntityInfos(&out);
  for (const EntityInfo& info : m_overlaps) out.PushBack(info);
  ClearEntityInfos(&m_overlaps);
}

// A box region takes the broadphase pairs as they are and reuses its list until something marks it
// dirty. A shape region rebuilds on each call, because bodies can start or stop touching the shape
// while their boxes keep overlapping and no pair report comes.
const Array<EntityInfo>& RegionListener::RefreshOverlaps() {
  if (!m_enabled || m_registeredWorld == nullptr || m_ghost == nullptr || (m_boxMode && !m_dirty))
    return m_overlaps;
  ClearEntityInfos(&m_overlaps);
  btDiscreteDynamicsWorld* dynamics = m_registeredWorld->GetDynamicsWorld();
  btCollisionDispatcher* dispatcher =
      dynamics != nullptr ? static_cast<btCollisionDispatcher*>(dynamics->getDispatcher()) : nullptr;
  const int count = m_ghost->getNumOverlappingObjects();
  for (int i = 0; i < count; ++i) {
    const btCollisionObject* other = m_ghost->getOverlappingObject(i);
    if (other == nullptr) continue;
    if (!m_boxMode) {
      if (dispatcher == nullptr) continue;
      btCollisionObjectWrapper self(nullptr, m_ghost->getCollisionShape(), m_ghost, m_ghost->getWorldTransform(), -1, -1);
      btCollisionObjectWrapper them(nullptr, other->getCollisionShape(), other, other->getWorldTransform(), -1, -1);
      // With no shared manifold the algorithm works on its own for this one test. Its memory comes
      // from the dispatcher, so it is destroyed by an explicit destructor call and then given
      // back, not deleted.
      btCollisionAlgorithm* algorithm = dispatcher->findAlgorithm(&self, &them, nullptr, BT_CONTACT_POINT_ALGORITHMS);
      if (algorithm == nullptr) continue;
      TouchResult result(&self, &them);
      algorithm->processCollision(&self, &them, dynamics->getDispatchInfo(), &result);
      algorithm->~btCollisionAlgorithm();
      dispatcher->freeCollisionAlgorithm(algorithm);
      if (!result.touched) continue;
    }
    EntityInfo* entry = m_overlaps.PushBackSlot();
    if (entry == nullptr) continue;
    new (entry) EntityInfo();
    EntityInfo::FromCollisionObject(*entry, other);
  }
  // One entry per entity: from the last down to the second, an entity seen
  // at a lower index goes.
  for (s32 i = s32(m_overlaps.Count()) - 1; i >= 1; --i) {
    bool earlier = false;
    for (s32 j = 0; j < i && !earlier; ++j) earlier = m_overlaps[u32(j)].entity == m_overlaps[u32(i)].entity;
    // Removal moves the last entry into the gap, and walking downwards means that entry has
    // already been checked. [A, B, A, C] becomes [A, B, C] at index 2, and B is tested next.
    if (earlier) RemoveEntityInfoAt(&m_overlaps, i);
  }
  BubbleSort(m_overlaps, [](const EntityInfo& a, const EntityInfo& b) {
    // Is a (now after b) to go before b: larger hashes first, equal hashes
    // in descending text order.
    const u32 ha = EntityNameHash(a), hb = EntityNameHash(b);
    if (ha != hb) return ha > hb;
    return std::strcmp(EntityNameText(a), EntityNameText(b)) > 0;
  });
  m_dirty = false;
  return m_overlaps;
}

void RegionListener::GetRegionBox(vec3& boxMin, vec3& boxMax) {
  const Box3 bounds = GetGhostBounds();
  boxMin = bounds.min;
  boxMax = bounds.max;
}

// Bookkeeping only: it takes nothing out of the world. With m_registeredWorld null, the destructor
// and SetEnabled do not try to remove the ghost again.
void RegionListener::OnLeftWorld() {
  m_registeredWorld = nullptr;
  ClearEntityInfos(&m_overlaps);
  m_dirty = true;
}

void RegionListener::OnReturnedToWorld() {
  // Marks the ghost as registered, so a later AddToPhysicsWorld does not add it a second time.
  m_registeredWorld = m_physics;
  ClearEntityInfos(&m_overlaps);
  m_dirty = true;
}
