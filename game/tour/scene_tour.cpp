// The scene graph: at start, how its render front end is set up (the
// render thread, the "Render" pool with its task dispatchers, the shadow
// atlas); at the end, the colour the last frame built clears to (the fog
// colour of the climate's blend under its light scale), the frames the
// game thread built and the render thread drew and presented, those the
// frame budget skipped, and the median time from a frame's build to its
// presentation, the frame-memory peak against the region size with the
// allocations the last frame dropped (a "Graphics:" line: which frames were
// built follows the machine's speed), and the last frame's view (position,
// planes, size factor). The "Graphics:" end line depends on the machine's timing, so it is a
// "Graphics:" line, which paced runs do not compare. While the level runs
// the step binds one mesh instance to each sample mesh set (houses, trees,
// the player), asks for its finest level and makes it current, and prints
// what the sets hold and what residency counts; at shutdown it lets them
// go, and at the very end it prints the mesh sets still loaded, the
// texture sets still held and the residency counts, all back to zero.
#include <cstdio>
#include <memory>
#include <vector>

#include "core/threads/task_dispatcher.h"
#include "core/threads/worker_pool.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "platform/thread.h"
#include "render/device/texture.h"
#include "render/scene/frame/frame_memory.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/mesh_instance.h"
#include "render/scene/mesh_set.h"
#include "render/scene/scene_graph.h"
#include "render/scene/texture_set.h"
#include "render/scene/visual_type.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

u32 LoadedMeshSets() {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr || MeshSetTypeDescriptor()->TypeIndex == kRsNoType) return 0;
  u32 count = 0;
  table->ForEachInstance(
      MeshSetTypeDescriptor(),
      [](void* context, const RsTypeDescriptor*, void*, RsFile*, u32, u32) { ++*static_cast<u32*>(context); },
      &count, true);
  return count;
}

class SceneTourStep : public TourStep {
public:
  const char* GetName() const override { return "scene"; }
  void OnStarted(TourContext& context) override {
    if (const VisualTypeDefinitions* types = GetVisualTypeDefinitions()) LogVisualTypes(*types);
    SceneGraph* scene = SceneGraph::Get();
    if (scene == nullptr) return;
    std::fprintf(context.out, "Scene: render thread %s", scene->IsRenderThreadRunning() ? "running" : "not running");
    if (const ThreadPool* pool = scene->GetRenderPool())
      std::fprintf(context.out, ", pool \"%s\" with %d workers", pool->Name(), pool->WorkerCount());
    std::fprintf(context.out, ", dispatchers");
    for (u32 i = 0; i < SceneGraph::kDispatcherCount; ++i)
      if (const TaskDispatcher* dispatcher = scene->GetDispatcher(i))
        std::fprintf(context.out, " (%d, %d, %d)", dispatcher->Group(), dispatcher->Queue(), dispatcher->BatchSize());
    if (const Texture* atlas = scene->GetShadowMap())
      std::fprintf(context.out, ", shadow atlas %ux%u", u32(atlas->width), u32(atlas->height));
    std::fprintf(context.out, "\n");
    BindSampleMeshSets(context);
  }
  void OnFinishing(TourContext& context) override {
    m_instances.clear();
    SceneGraph* scene = SceneGraph::Get();
    if (scene == nullptr) return;
    // The last frame submitted gets its chance to be drawn first.
    for (int i = 0; i < 200 && !scene->IsIdle(); ++i) plat::SleepMs(1);
    const f32* clear = scene->GetLastClearColor();
    std::fprintf(context.out, "Scene: the last frame built clears to (%.3f, %.3f, %.3f)\n", clear[0], clear[1],
                 clear[2]);
    // The peak is the largest of every frame the run built, and which
    // frames of the walk were built follows the machine's speed: a
    // "Graphics:" line, which paced runs do not compare.
    const FrameMemoryStats memory = GetFrameMemoryStats();
    std::fprintf(context.out,
                 "Graphics: frame memory peak %u of %u bytes per frame region, %u allocations dropped in the last "
                 "frame\n",
                 memory.peak, FrameMemory::kRegionSize, memory.lastDropped);
    const SceneView& view = scene->GetLastView();
    std::fprintf(context.out, "Scene: the last frame's view at (%.3f, %.3f, %.3f), near %.3f, far %.1f, size factor %.6f\n",
                 view.position.x, view.position.y, view.position.z, view.nearPlane, view.farPlane, view.sizeFactor);
    std::fprintf(context.out,
                 "Graphics: scene frames %u built, %u drawn, %u presented, %u skipped by the budget, median "
                 "latency %.2f ms\n",
                 scene->GetFramesBuilt(), scene->GetFramesDrawn(), scene->GetFramesPresented(),
                 scene->GetFramesSkipped(), scene->GetMedianLatency() * 1000.0f);
    std::fprintf(context.out, "Graphics: %u world frames drawn and presented in %.2f ms each on average, %.2f ms the slowest\n",
                 scene->GetWorldDrawCount(), scene->GetMeanWorldDrawTime() * 1000.0f,
                 scene->GetSlowestWorldDrawTime() * 1000.0f);
  }
  // One instance per sample set, its finest level requested and current.
  void BindSampleMeshSets(TourContext& context) {
    static const char* const kSets[] = {"Props/Suburbs/House", "Props/Suburbs/Tree", "Characters/Vessa/Vessa"};
    if (!HasResidencyManager() || Rs_InstanceMgr::Get() == nullptr || MeshSetTypeDescriptor()->TypeIndex == kRsNoType)
      return;
    for (const char* name : kSets) {
      const RsRef<MeshSet> ref(ResolveResourceIdLocked(name, MeshSetTypeDescriptor()));
      const MeshSet* set = GetMeshSet(ref);
      if (set == nullptr) {
        std::fprintf(context.out, "Scene: mesh set %s is missing\n", name);
        continue;
      }
      auto instance = std::make_unique<MeshInstance>();
      instance->SetMeshSet(ref);
      instance->SetLOD(0);
      instance->ApplyLOD(0);
      std::fprintf(context.out,
                   "Scene: mesh set %s: %u levels, visual type %u, box (%.2f, %.2f, %.2f) to (%.2f, %.2f, %.2f), "
                   "level 0 holds %u material(s)\n",
                   name, u32(set->lodCount), u32(set->visualType), set->boundingBox.min.x, set->boundingBox.min.y,
                   set->boundingBox.min.z, set->boundingBox.max.x, set->boundingBox.max.y, set->boundingBox.max.z,
                   instance->GetCurrentTextureSet()->Count());
      m_instances.push_back(std::move(instance));
    }
    // The texture sets held at this point are not said: the level's own
    // meshes take theirs as the loading threads deliver them, so the count
    // here follows the loaders' timing (the end's line gives the total).
    std::fprintf(context.out,
                 "Scene: %zu mesh instances bound; residency: %u resources and %u mesh-set levels referenced\n",
                 m_instances.size(), ResidencyManager::GetReferencedRowCount(),
                 ResidencyManager::GetReferencedLevelCount());
  }
  void OnEnded(TourContext& context) override {
    if (!HasResidencyManager()) return;
    std::fprintf(context.out,
                 "Scene: %u mesh sets loaded, %u texture sets held (%u in the table); residency: %u resources and "
                 "%u mesh-set levels referenced\n",
                 LoadedMeshSets(), TextureSet::GetHeldCount(), TextureSet::GetTableCount(),
                 ResidencyManager::GetReferencedRowCount(), ResidencyManager::GetReferencedLevelCount());
  }

private:
  std::vector<std::unique_ptr<MeshInstance>> m_instances;
};

}  // namespace

TourStep* MakeSceneTourStep() { return new SceneTourStep; }
