// The game's enums that its data and scripts name by text, registered at
// start-up after the engine's (RegisterScriptEnums; once per process). kSI_
// comes with the input configuration types (RegisterInputResourceTypes).
#pragma once

#include "anim/move_direction.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

// The Random prompts pick one of the four buttons when shown.
enum BattlePrompt : s32 {
  kBATTLEPROMPT_PressA = 0,
  kBATTLEPROMPT_PressB = 1,
  kBATTLEPROMPT_PressX = 2,
  kBATTLEPROMPT_PressY = 3,
  kBATTLEPROMPT_MashA = 4,
  kBATTLEPROMPT_MashB = 5,
  kBATTLEPROMPT_MashX = 6,
  kBATTLEPROMPT_MashY = 7,
  kBATTLEPROMPT_MoveStick = 8,
  kBATTLEPROMPT_MeterA = 9,
  kBATTLEPROMPT_MeterB = 10,
  kBATTLEPROMPT_MeterX = 11,
  kBATTLEPROMPT_MeterY = 12,
  kBATTLEPROMPT_PressRandom = 13,
  kBATTLEPROMPT_MashRandom = 14,
  kBATTLEPROMPT_MeterRandom = 15
};

enum BattleAnim : s32 {
  kBATTLEANIM_Activate = 0,
  kBATTLEANIM_Attack = 1,
  kBATTLEANIM_Special = 2,
  kBATTLEANIM_Magic = 3,
  kBATTLEANIM_Threatened = 4,
  kBATTLEANIM_HitReact = 5,
  kBATTLEANIM_Block = 6,
  kBATTLEANIM_Fall = 7,
  kBATTLEANIM_GetUp = 8,
  kBATTLEANIM_Flee = 9,
  kBATTLEANIM_Victory = 10
};

enum ActivePowerType : s32 { kAPT_Lure = 0, kAPT_Eye = 1, kAPT_Num = 2 };

KW_TYPE_NAME(BattlePrompt, "BattlePrompt");
KW_TYPE_NAME(BattleAnim, "BattleAnim");
KW_TYPE_NAME(ActivePowerType, "ActivePowerType");

void RegisterScriptEnums();
