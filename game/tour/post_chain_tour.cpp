// The frame's finish: at the end of the level, the scene targets the frame
// draws into (size and supersampling factor), the passes the last frame's
// post-processing chain ran (bloom, tone mapping, edge filtering, the copy
// into the back buffer) with their destination targets, and the sun
// shadow cascades of that frame: each cascade's range, its light box and
// the casters drawn into it, with the shadow fade constant.
#include <cstdio>
#include <string>

#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "render/scene/frame/shadow_cascades.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"

namespace {

std::string TargetName(s32 slot) {
  if (slot == -1) return "back buffer";
  if (slot < 0) return "other";
  // Which of a bloom level's two targets a pass wrote alternates from
  // frame to frame, and how many frames were drawn follows the machine's
  // speed: the level is named, not the target.
  if (slot >= s32(kTARGET_BloomFirst) && slot <= s32(kTARGET_BloomLast))
    return "bloom level " + std::to_string((slot - s32(kTARGET_BloomFirst)) / 2 + 1);
  return "target " + std::to_string(slot);
}

class PostChainTourStep : public TourStep {
public:
  const char* GetName() const override { return "post chain"; }
  void OnFinishing(TourContext& context) override {
    SceneGraph* scene = SceneGraph::Get();
    if (scene == nullptr) return;
    // What the render thread wrote is read once it has let go of its frame.
    scene->SyncWithRenderThread();
    const SceneTargets& targets = scene->GetTargets();
    u32 width = 0, height = 0;
    targets.GetSize(true, &width, &height);
    std::fprintf(context.out, "Post chain: scene targets %ux%u, supersampling %u", width, height,
                 targets.GetSupersampling());
    const std::vector<PostPassRecord>& passes = scene->GetLastPostPasses();
    std::fprintf(context.out, ", %zu passes\n", passes.size());
    for (const PostPassRecord& pass : passes)
      std::fprintf(context.out, "  %s -> %s\n", pass.technique.c_str(), TargetName(pass.destination).c_str());
    const ShadowSetup& shadows = scene->GetLastShadows();
    if (!shadows.ready) {
      std::fprintf(context.out, "Shadow cascades: none set up\n");
      return;
    }
    const u32* casters = scene->GetLastShadowCasters();
    std::fprintf(context.out, "Shadow cascades: strength %.2f\n", shadows.strength);
    for (u32 i = 0; i <= kShadowCascades; ++i) {
      const ShadowCascade& c = shadows.cascades[i];
      std::fprintf(context.out, "  %s [%.2f, %.2f]: box %.2f deep, %.4f per band, %u culling planes", i < kShadowCascades ? "cascade" : "full",
                   c.start, c.end, c.depth, c.texelScale, c.planeCount);
      if (i < kShadowCascades) std::fprintf(context.out, ", %u casters drawn", casters[i]);
      std::fprintf(context.out, "\n");
    }
    const vec4 fade = ComputeShadowFade(shadows.splits, shadows.tuning.fadeFraction);
    std::fprintf(context.out, "  fade (%.6f, %.6f, %.2f, %.2f)\n", fade.x, fade.y, fade.z, fade.w);
  }
};

}  // namespace

TourStep* MakePostChainTourStep() { return new PostChainTourStep; }
