// LVSaveGameData: the campaign's progress record inside the save text:
// counters, quest flags, companions and their costumes, the inventory's
// text form and the destroyed placed objects per level.
//
// Written as "LVSaveGameData" and a block of its attributes, in the Name
// order of the attribute names; read back in any order. A new record holds
// the defaults (PlayerIsVessa true, everything else zero or empty).
//
// Ownership: whoever creates it deletes it (readers create it through the
// factory, memory tag Object). Threads: the caller's. Failures: counted by
// the text stream; attributes the text leaves out keep their values.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "object/reflection/rtti_object.h"

class Attribute;

class LVSaveGameData : public RTTIObject {
public:
  static constexpr const char* kTypeName = "LVSaveGameData";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // Level name to the placement ids destroyed there (the table's slot
  // order is the text's order).
  using PlacementTable = HashTable<String, Array<u32>>;

  LVSaveGameData() { Type = GetStaticType(); }
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  u32 ExperiencePoints = 0;
  u32 TotalCandyAmount = 0;
  u32 CandyAmount = 0;
  u32 SuburbsBobbingHighScore = 0;
  u32 MallBobbingHighScore = 0;
  u32 CountryBobbingHighScore = 0;
  u32 RobotRampJumos = 0;
  u32 MonsterPailBashes = 0;
  u32 ZiplinesUsed = 0;
  u16 BattleSpecialsAchvBits = 0;
  bool PlayerIsVessa = true;
  bool IsDLCGame = false;
  Array<Name> VividAccomplishments;
  Array<Name> Companions;
  Array<Name> EquippedZuzirezs;
  String InventoryString;
  PlacementTable DestroyedPlacements;
};
