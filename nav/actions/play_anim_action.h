// PlayAnimAction: the queued action that plays one animation clip on an
// entity. When it becomes the running head of a queue it adds a clip node
// to the blend stack of the root skeleton of its target (or, when there is
// none or it has gone, of its owner's entity) at its priority, and listens
// to the node: it is done when the clip completes, when the node is
// deleted, when its loop count runs out (n plays the clip n times; -1
// never ends by itself) or when its time limit (negative: none) runs out.
// Aborting it, ending it by its time limit and destroying it while its node
// plays stop the node with the blend-out time and detach the action from
// it, so no node keeps a listener pointing at a freed action.
//
// Callers may change the public settings after construction and before
// the action starts. A null animation starts nothing (the action then runs
// until aborted or its time limit passes); an entity without a skeleton
// starts nothing and the next update reports done. One made by type name
// is finished from the start and ends at its first update.
//
// Ownership: the blend stack owns the node; the action keeps it only while
// it plays and holds a counted reference on its target. Threads: the
// thread that steps the worlds; OnLoop may run on the blend stack's task
// and touches only this action. Failures: none reported.
#pragma once

#include "anim/blend/blend_node_control.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class AnimResource;
class BlendStack;
class Entity;

class PlayAnimAction : public Action,
                       public BlendNode::DeleteListener,
                       public BlendNode::CompleteListener,
                       public BlendNode_Control::LoopListener {
public:
  static constexpr const char* kTypeName = "PlayAnimAction";
  // "PlayAnimAction": parent Action, a factory, no attributes of its own.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // What the factory makes: nothing to play, finished.
  PlayAnimAction();
  // Plays once on the target (null: the owner's entity); asks the resource
  // system for the clip now so that it is resident when the action starts.
  PlayAnimAction(RsRef<AnimResource> animation, const Name& jointSet, s32 priority, Entity* target);
  // Plays loopCount times (-1 forever) on the owner, joint set "Root".
  PlayAnimAction(RsRef<AnimResource> animation, s32 loopCount, s32 priority);
  ~PlayAnimAction() override;

  void Start() override;
  // The action queue's abort.
  void Stop() override;
  s32 Update(f32 dt) override;
  s32 OnChildrenDone(f32 dt) override;

  bool OnDelete(BlendNode* node) override;
  void OnComplete(BlendNode* node) override;
  bool OnLoop(BlendNode_Control* node, f32 overshoot, bool windowFlag) override;

  BlendNode_Control* GetNode() const { return m_node; }
  bool IsFinished() const { return m_finished; }
  Entity* GetTarget() { return m_target.Get(); }

  RsRef<AnimResource> animation;
  Name jointSet;
  s32 priority = 0;
  s32 loopCount = 1;
  f32 timeLimit = -1.0f;
  f32 rate = 1.0f;
  f32 blendInTime = 0.1f;
  f32 blendOutTime = 0.1f;
  f32 startPhase = 0.0f;
  u32 rootMotionFlags = 3;
  vec3 rootTranslationScale{1.0f, 1.0f, 1.0f};
  bool holdAtEnd = false;
  bool forcePoseUpdate = false;

private:
  // Clears the node's three listeners and forgets the node.
  void Detach();
  // Stops the node on its stack with the blend-out time, then Detach.
  void StopNode();
  void EndByNode();

  BlendNode_Control* m_node = nullptr;
  BlendStack* m_stack = nullptr;
  bool m_finished = false;
  EntityRef m_target;
};
