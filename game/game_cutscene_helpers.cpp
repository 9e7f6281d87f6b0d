#include "game/game_cutscene_helpers.h"

#include <cstdio>

#include "app/input/input_constants.h"
#include "app/input/input_mapping.h"
#include "app/input/virtual_gamepad.h"
#include "app/input_devices.h"
#include "audio/sound_service.h"
#include "camera/camera_controller.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "camera/cutscene_camera_commands.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_restore.h"
#include "effects/co_render_mesh.h"
#include "game/cutscene_debug_control.h"
#include "game/game_cutscene_restore.h"
#include "game/interaction/co_interaction.h"
#include "game/mission/voice/co_voice.h"
#include "game/player/co_controller_player.h"
#include "game/player/co_team.h"
#include "game/player/locomotion/co_locomotion.h"
#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/local_player.h"
#include "game/session/session_manager.h"
#include "game/session/sim_gamepad_table.h"
#include "nav/co_controller.h"
#include "net/session/net_session.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "physics/character/co_physics_character.h"
#include "physics/co_physics.h"
#include "physics/physics_world.h"
#include "render/scene/mesh_instance.h"
#include "render/scene/mesh_set.h"
#include "render/scene/residency_manager.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "render/scene/texture_set.h"
#include "ui/lv_hud.h"
#include "ui/screens/tutorial_cards.h"
#include "world/climate/climate_manager.h"

namespace {

// Letterbox bars leave at once when cutscene mode ends.
constexpr f32 kLetterboxOffRate = 999.99994f;
// A skip cuts to black and clears within half a second.
constexpr f32 kSkipFadeHold = 0.1f;
constexpr f32 kSkipFadeRate = -2.0f;

const Name& StaticName(const char* text) { return *new Name(Name::Intern(text, kNAME_Static)); }

// The game world's ground under a point, with the collision word the
// debug control drops entities with.
bool GameGround(const vec3& position, f32* height) {
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  return physics != nullptr && physics->GetGroundHeight(position, height, false, 21);
}

void SnapCamera(Entity* camera) {
  if (auto* controller = camera != nullptr ? camera->GetComponent<CoCameraController>() : nullptr)
    controller->SnapToIdeal();
}

// The body stays where the entity is, at rest: the next flush moves it
// there and stops it.
void StopBody(CoPhysics& physics) {
  physics.SetVelocity(vec3(0.0f, 0.0f, 0.0f));
  physics.SetAngularVelocity(vec3(0.0f, 0.0f, 0.0f));
  physics.SetWorldTransform(physics.GetWorldPosition(), physics.GetWorldRotation());
}

// The detail levels and texture lists of the characters the viewer saw as
// a cutscene started, held until the play goes, so that play resumes
// without waiting for them to load again.
class ViewResidency : public CutsceneObject {
public:
  struct MeshLevel {
    RsRef<MeshSet> set;
    s8 level;
  };

  explicit ViewResidency(u32 reserve) {
    meshLevels.Reserve(reserve);
    textureLists.Reserve(reserve);
  }
  ~ViewResidency() override {
    for (const MeshLevel& entry : meshLevels) ResidencyManager::ReleaseLodRefs(entry.set, u32(entry.level));
    for (TextureSet* list : textureLists) {
      if (!list->IsEmpty()) ResidencyManager::UnregisterRefList(list);
      list->Drop();
    }
  }

  void Keep(MeshInstance& instance) {
    const RsRef<MeshSet> set = instance.GetMeshSet();
    const MeshSet* resolved = instance.GetResolvedSet();
    const s32 current = instance.GetCurrentLOD();
    if (set.IsValid() && current >= 0) {
      // The level shown now and every coarser one after it.
      KeepLevel(set, current);
      const s32 count = resolved != nullptr ? s32(resolved->lodCount) : 0;
      for (s32 level = current + 1; level < count; ++level) KeepLevel(set, level);
    }
    if (TextureSet* list = instance.GetCurrentTextureSet()) {
      list->AddRef();
      if (!list->IsEmpty()) ResidencyManager::RegisterRefList(list);
      textureLists.PushBack(list);
    }
  }

  void KeepLevel(RsRef<MeshSet> set, s32 level) {
    meshLevels.PushBack(MeshLevel{set, s8(level)});
    ResidencyManager::AddLodRefs(u32(level), set);
  }

  Array<MeshLevel> meshLevels{kMEMTAG_Container};
  Array<TextureSet*> textureLists{kMEMTAG_Container};
};

class GameCutsceneHelpers : public CutsceneHelpers {
public:
  Entity* GetMainCamera() override {
    CameraManager* cameras = CameraManager::Get();
    return cameras != nullptr ? cameras->GetMainCamera() : nullptr;
  }

  Entity* GetLocalPlayerEntity() override {
    GameRules* rules = GetCurrentRules();
    return rules != nullptr ? rules->GetLocalPlayerEntity() : nullptr;
  }

  bool IsMultiplayerGame() override {
    SessionManager* sessions = SessionManager::Get();
    return sessions != nullptr && sessions->IsMultiplayerGame();
  }

  // Every game runs over a network session, a game played alone too, whose
  // match state never leaves "in match": only a game with other players
  // holds the buttons back while its session is not idle, or a lone
  // player could never skip a cutscene.
  s32 GetNetworkState() override {
    if (!IsMultiplayerGame()) return 0;
    SessionManager* sessions = SessionManager::Get();
    GameSession* session = sessions != nullptr ? sessions->GetCurrentSession() : nullptr;
    NetSession* net = session != nullptr ? session->GetNetSession() : nullptr;
    return net != nullptr ? net->state : 0;
  }

  // The pad of the local player's column of the game world, which the
  // match's input feeds (so that a recording skips as the run it recorded
  // did); the first column's under debug control; a neutral pad when the
  // column has none.
  bool ReadPad(CutscenePad& pad) override {
    if (!HasLocalPlayer()) return false;
    SimGamepadTable& table = SimGamepadTable::Get();
    CutsceneManager* manager = CutsceneManager::Get();
    s32 column = 0;
    if (manager == nullptr || !manager->debugControl) {
      Entity* player = GetLocalPlayerEntity();
      column = -1;
      for (u32 c = 0; player != nullptr && c < table.GetGamepadCount(WORLD_Game); ++c)
        if (table.GetGamepadEntity(WORLD_Game, s32(c)) == player) column = s32(c);
    }
    const VirtualGamepad* gamepad = column >= 0 ? table.GetGamepad(WORLD_Game, column) : nullptr;
    if (gamepad == nullptr) return true;
    pad.buttonB = gamepad->IsHeld(BUTTON_B);
    pad.buttonX = gamepad->IsHeld(BUTTON_X);
    pad.buttonEsc = gamepad->IsHeld(BUTTON_Esc);
    pad.buttonSpace = gamepad->IsHeld(BUTTON_Space);
    pad.spacePressed = gamepad->WasJustPressed(BUTTON_Space);
    pad.gamepadMode = IsGamepadMode();
    pad.updateCounter = u32(gamepad->updateCount);
    return true;
  }

  // Debug control holds the first player's input capture (the modal count
  // of input record 0, as a menu does) only while the local player looks
  // through the render camera; begun or ended while another camera takes
  // the picture it leaves the count alone.
  void AdjustDebugInputCapture(s32 delta) override {
    CameraManager* cameras = CameraManager::Get();
    if (cameras == nullptr || GetPlayerInputCount() == 0) return;
    Entity* viewer = cameras->GetViewerCamera(GetLocalPlayerEntity());
    if (viewer == nullptr || viewer != cameras->GetRenderCamera()) return;
    GetPlayerInput(0)->modalCount += delta;
  }

  // The first column's pad steers the previewed entity; the viewer is the
  // local player's camera, the ground the game world's.
  void ControlDebugEntity(Entity* entity, f32 dt) override {
    const VirtualGamepad* gamepad = SimGamepadTable::Get().GetGamepad(WORLD_Game, 0);
    if (gamepad == nullptr) return;
    CutsceneDebugPad pad;
    pad.leftStick = vec2(gamepad->sticks[0].x, gamepad->sticks[0].y);
    pad.rightStick = vec2(gamepad->sticks[1].x, gamepad->sticks[1].y);
    pad.leftTrigger = gamepad->buttonValues[BUTTON_TriggerLeft];
    pad.rightTrigger = gamepad->buttonValues[BUTTON_TriggerRight];
    pad.buttonB = gamepad->IsHeld(BUTTON_B);
    pad.buttonX = gamepad->IsHeld(BUTTON_X);
    pad.shoulderLeft = gamepad->IsHeld(BUTTON_ShoulderLeft);
    pad.shoulderRight = gamepad->IsHeld(BUTTON_ShoulderRight);
    pad.dpadUp = gamepad->IsHeld(BUTTON_DPadUp);
    pad.dpadRight = gamepad->IsHeld(BUTTON_DPadRight);
    pad.dpadDown = gamepad->IsHeld(BUTTON_DPadDown);
    pad.dpadLeft = gamepad->IsHeld(BUTTON_DPadLeft);
    ControlCutsceneEntity(entity, CameraManager::GetViewerCoCamera(GetLocalPlayerEntity()), pad, dt, &GameGround);
  }

  void LoadSoundGroup(const Name& group) override { ::LoadSoundGroup(group); }
  void ReleaseSoundGroup(const Name& group) override { ::ReleaseSoundGroup(group); }
  void WaitForSoundGroup(const Name& group) override { WaitForSoundGroupLoad(group); }

  void ShowTutorialCard(const Name& card) override {
    GameRules* rules = GetCurrentRules();
    if (TutorialCardManager* manager = rules != nullptr ? rules->GetTutorialCardManager() : nullptr)
      manager->Show(card);
  }

  bool AdjustHUDHideCount(s32 delta) override {
    LVHUD* hud = GetLocalPlayerHUD();
    if (hud == nullptr) return false;
    if (delta > 0) {
      for (s32 i = 0; i < delta; ++i) hud->Hide();
    } else {
      for (s32 i = 0; i < -delta; ++i) hud->Show();
    }
    return true;
  }

  void SetTeam(Entity* entity, s32 team) override {
    if (CoTeam* teamComponent = entity != nullptr ? entity->GetComponent<CoTeam>() : nullptr)
      teamComponent->SetTeam(team);
  }

  void PauseClimate(Cutscene& cutscene) override {
    ClimateManager* climate = ClimateManager::Get();
    if (climate == nullptr) return;
    cutscene.savedClockPaused = climate->paused;
    cutscene.savedAmbientMusic = climate->ambientEnabled;
    climate->paused = true;
    climate->ambientEnabled = false;
    climate->UpdateAmbientMusic();
    climate->overrideRandomEffect = true;
    climate->randomEffectOverride = RsRef<Effect>();
  }

  void RestoreClimate(Cutscene& cutscene) override {
    ClimateManager* climate = ClimateManager::Get();
    if (climate == nullptr) return;
    climate->overridePrecipitation = false;
    climate->precipitationOverride = RsRef<Effect>();
    climate->overrideRandomEffect = false;
    climate->randomEffectOverride = RsRef<Effect>();
    climate->paused = cutscene.savedClockPaused;
    climate->ambientEnabled = cutscene.savedAmbientMusic;
    climate->UpdateAmbientMusic();
  }

  void GetActiveWeatherTags(Array<Name>& out) override {
    ClimateManager* climate = ClimateManager::Get();
    if (climate == nullptr) return;
    for (const Name& tag : climate->GetActiveWeatherTags()) out.PushBack(tag);
  }

  void SetTerrainLODFreeze(bool on) override {
    if (SceneGraph* scene = SceneGraph::Get()) scene->SetTerrainLODFreeze(on);
  }

  s32 AdjustSceneCutsceneCount(s32 delta) override {
    const s32 count = CutsceneHelpers::AdjustSceneCutsceneCount(delta);
    if (SceneGraph* scene = SceneGraph::Get()) {
      scene->SetCutsceneModeCount(scene->GetCutsceneModeCount() + delta);
      if (delta > 0 || scene->GetCutsceneModeCount() == 0) scene->SetShadowRangeFactor(1.0f);
    }
    return count;
  }

  void TellPlayers(Cutscene& cutscene, bool on) override {
    GameRules* rules = GetCurrentRules();
    if (rules == nullptr) return;
    for (u32 slot = 0; slot < rules->GetPlayerSlotCount(); ++slot) {
      Entity* player = rules->GetPlayerEntity(s32(slot));
      CoControllerPlayer* controller = player != nullptr ? player->GetComponent<CoControllerPlayer>() : nullptr;
      if (controller == nullptr) continue;
      controller->SetHUDCutsceneMode(on);
      if (!on) continue;
      if (cutscene.detachPlayer || cutscene.hiddenTypes.Count() != 0) controller->StopInteracting();
      // A player riding or carried stands free for the cutscene, where it
      // is in the world.
      if (cutscene.detachPlayer)
        if (CoTransform* transform = player->GetComponent<CoTransform>())
          if (transform->GetParent() != nullptr) transform->SetParent(nullptr);
      if (cutscene.shutPlayerUp)
        if (auto* voice = player->GetComponent<CoVoiceBase>()) voice->StopTalking(true);
    }
  }

  void KeepViewResident(CutsceneRef& ref) override {
    Entity* cameraEntity = GetMainCamera();
    CoCamera* camera = cameraEntity != nullptr ? cameraEntity->GetComponent<CoCamera>() : nullptr;
    SimulationManager* simulation = SimulationManager::Get();
    SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
    if (camera == nullptr || world == nullptr) return;
    const CameraViewInfo view = camera->GetReferenceView();
    Array<CoController*> controllers{kMEMTAG_Container};
    world->GetComponentsOfType(controllers);
    auto* residency = new ViewResidency(controllers.Count() / 2);
    if (residency == nullptr) return;
    for (CoController* controller : controllers) {
      Entity* entity = controller->GetOwner();
      CoRenderMesh* mesh = entity != nullptr ? entity->GetComponent<CoRenderMesh>() : nullptr;
      if (mesh == nullptr || mesh->instance.GetCurrentLOD() < 0) continue;
      if ((mesh->instance.flags & MeshInstance::kFlagBoundsValid) == 0) continue;
      if (!CameraViewInfo::IsBoxVisible(view, mesh->instance.worldBox)) continue;
      residency->Keep(mesh->instance);
    }
    ref.AddResident(residency);
  }

  // The override camera starts every cutscene with the plain lens, no
  // path and no shakes.
  void ResetOverrideCamera() override {
    CameraManager* cameras = CameraManager::Get();
    Entity* camera = cameras != nullptr ? cameras->GetOverrideCamera() : nullptr;
    CoCamera* lens = camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
    if (lens == nullptr) return;
    lens->ResetToDefaults();
    lens->SetKeepFieldOfView(false);
    StopCutsceneCamera();
  }

  // Every camera the manager holds jumps to where its controller wants it,
  // so that play does not resume with a sweep from where the cutscene
  // left the view.
  void SnapCameras() override {
    CameraManager* cameras = CameraManager::Get();
    if (cameras == nullptr) return;
    for (u32 i = 0; i < cameras->GetStackCount(); ++i) {
      CameraStack* stack = cameras->GetStack(i);
      for (CameraSlot& slot : stack->slots) SnapCamera(slot.camera.Get());
    }
    SnapCamera(cameras->GetOverrideCamera());
  }

  // The bars go, the game cameras take the view back and the script
  // camera's path and shakes end with the play.
  void LeaveCameraOverride() override {
    if (SceneTargets* targets = SceneTargets::Get()) targets->SetLetterbox(false, kLetterboxOffRate);
    if (CameraManager* cameras = CameraManager::Get()) cameras->SetOverrideFlag(false);
    StopCutsceneCamera();
  }

  bool GetScreenFade(CutsceneScreenFade& fade) override {
    SceneTargets* targets = SceneTargets::Get();
    if (targets == nullptr) return false;
    fade.level = targets->GetAlpha();
    fade.rate = targets->GetRate();
    fade.holdTime = targets->GetHold();
    return true;
  }

  void OnSkipStarted() override {
    StopAllRumble();
    SceneTargets* targets = SceneTargets::Get();
    if (targets == nullptr) return;
    targets->SetAlpha(1.0f);
    targets->SetFadeOn(false);
    targets->RaiseHold(kSkipFadeHold);
    targets->SetRate(kSkipFadeRate);
  }

  void DisableController(CutsceneCommand* command, Entity* entity) override {
    if (command == nullptr || entity == nullptr) return;
    if (CoController* controller = entity->GetComponent<CoController>()) {
      const Name state = controller->GetCutsceneStateName();
      if (!state.IsEmpty())
        command->AddRestoreAction(new CutsceneResource::SetComponentState(entity, controller, state));
    }
    if (CoLocomotion* locomotion = entity->GetComponent<CoLocomotion>()) {
      command->AddRestoreAction(new CutsceneResource::RemoveFocus(entity));
      locomotion->SetMoveInput(vec3(0.0f, 0.0f, 0.0f));
    }
  }

  // A character goes to the ghost layer and is driven by its animation
  // alone (back to standing when it stood still, else to walking, which
  // chooses again half a second later); every body stops where it is and
  // a rigid body turns kinematic.
  void DisablePhysics(CutsceneCommand* command, Entity* entity) override {
    CoPhysics* physics = entity != nullptr ? entity->GetComponent<CoPhysics>() : nullptr;
    if (command == nullptr || physics == nullptr) return;
    if (auto* character = entity->GetComponent<CoPhysicsCharacter>()) {
      static const Name& rootOnly = StaticName("PhysRootOnly");
      static const Name& standing = StaticName("PhysStatic");
      static const Name& walking = StaticName("PhysOnGround");
      command->AddRestoreAction(new CutsceneResource::SetCollisionLayer(character->GetCollisionLayer(), entity));
      StateMachine* machine = character->GetStateMachine();
      KW::State* current = machine != nullptr ? machine->GetCurrentState() : nullptr;
      const bool wasStatic = current != nullptr && current->GetType()->Name == standing;
      command->AddRestoreAction(new CutsceneResource::SetComponentState(
          entity, character, rootOnly, wasStatic ? standing : walking, !wasStatic));
    }
    StopBody(*physics);
    command->AddRestoreAction(new CutsceneResource::DeregisterPhysics(entity));
  }

  // Ends the interaction the player's controller holds, when the target
  // still takes part in it.
  void StopInteraction(CutsceneCommand* command, Entity* entity) override {
    (void)command;
    CoControllerPlayer* controller = entity != nullptr ? entity->GetComponent<CoControllerPlayer>() : nullptr;
    Entity* target = controller != nullptr ? controller->GetInteractor() : nullptr;
    CoInteraction* interaction = target != nullptr ? target->GetComponent<CoInteraction>() : nullptr;
    if (interaction != nullptr && interaction->IsInteracting()) interaction->StopInteracting();
  }

  // A moved actor's body stops where the actor now is.
  void StopActorMotion(Entity* entity) override {
    if (CoPhysics* physics = entity != nullptr ? entity->GetComponent<CoPhysics>() : nullptr) StopBody(*physics);
  }

  // A character the rules hold for respawning, dead and waiting for its
  // countdown, comes back now, so that the cutscene plays it.
  Entity* MapActor(Entity* entity) override {
    GameRules* rules = entity != nullptr ? GetCurrentRules() : nullptr;
    if (rules == nullptr || !rules->IsRespawnPending(entity)) return entity;
    Entity* created = rules->RespawnNow(entity);
    return created != nullptr ? created : entity;
  }
};

CutsceneHelpers* MakeGameCutsceneHelpers() { return new GameCutsceneHelpers; }

// The program's cutscene lines go to its standard output with the rounds'.
void PrintCutsceneLine(const char* line) {
  std::fprintf(stdout, "%s\n", line);
  std::fflush(stdout);
}

}  // namespace

void InstallGameCutsceneHelpers() {
  CutsceneHelpers::SetFactory(&MakeGameCutsceneHelpers);
  CutsceneManager::SetLineHook(&PrintCutsceneLine);
}
