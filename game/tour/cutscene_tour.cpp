// The cutscenes: once the worlds exist, two sample cutscenes are loaded and
// described, each on one line: how many commands and shots its timeline
// holds, how long it runs and whether it plays in cutscene mode.
//
// In a run that no driver script or recording steers, the lantern intro
// then plays: the boot script's PlayLevelIntro starts it through the
// "cutscenes" table with its origin at the player's start; the manager
// logs "cutscene: LanternIntro started" and "... done". Once its lighting
// groups have chosen, one line names the group the weather selected. At
// exit one line tells the game-world ticks at which it started and was
// removed, how many ticks it held cutscene mode and how often its listener
// was told. While it holds the view, one line says at which tick the
// cutscene camera took the picture ("cutscene: camera override on at tick
// N") and one when it gave it back.
//
// The intro's cast: the step binds the companion ("CorrumCompanion") to
// the play as "Companion", which the intro walks a few steps; the intro
// creates "Lamp" and leaves it standing on the ground. At exit three lines
// tell where the lamp stood at the last frame (and how long after the
// intro), how far the companion walked, and the player's end location,
// where the intro puts her as it ends.
//
// Two more exit lines tell what the intro did to the lighting:
// the values of the lamp's restyled point light and the number of lights
// the intro switched off at its start, and, as the last frame had them, how
// many of the game world's lights were on, the shadow range factor and the
// sun's angles (the intro turns the sun for its second shot only).
//
// The intro also animates the player: when her walk ends one line says
// where it left her and how far that is from where it began;
// at exit one line names the blend-stack layers that still hold nodes on
// her and the weight her head's hair chains have again after the shot that
// dropped it to 0.
//
// The intro speaks, sounds and hides the HUD: its chime, a cutscene sound,
// gets one line when it is started paused ahead of its time (with the
// seconds left) and one when it is let go, with the game-world ticks; the
// player's line shows as the voice step's "voice:" line. At exit one line
// tells the local HUD's hide count as the last frame had it (the intro
// holds one hide while it plays) and whether the lantern glow it spawned
// at the lamp, kept after the end, still lives.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "app/script/app_config.h"
#include "app/script/script_host.h"
#include "audio/sound_instance.h"
#include "camera/camera_manager.h"
#include "cutscene/actors/actor_anim_command.h"
#include "cutscene/actors/actor_placement_commands.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_effect_commands.h"
#include "cutscene/cutscene_flow_commands.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_light_commands.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_sound_commands.h"
#include "cutscene/cutscene_timeline.h"
#include "effects/effect_instance.h"
#include "game/player/co_controller_player.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/sim/co_simulation.h"
#include "render/environment/co_light.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "ui/lv_hud.h"

namespace {

constexpr const char* kSampleCutscenes[] = {"Cutscenes/LanternIntro", "Cutscenes/VillageGate"};
constexpr const char* kIntro = "Cutscenes/LanternIntro";

u32 GameWorldTick() {
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  return world != nullptr ? world->GetStepCount() : 0;
}

// A play-through driver named in the settings steers the run.
bool HasDriver(TourContext& context) {
  AppConfig* config = context.app.GetConfig();
  lua_State* state = GetCurrentScriptState();
  if (config == nullptr || state == nullptr || config->GetConfigTable().state != state) return false;
  const int top = lua_gettop(state);
  lua_rawgeti(state, LUA_REGISTRYINDEX, config->GetConfigTable().reference);
  if (lua_istable(state, -1)) lua_getfield(state, -1, "playthroughDriver");
  const bool driven = lua_type(state, -1) == LUA_TSTRING;
  lua_settop(state, top);
  return driven;
}

// The boot script's PlayLevelIntro at the player's start (the origin when
// the level has none); the play it returns, or null.
const void* PlayLevelIntro() {
  lua_State* state = GetCurrentScriptState();
  if (state == nullptr) return nullptr;
  SimulationManager* simulation = SimulationManager::Get();
  Entity* start = simulation != nullptr ? simulation->FindEntityByName(Name::Intern("PlayerStart")) : nullptr;
  CoTransform* transform = start != nullptr ? start->GetComponent<CoTransform>() : nullptr;
  const vec3 at = transform != nullptr ? transform->GetWorldPosition() : vec3{0.0f, 0.0f, 0.0f};
  const int top = lua_gettop(state);
  const void* played = nullptr;
  lua_getglobal(state, "PlayLevelIntro");
  if (lua_type(state, -1) == LUA_TFUNCTION) {
    lua_pushnumber(state, at.x);
    lua_pushnumber(state, at.y);
    lua_pushnumber(state, at.z);
    if (lua_pcall(state, 3, 1, 0) == 0 && lua_type(state, -1) == LUA_TLIGHTUSERDATA) played = lua_touserdata(state, -1);
  }
  lua_settop(state, top);
  return played;
}

// What the intro did to the lights: the lights its Disable All Lights
// switched off and its lamp (kept after the end), seen while it plays, and
// the lighting of the last frame (the program's end tears the play and the
// level down before the step finishes).
struct IntroLighting {
  bool disabledSeen = false;
  u32 switchedOff = 0;
  EntityRef lamp;
  bool lampSeen = false;
  LightParams lampCommon;
  PointLightParams lampPoint;
  bool lampOn = false;
  u32 lightsOn = 0;
  u32 lights = 0;
  f32 shadowRange = 1.0f;
  f32 sunElevation = 0.0f;
  f32 sunRotation = 0.0f;
};

void WatchIntroPlay(IntroLighting& seen, Cutscene& copy) {
  if (!seen.disabledSeen && copy.Timeline != nullptr)
    for (const CutsceneCommand* command : copy.Timeline->GetCommands())
      if (command->GetType() == CcDisableAllLights::GetStaticType() && command->started) {
        seen.switchedOff = static_cast<const CcDisableAllLights*>(command)->disabledCount;
        seen.disabledSeen = true;
        break;
      }
  if (seen.lamp.Get() == nullptr)
    if (Entity* lamp = copy.FindNamedEntity(Name::Intern("Lamp"))) seen.lamp = EntityRef::FromEntity(lamp);
}

void WatchLighting(IntroLighting& seen) {
  Entity* lamp = seen.lamp.Get();
  if (const CoPointLight* light = lamp != nullptr ? lamp->GetComponent<CoPointLight>() : nullptr) {
    seen.lampSeen = true;
    seen.lampCommon = *light;
    seen.lampPoint = *light;
    seen.lampOn = light->enabled;
  }
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  SceneGraph* scene = SceneGraph::Get();
  if (world == nullptr || scene == nullptr) return;
  Array<Component*> lights{kMEMTAG_Container};
  world->GetComponentsOfType(CoLight::GetStaticType(), lights);
  seen.lights = lights.Count();
  seen.lightsOn = 0;
  for (Component* component : lights) seen.lightsOn += static_cast<CoLight*>(component)->enabled ? 1u : 0u;
  const LightingEnvironment& lighting = scene->GetLightingEnvironment();
  seen.shadowRange = scene->GetShadowRangeFactor();
  seen.sunElevation = lighting.sunAngle;
  seen.sunRotation = lighting.SunRotation;
}

void PrintIntroLighting(const IntroLighting& seen, std::FILE* out) {
  const LightParams& light = seen.lampCommon;
  const PointLightParams& zones = seen.lampPoint;
  if (seen.lampSeen)
    std::fprintf(out,
                 "Cutscene %s: lamp light colour (%g, %g, %g), brightness %g, radius %g, inner %g at %g, flicker %g "
                 "x %g, %s; %u lights switched off at its start\n",
                 kIntro, double(light.Color.x), double(light.Color.y), double(light.Color.z), double(light.Brightness),
                 double(zones.Radius), double(zones.InnerRadius), double(zones.InnerBrightness),
                 double(light.FlickerRate), double(light.FlickerScale), seen.lampOn ? "on" : "off", seen.switchedOff);
  else
    std::fprintf(out, "Cutscene %s: no lamp light; %u lights switched off at its start\n", kIntro, seen.switchedOff);
  std::fprintf(out,
               "Lighting of the last frame: %u of %u lights on, shadow range factor %g, sun elevation %.1f rotation "
               "%.1f\n",
               seen.lightsOn, seen.lights, double(seen.shadowRange), double(seen.sunElevation), double(seen.sunRotation));
}

// The intro's cutscene sounds, its kept effect and the HUD it hides, as
// the frames saw them.
struct IntroMedia {
  struct Cue {
    const CcPlaySound* command;
    bool preloadSeen = false;
    bool startSeen = false;
  };
  std::vector<Cue> cues;
  PoolHandle effect;
  std::string effectName;
  bool effectSeen = false;
  bool effectLive = false;
  s32 hideCount = 0;
  bool hudSeen = false;
};

const char* ResourceName(s32 handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const char* name = table != nullptr && (handle & 1) != 0 ? table->GetResourceName(u32(handle) >> 4) : nullptr;
  return name != nullptr ? name : "(none)";
}

void WatchIntroMedia(IntroMedia& seen, Cutscene* copy, std::FILE* out, u32 tick) {
  const CutsceneTimeline* timeline = copy != nullptr ? copy->Timeline : nullptr;
  if (timeline != nullptr) {
    if (seen.cues.empty())
      for (const CutsceneCommand* command : timeline->GetCommands())
        if (command->GetType() == CcPlaySound::GetStaticType() &&
            CcPlaySound::IsCutsceneSound(static_cast<const CcPlaySound*>(command)->CueName.Text()))
          seen.cues.push_back({static_cast<const CcPlaySound*>(command)});
    for (IntroMedia::Cue& cue : seen.cues) {
      const char* name = cue.command->CueName.Text();
      if (!cue.preloadSeen && SoundInstance::Resolve(cue.command->GetPreloadedSound()) != nullptr) {
        cue.preloadSeen = true;
        std::fprintf(out, "Cutscene %s: cue %s started paused at tick %u, %.1f s before its start\n", kIntro, name,
                     tick, double(cue.command->StartTime - timeline->GetCurrentTime()));
      }
      if (!cue.startSeen && cue.command->started) {
        cue.startSeen = true;
        std::fprintf(out, "Cutscene %s: cue %s %s at tick %u\n", kIntro, name,
                     SoundInstance::Resolve(cue.command->GetPlayingSound()) == nullptr ? "not played"
                     : cue.preloadSeen                                               ? "resumed"
                                                                                     : "started",
                     tick);
      }
    }
    if (!seen.effectSeen)
      for (const CutsceneCommand* command : timeline->GetCommands()) {
        if (command->GetType() != CcActorCreateEffect::GetStaticType() || !command->started) continue;
        const auto* spawn = static_cast<const CcActorCreateEffect*>(command);
        seen.effectSeen = true;
        seen.effect = spawn->GetEffectHandle();
        seen.effectName = ResourceName(spawn->Effect.Handle());
        break;
      }
  }
  if (seen.effectSeen) seen.effectLive = EffectInstance::Resolve(seen.effect) != nullptr;
  if (const LVHUD* hud = GetLocalPlayerHUD()) {
    seen.hudSeen = true;
    seen.hideCount = hud->GetHiddenCount();
  }
}

void PrintIntroMedia(const IntroMedia& seen, std::FILE* out) {
  if (seen.hudSeen)
    std::fprintf(out, "Cutscene %s: the HUD's hide count is %d at the last frame", kIntro, seen.hideCount);
  else
    std::fprintf(out, "Cutscene %s: no HUD at the last frame", kIntro);
  if (seen.effectSeen)
    std::fprintf(out, "; its effect %s %s\n", seen.effectName.c_str(), seen.effectLive ? "lives on" : "has ended");
  else
    std::fprintf(out, "; it spawned no effect\n");
}

vec3 EntityWorldPosition(Entity* entity) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  return transform != nullptr ? transform->GetWorldPosition() : vec3(0.0f, 0.0f, 0.0f);
}

// The player's walk: the play's clip command on "PlayerOne" whose clip
// carries her somewhere (the only one with root motion), or null.
const CcActorPlayAnim* FindPlayerWalk(const CutsceneTimeline& timeline) {
  static const Name player = Name::Intern("PlayerOne");
  for (const CutsceneCommand* command : timeline.GetCommands()) {
    if (command->GetType() != CcActorPlayAnim::GetStaticType()) continue;
    const auto* play = static_cast<const CcActorPlayAnim*>(command);
    const vec3& motion = play->TotalRootTranslation;
    if (play->ActorName == player && motion.x * motion.x + motion.y * motion.y + motion.z * motion.z > 0.0f)
      return play;
  }
  return nullptr;
}

// The layers of the entity's blend stack that hold nodes: "17, 20", or
// "none".
std::string OccupiedLayers(Entity* entity) {
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
  std::string layers;
  for (s32 layer = 0; stack != nullptr && layer < stack->GetLayerCount(); ++layer) {
    if (!stack->LayerHasNodes(layer)) continue;
    if (!layers.empty()) layers += ", ";
    layers += std::to_string(layer);
  }
  return layers.empty() ? "none" : layers;
}

// The weight of the first simulated chain hanging from the entity's
// "Head" joint; false when it has none.
bool HeadChainWeight(Entity* entity, f32& weight) {
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  CoSimulation* simulation = entity != nullptr ? entity->GetComponent<CoSimulation>() : nullptr;
  Skeleton* top = skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
  const Rig* rig = top != nullptr ? top->GetRig() : nullptr;
  if (simulation == nullptr || rig == nullptr) return false;
  const u8 head = rig->FindJoint(Name::Intern("Head"), 0, true);
  for (const CoSimulation::Chain& chain : simulation->GetChains()) {
    if (chain.rootJoint != head) continue;
    weight = chain.weight;
    return true;
  }
  return false;
}

class CutsceneTourStep : public TourStep, public CutsceneManager::CutsceneListener {
public:
  const char* GetName() const override { return "cutscene"; }
  void OnStarted(TourContext& context) override {
    for (const char* name : kSampleCutscenes) {
      const Cutscene* record = Cutscene::FindByName(name).Get();
      if (record == nullptr) {
        std::fprintf(context.out, "Cutscene %s: not loaded\n", name);
        continue;
      }
      // A cutscene without a timeline is one empty shot.
      const CutsceneTimeline* timeline = record->Timeline;
      std::fprintf(context.out, "Cutscene %s: %u commands, %u shots, duration %g s, cutscene mode %d\n", name,
                   timeline != nullptr ? timeline->GetCommands().Count() : 0u,
                   timeline != nullptr ? timeline->CountShots() : 1u,
                   double(timeline != nullptr ? timeline->GetDuration() : 0.0f), record->CutsceneMode ? 1 : 0);
    }
    if (context.app.GetSettings().record.mode != 0 || HasDriver(context)) return;
    CutsceneManager* manager = CutsceneManager::Get();
    m_startTick = GameWorldTick();
    CutsceneRef* intro = manager != nullptr ? manager->FindRef(PlayLevelIntro()) : nullptr;
    if (intro == nullptr) {
      std::fprintf(context.out, "Cutscene %s: not played\n", kIntro);
      return;
    }
    m_cutscene = intro;
    BindCompanion(*intro);
    manager->AddListener(this);
    m_started = true;
  }

  void OnFrame(TourContext& context) override {
    ReportCameraOverride(context);
    WatchCast();
    ReportWalk(context);
    // The lighting is watched after the play too (the manager forgets the
    // play when it ends).
    if (m_started) WatchLighting(m_lighting);
    if (m_cutscene == nullptr) {
      // The manager forgets the listener's play when it removes it.
      if (m_started) WatchIntroMedia(m_media, nullptr, context.out, GameWorldTick());
      return;
    }
    CutsceneManager* manager = CutsceneManager::Get();
    Cutscene* copy = manager != nullptr && manager->FindRef(m_cutscene) != nullptr ? m_cutscene->GetPlayCopy()
                                                                                   : nullptr;
    if (copy != nullptr) WatchIntroPlay(m_lighting, *copy);
    WatchIntroMedia(m_media, copy, context.out, GameWorldTick());
    if (m_groupReported) return;
    const CutsceneTimeline* timeline = copy != nullptr ? copy->Timeline : nullptr;
    if (timeline == nullptr) return;
    // The groups choose when they start: report once all have started.
    const CcCreateLightingGroup* selected = nullptr;
    for (const CutsceneCommand* command : timeline->GetCommands()) {
      if (command->GetType() != CcCreateLightingGroup::GetStaticType()) continue;
      if (!command->started) return;
      if (copy->disabledLightingGroups.Find(command->GroupID) < 0 && selected == nullptr)
        selected = static_cast<const CcCreateLightingGroup*>(command);
    }
    m_groupReported = true;
    std::fprintf(context.out, "Cutscene %s: lighting group %s selected\n", kIntro,
                 selected != nullptr ? selected->GroupName.Text() : "(none)");
  }

  void OnCutsceneDone() override {
    ++m_calls;
    m_doneTick = GameWorldTick();
  }

  void OnFinishing(TourContext& context) override {
    if (!m_started) return;
    PrintIntroLighting(m_lighting, context.out);
    PrintIntroMedia(m_media, context.out);
    ReportPlayerAnimation(context);
    if (m_calls == 0) {
      std::fprintf(context.out, "Cutscene %s: started at tick %u, still playing, 0 listener calls\n", kIntro,
                   m_startTick);
      return;
    }
    // Cutscene mode holds from the first step after the start to the step
    // that removes the play.
    std::fprintf(context.out,
                 "Cutscene %s: started at tick %u, removed at tick %u, %u ticks in cutscene mode, %u listener "
                 "calls\n",
                 kIntro, m_startTick, m_doneTick, m_doneTick - m_startTick, m_calls);
    PrintCast(context);
  }

  ~CutsceneTourStep() override {
    if (m_cutscene != nullptr)
      if (CutsceneManager* manager = CutsceneManager::Get()) manager->RemoveListener(this);
  }

private:
  // Says when the cutscene camera takes the picture and when it gives it
  // back, with the game world's tick.
  void ReportCameraOverride(TourContext& context) {
    CameraManager* cameras = CameraManager::Get();
    const bool on = cameras != nullptr && cameras->GetOverrideFlag() && cameras->GetOverrideCamera() != nullptr;
    if (on == m_cameraOverride) return;
    m_cameraOverride = on;
    std::fprintf(context.out, "cutscene: camera override %s at tick %u\n", on ? "on" : "off", GameWorldTick());
  }

  bool m_cameraOverride = false;
  static Entity* WorldEntity(const char* name) {
    SimulationManager* simulation = SimulationManager::Get();
    return simulation != nullptr ? simulation->FindEntityByName(Name::Intern(name)) : nullptr;
  }
  static bool WorldPosition(Entity* entity, vec3& out) {
    CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
    if (transform == nullptr) return false;
    out = transform->GetWorldPosition();
    return true;
  }

  // The companion plays in the intro as "Companion".
  void BindCompanion(CutsceneRef& intro) {
    Entity* companion = WorldEntity("CorrumCompanion");
    if (!WorldPosition(companion, m_companionStart)) return;
    m_companionAt = m_companionStart;
    m_companion.Assign(companion);
    m_intro = &intro;
    intro.AddNamedEntity(companion, Name::Intern("Companion"));
  }

  // Each frame: the lamp and the companion where they are, and, while the
  // intro plays, the player's end location once its command has started.
  // The worlds are gone by the time the round finishes, so the lines are
  // made of what was seen last.
  void WatchCast() {
    if (m_intro == nullptr) return;
    CutsceneManager* manager = CutsceneManager::Get();
    Cutscene* copy = manager != nullptr && manager->FindRef(m_intro) != nullptr ? m_intro->GetPlayCopy() : nullptr;
    if (copy != nullptr) {
      m_lamp.Assign(copy->FindNamedEntity(Name::Intern("Lamp")));
      const CutsceneTimeline* timeline = copy->Timeline;
      for (u32 i = 0; timeline != nullptr && i < timeline->GetCommands().Count(); ++i) {
        const CutsceneCommand* command = timeline->GetCommands()[i];
        if (command->GetType() != CcActorSetEndLocation::GetStaticType() || !command->started) continue;
        auto* end = static_cast<const CcActorSetEndLocation*>(command);
        if (end->ActorName != Name::Intern("PlayerOne")) continue;
        m_playerEnd = end->endPosition;
        m_playerPlaced = true;
      }
    } else if (m_introOver == 0) {
      m_introOver = GameWorldTick();
    }
    m_lampSeen = WorldPosition(m_lamp.Get(), m_lampAt);
    if (m_lampSeen) m_lampTick = GameWorldTick();
    WorldPosition(m_companion.Get(), m_companionAt);
  }

  void PrintCast(TourContext& context) {
    if (m_lampSeen) {
      std::fprintf(context.out, "Cutscene %s: Lamp stands at (%.2f, %.2f, %.2f) at tick %u", kIntro,
                   double(m_lampAt.x) + 0.0, double(m_lampAt.y) + 0.0, double(m_lampAt.z) + 0.0, m_lampTick);
      if (m_introOver != 0) std::fprintf(context.out, ", %u ticks after the intro", m_lampTick - m_introOver);
      std::fprintf(context.out, "\n");
    } else {
      std::fprintf(context.out, "Cutscene %s: Lamp is gone\n", kIntro);
    }
    if (m_intro != nullptr) {
      const f32 dx = m_companionAt.x - m_companionStart.x, dz = m_companionAt.z - m_companionStart.z;
      std::fprintf(context.out, "Cutscene %s: Companion walked %.2f m, from (%.2f, %.2f) to (%.2f, %.2f)\n", kIntro,
                   double(std::sqrt(dx * dx + dz * dz)), double(m_companionStart.x) + 0.0,
                   double(m_companionStart.z) + 0.0, double(m_companionAt.x) + 0.0, double(m_companionAt.z) + 0.0);
    }
    if (m_playerPlaced)
      std::fprintf(context.out, "Cutscene %s: PlayerOne's end location (%.2f, %.2f, %.2f)\n", kIntro,
                   double(m_playerEnd.x) + 0.0, double(m_playerEnd.y) + 0.0, double(m_playerEnd.z) + 0.0);
  }

  CutsceneRef* m_intro = nullptr;
  EntityRef m_lamp;
  EntityRef m_companion;
  vec3 m_lampAt{0.0f, 0.0f, 0.0f};
  vec3 m_companionStart{0.0f, 0.0f, 0.0f};
  vec3 m_companionAt{0.0f, 0.0f, 0.0f};
  vec3 m_playerEnd{0.0f, 0.0f, 0.0f};
  u32 m_lampTick = 0;
  u32 m_introOver = 0;
  bool m_lampSeen = false;
  bool m_playerPlaced = false;

  // Once, in the frame the player's walk has ended (and placed her).
  void ReportWalk(TourContext& context) {
    if (m_walkReported || m_cutscene == nullptr) return;
    CutsceneManager* manager = CutsceneManager::Get();
    const Cutscene* copy = manager != nullptr && manager->FindRef(m_cutscene) != nullptr ? m_cutscene->GetPlayCopy()
                                                                                         : nullptr;
    const CcActorPlayAnim* walk = copy != nullptr && copy->Timeline != nullptr ? FindPlayerWalk(*copy->Timeline) : nullptr;
    if (walk == nullptr || !walk->started) return;
    const vec3 at = EntityWorldPosition(context.app.GetLocalPlayerEntity());
    if (!m_walkBegun) {
      m_walkBegun = true;
      m_walkFrom = at;
    }
    if (walk->GetElapsedTime() + 0.001f <= walk->TotalDuration) return;
    m_walkReported = true;
    const vec3 d(at.x - m_walkFrom.x, at.y - m_walkFrom.y, at.z - m_walkFrom.z);
    std::fprintf(context.out,
                 "Cutscene %s: the player's walk ended at (%.2f, %.2f, %.2f), %.2f m from where it began\n",
                 kIntro, double(at.x), double(at.y), double(at.z),
                 std::sqrt(double(d.x * d.x + d.y * d.y + d.z * d.z)));
  }

  void ReportPlayerAnimation(TourContext& context) {
    Entity* player = context.app.GetLocalPlayerEntity();
    f32 weight = 0.0f;
    const bool hair = HeadChainWeight(player, weight);
    char hairText[32];
    std::snprintf(hairText, sizeof hairText, "%.2f", double(weight));
    std::fprintf(context.out,
                 "Cutscene %s: the player's blend stack holds nodes on layers %s; her hair weight is %s\n", kIntro,
                 OccupiedLayers(player).c_str(), hair ? hairText : "(no hair)");
  }

  bool m_walkReported = false;
  bool m_walkBegun = false;
  vec3 m_walkFrom{0.0f, 0.0f, 0.0f};
  bool m_started = false;
  bool m_groupReported = false;
  u32 m_startTick = 0;
  u32 m_doneTick = 0;
  u32 m_calls = 0;
  IntroLighting m_lighting;
  IntroMedia m_media;
};

}  // namespace

TourStep* MakeCutsceneTourStep() { return new CutsceneTourStep; }
