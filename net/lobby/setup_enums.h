// The enums of the game setup and team model: factions, teams, match
// outcomes, team collision modes and player slot types, with their names
// in the enum registry.
//
// RegisterSetupEnums gives all five their names (once per process; later
// calls change nothing). Main thread, start-up.
#pragma once

#include "core/types.h"
#include "object/reflection/type_identity.h"

enum FactionType : s32 {
  kFT_Neutral = 0,
  kFT_A = 1,
  kFT_B = 2,
  kFT_C = 3,
  kFT_D = 4,
  kFT_L = 5,
  kFT_Num = 6,
  kFT_RANDOM = 7,
};

enum TeamType : s32 {
  kTEAM_Default = -2,
  kTEAM_Neutral = 0,
  kTEAM_Player0 = 1,
  kTEAM_Player1 = 2,
  kTEAM_Hostile = 3,
  kTEAM_Flora = 4,
  kTEAM_Small_Herbivore = 5,
  kTEAM_Small_Predator = 6,
  kTEAM_Medium_Herbivore = 7,
  kTEAM_Medium_Predator = 8,
  kTEAM_Large_Herbivore = 9,
  kTEAM_Large_Predator = 10,
  kTEAM_Huge_Herbivore = 11,
  kTEAM_Huge_Predator = 12,
};

enum MatchOutcome : s32 {
  kMO_None = 0,
  kMO_Win = 1,
  kMO_Lose = 2,
  kMO_Draw = 3,
};

enum TeamCollisionMode : s32 {
  kTCM_NoTeam = 0,
  kTCM_Alliance = 1,
  kTCM_Opponent = 2,
  kTCM_TeamOnly = 3,
};

// There is deliberately no name for 3: a party match writes it into the
// slots it reserves.
enum SlotType : s32 {
  kST_None = 0,
  kST_Open = 1,
  kST_Closed = 2,
  kST_PendingHuman = 4,
  kST_Human = 5,
  kST_ActiveAI = 6,
  kST_PassiveAI = 7,
};

KW_TYPE_NAME(FactionType, "FactionType");
KW_TYPE_NAME(TeamType, "TeamType");
KW_TYPE_NAME(MatchOutcome, "MatchOutcome");
KW_TYPE_NAME(TeamCollisionMode, "TeamCollisionMode");
KW_TYPE_NAME(SlotType, "SlotType");

void RegisterFactionTypeEnum();
void RegisterTeamTypeEnum();
void RegisterMatchOutcomeEnum();
void RegisterTeamCollisionModeEnum();
void RegisterSlotTypeEnum();
// All five, in that order.
void RegisterSetupEnums();
