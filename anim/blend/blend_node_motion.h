// BlendNode_Motion: turns a movement speed into animation. It holds the
// locomotion cycles (walk, jog, run..., each a clip player) for moving
// forwards and a second set for moving backwards, picks the two cycles
// whose speeds bracket the requested speed, rate-matches both to it,
// weights them (the cross-over happens in the middle fifth of the gap),
// and keeps the slower one in phase with the faster one.
//
// Callers append {cycle, speed} entries to `forward` and `backward` in
// ascending speed (a backward entry's speed is a magnitude), then call
// SetSpeed every update before the node advances. A cycle's natural speed
// is its clip's root travel per second. Degenerate lists are handled: an
// empty list plays nothing (the node stays alive), a natural speed at or
// below 1e-5 plays at rate 1, neighbours with equal natural speeds count
// as fully the faster one, and a speed that is not a number counts as 0.
//
// Ownership: the node owns every cycle of both lists and deletes them with
// itself. A clone holds clones of every cycle, or is not made when any
// cycle cannot be cloned. Threads: see blend_node.h.
#pragma once

#include "anim/blend/blend_node.h"
#include "core/containers/array.h"

class BlendNode_Control;

class BlendNode_Motion : public BlendNode {
public:
  struct Cycle {
    BlendNode_Control* node = nullptr;
    f32 speed = 0;
  };
  using CycleList = Array<Cycle>;

  BlendNode_Motion();
  ~BlendNode_Motion() override;

  NodeIterator* CreateIterator() override;
  f32 GetPhase() const override;
  void SetPhase(f32 phase) override;
  BlendNode* Clone(const AnimRemap* remap) override;
  bool CopyStateTo(const AnimRemap* remap, BlendNode* target) override;
  bool Advance(f32 weight, f32 dt) override;
  bool ClaimJoints(u8* claimed) override;
  void FlushEvents() override;
  void Bind(Skeleton* target) override;
  void Unbind() override;

  // Stores the speed and selects from `backward` by magnitude when it is
  // negative, else from `forward`.
  void SetSpeed(f32 speed);
  // Picks primary and secondary from the list for the speed s and sets
  // their weights, rates and root motion.
  void Select(CycleList& list, f32 s);
  // The largest natural speed of the list's cycles (0 when empty).
  static f32 MaxCycleSpeed(const CycleList& list);
  // Clears the root-translation bit of every cycle of the list.
  static void ClearRootTranslation(CycleList& list);
  // The clip's root travel per second (0 without a clip).
  static f32 NaturalSpeed(const BlendNode_Control* cycle);

  CycleList forward{kMEMTAG_AnimRuntime};
  CycleList backward{kMEMTAG_AnimRuntime};
  BlendNode_Control* primary = nullptr;
  BlendNode_Control* secondary = nullptr;
  f32 primaryWeight = 0;
  f32 secondaryWeight = 0;
  f32 speed = 0;
};

class NodeIterator_Motion : public BlendNode::NodeIterator {
public:
  explicit NodeIterator_Motion(BlendNode_Motion* node) : m_node(node) {}
  RsRef<AnimResource>* Next(RsRef<AnimResource>* out) override;

private:
  BlendNode_Motion* m_node;
  u32 m_step = 0;
};
