// Effects: once the worlds exist, the boot script's BlinkLantern switches
// the glow of the first lantern (or else lantern post) off and on again
// ("StopEffect", "StartEffect"); at the end the round prints how many render meshes
// joined the scene graph, how many plays and restarts the effect
// components made, how many effect components are playing, and what the
// shadows' ground-height cache holds (and held at most: setting up a level
// again empties it).
//
// Once the worlds exist the boot script's DrawDebugMarks crosses two debug
// lines above the player's start. In the run's last second the round plays
// the lantern flare (a light, a mesh and a light cast on the ground) and a
// pumpkin burst (debris with a mesh and a spark each, sparks, candy pieces
// that trail sparks of their own, and a scorch mark on the ground) a few
// steps in front of the player, so that both show in the last frame; at
// exit it prints the lights, meshes and debris the effect events made and
// saw end, and the scorch decals laid. The burst's particle systems and
// its candy pieces follow the particles, which draw their random numbers
// from the processor's time stamp counter: their states and counts are
// printed on a "Particle counts" line of their own.
#include <cstdio>
#include <initializer_list>

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/text/name.h"
#include "effects/co_effect.h"
#include "effects/co_render_mesh.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/events/decal_event.h"
#include "effects/events/event_stats.h"
#include "effects/events/metaparticle_event.h"
#include "effects/events/particle_event.h"
#include "effects/play_effect.h"
#include "game/wisp_app.h"
#include "object/entity/co_transform.h"
#include "resource/names/rs_name_resolver.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/particle_system_instance.h"

namespace {

// How long before the run's end the flare and the burst are played, and
// how far in front of the player.
constexpr u32 kShowFrames = 30;
constexpr f32 kShowDistance = 4.0f;

RsRef<Effect> ResolveEffect(const char* name) {
  return RsRef<Effect>(ResolveResourceIdLocked(name, RsTypeOf<Effect>::Descriptor()));
}

const char* ParticleStateName(const ParticleSystemInstance* system) {
  if (system == nullptr) return "gone";
  switch (system->State) {
    case kPSS_Emitting: return "emitting";
    case kPSS_Stopped: return "stopped";
    case kPSS_Finished: return "finished";
    case kPSS_Idle: return "idle";
    case kPSS_Kill: return "killed";
    default: return "released";
  }
}

// The game world's effect components, in the order they joined it.
Array<CoEffect*> GameWorldEffects() {
  Array<CoEffect*> effects;
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  if (world == nullptr) return effects;
  // Effect components tick in no list of their own.
  for (Component* component : world->GetOtherComponents())
    if (IsA(component->GetType(), CoEffect::GetStaticType()) && component->GetOwner() != nullptr)
      effects.PushBack(static_cast<CoEffect*>(component));
  return effects;
}

class EffectsTourStep : public TourStep {
public:
  const char* GetName() const override { return "effects"; }

  void OnStarted(TourContext& context) override {
    lua_State* state = GetCurrentScriptState();
    if (state == nullptr) return;
    DrawDebugMarks(state, context.app.GetLocalPlayerEntity());
    Entity* lantern = nullptr;
    for (const char* prototype : {"Lantern", "LanternPost"}) {
      for (CoEffect* effect : GameWorldEffects())
        if (effect->GetOwner()->IsOfPrototype(Name::Intern(prototype))) {
          lantern = effect->GetOwner();
          break;
        }
      if (lantern != nullptr) break;
    }
    if (lantern == nullptr) return;
    const int top = lua_gettop(state);
    lua_getglobal(state, "BlinkLantern");
    if (lua_type(state, -1) != LUA_TFUNCTION) {
      lua_settop(state, top);
      return;
    }
    lua_pushlightuserdata(state, lantern);
    m_blinked = lua_pcall(state, 1, 1, 0) == 0 && lua_toboolean(state, -1) != 0;
    lua_settop(state, top);
  }

  // A level set up again empties the cache: the round keeps its fullest.
  void OnFrame(TourContext& context) override {
    const u32 entries = RenderMeshes::GetGroundCacheCount();
    if (entries > m_mostEntries) m_mostEntries = entries;
    const u32 limit = context.app.GetFrameLimit();
    if (!m_shown && limit > kShowFrames && context.app.GetFramesRun() + kShowFrames >= limit) {
      m_shown = true;
      ShowFlareAndBurst(context.app.GetLocalPlayerEntity());
    }
    WatchBurst();
  }

  void OnFinishing(TourContext& context) override {
    u32 components = 0;
    u32 playing = 0;
    for (CoEffect* effect : GameWorldEffects()) {
      ++components;
      if (EffectInstance::Resolve(effect->playing) != nullptr) ++playing;
    }
    const CoEffectStats& effects = GetCoEffectStats();
    const RenderMeshStats& meshes = GetRenderMeshStats();
    std::fprintf(context.out,
                 "Effects: %llu render meshes registered; %u effect components, %u playing, %llu plays, %llu "
                 "restarts; a lantern's glow %s\n",
                 static_cast<unsigned long long>(meshes.registered), components, playing,
                 static_cast<unsigned long long>(effects.plays), static_cast<unsigned long long>(effects.restarts),
                 m_blinked ? "switched off and on by the boot script" : "not switched");
    // Only the entries: how often the ground is asked follows how many
    // frames were built, which differs from run to run.
    std::fprintf(context.out, "Effects: ground cache of %u entries, at most %u\n", RenderMeshes::GetGroundCacheCount(),
                 m_mostEntries);
    const EffectEventStats& events = EffectEventCounters();
    std::fprintf(context.out,
                 "Effects: %u debug lines drawn; flare and burst %s; lights %llu made, %llu faded out; projected "
                 "lights %llu made, %llu ended; meshes %llu made, %llu faded out; debris %llu thrown, %llu gone\n",
                 m_debugLines, m_played, static_cast<unsigned long long>(events.lights),
                 static_cast<unsigned long long>(events.lightsEnded),
                 static_cast<unsigned long long>(events.projectedLights),
                 static_cast<unsigned long long>(events.projectedLightsEnded),
                 static_cast<unsigned long long>(events.meshes), static_cast<unsigned long long>(events.meshesEnded),
                 static_cast<unsigned long long>(events.debris), static_cast<unsigned long long>(events.debrisGone));
    std::fprintf(context.out, "Effects: the pumpkin burst laid %u scorch decals\n", GetDecalEventLaidCount());
    PrintBurstParticles(context);
  }

  void OnEnded(TourContext&) override { RenderMeshes::FreeGroundCache(); }

private:
  void DrawDebugMarks(lua_State* state, Entity* player) {
    CoTransform* place = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    if (place == nullptr) return;
    const vec3 at = place->GetWorldPosition();
    const int top = lua_gettop(state);
    lua_getglobal(state, "DrawDebugMarks");
    if (lua_type(state, -1) == LUA_TFUNCTION) {
      lua_pushnumber(state, at.x);
      lua_pushnumber(state, at.y);
      lua_pushnumber(state, at.z);
      if (lua_pcall(state, 3, 1, 0) == 0) m_debugLines = u32(lua_tonumber(state, -1));
    }
    lua_settop(state, top);
  }

  // The states of the burst's own particle systems (its sparks and the
  // invisible system under its candy pieces) in the last frame the burst
  // played.
  void WatchBurst() {
    const EffectInstance* burst = EffectInstance::Resolve(m_burst);
    if (burst == nullptr) return;
    for (u32 i = 0; i < burst->GetEventCount(); ++i) {
      EventInstance* event = burst->GetEventInstance(i);
      if (event == nullptr) continue;
      if (event->GetType() == ParticleEventInstance::GetStaticType())
        m_sparksState = ParticleStateName(static_cast<ParticleEventInstance*>(event)->Resolve());
      else if (event->GetType() == MetaparticleEventInstance::GetStaticType())
        m_candyState = ParticleStateName(static_cast<MetaparticleEventInstance*>(event)->Resolve());
    }
  }

  // Those states, and the candy pieces made and removed with the trails
  // they played.
  void PrintBurstParticles(TourContext& context) {
    if (!m_shown) return;
    const MetaparticleCounts& pieces = GetMetaparticleCounts();
    std::fprintf(context.out,
                 "Particle counts Effects/Props/PumpkinBurst: sparks %s, candy pieces' system %s when last seen; %u "
                 "candy pieces made, %u removed, %u trails played\n",
                 m_sparksState, m_candyState, pieces.made, pieces.removed, pieces.childEffects);
  }

  void ShowFlareAndBurst(Entity* player) {
    CoTransform* place = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    EffectManager* manager = EffectManager::Get();
    if (place == nullptr || manager == nullptr) return;
    vec3 forward = place->GetForward();
    forward.y = 0.0f;
    const vec3 at = place->GetWorldPosition() + forward * kShowDistance;
    PoolHandle flare;
    PoolHandle& burst = m_burst;
    PlayEffect(manager, flare, ResolveEffect("Effects/Props/LanternFlare"), at, 1.0f, quat::Identity(), WORLD_Game,
               nullptr, -1, 1.0f, true);
    // The debris fly along the burst's z axis: turned to point up.
    const quat up = quat::FromAxisAngle(AxisAngle{vec3(1.0f, 0.0f, 0.0f), -90.0f});
    PlayEffect(manager, burst, ResolveEffect("Effects/Props/PumpkinBurst"), at, 1.0f, up, WORLD_Game, nullptr, -1,
               1.0f, true);
    m_played = EffectInstance::Resolve(flare) != nullptr && EffectInstance::Resolve(burst) != nullptr
                   ? "played in the last second"
                   : "not played";
  }

  PoolHandle m_burst;
  const char* m_sparksState = "not made";
  const char* m_candyState = "not made";
  bool m_blinked = false;
  bool m_shown = false;
  u32 m_debugLines = 0;
  const char* m_played = "not played";
  u32 m_mostEntries = 0;
};

}  // namespace

TourStep* MakeEffectsTourStep() { return new EffectsTourStep; }
