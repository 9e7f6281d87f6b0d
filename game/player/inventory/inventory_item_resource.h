// InventoryItemResource: the one resource type ("InventoryItemResource",
// extension "ItemR", attribute text) that describes everything a character
// can own: candy bags, battle stamps, costume pieces and patterns, cards,
// quest items, costumes and amounts of candy. ItemType says which kind a
// resource is; each kind reads only its own fields. Resources are named
// "InventoryItems/<alias>" ("InventoryItems/DLC/<alias>" for the
// downloadable campaign).
//
// Registration: RegisterInventoryItemType once before any loader runs
// (later calls do nothing); RegisterInventoryItemEnums from the game's
// script-enum registration. Objects are made by the type's manager under
// tag Game Rsrc and owned by the instance table.
// Threads: GetInventoryItem blocks the calling thread while the resource
// loads (the game thread). Failures: an invalid handle or a resource that
// does not load gives null; unknown attribute names are skipped, unknown
// kIIT_ names are reported by the enum registry and read as 0.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"
#include "game/player/outfit/outfit.h"
#include "game/script_enums.h"
#include "object/prototype/prototype_ref.h"
#include "object/reflection/type_identity.h"

class Attribute;
class Effect;
struct Stance;
struct RsTypeDescriptor;

enum InventoryItemType : s32 {
  kIIT_CandyBag = 0,
  kIIT_BattleItem = 1,
  kIIT_ZuzirezPiece = 2,
  kIIT_ZuzirezPattern = 3,
  kIIT_TrickyTreatCard = 4,
  kIIT_VividItem = 5,
  kIIT_Zuzirez = 6,
  kIIT_Candy = 7,
  kIIT_Num = 8
};
KW_TYPE_NAME(InventoryItemType, "InventoryItemType");

// The line codes and icon the interface shows for an item or costume.
struct InventoryUIInfo {
  static constexpr const char* kTypeName = "InventoryUIInfo";
  static Array<Attribute*>* GetAttributes();

  LineCode Name;
  LineCode ShortDesc;
  LineCode LongDesc;
  LineCode Hint;
  ::Name IconName;
};

struct InventoryItemResource {
  static constexpr const char* kTypeName = "InventoryItemResource";
  static Array<Attribute*>* GetAttributes();

  InventoryItemType ItemType = kIIT_Num;
  Name ItemAlias;
  Tuple<String, String> ActionUITextPair;
  PrototypeRef Prototype;
  u32 MaxCandyAmount = 0;
  RsRef<Outfit> OutfitResource;
  PrototypeRef CombatProto;
  RsRef<Stance> ZuzirezPowerStance;
  Array<Name> ZuzirezPieces;
  bool bAcquired = false;
  bool bDisabled = false;
  bool bHasActivePower = false;
  ActivePowerType eActivePower = kAPT_Num;
  bool PlayerOnly = false;
  ::InventoryUIInfo InventoryUIInfo;
  u32 UnlockLevel = 0;
  u32 CandyAmount = 0;
  RsRef<Stance> PailStance;
  u32 Cost = 0;
  u32 SellerCount = 1;
  u32 IDNumber = 0;
  RsRef<Stance> CompanionZuzirezPowerStance;
  LineCode StatusBarLineCode;
  RsRef<Effect> TreasureEffect;
  bool bUnique = false;
  bool IsDLC = false;
};

template <>
struct RsTypeOf<InventoryItemResource> {
  static RsTypeDescriptor* Descriptor();
};

void RegisterInventoryItemType();
// Registers the nine kIIT_ names under InventoryItemType (once).
void RegisterInventoryItemEnums();
// Registers the three kAPT_ names under ActivePowerType (once).
void RegisterActivePowerEnums();

// The item's handle; the null handle for "" (the resource tables are not
// touched) or a name that does not exist.
RsRef<InventoryItemResource> ResolveInventoryItemName(const char* text);
// The loaded resource, loading it (blocking) when needed; null for an
// invalid handle or a resource that does not load.
InventoryItemResource* GetInventoryItem(RsRef<InventoryItemResource> handle);
