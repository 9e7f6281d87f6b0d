// The frame build's worker jobs for render components and particle
// systems: RenderMeshUpdateTask culls groups of 32 mesh render components
// and chooses their levels of detail and shadow flags on the "Render"
// pool, then adds their dynamic snapshots to the frame on the game thread;
// ParticleRequestRenderTask asks the particle back end, for groups of 16
// systems, which are drawn, and adds their snapshots.
//
// RenderComponent is what a mesh render component tells the build (the
// mesh render component of the effects layer implements it; the scene
// graph cannot see that layer).
//
// Tasks live in frame memory and end with the frame; ScheduleRenderMesh-
// Updates and ScheduleParticleRenderRequests add them to the frame's first
// dispatcher, and the build finishes that dispatcher before it returns.
// Threads: run steps on the workers (they write only their own results),
// finish steps on the game thread. Failures: frame memory that cannot grow
// makes no task (the components still synchronise their transforms).
#pragma once

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/threads/task_dispatcher.h"
#include "core/types.h"
#include "render/scene/frame/render_snapshot.h"

class ParticleSystemInstance;
class SceneFrame;
class TextureSet;

class RenderComponent {
public:
  enum : u32 {
    kFlagHasBounds = 1u << 16,
    kFlagCastsShadows = 1u << 27,
    kFlagFollowsAttachments = 1u << 30,
  };
  // The world "of the owning entity".
  static constexpr s32 kOwnersWorld = 4;

  virtual ~RenderComponent() = default;
  // The per-frame start, before the components are grouped.
  virtual void BeginFrame() {}
  // Copies the transform into the world matrix when it changed; true then.
  virtual bool SyncTransform() = 0;
  virtual bool IsVisible() const = 0;
  // The last attachment with render data of its own (components that
  // follow their attachments measure their distance from it); null: none.
  virtual RenderComponent* FindAttachmentSource() { return nullptr; }
  // The simulation world of the owning entity.
  virtual s32 GetOwnerWorld() const { return 0; }
  // True when the component's transform hangs on a parent entity that
  // still lives.
  virtual bool HasLiveParent() const { return false; }
  // The animation level-of-detail word of the topmost owner's skeleton and
  // the skeleton's level count; null when unskinned.
  virtual u8* GetSkeletonAnimationLOD(u32& levels) { return (void)levels, nullptr; }
  // What AddDynamicMesh reads.
  virtual RenderMeshSource GetMeshSource() = 0;

  u32 flags = 0;
  Sphere worldSphere;
  Box3 worldBox;
  Capsule sweptCapsule;
  s32 world = 0;
  s32 visualType = 0;
  u32 meshSetLODCount = 0;
  bool keepsSkeletonLOD = false;
};

// Result bytes: LOD << 4 | shadow << 1 | visible; 4: outside every
// visibility region.
constexpr u8 kRenderResultCulled = 4;

class RenderMeshUpdateTask {
public:
  static constexpr u32 kGroupSize = 32;

  // Fills the record and adds it to the frame's first dispatcher.
  RenderMeshUpdateTask(u32 count, SceneFrame* frame, RenderComponent** components);

  void Run(TaskDispatcher::ThreadTask* task);
  void Finish(TaskDispatcher* dispatcher, TaskDispatcher::ThreadTask* task);

  SceneFrame* frame;
  RenderComponent** components;
  u32 count;
  u8 results[kGroupSize] = {};
  TaskInstance<RenderMeshUpdateTask> task{this, &RenderMeshUpdateTask::Run, &RenderMeshUpdateTask::Finish};
};

class ParticleRequestRenderTask {
public:
  static constexpr u32 kGroupSize = 16;

  ParticleRequestRenderTask(u32 count, SceneFrame* frame, ParticleSystemInstance** systems);

  void Run(TaskDispatcher::ThreadTask* task);
  void Finish(TaskDispatcher* dispatcher, TaskDispatcher::ThreadTask* task);

  SceneFrame* frame;
  u32 count;
  ParticleSystemInstance** systems;
  u32 acceptedCount = 0;
  ParticleSystemInstance* accepted[kGroupSize] = {};
  TaskInstance<ParticleRequestRenderTask> task{this, &ParticleRequestRenderTask::Run,
                                               &ParticleRequestRenderTask::Finish};
};

// True when the box touches one of the regions.
bool InAnyVisibilityRegion(const Array<Box3>& regions, const Box3& box);

// The overriding count of callers that want skeletons kept at their level
// (while above 0, components that keep their skeleton LOD are left alone).
extern s32 g_skeletonLODOverrides;

// Groups the components into update tasks for the frame (none without a
// frame or frame memory), after each has started its frame and
// synchronised its transform. Returns the first of `count` consecutive
// tasks in frame memory, or null.
RenderMeshUpdateTask* ScheduleRenderMeshUpdates(SceneFrame* frame, Array<RenderComponent*>& components, u32& count);
// Groups the systems into request tasks of 16, the same way.
ParticleRequestRenderTask* ScheduleParticleRenderRequests(SceneFrame& frame, Array<ParticleSystemInstance*>& systems,
                                                          u32& count);
