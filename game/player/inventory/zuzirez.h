// Zuzirez: one costume record of a CoInventory, made once per costume
// alias from an item resource of kind kIIT_Zuzirez. A record may be a bare
// recipe (not acquired) that owning all of its pieces completes, or a
// costume given outright. Its outfit dresses the wearer; the power stances
// and active power are read by the player controller's costume power, the
// combat prototype by the battle code.
//
// The costume operations are CoInventory's (co_inventory.h); the request
// queue that dresses player or companions is zuzirez_requests.h.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/types.h"
#include "game/player/outfit/outfit.h"
#include "game/script_enums.h"
#include "object/prototype/prototype_ref.h"

class Attribute;
struct InventoryItemResource;
struct Stance;

struct Zuzirez {
  static constexpr const char* kTypeName = "Zuzirez";
  static Array<Attribute*>* GetAttributes();

  // The record a costume resource gives: every field copied; the active
  // power is Lure whenever the resource says it has one.
  static Zuzirez FromResource(const InventoryItemResource& item);

  Name ZuzirezAlias;
  RsRef<::Outfit> Outfit;
  Array<Name> ZuzirezPieceAliases{kMEMTAG_Gameplay};
  RsRef<Stance> ZuzirezPowerStance;
  RsRef<Stance> CompanionZuzirezPowerStance;
  PrototypeRef CombatProto;
  bool Acquired = false;
  bool Disabled = false;
  bool PlayerOnly = false;
  bool bHasActivePower = false;
  LineCode UIName;
  LineCode UIDesc;
  LineCode UIDescLong;
  LineCode UIHint;
  Name IconName;
  ActivePowerType ActivePower = kAPT_Num;
};

template <>
struct IsRelocatable<Zuzirez> : std::true_type {};
