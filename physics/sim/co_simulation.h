// CoSimulation: the component base of the chain simulation. It owns a
// table of chains, each one solver (VerletSim or HairSim) whose particles
// stand for joints of the owner's rig, and every world step copies the
// part of the pose the chains read, works out how the owner moved, and
// runs all of its chains as one task on the world's job dispatcher (inline
// without one). The simulated particles never enter the animation pose:
// skinning reads the chain records (GetChainRecords) and replaces the chain
// joints' model transforms, blended by each chain's weight. While active a
// BlendNode_Simulation sits in the owner's blend stack and reserves the
// simulated joints' weight at blendLayer.
//
// The class builds no chains itself: a subclass adds them when attached
// (AddChain, AddHairChain) and calls Reset. The rig is that of the top
// skeleton (the one the owner's CoSkeleton follows, else its own); the
// rig's extra record table holds its body-collision shapes, one record of
// eight words each: joint, point 0, point 1, radius.
//
// Ownership: the component owns its solvers, the pose copy and the chain
// records; the blend stack owns the node, which tells the component when
// it deletes it. Threads: everything but Simulate runs on the thread that
// ticks the owner's world; Simulate reads only the pose copy, the
// component's transforms, flags, matrices and the ground found by
// PrepareStep, and writes only its solvers, chain records, pendingSteps
// and previousTransform. The world finishes the task before its rules
// tick. Failures: missing joints give -1 from the chain builders; a rig
// without the needed joints simulates nothing; no error messages.
#pragma once

#include "anim/blend/blend_node.h"
#include "anim/chain_record.h"
#include "core/containers/array.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/threads/task_dispatcher.h"
#include "object/entity/component.h"

class BlendNode_Simulation;
class BlendStack;
class CoSkeleton;
class CoTransform;
class Skeleton;
class SkeletonPose;
class VerletSim;
struct Rig;

class CoSimulation : public Component, public BlendNode::DeleteListener {
public:
  static constexpr const char* kTypeName = "CoSimulation";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  enum GroundMode : s32 { kGround_None = 0, kGround_Fake = 1, kGround_Found = 3 };

  struct Chain {
    VerletSim* sim = nullptr;
    u8 rootJoint = 254;
    u8 lowestJoint = 254;
    Array<u8> particleJoints{kMEMTAG_PhysicsRuntime};
    Array<u8> excludedJoints{kMEMTAG_PhysicsRuntime};
    Array<u8> includedJoints{kMEMTAG_PhysicsRuntime};
    bool usePrecisePose = true;
    bool poseRootJoint = false;
    f32 groundRadius = 0;
    s32 groundMode = kGround_None;
    f32 localGravity = 0;
    s32 minSteps = 0;
    s32 steps = 1;
    vec3 rootPosition;
    f32 totalLength = 0;
    f32 weight = 1.0f;
  };

  CoSimulation();
  ~CoSimulation() override;

  void OnDetached() override;
  void Update(f32 dt) override;
  void OnPeerAdded(Component* peer) override;
  void OnPeerRemoved(Component* peer) override;
  bool OnDelete(BlendNode* node) override;

  s32 AddChain(const Name& base, s32 first, s32 last, f32 particleMass, f32 minLength, f32 stickShare,
               f32 tautRatio);
  s32 AddHairChain(const Name& root, const Array<Name>& strands, f32 particleMass, f32 hairStiff,
                   f32 hairStraight);
  // Style 1 one digit (n < 10), 2 two digits, 3 the letter 64 + n; 0 tries
  // them in that order and keeps the first that finds a joint.
  static u8 FindNumberedJoint(const Name& base, const Rig* rig, s32 n, u8 start, s32& style);
  s32 FindJointSlot(const Name& joint);
  s32 AddJointSlot(u8 joint);
  void Activate(CoTransform* transform, CoSkeleton* skeleton);
  void Reset();
  void SetBlendNodeActive(bool on);
  void PrepareStep(f32 dt);
  void Simulate();
  void FinishSimulate();
  void UpdateJointMatrices();

  // What skinning reads: one record per chain after the last step; null
  // while the component is inactive.
  const Array<ChainRecord>* GetChainRecords() const { return inactive ? nullptr : &m_records; }

  const Array<Chain>& GetChains() const { return chains; }
  Array<Chain>& GetChains() { return chains; }
  BlendNode_Simulation* GetBlendNode() const { return blendNode; }
  Skeleton* GetTopSkeleton() const;
  const Rig* GetRig() const;

  bool inactive = true;
  s32 restartCounter = 0;
  vec3 currentPosition;
  quat currentRotation = quat::Identity();
  vec3 previousPosition;
  quat previousRotation = quat::Identity();
  Array<Chain> chains{kMEMTAG_VerletSim};
  Array<u8> jointSlots{kMEMTAG_VerletSim};
  Array<mat4> jointMatrices{kMEMTAG_VerletSim};
  Array<mat4> bindMatrices{kMEMTAG_VerletSim};
  u8 highestJoint = 0;
  u8 highestParticleJoint = 0;
  u8 lowestParticleJoint = 254;
  f32 longestChain = 0;
  s32 blendLayer = 16;
  BlendNode_Simulation* blendNode = nullptr;
  s32 levelOfDetail = 0;
  s32 jointCountAtLod = 0;
  s32 pendingSteps = 0;
  bool rigCollision = true;
  bool groundWanted = false;
  bool groundKnown = false;
  f32 dt = 0;
  vec3 groundNormal;
  // The ground ray's answer, cast on the world thread by PrepareStep.
  f32 groundDistance = 0;
  SkeletonPose* poseCopy = nullptr;
  TaskInstance<CoSimulation> task;
  bool Debug = false;

private:
  void RunTask(TaskDispatcher::ThreadTask* running);
  void CompleteTask(TaskDispatcher* dispatcher, TaskDispatcher::ThreadTask* running);
  void AddBodyCollision();
  void FillChainRecords();
  CoSkeleton* OwnerSkeleton() const;
  CoTransform* OwnerTransform() const;

  Array<ChainRecord> m_records{kMEMTAG_VerletSim};
  Array<ChainSimState> m_states{kMEMTAG_VerletSim};
};

template <>
struct IsRelocatable<CoSimulation::Chain> : std::true_type {};
template <>
struct IsRelocatable<ChainSimState> : std::true_type {};
