/*
 * Culls mesh render components and particle systems in groups and turns the results into frame
 * snapshots. The two Schedule functions split an array with MakeTasks, and each task's constructor
 * hands the task to the frame's dispatcher or, when there is none, runs it on the spot. Run tests
 * one group and keeps its results inside the task; Finish reads them and adds the snapshots to the
 * frame. The tasks point into the caller's arrays, so those must not move or shrink until the
 * finish steps are done.
 */
#include "render/scene/frame/render_mesh_tasks.h"

#include <algorithm>
#include <new>

#include "core/math/frustum.h"
#include "core/math/occluder.h"
#include "render/environment/particle_system_instance.h"
#include "render/scene/frame/mesh_culling.h"
#include "render/scene/particles/particle_snapshot.h"
#include "render/scene/residency_manager.h"
#include "render/scene/scene_frame.h"
#include "render/scene/visual_type.h"

s32 g_skeletonLODOverrides = 0;

// The comparisons are inclusive, so boxes that only share a face count as touching. An empty list
// gives false, which is why callers check Count() first: without that check a frame with no
// regions would cull everything.
bool InAnyVisibilityRegion(const Array<Box3>& regions, const Box3& box) {
  for (const Box3& r : regions)
    if (r.min.x <= box.max.x && box.min.x <= r.max.x && r.min.y <= box.max.y && box.min.y <= r.max.y &&
        r.min.z <= box.max.z && box.min.z <= r.max.z)
      return true;
  return false;
}

namespace {

s32 LevelFor(s32 type, f32 size, f32 distance) {
  const VisualTypeDefinitions* table = GetVisualTypeDefinitions();
  if (table == nullptr) return 0;
  return table->SelectLOD(type, ToFixedKey(size), ToFixedKey(distance));
}

// The world a component is drawn with.
s32 DrawnWorld(const RenderComponent& component) {
  return component.world == RenderComponent::kOwnersWorld ? component.GetOwnerWorld() : component.world;
}

// The frame's two occlusion tests of a particle system's bounds.
bool OutsideEveryRegion(const void* frame, const Box3& box) {
  const Array<Box3>& regions = static_cast<const SceneFrame*>(frame)->visibilityRegions;
  return regions.Count() != 0 && !InAnyVisibilityRegion(regions, box);
}
bool HiddenByOccluder(const void* frame, const Box3& box) {
  return static_cast<const SceneFrame*>(frame)->IsBoxOccluded(box);
}

// To the frame's first dispatcher; a frame without one runs the task and
// its finish here and now.
void AddFrameTask(SceneFrame& frame, TaskDispatcher::ThreadTask& task) {
  // With a dispatcher the task is only queued here. Without one, its results and snapshots exist
  // before this returns, so each group finishes before MakeTasks builds the next.
  if (TaskDispatcher* dispatcher = frame.dispatchers[0]) {
    dispatcher->AddTask(&task);
    return;
  }
  task.Run(nullptr);
  task.Complete(nullptr);
}

template <class Task, class Item>
Task* MakeTasks(SceneFrame& frame, Item** items, u32 n, u32& count) {
  count = 0;
  // Rounds up so that a partly filled last group gets its own task: 70 components in groups of 32
  // need (70 + 31) / 32 = 3 tasks, holding 32, 32 and 6.
  const u32 needed = (n + Task::kGroupSize - 1) / Task::kGroupSize;
  if (needed == 0) return nullptr;
  void* block = frame.AllocateFrameMemory(sizeof(Task) * needed);
  if (block == nullptr) return nullptr;
  Task* tasks = static_cast<Task*>(block);
  for (u32 i = 0; i < needed; ++i) {
    const u32 first = i * Task::kGroupSize;
    // The constructor registers the task member, which points back at its task, so the object must
    // be built in its final place and never be moved.
    new (&tasks[i]) Task(std::min(Task::kGroupSize, n - first), &frame, items + first);
  }
  count = needed;
  return tasks;
}

}  // namespace

RenderMeshUpdateTask::RenderMeshUpdateTask(u32 n, SceneFrame* owner, RenderComponent** first)
    : frame(owner), components(first), count(n) {
  AddFrameTask(*frame, task);
}

void RenderMeshUpdateTask::Run(TaskDispatcher::ThreadTask*) {
  const SceneView& view = frame->cullingView;
  for (u32 i = 0; i < count; ++i) {
    RenderComponent& c = *components[i];
    if (frame->visibilityRegions.Count() != 0 && !InAnyVisibilityRegion(frame->visibilityRegions, c.worldBox)) {
      results[i] = kRenderResultCulled;
      continue;
    }
    RenderComponent* source = &c;
    if (c.flags & RenderComponent::kFlagFollowsAttachments)
      if (RenderComponent* attached = c.FindAttachmentSource()) source = attached;
    // Distance and size come from the attachment when the component follows one, so its level of
    // detail matches what is really seen.
    const f32 d = (view.position - source->worldSphere.centre).Length();
    const f32 size = ScreenDiagonalFraction(d, source->worldSphere.radius, view.sizeFactor);
    const Occluder* occluders = frame->occluders.Data();
    const u32 occluderCount = frame->occluders.Count();
    // The frustum test uses the source's box, but the occluder test uses the component's own.
    const bool visible = c.IsVisible() && source->IsVisible() && (source->flags & RenderComponent::kFlagHasBounds) &&
                         Frustum::TestBox(view.worldFrustum, source->worldBox) &&
                         !AnyOccluderHidesBox(occluders, occluderCount, c.worldBox);
    // Tested apart from visibility, on the swept capsule instead of the source's box, so a
    // component that is out of view can still cast a shadow into it.
    const bool shadow =
        (c.flags & RenderComponent::kFlagCastsShadows) && Frustum::TestCapsule(view.worldFrustum, c.sweptCapsule) &&
        !AnyOccluderHidesCapsule(occluders, occluderCount, c.sweptCapsule) &&
        !AnyOccluderHidesBox(frame->shadowOccluders.Data(), frame->shadowOccluders.Count(), c.worldBox);
    // The level must fit the upper four bits of the result byte. Level 3, visible and casting a
    // shadow, gives 3 << 4 | 2 | 1 = 51; bit 2 stays clear, so no such byte can equal
    // kRenderResultCulled.
    const s32 lod = std::clamp(LevelFor(c.visualType, size, d), 0, 15);
    results[i] = u8(lod << 4 | (shadow ? 2 : 0) | (visible ? 1 : 0));
  }
}

void RenderMeshUpdateTask::Finish(TaskDispatcher*, TaskDispatcher::ThreadTask*) {
  // Gathers the texture demand of the whole group, so that the residency manager is called once
  // per task at most.
  Array<TextureSet* const*> demand(kMEMTAG_SceneGraph);
  for (u32 i = 0; i < count; ++i) {
    RenderComponent& c = *components[i];
    const u8 result = results[i];
    const bool drawsWorld = frame->options.IsWorldVisible(DrawnWorld(c));
    DynamicMeshSnapshot* snapshot = nullptr;
    if (drawsWorld) {
      const bool culled = result == kRenderResultCulled;
      const bool visible = !culled && (result & 1) != 0;
      const bool shadow = !culled && (result & 2) != 0;
      snapshot = frame->AddDynamicMesh(c.GetMeshSource(), culled, visible, shadow, culled ? 0 : result >> 4,
                                       frame->cullingView, demand);
    }
    // From here on only components without a snapshot remain: their world is not drawn or
    // AddDynamicMesh returned none.
    if (snapshot != nullptr) continue;
    if (c.keepsSkeletonLOD && g_skeletonLODOverrides > 0) continue;
    // Unseen characters animate at the coarsest level their mesh set has,
    // as far as their skeleton goes.
    u32 levels = 0;
    u8* animationLOD = c.HasLiveParent() ? nullptr : c.GetSkeletonAnimationLOD(levels);
    // Both counts become last indices and the smaller wins: 4 mesh levels and 3 skeleton levels
    // give min(3, 2) = 2. The checks before it keep either subtraction from wrapping below zero.
    if (animationLOD != nullptr && c.meshSetLODCount > 1 && levels > 0)
      *animationLOD = u8(std::min(c.meshSetLODCount - 1, levels - 1));
  }
  if (demand.Count() != 0) ResidencyManager::UpdateTextureDetail(demand.Data(), demand.Count());
}

ParticleRequestRenderTask::ParticleRequestRenderTask(u32 n, SceneFrame* owner, ParticleSystemInstance** first)
    : frame(owner), count(n), systems(first) {
  AddFrameTask(*frame, task);
}

void ParticleRequestRenderTask::Run(TaskDispatcher::ThreadTask*) {
  ParticleOcclusionTests occlusion;
  occlusion.tests[0] = &OutsideEveryRegion;
  occlusion.tests[1] = &HiddenByOccluder;
  occlusion.context = frame;
  for (u32 i = 0; i < count; ++i) {
    ParticleSystemInstance* system = systems[i];
    if (!frame->options.IsWorldVisible(system->WorldIndex)) continue;
    // The accepted array cannot overflow, since a group holds at most kGroupSize systems and each
    // is added once at most.
    if (system->UpdateVisibility(frame->cullingView.position, &frame->cullingView.worldFrustum,
                                 &frame->cullingView.worldToClip, &occlusion))
      accepted[acceptedCount++] = system;
  }
}

void ParticleRequestRenderTask::Finish(TaskDispatcher*, TaskDispatcher::ThreadTask*) {
  // Each drawable system's snapshot copies what its draw needs from the
  // instance now, while the game thread holds it still.
  for (u32 i = 0; i < acceptedCount; ++i) {
    if (!accepted[i]->RequestTextures()) continue;
    if (ParticleSnapshot* snapshot = frame->CreateParticleSnapshot(accepted[i]))
      snapshot->Prepare(*frame, frame->renderView, nullptr, frame->memory);
  }
}

RenderMeshUpdateTask* ScheduleRenderMeshUpdates(SceneFrame* frame, Array<RenderComponent*>& components, u32& count) {
  count = 0;
  // Every component begins its frame before the first one synchronises its transform. Both loops
  // come before the null check, so transforms stay current even when no frame is built.
  for (RenderComponent* component : components) component->BeginFrame();
  for (RenderComponent* component : components) component->SyncTransform();
  if (frame == nullptr) return nullptr;
  return MakeTasks<RenderMeshUpdateTask>(*frame, components.Data(), components.Count(), count);
}

ParticleRequestRenderTask* ScheduleParticleRenderRequests(SceneFrame& frame, Array<ParticleSystemInstance*>& systems,
                                                          u32& count) {
  return MakeTasks<ParticleRequestRenderTask>(frame, systems.Data(), systems.Count(), count);
}
