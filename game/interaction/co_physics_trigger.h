// CoPhysicsTrigger: the trigger volume whose occupants are whatever the
// physics world reports as touching its shape (characters, props, anything
// whose collision object passes its collision word), not only the players.
//
// At attach its shape becomes a library shape put into the physics world
// as a TriggerRegion that follows the entity's full transform (so, unlike
// the containment test, an AABB here turns with its entity): a box of the
// AABB's half size centred on the entity; a sphere of |radius|, inside a
// compound when its centre is off the origin by more than 0.00001 on some
// axis; a box of the oriented box's half extents, inside a compound when
// its matrix differs from the identity by more than 1.1920929e-7. Shapes
// written after attach change nothing; a shapeless trigger, or one whose
// shape has non-finite sizes, gets no region and never reports anybody.
//
// Every update compares the region's overlap list (one entry per entity,
// sorted) with the previous one and tells the listeners who entered (with
// the physics hit data) and who left (with the previous record); it does
// not look at `Active`: `Active` false disables the region (out of the
// collision world, its list emptied without reports), true enables it and
// the entities in it are reported anew.
//
// The collision word: `QueryLayer` in bits 0-4 (kQUERY_Character at
// first), `TeamMode` in bits 15-16, `Team` in bits 17-20; each setter
// replaces only its bits. A changed word reaches an existing region masked
// to those bits and only requests a reset there: the ghost keeps its
// registration until it is added again.
//
// Record "CoPhysicsTrigger" (parent "CoTriggerVolume", a factory) with
// "QueryLayer", "Team", "TeamMode", "AllowOutsideBroadphase" after the
// base's attributes.
//
// Ownership: the component owns its region and the region's shape.
// Threads: the thread that steps the worlds. Failures: none reported.
#pragma once

#include "core/containers/array.h"
#include "game/interaction/co_trigger_volume.h"
#include "net/lobby/setup_enums.h"
#include "physics/collision_filter.h"
#include "physics/region_listener.h"

class btCollisionShape;

// The physics trigger's region: a region of its own class.
class TriggerRegion : public RegionListener {
public:
  using RegionListener::RegionListener;
};

class CoPhysicsTrigger : public CoTriggerVolume {
public:
  static constexpr const char* kTypeName = "CoPhysicsTrigger";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  static constexpr u32 kWordMask = 0x1f801f;

  CoPhysicsTrigger();
  ~CoPhysicsTrigger() override;

  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;

  bool HasEntitiesInside() override;
  const Array<EntityInfo>& GetEntitiesInside() override;
  void OnShapeChanged() override {}
  void OnActiveChanged() override;

  // One update of the occupants: entries and exits told in one call.
  void UpdatePhysicsOccupants();

  CollisionQuery GetQueryLayer() const { return CollisionQuery(m_word & 0x1f); }
  void SetQueryLayer(CollisionQuery query);
  TeamType GetTeam() const { return TeamType((m_word >> 17) & 0xf); }
  void SetTeam(TeamType team);
  TeamCollisionMode GetTeamMode() const { return TeamCollisionMode((m_word >> 15) & 3); }
  void SetTeamMode(TeamCollisionMode mode);
  u32 GetCollisionWord() const { return m_word; }

  TriggerRegion* GetRegion() const { return m_region; }
  btCollisionShape* GetRegionShape() const { return m_shape; }

  bool AllowOutsideBroadphase = false;

private:
  void SetWord(u32 word);
  void BuildTriggerShape();
  void FreeRegion();

  TriggerRegion* m_region = nullptr;
  btCollisionShape* m_shape = nullptr;
  btCollisionShape* m_child = nullptr;
  u32 m_word = kQUERY_Character;
  Array<EntityInfo> m_empty{kMEMTAG_Container};
};
