/*
 * Supplies the neutral behaviour a blend tree node has unless it overrides it: no animations to
 * walk, no copies, no joints claimed, and a fade that never reports completion. It also routes
 * node and iterator memory through the engine allocator and issues node ids.
 */
#include "anim/blend/blend_node.h"

#include <atomic>

#include "core/memory/memory.h"

namespace {
std::atomic<s32> g_nextNodeId{0};
}

RsRef<AnimResource>* BlendNode::NodeIterator::Next(RsRef<AnimResource>* out) {
  (void)out;
  return nullptr;
}

// Because this operator is noexcept, a null from MemNew makes the new expression yield null
// without running the constructor.
void* BlendNode::NodeIterator::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void BlendNode::NodeIterator::operator delete(void* block) noexcept { MemDelete(block); }

BlendNode::BlendNode() = default;
BlendNode::~BlendNode() = default;

void* BlendNode::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_AnimRuntime); }
void BlendNode::operator delete(void* block) noexcept { MemDelete(block); }

// fetch_add returns the old value, so the first id is 1 and the default id of 0 stays unused.
// Relaxed order is enough, since only uniqueness matters.
s32 BlendNode::NextId() { return g_nextNodeId.fetch_add(1, std::memory_order_relaxed) + 1; }

BlendNode::NodeIterator* BlendNode::CreateIterator() { return new NodeIterator(); }

BlendNode* BlendNode::CloneForSkeleton(Skeleton* target, const AnimRemap* remap, f32 weight) {
  (void)target;
  (void)remap;
  (void)weight;
  return nullptr;
}

bool BlendNode::SyncFrom(const BlendNode& other, f32 weight) {
  (void)other;
  (void)weight;
  return false;
}

bool BlendNode::FadeWeight(f32 delta) {
  (void)delta;
  return false;
}

BlendNode* BlendNode::Clone(const AnimRemap* remap) {
  (void)remap;
  return nullptr;
}

bool BlendNode::CopyStateTo(const AnimRemap* remap, BlendNode* target) {
  (void)remap;
  (void)target;
  return false;
}

bool BlendNode::ClaimJoints(u8* claimed) {
  (void)claimed;
  return false;
}
