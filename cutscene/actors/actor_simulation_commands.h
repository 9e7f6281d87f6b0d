// The commands that adjust an actor's secondary simulation (hair, cloth,
// ragdoll chains) for a shot or for the cutscene:
//   CcActorToggleSimulation     switches the whole simulation on or off
//                               when it is not already so, and back when
//                               the command dies (a skip applies it too);
//   CcActorSetSimulationWeight  gives every chain hanging from BaseJoint
//                               the blend Weight; the first such chain's
//                               weight is put back on all of them;
//   CcActorSetSimulationData    makes SimData the pending set-up of a
//                               CoCustomSimulation; the data it replaced
//                               (pending, else current) is put back.
// All three are instant. The weight and data commands do nothing while
// skipping and restore once: when their shot ends with CurrentShotOnly,
// else when they die with the timeline. A command that changed nothing
// restores nothing; an actor removed meanwhile is not touched.
//
// Threads: main thread, between the simulation's updates.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "cutscene/cutscene_command.h"
#include "object/entity/entity_ref.h"
#include "physics/simulation_data_ref.h"

class CcActorToggleSimulation : public CutsceneCommandClass<CcActorToggleSimulation, kCC_ActorToggleSimulation> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorToggleSimulation() = default;
  CcActorToggleSimulation(const CcActorToggleSimulation& other);
  ~CcActorToggleSimulation() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  Name ActorName;
  bool SimulationEnabled = false;

private:
  EntityRef m_actor;
};

class CcActorSetSimulationWeight
    : public CutsceneCommandClass<CcActorSetSimulationWeight, kCC_ActorSetSimulationWeight> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorSetSimulationWeight() = default;
  CcActorSetSimulationWeight(const CcActorSetSimulationWeight& other);
  ~CcActorSetSimulationWeight() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void LeaveShot() override;
  void Start() override;

  f32 GetSavedWeight() const { return m_savedWeight; }

  Name ActorName;
  Name BaseJoint;
  f32 Weight = 1.0f;
  bool CurrentShotOnly = false;

private:
  void Restore();

  EntityRef m_actor;
  f32 m_savedWeight = 1.0f;
};

class CcActorSetSimulationData : public CutsceneCommandClass<CcActorSetSimulationData, kCC_ActorSetSimulationData> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorSetSimulationData() = default;
  CcActorSetSimulationData(const CcActorSetSimulationData& other);
  ~CcActorSetSimulationData() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void LeaveShot() override;
  void Start() override;

  Name ActorName;
  RsRef<SimulationData> SimData;
  bool CurrentShotOnly = false;

private:
  void Restore();

  EntityRef m_actor;
  RsRef<SimulationData> m_savedData;
};
