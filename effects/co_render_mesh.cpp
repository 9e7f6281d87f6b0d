/*
 * Ties an entity's render mesh to the scene graph. Attaching finds the transform and registers the
 * mesh; SyncTransform then does the work of a frame. It first rebuilds the scaled matrix, bounds
 * and grid cell if the transform's change stamp moved or the bounds are marked invalid, then
 * stretches the bounding sphere into a capsule along the sun direction. The ground height this
 * needs comes from a character lookup, a cache shared by the meshes or a physics query.
 * GetMeshSource hands out pointers to the prepared state.
 */
#include "effects/co_render_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/containers/hash_table.h"
#include "core/containers/tuple.h"
#include "core/log/log.h"
#include "effects/co_effect.h"
#include "object/curves/attribute_modifier.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/object_kinds.h"
#include "render/device/materials/material.h"
#include "object/entity/co_transform.h"
#include "object/entity/message.h"
#include "object/simulation/hooks/effects_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/reflection/enum_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/scene/mesh_set.h"
#include "render/scene/scene_graph.h"

namespace {

// The three function pointers are optional. While one is null its feature is skipped:
// LookUpSkeleton gives a default record, OnPeerAdded takes no skeleton, and FindGround goes
// straight to the cache.
RenderMeshSkeletonLookup g_skeletonLookup = nullptr;
RenderMeshSkeletonBinding g_skeletonBinding = nullptr;
RenderMeshStandingLookup g_standingLookup = nullptr;
RenderMeshStats g_meshStats;

// Ground heights by 3-unit grid cell, shared by every mesh.
using GroundCache = HashTable<Pair<int>, f32>;
GroundCache* g_groundCache = nullptr;
// The trim's generator (a Park-Miller step with multiplier 16708).
u64 g_groundCacheRandom = 1;

// The sun's shadow length factor, worked out again only when the
// direction changes: every caster of a frame asks with the same one. Per
// thread, as frame builds may run on more than one.
f32 CachedShadowLengthFactor(const vec3& direction) {
  thread_local f32 t_direction[3] = {0.0f, 0.0f, 0.0f};
  thread_local f32 t_factor = 0.0f;
  thread_local bool t_valid = false;
  const f32 asked[3] = {direction.x, direction.y, direction.z};
  // The bytes are compared, not the values: 0 and -0 count as different, which costs one more
  // calculation, while a NaN with the same bits still matches.
  if (!t_valid || std::memcmp(t_direction, asked, sizeof(asked)) != 0) {
    t_factor = ShadowLengthFactor(direction);
    std::memcpy(t_direction, asked, sizeof(asked));
    t_valid = true;
  }
  return t_factor;
}

// Made on first use, and again on the first use after FreeGroundCache, so a reference must not be
// kept across that call.
GroundCache& TheGroundCache() {
  if (g_groundCache == nullptr) g_groundCache = new GroundCache(kMEMTAG_SceneGraph);
  return *g_groundCache;
}

u32 NextTrimRandom() {
  // The modulus is prime and the seed is 1, so the state never reaches 0, where it would stay. The
  // product needs the 64-bit type: the state can take 31 bits before it is multiplied.
  g_groundCacheRandom = (g_groundCacheRandom * 16708u) % 2147483647u;
  const u32 r = u32(g_groundCacheRandom);
  return r ^ (r >> 16);
}

// 1/3 as a float product, truncated toward zero: the cells either side of
// 0 are both cell 0.
s32 GridCoordinate(f32 v) {
  const f32 scaled = v * (1.0f / 3.0f);
  // Converting a float outside the s32 range is undefined, so such values go to cell 0; NaN fails
  // both comparisons and lands there too. In range, 7 gives 2 and -2 gives 0.
  if (!(scaled > -2147483520.0f && scaled < 2147483520.0f)) return 0;
  return s32(scaled);
}

RenderMeshSkeleton LookUpSkeleton(Entity* owner) {
  return g_skeletonLookup != nullptr && owner != nullptr ? g_skeletonLookup(owner) : RenderMeshSkeleton();
}

}  // namespace

void SetRenderMeshSkeletonLookup(RenderMeshSkeletonLookup lookup) { g_skeletonLookup = lookup; }
void SetRenderMeshSkeletonBinding(RenderMeshSkeletonBinding binding) { g_skeletonBinding = binding; }
void SetRenderMeshStandingLookup(RenderMeshStandingLookup lookup) { g_standingLookup = lookup; }
const RenderMeshStats& GetRenderMeshStats() { return g_meshStats; }

namespace RenderMeshes {

// Does nothing below the limit. At the limit it drops a random run of neighbouring slots, so that
// new cells can be stored again. From the initial seed the first two draws are 16708 and
// 279153331, which give a skip of 109 (when more entries than that exist) and a run of 2641.
void TrimGroundCache() {
  GroundCache& cache = TheGroundCache();
  const u32 count = cache.Count();
  if (count < kGroundCacheLimit) return;
  const u32 r1 = NextTrimRandom();
  const u32 r2 = NextTrimRandom();
  // Skip that many live entries from the first one (wrapping), then remove
  // a run towards the end of the table.
  const u32 skip = ((r1 % 16380u) / 3u) % count;
  const u32 run = r2 % 2730u;
  const u32 capacity = cache.Capacity();
  u32 slot = 0;
  // The count goes up only on used slots, so a skip of 0 stops at the first live entry. The entry
  // it stops at is also the first one gathered for removal.
  for (u32 live = 0; slot < capacity; ++slot)
    if (cache.IsUsed(slot) && live++ == skip) break;
  // Removing moves chain members between slots: gather the keys first.
  Array<Pair<int>> doomed(kMEMTAG_SceneGraph);
  for (; slot < capacity && doomed.Count() < run; ++slot)
    if (cache.IsUsed(slot)) doomed.PushBack(cache.KeyAt(slot));
  for (const Pair<int>& key : doomed) cache.Remove(key);
}

void ResetGroundCache() {
  GroundCache& cache = TheGroundCache();
  cache.Clear();
  // Looked at after the clear, so only a table that is still small gets rehashed; one with 4681
  // slots or more keeps its size.
  if (cache.Capacity() < 4681u) cache.Rehash(8192);
}

u32 GetGroundCacheCount() { return g_groundCache != nullptr ? g_groundCache->Count() : 0; }
u32 GetGroundCacheCapacity() { return g_groundCache != nullptr ? g_groundCache->Capacity() : 1; }

bool SetGroundCacheEntry(s32 x, s32 z, f32 height) {
  GroundCache& cache = TheGroundCache();
  // The limit is tested before the key is looked up, so a full cache also refuses a new height for
  // a cell it already holds.
  if (cache.Count() >= kGroundCacheLimit) return false;
  return cache.Set(Pair<int>{x, z}, height);
}

void FreeGroundCache() {
  delete g_groundCache;
  g_groundCache = nullptr;
}

}  // namespace RenderMeshes

RTTIType* CoRenderMesh::GetStaticType() {
  return StaticTypeRecord<CoRenderMesh>(&Component::GetStaticType, &ClassFactory<CoRenderMesh>,
                                        &CoRenderMesh::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoRenderMesh::GetAttributes() {
  RegisterVisualTypeEnum();
  return ClassAttributeList<CoRenderMesh, Component>([](Array<Attribute*>& list) {
    using C = CoRenderMesh;
    // Accessor attributes go through the component's getters and setters, which here rebind
    // materials or update the instance. The reference attributes from MaxLOD on are written
    // straight into the field, so a change to one of them triggers no work.
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<bool, C>("Active", &C::IsActive, &C::SetActive));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<RsRef<::MeshSet>, C>("MeshSet", &C::GetMeshSet, &C::SetMeshSet));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<bool, C>("ShadowCaster", &C::IsShadowCaster,
                                                                          &C::SetShadowCaster));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<VisualType, C>("VisualType", &C::GetVisualTypeOverride,
                                                                         &C::SetVisualTypeOverride));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<MaterialModifierMap, C>(
                           "MaterialModifiers", &C::GetMaterialModifiers, &C::SetMaterialModifiers));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>(
                           "MaterialModifierAlpha", &C::GetMaterialModifierAlpha, &C::SetMaterialModifierAlpha));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<MaterialOverrides, C>(
                           "MaterialRemapSet", &C::GetMaterialRemapSet, &C::SetMaterialRemapSet));
    AddReferenceAttribute<u8>(list, KW_ATTRIBUTE_OFFSET(C, MaxLOD), "MaxLOD");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, ShadowScale), "ShadowScale");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, CameraAlpha), "CameraAlpha");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, LitByStaticOnlyLights), "LitByStaticOnlyLights");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, CelShaded), "CelShaded");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, TerrainOccluder), "TerrainOccluder");
  });
}

CoRenderMesh::CoRenderMesh() {
  Type = GetStaticType();
  world = kOwnersWorld;
}

CoRenderMesh::~CoRenderMesh() {
  // The scene graph was given this object's address, so a component destroyed while registered
  // must be taken out first. After OnDetached the call does nothing.
  Unregister();
  // The instance's built modifiers go before the definitions they came
  // from.
  instance.ClearMaterialModifiers();
  DropModifierDefinitions(Array<MaterialModifierEntry>(kMEMTAG_SceneGraph));
}

// Without a scene graph m_registered stays false, so a later call can still register the mesh. The
// flag also keeps a second call from adding the same mesh twice.
void CoRenderMesh::Register() {
  if (m_registered) return;
  if (SceneGraph* scene = SceneGraph::Get()) {
    scene->AddRenderMesh(this);
    m_registered = true;
    ++g_meshStats.registered;
  }
}

void CoRenderMesh::Unregister() {
  if (!m_registered) return;
  if (SceneGraph* scene = SceneGraph::Get()) scene->RemoveRenderMesh(this);
  m_registered = false;
}

// RefreshTransform only tests the stamps for inequality, so storing one less than the current
// stamp (6 for 7) is enough to force the work without touching the bounds flag.
void CoRenderMesh::TrackTransform(CoTransform* transform) {
  m_transform = transform;
  // The next build recomputes.
  if (transform != nullptr) m_seenStamp = transform->GetChangeStamp() - 1;
}

void CoRenderMesh::OnAttached() {
  Component::OnAttached();
  // May find no transform yet; OnPeerAdded then picks it up when it joins. Until that happens
  // RefreshTransform answers false.
  TrackTransform(GetOwner()->GetComponent<CoTransform>());
  Register();
}

void CoRenderMesh::OnDetached() {
  instance.drawn = false;
  Unregister();
  // The requested and the current level are let go; the mesh set stays
  // for a later attach.
  instance.SetLOD(-1);
  instance.ApplyLOD(-1);
  m_transform = nullptr;
  Component::OnDetached();
}

void CoRenderMesh::OnPeerAdded(Component* peer) {
  Component::OnPeerAdded(peer);
  if (peer == nullptr) return;
  // Comparing with the transform the owner itself returns is what justifies the static_cast below.
  if (GetOwner() != nullptr && peer == GetOwner()->GetComponent<CoTransform>()) {
    TrackTransform(static_cast<CoTransform*>(peer));
    return;
  }
  if (g_skeletonBinding == nullptr) return;
  // A skeleton joining a bound mesh takes the set's blend-shape level and
  // skins the mesh.
  const MeshSet* set = instance.GetResolvedSet();
  const u8 level = set != nullptr ? set->blendShapeLOD : 0;
  // The binding decides whether the peer is a skeleton it can use; on false nothing here changes.
  // It gets a null level when no mesh set is resolved.
  if (!g_skeletonBinding(peer, set != nullptr ? &level : nullptr)) return;
  m_skeleton = peer;
  if (set != nullptr) SetFlag(kFlagSkinned, true);
}

void CoRenderMesh::HandleMessage(Message* message) {
  if (message == nullptr) return;
  // Hiding only clears Active. The mesh stays registered, and RefreshTransform and UpdateShadow
  // answer false until it is shown again.
  if (IsA(message->GetType(), HideMessage::GetStaticType()))
    Active = false;
  else if (IsA(message->GetType(), UnhideMessage::GetStaticType()))
    Active = true;
}

void CoRenderMesh::SetMeshSet(RsRef<::MeshSet> meshSet) {
  instance.SetMeshSet(meshSet);
  // Applied after the set, so the override wins over whatever visual type the instance holds by
  // then.
  if (visualTypeOverride != kVT_Invalid) instance.visualType = u8(visualTypeOverride);
}

void CoRenderMesh::SetVisualTypeOverride(VisualType type) {
  visualTypeOverride = type;
  if (type != kVT_Invalid) instance.visualType = u8(type);
}

f32 CoRenderMesh::GetMaterialModifierAlpha() const {
  const MeshInstance::ModifierRecord* modifiers = instance.GetModifiers();
  return modifiers != nullptr ? modifiers->strength : 1.0f;
}

// The strength lives in the instance's modifier record, so a value set before there is one is
// dropped, and the getter goes on answering 1. Set the modifiers first.
void CoRenderMesh::SetMaterialModifierAlpha(f32 value) {
  if (const MeshInstance::ModifierRecord* modifiers = instance.GetModifiers())
    const_cast<MeshInstance::ModifierRecord*>(modifiers)->strength = value;
}

// The map lists the component's own definition pointers, not clones. The caller must not delete
// them, and they go stale once SetMaterialModifiers drops them.
MaterialModifierMap CoRenderMesh::GetMaterialModifiers() const {
  MaterialModifierMap map(kMEMTAG_SceneGraph);
  const MeshInstance::ModifierRecord* modifiers = instance.GetModifiers();
  if (modifiers == nullptr || modifiers->source == nullptr) return map;
  for (const MaterialModifierEntry& entry : *modifiers->source) map.Insert(entry.material, entry.definitions);
  return map;
}

// Deletes the definitions in m_modifierSource that kept does not list. Each pointer is gathered
// once, since two materials may share a definition: with old lists {d1, d2} and {d2} and d1 kept,
// d2 is deleted a single time. The source array still holds the deleted pointers afterwards, so
// the caller has to replace it or be done with it, as the destructor is.
void CoRenderMesh::DropModifierDefinitions(const Array<MaterialModifierEntry>& kept) {
  Array<AttributeModifier*> doomed(kMEMTAG_SceneGraph);
  for (const MaterialModifierEntry& entry : m_modifierSource)
    for (AttributeModifier* definition : entry.definitions) {
      bool listed = doomed.Find(definition) >= 0;
      for (const MaterialModifierEntry& keep : kept) listed = listed || keep.definitions.Find(definition) >= 0;
      if (!listed) doomed.PushBack(definition);
    }
  for (AttributeModifier* definition : doomed) delete definition;
}

// The component takes over the definitions in the map and deletes them later, so they must be heap
// objects that nobody else frees. Passing back a map from GetMaterialModifiers works, because
// definitions named in both the old and the new lists are kept.
void CoRenderMesh::SetMaterialModifiers(const MaterialModifierMap& map) {
  Array<MaterialModifierEntry> next(kMEMTAG_SceneGraph);
  Array<AttributeModifier*> skipped(kMEMTAG_SceneGraph);
  for (const MaterialModifierMap::Entry& pair : map) {
    if (!pair.a.IsValid()) {
      Log::Print(kLOGCHAN_Render, kLOG_Warning,
                 "CoRenderMesh: MaterialModifiers entry for an unknown material skipped (%u modifiers)",
                 pair.b.Count());
      for (AttributeModifier* definition : pair.b)
        if (definition != nullptr) skipped.PushBack(definition);
      continue;
    }
    MaterialModifierEntry* entry = next.PushBackSlot();
    if (entry == nullptr) break;
    ::new (entry) MaterialModifierEntry{pair.a, Array<AttributeModifier*>(kMEMTAG_SceneGraph)};
    for (AttributeModifier* definition : pair.b)
      if (definition != nullptr && entry->definitions.Find(definition) < 0) entry->definitions.PushBack(definition);
  }
  // What the skipped entries held goes too, unless a kept entry lists it.
  MaterialModifierEntry* dropped = nullptr;
  // DropModifierDefinitions walks only m_modifierSource, so the skipped definitions are added
  // there under a null material. The assignment of next below removes that entry again.
  if (skipped.Count() != 0 && (dropped = m_modifierSource.PushBackSlot()) != nullptr)
    ::new (dropped) MaterialModifierEntry{RsRef<Material>(), skipped};
  // The instance's modifiers were bound from the definitions about to go.
  instance.ClearMaterialModifiers();
  DropModifierDefinitions(next);
  m_modifierSource = next;
  // Binds from the member rather than from next, which ends with this call.
  instance.SetMaterialModifiers(m_modifierSource, false, false);
}

void CoRenderMesh::SetMaterialRemapSet(const MaterialOverrides& set) {
  for (const MaterialOverrides::Entry& pair : set) {
    if (!pair.a.IsValid()) {
      Log::Print(kLOGCHAN_Render, kLOG_Warning, "CoRenderMesh: MaterialRemapSet entry for an unknown material skipped");
      continue;
    }
    instance.SetMaterialOverride(pair.a, pair.b);
  }
  // One rebind after the loop covers all the overrides set above.
  instance.RebindMaterials();
}

// The scale is baked into the world matrix, so clearing the bounds flag makes RefreshTransform
// rebuild it even for a transform that stands still. s must not be 0, as its inverse is stored
// too.
void CoRenderMesh::SetScale(f32 s) {
  instance.scale = s;
  instance.inverseScale = 1.0f / s;
  SetFlag(MeshInstance::kFlagUnitScale, s == 1.0f);
  SetFlag(MeshInstance::kFlagBoundsValid, false);
  // A playing effect took its scale when it started, so a new scale needs a restart. Setting the
  // same scale again stops here and leaves the effect running.
  if (s == effectScale) return;
  effectScale = s;
  if (Entity* owner = GetOwner())
    if (CoEffect* effect = owner->GetComponent<CoEffect>()) effect->Restart();
}

// Both cached pointers are dropped here, since nothing else would tell this component that the
// peer they point to has left.
void CoRenderMesh::OnPeerRemoved(Component* peer) {
  if (peer != nullptr && peer == m_transform) m_transform = nullptr;
  if (peer != nullptr && peer == m_skeleton) {
    m_skeleton = nullptr;
    SetFlag(kFlagSkinned, false);
  }
  Component::OnPeerRemoved(peer);
}

bool CoRenderMesh::RefreshTransform() {
  bool recomputed = false;
  return RefreshTransform(recomputed);
}

// The result says whether the bounds are valid, recomputed whether this call did the work. A mesh
// at rest gives true and false.
bool CoRenderMesh::RefreshTransform(bool& recomputed) {
  recomputed = false;
  if (!Active || m_transform == nullptr) {
    inShadowView = false;
    return false;
  }
  // Looked up once and then kept. While the owner is in no world the index stays unknown and the
  // next refresh tries again.
  if (worldIndex == kUnknownWorld)
    if (const SimWorld* simWorld = GetOwner() != nullptr ? GetOwner()->GetWorld() : nullptr)
      worldIndex = u8(simWorld->GetWorldType());
  const u64 stamp = m_transform->GetChangeStamp();
  if (stamp != m_seenStamp || (instance.flags & MeshInstance::kFlagBoundsValid) == 0) {
    recomputed = true;
    m_seenStamp = stamp;
    mat4 matrix;
    m_transform->GetWorldMatrix(matrix);
    // Only the three axis rows are scaled; row 3 holds the position. With a scale of 2 an axis (0,
    // 1, 0) becomes (0, 2, 0), and a mesh at x = 5 stays at 5.
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column) matrix.m[row][column] *= instance.scale;
    instance.worldMatrix = matrix;
    instance.UpdateWorldBounds();
    gridCell[0] = GridCoordinate(matrix.m[3][0]);
    gridCell[1] = GridCoordinate(matrix.m[3][2]);

    const MeshSet* set = instance.GetResolvedSet();
    // The component's flags, bounds, visual type and level count are copies of the instance's
    // state, refreshed only in this block. A change made to the instance shows in them after the
    // next recompute.
    flags &= ~(kFlagHasBounds | kFlagCastsShadows);
    if ((instance.flags & MeshInstance::kFlagBoundsValid) != 0) flags |= kFlagHasBounds;
    if (HasFlag(kFlagShadowCaster)) flags |= kFlagCastsShadows;
    worldSphere = instance.worldSphere;
    worldBox = instance.worldBox;
    visualType = instance.visualType;
    meshSetLODCount = set != nullptr ? set->lodCount : 0;
  }
  return (instance.flags & MeshInstance::kFlagBoundsValid) != 0;
}

void CoRenderMesh::FindGround() {
  Entity* owner = GetOwner();
  SimWorld* simWorld = owner != nullptr ? owner->GetWorld() : nullptr;
  PhysicsWorld* physics = simWorld != nullptr ? simWorld->GetPhysicsWorld() : nullptr;
  if (physics == nullptr) return;
  // Assumed true for the paths that find a height and taken back when the physics query fails.
  // Each successful path also records the grid cell, which keeps UpdateShadow from asking again
  // until the mesh enters another cell.
  groundValid = true;
  // A character standing on the ground carries the mesh (its body, or a
  // part hung on it one or two levels down): its feet are the ground.
  if (g_standingLookup != nullptr) {
    CoTransform* t = m_transform;
    for (int level = 0; level < 3 && t != nullptr; ++level, t = t->GetParent()) {
      f32 y = 0.0f;
      if (g_standingLookup(t->GetOwner(), &y)) {
        // Returns without filling the shared cache: this height belongs to the character, not to
        // the grid cell.
        groundHeight = y;
        groundCell[0] = gridCell[0];
        groundCell[1] = gridCell[1];
        return;
      }
    }
  }
  GroundCache& cache = TheGroundCache();
  const Pair<int> key{gridCell[0], gridCell[1]};
  if (const f32* cached = cache.Find(key)) {
    ++g_meshStats.groundCacheHits;
    groundHeight = *cached;
    groundCell[0] = gridCell[0];
    groundCell[1] = gridCell[1];
    return;
  }
  ++g_meshStats.groundQueries;
  const vec3 position(instance.worldMatrix.m[3][0], instance.worldMatrix.m[3][1], instance.worldMatrix.m[3][2]);
  f32 ground = position.y;
  if (physics->GetGroundHeight(position, &ground, false, kQUERY_Static)) {
    groundHeight = ground;
    // With a full cache the height still serves this mesh; it is just not shared until a trim
    // makes room.
    if (cache.Count() < RenderMeshes::kGroundCacheLimit) cache.Set(key, ground);
    groundCell[0] = gridCell[0];
    groundCell[1] = gridCell[1];
  } else {
    // No ground here (yet): the old height stays and the next frame asks
    // again.
    groundValid = false;
  }
}

bool CoRenderMesh::UpdateShadow(f32 shadowFactor) {
  instance.shadowLength = 0.0f;
  if (!Active || !HasFlag(kFlagShadowCaster)) {
    inShadowView = false;
    return false;
  }
  inShadowView = true;
  if (gridCell[0] != groundCell[0] || gridCell[1] != groundCell[1] || !groundValid) FindGround();
  // A centre below the ground counts as height 0. For a radius of 1, a centre 3 above the ground,
  // a factor of 2 and a ShadowScale of 1, the length is (1 + 3) * 2 * 1 = 8. An infinite or NaN
  // result leaves the length at 0, yet the mesh still counts as a caster.
  const f32 height = std::max(worldSphere.centre.y - groundHeight, 0.0f);
  const f32 length = (worldSphere.radius + height) * shadowFactor * ShadowScale;
  if (std::isfinite(length)) instance.shadowLength = length;
  return true;
}

void CoRenderMesh::BeginFrame() {
  static u32 s_trimmedFrame = 0;
  static bool s_trimmedOnce = false;
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return;
  const u32 serial = scene->GetFrameSerial();
  // Several calls in one frame trim once. The extra flag lets the very first call through even if
  // the frame serial is 0.
  if (s_trimmedOnce && serial == s_trimmedFrame) return;
  s_trimmedOnce = true;
  s_trimmedFrame = serial;
  RenderMeshes::TrimGroundCache();
}

bool CoRenderMesh::SyncTransform() {
  // Whether this build recomputes (the refresh itself answers the bounds).
  bool recompute = false;
  // Has to run before the sweep, which reads the sphere, the grid cell and the bounds flag it
  // refreshes.
  RefreshTransform(recompute);
  // The sun moves while the mesh stands still: the sweep follows it every
  // frame.
  RefreshShadowSweep();
  return recompute;
}

void CoRenderMesh::SetShadowCaster(bool on) {
  if (!on) {
    SetFlag(kFlagShadowCaster, false);
    return;
  }
  SetFlag(kFlagShadowCaster, true);
  // Bit 16 is the instance's bounds-valid mark: the next build recomputes
  // the bounds even when the transform did not move.
  SetFlag(kFlagShadowReceiver, false);
}

void CoRenderMesh::RefreshShadowSweep() {
  const vec3 centre = worldSphere.centre;
  instance.shadowLength = 0.0f;
  // Starts as a capsule of no length, so each early return below leaves plain sphere bounds.
  sweptCapsule = {centre, centre, worldSphere.radius};
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr || (instance.flags & MeshInstance::kFlagBoundsValid) == 0) return;
  const LightingEnvironment& lighting = scene->GetLightingEnvironment();
  if (!UpdateShadow(CachedShadowLengthFactor(lighting.shadowDirection))) return;
  // The length was worked out from shadowDirection, but the capsule runs along sunDirection. A
  // centre of (0, 5, 0), a direction of (1, 0, 0) and a length of 8 put the far end at (8, 5, 0).
  sweptCapsule.b = centre + lighting.sunDirection * instance.shadowLength;
}

s32 CoRenderMesh::GetOwnerWorld() const {
  const Entity* owner = GetOwner();
  const SimWorld* simWorld = owner != nullptr ? owner->GetWorld() : nullptr;
  return simWorld != nullptr ? s32(simWorld->GetWorldType()) : 0;
}

bool CoRenderMesh::HasLiveParent() const { return m_transform != nullptr && m_transform->HasLiveParent(); }

// Walks the whole parent chain and keeps the last mesh met, which is the topmost; ancestors
// without a mesh are passed over. The walk starts at the parent, so a mesh with none above it gets
// null, not itself.
CoRenderMesh* CoRenderMesh::FindRootRenderMesh() const {
  CoRenderMesh* root = nullptr;
  for (CoTransform* t = m_transform != nullptr ? m_transform->GetParent() : nullptr; t != nullptr; t = t->GetParent())
    if (Entity* owner = t->GetOwner())
      if (CoRenderMesh* mesh = owner->GetComponent<CoRenderMesh>()) root = mesh;
  return root;
}

u8* CoRenderMesh::GetSkeletonAnimationLOD(u32& levels) {
  // Characters animate as a whole: the word belongs to the skeleton at
  // the top of the attachment chain.
  const RenderMeshSkeleton top = LookUpSkeleton(m_transform != nullptr ? m_transform->GetTopmostOwner() : nullptr);
  levels = top.levels;
  return top.animationLOD;
}

// The source points into this component and into the root's instance, so it must not outlive
// either.
RenderMeshSource CoRenderMesh::GetMeshSource() {
  RenderMeshSource source;
  source.instance = &instance;
  // The tint's alpha goes into the opacity and not into the diffuse colour: an opacity of 0.5 with
  // a tint alpha of 0.5 draws at 0.25.
  source.opacity = opacity * tint.a;
  source.drawValues.diffuse[0] = tint.r;
  source.drawValues.diffuse[1] = tint.g;
  source.drawValues.diffuse[2] = tint.b;
  for (u32 i = 0; i < 4; ++i) {
    source.drawValues.customVector1[i] = customShaderScalars[i];
    source.drawValues.customVector2[i] = customShaderScalars[4 + i];
  }
  source.visualTypeOverride = visualTypeOverride;
  if (CoRenderMesh* root = FindRootRenderMesh()) source.root = &root->instance;
  const RenderMeshSkeleton own = LookUpSkeleton(GetOwner());
  source.skeleton = own.skeleton;
  source.skeletonLOD = own.animationLOD;
  // Clamped before narrowing: 300 levels become 255, where a bare cast would give 44.
  source.skeletonLevels = u8(std::min<u32>(own.levels, 255));
  return source;
}

namespace {

// The object model's way to scale a render mesh when it builds an entity.
class RenderMeshEffectsHooks final : public EffectsHooks {
public:
  void SetRenderMeshScale(Component* mesh, f32 scale) override {
    // The hook accepts any component, so the type is checked before the cast; null and other types
    // are ignored.
    if (mesh != nullptr && IsA(mesh->GetType(), CoRenderMesh::GetStaticType()))
      static_cast<CoRenderMesh*>(mesh)->SetScale(scale);
  }
};

RenderMeshEffectsHooks g_effectsHooks;

}  // namespace

// The hooks object is static, so the installed pointer stays good until RemoveEffectsHooks sets it
// to null.
void InstallEffectsHooks() { SetEffectsHooks(&g_effectsHooks); }
void RemoveEffectsHooks() { SetEffectsHooks(nullptr); }
