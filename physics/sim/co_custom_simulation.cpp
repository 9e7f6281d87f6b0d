/*
 * Builds simulated chains from a list of setups, either the component's own or copies taken from a
 * locked data resource. Attaching locks the resource, loads it and builds the chains. Each update
 * first carries out a requested switch of data, then moves the externally held pins, and only then
 * runs the base step, so the solver sees the current chains and targets. A switch rebuilds
 * everything but hands particle positions from old chains to new ones through the joints they
 * share. External records refer to chains by index, so they are checked again after a switch.
 */
#include "physics/sim/co_custom_simulation.h"

#include <cmath>
#include <cstring>
#include <new>

#include "anim/co_skeleton.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "core/log/log.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "physics/sim/setup_list_kind.h"
#include "physics/sim/simulation_data.h"
#include "physics/sim/verlet_sim.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

using Setup = CoCustomSimulation::Setup;

void CoCustomSimulationAttributeTable(Array<Attribute*>& list) {
  using C = CoCustomSimulation;
  if (Attribute* ragdoll = AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, RagdollCollision),
                                                      "RagdollCollision"))
    ragdoll->Default = Any::From<bool>(true);
  AddReferenceAttribute<C::SetupList>(list, KW_ATTRIBUTE_OFFSET(C, Setups), "Setups");
  AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, RagdollExcluded), "RagdollExcluded");
  AddReferenceAttribute<RsRef<SimulationData>>(list, KW_ATTRIBUTE_OFFSET(C, SimData), "SimData");
}

// Size of the per-joint tables used during a data switch. They cover joints 0 to 253, and a higher
// index is skipped, not written past the end.
constexpr u32 kJointTableSize = 254;

// Appends the rig joints of the names the rig has (255 never enters).
void ResolveJoints(const Rig* rig, const Array<Name>& names, Array<u8>& out) {
  if (rig == nullptr) return;
  for (const Name& name : names) {
    const u8 joint = rig->FindJoint(name, 0, true);
    if (joint != kRigNoJoint) out.PushBack(joint);
  }
}

bool AnyNonZero(const vec3& v) { return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f; }

// Particle indices in records are data: one outside the chain is refused
// here, where the setup is known, before the solver sees it.
bool ParticleInChain(s32 particle, const VerletSim& sim, const Setup& setup, const char* what) {
  if (particle >= 0 && u32(particle) < sim.particleCount) return true;
  Log::Print(kLOGCHAN_Phys, kLOG_Warning, "CoCustomSimulation: %s of setup '%s' names particle %d of a chain of %u; dropped",
             what, setup.GetType()->Name.Text(), particle, sim.particleCount);
  return false;
}

// The pins of one strand list: weight w at position k pins the strand's
// particle k + 1. A list longer than its strand would reach into the next
// strand; it is dropped whole.
template <class AddOne>
void AddStrandPins(const Array<Array<f32>>& lists, const VerletSim& sim, const Setup& setup, const char* what,
                   AddOne addOne) {
  // The lists are matched to strands by position, so a different number of lists drops them all,
  // without a log line.
  if (lists.Count() != sim.strandCount) return;
  // Particle 0 stands before the first strand. With strands of 4 and 3 particles, first is 1 and
  // then 5, so the second strand's opening weight pins particle 6.
  u32 first = 1;
  for (u32 s = 0; s < sim.strandCount; ++s) {
    const u32 size = u32(sim.strandSizes[s]);
    const Array<f32>& weights = lists[s];
    // A strand's first particle takes no weight, so a strand of 4 accepts at most 3 weights.
    if (weights.Count() + 1 > size && !weights.IsEmpty()) {
      Log::Print(kLOGCHAN_Phys, kLOG_Warning,
                 "CoCustomSimulation: %s list %u of setup '%s' holds %u weights for a strand of %u; dropped", what, s,
                 setup.GetType()->Name.Text(), weights.Count(), size);
    } else {
      for (u32 k = 0; k < weights.Count(); ++k)
        if (weights[k] > 1e-5f) addOne(s32(first + k + 1), weights[k]);
    }
    // This advances past a strand whose list was dropped too, or the later lists would land on the
    // wrong particles.
    first += size;
  }
}

}  // namespace

RTTIType* CoCustomSimulation::GetStaticType() {
  return StaticTypeRecord<CoCustomSimulation>(&CoSimulation::GetStaticType, &ClassFactory<CoCustomSimulation>,
                                              &CoCustomSimulation::GetAttributes, kMEMTAG_VerletSim);
}

Array<Attribute*>* CoCustomSimulation::GetAttributes() {
  Setup::GetAttributes();
  return ClassAttributeList<CoCustomSimulation, CoSimulation>(&CoCustomSimulationAttributeTable);
}

CoCustomSimulation::CoCustomSimulation() { Type = GetStaticType(); }

CoCustomSimulation::~CoCustomSimulation() {
  for (ExternalConstraint& record : m_external) record.entity.Release();
  m_external.Free();
}

// --- Attachment --------------------------------------------------------------

void CoCustomSimulation::OnAttached() {
  CoSimulation::OnAttached();
  if (SimData.IsValid()) {
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    RsTypeDescriptor* descriptor = RsTypeOf<SimulationData>::Descriptor();
    // The row is checked against the table before locking, because a reference can be valid in
    // itself and still lie past the table's end.
    if (table != nullptr && descriptor != nullptr && SimData.Row() < table->GetRowCount()) {
      auto* data = static_cast<SimulationData*>(table->Lock(SimData.Row(), descriptor));
      // The lock is noted even if no data came back, so that OnDetached pairs it with an unlock.
      // In that case the setups already on the component are used.
      m_dataPinned = true;
      if (data != nullptr) LoadFromData(*data);
    }
  }
  // A detach keeps the chains; attaching again builds them anew, not twice.
  for (Chain& chain : chains) delete chain.sim;
  chains.SetCount(0);
  BuildChains();
  Reset();
}

void CoCustomSimulation::OnDetached() {
  // SimData names the row that holds the lock, because a data switch moves the lock and SimData
  // together. Clearing the flag afterwards keeps a second detach from unlocking again.
  if (SimData.IsValid() && m_dataPinned) {
    if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get())
      table->Unlock(SimData.Row(), RsTypeOf<SimulationData>::Descriptor());
  }
  m_dataPinned = false;
  CoSimulation::OnDetached();
}

// --- Building ----------------------------------------------------------------

void CoCustomSimulation::LoadFromData(const SimulationData& data) {
  // The old setups go first, otherwise loading at a switch would add the new chains to the former
  // ones.
  Setups.Clear();
  RagdollCollision = data.RagdollCollision;
  RagdollExcluded = data.RagdollExcluded;
  blendLayer = s32(data.AnimPriority);
  for (Setup* setup : data.Setups) Setups.Add(setup->Clone());
}

void CoCustomSimulation::BuildChains() {
  Entity* owner = GetOwner();
  if (owner == nullptr || owner->GetComponent<CoSkeleton>() == nullptr) {
    Log::Print(kLOGCHAN_Phys, kLOG_Warning, "CoCustomSimulation: the owner has no CoSkeleton; no chains built");
    return;
  }
  rigCollision = RagdollCollision;
  InlineArray<u8, 16> shared(kMEMTAG_VerletSim);
  // The component-wide exclusions are resolved once here and copied into every chain's own list by
  // BuildSetup.
  ResolveJoints(GetRig(), RagdollExcluded, shared);
  for (Setup* setup : Setups) BuildSetup(*setup, shared);
}

// Turns one setup into one chain: the chain is created first, then tuned, then given its
// constraints and colliders. Most of the numeric settings count as unset when zero or negative,
// and the chain then keeps the value it was created with.
void CoCustomSimulation::BuildSetup(const Setup& setup, const Array<u8>& shared) {
  const Rig* rig = GetRig();
  s32 index = -1;
  if (setup.IsHair()) {
    index = AddHairChain(setup.HairRoot, setup.HairStrands, setup.ParticleMass, setup.HairStiff, setup.HairStraight);
  } else {
    index = AddChain(setup.BaseJoint, s32(setup.FirstJoint), s32(setup.LastJoint), setup.ParticleMass,
                     setup.MinLength, setup.IsLoop ? 0.5f : 0.2f, setup.TautConstraint);
  }
  // No chain was made, so the setup's pins and colliders have nothing to go on and the whole setup
  // is skipped.
  if (index < 0) return;
  Chain& chain = chains[u32(index)];
  VerletSim& sim = *chain.sim;

  if (setup.IsHair()) {
    // Zero is a real value here and only a negative weight means unset. The wind multiplier below
    // follows the same rule, so 0 turns the wind off.
    if (setup.HairPoseWeight >= 0.0f) chain.weight = setup.HairPoseWeight;
    if (setup.WindSpeedMult >= 0.0f) {
      for (u32 i = 0; i < 3; ++i) sim.wind[i] *= setup.WindSpeedMult;
      sim.wind[3] = 0.0f;
    }
    // Cloth ties each strand to the next with sticks between particles at the same depth, as far
    // as the shorter one reaches. For strands of 4 and 3 particles these are 2 to 6 and 3 to 7;
    // the strands' first particles, 1 and 5, are not tied.
    if (setup.IsCloth() && setup.PanelStiff > 1e-5f && sim.strandCount > 1) {
      u32 first = 1;
      for (u32 j = 0; j + 1 < sim.strandCount; ++j) {
        const u32 size = u32(sim.strandSizes[j]);
        const u32 next = u32(sim.strandSizes[j + 1]);
        const u32 shorter = size < next ? size : next;
        for (u32 k = 1; k < shorter; ++k) {
          const u32 a = first + k;
          const u32 b = first + size + k;
          // The stick length is measured between rest positions, so the panel is at its natural
          // width in the rest pose.
          const f32 rest = (sim.restPositions[a].Xyz() - sim.restPositions[b].Xyz()).Length();
          sim.AddStick(s16(a), s16(b), rest, setup.PanelStiff);
        }
        first += size;
      }
    }
    AddStrandPins(setup.HairRestConstraints, sim, setup, "rest pin",
                  [&](s32 particle, f32 weight) { sim.AddRestPosPin(vec3(), particle, weight); });
    AddStrandPins(setup.HairPosedConstraints, sim, setup, "posed pin", [&](s32 particle, f32 weight) {
      // The pin is tied to the particle's own joint, through the slot that AddJointSlot returns
      // for it.
      sim.AddPin(particle, vec3(), AddJointSlot(chain.particleJoints[u32(particle)]), weight);
    });
  } else if (setup.IsLoop && setup.TautConstraint == 0.0f) {
    // A loop without a taut constraint gets its far end pinned at full weight. The particle index
    // counts from FirstJoint, so joints 2 to 6 give particle 4.
    sim.AddRestPosPin(vec3(), s32(setup.LastJoint - setup.FirstJoint), 1.0f);
  }

  if (setup.Steps != 0) sim.iterations = setup.Steps;
  chain.minSteps = setup.MinSteps;
  chain.poseRootJoint = setup.PoseRootJoint;
  chain.usePrecisePose = setup.UsePrecisePose;
  chain.groundRadius = setup.GroundRadius;
  chain.localGravity = setup.LocalGravity;
  sim.worldspace = setup.Worldspace;
  sim.gravity = setup.Gravity;
  // Real ground collision wins when both flags are set; with neither, the chain's ground mode is
  // left as it was.
  if (setup.GroundCollision)
    chain.groundMode = kGround_Found;
  else if (setup.FakeGroundCollision)
    chain.groundMode = kGround_Fake;
  if (setup.ParticleRadius != 0.0f) sim.thickness = setup.ParticleRadius;
  // The limit is kept squared, so a top speed of 10 is stored as 100.
  if (setup.MaxParticleSpeed > 0.0f) sim.speedLimitSq = setup.MaxParticleSpeed * setup.MaxParticleSpeed;
  if (setup.Damping > 0.0f) sim.damping = setup.Damping;
  if (setup.MotionFilter > 0.0f) sim.motionFilter = setup.MotionFilter;
  if (AnyNonZero(setup.RootDamping)) sim.rootDamping = sim.rootRotationDamping = setup.RootDamping;
  // This must follow the RootDamping line, which sets both values; a separate rotation damping
  // then replaces only the second.
  if (AnyNonZero(setup.RootRotationDamping)) sim.rootRotationDamping = setup.RootRotationDamping;
  if (AnyNonZero(setup.TransDamping)) sim.transDamping = setup.TransDamping;
  if (AnyNonZero(setup.RotationDamping)) sim.rotationDamping = setup.RotationDamping;
  if (setup.ScaleChainLengths) sim.scaleChainLengths = true;
  chain.excludedJoints.SetCount(0);
  // The chain's exclusions are the shared joints followed by the setup's own, while the included
  // joints come from the setup alone.
  chain.excludedJoints.Append(shared.Data(), shared.Count());
  ResolveJoints(rig, setup.RagdollExcluded, chain.excludedJoints);
  chain.includedJoints.SetCount(0);
  ResolveJoints(rig, setup.RagdollIncluded, chain.includedJoints);

  // The indices are unsigned in the data. One above 0x7FFFFFFF is turned into -1, so the range
  // check refuses it and the log shows -1.
  for (u32 particle : setup.WorldConstraints)
    if (ParticleInChain(s32(particle > 0x7FFFFFFFu ? -1 : s32(particle)), sim, setup, "a world pin"))
      sim.AddWorldPin(s32(particle));
  for (const SimRestPosConstraint& pin : setup.RestPosConstraints)
    if (ParticleInChain(pin.a, sim, setup, "a rest pin")) sim.AddRestPosPin(pin.c, pin.a, pin.b);
  for (const SimFixedConstraint& pin : setup.FixedConstraints) {
    const s32 slot = FindJointSlot(pin.d);
    // A pin on a joint without a slot is dropped quietly; the slot is tested first, so its
    // particle index is not reported either.
    if (slot < 0 || !ParticleInChain(pin.a, sim, setup, "a joint pin")) continue;
    sim.AddPin(pin.a, pin.b, slot, pin.c);
  }
  for (const SimStickConstraint& stick : setup.StickConstraints) {
    // Both ends are checked before they are narrowed to 16 bits, and a stick with a bad first end
    // logs only that one.
    if (!ParticleInChain(stick.a, sim, setup, "a stick") || !ParticleInChain(stick.b, sim, setup, "a stick")) continue;
    sim.AddStick(s16(stick.a), s16(stick.b), stick.c, stick.d);
  }
  for (const SimPlaneConstraint& plane : setup.PlaneConstraints)
    if (ParticleInChain(plane.a, sim, setup, "a plane constraint")) sim.AddPlaneConstraint(plane.a, plane.b, plane.c);
  for (const SimDistanceConstraint& tether : setup.DistanceConstraints)
    if (ParticleInChain(tether.a, sim, setup, "a tether")) sim.AddTether(tether.b, tether.a, tether.c, tether.d);
  // Slot -1 stands for a collider that names no joint. A named joint that isn't found gives a
  // negative slot as well, so each loop below tests the name again and skips that collider;
  // otherwise it would be added as if it had no joint.
  auto colliderSlot = [&](const Name& joint) { return joint.IsEmpty() ? -1 : FindJointSlot(joint); };
  for (const SimSphereCollider& sphere : setup.SphereColliders) {
    const s32 slot = colliderSlot(sphere.b);
    if (!sphere.b.IsEmpty() && slot < 0) continue;
    sim.AddSphereCollider(sphere.a.centre, sphere.a.radius, slot);
  }
  for (const SimCapsuleCollider& capsule : setup.CapsuleColliders) {
    const s32 slot = colliderSlot(capsule.b);
    if (!capsule.b.IsEmpty() && slot < 0) continue;
    sim.AddCapsuleCollider(capsule.a.a, capsule.a.b, capsule.a.radius, slot);
  }
  for (const SimPlaneCollider& plane : setup.PlaneColliders) {
    const s32 slot = colliderSlot(plane.b);
    if (!plane.b.IsEmpty() && slot < 0) continue;
    vec3 normal = plane.a.a;
    const f32 length = normal.Length();
    // Normalising is skipped below 1e-5, where dividing by the length would blow up or divide by
    // zero.
    if (length >= 1e-5f) normal = normal * (1.0f / length);
    sim.AddPlaneCollider(normal, plane.a.b, slot);
  }
}

// --- Switching data ----------------------------------------------------------

void CoCustomSimulation::SetSimulationData(RsRef<SimulationData> data) {
  // Only a component that already runs from a data resource can switch, and the new data must
  // resolve. Nothing changes yet: the request waits for the next Update, and a later request
  // replaces it.
  if (!SimData.IsValid() || GetSimulationData(data) == nullptr) return;
  PendingSimData = data;
}

RsRef<SimulationData> CoCustomSimulation::GetEffectiveSimulationData() const {
  return PendingSimData.IsValid() ? PendingSimData : SimData;
}

void CoCustomSimulation::RestoreInitialSimulationData() {
  // A pending reference stays set after its switch, so it also tells that a switch was asked for.
  // InitialSimData is filled at the first switch; asking for a restore before that puts an invalid
  // reference here, which cancels the request.
  if (PendingSimData.IsValid()) PendingSimData = InitialSimData;
}

bool CoCustomSimulation::ApplyPendingSimulationData() {
  // After a switch the pending and current rows are equal, so the call made on every update
  // normally ends here.
  if (!PendingSimData.IsValid() || (SimData.IsValid() && PendingSimData.Row() == SimData.Row())) return false;
  SimulationData* data = GetSimulationData(PendingSimData);
  if (data == nullptr) {
    // The request is forgotten when its data can't be resolved, so it isn't tried again on each
    // update.
    PendingSimData.Reset();
    return false;
  }
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  RsTypeDescriptor* descriptor = RsTypeOf<SimulationData>::Descriptor();
  if (SimData.IsValid() && m_dataPinned) table->Unlock(SimData.Row(), descriptor);
  table->Lock(PendingSimData.Row(), descriptor);
  m_dataPinned = true;
  // Only the first switch records the starting data: going from A to B to C still restores A.
  if (!InitialSimData.IsValid()) InitialSimData = SimData;
  SimData = PendingSimData;
  ++m_switches;

  LoadFromData(*data);
  // The owner's previous pose is saved here and put back after Activate and Reset, so the rebuild
  // can't replace it.
  const vec3 savedPosition = previousPosition;
  const quat savedRotation = previousRotation;
  inactive = true;
  // The blend node takes its joint list from the chains when it is bound, so it is switched off
  // before those chains are deleted.
  SetBlendNodeActive(false);

  // Both position states of every particle, by the joint it stands on.
  Array<vec4> positions(kMEMTAG_VerletSim);
  Array<vec4> previous(kMEMTAG_VerletSim);
  positions.SetCount(kJointTableSize);
  previous.SetCount(kJointTableSize);
  // Marks the joints whose table entries were really filled. If two chains share a joint, the
  // later chain's particle is the one kept.
  bool carried[kJointTableSize] = {};
  for (Chain& chain : chains) {
    for (u32 k = 0; k < chain.sim->particleCount && k < chain.particleJoints.Count(); ++k) {
      const u8 joint = chain.particleJoints[k];
      if (joint >= kJointTableSize) continue;
      positions[joint] = chain.sim->positions[k];
      previous[joint] = chain.sim->previousPositions[k];
      carried[joint] = true;
    }
    delete chain.sim;
    chain.sim = nullptr;
  }
  chains.SetCount(0);

  // Rebuilding needs the setups loaded above and an empty chain list, as BuildChains appends.
  BuildChains();
  CoSkeleton* skeleton = GetOwner()->GetComponent<CoSkeleton>();
  Activate(GetOwner()->GetComponent<CoTransform>(), skeleton);
  Reset();
  previousPosition = savedPosition;
  previousRotation = savedRotation;

  for (Chain& chain : chains) {
    for (u32 k = 0; k < chain.sim->particleCount && k < chain.particleJoints.Count(); ++k) {
      const u8 joint = chain.particleJoints[k];
      // Particles on joints the old chains didn't cover keep the place the rebuild gave them.
      if (joint >= kJointTableSize || !carried[joint]) continue;
      chain.sim->positions[k] = vec4(positions[joint].Xyz(), 0.0f);
      // Verlet motion is the difference between the two position states, so carrying both over
      // keeps the particle's velocity through the switch. It has to come after Reset, which could
      // otherwise overwrite it.
      chain.sim->previousPositions[k] = vec4(previous[joint].Xyz(), 0.0f);
    }
    chain.sim->settleSteps = 20;
  }
  // Raises a counter of 0 or 1 to 2. The unsigned comparison leaves a negative counter alone,
  // since -1 reads as 4294967295.
  if (u32(restartCounter) <= 2) restartCounter = 2;
  DropStaleConstraints();
  return true;
}

// A record naming a chain the new data no longer has, or a chain without a
// world pin, would drive nothing; it is let go at the switch.
void CoCustomSimulation::DropStaleConstraints() {
  // Walking from the end lets RemoveAt take out a record without an unvisited one being skipped;
  // with an empty list the loop doesn't start.
  for (u32 i = m_external.Count(); i-- > 0;) {
    const u16 chain = m_external[i].chain;
    if (chain < chains.Count() && !chains[chain].sim->worldPins.IsEmpty()) continue;
    m_external[i].entity.Release();
    m_external.RemoveAt(i);
  }
}

void CoCustomSimulation::Update(f32 stepLength) {
  // The switch comes first because it replaces the chains whose pins the external constraints
  // write to.
  ApplyPendingSimulationData();
  if (!m_external.IsEmpty()) ApplyExternalConstraints();
  CoSimulation::Update(stepLength);
}

// --- External constraints ----------------------------------------------------

void CoCustomSimulation::AddExternalConstraint(u32 chain, Entity* entity, const Name& joint, const vec3& offset) {
  // The chain needs a world pin to be driven, which its setup supplies through WorldConstraints. A
  // request that can't be met is ignored without a log line.
  if (entity == nullptr || chain >= chains.Count() || chains[chain].sim->worldPins.IsEmpty()) return;
  CoSkeleton* skeleton = entity->GetComponent<CoSkeleton>();
  Skeleton* instance = skeleton != nullptr ? skeleton->GetSkeleton() : nullptr;
  const Rig* rig = instance != nullptr ? instance->GetRig() : nullptr;
  if (rig == nullptr) return;
  const u8 index = rig->FindJoint(joint, 0, true);
  if (index == kRigNoJoint) return;
  // The record is constructed in place in the slot the array hands out.
  ExternalConstraint* record = new (m_external.PushBackSlot()) ExternalConstraint;
  record->entity.Assign(entity);
  record->joint = index;
  record->chain = u16(chain);
  record->offset = offset;
  // Applied at once, so the pin has its target before the next Update.
  ApplyExternalConstraints();
}

void CoCustomSimulation::ApplyExternalConstraints() {
  CoTransform* transform = GetOwner() != nullptr ? GetOwner()->GetComponent<CoTransform>() : nullptr;
  const vec3 ownerPosition = transform != nullptr ? transform->GetWorldPosition() : vec3();
  // For a unit rotation the conjugate is the inverse, so this takes world directions into the
  // owner's frame.
  const quat back = quat::Conjugate(transform != nullptr ? transform->GetWorldRotation() : quat::Identity());
  for (ExternalConstraint& record : m_external) {
    if (record.chain >= chains.Count()) continue;
    VerletSim& sim = *chains[record.chain].sim;
    if (sim.worldPins.IsEmpty()) continue;
    // Only a chain's first world pin is driven. If several records name the same chain, the last
    // one in the list decides.
    Verlet::Pin& target = sim.worldPins[0];
    Entity* other = record.entity.Get();
    CoSkeleton* skeleton = other != nullptr ? other->GetComponent<CoSkeleton>() : nullptr;
    Skeleton* instance = skeleton != nullptr ? skeleton->GetSkeleton() : nullptr;
    CoTransform* otherTransform = other != nullptr ? other->GetComponent<CoTransform>() : nullptr;
    // The entity, its skeleton or its rig may have gone or changed since the record was made, so
    // the stored joint index is checked against the present rig on every pass.
    const bool held = instance != nullptr && instance->GetRig() != nullptr && record.joint < instance->GetRig()->jointCount;
    if (held) {
      const Transform joint = instance->GetJointModelTransform(record.joint);
      const vec3 p = joint.position + quat::Rotate(joint.rotation, record.offset);
      // The joint's point goes from the other entity's model space to world space; without a
      // transform the model position is used as it is.
      const vec3 w = otherTransform != nullptr
                         ? otherTransform->GetWorldPosition() + quat::Rotate(otherTransform->GetWorldRotation(), p)
                         : p;
      // With an unrotated owner at (10, 0, 0) and a joint point at (12, 1, 0), the pin is placed
      // at (2, 1, 0).
      target.point = vec4(quat::Rotate(back, w - ownerPosition), 0.0f);
      target.target = target.point;
    }
    // The world pin and the joint pins on the same particle trade places: while held, the world
    // pin has weight 1 and the others 0, and on release the reverse. Without this the two would
    // pull the particle in different directions.
    target.weight = held ? 1.0f : 0.0f;
    target.complement = held ? 0.0f : 1.0f;
    for (Verlet::Pin& pin : sim.pins) {
      if (pin.particle != target.particle) continue;
      pin.weight = held ? 0.0f : 1.0f;
      pin.complement = held ? 1.0f : 0.0f;
    }
  }
}

// --- Cloning -----------------------------------------------------------------

CoCustomSimulation* CoCustomSimulation::CloneForRig(Skeleton* skeleton) {
  auto* clone = new CoCustomSimulation();
  if (clone == nullptr) return nullptr;
  clone->RagdollCollision = RagdollCollision;
  clone->RagdollExcluded = RagdollExcluded;
  // The collision settings are taken from the data, but the clone gets no SimData reference.
  // Attaching the clone therefore doesn't reload the full list over the setups filtered below.
  if (SimData.IsValid()) {
    if (const SimulationData* data = GetSimulationData(SimData)) {
      clone->RagdollCollision = data->RagdollCollision;
      clone->RagdollExcluded = data->RagdollExcluded;
    }
  }
  const Rig* rig = skeleton != nullptr ? skeleton->GetRig() : nullptr;
  for (Setup* setup : Setups) {
    // Without a rig no setup passes, and the clone comes back with an empty list.
    bool found = rig != nullptr;
    if (found && setup->IsHair()) {
      u8 start = 0;
      for (const Name& strand : setup->HairStrands) {
        s32 style = 0;
        const u8 joint = FindNumberedJoint(strand, rig, 1, start, style);
        if (joint == kRigNoJoint) {
          found = false;
          break;
        }
        // Each search starts after the joint found before it, so a strand found at joint 12 makes
        // the next search begin at 13. Strands must therefore appear in the rig in the setup's
        // order.
        start = u8(joint + 1);
      }
    } else if (found) {
      s32 style = 0;
      // For a plain chain only the joint numbered FirstJoint is looked for; the rest of the range
      // isn't checked here.
      found = FindNumberedJoint(setup->BaseJoint, rig, s32(setup->FirstJoint), 0, style) != kRigNoJoint;
    }
    if (found) clone->Setups.Add(setup->Clone());
  }
  return clone;
}

void RegisterCustomSimulationTypes() {
  RegisterSimulationDataType();
  CoCustomSimulation::GetStaticType();
}
