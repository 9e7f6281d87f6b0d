/*
 * Registers the names of gameplay enums with EnumRegistry, so that their values can be found by
 * text. RegisterScriptEnums is the way in and runs the work once; RegisterGameEnums lists three
 * enums itself and leaves the others to their own modules. The lists are written by hand, so a new
 * enumerator stays unknown to the registry until it gets a row here.
 */
#include "game/script_enums.h"

#include "core/text/enum_registry.h"
#include "game/interaction/unlockables.h"
#include "game/player/inventory/inventory_item_resource.h"
#include "object/reflection/enum_kinds.h"

namespace {

// E is named at each call because it cannot be deduced from nested braces. It fixes the key under
// which the names are filed and makes the compiler reject a row that holds another enum's value.
template <class E>
void RegisterGameEnumNames(std::initializer_list<std::pair<const char*, E>> names) {
  const EnumTypeKey key = EnumKeyOf<E>();
  // Values are stored as s32, whatever the enum's underlying type, so they have to fit that range.
  for (const auto& entry : names) EnumRegistry::Register(key, entry.first, s32(entry.second));
}

void RegisterGameEnums() {
  RegisterGameEnumNames<MoveDirection>({{"kDIRECTION_Forward", kDIRECTION_Forward},
                                        {"kDIRECTION_Backward", kDIRECTION_Backward},
                                        {"kDIRECTION_Left", kDIRECTION_Left},
                                        {"kDIRECTION_Right", kDIRECTION_Right},
                                        {"kDIRECTION_None", kDIRECTION_None}});
  // Name and value are separate in each row, so a renamed enumerator needs its text changed by
  // hand; the compiler checks only the value.
  RegisterGameEnumNames<BattlePrompt>({{"kBATTLEPROMPT_PressA", kBATTLEPROMPT_PressA},
                                       {"kBATTLEPROMPT_PressB", kBATTLEPROMPT_PressB},
                                       {"kBATTLEPROMPT_PressX", kBATTLEPROMPT_PressX},
                                       {"kBATTLEPROMPT_PressY", kBATTLEPROMPT_PressY},
                                       {"kBATTLEPROMPT_PressRandom", kBATTLEPROMPT_PressRandom},
                                       {"kBATTLEPROMPT_MashA", kBATTLEPROMPT_MashA},
                                       {"kBATTLEPROMPT_MashB", kBATTLEPROMPT_MashB},
                                       {"kBATTLEPROMPT_MashX", kBATTLEPROMPT_MashX},
                                       {"kBATTLEPROMPT_MashY", kBATTLEPROMPT_MashY},
                                       {"kBATTLEPROMPT_MashRandom", kBATTLEPROMPT_MashRandom},
                                       {"kBATTLEPROMPT_MoveStick", kBATTLEPROMPT_MoveStick},
                                       {"kBATTLEPROMPT_MeterA", kBATTLEPROMPT_MeterA},
                                       {"kBATTLEPROMPT_MeterB", kBATTLEPROMPT_MeterB},
                                       {"kBATTLEPROMPT_MeterX", kBATTLEPROMPT_MeterX},
                                       {"kBATTLEPROMPT_MeterY", kBATTLEPROMPT_MeterY},
                                       {"kBATTLEPROMPT_MeterRandom", kBATTLEPROMPT_MeterRandom}});
  RegisterGameEnumNames<BattleAnim>({{"kBATTLEANIM_Activate", kBATTLEANIM_Activate},
                                     {"kBATTLEANIM_Attack", kBATTLEANIM_Attack},
                                     {"kBATTLEANIM_Special", kBATTLEANIM_Special},
                                     {"kBATTLEANIM_Magic", kBATTLEANIM_Magic},
                                     {"kBATTLEANIM_Threatened", kBATTLEANIM_Threatened},
                                     {"kBATTLEANIM_HitReact", kBATTLEANIM_HitReact},
                                     {"kBATTLEANIM_Block", kBATTLEANIM_Block},
                                     {"kBATTLEANIM_Fall", kBATTLEANIM_Fall},
                                     {"kBATTLEANIM_GetUp", kBATTLEANIM_GetUp},
                                     {"kBATTLEANIM_Flee", kBATTLEANIM_Flee},
                                     {"kBATTLEANIM_Victory", kBATTLEANIM_Victory}});
  // These enums are registered by functions declared outside this file, so their rows are not kept
  // here.
  RegisterInventoryItemEnums();
  RegisterUnlockableEnums();
  RegisterActivePowerEnums();
}

}  // namespace

void RegisterScriptEnums() {
  // The comma expression runs the registration and then yields true for the static. C++
  // initialises a local static once, even with concurrent first calls, so later calls do nothing.
  static const bool registered = (RegisterGameEnums(), true);
  (void)registered;
}
