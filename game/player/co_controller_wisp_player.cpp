#include "game/player/co_controller_wisp_player.h"

#include "app/input/input_mapping.h"
#include "object/reflection/typed_attribute.h"
#include "ui/lv_hud.h"

RTTIType* CoControllerWispPlayer::GetStaticType() {
  return StaticTypeRecord<CoControllerWispPlayer>(&CoControllerPlayer::GetStaticType,
                                                  &ClassFactory<CoControllerWispPlayer>,
                                                  &CoControllerWispPlayer::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoControllerWispPlayer::GetAttributes() {
  return ClassAttributeList<CoControllerWispPlayer, CoControllerPlayer>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(CoControllerWispPlayer, RespawnDelay), "RespawnDelay"));
  });
}

HUD* CoControllerWispPlayer::CreateHUD() {
  if (m_hud == nullptr) m_hud = new LVHUD();
  return m_hud;
}

s32 CoControllerWispPlayer::ReReadInputMapping() {
  ++m_inputMappingReads;
  const s32 primary = GetPrimaryControllerPlayer();
  inputMapping = GetPlayerInput(primary) != nullptr ? primary : -1;
  return inputMapping;
}
