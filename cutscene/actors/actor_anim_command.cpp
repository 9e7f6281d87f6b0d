/*
 * Derives how long a clip command lasts and how far it carries its actor, then plays the clip
 * through the actor's blend stack and leaves the actor where the motion ends. Prepare fills the
 * totals, Start copies them into the working motion and hands a node to the stack, Update counts
 * time and fades, and End combines a base transform with the motion still owed. m_clipNode and
 * m_topNode are borrowed from the stack once AddNode has run, so code here tests them for null
 * before use. The working motion is the link between a node that disappears early and the
 * placement in End.
 */
#include "cutscene/actors/actor_anim_command.h"

#include <cmath>

#include "anim/blend/blend_node_blend_base.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/clip/skeletal_animation.h"
#include "anim/co_skeleton.h"
#include "core/log/log.h"
#include "core/math/mat4.h"
#include "cutscene/actors/actor_command_support.h"
#include "cutscene/cutscene_helpers.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "platform/sync.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

constexpr f32 kMinSpeed = 0.00001f;
constexpr f32 kBlendOutTime = 0.1f;

// The clip's root motion between two clip times, no whole loops.
void ClipRootMotion(const SkeletalAnimation* clip, f32 from, f32 to, vec3& translation, quat& rotation) {
  JointTransform delta;
  clip->GetRootMotionDelta(delta, from, to, 0);
  translation = vec3(delta.translation.x, delta.translation.y, delta.translation.z);
  rotation = delta.rotation;
}

const Name& HeadJoint() {
  static const Name head = Name::Intern("Head");
  return head;
}

const Name& RootJoint() {
  static const Name root = Name::Intern("Root");
  return root;
}

}  // namespace

void CcActorPlayAnim::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorPlayAnim;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor that is being moved.");
  DescribeCommandAttribute(
      AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, Animation), "Animation"),
      "AnimFilename:RsRef<AnimResource>", "The animation that will play on the actor.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, ShouldLoop), "ShouldLoop"),
                           "Boolean:bool:false", "True if the animation should loop continuously.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, HoldLastFrame), "HoldLastFrame"), "Boolean:bool:false",
      "True if the actor should freeze in its final pose.  NOTE: this persists after the cutscene, except for "
      "facial animations.");
  DescribeCommandAttribute(
      AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, LoopingPlaybackDuration), "LoopingPlaybackDuration"),
      "Numeric:float:0.0f", "The number of frames the animation will play for if it is looping.");
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, EaseInTime), "EaseInTime"),
                           "Numeric:float:0.0f",
                           "The number of frames the animation will ease in over.  NOTE: Disables root motion.");
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, EaseOutTime), "EaseOutTime"),
                           "Numeric:float:0.0f",
                           "The number of frames the animation will ease out over.  NOTE: Disables root motion.");
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, PlaybackSpeed), "PlaybackSpeed"),
                           "Numeric:float:1.0f", "Playback speed of the animation.");
  DescribeCommandAttribute(
      AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, PriorityAnimStartJoint), "PriorityAnimStartJoint"),
      "String:Name", "Joint to start priority anim on.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, FacialAnimation), "FacialAnimation"),
      "Boolean:bool:false", "True if this is a high-priority facial animation.");
  DescribeCommandAttribute(AddReferenceAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(C, PriorityIndex), "PriorityIndex"),
                           "Numeric:int:0", "0 or 1 with 1 overriding 0.");
  // The derived values: no hint, no text, written only when they differ
  // from their defaults.
  if (auto* a = AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, TotalDuration), "TotalDuration")) {
    a->Default = Any::From<f32>(0.0f);
    a->Flags |= kATTR_OmitDefault;
  }
  if (auto* a = AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, TotalRootTranslation), "TotalRootTranslation")) {
    a->Default = Any::From<vec3>(vec3(0.0f, 0.0f, 0.0f));
    a->Flags |= kATTR_OmitDefault;
  }
  if (auto* a = AddReferenceAttribute<quat>(list, KW_ATTRIBUTE_OFFSET(C, TotalRootRotation), "TotalRootRotation")) {
    a->Default = Any::From<quat>(quat::Identity());
    a->Flags |= kATTR_OmitDefault;
  }
}

// The listener base is built afresh and the private members are left out on purpose: a copied
// m_preloadHeld would release a reference the copy never took, and a copied node pointer would
// belong to another command's play. A new attribute has to be added to this list, or copies fall
// back to its default.
CcActorPlayAnim::CcActorPlayAnim(const CcActorPlayAnim& other)
    : CutsceneCommandClass<CcActorPlayAnim, kCC_ActorPlayAnim>(other),
      BlendNode::DeleteListener(),
      ActorName(other.ActorName),
      Animation(other.Animation),
      ShouldLoop(other.ShouldLoop),
      HoldLastFrame(other.HoldLastFrame),
      LoopingPlaybackDuration(other.LoopingPlaybackDuration),
      EaseInTime(other.EaseInTime),
      EaseOutTime(other.EaseOutTime),
      PlaybackSpeed(other.PlaybackSpeed),
      PriorityAnimStartJoint(other.PriorityAnimStartJoint),
      FacialAnimation(other.FacialAnimation),
      PriorityIndex(other.PriorityIndex),
      TotalDuration(other.TotalDuration),
      TotalRootTranslation(other.TotalRootTranslation),
      TotalRootRotation(other.TotalRootRotation) {}

// Only a started command with a live node has anything to undo on the stack. Either way the node's
// listener is cleared while this object still exists, because the node may be deleted later and
// would then call into freed memory.
CcActorPlayAnim::~CcActorPlayAnim() {
  if (started && m_topNode != nullptr) {
    if (HoldLastFrame) {
      // The held pose outlives the cutscene; the stack must not call back.
      m_topNode->deleteListener = nullptr;
      m_topNode = nullptr;
      m_clipNode = nullptr;
    } else {
      RemoveTopNode(m_actor.Get());
    }
  }
  // Covers a command destroyed without LeaveShot; after a LeaveShot the cleared flag turns this
  // into a no-op.
  DropPreloadReference();
}

// Speeds under kMinSpeed, zero and negative ones included, count as 1, so Prepare can divide by
// the result: 0 gives 1, -2 gives 1, 0.5 stays 0.5. A NaN would pass the comparison, which is why
// Prepare and Start call SanitiseValues first.
f32 CcActorPlayAnim::EffectiveSpeed() const { return PlaybackSpeed < kMinSpeed ? 1.0f : PlaybackSpeed; }

// Writes the fallbacks into the attributes themselves, so a second call finds finite values and
// stays silent. Start repeats the call because a command whose totals were stored may not have
// been through Prepare.
void CcActorPlayAnim::SanitiseValues() {
  bool fixed = false;
  auto fix = [&fixed](f32& value, f32 fallback) {
    if (std::isfinite(value)) return;
    value = fallback;
    fixed = true;
  };
  fix(PlaybackSpeed, 1.0f);
  fix(EaseInTime, 0.0f);
  fix(EaseOutTime, 0.0f);
  fix(LoopingPlaybackDuration, 0.0f);
  if (fixed)
    Log::Print(kLOGCHAN_Anim, kLOG_Warning, "CcActorPlayAnim on '%s': a non-finite speed or time counts as its default",
               ActorName.Text() != nullptr ? ActorName.Text() : "");
}

// Needs the clip in hand: without a valid handle, a resource table or a locked clip, the three
// totals keep the values they had.
void CcActorPlayAnim::Prepare() {
  SanitiseValues();
  if (!Animation.IsValid()) return;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return;
  const RsTypeDescriptor* descriptor = RsTypeOf<AnimResource>::Descriptor();
  auto* resource = static_cast<AnimResource*>(table->Lock(Animation.Row(), descriptor));
  if (resource != nullptr && resource->clip != nullptr) {
    const f32 length = resource->playLength;
    const f32 speed = EffectiveSpeed();
    f32 end = 0.0f;
    // A total of 0 makes IsDone true at the first check, so an endless loop does not hold up the
    // timeline; End then returns early and leaves the loop running.
    if (LoopsForever()) {
      TotalDuration = 0.0f;
    } else if (LoopsForATime()) {
      // Frames become seconds here. With a 2 s clip, 90 frames and speed 1.5, the total is 3 s,
      // the clip time reached is 4.5 s, two whole loops take 4 s of it, and end is 0.5 s.
      TotalDuration = LoopingPlaybackDuration / 30.0f;
      const f32 reached = TotalDuration * speed;
      // The position inside the last loop; a clip without length has none.
      end = length > 0.0f ? reached - std::floor(reached / length) * length : 0.0f;
      // Written as a negated test so that a NaN also ends up as 0; together with the next line it
      // keeps rounding from pushing end outside 0 to length.
      if (!(end > 0.0f)) end = 0.0f;
      if (end > length) end = length;
    } else {
      // One pass: a 3 s clip at speed 1.5 lasts 2 s. A looping command with a negative
      // LoopingPlaybackDuration matches neither loop test and is timed here as well.
      TotalDuration = length / speed;
      end = length;
    }
    // Facial and eased clips carry no root motion, and an end of 0 leaves nothing to sample. Start
    // repeats the ease test when it picks the node's mode, so the two conditions have to stay in
    // step.
    if (FacialAnimation || EaseInTime + EaseOutTime > 0.0f || end == 0.0f) {
      TotalRootTranslation = vec3(0.0f, 0.0f, 0.0f);
      TotalRootRotation = quat::Identity();
    } else {
      ClipRootMotion(resource->clip, 0.0f, end, TotalRootTranslation, TotalRootRotation);
    }
  }
  // Pairs with the Lock above, and runs for a resource without a clip too.
  if (resource != nullptr) table->Unlock(Animation.Row(), descriptor);
}

// May be called repeatedly: the reference is taken once, the request is issued on each call, and
// the result says whether the clip is in yet. An invalid handle reports true, so nothing waits for
// a clip that cannot come.
bool CcActorPlayAnim::Preload(f32, bool blocking) {
  if (!Animation.IsValid()) return true;
  if (!m_preloadHeld) {
    Animation.AddRef();
    m_preloadHeld = true;
  }
  Animation.RequestLoadWithPriority(blocking ? 3u : 1u);
  return Animation.GetIfLoaded() != nullptr;
}

void CcActorPlayAnim::EnterShot() {
  if (!skipping && Animation.IsValid()) Animation.Get();
}

void CcActorPlayAnim::LeaveShot() { DropPreloadReference(); }

// Gives back the single reference taken in Preload. The flag is cleared before the table is looked
// up, so LeaveShot followed by the destructor lowers the count once only.
void CcActorPlayAnim::DropPreloadReference() {
  if (!m_preloadHeld) return;
  m_preloadHeld = false;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return;
  // The table's lock is held while the handle is read and its count lowered.
  plat::CriticalSectionLock lock(table->GetLock());
  const s32 handle = Animation.Handle();
  table->AdjustRefCounts(&handle, 1, -1);
}

// Null for a null actor or one without a skeleton, and possibly for a skeleton with no root stack;
// callers test the result before using it.
BlendStack* CcActorPlayAnim::RootStack(Entity* actor) const {
  CoSkeleton* skeleton = actor != nullptr ? actor->GetComponent<CoSkeleton>() : nullptr;
  return skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
}

// When the actor or clip is unusable it returns before m_actor is assigned, so End later finds no
// actor and moves nothing.
void CcActorPlayAnim::Start() {
  SanitiseValues();
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Entity* actor = helpers != nullptr ? helpers->FindActor(ActorName) : nullptr;
  if (actor == nullptr || actor->GetComponent<CoSkeleton>() == nullptr || !Animation.IsValid()) return;

  // The whole motion is owed at first. A skipped play that adds no node leaves it so, and End then
  // moves the actor by all of it; once a clip node exists, ComputeRemainingMotion can cut it down
  // to the rest.
  m_workingTranslation = TotalRootTranslation;
  m_workingRotation = TotalRootRotation;
  m_actor.Assign(actor);
  m_clipNode = nullptr;
  m_topNode = nullptr;

  // A held body pose has to exist after a skip as well, so it alone goes on to build a node. The
  // return comes after m_actor is assigned, since End still has to place the actor.
  const bool heldBodyPose = HoldLastFrame && !FacialAnimation;
  if (skipping && !heldBodyPose) return;

  RaiseResetCounter(actor, 3);
  const f32 speed = EffectiveSpeed();
  s32 layer = kLayerCinematic;
  // The facial clip sits under an overlap node, and only that parent is remembered. m_clipNode
  // stays null, so no root motion is ever sampled from a facial clip.
  if (FacialAnimation) {
    auto* overlap = new BlendNode_Overlap();
    auto* clip = new BlendNode_Control(Animation, ShouldLoop, HeadJoint(), 0, true);
    if (overlap == nullptr || clip == nullptr) {
      delete overlap;
      delete clip;
      return;
    }
    const Array<Name>& faceJoints = actor->GetComponent<CoSkeleton>()->FaceJoints;
    // Without listed face joints no mask is set, and the clip keeps just its start at the head
    // joint.
    if (!faceJoints.IsEmpty()) clip->SetJointMask(faceJoints);
    if (HoldLastFrame && !ShouldLoop) clip->holdAtEnd = 1;
    clip->rate = speed;
    overlap->AddChild(clip);
    m_topNode = overlap;
    layer = kLayerCinematicLipsync;
  } else {
    // Mode 0 goes to the clips whose root motion Prepare sets to zero, endless loops and eased
    // ones; the others get 3.
    const u32 mode = LoopsForever() || EaseInTime + EaseOutTime > 0.0f ? 0u : 3u;
    const bool fromJoint = !PriorityAnimStartJoint.IsEmpty();
    auto* clip = new BlendNode_Control(Animation, ShouldLoop, fromJoint ? PriorityAnimStartJoint : RootJoint(), mode,
                                       true);
    if (clip == nullptr) return;
    clip->rate = speed;
    // A full-body clip that plays once holds its end whatever HoldLastFrame says; that flag
    // decides at destruction whether the node stays. A clip from a start joint is not held.
    if (!ShouldLoop && !fromJoint) clip->holdAtEnd = 1;
    m_clipNode = clip;
    m_topNode = clip;
    // PriorityIndex 0 or 1 gives layer 18 or 19, both under the facial layer 20. An index of 2
    // would land on the facial layer itself.
    layer = fromJoint ? kLayerCinematicOverlay + PriorityIndex : kLayerCinematic;
  }
  // Set before AddNode, because the stack can delete the node inside that call; OnDelete then
  // clears both pointers. Code added after AddNode must not assume m_topNode is still set.
  m_topNode->deleteListener = this;
  BlendStack* stack = RootStack(actor);
  if (stack == nullptr) {
    // The node was never handed over, so it is still this command's to delete; the listener goes
    // first so that the delete does not run OnDelete.
    m_topNode->deleteListener = nullptr;
    delete m_topNode;
    m_topNode = nullptr;
    m_clipNode = nullptr;
    return;
  }
  // An out-of-range layer makes the stack dispose of the node, telling us.
  stack->AddNode(layer, m_topNode, EaseInTime / 30.0f, kBlendOutTime, -1.0f);
}

void CcActorPlayAnim::Update(f32 dt) {
  // Time is counted before the early returns, since IsDone depends on it even when nothing is
  // playing.
  m_elapsed += dt;
  if (m_topNode == nullptr || !(EaseOutTime > 0.0f) || skipping) return;
  Entity* actor = m_actor.Get();
  if (actor == nullptr) return;
  const f32 remaining = TotalDuration - m_elapsed;
  // EaseOutTime is in frames and remaining in seconds. With a total of 2 s and 15 frames of ease
  // the fade begins at 1.5 s elapsed, and each later update asks again with the shorter time left.
  // The 0.001 absorbs rounding.
  if (EaseOutTime + 0.001f > remaining * 30.0f) {
    if (BlendStack* stack = RootStack(actor)) stack->FadeNode(m_topNode, remaining, -1.0f);
  }
}

// The millisecond of slack keeps accumulated rounding in m_elapsed from costing one more update.
bool CcActorPlayAnim::IsDone() { return m_elapsed + 0.001f > TotalDuration; }

// Replaces the working motion with the clip's motion from its current time to its end: stopped at
// 1.5 s of a 2 s clip, the last 0.5 s is still owed. If a guard fails, the previous value stands.
// A driven root is skipped because End uses the totals for it.
void CcActorPlayAnim::ComputeRemainingMotion(Entity* actor) {
  if (m_clipNode == nullptr || actor == nullptr || m_clipNode->clip == nullptr) return;
  CoSkeleton* skeleton = actor->GetComponent<CoSkeleton>();
  if (skeleton == nullptr || skeleton->GetRootMotionDrive()) return;
  ClipRootMotion(m_clipNode->clip, m_clipNode->time, m_clipNode->GetLength(), m_workingTranslation,
                 m_workingRotation);
}

// The listener and both pointers are cleared before StopNode, so a deletion by the stack cannot
// come back through OnDelete and touch the working motion.
void CcActorPlayAnim::RemoveTopNode(Entity* actor) {
  if (m_topNode == nullptr || actor == nullptr) return;
  BlendNode* node = m_topNode;
  node->deleteListener = nullptr;
  m_topNode = nullptr;
  m_clipNode = nullptr;
  if (BlendStack* stack = RootStack(actor)) stack->StopNode(node, 0.0f);
}

// Endless loops and facial clips leave here with their nodes untouched and the actor unmoved.
// Otherwise the node is settled first and the actor placed afterwards.
void CcActorPlayAnim::End() {
  if (LoopsForever() || FacialAnimation) return;
  Entity* actor = m_actor.Get();
  if (m_clipNode != nullptr) {
    if (actor == nullptr) return;
    // Has to precede both branches below: RemoveTopNode forgets the clip node, and parking moves
    // its time to the end, after which no motion would be left to measure.
    ComputeRemainingMotion(actor);
    if (LoopsForATime() || EaseOutTime > 0.0f) {
      RemoveTopNode(actor);
    } else {
      // Current and previous time both go to the end and the loop count is cleared, so the jump
      // leaves no span that could pass for played motion.
      m_clipNode->time = m_clipNode->GetLength();
      m_clipNode->prevTime = m_clipNode->GetLength();
      m_clipNode->loopsThisStep = 0;
      m_clipNode->wasHidden = 0;
    }
  }
  if (actor == nullptr) return;
  CoTransform* transform = actor->GetComponent<CoTransform>();
  CoSkeleton* skeleton = actor->GetComponent<CoSkeleton>();
  if (transform == nullptr || skeleton == nullptr) return;
  skeleton->ForcePoseUpdate(true);
  Transform base;
  Transform motion;
  // Two ways to the same spot. If a clip travels 4 m and is cut after 1 m, a driven skeleton adds
  // all 4 m to its stored root, while otherwise the entity has already moved 1 m and receives the
  // other 3 m. Mixing one base with the other motion would misplace the actor.
  if (skeleton->GetRootMotionDrive()) {
    base.position = skeleton->GetRootPosition();
    base.rotation = skeleton->GetRootRotation();
    motion.position = TotalRootTranslation;
    motion.rotation = TotalRootRotation;
  } else {
    if (transform->IsDirty()) transform->UpdateWorldTransform();
    base.position = transform->GetWorldPosition();
    base.rotation = transform->GetWorldRotation();
    motion.position = m_workingTranslation;
    motion.rotation = m_workingRotation;
  }
  const Transform placed = Transform::Combine(base, motion);
  // The placement already contains the clip's motion, so root motion pending on the transform is
  // cleared before it is written.
  transform->ClearRootMotion();
  transform->SetWorldTransform(placed.position, placed.rotation);
  RaiseResetCounter(actor, 2);
}

// Sampling comes first because it reads m_clipNode. End later finds that pointer null and places
// the actor by the motion stored here.
bool CcActorPlayAnim::OnDelete(BlendNode*) {
  ComputeRemainingMotion(m_actor.Get());
  m_clipNode = nullptr;
  m_topNode = nullptr;
  return true;
}
