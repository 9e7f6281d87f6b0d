#include "game/interaction/co_player_celebration.h"

#include "cutscene/cutscene_manager.h"
#include "game/battle/battle_state.h"

RTTIType* CoPlayerCelebration::GetStaticType() {
  return StaticTypeRecord<CoPlayerCelebration>(&Component::GetStaticType, &ClassFactory<CoPlayerCelebration>, nullptr,
                                               kMEMTAG_Gameplay);
}

CoPlayerCelebration::CoPlayerCelebration() { Type = GetStaticType(); }

bool CoPlayerCelebration::CanCelebrateNow() {
  if (CutsceneManager::IsCutscenePlaying()) return false;
  if (IsBattleActive()) return false;
  return interactor.Get() == nullptr;
}

void CoPlayerCelebration::Start() {
  ++startCount;
  lastStartedKind = celebrationKind;
}

void CoPlayerCelebration::Request(s32 kind) {
  celebrationKind = kind;
  if (CanCelebrateNow())
    Start();
  else
    pending.PushBack(kind);
}
