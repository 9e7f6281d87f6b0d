// Effects: once the worlds exist, the boot script's BlinkLantern switches
// the glow of the first lantern (or else lantern post) off and on again
// ("StopEffect", "StartEffect"); at the end the round prints how many render meshes
// joined the scene graph, how many plays and restarts the effect
// components made, how many effect components are playing, and what the
// shadows' ground-height cache holds (and held at most: setting up a level
// again empties it).
#include <cstdio>
#include <initializer_list>

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "core/containers/array.h"
#include "core/text/name.h"
#include "effects/co_effect.h"
#include "effects/co_render_mesh.h"
#include "effects/effect_instance.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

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

  void OnStarted(TourContext&) override {
    lua_State* state = GetCurrentScriptState();
    if (state == nullptr) return;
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
  void OnFrame(TourContext&) override {
    const u32 entries = RenderMeshes::GetGroundCacheCount();
    if (entries > m_mostEntries) m_mostEntries = entries;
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
  }

  void OnEnded(TourContext&) override { RenderMeshes::FreeGroundCache(); }

private:
  bool m_blinked = false;
  u32 m_mostEntries = 0;
};

}  // namespace

TourStep* MakeEffectsTourStep() { return new EffectsTourStep; }
