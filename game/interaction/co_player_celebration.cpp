#include "game/interaction/co_player_celebration.h"

#include "cutscene/cutscene_manager.h"
#include "game/battle/battle_state.h"
#include "game/interaction/celebration_done_message.h"
#include "object/entity/entity.h"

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
  donePending = true;
}

void CoPlayerCelebration::Update(f32 dt) {
  Component::Update(dt);
  if (!donePending) return;
  Entity* owner = GetOwner();
  Message* message = new CelebrationDoneMessage();
  CelebrationDoneMessage* done = static_cast<CelebrationDoneMessage*>(message);
  done->celebrationId = celebrationId;
  done->entity.Assign(owner);
  SendMessage(&message, owner);
  celebrationId = Name();
  donePending = false;
}

void CoPlayerCelebration::Request(s32 kind) {
  celebrationKind = kind;
  if (CanCelebrateNow())
    Start();
  else
    pending.PushBack(kind);
}
