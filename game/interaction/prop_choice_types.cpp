/*
 * Calls each GetStaticType for its side effect of making the type record; the static flag is set
 * first and limits this to once.
 */
#include "game/interaction/prop_choice_types.h"

#include "game/interaction/co_candy_pickup.h"
#include "game/interaction/co_destructable.h"
#include "game/interaction/co_player_select.h"

void RegisterPropAndChoiceTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  CoDestructable::GetStaticType();
  DestructionDoneMessage::GetStaticType();
  CoCandyPickup::GetStaticType();
  CoPlayerSelect::GetStaticType();
  SetPlayerMessage::GetStaticType();
}
