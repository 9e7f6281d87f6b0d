// CoTransportStationVolume: a player trigger at a station of a vehicle
// line. Walking in (or "MoveTransportToStation") summons the one vehicle:
// every other station lets go of its vehicle (deleting it), and this one
// spawns its own from TransportVehicleProto (non-interactive, at the
// origin) when it holds none, places it at ArriveAnimLocator and plays
// ArriveAnim on the vehicle's cinematic layer, holding the last frame.
// Once the arrival has played the vehicle waits (TransportWaiting) and may
// be boarded while the station is Active. Interacting with the waiting
// vehicle, when NextStationName names a live station, plays the mount
// cutscene with the heroes bound as "$Heroes", "$Heroes2", "$Heroes3";
// when it ends the heroes hang on the vehicle's joints nearest them, the
// vehicle plays DepartAnim for T = min(its length, DepartDuration) seconds
// while the screen fades to black from max(T - 1, 0) s into it, and at T it
// moves to the next station, which plays the last ArriveDuration seconds
// of its own arrival, fades the screen back in after at least 1/15 s, plays
// its dismount cutscene, lets the heroes off (rotation kept, back on the
// ground) and ends the vehicle's interaction.
//
// Departure completes once the animation time reaches T - 0.001 s, so a
// DepartDuration the fixed steps never hit still departs. A station
// without a vehicle prototype, or whose vehicle has no CoInteraction, does
// nothing when summoned. A cutscene that cannot be created counts as ended
// at once. A vehicle that died leaves the sequence idle.
//
// Record "CoTransportStationVolume" (parent "CoPlayerTrigger", a factory)
// with the attributes TransportVehicleProto, ArriveAnim, DepartAnim,
// MountCutscene, DismountCutscene, ArriveAnimLocator, NextStationName,
// DepartDuration, ArriveDuration and the accessor "TransportWaiting"; the
// "game" script function "MoveTransportToStation".
//
// Ownership: the entity owns the component; the vehicle is a counted
// reference, the animation node belongs to the vehicle's blend stack (the
// station only listens to its deletion), the cutscene to the cutscene
// manager. Threads: the thread that steps the worlds.
#pragma once

#include "anim/blend/blend_node.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "cutscene/cutscene_manager.h"
#include "game/interaction/co_player_trigger.h"
#include "object/entity/entity_ref.h"
#include "object/prototype/prototype_ref.h"

class AnimResource;
class BlendNode_Control;
struct Cutscene;

class CoTransportStationVolume : public CoPlayerTrigger,
                                 public BlendNode::DeleteListener,
                                 public CutsceneManager::CutsceneListener {
public:
  static constexpr const char* kTypeName = "CoTransportStationVolume";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  // How close (seconds) an animation time counts as at its mark.
  static constexpr f32 kTimeTolerance = 0.001f;

  CoTransportStationVolume();
  ~CoTransportStationVolume() override;

  void HandleMessage(Message* message) override;
  void Update(f32 dt) override;
  void OnActiveChanged() override;
  void NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) override;
  bool OnDelete(BlendNode* node) override;
  void OnCutsceneDone() override;

  void CallTransport();
  void ClearStation();
  void SpawnVehicle();
  void PlaceVehicle();
  void PlayVehicleAnim(RsRef<AnimResource> animation, f32 startTime);
  void PlayHeroCutscene(RsRef<Cutscene> cutscene);
  void Depart();
  void AttachRider(Entity* rider, Entity* vehicle);
  static void DetachRider(Entity* rider);
  void DetachHeroes();
  void ReceiveVehicle(Entity* vehicle);

  bool GetTransportWaiting() const { return m_waiting; }
  void SetTransportWaiting(bool value);

  Entity* GetVehicle();
  BlendNode_Control* GetVehicleAnim() const { return m_vehicleAnim; }
  CutsceneRef* GetCurrentCutscene() const { return m_cutscene; }
  bool IsDeparting() const { return m_departing; }
  bool IsArriving() const { return m_arriving; }

  PrototypeRef TransportVehicleProto;
  RsRef<AnimResource> ArriveAnim;
  RsRef<AnimResource> DepartAnim;
  RsRef<Cutscene> MountCutscene;
  RsRef<Cutscene> DismountCutscene;
  Name ArriveAnimLocator;
  Name NextStationName;
  f32 DepartDuration = 2.0f;
  f32 ArriveDuration = 2.0f;

private:
  // The station named NextStationName in this world, or null.
  CoTransportStationVolume* FindNextStation();
  // Forgets the node, no longer listening to its deletion.
  void ForgetVehicleAnim();
  // The departure's cut-off: min(animation length, DepartDuration).
  f32 DepartLimit() const;
  void UpdateDeparting();
  void UpdateArriving();
  void SetVehicleInteraction(bool disabled);

  EntityRef m_vehicle;
  BlendNode_Control* m_vehicleAnim = nullptr;
  bool m_departing = false;
  bool m_arriving = false;
  bool m_awaitingDismount = false;
  bool m_departurePending = false;
  bool m_waiting = false;
  bool m_listening = false;
};

// Registers "MoveTransportToStation" in the "game" bindings (once).
void RegisterTransportScriptFunctions();
