#include "game/session/wisp_rules.h"

RTTIType* WispRules::GetStaticType() {
  return StaticTypeRecord<WispRules>(&GameRules::GetStaticType, &ClassFactory<WispRules>, nullptr, kMEMTAG_Object);
}

void WispRules::SpawnPlayer(s32, const vec3&, const quat&, PlayerSetupData*, s32, u32, s32, s32, Entity*& out) {
  out = nullptr;
}
