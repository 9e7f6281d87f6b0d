#include "game/session/wisp_rules.h"

RTTIType* WispRules::GetStaticType() {
  return StaticTypeRecord<WispRules>(&GameRules::GetStaticType, &ClassFactory<WispRules>, nullptr, kMEMTAG_Object);
}
