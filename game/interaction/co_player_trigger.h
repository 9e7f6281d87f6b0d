// CoPlayerTrigger: the trigger volume that watches the players. Every update
// it tests the world positions of the players (all of them, or only the
// local one with `LocalPlayerOnly`) and of a short list of watched entities
// against its shape, keeps the list of those inside, and tells its
// listeners who entered and who left in one call.
//
// Missions gate it: it sees nobody unless every mission of
// `MissionPrereqs` is completed and none of `MissionPostreqs` is; while
// that fails, everyone inside is reported as leaving. It works only while
// `Active` and once its world has taken more than one step. Changing
// `Active`, attaching and detaching empty the occupant list without a
// report (so a re-activated trigger reports entries again); unlike the
// base, a detach keeps the listeners, and a player trigger without a shape
// attribute gets no default box: it contains nothing.
//
// `UnlockId` is carried as data only. ContainsEntity is the geometric test
// alone (no occupant list, `Active`, missions or player filter).
//
// Record "CoPlayerTrigger" (parent "CoTriggerVolume", a factory) with the
// attributes "LocalPlayerOnly", "MissionPrereqs", "MissionPostreqs" and
// "UnlockId" after the base's.
//
// Ownership: the entity owns the component; the occupant and watched lists
// hold entity references. Threads: the thread that steps the worlds.
// Failures: empty player slots, entities without a transform and gone
// watched entities are skipped (a gone watched entity is dropped).
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "game/interaction/co_trigger_volume.h"
#include "game/interaction/unlockable_types.h"
#include "object/entity/entity_ref.h"

class CoPlayerTrigger : public CoTriggerVolume {
public:
  static constexpr const char* kTypeName = "CoPlayerTrigger";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  explicit CoPlayerTrigger(bool localPlayerOnly = false);
  ~CoPlayerTrigger() override;

  void OnAttached() override;
  void OnDetached() override;
  // With `Active` and a world past its first step: UpdateOccupants.
  void Update(f32 dt) override;

  bool HasEntitiesInside() override { return m_occupants.Count() != 0; }
  const Array<EntityInfo>& GetEntitiesInside() override { return m_occupants; }
  bool ContainsEntity(Entity* entity) override { return IsEntityInsideVolume(entity, this); }
  void OnShapeChanged() override {}
  void OnActiveChanged() override;

  // Watches a non-player entity too; a player, or an entity already
  // watched, changes nothing.
  void AddWatchedEntity(Entity* entity);
  // One step of the occupant list: entries and exits told in one call.
  void UpdateOccupants();
  // Every mission of MissionPrereqs completed and none of MissionPostreqs.
  bool AreMissionConditionsMet() const;

  bool LocalPlayerOnly;
  Array<Name> MissionPrereqs;
  Array<Name> MissionPostreqs;
  UnlockableEventType UnlockId = kULE_None;

protected:
  // Who is inside now, as handles: the players in slot order, then the
  // watched entities in list order (gone ones dropped from the list).
  void CollectOccupants(Array<EntityRef>& out);
  void ClearOccupants() { ClearEntityInfos(&m_occupants); }
  Array<EntityInfo>& MutableOccupants() { return m_occupants; }

private:
  InlineArray<EntityRef, 8> m_watched;
  InlineArray<EntityInfo, 8> m_occupants;
};
