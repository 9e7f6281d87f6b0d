// BlendNode_Control: the blend node that plays one animation clip. It owns
// the clip's clock (rate, looping, loop window, end of play), decides per
// joint how much of the remaining blend weight it takes, hands its skeleton
// one sampling job and one root-motion job per evaluation, and turns the
// animation events its clock passes into event instances on the skeleton.
//
// Construction pins the animation resource (loading it at once when it is
// not resident) until the node is destroyed; a resource that cannot be had
// leaves a node with a clip of length 0 that animates nothing. Callers may
// set the public playback fields (rate, time, holdAtEnd, loopInWindow,
// loopListener, rootMotionFlags, phasePending, wasHidden, hasEvents) after
// construction, and SetJointMask before the node is bound.
//
// Threads and ownership: see blend_node.h.
#pragma once

#include "anim/blend/blend_node.h"
#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/math/vector.h"
#include "core/text/name.h"

class AnimEvent;
class SkeletalAnimation;
struct AnimSampleJob;
struct RootMotionJob;

class BlendNode_Control : public BlendNode {
public:
  class LoopListener {
  public:
    virtual ~LoopListener() = default;
    // The clock wrapped; overshoot is the real time past the loop end.
    // False ends looping.
    virtual bool OnLoop(BlendNode_Control* node, f32 overshoot, bool windowFlag) = 0;
  };

  // An event instance this node started: a handle into the skeleton's
  // pose-listener table and the joint it sits on.
  struct PendingEvent {
    PoolHandle handle;
    u8 joint = 0;
  };

  BlendNode_Control(RsRef<AnimResource> animation, bool looping, const Name& jointSetName = Name(),
                    u32 rootMotionFlags = 0, bool skipFirstAdvance = false);
  ~BlendNode_Control() override;

  NodeIterator* CreateIterator() override;
  f32 GetPhase() const override;
  void SetPhase(f32 phase) override;
  bool IsClipPlayer() const override { return true; }
  BlendNode* CloneForSkeleton(Skeleton* target, const AnimRemap* remap, f32 weight) override;
  bool SyncFrom(const BlendNode& other, f32 weight) override;
  bool FadeWeight(f32 delta) override;
  BlendNode* Clone(const AnimRemap* remap) override;
  bool CopyStateTo(const AnimRemap* remap, BlendNode* target) override;
  bool Advance(f32 weight, f32 dt) override;
  bool ClaimJoints(u8* claimed) override;
  void FlushEvents() override;
  void Bind(Skeleton* target) override;
  void Unbind() override;
  void MarkHidden() override { wasHidden = 1; }

  // The explicit joint list (replacing the joint set); before Bind.
  void SetJointMask(const Array<Name>& names);
  // Jumps to the phase the next time the node becomes visible.
  void SetPhaseOnActivate(f32 phase);
  // The evaluation's weight claim: takes min(weight × factor, budget) per
  // joint of the level, adds the rest of its joint set to the reference
  // pose, and appends its sampling and root-motion jobs.
  void ClaimWeights(f32 factor, u32 level, f32* budget, f32* referenceWeights, Array<AnimSampleJob>& samplingJobs,
                    Array<RootMotionJob>& rootJobs);

  f32 GetLength() const { return m_length; }
  bool HasJointMask() const { return !jointMask.IsEmpty(); }
  // Joint-map counts for a detail level.
  u32 PairCount(u32 level) const { return lodPairCount[level]; }
  u32 ExtraCount(u32 level) const { return lodExtraCount[level]; }

  u8 trackCount = 0;
  u8 morphCount = 0;
  u8 lodTrackLimit[8] = {};
  u8 lodPairCount[8] = {};
  u8 lodExtraCount[8] = {};
  Array<u8> pairs;          // {clip track, joint} byte pairs
  Array<u8> extraJoints;
  const u8* morphMap = nullptr;
  Array<PendingEvent> pendingEvents;
  RsRef<AnimResource> animation;
  AnimResource* resource = nullptr;
  SkeletalAnimation* clip = nullptr;
  u32 clipKind = 0;
  const u8* rootData = nullptr;
  u32 rootSize = 0;
  f32 loopStart = 0;
  f32 loopEnd = 0;
  u8 hasLoopWindow = 0;
  u8 claimLevel = 0;
  u16 claimJointCount = 0;
  Name jointSetName;
  Array<Name> jointMask;    // closed by the empty name when set
  LoopListener* loopListener = nullptr;
  Array<f32> pairWeights;
  f32 time = 0;
  f32 prevTime = 0;
  s32 loopsThisStep = 0;
  f32 weight = 1.0f;
  f32 rate = 1.0f;
  f32 pendingTime = 0;
  u32 rootMotionFlags = 0;
  vec3 rootTranslationScale{1.0f, 1.0f, 1.0f};
  f32 rootRotationScale = 1.0f;
  u8 hasEvents = 0;
  u8 skipFirstAdvance = 0;
  u8 looping = 0;
  u8 loopInWindow = 0;
  u8 playing = 1;
  u8 holdAtEnd = 0;
  u8 phasePending = 0;
  u8 wasHidden = 0;

private:
  void ReleaseJointMaps();
  void CollectPassedEvents(Array<AnimEvent*>& out) const;

  f32 m_length = 0;
};

class NodeIterator_Control : public BlendNode::NodeIterator {
public:
  explicit NodeIterator_Control(BlendNode_Control* node) : m_node(node) {}
  RsRef<AnimResource>* Next(RsRef<AnimResource>* out) override;

private:
  BlendNode_Control* m_node;
  bool m_done = false;
};
