// ObjectCache (SceneGraph::ObjectCache): the placed meshes and trees of one ObjectData
// (a tile's or an object scope's visuals) turned into render instances,
// grouped by visual type into lists of at most 107 mesh instances or 85
// foliage instances (MeshInstanceList), each list with its own
// box so that it can be culled as a whole.
//
// Building is incremental: Build runs on the render thread while scene
// commands are applied and stops once the work budget of a pass (1/30 s)
// is spent, resuming at the same visual type and placement next time.
// Frames ignore a cache until it is built. Every frame, on the render
// thread, PrepareFrame culls each list and its instances, fades them,
// chooses their levels of detail and adds static snapshots for the
// accepted ones; FinishFrame then passes the rest (dropped, or in lists
// never looked at) to the frame so that their levels are released.
//
// Ownership: reference counted (interlocked; 1 at creation, held by the
// scene command that carries it); Release destroys the cache at zero with
// its lists, instances, pinned data and clump reference. Memory tag
// SceneGraph. Threads: made on any thread, built and read on the render
// thread; only the count is touched elsewhere (frames). Failures: a
// placement with a tiny or non-finite scale, a non-finite position or
// rotation, no mesh set, a set without levels or an invalid first level
// mesh is skipped; a failed allocation ends the batch with what it has.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/bounds.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "render/scene/mesh_instance.h"

class Clump;
class SceneFrame;
class TextureSet;
struct ObjectData;
struct Occluder;
struct SceneView;
struct VisualTypeDefinition;

// A placed tree: its mesh instance and the wind response it was placed
// with.
struct FoliageMeshInstance : MeshInstance {
  FoliageInstance::SimParams sim;
};

// What one list decided for one instance this frame.
struct InstanceVisibility {
  enum : u8 { kVisible = 0x1, kShadowNear = 0x2, kShaderFaded = 0x4, kNear = 0x8 };
  u8 flags = 0;
  u8 unused[2] = {0, 0};
  u8 lod = 0xFF;  // 0xFF: none
  f32 screenSize = 0.0f;
  f32 distance = 1e9f;
  f32 sortDistance = 1e9f;
  f32 fade = 0.0f;
  f32 shaderFade = 0.0f;
};

// The margin around an instance's radius within which the culling view's
// origin makes a shadow caster "near" (it then casts even when unseen).
extern f32 g_shadowNearMargin;

// The per-pass work budget of scene commands and cache builds (seconds).
constexpr f64 kSceneWorkBudget = 0.033333335f;
// Seconds on the processor's time-stamp counter (the CpuClock source).
f64 SceneWorkSeconds();

template <class T>
class MeshInstanceList {
public:
  static constexpr u32 kCapacity = sizeof(T) == sizeof(MeshInstance) ? 107 : 85;

  // Takes over `count` constructed instances (MemAlloc'd) with their box.
  MeshInstanceList(u32 visualType, T* instances, u32 count, const Box3& box);
  ~MeshInstanceList();
  MeshInstanceList(const MeshInstanceList&) = delete;
  MeshInstanceList& operator=(const MeshInstanceList&) = delete;

  // Culls the list, then at once UpdateVisibility and AddSnapshots.
  void Prepare(SceneFrame& frame, const SceneView& view, Array<TextureSet* const*>& list);
  void UpdateVisibility();
  void AddSnapshots(SceneFrame& frame, Array<TextureSet* const*>& list);
  // The instances after the accepted part of the order to the frame.
  void AddRemaining(SceneFrame& frame, Array<TextureSet* const*>& list);

  u32 GetVisualType() const { return m_visualType; }
  u32 GetCount() const { return m_count; }
  u32 GetAcceptedCount() const { return m_accepted; }
  const Box3& GetBox() const { return m_box; }
  const Box3& GetCullingBox() const { return m_cullingBox; }
  T& GetInstance(u32 i) { return m_instances[i]; }
  const InstanceVisibility& GetRecord(u32 i) const { return m_records[i]; }
  const u8* GetOrder() const { return m_order; }
  u32 GetOccludedCount() const { return m_occluded; }
  u32 GetShadowOccludedCount() const { return m_shadowOccluded; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  struct FrameInputs;

  Box3 m_box;
  Box3 m_cullingBox;
  u32 m_visualType;
  u32 m_count;
  T* m_instances;
  InstanceVisibility* m_records = nullptr;
  u8* m_order = nullptr;
  u32 m_accepted = 0;
  u32 m_dropped = 0;
  u32 m_occluded = 0;
  u32 m_shadowOccluded = 0;
  FrameInputs* m_inputs = nullptr;
};

class ObjectCache {
public:
  static constexpr u32 kTypeCount = 14;

  // With a valid handle the ObjectData is loaded and pinned until built.
  ObjectCache(const s32 id[2], const vec3& origin, RsRef<ObjectData> data, u32 value);
  // Reads `data` as it is (not pinned; the caller keeps it alive while
  // the cache builds).
  ObjectCache(const s32 id[2], const vec3& origin, const ObjectData* data, u32 value);
  ObjectCache(const ObjectCache&) = delete;
  ObjectCache& operator=(const ObjectCache&) = delete;

  // Holds one reference on the new clump and drops the old one's.
  void SetClump(Clump* clump);
  Clump* GetClump() const { return m_clump; }
  // True once every placement is built (also with nothing to build);
  // false while suspended by the work budget.
  bool Build();
  void AddReference() { m_refs.fetch_add(1, std::memory_order_acq_rel); }
  // Drops `count` references; the last one destroys the cache.
  void Release(s32 count = 1);
  s32 GetReferenceCount() const { return m_refs.load(std::memory_order_acquire); }

  // Frames read only built caches.
  void PrepareFrame(SceneFrame& frame, const SceneView& view, Array<TextureSet* const*>& list);
  void FinishFrame(SceneFrame& frame, Array<TextureSet* const*>& list);

  bool IsBuilt() const { return m_built != 0; }
  bool IsSuspended() const { return m_suspended != 0; }
  const s32* GetId() const { return m_id; }
  RsRef<ObjectData> GetResource() const { return m_resource; }
  u32 GetValue() const { return m_value; }
  const vec3& GetOrigin() const { return m_origin; }
  const Box3& GetBounds() const { return m_bounds; }
  const Array<MeshInstanceList<MeshInstance>*>& GetMeshLists() const { return m_meshLists; }
  const Array<MeshInstanceList<FoliageMeshInstance>*>& GetFoliageLists() const { return m_foliageLists; }
  // Where a suspended build goes on: visual type, next mesh placement,
  // next tree placement.
  u32 GetResumeType() const { return m_resumeType; }
  u32 GetResumeMesh() const { return m_resumeMesh; }
  u32 GetResumeFoliage() const { return m_resumeFoliage; }
  // Placements turned into instances so far.
  u32 GetInstanceCount() const;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  ~ObjectCache();
  void Unpin();
  template <class T, class P>
  bool BuildPlacements(u32 type, const Array<P>& placements, u32& next, Array<MeshInstanceList<T>*>& lists,
                       f64 start);

  s32 m_id[2] = {0, 0};
  RsRef<ObjectData> m_resource;
  const ObjectData* m_data = nullptr;
  bool m_pinned = false;
  Clump* m_clump = nullptr;
  Array<MeshInstanceList<MeshInstance>*> m_meshLists{kMEMTAG_SceneGraph};
  Array<MeshInstanceList<FoliageMeshInstance>*> m_foliageLists{kMEMTAG_SceneGraph};
  u32 m_value = 0;
  u8 m_built = 0;
  vec3 m_origin{0.0f, 0.0f, 0.0f};
  Box3 m_bounds;
  std::atomic<s32> m_refs{1};
  u32 m_resumeType = 0;
  u32 m_resumeMesh = 0;
  u32 m_resumeFoliage = 0;
  u8 m_suspended = 0;
};
