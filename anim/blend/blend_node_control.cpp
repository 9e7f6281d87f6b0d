/*
 * Runs one clip's clock and turns each step into jobs and event instances. Bind merges the node's
 * joints with the clip's tracks into two lists with counts per detail level, which ClaimWeights
 * and ClaimJoints read. Advance must come before both in a step: it writes prevTime, time and
 * loopsThisStep, the interval used for root motion and for events. Clone with CopyStateTo makes an
 * independent player, while CloneForSkeleton with SyncFrom makes a follower that takes its clock
 * from its source.
 */
#include "anim/blend/blend_node_control.h"

#include <algorithm>

#include "anim/clip/compressed_clip.h"
#include "anim/clip/skeletal_animation.h"
#include "anim/pose_mixer.h"
#include "anim/resource/anim_event.h"
#include "anim/resource/anim_resource.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {


const Name& RootJointSet() {
  static const Name root = Name::Intern("Root");
  return root;
}

// Locks the animation's row, or returns null when that is not possible. Each non-null result needs
// one Unlock, which the destructor makes.
AnimResource* PinResource(RsRef<AnimResource> animation) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!animation.IsValid() || table == nullptr) return nullptr;
  // A handle of another type must not be read as an animation.
  if (table->GetRowDescriptor(animation.Row()) != RsTypeOf<AnimResource>::Descriptor()) return nullptr;
  return static_cast<AnimResource*>(table->Lock(animation.Row(), RsTypeOf<AnimResource>::Descriptor()));
}

// The clip a copy plays: the same one without a map, else the mapped one
// (nothing when the map lacks it or maps it to nothing).
bool RemapAnimation(const AnimRemap* remap, RsRef<AnimResource> from, RsRef<AnimResource>& to) {
  if (remap == nullptr) {
    to = from;
    return true;
  }
  return remap->Find(from, to) && to.IsValid();
}

}  // namespace

BlendNode_Control::BlendNode_Control(RsRef<AnimResource> animation_, bool looping_, const Name& jointSetName_,
                                     u32 rootMotionFlags_, bool skipFirstAdvance_)
    : pairs(kMEMTAG_AnimRuntime),
      extraJoints(kMEMTAG_AnimRuntime),
      pendingEvents(kMEMTAG_AnimRuntime),
      animation(animation_),
      jointMask(kMEMTAG_AnimRuntime),
      pairWeights(kMEMTAG_AnimRuntime) {
  id = NextId();
  kind = kKind_Clip;
  priority = 2;
  jointSetName = jointSetName_.IsEmpty() ? RootJointSet() : jointSetName_;
  rootMotionFlags = rootMotionFlags_;
  skipFirstAdvance = skipFirstAdvance_ ? 1 : 0;
  looping = looping_ ? 1 : 0;
  resource = PinResource(animation);
  // Without a resource the length and both loop bounds stay 0; Advance then finds an empty window
  // and ends the node on its first step, even when looping is set.
  if (resource == nullptr) return;
  hasEvents = resource->events.IsEmpty() ? 0 : 1;
  clip = resource->clip;
  clipKind = clip != nullptr ? clip->GetKind() : 0;
  m_length = resource->playLength;
  if (!resource->loopWindows.IsEmpty()) {
    loopStart = resource->loopWindows[0].start;
    loopEnd = resource->loopWindows[0].end;
    hasLoopWindow = 1;
  } else {
    loopStart = 0;
    loopEnd = m_length;
  }
  if (clip != nullptr && clip->HasRootMotion() && clipKind == SkeletalAnimation::kKind_Compressed) {
    const auto* compressed = static_cast<const CompressedSkeletalAnimation*>(clip);
    rootData = compressed->GetImage();
    rootSize = compressed->GetImageSize();
  }
}

// FlushEvents calls into the skeleton, so a bound node must be destroyed or unbound while its
// skeleton still exists.
BlendNode_Control::~BlendNode_Control() {
  if (skeleton != nullptr) FlushEvents();
  if (resource != nullptr) {
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    if (table != nullptr) table->Unlock(animation.Row(), RsTypeOf<AnimResource>::Descriptor());
  }
}

BlendNode::NodeIterator* BlendNode_Control::CreateIterator() { return new NodeIterator_Control(this); }

RsRef<AnimResource>* NodeIterator_Control::Next(RsRef<AnimResource>* out) {
  if (m_done || m_node == nullptr) return nullptr;
  m_done = true;
  if (out != nullptr) *out = m_node->animation;
  return &m_node->animation;
}

f32 BlendNode_Control::GetPhase() const { return resource != nullptr ? time * resource->inverseLength : 0.0f; }

// Giving both times the same value means the jump itself passes no events, and clearing wasHidden
// stops a pending phase from overwriting it in the next Advance. With length 2, phase 0.25 gives
// time 0.5.
void BlendNode_Control::SetPhase(f32 phase) {
  time = prevTime = std::clamp(m_length * phase, 0.0f, m_length);
  loopsThisStep = 0;
  wasHidden = 0;
}

// The closing empty name keeps the mask non-empty even for an empty list, so Bind then maps no
// joints instead of falling back to the joint set.
void BlendNode_Control::SetJointMask(const Array<Name>& names) {
  jointMask.SetCount(0);
  for (const Name& name : names) jointMask.PushBack(name);
  jointMask.PushBack(Name());
}

void BlendNode_Control::SetPhaseOnActivate(f32 phase) {
  notifyWhenHidden = 1;
  phasePending = 1;
  pendingTime = m_length * std::clamp(phase, 0.0f, 1.0f);
}

bool BlendNode_Control::FadeWeight(f32 delta) {
  weight -= delta;
  return weight < kMinBlendWeight;
}

// --- Clock -------------------------------------------------------------------

bool BlendNode_Control::Advance(f32 newWeight, f32 dt) {
  if (skipFirstAdvance && dt > 0) {
    skipFirstAdvance = 0;
    dt = 0;
  }
  // wasHidden still describes the previous Advance here, so this test must come before the flag is
  // rewritten below. While the node stays hidden, each further step starts again from pendingTime,
  // and so does the first visible one.
  if (phasePending && wasHidden) {
    time = pendingTime;
    if (loopInWindow && time > loopEnd) loopInWindow = 0;
  }
  weight = newWeight;
  if (newWeight > kMinBlendWeight) {
    if (skeleton != nullptr) skeleton->ReportActive(this, priority, newWeight);
    wasHidden = 0;
  } else {
    wasHidden = 1;
  }

  const f32 r = playing ? rate : 0.0f;
  f32 t = time + r * dt;
  s32 wraps = 0;
  // A window of no length would never move the clock back: such a node
  // plays on and ends as a node without looping does.
  const bool emptyWindow = loopEnd - loopStart <= kMinBlendWeight;
  // Only forward play wraps, and r above 0 also means that the division by rate below is not by 0.
  // With a window from 0.5 to 2, t = 3.7 becomes 2.2 and then 0.7, with wraps = 2.
  if ((loopInWindow || looping) && r > 0 && !emptyWindow) {
    while (t >= loopEnd) {
      // The listener is asked once per wrap, before prevTime and time are updated, and must leave
      // the node alive. A refusal leaves t beyond loopEnd, so the clock runs on toward the end of
      // the clip.
      if (loopListener != nullptr && !loopListener->OnLoop(this, (t - loopEnd) / rate, loopInWindow != 0)) {
        loopInWindow = 0;
        looping = 0;
        break;
      }
      t -= loopEnd - loopStart;
      ++wraps;
    }
  }
  prevTime = time;
  time = std::min(std::max(t, 0.0f), m_length);
  loopsThisStep = wraps;
  // The end is judged by the unclamped t and the sign of rate. The step that reaches it already
  // returns false unless holdAtEnd is set.
  if ((!looping && !loopInWindow) || emptyWindow) {
    const bool ended = rate >= 0 ? t >= m_length : t <= 0;
    if (ended) playing = 0;
  }
  return playing || holdAtEnd;
}

// --- Joint maps --------------------------------------------------------------

void BlendNode_Control::Bind(Skeleton* target) {
  ReleaseJointMaps();
  skeleton = target;
  if (target == nullptr || target->GetRig() == nullptr) return;
  const Rig& rig = *target->GetRig();
  if (rig.levelCount == 0) return;
  claimLevel = u8(std::min<u32>(rig.levelCount, kRigMaxLevels) - 1);
  claimJointCount = rig.levelJointCounts[claimLevel];

  InlineArray<u8, 256> joints(kMEMTAG_AnimRuntime);
  if (!jointMask.IsEmpty()) {
    for (const Name& name : jointMask) {
      if (name.IsEmpty()) break;
      const u8 joint = rig.FindJoint(name, 0, true);
      if (joint != kRigNoJoint) joints.PushBack(joint);
    }
    // The walk below merges two ascending lists in one pass, so mask joints are sorted by index.
    // The joint set and the clip's joint table must already ascend.
    std::sort(joints.begin(), joints.end());
  } else {
    target->GetJointSet(jointSetName, joints);
  }

  const u8* tracks = resource != nullptr ? resource->GetJointTable() : nullptr;
  trackCount = resource != nullptr ? resource->jointCount : 0;
  morphCount = resource != nullptr ? resource->morphCount : 0;
  morphMap = resource != nullptr ? resource->GetMorphTable() : nullptr;

  bool recorded[kRigMaxLevels] = {};
  u32 level = claimLevel;
  u32 track = 0;
  s32 lastMatched = -1;
  for (const u8 joint : joints) {
    // An unknown joint-set name answers "no joint": nothing to animate.
    if (joint >= rig.jointCount) continue;
    // The first joint outside a level closes it with the counts so far, so each level uses a
    // prefix of the same two lists. With level counts 50, 20 and 8 and joints 3, 10 and 30, of
    // which only 10 has no track, level 2 gets 1 pair and 0 extras, level 1 gets 1 and 1, and
    // level 0 gets 2 and 1.
    while (level > 0 && joint >= rig.levelJointCounts[level]) {
      lodPairCount[level] = u8(pairs.Count() / 2);
      lodExtraCount[level] = u8(extraJoints.Count());
      lodTrackLimit[level] = u8(track);
      recorded[level] = true;
      --level;
    }
    while (track < trackCount && tracks[track] < joint) ++track;
    if (track < trackCount && tracks[track] == joint) {
      pairs.PushBack(u8(track));
      pairs.PushBack(joint);
      lastMatched = s32(track);
    } else {
      extraJoints.PushBack(joint);
    }
  }
  const u8 trackLimit = u8(std::min<s32>(trackCount, lastMatched + 1));
  for (u32 l = 0; l < kRigMaxLevels; ++l) {
    if (l != 0 && recorded[l]) continue;
    lodPairCount[l] = u8(pairs.Count() / 2);
    lodExtraCount[l] = u8(extraJoints.Count());
    lodTrackLimit[l] = trackLimit;
  }
  const u32 pairCount = pairs.Count() / 2;
  if (pairCount != 0) {
    // Space is rounded up to a multiple of 8 pairs and the weights to a multiple of 4: 5 pairs
    // reserve 16 bytes and get 8 weights. ClaimWeights writes only the first pairCount weights, so
    // the padding stays 0.
    pairs.Reserve(((pairCount + 7) & ~7u) * 2);
    pairWeights.SetCount((pairCount + 3) & ~3u);
    for (f32& w : pairWeights) w = 0;
  }
}

void BlendNode_Control::ReleaseJointMaps() {
  pairs.Free();
  extraJoints.Free();
  pairWeights.Free();
  for (u32 l = 0; l < kRigMaxLevels; ++l) lodPairCount[l] = lodExtraCount[l] = lodTrackLimit[l] = 0;
}

void BlendNode_Control::Unbind() {
  // Flushing needs the skeleton pointer, so it comes before the pointer is cleared.
  FlushEvents();
  ReleaseJointMaps();
  skeleton = nullptr;
}

// --- Evaluation --------------------------------------------------------------

void BlendNode_Control::ClaimWeights(f32 factor, u32 level, f32* budget, f32* referenceWeights,
                                     Array<AnimSampleJob>& samplingJobs, Array<RootMotionJob>& rootJobs) {
  // budget holds what is left of each joint's weight and is lowered here, so nodes that claim
  // earlier come first. With w = 0.7 and 0.5 left, the node takes 0.5 and leaves 0.
  const f32 w = weight * factor;
  const u32 pairCount = lodPairCount[level];
  f32 largest = 0;
  f32 rootWeight = 0;
  for (u32 i = 0; i < pairCount; ++i) {
    const u8 joint = pairs[2 * i + 1];
    const f32 take = std::min(w, budget[joint]);
    budget[joint] -= take;
    pairWeights[i] = take;
    largest = std::max(largest, take);
    if (i == 0 && joint == 0) rootWeight = take;
  }
  // Joints of the set without a clip track still use up budget, but their share goes to the
  // reference pose. If joint 0 is among them, its share still weights the root motion.
  const u32 extraCount = lodExtraCount[level];
  for (u32 i = 0; i < extraCount; ++i) {
    const u8 joint = extraJoints[i];
    const f32 take = std::min(w, budget[joint]);
    budget[joint] -= take;
    const f32 before = referenceWeights[joint];
    referenceWeights[joint] += take;
    if (i == 0 && joint == 0) rootWeight = std::max(rootWeight, referenceWeights[0] - before);
  }
  if (pairCount != 0) {
    AnimSampleJob* job = samplingJobs.PushBackSlot();
    if (job != nullptr) {
      *job = AnimSampleJob();
      job->clip = clip;
      job->kind = clipKind;
      // The job points into this node's arrays, so it must run before the node is bound again,
      // unbound or destroyed, and before the next ClaimWeights rewrites the weights.
      job->pairs = pairs.Data();
      job->weights = pairWeights.Data();
      job->pairCount = u8(pairCount);
      job->lodPairCounts[0] = lodPairCount[claimLevel];
      job->lodPairCounts[1] = lodPairCount[0];
      job->unused = lodTrackLimit[level];
      job->jointChannelCount = trackCount;
      job->morphMap = morphMap;
      job->morphChannelCount = morphCount;
      job->morphFactor = largest;
      job->time = time;
    }
  }
  if (rootData != nullptr && rootMotionFlags != 0 && rootWeight > kMinBlendWeight) {
    RootMotionJob* job = rootJobs.PushBackSlot();
    if (job != nullptr) {
      *job = RootMotionJob();
      job->header = rootData;
      job->imageSize = rootSize;
      job->weight = rootWeight;
      // A cleared flag gives factor 0 rather than no job, so a node can turn the root without
      // moving it, or the reverse.
      const bool moves = (rootMotionFlags & kRMF_Translation) != 0;
      job->translationFactor[0] = moves ? rootTranslationScale.x : 0.0f;
      job->translationFactor[1] = moves ? rootTranslationScale.y : 0.0f;
      job->translationFactor[2] = moves ? rootTranslationScale.z : 0.0f;
      job->rotationFactor = (rootMotionFlags & kRMF_Rotation) != 0 ? rootRotationScale : 0.0f;
      job->timeA = prevTime;
      job->timeB = time;
      job->loopStart = loopStart;
      job->loopEnd = loopEnd;
      job->loops = loopsThisStep;
    }
  }
}

// --- Joint claiming and events -----------------------------------------------

void BlendNode_Control::CollectPassedEvents(Array<AnimEvent*>& out) const {
  if (resource == nullptr) return;
  if (loopsThisStep == 0) {
    resource->CollectEvents(out, prevTime, time);
    return;
  }
  // With wraps the interval splits into the rest of the first pass, the full windows between and
  // the start of the last pass. For a window from 0.5 to 2, a step from 1.8 to 0.7 with 2 loops
  // collects 1.8 to 2, 0.5 to 2 and 0.5 to 0.7.
  resource->CollectEvents(out, prevTime, loopEnd);
  for (s32 k = 1; k < loopsThisStep; ++k) resource->CollectEvents(out, loopStart, loopEnd);
  resource->CollectEvents(out, loopStart, time);
}

// Returns true when the node's joints are all the joints of claimLevel. The order of calls between
// nodes matters, since an event starts only on a joint that no earlier node has marked.
bool BlendNode_Control::ClaimJoints(u8* claimed) {
  const u32 pairCount = lodPairCount[claimLevel];
  const u32 extraCount = lodExtraCount[claimLevel];
  if (!hasEvents || skeleton == nullptr) {
    if (pairCount + extraCount == claimJointCount) {
      for (u32 j = 0; j < claimJointCount; ++j) claimed[j] = 1;
    } else {
      for (u32 i = 0; i < pairCount; ++i) claimed[pairs[2 * i + 1]] = 1;
      for (u32 i = 0; i < extraCount; ++i) claimed[extraJoints[i]] = 1;
    }
    return pairCount + extraCount == claimJointCount;
  }

  bool newly[256] = {};
  auto claim = [&](u8 joint) {
    if (!claimed[joint]) {
      newly[joint] = true;
      claimed[joint] = 1;
    }
  };
  for (u32 i = 0; i < pairCount; ++i) claim(pairs[2 * i + 1]);
  for (u32 i = 0; i < extraCount; ++i) claim(extraJoints[i]);

  InlineArray<AnimEvent*, 16> passed(kMEMTAG_AnimRuntime);
  CollectPassedEvents(passed);

  u32 kept = 0;
  // An instance is kept only while this node is the first to mark its joint; otherwise its handle
  // goes to AddRemovedListener. Handles that no longer resolve are dropped. New events are added
  // after this loop, so they are first tested in the next call.
  for (u32 i = 0; i < pendingEvents.Count(); ++i) {
    const PendingEvent record = pendingEvents[i];
    if (newly[record.joint]) {
      if (skeleton->ResolvePoseListener(record.handle) != nullptr) pendingEvents[kept++] = record;
    } else {
      skeleton->AddRemovedListener(record.handle);
    }
  }
  pendingEvents.SetCount(kept);

  const Rig* rig = skeleton->GetRig();
  for (AnimEvent* event : passed) {
    u8 joint = 0;
    if (rig == nullptr || !AnimEvent::FindJoint(*event, *rig, joint)) joint = 0;
    if (!newly[joint]) continue;
    AnimEvent* instance = event->Clone();
    if (instance == nullptr) continue;
    instance->animation = animation;
    PendingEvent record;
    record.handle = skeleton->AddPoseListener(instance);
    record.joint = joint;
    pendingEvents.PushBack(record);
  }
  return pairCount + extraCount == claimJointCount;
}

void BlendNode_Control::FlushEvents() {
  if (skeleton != nullptr)
    for (const PendingEvent& record : pendingEvents) skeleton->AddRemovedListener(record.handle);
  pendingEvents.SetCount(0);
}

// --- Copies ------------------------------------------------------------------

BlendNode* BlendNode_Control::Clone(const AnimRemap* remap) {
  // A node with a joint mask or another joint set is not copied; the null result makes
  // BlendNode_Motion give up its whole clone.
  if (jointSetName != RootJointSet() || !jointMask.IsEmpty()) return nullptr;
  RsRef<AnimResource> mapped;
  if (!RemapAnimation(remap, animation, mapped)) return nullptr;
  return new BlendNode_Control(mapped, looping != 0, jointSetName, rootMotionFlags, skipFirstAdvance != 0);
}

bool BlendNode_Control::CopyStateTo(const AnimRemap* remap, BlendNode* target) {
  (void)remap;
  if (target == nullptr || !target->IsClipPlayer()) return false;
  auto* copy = static_cast<BlendNode_Control*>(target);
  copy->time = time;
  copy->rate = rate;
  copy->rootMotionFlags = rootMotionFlags;
  copy->rootTranslationScale = rootTranslationScale;
  copy->rootRotationScale = rootRotationScale;
  copy->skipFirstAdvance = skipFirstAdvance;
  copy->looping = looping;
  copy->holdAtEnd = holdAtEnd;
  copy->loopInWindow = loopInWindow;
  return true;
}

BlendNode* BlendNode_Control::CloneForSkeleton(Skeleton* target, const AnimRemap* remap, f32 newWeight) {
  if (jointSetName != RootJointSet() || !jointMask.IsEmpty()) return nullptr;
  RsRef<AnimResource> mapped;
  if (!RemapAnimation(remap, animation, mapped)) return nullptr;
  // The follower takes its clock from SyncFrom, so it is built without looping and root motion;
  // the id copied below is what SyncFrom checks.
  auto* copy = new BlendNode_Control(mapped, false, jointSetName, 0, false);
  if (copy == nullptr) return nullptr;
  copy->id = id;
  copy->priority = priority;
  copy->Bind(target);
  copy->SyncFrom(*this, newWeight);
  return copy;
}

bool BlendNode_Control::SyncFrom(const BlendNode& other, f32 newWeight) {
  if (other.id != id || !other.IsClipPlayer()) return false;
  const auto& source = static_cast<const BlendNode_Control&>(other);
  // The mapped clip can be shorter than the source's: with length 1.5, a source time of 1.8
  // becomes 1.5.
  time = std::min(m_length, source.time);
  prevTime = std::min(m_length, source.prevTime);
  weight = std::min(std::max(newWeight, 0.0f), source.weight);
  loopsThisStep = source.loopsThisStep;
  return true;
}
