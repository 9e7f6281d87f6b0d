// CoOutfit: dresses its entity in one Outfit at a time: the outfit's
// weighted material overrides on the entity's CoRenderMesh, its per-class
// overrides, the accessory entities it spawns on the entity's skeleton and
// the footstep layer sound of its CoLocomotionCharacter. It also holds the
// hand prop (the candy pail on the joint "Rt_Prop") and the alias of the
// costume whose outfit it wears, which battles, companions and scripts read.
//
// Every draw (accessory rolls, material choices) comes from the entity's
// world generator, so equal histories dress characters the same way on
// every peer.
//
// The registered record "CoOutfit" (parent Component, a factory, tag
// Gameplay) has the attributes "Outfit" (applied when the entity is built),
// "DefaultCandyPail" and "FakeOwnerClass" (a class name that replaces the
// owner's own in the class-specific rules).
//
// Ownership: the entity owns the component; the component owns the
// accessory entities and the hand prop it made, and queues them for
// deletion when it replaces them or is detached. Threads: the game thread.
// Failures: an outfit that does not load dresses nothing but is still the
// current one; missing joints, points or failed rolls give no accessory.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "core/types.h"
#include "game/player/outfit/outfit.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"
#include "object/prototype/prototype_ref.h"

class CoRenderMesh;
class CoSkeleton;

// One spawned accessory: its entity, the info it was made from and the
// attachment-point claim it holds ({-1, -1} when none).
struct AccessoryRecord {
  EntityRef entity;
  AccessoryInfo info;
  EntityRef claimOwner;
  s32 claimIndex = -1;
  u8 spawnedByOutfit = 1;
};

template <>
struct IsRelocatable<AccessoryRecord> : std::true_type {};

class CoOutfit : public Component {
public:
  static constexpr const char* kTypeName = "CoOutfit";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoOutfit();
  ~CoOutfit() override;

  void HandleMessage(Message* message) override;
  void OnDetached() override;
  void OnPostConstruction() override;

  // Applies the outfit; nothing when it is the current one and not forced.
  void SetOutfit(RsRef<::Outfit> outfit, bool force);
  // SetOutfit without force, then records the costume alias (always).
  void ApplyOutfit(RsRef<::Outfit> outfit, const Name& costumeAlias);
  // Replaces the hand prop by a new "Candy Pail" of the prototype on the
  // joint "Rt_Prop" (none: only removes the old one).
  void AttachHandProp(const PrototypeRef& prop);
  // Creates one accessory entity; null when the roll, the placement check
  // or the joint lookup fails.
  Entity* SpawnAccessory(const AccessoryInfo& info, bool skipRoll, bool skipPlacementCheck);

  RsRef<::Outfit> GetCurrentOutfit() const { return m_current; }
  const Name& GetCostumeAlias() const { return CostumeAlias; }
  // FakeOwnerClass when set, else the type name of the owner.
  Name GetOwnerClassName() const;
  Entity* GetHandProp() { return m_handProp.Get(); }
  const Array<AccessoryRecord>& GetAccessories() const { return m_accessories; }

  RsRef<::Outfit> Outfit;
  PrototypeRef DefaultCandyPail;
  Name FakeOwnerClass;
  Name CostumeAlias;

private:
  void RemoveRecord(u32 index);
  void ApplyWeightedMaterials(const WeightedMaterialTable& table, CoRenderMesh* mesh);

  RsRef<::Outfit> m_current;
  Array<AccessoryRecord> m_accessories{kMEMTAG_Entity};
  EntityRef m_handProp;
  bool m_initialised = false;
};

void RegisterOutfitScriptBindings();
