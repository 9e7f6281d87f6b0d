#include "game/game_cutscene_helpers.h"

#include <cstdio>

#include "camera/camera_manager.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_restore.h"
#include "game/player/co_controller_player.h"
#include "game/player/co_team.h"
#include "game/session/game_rules.h"
#include "nav/co_controller.h"
#include "object/entity/entity.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "world/climate/climate_manager.h"

namespace {

// Letterbox bars leave at once when cutscene mode ends.
constexpr f32 kLetterboxOffRate = 999.99994f;
// A skip cuts to black and clears within half a second.
constexpr f32 kSkipFadeHold = 0.1f;
constexpr f32 kSkipFadeRate = -2.0f;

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
      if (on && (cutscene.detachPlayer || cutscene.hiddenTypes.Count() != 0)) controller->StopInteracting();
    }
  }

  void LeaveCameraOverride() override {
    if (SceneTargets* targets = SceneTargets::Get()) targets->SetLetterbox(false, kLetterboxOffRate);
    if (CameraManager* cameras = CameraManager::Get()) cameras->SetOverrideFlag(false);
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
    SceneTargets* targets = SceneTargets::Get();
    if (targets == nullptr) return;
    targets->SetAlpha(1.0f);
    targets->SetFadeOn(false);
    targets->RaiseHold(kSkipFadeHold);
    targets->SetRate(kSkipFadeRate);
  }

  void DisableController(CutsceneCommand* command, Entity* entity) override {
    CoController* controller = entity != nullptr ? entity->GetComponent<CoController>() : nullptr;
    if (controller == nullptr || command == nullptr) return;
    const Name state = controller->GetCutsceneStateName();
    if (state.IsEmpty()) return;
    command->AddRestoreAction(new CutsceneResource::SetComponentState(entity, controller, state));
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
