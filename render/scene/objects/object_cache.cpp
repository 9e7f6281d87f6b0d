/*
 * Turns an object's placement data into lists of mesh and foliage instances, then decides for each
 * frame which of them are drawn or kept for their shadows. Build works in time-limited slices that
 * resume where the last one stopped, and nothing reaches a frame until it has finished.
 * PrepareFrame has each list cull, fade and pick detail levels, leaving m_order split into
 * accepted indexes at the front and dropped ones at the back. FinishFrame hands over the dropped
 * part, so it belongs after PrepareFrame for the same frame.
 */
#include "render/scene/objects/object_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/math/frustum.h"
#include "core/math/occluder.h"
#include "core/math/quat.h"
#include "core/math/scalar.h"
#include "core/memory/memory.h"
#include "core/time/timer.h"
#include "render/scene/frame/mesh_culling.h"
#include "render/scene/frame/render_mesh_tasks.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/mesh_set.h"
#include "render/scene/residency_manager.h"
#include "render/scene/scene_frame.h"
#include "render/scene/visual_type.h"
#include "resource/clumps/clump.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_descriptor_registry.h"
#include "world/objects/object_data.h"

// An instance can be kept for its shadow while the view position is within this distance of its
// bounding sphere's surface: a radius of 10 reaches 210 from the centre.
f32 g_shadowNearMargin = 200.0f;

namespace {

constexpr f32 kTinyScale = 1e-5f;
constexpr f32 kFadeStep = 0.033333335f;
// Room around a new list's box until its shadows are measured; the first pass that finds the
// padded box in the frustum replaces it with the measured reach.
constexpr f32 kCullingBoxMargin = 100.0f;
constexpr f32 kCacheNearDistance = 100.0f;

static_assert(sizeof(FoliageInstance::SimParams) == sizeof(TreeWind), "tree wind copies into the instance");

bool IsFinite(const f32* values, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// Fills one instance from its placement; false rejects the placement.
bool InitInstance(MeshInstance& instance, const PlacementHeader& header, RsRef<MeshSet> set, u32 type,
                  const vec3& origin) {
  const f32 scale = header.scale;
  if (!std::isfinite(scale) || scale <= kTinyScale) return false;
  if (!IsFinite(header.position, 3) || !IsFinite(header.rotation, 4)) return false;
  instance.scale = scale;
  instance.inverseScale = 1.0f / scale;
  if (scale == 1.0f)
    instance.flags |= MeshInstance::kFlagUnitScale;
  else
    instance.flags &= ~MeshInstance::kFlagUnitScale;
  instance.flags &= ~(MeshInstance::kFlagBoundsValid | MeshInstance::kFlagPlacement);
  if ((header.flags & 1u) != 0) instance.flags |= MeshInstance::kFlagPlacement;
  instance.SetMeshSet(set);
  instance.visualType = u8(type);
  const MeshSet* resolved = instance.GetResolvedSet();
  if (resolved == nullptr || resolved->lodCount == 0 || !resolved->lods[0].Mesh.IsValid()) return false;
  const quat rotation(header.rotation[0], header.rotation[1], header.rotation[2], header.rotation[3]);
  const vec3 position(origin.x + header.position[0], origin.y + header.position[1], origin.z + header.position[2]);
  mat4 world = mat4::FromQuatPosition(rotation, position);
  // Only the 3 by 3 part takes the scale, so the position is left as placed.
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column) world.m[row][column] *= scale;
  instance.worldMatrix = world;
  instance.UpdateWorldBounds();
  return true;
}

void CopyWind(FoliageMeshInstance& instance, const TreePlacement& placement) {
  std::memcpy(static_cast<void*>(&instance.sim), &placement.wind, sizeof(instance.sim));
}
void CopyWind(MeshInstance&, const MeshPlacement&) {}

}  // namespace

f64 SceneWorkSeconds() { return f64(CpuClock::Source().TimeStampCounter()) * CpuClock::SecondsPerTick(); }

// --- lists ---------------------------------------------------------------------------------

template <class T>
struct MeshInstanceList<T>::FrameInputs {
  vec3 sunDirection{0.0f, 0.0f, 0.0f};
  f32 shadowLengthFactor = 0.0f;
  f32 distanceScale = 1.0f;
  f32 shaderLODScale = 1.0f;
  bool shaderFade = true;
  bool distanceFade = true;
  bool lodSwitching = true;
  // Both at 0 means the finest level alone. Equal values fix the level, since the search in
  // UpdateVisibility never passes lodHigh.
  u32 lodLow = 0;
  u32 lodHigh = 0;
  const Array<Box3>* regions = nullptr;
  const Occluder* occluders = nullptr;
  u32 occluderCount = 0;
  const Occluder* shadowOccluders = nullptr;
  u32 shadowOccluderCount = 0;
  SceneFrame* frame = nullptr;
  const SceneView* view = nullptr;
  const VisualTypeDefinition* row = nullptr;
};

// Takes over the instances block, which the destructor clears and frees. Indexes are stored as
// bytes, so a list must not exceed 256 instances.
template <class T>
MeshInstanceList<T>::MeshInstanceList(u32 visualType, T* instances, u32 count, const Box3& box)
    : m_box(box), m_visualType(visualType), m_count(count), m_instances(instances) {
  const vec3 margin(kCullingBoxMargin, kCullingBoxMargin, kCullingBoxMargin);
  m_cullingBox = Box3(box.min - margin, box.max + margin);
  m_records = static_cast<InstanceVisibility*>(MemAlloc(sizeof(InstanceVisibility) * count, 16, kMEMTAG_SceneGraph));
  m_order = static_cast<u8*>(MemAlloc(count + 1, 16, kMEMTAG_SceneGraph));
  if (m_records != nullptr)
    for (u32 i = 0; i < count; ++i) new (&m_records[i]) InstanceVisibility();
  if (m_order != nullptr)
    for (u32 i = 0; i <= count; ++i) m_order[i] = u8(i);
  // Without room for its records the list draws nothing.
  if (m_records == nullptr || m_order == nullptr) m_count = 0;
  // Until the first Prepare, AddRemaining must find nothing to hand over.
  m_accepted = m_count;
}

template <class T>
MeshInstanceList<T>::~MeshInstanceList() {
  // The instances were built in raw memory with placement new, so their destructors are run by
  // hand before the block is freed.
  for (u32 i = 0; i < m_count; ++i) m_instances[i].~T();
  if (m_instances != nullptr) MemFree(m_instances);
  if (m_records != nullptr) MemFree(m_records);
  if (m_order != nullptr) MemFree(m_order);
}

// Because this is noexcept, a null block makes the new expression yield null without running the
// constructor; BuildPlacements checks for that.
template <class T>
void* MeshInstanceList<T>::operator new(std::size_t size) noexcept {
  return MemNew(size, kMEMTAG_SceneGraph);
}

template <class T>
void MeshInstanceList<T>::operator delete(void* block) noexcept {
  MemDelete(block);
}

template <class T>
void MeshInstanceList<T>::Prepare(SceneFrame& frame, const SceneView& view, Array<TextureSet* const*>& list) {
  // A list culled as a whole hands none of its instances to the frame,
  // neither here nor when the frame finishes.
  m_accepted = m_count;
  if (frame.visibilityRegions.Count() != 0 && !InAnyVisibilityRegion(frame.visibilityRegions, m_box)) return;
  const bool boxSeen = Frustum::TestBox(view.worldFrustum, m_box) &&
                       !AnyOccluderHidesBox(frame.occluders.Data(), frame.occluders.Count(), m_box);
  // The larger box keeps a list in play when only its shadows could fall in view. It holds the
  // reach measured by an earlier pass, or the padded box before any.
  const bool cullingBoxSeen = Frustum::TestBox(view.worldFrustum, m_cullingBox) &&
                              !AnyOccluderHidesBox(frame.occluders.Data(), frame.occluders.Count(), m_cullingBox);
  if (!boxSeen && !cullingBoxSeen) return;

  FrameInputs inputs;
  inputs.sunDirection = frame.lighting.sunDirection;
  inputs.shadowLengthFactor = ShadowLengthFactor(frame.lighting.shadowDirection);
  // Without a visual-type table nothing is faded or culled by type, and
  // the lowest allowed level is drawn.
  if (const VisualTypeDefinitions* table = GetVisualTypeDefinitions()) inputs.row = &table->Row(s32(m_visualType));
  inputs.shaderFade = true;
  inputs.distanceFade = frame.options.detailCulling != 0;
  inputs.lodSwitching = frame.qualityLOD;
  const u32 type = m_visualType < u32(kVisualTypeTuningCount) ? m_visualType : 0;
  inputs.distanceScale = frame.options.cullingScale[type] * frame.options.scaleFactors[0] *
                         frame.options.scaleFactors[4] * frame.detailCullingScale;
  inputs.shaderLODScale = frame.options.scaleFactors[1] * frame.options.scaleFactors[5] * frame.shaderLODScale;
  if (frame.qualityLOD) {
    // A forced level pins both ends of the range and is capped at 4, so 7 gives 4 to 4. Without
    // qualityLOD both ends stay at 0.
    if (frame.forcedLOD >= 0) {
      inputs.lodLow = inputs.lodHigh = u32(std::min(frame.forcedLOD, 4));
    } else {
      const FrameLODSwitches switches = FrameLODSwitches::From(frame.options);
      if (!switches.lodByVisualType || switches.typeLOD[type]) inputs.lodHigh = 4;
    }
  }
  inputs.regions = &frame.visibilityRegions;
  inputs.occluders = frame.occluders.Data();
  inputs.occluderCount = frame.occluders.Count();
  inputs.shadowOccluders = frame.shadowOccluders.Data();
  inputs.shadowOccluderCount = frame.shadowOccluders.Count();
  inputs.frame = &frame;
  inputs.view = &view;
  // Points at a local, so it is cleared before Prepare returns; UpdateVisibility does nothing
  // without it.
  m_inputs = &inputs;
  m_accepted = 0;
  m_dropped = 0;
  m_occluded = 0;
  m_shadowOccluded = 0;
  UpdateVisibility();
  AddSnapshots(frame, list);
  m_inputs = nullptr;
}

template <class T>
void MeshInstanceList<T>::UpdateVisibility() {
  if (m_inputs == nullptr) return;
  const FrameInputs& in = *m_inputs;
  const SceneView& view = *in.view;
  // Tested before the box is replaced, so shadow lengths are refreshed only while the last known
  // reach is in the frustum. Otherwise old lengths stay, but no shadow test uses them, since
  // shadowNear needs this flag.
  const bool cullingBoxSeen = Frustum::TestBox(view.worldFrustum, m_cullingBox);
  if (cullingBoxSeen) {
    // The culling box becomes the box that the list's shadows can reach.
    Box3 shadowBox = m_box;
    for (u32 i = 0; i < m_count; ++i) {
      MeshInstance& m = m_instances[i];
      if ((m.flags & MeshInstance::kFlagPlacement) == 0) continue;
      const Sphere& s = m.worldSphere;
      const f32 height = std::max(s.centre.y - m.worldBox.min.y, 0.0f);
      // Taller objects get longer shadows: with radius 5, a centre 6 above the box's bottom, a
      // factor of 2 and scale 1, the length is (5 + 6) * 2 = 22.
      m.shadowLength = (s.radius + height) * in.shadowLengthFactor * m.scale;
      const vec3 r(s.radius, s.radius, s.radius);
      const Box3 sphereBox(s.centre - r, s.centre + r);
      Box3::ExpandByBox(shadowBox, sphereBox);
      const vec3 offset = in.sunDirection * m.shadowLength;
      // With the sphere's box at both ends of the shadow included, the grown box also covers
      // everything between them.
      Box3::ExpandByBox(shadowBox, Box3(sphereBox.min + offset, sphereBox.max + offset));
    }
    m_cullingBox = shadowBox;
  }
  static const VisualTypeDefinition untyped;
  const bool typed = in.row != nullptr;
  const VisualTypeDefinition& row = typed ? *in.row : untyped;
  // A larger scale extends the reach in both measures: at 2, a size limit of 0.1 becomes 0.05 and
  // a distance limit of 50 becomes 100.
  const vec2 shaderDiagonal(row.DiagonalShaderLODRange.x / in.shaderLODScale,
                            row.DiagonalShaderLODRange.y / in.shaderLODScale);
  const vec2 shaderDistance(row.DistanceShaderLODRange.x * in.shaderLODScale,
                            row.DistanceShaderLODRange.y * in.shaderLODScale);
  const vec3 cameraPosition = view.position;
  const f32 nearMargin = g_shadowNearMargin;

  m_dropped = 0;
  for (u32 i = 0; i < m_count; ++i) {
    MeshInstance& m = m_instances[i];
    InstanceVisibility& record = m_records[i];
    record.fade = std::min(record.fade + kFadeStep, 1.0f);
    const Sphere& sphere = m.worldSphere;
    const vec3 sweep = in.sunDirection * m.shadowLength;
    Capsule capsule;
    capsule.a = sphere.centre;
    capsule.b = sphere.centre + sweep;
    capsule.radius = sphere.radius;
    record.flags &= u8(~(InstanceVisibility::kVisible | InstanceVisibility::kShadowNear));
    // Dropped indexes fill m_order from the back while accepted ones fill it from the front. Each
    // instance goes to one end exactly once, so the parts meet without overlap: of five instances
    // with 1 and 3 dropped, the order becomes 0, 2, 4, 3, 1 and m_accepted is 3.
    auto drop = [&] {
      record.flags = 0;
      record.lod = 0xFF;
      record.distance = 1e9f;
      record.shaderFade = 0.0f;
      m_order[m_count - 1 - m_dropped++] = u8(i);
    };
    if (in.regions->Count() != 0 && !InAnyVisibilityRegion(*in.regions, m.worldBox)) {
      drop();
      continue;
    }
    bool visible = Frustum::TestBox(view.worldFrustum, m_box) && Frustum::TestBox(view.worldFrustum, m.worldBox);
    const u32 castsMask = MeshInstance::kFlagBoundsValid | MeshInstance::kFlagPlacement;
    const vec3 toOrigin = sphere.centre - view.position;
    bool shadowNear = cullingBoxSeen && (m.flags & castsMask) == castsMask &&
                      toOrigin.Length() <= sphere.radius + nearMargin;
    const vec3 toCamera = sphere.centre - cameraPosition;
    const f32 d = toCamera.Length();
    const f32 size = ScreenDiagonalFraction(d, sphere.radius, view.sizeFactor);
    f32 boxDistance = 0.0f, sortDistance = 0.0f;
    m.GetViewDistances(view.position, view.forward, boxDistance, sortDistance);
    f32 shaderFade = 1.0f;
    // The smaller of the size and distance fractions wins, so either one alone can bring the
    // factor down to 0.
    if (in.shaderFade && typed)
      shaderFade = std::clamp(std::min(RangeFraction(size, shaderDiagonal.x, shaderDiagonal.y),
                                       RangeFraction(d, shaderDistance.x, shaderDistance.y)),
                              0.0f, 1.0f);
    u32 lod = in.lodLow;
    // Size picks the level first, then distance may push it to a coarser one but never back. With
    // size limits 0.5, 0.25, 0.1 and 0.05, a size of 0.2 stops the first loop at level 2; at
    // distance 120, with limits of 100 for level 2 and 200 for level 3, the second loop moves on
    // to 3.
    if (in.lodSwitching && typed) {
      const s64 sizeKey = ToFixedKey(size);
      const s64 distanceKey = ToFixedKey(d);
      while (lod < in.lodHigh && lod < 4 && row.diagonalKeys[lod] > sizeKey) ++lod;
      while (lod < in.lodHigh && lod < 4 && distanceKey > row.distanceKeys[lod]) ++lod;
    }
    // An instance out of view is kept only if its sphere, swept along the shadow, enters the
    // frustum.
    if (shadowNear && !visible) shadowNear = Frustum::TestCapsule(view.worldFrustum, capsule);
    if (!visible && !shadowNear) {
      drop();
      continue;
    }
    f32 cullFade = 1.0f;
    if (in.distanceFade && typed) {
      cullFade = CullingFade(size, d, in.distanceScale, row.DiagonalCullingRange, row.DistanceCullingRange);
      // The negated comparison drops NaN as well as zero and below.
      if (!(cullFade > 0.0f)) {
        drop();
        continue;
      }
    }
    // View and shadow are tested against separate occluder sets, so an instance hidden from view
    // can still be kept for its shadow.
    if (visible && AnyOccluderHidesBox(in.occluders, in.occluderCount, m.worldBox)) {
      visible = false;
      ++m_occluded;
    }
    if (shadowNear && AnyOccluderHidesCapsule(in.shadowOccluders, in.shadowOccluderCount, capsule)) {
      shadowNear = false;
      ++m_shadowOccluded;
    }
    if (!visible && !shadowNear) {
      drop();
      continue;
    }
    record.flags = u8((visible ? InstanceVisibility::kVisible : 0) | (shadowNear ? InstanceVisibility::kShadowNear : 0) |
                      (visible && shaderFade > 0.0f ? InstanceVisibility::kShaderFaded : 0) |
                      (boxDistance < kCacheNearDistance ? InstanceVisibility::kNear : 0));
    record.lod = u8(lod);
    record.screenSize = size;
    record.distance = boxDistance;
    record.sortDistance = sortDistance;
    record.fade *= cullFade;
    record.shaderFade = shaderFade;
    m_order[m_accepted++] = u8(i);
  }
}

template <class T>
void MeshInstanceList<T>::AddSnapshots(SceneFrame& frame, Array<TextureSet* const*>& list) {
  for (u32 k = 0; k < m_accepted; ++k) {
    const u32 i = m_order[k];
    const InstanceVisibility& r = m_records[i];
    StaticMeshRecord record;
    record.flags = r.flags;
    record.lod = s8(r.lod == 0xFF ? -1 : s32(r.lod));
    record.sizeFraction = r.screenSize;
    record.distance = r.distance;
    record.sortDistance = r.sortDistance;
    record.alpha = r.fade;
    record.shaderLODFactor = r.shaderFade;
    frame.AddStaticMesh(record, m_instances[i], list);
  }
}

template <class T>
void MeshInstanceList<T>::AddRemaining(SceneFrame& frame, Array<TextureSet* const*>& list) {
  // Covers the dropped tail of m_order. Only the distance is filled in, which drop set to 1e9; the
  // rest of the record keeps its defaults. A list culled as a whole has m_accepted equal to
  // m_count and adds nothing.
  for (u32 k = m_accepted; k < m_count; ++k) {
    const u32 i = m_order[k];
    StaticMeshRecord record;
    record.distance = m_records[i].distance;
    frame.AddStaticMesh(record, m_instances[i], list);
  }
}

// The member functions are defined in this source file, so other files can link only against the
// instantiations made here.
template class MeshInstanceList<MeshInstance>;
template class MeshInstanceList<FoliageMeshInstance>;

// --- the cache ---------------------------------------------------------------------------

ObjectCache::ObjectCache(const s32 id[2], const vec3& origin, RsRef<ObjectData> data, u32 value)
    : m_resource(data), m_value(value), m_origin(origin), m_bounds(Box3::Empty()) {
  m_id[0] = id[0];
  m_id[1] = id[1];
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!data.IsValid() || table == nullptr) return;
  m_data = static_cast<const ObjectData*>(table->Lock(data.Row(), Rs_DescriptorRegistry::FindByName("ObjectData")));
  // Set even when Lock gives null, so that Unpin makes the matching Unlock.
  m_pinned = true;
}

// The caller's data is not pinned, so it must stay alive until Build has returned true or the
// cache is destroyed.
ObjectCache::ObjectCache(const s32 id[2], const vec3& origin, const ObjectData* data, u32 value)
    : m_data(data), m_value(value), m_origin(origin), m_bounds(Box3::Empty()) {
  m_id[0] = id[0];
  m_id[1] = id[1];
}

ObjectCache::~ObjectCache() {
  for (MeshInstanceList<MeshInstance>* list : m_meshLists) delete list;
  for (MeshInstanceList<FoliageMeshInstance>* list : m_foliageLists) delete list;
  Unpin();
  SetClump(nullptr);
}

void* ObjectCache::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_SceneGraph); }

void ObjectCache::operator delete(void* block) noexcept { MemDelete(block); }

void ObjectCache::Unpin() {
  if (m_pinned) {
    if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get())
      table->Unlock(m_resource.Row(), Rs_DescriptorRegistry::FindByName("ObjectData"));
    m_pinned = false;
  }
  m_data = nullptr;
}

void ObjectCache::SetClump(Clump* clump) {
  // The new reference is taken before the old one is dropped. Setting the clump already held goes
  // from 1 to 2 and back to 1; in the other order it would reach 0 and be deleted.
  if (clump != nullptr) Clump::AdjustReference(1, clump);
  Clump* old = m_clump;
  m_clump = clump;
  if (old == nullptr) return;
  Clump::AdjustReference(-1, old);
  if (old->GetRefCount() <= 0) Clump::Delete(old);
}

void ObjectCache::Release(s32 count) {
  // fetch_sub returns the count from before: with 3 references left, Release(3) gets 3 and
  // deletes. The acquire-release order lets the destructor see what other threads wrote before
  // their own releases. A caller must not touch the cache after giving up its references.
  if (m_refs.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
}

u32 ObjectCache::GetInstanceCount() const {
  u32 count = 0;
  for (const MeshInstanceList<MeshInstance>* list : m_meshLists) count += list->GetCount();
  for (const MeshInstanceList<FoliageMeshInstance>* list : m_foliageLists) count += list->GetCount();
  return count;
}

// Appends lists for one type and returns false when the budget runs out with placements left. The
// cursor next moves past a batch even when its memory cannot be had, so the loop always ends. Time
// is checked between batches, so a slice can overrun by one batch.
template <class T, class P>
bool ObjectCache::BuildPlacements(u32 type, const Array<P>& placements, u32& next,
                                  Array<MeshInstanceList<T>*>& lists, f64 start) {
  const u32 total = placements.Count();
  while (next < total) {
    if (SceneWorkSeconds() - start > kSceneWorkBudget) return false;
    const u32 batch = std::min(total - next, MeshInstanceList<T>::kCapacity);
    T* instances = static_cast<T*>(MemAlloc(sizeof(T) * batch, 16, kMEMTAG_SceneGraph));
    if (instances == nullptr) {
      // Nothing to hold them in: these placements are left out.
      next += batch;
      continue;
    }
    u32 made = 0;
    Box3 box = Box3::Empty();
    for (u32 k = 0; k < batch; ++k) {
      const P& placement = placements[next + k];
      // A rejected placement leaves made unchanged, so the next one is built in the same slot and
      // the array has no holes: of four with the second rejected, slots 0 to 2 hold placements 0,
      // 2 and 3.
      T* instance = new (&instances[made]) T();
      if (!InitInstance(*instance, placement.header, placement.meshSet, type, m_origin)) {
        instance->~T();
        continue;
      }
      CopyWind(*instance, placement);
      Box3::ExpandByBox(box, instance->worldBox);
      ++made;
    }
    next += batch;
    if (made == 0) {
      MemFree(instances);
      continue;
    }
    auto* list = new MeshInstanceList<T>(type, instances, made, box);
    if (list == nullptr) {
      for (u32 k = 0; k < made; ++k) instances[k].~T();
      MemFree(instances);
      continue;
    }
    lists.PushBack(list);
    Box3::ExpandByBox(m_bounds, box);
  }
  return true;
}

// False means the budget ran out and Build must be called again; true means the cache is built or
// has no data to build from.
bool ObjectCache::Build() {
  if (m_data == nullptr || m_built != 0) return true;
  // A resumed build keeps the bounds gathered by its earlier slices.
  if (m_suspended == 0) m_bounds = Box3::Empty();
  const f64 start = SceneWorkSeconds();
  for (u32 type = m_resumeType; type < kTypeCount; ++type) {
    m_resumeType = type;
    // If the last slice stopped among a type's trees, m_resumeMesh already equals the mesh count,
    // so the first call returns true at once and no mesh is built twice.
    if (!BuildPlacements(type, m_data->meshes[type], m_resumeMesh, m_meshLists, start) ||
        !BuildPlacements(type, m_data->trees[type], m_resumeFoliage, m_foliageLists, start)) {
      m_suspended = 1;
      return false;
    }
    m_resumeMesh = 0;
    m_resumeFoliage = 0;
  }
  m_resumeType = 0;
  m_suspended = 0;
  // The instances carry their own matrices and wind values by now, so the placement data can be
  // let go.
  Unpin();
  m_built = 1;
  return true;
}

void ObjectCache::PrepareFrame(SceneFrame& frame, const SceneView& view, Array<TextureSet* const*>& list) {
  if (m_built == 0) return;
  for (MeshInstanceList<MeshInstance>* meshes : m_meshLists) meshes->Prepare(frame, view, list);
  for (MeshInstanceList<FoliageMeshInstance>* foliage : m_foliageLists) foliage->Prepare(frame, view, list);
}

void ObjectCache::FinishFrame(SceneFrame& frame, Array<TextureSet* const*>& list) {
  if (m_built == 0) return;
  for (MeshInstanceList<MeshInstance>* meshes : m_meshLists) meshes->AddRemaining(frame, list);
  for (MeshInstanceList<FoliageMeshInstance>* foliage : m_foliageLists) foliage->AddRemaining(frame, list);
}
