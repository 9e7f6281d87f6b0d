/*
 * Carries a frame's local lights from scene objects to shader constants. AddLight turns light
 * objects into records in two frame arrays, BuildLightTree files the point lights' indices in a
 * quadtree, ComputeLocalLights spreads the snapshots over dispatcher jobs that write each
 * snapshot's choice, and BindSnapshotLights looks the chosen indices up again for drawing. Lights
 * are named by index, so the record arrays must keep their order until the last bind. Jobs read
 * the shared records and tree and write their own snapshots, so the dispatcher has to finish
 * before a snapshot's lights are read.
 */
#include "render/scene/lights/local_lights.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/containers/quad_tree.h"
#include "core/math/frustum.h"
#include "core/memory/memory.h"
#include "core/threads/task_dispatcher.h"
#include "object/reflection/rtti_type.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/environment/co_light.h"
#include "render/scene/frame/light_record.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/lights/volume_tests.h"
#include "render/scene/scene_frame.h"
#include "resource/handles/rs_handle.h"

// One light job: up to 64 snapshots of one list, lit with the frame's
// lights.
struct SceneFrame::LocalLightsTask {
  // One of the two lists is null; Run takes the other.
  LocalLightsTask(SceneFrame* owner, StaticMeshSnapshot* const* statics, DynamicMeshSnapshot* const* dynamics,
                  u32 n)
      : frame(owner), staticList(statics), dynamicList(dynamics), count(n) {}
  // The embedded task is built with this object's address, so a copy would carry a task that
  // points at the original.
  LocalLightsTask(const LocalLightsTask&) = delete;
  LocalLightsTask& operator=(const LocalLightsTask&) = delete;

  void Run(TaskDispatcher::ThreadTask*);

  TaskInstance<LocalLightsTask> task{this, &LocalLightsTask::Run, nullptr};
  SceneFrame* frame;
  // Both lists point into the frame's own snapshot arrays, which must not grow or move while the
  // job is queued.
  StaticMeshSnapshot* const* staticList;
  DynamicMeshSnapshot* const* dynamicList;
  u32 count;
};

// The frame's light jobs, constructed in place in room reserved once per
// frame, so a job never moves while a worker runs it.
struct LocalLightJobs {
  // Raw memory of which only the first count entries are constructed; capacity tells how many
  // would fit.
  SceneFrame::LocalLightsTask* items = nullptr;
  u32 count = 0;
  u32 capacity = 0;

  ~LocalLightJobs() {
    Clear();
    MemDelete(items);
  }
  void Clear() {
    // The jobs were built with placement new, so their destructors are called by hand and the
    // block is kept for the next frame.
    for (u32 i = 0; i < count; ++i) items[i].~LocalLightsTask();
    count = 0;
  }
  // Empties the list and makes room for n jobs; false when memory fails.
  bool Reserve(u32 n) {
    // Old jobs are destroyed first because a larger block starts empty: nothing is moved across
    // from the old one.
    Clear();
    if (n <= capacity) return true;
    void* block = MemNew(sizeof(SceneFrame::LocalLightsTask) * n, kMEMTAG_SceneGraph);
    // On failure the old block and its capacity stay, so the scheduler can still fill that smaller
    // room.
    if (block == nullptr) return false;
    MemDelete(items);
    items = static_cast<SceneFrame::LocalLightsTask*>(block);
    capacity = n;
    return true;
  }
};

namespace {

bool LocalLightFinite(f32 value) { return std::isfinite(value); }
bool LocalLightFinite(const vec3& v) { return v.IsFinite(); }

// Empties every node's item list; the nodes stay for the next frame.
void ClearLightTreeItems(QuadTree& tree) {
  for (u32 node = 0; node < tree.NodeCount(); ++node) {
    // Held by reference, so the loop sees the list shrink with each removal; taking the last item
    // leaves the order of the others alone.
    const Array<void*>& items = tree.Items(u16(node));
    while (!items.IsEmpty()) tree.RemoveItem(u16(node), items[items.Count() - 1]);
  }
}

// The frame's lights for one snapshot, within the quality switches.
void LightOneSnapshot(RenderSnapshot& snapshot, const SceneFrame& frame) {
  const LocalLightState& state = frame.localLights;
  // A switched-off kind is passed as a count of zero, which makes the choice skip it although its
  // records are still in the frame.
  const u32 points = state.pointLightsOn ? frame.pointLights.Count() : 0;
  const u32 projected = state.projectedLightsOn ? frame.projectedLights.Count() : 0;
  AssignLocalLights(snapshot, frame.pointLights.Data(), points, frame.projectedLights.Data(), projected, state.tree);
}

bool ProjectedRecordFinite(const ProjectedLightRecord& r) {
  return LocalLightFinite(r.position) && LocalLightFinite(r.colour) && LocalLightFinite(r.intensity) &&
         LocalLightFinite(r.projection) && LocalLightFinite(r.farDistance) && LocalLightFinite(r.nearDistance) &&
         LocalLightFinite(r.worldBox.min) && LocalLightFinite(r.worldBox.max);
}

}  // namespace

// --- LocalLightState ------------------------------------------------------------------

LocalLightState::LocalLightState() = default;

// LocalLightJobs is only declared in the header, so its deletion must stay here, where its
// destructor is known.
LocalLightState::~LocalLightState() {
  delete jobs;
  delete tree;
}

void LocalLightState::Reset() {
  if (tree != nullptr) ClearLightTreeItems(*tree);
  if (jobs != nullptr) jobs->Clear();
  // The cached words are indices into this frame's light arrays; in the next frame the same index
  // may name another light, and a stale match would skip a needed bind.
  for (s32& word : cachedSet) word = -1;
  dispatcher = nullptr;
}

u32 LocalLightState::JobCount() const { return jobs != nullptr ? jobs->count : 0; }
u32 LocalLightState::JobCapacity() const { return jobs != nullptr ? jobs->capacity : 0; }
// A job number past the end answers 0. The last job of a list can be short: 130 static snapshots
// make jobs of 64, 64 and 2.
u32 LocalLightState::JobSnapshotCount(u32 job) const {
  return jobs != nullptr && job < jobs->count ? jobs->items[job].count : 0;
}

// --- the choice ---------------------------------------------------------------------

bool PointLightReachesBox(const vec3& position, f32 radius, const Box3& box) {
  // A position or box that is not a number (or infinite) would vanish in
  // the distances below (the maxima drop a NaN): it reaches nothing.
  if (!std::isfinite(position.x + position.y + position.z + box.min.x + box.min.y + box.min.z + box.max.x +
                     box.max.y + box.max.z))
    return false;
  // A radius that is not a number makes r2 one too, and the comparisons below then fail.
  const f32 r2 = radius * radius;
  // At most one of the two maxima is above zero, so the sum is the gap between point and box on
  // this axis, 0 inside its span. With x = 0, a box from 3 to 5 and radius 5, the gap is 3 and x2
  // is 9 against 25.
  const f32 dx = std::max(0.0f, box.min.x - position.x) + std::max(0.0f, position.x - box.max.x);
  const f32 x2 = dx * dx;
  // Written as "reaches" so that a value that is not a number fails.
  if (!(x2 <= r2)) return false;
  const f32 dy = std::max(0.0f, box.min.y - position.y) + std::max(0.0f, position.y - box.max.y);
  const f32 xy2 = x2 + dy * dy;
  // With a y gap of 4 the example reaches 9 + 16 = 25, which still passes; any z gap then fails
  // the last test.
  if (!(xy2 <= r2)) return false;
  const f32 dz = std::max(0.0f, box.min.z - position.z) + std::max(0.0f, position.z - box.max.z);
  return xy2 + dz * dz <= r2;
}

bool AssignLocalLights(RenderSnapshot& object, const PointLightRecord* pointLights, u32 pointLightCount,
                       const ProjectedLightRecord* projectedLights, u32 projectedLightCount,
                       const QuadTree* lightGrid) {
  if ((object.flags & kLIGHTS_Pending) == 0) return (object.flags & kLIGHTS_Found) != 0;
  // Cleared before the choice, so a second call for the same snapshot returns the stored answer
  // instead of choosing again.
  object.flags &= ~kLIGHTS_Pending;
  SnapshotLights& lights = object.lights;
  lights = SnapshotLights();
  const u32 flags = object.flags;
  const Box3& box = object.worldBox;
  const bool staticOnlyAllowed = (flags & kLIGHTS_StaticOnlyAllowed) != 0;
  // The first mask has several bits, and one of them is enough. The forward bit opens the point
  // lights but not the projected ones further down.
  const bool receives = (flags & (kLIGHTS_Receives | kLIGHTS_ReceivesForward)) != 0;
  u32 taken = 0;
  // Tries one light and inserts it in the sorted list of at most four. It does not look for
  // duplicates, so the caller must offer a light once.
  auto consider = [&](u32 index) {
    if (index >= pointLightCount || !receives) return;
    const PointLightRecord& light = pointLights[index];
    if (light.staticOnly && !staticOnlyAllowed) return;
    if (!PointLightReachesBox(light.position, light.outerRadius, box)) return;
    u32 place = 0;
    // Lower priority numbers come first. With priorities 1 and 3 held, a light of priority 2
    // passes the 1, stops at the 3 and takes place 1. On a full tie the newcomer goes in front, so
    // the order in which lights are offered matters.
    while (place < taken) {
      const PointLightRecord& held = pointLights[lights.point[place]];
      if (held.priority > light.priority ||
          (held.priority == light.priority && held.secondaryOrder >= light.secondaryOrder))
        break;
      ++place;
    }
    // Four lights are held and all of them come before this one.
    if (place >= 4) return;
    // Shifts from the back so that no entry is overwritten before it is copied. When the list is
    // full the shift starts at 3, which drops the old last entry.
    for (u32 k = (taken < 4 ? taken : 3); k > place; --k) lights.point[k] = lights.point[k - 1];
    lights.point[place] = s32(index);
    if (taken < 4) ++taken;
  };
  if (pointLightCount != 0 && receives) {
    if (lightGrid != nullptr) {
      InlineArray<void*, kLocalLightCandidates> candidates(kMEMTAG_Container);
      lightGrid->QueryRect(box.min.x, box.min.z, box.max.x, box.max.z, candidates);
      // The items are light indices stored as pointers, so a null item is light 0 and must not be
      // skipped as empty.
      for (void* item : candidates) consider(u32(reinterpret_cast<uintptr_t>(item)));
    } else {
      for (u32 i = 0; i < pointLightCount; ++i) consider(i);
    }
  }
  // Point lights get this check inside PointLightReachesBox; the frustum test has to be guarded
  // here.
  const bool boxFinite = box.min.IsFinite() && box.max.IsFinite();
  if ((flags & kLIGHTS_Receives) != 0 && boxFinite) {
    for (u32 j = 0; j < projectedLightCount; ++j) {
      const ProjectedLightRecord& light = projectedLights[j];
      if (light.staticOnly && !staticOnlyAllowed) continue;
      if (!Frustum::TestBox(light.frustum, box)) continue;
      // The first match ends the search, so the order in which AddLight stored the projected
      // lights decides between overlapping ones.
      lights.projected[0] = s32(j);
      // The texture row is kept beside the index so that the cache comparison in
      // BindSnapshotLights covers both.
      lights.projected[1] = s32(light.texture.Row());
      break;
    }
  }
  const bool found = taken != 0 || lights.projected[0] >= 0;
  if (found)
    object.flags |= kLIGHTS_Found;
  else
    object.flags &= ~kLIGHTS_Found;
  return found;
}

// The shared helper fills the array first; the last component is then replaced by the cone's
// radius at its far end.
void ProjectedLightVolumeAttenuation(const ProjectedLightRecord& light, f32 out[4]) {
  ProjectedLightAttenuation(light, out);
  const f32 a = light.coneAngle;
  if (a > 0.0f) {
    // The cone angle is the full angle in degrees: it is halved and turned into radians. A 90
    // degree cone gives t = 1, and with far distance 10 and diameter 2 the result is (10 + 2 / 1 ×
    // 0.5) × 1 = 11. The test for a positive angle keeps t from being a zero divisor.
    const f32 t = std::tan(a * 0.5f * 0.017453292f);
    out[3] = (light.farDistance + light.diameter / t * 0.5f) * t;
  } else {
    out[3] = 0.0f;
  }
}

// Compares everything but the texture, which the caller checks itself.
bool ProjectedLightsMatch(const ProjectedLightRecord& a, const ProjectedLightRecord& b) {
  const f32 position = (a.position - b.position).LengthSquared();
  // A larger range on either side counts: the difference is taken as a
  // size, not signed.
  const f32 range = std::fabs(a.farDistance - b.farDistance);
  const f32 direction = (a.projection - b.projection).LengthSquared();
  const f32 colour = (a.colour - b.colour).LengthSquared();
  // The largest of the four differences decides. Positions 0.05 apart give 0.0025 and still match,
  // while ranges 0.05 apart do not, as the range is not squared. A NaN in the later three would
  // lose its comparison and go unnoticed, so both records must have passed ProjectedRecordFinite.
  f32 largest = position;
  if (range > largest) largest = range;
  if (direction > largest) largest = direction;
  if (colour > largest) largest = colour;
  return largest < 0.01f;
}

// --- the frame's side -----------------------------------------------------------------

LightRecord* SceneFrame::AddLight(CoLight* light) {
  // The returned pointer leads into the frame's array and goes stale if that array grows. Null
  // means that the light is not in this frame.
  if (light == nullptr) return nullptr;
  const RTTIType* type = light->GetType();
  const Box3* volumes = visibilityRegions.Data();
  const u32 volumeCount = visibilityRegions.Count();
  if (IsA(type, CoPointLight::GetStaticType())) {
    const CoPointLight& point = *static_cast<const CoPointLight*>(light);
    PointLightRecord record;
    FillPointLightRecord(point, record);
    // A light that is not a number anywhere would poison every object it
    // reaches: it is left out.
    if (!LocalLightFinite(record.position) || !LocalLightFinite(record.outerRadius) ||
        !LocalLightFinite(record.intensity) || !LocalLightFinite(record.innerIntensity) ||
        !LocalLightFinite(record.colour) || !LocalLightFinite(record.innerColour))
      return nullptr;
    if (!BoxInVisibilityVolumes(volumes, volumeCount, record.worldBox)) return nullptr;
    const u32 index = pointLights.PushBack(record);
    // An index that is not below the count is taken as a failed push.
    return index < pointLights.Count() ? &pointLights[index] : nullptr;
  }
  if (IsA(type, CoProjectedLight::GetStaticType())) {
    const CoProjectedLight& projected = *static_cast<const CoProjectedLight*>(light);
    if (!projected.enabled) return nullptr;
    ProjectedLightRecord record;
    FillProjectedLightRecord(projected, record);
    if (!ProjectedRecordFinite(record)) return nullptr;
    // Tested before the texture, so a light outside the visibility volumes does not ask for a
    // load.
    if (!BoxInVisibilityVolumes(volumes, volumeCount, record.worldBox)) return nullptr;
    if (!record.texture.IsValid()) return nullptr;
    // The light is missing from this frame; a later frame that adds it again picks it up once the
    // texture is resident.
    if (record.texture.GetIfLoaded() == nullptr) {
      record.texture.RequestLoadWithPriority(1);
      return nullptr;
    }
    // The light added first stays, and a later duplicate is dropped.
    for (const ProjectedLightRecord& other : projectedLights)
      if (other.texture == record.texture && ProjectedLightsMatch(other, record)) return nullptr;
    const u32 index = projectedLights.PushBack(record);
    return index < projectedLights.Count() ? &projectedLights[index] : nullptr;
  }
  return nullptr;
}

void SceneFrame::BuildLightTree() {
  // The origin is the tree's low corner, half its size away from the view. A view at x = 100 gives
  // -412, so the tree spans -412 to 612 on that axis.
  const f32 originX = cullingView.position.x - LocalLightState::kTreeSize * 0.5f;
  const f32 originZ = cullingView.position.z - LocalLightState::kTreeSize * 0.5f;
  QuadTree*& tree = localLights.tree;
  if (tree == nullptr) {
    tree = new (std::nothrow)
        QuadTree(kMEMTAG_SceneGraph, originX, originZ, LocalLightState::kTreeSize, LocalLightState::kTreeDepth);
    // Without a tree AssignLocalLights goes through all point lights instead, which is slower but
    // gives snapshots their lights.
    if (tree == nullptr) return;
  } else {
    // A second build in one frame starts from an empty tree as the first.
    ClearLightTreeItems(*tree);
    // Moved only after the items are gone, because they were placed by the old origin and nothing
    // here places them again.
    tree->SetOrigin(originX, originZ);
  }
  for (u32 i = 0; i < pointLights.Count(); ++i) {
    const PointLightRecord& light = pointLights[i];
    // The item is the light's index in pointLights, the number AssignLocalLights reads back from
    // the query.
    tree->UpdateItem(light.position.x, light.position.z, reinterpret_cast<void*>(uintptr_t(i)), light.outerRadius,
                     QuadTree::kNoNode);
  }
  tree->Prune(0);
}

// Runs on a worker. The scheduler cuts the lists into chunks that do not overlap, so two jobs do
// not share a list entry.
void SceneFrame::LocalLightsTask::Run(TaskDispatcher::ThreadTask*) {
  for (u32 i = 0; i < count; ++i) {
    // An array of derived pointers cannot be read as an array of base pointers, so each element is
    // converted on its own.
    RenderSnapshot* snapshot = staticList != nullptr ? static_cast<RenderSnapshot*>(staticList[i])
                                                     : static_cast<RenderSnapshot*>(dynamicList[i]);
    LightOneSnapshot(*snapshot, *frame);
  }
}

namespace {

// One list of snapshots: nothing to light clears their lit flag, no
// dispatcher lights them here, otherwise jobs of 64 go to the dispatcher.
template <class Snapshot>
void ScheduleLocalLightList(SceneFrame& frame, Array<Snapshot*>& list, LocalLightJobs& jobs) {
  const u32 n = list.Count();
  if (n == 0) return;
  // Only the pending bit is written on this path; the found bit and the light lists stay as they
  // were.
  if (frame.pointLights.IsEmpty() && frame.projectedLights.IsEmpty()) {
    for (Snapshot* snapshot : list) snapshot->flags &= ~kLIGHTS_Pending;
    return;
  }
  TaskDispatcher* dispatcher = frame.localLights.dispatcher;
  // A dispatcher without a thread pool counts as none.
  if (dispatcher == nullptr || dispatcher->Pool() == nullptr) {
    for (Snapshot* snapshot : list) LightOneSnapshot(*snapshot, frame);
    return;
  }
  for (u32 first = 0; first < n; first += LocalLightState::kSnapshotsPerJob) {
    const u32 count = n - first < LocalLightState::kSnapshotsPerJob ? n - first : LocalLightState::kSnapshotsPerJob;
    // Points into the frame's array without copying it, which is why the array must stay put until
    // the jobs are finished.
    Snapshot* const* chunk = list.Data() + first;
    if (jobs.count >= jobs.capacity) {
      // No room (the reservation failed): these snapshots are lit here.
      for (u32 i = 0; i < count; ++i) LightOneSnapshot(*chunk[i], frame);
      continue;
    }
    SceneFrame::LocalLightsTask* job;
    // Chosen at compile time because the chunk's pointer type fits only one of the two constructor
    // parameters.
    if constexpr (std::is_same_v<Snapshot, StaticMeshSnapshot>)
      job = new (&jobs.items[jobs.count]) SceneFrame::LocalLightsTask(&frame, chunk, nullptr, count);
    else
      job = new (&jobs.items[jobs.count]) SceneFrame::LocalLightsTask(&frame, nullptr, chunk, count);
    // Counted before it is queued, so the next Clear destroys it.
    ++jobs.count;
    dispatcher->AddTasks(1, &job->task, sizeof(SceneFrame::LocalLightsTask));
  }
}

}  // namespace

void SceneFrame::ComputeLocalLights() {
  // With both switches off no snapshot is touched, and the pending bits stay set.
  if (!localLights.pointLightsOn && !localLights.projectedLightsOn) return;
  if (localLights.jobs == nullptr) localLights.jobs = new (std::nothrow) LocalLightJobs();
  if (localLights.jobs == nullptr) return;
  LocalLightJobs& jobs = *localLights.jobs;
  // Jobs of an earlier call may still be queued: they are finished before
  // their room is reused.
  if (jobs.count != 0 && localLights.dispatcher != nullptr) localLights.dispatcher->Finish(true);
  const u32 snapshots = staticMeshes.Count() + dynamicMeshes.Count();
  // Each list rounds up to whole jobs by itself, so two more than the quotient is the most that
  // can be needed. With 65 static and 65 dynamic snapshots, 130 / 64 + 4 reserves 6 places for 2 +
  // 2 jobs.
  if (!jobs.Reserve(snapshots / LocalLightState::kSnapshotsPerJob + 4)) jobs.Clear();
  ScheduleLocalLightList(*this, staticMeshes, jobs);
  ScheduleLocalLightList(*this, dynamicMeshes, jobs);
  // Both lists go out as one batch. Workers may still be writing snapshots when this returns.
  if (TaskDispatcher* dispatcher = localLights.dispatcher) dispatcher->SubmitPendingBatch();
}

// --- binding ----------------------------------------------------------------------------

bool SceneFrame::BindSnapshotLights(const RenderSnapshot& snapshot, RenderContext& context) {
  // The found bit decides. Clearing also resets the cache, so the next lit snapshot binds afresh.
  if ((snapshot.flags & kSNAP_LocalLights) == 0) {
    ClearPointLights(context);
    return false;
  }
  const SnapshotLights& lights = snapshot.lights;
  s32* cached = localLights.cachedSet;
  u32 changed = 0;
  // Point and projected words are compared separately, so a change in one half leaves the other
  // half's constants alone. All -1 matches the state ClearPointLights leaves behind.
  if (std::memcmp(lights.point, cached, sizeof(lights.point)) != 0) {
    std::memcpy(cached, lights.point, sizeof(lights.point));
    // Five places for at most four lights, so the list always ends in a null pointer.
    const PointLightRecord* list[5] = {};
    u32 n = 0;
    // Words of -1 and indices outside the array are skipped, and the lights that remain close up.
    for (s32 index : lights.point)
      if (index >= 0 && u32(index) < pointLights.Count()) list[n++] = &pointLights[u32(index)];
    changed += SetObjectPointLights(context, list);
  }
  if (std::memcmp(lights.projected, cached + 4, sizeof(lights.projected)) != 0) {
    std::memcpy(cached + 4, lights.projected, sizeof(lights.projected));
    const ProjectedLightRecord* list[2] = {};
    const s32 index = lights.projected[0];
    // Without a projected light the list stays all null, and that is still passed on to replace
    // the light bound before.
    if (index >= 0 && u32(index) < projectedLights.Count()) list[0] = &projectedLights[u32(index)];
    changed += SetObjectProjectedLight(context, list);
  }
  return changed != 0;
}

s32 SceneFrame::ClearPointLights(RenderContext& context) {
  // Four floats, so that the same array serves the three- and four-component setters.
  static constexpr f32 kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  context.SetShaderBool(GetShaderVar(kSV_g_bPointLightA), false);
  context.SetShaderVec3(GetShaderVar(kSV_g_vPointLightColorA), kZero);
  context.SetShaderVec3(GetShaderVar(kSV_g_vPointLightInnerColorA), kZero);
  context.SetShaderBool(GetShaderVar(kSV_g_bPointLightB), false);
  context.SetShaderBool(GetShaderVar(kSV_g_bPointLightC), false);
  context.SetShaderBool(GetShaderVar(kSV_g_bPointLightD), false);
  context.SetShaderBool(GetShaderVar(kSV_g_bProjectedLight), false);
  context.SetShaderTexture(GetShaderVar(kSV_g_samProjectedLight), context.DefaultTexture(kDEFTEX_Black));
  context.SetShaderVec4(GetShaderVar(kSV_g_vProjectedLightColor), kZero);
  // The constants now hold no light, and the cache must say so, or a snapshot with the old set
  // would be taken as already bound.
  for (s32& word : localLights.cachedSet) word = -1;
  return -1;
}
