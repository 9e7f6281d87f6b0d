/*
 * Instant commands that change an actor's simulation and put it back later. Start makes the change
 * and keeps the actor in m_actor, which the undo goes through. The weight and data commands share
 * one Restore between LeaveShot and the destructor; it releases m_actor at its end, so the first
 * call does the work and a later one finds nothing to do. The toggle is undone only in its
 * destructor.
 */
#include "cutscene/actors/actor_simulation_commands.h"

#include "anim/co_skeleton.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "cutscene/cutscene_helpers.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "physics/sim/co_custom_simulation.h"
#include "physics/sim/co_simulation.h"

namespace {

// Joint indices are a u8, and 255 is set aside to mean no joint. Start and Restore of the weight
// command test for it before they touch a chain.
constexpr u8 kNoJoint = 255;

Entity* FindSimulationActor(const Name& name) {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  return helpers != nullptr ? helpers->FindActor(name) : nullptr;
}

// The joint's index in the rig of the actor's top-most skeleton (matched
// by the name's hash); 255 when there is none.
u8 FindBaseJoint(CoSkeleton* skeleton, const Name& joint) {
  Skeleton* top = skeleton->GetRootSkeletonObject();
  const Rig* rig = top != nullptr ? top->GetRig() : nullptr;
  return rig != nullptr ? rig->FindJoint(joint, 0, true) : kNoJoint;
}

}  // namespace

// ---- Toggle ---------------------------------------------------------------------------------------

void CcActorToggleSimulation::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorToggleSimulation;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, SimulationEnabled), "SimulationEnabled"),
      "Boolean:bool:false",
      "If true, enables all simulation joints on the actor; if false, disables all simulation joints.");
}

// m_actor stays empty in the copy, so a copy that has changed nothing itself has nothing to switch
// back.
CcActorToggleSimulation::CcActorToggleSimulation(const CcActorToggleSimulation& other)
    : CutsceneCommandClass<CcActorToggleSimulation, kCC_ActorToggleSimulation>(other),
      ActorName(other.ActorName),
      SimulationEnabled(other.SimulationEnabled) {}

CcActorToggleSimulation::~CcActorToggleSimulation() {
  if (!started) return;
  Entity* actor = m_actor.Get();
  CoSimulation* simulation = actor != nullptr ? actor->GetComponent<CoSimulation>() : nullptr;
  // No old state is stored: Start records the actor only when the state differed from
  // SimulationEnabled, so the old state was its opposite. With SimulationEnabled false and a
  // running simulation, Start switches it off and this line switches it on again; had it been off
  // already, m_actor would be empty.
  if (simulation != nullptr) simulation->SetBlendNodeActive(!SimulationEnabled);
}

void CcActorToggleSimulation::Start() {
  Entity* actor = FindSimulationActor(ActorName);
  CoSimulation* simulation = actor != nullptr ? actor->GetComponent<CoSimulation>() : nullptr;
  if (simulation == nullptr) return;
  // The presence of a blend node is what counts as on.
  const bool on = simulation->GetBlendNode() != nullptr;
  // Returning before m_actor is assigned keeps the destructor from flipping a state this command
  // did not set.
  if (on == SimulationEnabled) return;
  m_actor.Assign(actor);
  simulation->SetBlendNodeActive(SimulationEnabled);
}

// ---- Weight ---------------------------------------------------------------------------------------

void CcActorSetSimulationWeight::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorSetSimulationWeight;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor.");
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, BaseJoint), "BaseJoint"),
                           "String:Name", "Simulation base joint (example: 'Head' to target hair sim)");
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Weight), "Weight"),
                           "Numeric:float:1.0f", "The desired blend weight for the simulation");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, CurrentShotOnly), "CurrentShotOnly"),
      "Boolean:bool:false", "If true, restores original weight at end-of-shot instead of end-of-cutscene");
}

CcActorSetSimulationWeight::CcActorSetSimulationWeight(const CcActorSetSimulationWeight& other)
    : CutsceneCommandClass<CcActorSetSimulationWeight, kCC_ActorSetSimulationWeight>(other),
      ActorName(other.ActorName),
      BaseJoint(other.BaseJoint),
      Weight(other.Weight),
      CurrentShotOnly(other.CurrentShotOnly) {}

CcActorSetSimulationWeight::~CcActorSetSimulationWeight() {
  if (started) Restore();
}

void CcActorSetSimulationWeight::Start() {
  if (skipping || BaseJoint.IsEmpty()) return;
  Entity* actor = FindSimulationActor(ActorName);
  if (actor == nullptr) return;
  CoSkeleton* skeleton = actor->GetComponent<CoSkeleton>();
  CoSimulation* simulation = actor->GetComponent<CoSimulation>();
  if (skeleton == nullptr || simulation == nullptr) return;
  const u8 joint = FindBaseJoint(skeleton, BaseJoint);
  if (joint == kNoJoint) return;
  bool matched = false;
  // Several chains can share the root joint, so the loop goes on after the first match.
  for (CoSimulation::Chain& chain : simulation->GetChains()) {
    if (chain.rootJoint != joint) continue;
    // One saved value serves for all matches. Chains at 0.3 and 0.8 with a Weight of 1 both go to
    // 1, m_savedWeight is 0.3, and Restore sets both to 0.3.
    if (!matched) m_savedWeight = chain.weight;
    matched = true;
    chain.weight = Weight;
  }
  // Assigned last, so that with no chain at the joint m_actor stays empty and Restore returns at
  // once.
  if (matched) m_actor.Assign(actor);
}

void CcActorSetSimulationWeight::LeaveShot() {
  // Needs no test of started: until Start has changed a chain, m_actor is empty and Restore does
  // nothing.
  if (CurrentShotOnly) Restore();
}

void CcActorSetSimulationWeight::Restore() {
  Entity* actor = m_actor.Get();
  if (actor == nullptr) return;
  CoSkeleton* skeleton = actor->GetComponent<CoSkeleton>();
  CoSimulation* simulation = actor->GetComponent<CoSimulation>();
  if (skeleton != nullptr && simulation != nullptr && !BaseJoint.IsEmpty()) {
    // The joint is resolved by name again, so the index fits the rig the actor has now, not the
    // one it had in Start.
    const u8 joint = FindBaseJoint(skeleton, BaseJoint);
    if (joint != kNoJoint)
      for (CoSimulation::Chain& chain : simulation->GetChains())
        if (chain.rootJoint == joint) chain.weight = m_savedWeight;
  }
  // Released even when a component or the joint is gone, so no second attempt follows.
  m_actor.Release();
}

// ---- Data ------------------------------------------------------------------------------------------

void CcActorSetSimulationData::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorSetSimulationData;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor.");
  DescribeCommandAttribute(
      AddReferenceAttribute<RsRef<SimulationData>>(list, KW_ATTRIBUTE_OFFSET(C, SimData), "SimData"),
      "Filename:RsRef<SimulationData>", "Simulation setup data to swap");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, CurrentShotOnly), "CurrentShotOnly"),
      "Boolean:bool:false", "If true, restores original setup at end-of-shot instead of end-of-cutscene");
}

CcActorSetSimulationData::CcActorSetSimulationData(const CcActorSetSimulationData& other)
    : CutsceneCommandClass<CcActorSetSimulationData, kCC_ActorSetSimulationData>(other),
      ActorName(other.ActorName),
      SimData(other.SimData),
      CurrentShotOnly(other.CurrentShotOnly) {}

CcActorSetSimulationData::~CcActorSetSimulationData() {
  if (started) Restore();
}

void CcActorSetSimulationData::Start() {
  if (skipping) return;
  Entity* actor = FindSimulationActor(ActorName);
  if (actor == nullptr) return;
  // Assigned before the data is checked, unlike in the weight command. When SimData or the
  // component is missing, it is m_savedData that stays empty, and Restore only drops the
  // reference.
  m_actor.Assign(actor);
  if (!SimData.IsValid()) return;
  CoCustomSimulation* simulation = actor->GetComponent<CoCustomSimulation>();
  if (simulation == nullptr) return;
  // Read before SetSimulationData, which replaces the pending set-up. With one set-up current and
  // another pending, the pending one is saved, since it was the latest asked for.
  m_savedData = simulation->PendingSimData.IsValid() ? simulation->PendingSimData : simulation->SimData;
  simulation->SetSimulationData(SimData);
}

void CcActorSetSimulationData::LeaveShot() {
  if (CurrentShotOnly) Restore();
}

void CcActorSetSimulationData::Restore() {
  Entity* actor = m_actor.Get();
  if (actor == nullptr) return;
  CoCustomSimulation* simulation = actor->GetComponent<CoCustomSimulation>();
  // SetSimulationData takes the saved data back only while the component
  // has data of its own and the saved data still resolves.
  if (simulation != nullptr && m_savedData.IsValid()) simulation->SetSimulationData(m_savedData);
  m_actor.Release();
}
