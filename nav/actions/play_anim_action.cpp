#include "nav/actions/play_anim_action.h"

#include <cmath>

#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "resource/handles/rs_handle.h"

namespace {

// The wait-budget index of the constructors' load request (priority 100).
constexpr u32 kClipRequestIndex = 1;

}  // namespace

RTTIType* PlayAnimAction::GetStaticType() {
  return StaticTypeRecord<PlayAnimAction>(&Action::GetStaticType, &ClassFactory<PlayAnimAction>,
                                          &PlayAnimAction::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* PlayAnimAction::GetAttributes() { return ClassAttributeList<PlayAnimAction, Action>(nullptr); }

PlayAnimAction::PlayAnimAction() : m_finished(true) { Type = GetStaticType(); }

PlayAnimAction::PlayAnimAction(RsRef<AnimResource> animation_, const Name& jointSet_, s32 priority_,
                               Entity* target)
    : animation(animation_), jointSet(jointSet_), priority(priority_) {
  Type = GetStaticType();
  if (target != nullptr) m_target.Assign(target);
  if (animation.IsValid()) animation.RequestLoadWithPriority(kClipRequestIndex);
}

PlayAnimAction::PlayAnimAction(RsRef<AnimResource> animation_, s32 loopCount_, s32 priority_)
    : animation(animation_), jointSet(Name::Intern("Root")), priority(priority_), loopCount(loopCount_) {
  Type = GetStaticType();
  if (animation.IsValid()) animation.RequestLoadWithPriority(kClipRequestIndex);
}

PlayAnimAction::~PlayAnimAction() {
  // A node still playing would call a freed action when it loops, ends or
  // is removed.
  StopNode();
}

void PlayAnimAction::Start() {
  if (!animation.IsValid()) return;
  Entity* entity = m_target.Get();
  if (entity == nullptr && GetOwner() != nullptr) entity = GetOwner()->GetOwner();
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
  if (stack == nullptr) {
    // Nothing can play the clip: report done at the next update.
    m_finished = true;
    return;
  }
  const bool wantLoop = loopCount > 1 || loopCount == -1;
  auto* node = new BlendNode_Control(animation, false, jointSet, rootMotionFlags, false);
  node->looping = wantLoop && !node->hasLoopWindow ? 1 : 0;
  node->rootTranslationScale = rootTranslationScale;
  node->rate = rate;
  // A phase that is not a number would put NaN into the node's clock and
  // from there into every joint it drives.
  node->SetPhase(std::isfinite(startPhase) ? startPhase : 0.0f);
  node->deleteListener = this;
  node->completeListener = this;
  node->loopListener = this;
  if (wantLoop && node->hasLoopWindow) node->loopInWindow = 1;
  if (holdAtEnd) node->holdAtEnd = 1;
  m_node = node;
  m_stack = stack;
  // A refused priority disposes of the node at once, through OnDelete.
  stack->AddNode(priority, node, blendInTime, blendOutTime, -1.0f);
  if (forcePoseUpdate && m_node != nullptr) skeleton->ForcePoseUpdate(true);
}

void PlayAnimAction::Stop() {
  StopNode();
  loopCount = 0;
  m_finished = true;
}

s32 PlayAnimAction::Update(f32 dt) {
  if (timeLimit >= 0.0f) {
    timeLimit -= dt;
    if (timeLimit <= 0.0f) {
      // The node must not outlive the action with it as its listener.
      StopNode();
      m_finished = true;
      return kSTATUS_Succeeded;
    }
  }
  return m_finished ? kSTATUS_Succeeded : kSTATUS_Running;
}

s32 PlayAnimAction::OnChildrenDone(f32) { return kSTATUS_Running; }

bool PlayAnimAction::OnDelete(BlendNode*) {
  EndByNode();
  return true;
}

void PlayAnimAction::OnComplete(BlendNode*) { EndByNode(); }

bool PlayAnimAction::OnLoop(BlendNode_Control*, f32, bool) {
  if (loopCount == -1) return true;
  if (--loopCount > 0) return true;
  m_status = kSTATUS_Succeeded;
  Detach();
  m_finished = true;
  return false;
}

void PlayAnimAction::EndByNode() {
  m_status = kSTATUS_Succeeded;
  Detach();
  loopCount = 0;
  m_finished = true;
}

void PlayAnimAction::Detach() {
  if (m_node != nullptr) {
    m_node->deleteListener = nullptr;
    m_node->completeListener = nullptr;
    m_node->loopListener = nullptr;
  }
  m_node = nullptr;
  m_stack = nullptr;
}

void PlayAnimAction::StopNode() {
  if (m_node == nullptr) return;
  // Detached first: a blend-out of zero removes the node at once, and its
  // deletion must not come back here.
  BlendNode_Control* node = m_node;
  BlendStack* stack = m_stack;
  Detach();
  stack->StopNode(node, blendOutTime);
}
