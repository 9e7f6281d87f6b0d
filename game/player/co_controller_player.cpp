#include "game/player/co_controller_player.h"

RTTIType* CoControllerPlayer::GetStaticType() {
  return StaticTypeRecord<CoControllerPlayer>(&CoController::GetStaticType, &ClassFactory<CoControllerPlayer>,
                                              &CoControllerPlayer::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoControllerPlayer::GetAttributes() { return CoController::GetAttributes(); }

// Stub bodies: the player controller's services come with their own change.
CoControllerPlayer::~CoControllerPlayer() = default;
Entity* CoControllerPlayer::GetInteractingEntity() { return m_interacting.Get(); }
void CoControllerPlayer::StopInteracting() {}
HUD* CoControllerPlayer::CreateHUD() { return nullptr; }
