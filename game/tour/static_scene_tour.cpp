// The level's static scene: at the end of the run, the static objects the
// tile manager and the object scopes placed in the scene graph (through
// its scene commands), the object caches built from their object data
// (placed meshes and trees), and what the last frame drawn took from them:
// the caches it prepared and its static and dynamic snapshots.
#include <cstdio>

#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "platform/thread.h"
#include "render/scene/objects/object_cache.h"
#include "render/scene/scene_graph.h"

namespace {

class StaticSceneTourStep : public TourStep {
public:
  const char* GetName() const override { return "static scene"; }
  void OnFinishing(TourContext& context) override {
    SceneGraph* scene = SceneGraph::Get();
    if (scene == nullptr) return;
    // The last frame submitted gets its chance to be drawn first.
    for (int i = 0; i < 200 && !scene->IsIdle(); ++i) plat::SleepMs(1);
    u32 instances = 0;
    // The render thread owns the lists; it is parked while we hold the
    // device.
    scene->AcquireDevice();
    // What the game thread queued is applied in full, so the counts do not
    // depend on how far the render thread's per-frame budget got.
    for (int pass = 0; pass < 100000 && !scene->GetQueuedCommands().IsEmpty(); ++pass) scene->ProcessCommands(true);
    const Array<StaticSceneObject*>& objects = scene->GetStaticObjects();
    u32 withCache = 0;
    for (const StaticSceneObject* object : objects) {
      if (object->cache == nullptr) continue;
      ++withCache;
      instances += object->cache->GetInstanceCount();
    }
    for (const ObjectCache* cache : scene->GetSharedCaches()) instances += cache->GetInstanceCount();
    const u32 objectCount = objects.Count();
    const u32 shared = scene->GetSharedCaches().Count();
    scene->ReleaseDevice();
    std::fprintf(context.out,
                 "Static scene: %u static objects (%u with an object cache), %u shared caches, %u object caches built "
                 "holding %u instances; the last frame drew from %u caches: %u static and %u dynamic snapshots\n",
                 objectCount, withCache, shared, scene->GetCachesBuilt(), instances, scene->GetLastFrameCacheCount(),
                 scene->GetLastStaticSnapshotCount(), scene->GetLastDynamicSnapshotCount());
  }
};

}  // namespace

TourStep* MakeStaticSceneTourStep() { return new StaticSceneTourStep(); }
