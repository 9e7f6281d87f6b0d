/*
 * Implements a composite node that owns weighted child nodes and forwards the clock, binding,
 * events and joint claims to them. The first input leads: its phase is the node's phase, and its
 * end is the node's end. Null inputs are allowed and keep their position, since copies and
 * iterators pair with the inputs by index. A mirror is made in two steps, Clone for an empty node
 * and CopyStateTo to fill it.
 */
#include "anim/blend/blend_node_blend_base.h"

BlendNode_BlendBase::BlendNode_BlendBase() {
  id = NextId();
  kind = kKind_Composite;
}

BlendNode_BlendBase::~BlendNode_BlendBase() {
  // The node owns its inputs, so a child handed to AddInput must not be deleted elsewhere while it
  // is listed.
  for (Input& input : inputs) delete input.node;
  inputs.SetCount(0);
}

BlendNode::NodeIterator* BlendNode_BlendBase::CreateIterator() { return new NodeIterator_BlendBase(this); }

f32 BlendNode_BlendBase::GetPhase() const {
  if (inputs.IsEmpty()) return 1.0f;
  return inputs[0].node != nullptr ? inputs[0].node->GetPhase() : 0.0f;
}

void BlendNode_BlendBase::SetPhase(f32 phase) {
  for (Input& input : inputs)
    if (input.node != nullptr) input.node->SetPhase(phase);
}

BlendNode* BlendNode_BlendBase::Clone(const AnimRemap* remap) {
  (void)remap;
  // Returned without inputs; the first CopyStateTo adds them.
  return new BlendNode_BlendBase();
}

bool BlendNode_BlendBase::CopyStateTo(const AnimRemap* remap, BlendNode* target) {
  auto* copy = static_cast<BlendNode_BlendBase*>(target);
  // An empty copy gets its children here. Once the counts match, later calls only pass state on.
  if (copy->inputs.Count() != inputs.Count()) {
    copy->inputs.Reserve(copy->inputs.Count() + inputs.Count());
    for (const Input& input : inputs) {
      BlendNode* clone = input.node != nullptr ? input.node->Clone(remap) : nullptr;
      if (clone != nullptr) {
        clone->id = input.node->id;
        clone->isClone = 1;
      }
      // A null clone is added as well, so that index i means the same input on both sides.
      copy->AddInput(clone, input.weight);
    }
  }
  for (u32 i = 0; i < copy->inputs.Count() && i < inputs.Count(); ++i) {
    Input& to = copy->inputs[i];
    if (to.node == nullptr) continue;
    if (inputs[i].node == nullptr || !inputs[i].node->CopyStateTo(remap, to.node)) {
      to.node->Unbind();
      delete to.node;
      // The slot is emptied, not removed, when its source is missing or cannot pass on its state;
      // removing it would shift the inputs behind it.
      to = Input();
    }
  }
  return true;
}

bool BlendNode_BlendBase::Advance(f32 w, f32 dt) {
  if (inputs.IsEmpty()) return true;
  bool alive = false;
  for (u32 i = 0; i < inputs.Count(); ++i) {
    BlendNode* node = inputs[i].node;
    // Weights multiply down the tree: an input of 0.5 under a node weight of 0.4 advances with
    // 0.2. Every non-null input is advanced, even after the first has ended.
    const bool result = node != nullptr && node->Advance(inputs[i].weight * w, dt);
    if (i == 0) alive = result;
  }
  return alive;
}

// Asks the heaviest input first and stops as soon as one covers every joint, so lighter inputs are
// then not asked. Weights 0.2, 0.5 and 0.3 are asked in the order 1, 2, 0.
bool BlendNode_BlendBase::ClaimJoints(u8* claimed) {
  auto ask = [claimed](const Input& input) { return input.node != nullptr && input.node->ClaimJoints(claimed); };
  const u32 count = inputs.Count();
  if (count == 0) return false;
  if (count == 1) return ask(inputs[0]);
  if (count == 2) {
    const u32 first = inputs[1].weight > inputs[0].weight ? 1 : 0;
    return ask(inputs[first]) || ask(inputs[1 - first]);
  }
  // Works on a copy because entries are removed as they are asked; the order of the real inputs
  // carries meaning.
  InlineArray<Input, 8> left{kMEMTAG_AnimRuntime};
  left.Assign(inputs);
  while (!left.IsEmpty()) {
    u32 best = 0;
    for (u32 i = 1; i < left.Count(); ++i)
      if (left[i].weight > left[best].weight) best = i;
    if (ask(left[best])) return true;
    left.RemoveAt(best);
  }
  return false;
}

void BlendNode_BlendBase::FlushEvents() {
  for (Input& input : inputs)
    if (input.node != nullptr) input.node->FlushEvents();
}

void BlendNode_BlendBase::Bind(Skeleton* target) {
  BlendNode::Bind(target);
  for (Input& input : inputs)
    if (input.node != nullptr) input.node->Bind(target);
}

void BlendNode_BlendBase::Unbind() {
  for (Input& input : inputs)
    if (input.node != nullptr) input.node->Unbind();
  BlendNode::Unbind();
}

void BlendNode_BlendBase::AddInput(BlendNode* node, f32 w) {
  Input input;
  input.node = node;
  input.weight = w;
  inputs.PushBack(input);
  // An input added to a bound node is bound at once; one added earlier waits for Bind.
  if (node != nullptr && skeleton != nullptr) node->Bind(skeleton);
}

BlendNode_CrossFade::BlendNode_CrossFade(BlendNode* a, BlendNode* b) {
  // Both inputs start at weight 0, so neither contributes until the weights are set.
  AddInput(a, 0.0f);
  AddInput(b, 0.0f);
}

NodeIterator_BlendBase::NodeIterator_BlendBase(BlendNode_BlendBase* node) : m_node(node) {
  // The child iterators are created up front, so inputs added later are not visited.
  for (BlendNode_BlendBase::Input& input : node->inputs)
    m_children.PushBack(input.node != nullptr ? input.node->CreateIterator() : nullptr);
}

NodeIterator_BlendBase::~NodeIterator_BlendBase() {
  for (BlendNode::NodeIterator* child : m_children) delete child;
}

RsRef<AnimResource>* NodeIterator_BlendBase::Next(RsRef<AnimResource>* out) {
  (void)m_node;
  // The index moves on only when a child is exhausted, so the next call resumes in the child that
  // answered last.
  for (; m_index < m_children.Count(); ++m_index) {
    BlendNode::NodeIterator* child = m_children[m_index];
    if (child == nullptr) continue;
    if (RsRef<AnimResource>* found = child->Next(out)) return found;
  }
  return nullptr;
}
