#include "game/player/co_controller_player.h"

RTTIType* CoControllerPlayer::GetStaticType() {
  return StaticTypeRecord<CoControllerPlayer>(&CoController::GetStaticType, &ClassFactory<CoControllerPlayer>,
                                              &CoControllerPlayer::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoControllerPlayer::GetAttributes() { return CoController::GetAttributes(); }
