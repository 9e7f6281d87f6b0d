// What the teleport-volume and transport-station tests share: a running
// campaign game (the world-object fixture) with the travel types, the
// cutscene manager over a scratch resource table that holds "Cutscene"
// resources, a scene graph for the screen fade, and player-like entities
// of the prototype "TravelHero".
#pragma once

#include <cmath>
#include <string>

#include "anim/resource/anim_resource.h"
#include "anim/rig.h"
#include "anim/rig_rs_manager.h"
#include "cutscene/cutscene.h"
#include "game/interaction/travel_types.h"
#include "game/player/co_controller_ai.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "tests/game/interaction/world_object_fixture.h"
#include "tests/game/session/scratch_resources.h"
#include "tests/game/half_second_cutscene.h"


namespace traveltest {

inline std::string TravelStateOf(Component* component) {
  StateMachine* machine = component != nullptr ? component->GetStateMachine() : nullptr;
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name.Text() : "";
}

class TravelWorld : public worldobjecttest::WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    if (HasFatalFailure()) return;
    RegisterFollowerTypes();
    RegisterTravelTypes();
    RegisterCutsceneType();
    RegisterRigType();
    RegisterAnimResourceType();
    resources = new ScratchResources();
    CutsceneManager::Create();
    cutscenes = CutsceneManager::Get();
    ASSERT_NE(CreateSceneGraph(0), nullptr);
    DefinePrototypes(
        "Prototype TravelHero : BaseEntity { Add CoTransform { } Add CoInventory { } Add CoOutfit { }"
        "  Add CoControllerWispPlayer { } }\n"
        "Prototype Goat : BaseEntity { Add CoTransform { } Add CoNavigation { } Add CoControllerWispAI { } }\n"
        "Prototype Owl : BaseEntity { Add CoTransform { } Add CoNavigation { } Add CoControllerWispAI { } }\n");
  }

  RsRef<Cutscene> CutsceneResource(const std::string& name) {
    resources->PutTextResource("Cutscenes/" + name + ".Ctsn", RsTypeOf<Cutscene>::Descriptor(),
                               "Cutscene{Name=" + name + ";" + kHalfSecond + "}");
    return Cutscene::FindByName(("Cutscenes/" + name).c_str());
  }
  // The local player, a "TravelHero".
  Entity* Hero(const vec3& at) {
    Entity* hero = Spawn("TravelHero", at);
    rules->SetPlayer(manager->GetLocalSlot(), hero->GetHandle());
    return hero;
  }
  Entity* Companion(const char* name, const vec3& at) {
    rules->AddCompanion(Name::Intern(name));
    return Spawn(name, at);
  }
  // Plays every running cutscene to its end.
  void FinishCutscenes() {
    for (int i = 0; i < 4; ++i) cutscenes->Tick(0.25f);
  }
  static SceneTargets& Fade() { return SceneGraph::Get()->GetTargets(); }
  static vec3 At(Entity* entity) { return entity->GetComponent<CoTransform>()->GetWorldPosition(); }
  static bool Near(const vec3& a, const vec3& b, f32 tolerance = 1e-3f) {
    return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance;
  }

  CutsceneManager* cutscenes = nullptr;
};

}  // namespace traveltest
