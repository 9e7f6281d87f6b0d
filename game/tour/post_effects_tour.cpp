// Post effects: what effects do to the whole view, the owner's look and
// the speed of time. 16 frames before the run's end the round plays the
// slow-motion effect ("Effects/SlowMotion", a time event holding the game,
// effects and arena worlds at half speed for half a second of game time,
// a second of the run; late, so that the other subjects' steps are all
// taken); in the run's last second it plays the lantern flare
// ("Effects/Props/LanternBloom": a bloom post event and a glow material
// event) on the first lantern that has a mesh to glow, so that the last
// frame shows the brighter bloom while the post event holds. At exit it
// prints the frame's post and fog values after the overrides at the
// flare's peak, the glow's weight on the lantern's meshes, and the worlds'
// time scales while the slow motion held and after it, with the steps each
// world took from the frame the slowed pace showed to the one it ended in
// (the debug world keeps its pace).
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "core/math/quat.h"
#include "core/text/name.h"
#include "effects/co_effect.h"
#include "effects/co_render_mesh.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "effects/post_event.h"
#include "render/environment/weather.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "resource/names/rs_name_resolver.h"

namespace {

// When the two effects are played, in frames before the run's end.
constexpr u32 kSlowMotionFrames = 16;
constexpr u32 kFlareFrames = 60;
constexpr u32 kWorlds = 4;

RsRef<Effect> PostTourEffect(const char* name) {
  return RsRef<Effect>(ResolveResourceIdLocked(name, RsTypeOf<Effect>::Descriptor()));
}

SimWorld* PostTourWorld(u32 index) {
  SimulationManager* simulation = SimulationManager::Get();
  return simulation != nullptr ? simulation->GetWorld(s32(index)) : nullptr;
}

// The lantern the bloom glows on: the first game-world entity of one of
// the lantern prototypes that has a render mesh (the glow's material event
// lights meshes; the plain "Lantern" carries only its effect), a lantern
// post first, then the save point's post and the intro's lamp.
Entity* PostTourLantern() {
  SimWorld* world = PostTourWorld(WORLD_Game);
  SceneGraph* scene = SceneGraph::Get();
  if (world == nullptr || scene == nullptr) return nullptr;
  for (const char* prototype : {"Lantern", "LanternPost", "SavePoint_Sample", "CutsceneLamp"})
    for (RenderComponent* listed : scene->GetRenderMeshes()) {
      Entity* owner = static_cast<CoRenderMesh*>(listed)->GetOwner();
      if (owner != nullptr && owner->GetWorld() == world && owner->IsOfPrototype(Name::Intern(prototype)))
        return owner;
    }
  return nullptr;
}

class PostEffectsTourStep : public TourStep {
public:
  const char* GetName() const override { return "post effects"; }

  void OnFrame(TourContext& context) override {
    const u32 limit = context.app.GetFrameLimit();
    const u32 frame = context.app.GetFramesRun();
    if (limit == 0) return;
    if (!m_slowPlayed && frame + kSlowMotionFrames >= limit) {
      m_slowPlayed = true;
      PlaySlowMotion(context.app.GetLocalPlayerEntity());
    }
    WatchSlowMotion();
    if (!m_flarePlayed && frame + kFlareFrames >= limit) {
      m_flarePlayed = true;
      PlayFlare();
    }
    WatchFlare();
  }

  void OnFinishing(TourContext& context) override {
    if (m_peakSeen) {
      std::fprintf(context.out,
                   "Post effects: at the flare's peak (%u post and %u fog modifiers bound) the frame's bloom strength "
                   "%.3f, exposure %.3f, fog brightness %.3f; the lantern's glow at weight %.2f on %u meshes\n",
                   m_boundPost, m_boundFog, m_peakBloom, m_peakExposure, m_peakFogBrightness, m_glowWeight,
                   m_glowMeshes);
    } else {
      std::fprintf(context.out, "Post effects: the flare %s\n", m_flarePlayed ? "never peaked" : "was not played");
    }
    if (!m_slowSeen) {
      std::fprintf(context.out, "Post effects: the slow motion %s\n", m_slowPlayed ? "never held" : "was not played");
      return;
    }
    u32 steps[kWorlds] = {};
    for (u32 i = 0; i < kWorlds; ++i) {
      const u32 end = m_stepsAtEnd[i];
      steps[i] = end >= m_stepsAtStart[i] ? end - m_stepsAtStart[i] : 0;
    }
    char after[96] = "; the run ended before it did";
    if (m_slowEnded)
      std::snprintf(after, sizeof after, ", %.2f %.2f %.2f %.2f after it", m_scalesAfter[0], m_scalesAfter[1],
                    m_scalesAfter[2], m_scalesAfter[3]);
    std::fprintf(context.out,
                 "Post effects: slow motion time scales %.2f %.2f %.2f %.2f while it held%s; WORLD_Game %u, WORLD_FX "
                 "%u, WORLD_Debug %u, WORLD_Anvilworks %u steps in its %u frames\n",
                 m_scalesDuring[0], m_scalesDuring[1], m_scalesDuring[2], m_scalesDuring[3], after, steps[0], steps[1],
                 steps[2], steps[3], m_slowFrames);
  }

private:
  void PlaySlowMotion(Entity* player) {
    EffectManager* manager = EffectManager::Get();
    if (manager == nullptr) return;
    CoTransform* place = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    const vec3 at = place != nullptr ? place->GetWorldPosition() : vec3(0.0f, 0.0f, 0.0f);
    PlayEffect(manager, m_slow, PostTourEffect("Effects/SlowMotion"), at, 1.0f, quat::Identity(), WORLD_Game, nullptr,
               -1, 1.0f, true);
  }

  // The scales once the worlds took the slowed pace, and again once the
  // effect ended and they are back.
  void WatchSlowMotion() {
    if (!m_slowPlayed || m_slowEnded) return;
    SimWorld* game = PostTourWorld(WORLD_Game);
    if (game == nullptr) return;
    const bool running = EffectInstance::Resolve(m_slow) != nullptr;
    if (m_slowSeen) {
      ++m_slowFrames;
      // The counts of the last frame the round saw (the worlds' own
      // counters are not kept through the shutdown).
      for (u32 i = 0; i < kWorlds; ++i) {
        SimWorld* world = PostTourWorld(i);
        m_stepsAtEnd[i] = world != nullptr ? world->GetStepCount() : m_stepsAtEnd[i];
      }
    }
    if (!m_slowSeen && running && game->GetTimeScale() < 1.0f) {
      m_slowSeen = true;
      m_slowFrames = 1;
      for (u32 i = 0; i < kWorlds; ++i) {
        SimWorld* world = PostTourWorld(i);
        m_scalesDuring[i] = world != nullptr ? world->GetTimeScale() : 0.0f;
        m_stepsAtStart[i] = world != nullptr ? world->GetStepCount() : 0;
        m_stepsAtEnd[i] = m_stepsAtStart[i];
      }
    }
    if (m_slowSeen && !running && game->GetTimeScale() >= 1.0f) {
      m_slowEnded = true;
      for (u32 i = 0; i < kWorlds; ++i) {
        SimWorld* world = PostTourWorld(i);
        m_scalesAfter[i] = world != nullptr ? world->GetTimeScale() : 0.0f;
      }
    }
  }

  void PlayFlare() {
    EffectManager* manager = EffectManager::Get();
    Entity* lantern = PostTourLantern();
    CoTransform* place = lantern != nullptr ? lantern->GetComponent<CoTransform>() : nullptr;
    if (manager == nullptr || place == nullptr) return;
    PlayEffect(manager, m_flare, PostTourEffect("Effects/Props/LanternBloom"), place->GetWorldPosition(), 1.0f,
               quat::Identity(), WORLD_Game, lantern, -1, 1.0f, true);
  }

  // At the first frame the flare's post event holds at full weight: the
  // climate's records with every override laid over them, as the frame
  // build does.
  void WatchFlare() {
    if (m_peakSeen) return;
    EffectInstance* flare = EffectInstance::Resolve(m_flare);
    SceneGraph* scene = SceneGraph::Get();
    if (flare == nullptr || scene == nullptr) return;
    for (u32 i = 0; i < flare->GetEventCount(); ++i) {
      EventInstance* event = flare->GetEventInstance(i);
      if (event == nullptr || event->GetType() != PostEventInstance::GetStaticType()) continue;
      const EnvironmentOverride* found =
          scene->ResolveEnvironmentOverride(static_cast<PostEventInstance*>(event)->GetOverride());
      if (found == nullptr || found->blend < 1.0f) return;
      auto frame = std::make_unique<SceneFrame>();
      frame->lighting = scene->GetLightingEnvironment();
      scene->ApplyEnvironment(0.0f, *frame);
      m_peakSeen = true;
      m_boundPost = found->post.Count();
      m_boundFog = found->fog.Count();
      m_peakBloom = frame->lighting.Post.BloomStrengthDelta;
      m_peakExposure = frame->lighting.Post.Exposure;
      m_peakFogBrightness = frame->lighting.Fog.FogBrightness;
      CountGlow();
      return;
    }
  }

  void CountGlow() {
    Entity* lantern = PostTourLantern();
    CoTransform* root = lantern != nullptr ? lantern->GetComponent<CoTransform>() : nullptr;
    if (root == nullptr) return;
    Array<CoTransform*> places;
    places.PushBack(root);
    root->CollectDescendants(places);
    for (CoTransform* place : places) {
      CoRenderMesh* mesh = place->GetOwner() != nullptr ? place->GetOwner()->GetComponent<CoRenderMesh>() : nullptr;
      if (mesh == nullptr || mesh->instance.GetModifiers() == nullptr) continue;
      if (mesh->instance.GetModifiers()->source == nullptr) continue;
      ++m_glowMeshes;
      m_glowWeight = mesh->GetMaterialModifierAlpha();
    }
  }

  PoolHandle m_slow;
  PoolHandle m_flare;
  bool m_slowPlayed = false;
  bool m_slowSeen = false;
  bool m_slowEnded = false;
  u32 m_slowFrames = 0;
  f32 m_scalesDuring[kWorlds] = {};
  f32 m_scalesAfter[kWorlds] = {};
  u32 m_stepsAtStart[kWorlds] = {};
  u32 m_stepsAtEnd[kWorlds] = {};
  bool m_flarePlayed = false;
  bool m_peakSeen = false;
  f32 m_peakBloom = 0.0f;
  f32 m_peakExposure = 0.0f;
  f32 m_peakFogBrightness = 0.0f;
  u32 m_boundPost = 0;
  u32 m_boundFog = 0;
  f32 m_glowWeight = 0.0f;
  u32 m_glowMeshes = 0;
};

}  // namespace

TourStep* MakePostEffectsTourStep() { return new PostEffectsTourStep; }
