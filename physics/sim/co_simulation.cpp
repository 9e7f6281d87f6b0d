/*
 * Runs chains of particles along an entity's joints and hands their positions and directions to a
 * blend node in the owner's blend stack. AddChain and AddHairChain build a simulator from the bind
 * pose; Reset then picks colliders, sizes the shared matrices and records, and finalizes the
 * simulators, so it has to follow the adding of chains. The node is put in the stack when both a
 * skeleton and a transform are present. Per tick, Update lets PrepareStep gather the world state
 * and a pose copy, then Simulate steps the chains from that data, as a task or inline, and
 * FinishSimulate closes the step. Colliders refer to joints by slot number, which ties jointSlots,
 * bindMatrices and jointMatrices together.
 */
#include "physics/sim/co_simulation.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "anim/skeleton_pose.h"
#include "core/math/scalar.h"
#include "core/memory/memory.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "physics/character/co_physics_character.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"
#include "physics/sim/blend_node_simulation.h"
#include "physics/sim/hair_sim.h"

namespace {

void CoSimulationAttributeTable(Array<Attribute*>& list) {
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(CoSimulation, Debug), "Debug");
}

// The first joint from `start` on whose name hash is the text's; 255 when
// none.
u8 FindJointByText(const Rig* rig, const char* text, u32 start) {
  const u32 hash = NameHash(text, u32(std::strlen(text)));
  // Index 255 is the "none" answer, so the search stops before it even on a larger rig.
  for (u32 j = start; j < rig->jointCount && j < 255; ++j)
    if (rig->GetJointEntry(j).hash == hash) return u8(j);
  return kRigNoJoint;
}

bool Contains(const Array<u8>& list, u8 value) { return list.Find(value) >= 0; }

vec3 BindPosition(const Rig* rig, u8 joint) { return rig->GetBindModelTransform(joint).translation.Xyz(); }

// The distance from p to the segment a-b.
f32 DistanceToSegment(const vec3& p, const vec3& a, const vec3& b) {
  const vec3 axis = b - a;
  const f32 lengthSq = axis.LengthSquared();
  // A segment of no length gives t = 0 and so the distance to a, without dividing by zero. For a =
  // (0,0,0), b = (2,0,0), p = (5,4,0), t is 10 / 4 = 2.5, clamped to 1, and the distance to b is
  // 5.
  f32 t = lengthSq > 0.0f ? vec3::Dot(p - a, axis) / lengthSq : 0.0f;
  t = Math::Clamp(t, 0.0f, 1.0f);
  return (p - (a + axis * t)).Length();
}

constexpr f32 kGroundRayUp = 0.33f;
constexpr f32 kGroundRayDown = 0.66f;

}  // namespace

RTTIType* CoSimulation::GetStaticType() {
  return StaticTypeRecord<CoSimulation>(&Component::GetStaticType, &ClassFactory<CoSimulation>,
                                        &CoSimulation::GetAttributes, kMEMTAG_VerletSim);
}

Array<Attribute*>* CoSimulation::GetAttributes() {
  return ClassAttributeList<CoSimulation, Component>(&CoSimulationAttributeTable);
}

CoSimulation::CoSimulation() : task(this, &CoSimulation::RunTask, &CoSimulation::CompleteTask) {
  Type = GetStaticType();
}

CoSimulation::~CoSimulation() {
  if (blendNode != nullptr) {
    // The stack keeps the node; it must no longer reach this component.
    blendNode->deleteListener = nullptr;
    blendNode->simulation = nullptr;
    blendNode = nullptr;
  }
  // The array holds plain pointers to the simulators, so they have to be deleted before its
  // storage is freed.
  for (Chain& chain : chains) delete chain.sim;
  chains.Free();
  // The pose was constructed in place in a MemAlloc block, so it needs an explicit destructor call
  // and MemFree instead of delete.
  if (poseCopy != nullptr) {
    poseCopy->~SkeletonPose();
    MemFree(poseCopy);
  }
}

CoSkeleton* CoSimulation::OwnerSkeleton() const {
  Entity* owner = GetOwner();
  return owner != nullptr ? owner->GetComponent<CoSkeleton>() : nullptr;
}

CoTransform* CoSimulation::OwnerTransform() const {
  Entity* owner = GetOwner();
  return owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
}

Skeleton* CoSimulation::GetTopSkeleton() const {
  CoSkeleton* skeleton = OwnerSkeleton();
  return skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
}

const Rig* CoSimulation::GetRig() const {
  Skeleton* top = GetTopSkeleton();
  return top != nullptr ? top->GetRig() : nullptr;
}

void CoSimulation::OnDetached() {
  // The node would outlive the link to its stack otherwise.
  SetBlendNodeActive(false);
  // The three arrays are emptied together because they share one numbering: entry k of jointSlots
  // belongs to bindMatrices[k] and jointMatrices[k + 1]. The chains themselves stay.
  jointSlots.SetCount(0);
  jointMatrices.SetCount(0);
  bindMatrices.SetCount(0);
  highestJoint = 0;
  Component::OnDetached();
}

// Activation needs both a skeleton and a transform, so whichever arrives second starts it. An
// existing node means that has already happened.
void CoSimulation::OnPeerAdded(Component* peer) {
  Component::OnPeerAdded(peer);
  if (blendNode != nullptr || peer == nullptr) return;
  const RTTIType* type = peer->GetType();
  if (IsA(type, CoSkeleton::GetStaticType())) {
    if (CoTransform* transform = OwnerTransform())
      Activate(transform, static_cast<CoSkeleton*>(peer));
  } else if (IsA(type, CoTransform::GetStaticType())) {
    if (CoSkeleton* skeleton = OwnerSkeleton()) Activate(static_cast<CoTransform*>(peer), skeleton);
  }
}

// Losing either peer stops the simulation. The inactive flag holds Update back until Activate or
// Reset clears it.
void CoSimulation::OnPeerRemoved(Component* peer) {
  Component::OnPeerRemoved(peer);
  if (blendNode == nullptr || peer == nullptr) return;
  const RTTIType* type = peer->GetType();
  if (IsA(type, CoSkeleton::GetStaticType()) || IsA(type, CoTransform::GetStaticType())) {
    inactive = true;
    SetBlendNodeActive(false);
  }
}

// Reached through the node's deleteListener. Forgetting the pointer makes Update stop at its
// blendNode test and keeps the destructor and SetBlendNodeActive from touching a deleted node.
bool CoSimulation::OnDelete(BlendNode* node) {
  (void)node;
  blendNode = nullptr;
  return true;
}

// Tries up to three spellings of a numbered name: for "Hair" and 2 these are "Hair2", "Hair02" and
// "HairB". A style of 0 on entry allows all three, and the one that matches is written back, so
// the caller's next numbers must be spelled the same way.
u8 CoSimulation::FindNumberedJoint(const Name& base, const Rig* rig, s32 n, u8 start, s32& style) {
  if (rig == nullptr || style > 3 || style < 0 || n < 0) return kRigNoJoint;
  const char* text = base.Text() != nullptr ? base.Text() : "";
  char name[80];
  for (s32 tried = 1; tried <= 3; ++tried) {
    if (style != 0 && tried != style) continue;
    if (tried == 1) {
      // From 10 to 99 this spelling would equal the two-digit one, so style 1 is kept to single
      // digits.
      if (n >= 10) continue;
      std::snprintf(name, sizeof(name), "%.63s%d", text, n);
    } else if (tried == 2) {
      std::snprintf(name, sizeof(name), "%.63s%d%d", text, (n / 10) % 10, n % 10);
    } else {
      if (n < 1 || n > 26) continue;
      // Character code 64 + n turns 1 into 'A' and 26 into 'Z', which is why other numbers are
      // skipped above.
      std::snprintf(name, sizeof(name), "%.63s%c", text, char(64 + n));
    }
    const u8 joint = FindJointByText(rig, name, start);
    if (joint != kRigNoJoint) {
      style = tried;
      return joint;
    }
  }
  return kRigNoJoint;
}

// Returns the joint's slot, adding it when new. Slots start at 1 because matrix 0 is the identity,
// so joints 12, 30, 12 give slots 1, 2, 1. Raising highestJoint makes PrepareStep copy enough of
// the pose to cover the joint.
s32 CoSimulation::AddJointSlot(u8 joint) {
  s32 index = jointSlots.Find(joint);
  if (index < 0) {
    index = s32(jointSlots.PushBack(joint));
    if (joint > highestJoint) highestJoint = joint;
  }
  return index + 1;
}

// An empty name gives slot 0, the identity frame, while a name the rig lacks gives -1, so callers
// can tell "no joint" from "not found".
s32 CoSimulation::FindJointSlot(const Name& joint) {
  if (joint.IsEmpty()) return 0;
  const Rig* rig = GetRig();
  const u8 index = rig != nullptr ? rig->FindJoint(joint, 0, true) : kRigNoJoint;
  if (index == kRigNoJoint) return -1;
  return AddJointSlot(index);
}

// With different numbers the chain runs through the joints numbered first to last; with equal ones
// it is the pair of the base joint and the joint named base plus "Tip". Returns the chain's index,
// or -1 with no chain added, since the chain is stored after all its joints are found.
s32 CoSimulation::AddChain(const Name& base, s32 first, s32 last, f32 particleMass, f32 minLength, f32 stickShare,
                           f32 tautRatio) {
  const Rig* rig = GetRig();
  if (rig == nullptr) return -1;
  InlineArray<u8, 16> joints(kMEMTAG_VerletSim);
  if (first != last) {
    u8 start = 0;
    s32 style = 0;
    for (s32 n = first; n <= last; ++n) {
      const u8 joint = FindNumberedJoint(base, rig, n, start, style);
      // A gap in the numbering would make joint 255 a particle.
      if (joint == kRigNoJoint) return -1;
      joints.PushBack(joint);
      // The next search begins behind the joint just found, so joint indices must rise along the
      // chain.
      start = u8(joint + 1);
    }
  } else {
    const u8 joint = rig->FindJoint(base, 0, true);
    char tipName[64];
    std::snprintf(tipName, sizeof(tipName), "%sTip", base.Text() != nullptr ? base.Text() : "");
    const u8 tip = FindJointByText(rig, tipName, 0);
    if (joint != kRigNoJoint && tip != kRigNoJoint) {
      joints.PushBack(joint);
      joints.PushBack(tip);
    }
  }
  if (joints.Count() < 2) return -1;

  const u32 count = joints.Count();
  InlineArray<vec3, 16> points(kMEMTAG_VerletSim);
  for (u8 joint : joints) points.PushBack(BindPosition(rig, joint));
  const JointTransform rootFrame = rig->GetBindModelTransform(joints[0]);
  auto* sim = new VerletSim(rootFrame.translation.Xyz(), rootFrame.rotation, count, points.Data());
  if (sim == nullptr) return -1;

  Chain* chain = new (chains.PushBackSlot()) Chain;
  chain->sim = sim;
  chain->rootJoint = joints[0];
  // Starts at the largest valid joint index so that the particles can lower it. Update and
  // Simulate compare the result with the joint count of the current level of detail to decide
  // whether the chain still runs.
  chain->lowestJoint = 254;
  for (u8 joint : joints) {
    chain->particleJoints.PushBack(joint);
    if (joint < chain->lowestJoint) chain->lowestJoint = joint;
  }
  chain->rootPosition = points[0];
  chain->totalLength = 0;
  sim->AddPin(0, vec3(), -1, 1.0f);
  sim->gravityScale = particleMass;
  InlineArray<f32, 16> lower(kMEMTAG_VerletSim);
  InlineArray<f32, 16> lengths(kMEMTAG_VerletSim);
  for (u32 i = 0; i + 1 < count; ++i) {
    const f32 length = (points[i + 1] - points[i]).Length();
    lengths.PushBack(length);
    // Each stick may shorten to this share of its bind length: a length of 0.2 with minLength 0.9
    // gives a lower bound of 0.18.
    lower.PushBack(length * minLength);
    chain->totalLength += length;
  }
  sim->AddStickChain(0, s32(count), lower.Data(), lengths.Data(), 145.0f, stickShare,
                     tautRatio > 0.0f ? chain->totalLength : -1.0f, tautRatio);
  return s32(chains.Count()) - 1;
}

// Particle 0 is the root, and the strands follow one after another. Strands with 3 and 2 joints
// give 6 particles and sizes {3, 2}. Unlike in AddChain, a missing number merely ends its strand,
// a strand without joints is left out, and a missing root falls back to joint 0.
s32 CoSimulation::AddHairChain(const Name& root, const Array<Name>& strands, f32 particleMass, f32 hairStiff,
                               f32 hairStraight) {
  const Rig* rig = GetRig();
  if (rig == nullptr) return -1;
  u8 rootJoint = rig->FindJoint(root, 0, true);
  if (rootJoint == kRigNoJoint) rootJoint = 0;
  InlineArray<u8, 32> joints(kMEMTAG_VerletSim);
  joints.PushBack(rootJoint);
  Array<s32> sizes(kMEMTAG_VerletSim);
  for (const Name& strand : strands) {
    s32 style = 0;
    u8 start = u8(rootJoint + 1);
    s32 found = 0;
    // The limit covers the root and all strands together, so a long early strand leaves less room
    // for later ones.
    for (s32 n = 1; joints.Count() < 255; ++n) {
      const u8 joint = FindNumberedJoint(strand, rig, n, start, style);
      if (joint == kRigNoJoint) break;
      joints.PushBack(joint);
      start = u8(joint + 1);
      ++found;
    }
    if (found > 0) sizes.PushBack(found);
  }
  if (joints.Count() < 2) return -1;

  const u32 count = joints.Count();
  InlineArray<vec3, 32> points(kMEMTAG_VerletSim);
  for (u8 joint : joints) points.PushBack(BindPosition(rig, joint));
  const JointTransform rootFrame = rig->GetBindModelTransform(rootJoint);
  auto* sim = new HairSim(points.Data(), count, sizes, rootFrame.translation.Xyz(), rootFrame.rotation);
  if (sim == nullptr) return -1;
  sim->hairStiff = hairStiff;
  sim->hairStraight = hairStraight;
  sim->gravityScale = particleMass;

  Chain* chain = new (chains.PushBackSlot()) Chain;
  chain->sim = sim;
  chain->rootJoint = rootJoint;
  chain->lowestJoint = 254;
  for (u32 k = 0; k < count; ++k) {
    chain->particleJoints.PushBack(joints[k]);
    // The root is left out, so a level of detail that keeps the root but none of the strand joints
    // no longer keeps the chain running by itself.
    if (k > 0 && joints[k] < chain->lowestJoint) chain->lowestJoint = joints[k];
  }
  // For hair, the collision reach is measured from the mean of the strands' first particles, not
  // from the root joint, and uses the longest strand. With sizes {3, 2} the firsts are particles 1
  // and 4. At least one strand exists here, so the division is by one or more.
  vec3 firsts;
  u32 first = 1;
  for (s32 size : sizes) {
    f32 length = 0;
    for (s32 k = 1; k < size; ++k) length += (points[first + u32(k)] - points[first + u32(k) - 1]).Length();
    if (length > chain->totalLength) chain->totalLength = length;
    firsts = firsts + points[first];
    first += u32(size);
  }
  chain->rootPosition = firsts * (1.0f / f32(sizes.Count()));
  return s32(chains.Count()) - 1;
}

// Goes through the rig's collision records for each chain and keeps those the chain could touch,
// judged in the bind pose. Kept shapes stay in their joint's space and are tied to it by slot, so
// they follow the joint later.
void CoSimulation::AddBodyCollision() {
  const Rig* rig = GetRig();
  if (rig == nullptr || rig->extra == nullptr) return;
  const RigExtraTable& table = *rig->extra;
  struct Kept {
    u8 joint;
    bool capsule;
    vec3 p0, p1;
    f32 radius;
    bool dropped;
  };
  Array<Kept> kept(kMEMTAG_VerletSim);
  for (Chain& chain : chains) {
    kept.SetCount(0);
    for (u32 r = 0; r < table.RecordCount(); ++r) {
      // A record is eight words: the joint in the low byte of the first, then seven floats for two
      // end points and a radius.
      const u32* words = &table.words[8 * r];
      const u8 joint = u8(words[0] & 0xFF);
      if (joint >= rig->jointCount) continue;
      f32 values[7];
      std::memcpy(values, words + 1, sizeof(values));
      const vec3 p0(values[0], values[1], values[2]);
      const vec3 p1(values[3], values[4], values[5]);
      const f32 radius = values[6];
      // An included joint wins over an excluded one and also skips the distance and height tests
      // below.
      const bool forced = Contains(chain.includedJoints, joint);
      if (!forced && Contains(chain.excludedJoints, joint)) continue;
      const mat4 bind = JointMatrix(rig->GetBindModelTransform(joint));
      const vec3 placed0 = mat4::TransformPoint3(bind, p0);
      const vec3 placed1 = mat4::TransformPoint3(bind, p1);
      const vec3 root = chain.rootPosition;
      const f32 d0 = (root - placed0).Length();
      const f32 d1 = (root - placed1).Length();
      // The farthest a centre may lie from the chain's root and still be touched: length 0.5 and
      // radius 0.1 give 0.6, so an end at 0.55 counts and one at 0.7 does not.
      const f32 reach = chain.totalLength + radius;
      // An end whose lowest point lies above the chain's root is not counted.
      const bool above0 = root.y >= placed0.y - radius;
      const bool above1 = root.y >= placed1.y - radius;
      // Ends more than about 0.032 apart (the square root of 0.001) make a capsule; closer ones
      // are treated as one sphere.
      if ((placed0 - placed1).LengthSquared() > 0.001f) {
        // When a single end is within reach, the capsule is reduced to a sphere at that end. With
        // both within reach, one of them passing the height test is enough to keep the capsule.
        if (forced)
          kept.PushBack(Kept{joint, true, p0, p1, radius, false});
        else if (d0 < reach && d1 > reach && above0)
          kept.PushBack(Kept{joint, false, p0, p0, radius, false});
        else if (d0 > reach && d1 < reach && above1)
          kept.PushBack(Kept{joint, false, p1, p1, radius, false});
        else if (d0 < reach && d1 < reach && (above0 || above1))
          kept.PushBack(Kept{joint, true, p0, p1, radius, false});
      } else if (forced || (d0 < reach && above0)) {
        kept.PushBack(Kept{joint, false, vec3(), vec3(), radius, false});
      }
    }
    for (const Kept& shape : kept) AddJointSlot(shape.joint);
    // A sphere inside another kept shape of the chain adds nothing; each
    // is tested against those not dropped already, so two equal spheres
    // keep one.
    for (Kept& sphere : kept) {
      if (sphere.capsule) continue;
      for (const Kept& other : kept) {
        if (&other == &sphere || other.dropped) continue;
        const f32 distance =
            other.capsule ? DistanceToSegment(sphere.p0, other.p0, other.p1) : (sphere.p0 - other.p0).Length();
        if (other.radius >= sphere.radius + distance) {
          sphere.dropped = true;
          break;
        }
      }
    }
    for (const Kept& shape : kept) {
      if (shape.dropped) continue;
      const s32 slot = AddJointSlot(shape.joint);
      if (shape.capsule)
        chain.sim->AddCapsuleCollider(shape.p0, shape.p1, shape.radius, slot);
      else
        chain.sim->AddSphereCollider(shape.p0, shape.radius, slot);
    }
  }
}

void CoSimulation::Reset() {
  if (chains.IsEmpty()) return;
  const Rig* rig = GetRig();
  // Must come before the arrays below are sized, because body colliders can add joint slots.
  if (rigCollision) AddBodyCollision();
  // The bind matrices first: the joint matrices fall back on them for
  // joints beyond the evaluated count.
  bindMatrices.SetCount(jointSlots.Count());
  for (u32 k = 0; k < jointSlots.Count(); ++k)
    bindMatrices[k] = rig != nullptr ? JointMatrix(rig->GetBindModelTransform(jointSlots[k])) : mat4::Identity();
  // One more than the slots, for the identity at index 0: three slots need four matrices.
  jointMatrices.SetCount(jointSlots.Count() + 1);
  jointMatrices[0] = mat4::Identity();
  UpdateJointMatrices();

  highestParticleJoint = 0;
  lowestParticleJoint = 254;
  longestChain = 0;
  Skeleton* top = GetTopSkeleton();
  m_states.SetCount(chains.Count());
  m_records.SetCount(chains.Count());
  for (u32 c = 0; c < chains.Count(); ++c) {
    Chain& chain = chains[c];
    VerletSim* sim = chain.sim;
    // The simulator keeps a raw pointer into jointMatrices. A slot added later has no matrix until
    // Reset runs again, and resizing the array elsewhere could leave this pointer stale.
    sim->jointFrames = jointMatrices.Data();
    sim->jointFrameCount = s32(jointMatrices.Count());
    sim->Finalize();
    // Keeps the full iteration count, since Simulate overwrites sim->iterations with a reduced one
    // on each step.
    chain.steps = s32(sim->iterations);
    if (top != nullptr) sim->AnchorToPose(chain.rootJoint, top->GetPose(), false);
    sim->anchorDisplacement = vec3();
    sim->rigidDisplacement = vec4();
    if (chain.totalLength > longestChain) longestChain = chain.totalLength;
    // The root's joint must be within the copied part of the pose, because AnchorToPose reads it
    // there.
    if (chain.rootJoint != kRigNoJoint && chain.rootJoint > highestJoint) highestJoint = chain.rootJoint;
    for (u8 joint : chain.particleJoints) {
      if (joint > highestParticleJoint) highestParticleJoint = joint;
      if (joint < lowestParticleJoint) lowestParticleJoint = joint;
    }

    ChainSimState& state = m_states[c];
    state.positions.SetCount(sim->particleCount);
    state.simulatedDirections.SetCount(sim->particleCount);
    state.restDirections.SetCount(sim->particleCount);
    state.subChainCount = sim->strandCount;
    state.subChainCounts.SetCount(sim->strandCount);
    for (u32 s = 0; s < sim->strandCount; ++s) state.subChainCounts[s] = u32(sim->strandSizes[s]);
    ChainRecord& record = m_records[c];
    record.firstJoint = chain.lowestJoint;
    record.joints.SetCount(0);
    record.joints.Append(chain.particleJoints.Data(), chain.particleJoints.Count());
    record.jointed = chain.usePrecisePose ? 1 : 0;
    record.anchored = chain.poseRootJoint ? 1 : 0;
  }
  FillChainRecords();
  inactive = false;
}

// Copies the simulators' results into the states the records point to. It runs at the end of Reset
// and of Simulate, so a changed chain weight takes effect with the next of these.
void CoSimulation::FillChainRecords() {
  for (u32 c = 0; c < chains.Count() && c < m_records.Count(); ++c) {
    const VerletSim& sim = *chains[c].sim;
    ChainSimState& state = m_states[c];
    const u32 n = state.positions.Count() < sim.particleCount ? state.positions.Count() : sim.particleCount;
    std::memcpy(static_cast<void*>(state.positions.Data()), sim.positions, n * sizeof(vec4));
    std::memcpy(static_cast<void*>(state.simulatedDirections.Data()), sim.directions, n * sizeof(vec4));
    std::memcpy(static_cast<void*>(state.restDirections.Data()), sim.restDirections, n * sizeof(vec4));
    m_records[c].state = &state;
    m_records[c].weight = chains[c].weight;
  }
}

// Prefers the pose copy, so the task does not read the live pose while the copy exists. A joint
// beyond the current level's count takes its bind matrix: with 40 joints evaluated, joint 55 does.
// Index 0 is left alone and stays the identity.
void CoSimulation::UpdateJointMatrices() {
  Skeleton* top = GetTopSkeleton();
  SkeletonPose* pose = poseCopy != nullptr ? poseCopy : (top != nullptr ? &top->GetPose() : nullptr);
  for (u32 k = 1; k < jointMatrices.Count() && k <= jointSlots.Count(); ++k) {
    const u8 joint = jointSlots[k - 1];
    if (pose != nullptr && s32(joint) < jointCountAtLod && s32(joint) < pose->GetJointCount())
      jointMatrices[k] = JointMatrix(pose->GetModelTransform(joint));
    else if (k - 1 < bindMatrices.Count())
      jointMatrices[k] = bindMatrices[k - 1];
  }
}

void CoSimulation::Activate(CoTransform* transform, CoSkeleton* skeleton) {
  (void)skeleton;
  if (transform != nullptr) {
    previousPosition = transform->GetWorldPosition();
    previousRotation = transform->GetWorldRotation();
  }
  Skeleton* top = GetTopSkeleton();
  // The copy is made once and kept. It is filled whole here because PrepareStep later refreshes
  // just its first joints.
  if (poseCopy == nullptr && top != nullptr && top->GetRig() != nullptr) {
    void* block = MemAlloc(sizeof(SkeletonPose), 16, kMEMTAG_VerletSim);
    if (block == nullptr) {
      CallOutOfMemoryHandler();
    } else {
      poseCopy = new (block) SkeletonPose();
      poseCopy->Init(top->GetRig());
      poseCopy->Assign(top->GetPose());
    }
  }
  PrepareStep(0.0f);
  SetBlendNodeActive(true);
  inactive = false;
  // Previous and current transforms are made equal, so the first step sees no jump from wherever
  // the owner was before.
  if (CoTransform* owner = OwnerTransform()) {
    previousPosition = owner->GetWorldPosition();
    previousRotation = owner->GetWorldRotation();
  }
}

// Turning on with no chains falls through to the removal below, so it acts like turning off.
void CoSimulation::SetBlendNodeActive(bool on) {
  CoSkeleton* skeleton = OwnerSkeleton();
  BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
  if (on && !chains.IsEmpty()) {
    if (blendNode != nullptr || stack == nullptr) return;
    auto* node = new BlendNode_Simulation(this);
    if (node == nullptr) return;
    node->deleteListener = this;
    // Has to be set before AddNode: OnDelete may clear it during that call, and setting it
    // afterwards would leave a pointer to a deleted node.
    blendNode = node;
    // A refused node is deleted through OnDelete, which forgets it.
    stack->AddNode(blendLayer, node, 0.1f, 0.1f, -1.0f);
    return;
  }
  if (blendNode == nullptr) return;
  BlendNode_Simulation* node = blendNode;
  // The listener is cleared first, so removing the node does not call back into this component.
  node->deleteListener = nullptr;
  blendNode = nullptr;
  if (stack != nullptr) {
    stack->RemoveNode(node);
  } else {
    node->simulation = nullptr;
  }
}

void CoSimulation::Update(f32 stepLength) {
  Component::Update(stepLength);
  if (inactive || blendNode == nullptr || chains.IsEmpty()) {
    restartCounter = restartCounter > 0 ? restartCounter - 1 : 0;
    return;
  }
  Skeleton* top = GetTopSkeleton();
  if (top == nullptr || poseCopy == nullptr) return;
  levelOfDetail = top->GetCurrentLevel();
  jointCountAtLod = s32(top->GetCurrentLevelJointCount());
  bool live = false;
  // One chain is enough to run the step. With 40 joints evaluated, a chain whose lowest joint is
  // 52 counts only if its minSteps is positive.
  for (const Chain& chain : chains)
    if (s32(chain.lowestJoint) < jointCountAtLod || chain.minSteps > 0) live = true;
  if (!live) {
    // While nothing is simulated the stored transforms still follow the owner; otherwise the first
    // step after a return to a finer level would see all the travel at once.
    if (CoTransform* owner = OwnerTransform()) {
      currentPosition = previousPosition = owner->GetWorldPosition();
      currentRotation = previousRotation = owner->GetWorldRotation();
    }
    pendingSteps = 0;
    return;
  }
  PrepareStep(stepLength);
  // The owner cannot be null here, as GetTopSkeleton would have returned null without one.
  SimWorld* world = GetOwner()->GetWorld();
  TaskDispatcher* dispatcher = world != nullptr ? world->GetJobDispatcher() : nullptr;
  if (dispatcher != nullptr) {
    dispatcher->AddTask(&task);
    return;
  }
  Simulate();
  FinishSimulate();
}

// Gathers on the calling thread what Simulate needs from the world: transforms, ground and pose.
void CoSimulation::PrepareStep(f32 stepLength) {
  dt = stepLength;
  if (CoTransform* owner = OwnerTransform()) {
    currentPosition = owner->GetWorldPosition();
    currentRotation = owner->GetWorldRotation();
  }
  groundWanted = false;
  bool fake = false;
  // One chain in fake mode decides for all: the ground is then the plane through the owner's
  // position, along its own up axis, also for chains that asked for found ground.
  for (const Chain& chain : chains) {
    if (chain.groundMode == kGround_Fake) fake = true;
    if (chain.groundMode == kGround_Fake || chain.groundMode == kGround_Found) groundWanted = true;
  }
  groundKnown = false;
  groundDistance = 0;
  if (groundWanted) {
    CoPhysicsCharacter* character = GetOwner() != nullptr ? GetOwner()->GetComponent<CoPhysicsCharacter>() : nullptr;
    if (fake) {
      groundKnown = true;
      groundNormal = quat::Rotate(currentRotation, vec3(0, 1, 0));
    } else if (character != nullptr) {
      groundKnown = character->GetGroundContact() == CoPhysicsCharacter::kGROUND_Walkable ||
                    character->GetGroundContact() == CoPhysicsCharacter::kGROUND_Steep;
      groundNormal = character->GetGroundNormal();
    }
    // The ray is cast here on the world thread, never from the task, so
    // that bodies added or removed during the component pass cannot race
    // with it and every machine sees the same answer.
    SimWorld* world = GetOwner() != nullptr ? GetOwner()->GetWorld() : nullptr;
    PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
    // The ray is also used when a character exists but has neither walkable nor steep contact.
    if (!groundKnown && physics != nullptr) {
      const vec3 from = currentPosition + vec3(0, kGroundRayUp, 0);
      const vec3 to = currentPosition - vec3(0, kGroundRayDown + longestChain, 0);
      CastResult hit;
      if (physics->RayCastClosest(u32(kQUERY_Static), from, to, &hit, nullptr)) {
        hit.entity.Release();
        groundKnown = true;
        groundNormal = hit.normal;
        // Distance of the ground below the owner's position, negative when above it. With
        // longestChain 0.51 the ray is 1.5 long, so a hit at fraction 0.5 gives 0.75 - 0.33 =
        // 0.42.
        groundDistance = hit.fraction * (from - to).Length() - kGroundRayUp;
      }
    }
  }
  Skeleton* top = GetTopSkeleton();
  if (poseCopy != nullptr && top != nullptr) {
    bool scaling = false;
    for (const Chain& chain : chains) scaling = scaling || chain.sim->scaleChainLengths;
    // Scaling chain lengths also reads the particles' joints. With highestJoint 30 and
    // highestParticleJoint 48, 49 joints are copied when a chain scales and 31 otherwise.
    const u8 highest = scaling && highestParticleJoint > highestJoint ? highestParticleJoint : highestJoint;
    SkeletonPose::CopyFirstJoints(top->GetPose(), *poseCopy, s32(highest) + 1);
  }
}

void CoSimulation::Simulate() {
  if (poseCopy == nullptr) return;
  // Each unit of L takes two iterations off a chain. With 10 steps, level 2 and 8 pending steps, L
  // is 3 and 4 iterations remain; a chain with 4 steps would get -2 and is held at its minimum.
  const s32 L = pendingSteps / 8 + levelOfDetail;
  vec3 linear, angular;
  const quat back = quat::Conjugate(currentRotation);
  // While a restart is counting down, the motion stays zero and AnchorToPose is told so below, so
  // a teleport does not fling the chains.
  if (restartCounter <= 0) {
    // Motion is given in the owner's own frame. The angular part is how far the tip of its forward
    // (z) axis moved, not an angle.
    linear = quat::Rotate(back, currentPosition - previousPosition);
    angular = quat::Rotate(back, quat::Rotate(currentRotation, vec3(0, 0, 1)) -
                                     quat::Rotate(previousRotation, vec3(0, 0, 1)));
  }
  if (groundWanted && groundKnown) {
    const vec3 normal = quat::Rotate(back, groundNormal);
    for (Chain& chain : chains)
      if (chain.groundMode == kGround_Fake || chain.groundMode == kGround_Found)
        chain.sim->SetGroundPlane(normal, chain.groundRadius - groundDistance);
  }
  bool matrices = false;
  for (Chain& chain : chains) {
    if (chain.minSteps == 0 && s32(chain.lowestJoint) >= jointCountAtLod) continue;
    const s32 least = chain.minSteps > 1 ? chain.minSteps : 1;
    const s32 wanted = chain.steps - 2 * L;
    VerletSim& sim = *chain.sim;
    // A plane set in an earlier step would otherwise keep acting after the owner has left the
    // ground.
    if (sim.groundPlaneCount != 0 && !groundKnown) sim.groundPlaneCount = 0;
    sim.SetMotion(linear, angular);
    sim.iterations = u32(wanted > least ? wanted : least);
    sim.previousOwnerPosition = previousPosition;
    sim.previousOwnerRotation = previousRotation;
    sim.ownerPosition = currentPosition;
    sim.ownerRotation = currentRotation;
    sim.localGravity = chain.localGravity;
    // The matrices are shared by all chains, so they are refreshed once, by the first chain that
    // runs.
    if (!matrices) {
      UpdateJointMatrices();
      matrices = true;
    }
    if (chain.rootJoint != kRigNoJoint && s32(chain.rootJoint) < jointCountAtLod)
      sim.AnchorToPose(chain.rootJoint, *poseCopy, restartCounter > 0);
    if (sim.scaleChainLengths) sim.ScaleChainLengths(*poseCopy, u32(jointCountAtLod), chain.particleJoints);
    sim.Step(dt);
  }
  // Moved on after the loop, because every chain must see the same previous transform.
  previousPosition = currentPosition;
  previousRotation = currentRotation;
  // Counts steps not yet closed by FinishSimulate; eight of them raise L by one, which cuts
  // iterations when completion falls behind.
  pendingSteps += 1;
  FillChainRecords();
}

void CoSimulation::FinishSimulate() {
  pendingSteps = 0;
  restartCounter = restartCounter > 0 ? restartCounter - 1 : 0;
}

// RunTask and CompleteTask make the same two calls, in the same order, as the inline path at the
// end of Update.
void CoSimulation::RunTask(TaskDispatcher::ThreadTask* running) {
  (void)running;
  Simulate();
}

void CoSimulation::CompleteTask(TaskDispatcher* dispatcher, TaskDispatcher::ThreadTask* running) {
  (void)dispatcher;
  (void)running;
  FinishSimulate();
}
