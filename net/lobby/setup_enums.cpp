/*
 * Gives the enumerators of the five setup enums their text names in the enum registry. Each table
 * pairs names with values, and one shared template enters a table under the key of its enum type.
 * Each public function runs that template behind a static of its own, so the five can be called
 * singly, repeatedly or together through RegisterSetupEnums.
 */
#include "net/lobby/setup_enums.h"

#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"

namespace {

struct SetupEnumName {
  const char* name;
  s32 value;
};

// Names go into the registry in the order given, which is the order the
// registry lists them in.
template <class E, size_t N>
void RegisterSetupEnumNames(const SetupEnumName (&names)[N]) {
  // The key comes from E alone, and the table holds plain s32 values, so pairing a type with
  // another enum's table would still compile. The callers below must keep the two matched.
  const EnumTypeKey key = EnumKeyOf<E>();
  for (const SetupEnumName& entry : names) EnumRegistry::Register(key, entry.name, entry.value);
}

// The order here is not numeric: kFT_Neutral is 0 but comes sixth. Sorting the table would change
// the order in which the registry lists the names.
const SetupEnumName kFactionTypeNames[] = {
    {"kFT_A", kFT_A}, {"kFT_B", kFT_B},       {"kFT_C", kFT_C},     {"kFT_D", kFT_D},
    {"kFT_L", kFT_L}, {"kFT_Neutral", kFT_Neutral}, {"kFT_Num", kFT_Num}, {"kFT_RANDOM", kFT_RANDOM},
};

// Not in numeric order either: Flora (4) stands before Hostile (3), and Default, the one negative
// value (-2), comes last.
const SetupEnumName kTeamTypeNames[] = {
    {"kTEAM_Neutral", kTEAM_Neutral},
    {"kTEAM_Player0", kTEAM_Player0},
    {"kTEAM_Player1", kTEAM_Player1},
    {"kTEAM_Flora", kTEAM_Flora},
    {"kTEAM_Hostile", kTEAM_Hostile},
    {"kTEAM_Small_Herbivore", kTEAM_Small_Herbivore},
    {"kTEAM_Small_Predator", kTEAM_Small_Predator},
    {"kTEAM_Medium_Herbivore", kTEAM_Medium_Herbivore},
    {"kTEAM_Medium_Predator", kTEAM_Medium_Predator},
    {"kTEAM_Large_Herbivore", kTEAM_Large_Herbivore},
    {"kTEAM_Large_Predator", kTEAM_Large_Predator},
    {"kTEAM_Huge_Herbivore", kTEAM_Huge_Herbivore},
    {"kTEAM_Huge_Predator", kTEAM_Huge_Predator},
    {"kTEAM_Default", kTEAM_Default},
};

const SetupEnumName kMatchOutcomeNames[] = {
    {"kMO_None", kMO_None}, {"kMO_Win", kMO_Win}, {"kMO_Lose", kMO_Lose}, {"kMO_Draw", kMO_Draw}};

const SetupEnumName kTeamCollisionModeNames[] = {{"kTCM_NoTeam", kTCM_NoTeam},
                                                 {"kTCM_Alliance", kTCM_Alliance},
                                                 {"kTCM_Opponent", kTCM_Opponent},
                                                 {"kTCM_TeamOnly", kTCM_TeamOnly}};

const SetupEnumName kSlotTypeNames[] = {
    {"kST_None", kST_None},   {"kST_Open", kST_Open},         {"kST_Closed", kST_Closed},
    {"kST_PendingHuman", kST_PendingHuman}, {"kST_Human", kST_Human}, {"kST_ActiveAI", kST_ActiveAI},
    {"kST_PassiveAI", kST_PassiveAI},
};

}  // namespace

void RegisterFactionTypeEnum() {
  // The comma expression registers the names and then yields true to initialise the static. That
  // initialisation runs on the first call only, so a second call cannot enter the names twice.
  static const bool registered = (RegisterSetupEnumNames<FactionType>(kFactionTypeNames), true);
  (void)registered;
}
void RegisterTeamTypeEnum() {
  static const bool registered = (RegisterSetupEnumNames<TeamType>(kTeamTypeNames), true);
  (void)registered;
}
void RegisterMatchOutcomeEnum() {
  static const bool registered = (RegisterSetupEnumNames<MatchOutcome>(kMatchOutcomeNames), true);
  (void)registered;
}
void RegisterTeamCollisionModeEnum() {
  static const bool registered = (RegisterSetupEnumNames<TeamCollisionMode>(kTeamCollisionModeNames), true);
  (void)registered;
}
void RegisterSlotTypeEnum() {
  static const bool registered = (RegisterSetupEnumNames<SlotType>(kSlotTypeNames), true);
  (void)registered;
}

void RegisterSetupEnums() {
  RegisterFactionTypeEnum();
  RegisterTeamTypeEnum();
  RegisterMatchOutcomeEnum();
  RegisterTeamCollisionModeEnum();
  RegisterSlotTypeEnum();
}
