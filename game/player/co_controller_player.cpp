#include "game/player/co_controller_player.h"

#include "ui/hud.h"

RTTIType* CoControllerPlayer::GetStaticType() {
  return StaticTypeRecord<CoControllerPlayer>(&CoController::GetStaticType, &ClassFactory<CoControllerPlayer>,
                                              &CoControllerPlayer::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoControllerPlayer::GetAttributes() { return CoController::GetAttributes(); }

CoControllerPlayer::~CoControllerPlayer() { delete m_hud; }

Entity* CoControllerPlayer::GetInteractingEntity() { return m_interacting.Get(); }

// No interaction component exists yet to be told: ending the interaction
// is forgetting its entity.
void CoControllerPlayer::StopInteracting() { m_interacting.Release(); }

HUD* CoControllerPlayer::CreateHUD() {
  if (m_hud == nullptr) m_hud = new HUD();
  return m_hud;
}
