// CoInventory: what the player carries: items, the costume table (per
// costume name: owned, disabled, the outfit it wears), the list of owned
// costumes, the costume worn now, the outfit item companions are dressed
// in, and the candy limit reported to scripts.
//
// The inventory has a text form of its own, one engine text block:
//   Inventory{Items=[...];Costumes=[<name,owned,disabled,outfit>,...];
//             Owned=[...];Costume=...;OutfitItem=...;OutfitItemKind=0;
//             CandyLimit=9999;}
// LoadFromString replaces everything by a text's content (keys the text
// leaves out take their defaults); MergeFromString adds the items the
// inventory lacks, the costumes it has no entry for, and the ownership of
// costumes the text owns and the inventory does not.
//
// Equipping a costume dresses the owner's CoOutfit in the costume's outfit
// under the costume's name and sends the owner a ZuzirezChangedMessage;
// DressCompanion dresses a companion in the outfit item.
//
// Ownership: the entity owns the component. Threads: main thread.
// Failures: unknown or disabled costumes are not equipped; a text the
// reader reports errors in changes nothing.
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"

class CoInventory : public Component {
public:
  static constexpr const char* kTypeName = "CoInventory";
  static constexpr EntitySlot kEntitySlot = kSLOT_Inventory;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  static constexpr u32 kDefaultCandyLimit = 9999;

  struct Costume {
    Name name;
    bool owned = false;
    bool disabled = false;
    // The outfit resource the costume dresses its wearer in.
    Name outfit;
  };

  CoInventory();

  Costume* FindCostume(const Name& name);
  const Costume* FindCostume(const Name& name) const;
  // Adds the costume to the table (or updates it) and, when owned, to the
  // owned list.
  void AddCostume(const Name& name, const Name& outfit, bool owned, bool disabled = false);

  // Dresses the companion's CoOutfit in the inventory's outfit item when
  // that item is of kind 0; false otherwise.
  static bool DressCompanion(Entity* companion, CoInventory* inventory);
  // Equips an owned, not disabled costume on the owner (its outfit, the
  // ZuzirezChangedMessage, the costume sound); the empty name takes the
  // costume off.
  static void EquipZuzirez(CoInventory* inventory, const Name& costume);
  static void LoadFromString(CoInventory* inventory, const String& text);
  static void MergeFromString(const String& text, CoInventory* inventory);
  static void SaveToString(const CoInventory* inventory, String& out);

  Array<Name> items;
  Array<Costume> costumes;
  Array<Name> ownedCostumes;
  Name currentCostume;
  Name outfitItem;
  s32 outfitItemKind = 0;
  u32 candyLimit = kDefaultCandyLimit;
};

// Sent to the inventory's owner when the worn costume changes; `costume`
// is the new one (empty when it was taken off).
class ZuzirezChangedMessage : public Message {
public:
  static constexpr const char* kTypeName = "ZuzirezChangedMessage";
  static RTTIType* GetStaticType();
  ZuzirezChangedMessage() { Type = GetStaticType(); }
  Name costume;
};

template <>
struct IsRelocatable<CoInventory::Costume> : std::true_type {};
