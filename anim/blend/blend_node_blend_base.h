// BlendNode_BlendBase: the composite node that plays several child nodes at
// once, each with its own input weight; BlendNode_CrossFade (two inputs
// whose weights the creator moves) and BlendNode_Overlap (children added
// with weight 1) are its named forms.
//
// The composite is never evaluated itself: each child advances with its
// input weight times the composite's weight and reports itself to the
// skeleton. The composite lives exactly as long as its first input, and
// orders its children's joint claims by input weight (the larger first,
// the earlier among equals). A clone of any of the three is a plain
// BlendNode_BlendBase whose children CopyStateTo adds.
//
// Ownership: the composite owns its children and deletes them with itself;
// a child given while the composite is bound is bound at once. Threads:
// see blend_node.h.
#pragma once

#include "anim/blend/blend_node.h"
#include "core/containers/array.h"

class BlendNode_BlendBase : public BlendNode {
public:
  struct Input {
    BlendNode* node = nullptr;
    f32 weight = 0;
  };

  BlendNode_BlendBase();
  ~BlendNode_BlendBase() override;

  NodeIterator* CreateIterator() override;
  // The first input's phase; 1 without inputs.
  f32 GetPhase() const override;
  void SetPhase(f32 phase) override;
  BlendNode* Clone(const AnimRemap* remap) override;
  bool CopyStateTo(const AnimRemap* remap, BlendNode* target) override;
  bool Advance(f32 weight, f32 dt) override;
  bool ClaimJoints(u8* claimed) override;
  void FlushEvents() override;
  void Bind(Skeleton* target) override;
  void Unbind() override;

  // Appends a child (bound at once when the composite is bound).
  void AddInput(BlendNode* node, f32 weight);

  InlineArray<Input, 2> inputs{kMEMTAG_AnimRuntime};
};

class BlendNode_CrossFade : public BlendNode_BlendBase {
public:
  // Inputs a and b, both with weight 0: the creator sets them.
  BlendNode_CrossFade(BlendNode* a, BlendNode* b);
};

class BlendNode_Overlap : public BlendNode_BlendBase {
public:
  BlendNode_Overlap() = default;
  ~BlendNode_Overlap() override = default;
  // Appends the node with input weight 1.
  void AddChild(BlendNode* node) { AddInput(node, 1.0f); }
};

class NodeIterator_BlendBase : public BlendNode::NodeIterator {
public:
  explicit NodeIterator_BlendBase(BlendNode_BlendBase* node);
  ~NodeIterator_BlendBase() override;
  RsRef<AnimResource>* Next(RsRef<AnimResource>* out) override;

private:
  BlendNode_BlendBase* m_node;
  u32 m_index = 0;
  Array<BlendNode::NodeIterator*> m_children{kMEMTAG_TitleMisc};
};
