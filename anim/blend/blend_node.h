// BlendNode: one node of a skeleton's blend tree, the interface shared by
// the clip player (BlendNode_Control) and every composite and procedural
// node, and the listener interfaces gameplay code implements to learn when
// a node is deleted, has finished, or loops.
//
// Ownership: a node is created by gameplay code and handed to a BlendStack
// (blend_stack.h), which owns it from then on; when the stack removes it,
// the node's DeleteListener may keep it (answering false) and frees it
// later itself. Nodes come from the engine allocator under the animation
// tag (23). Iterators come from the allocator under tag 3 and are deleted
// by their user.
//
// Threads: Advance (and a loop listener) runs on the blend stack's task,
// which may be a worker thread; Bind runs on the thread that adds the node;
// evaluation and joint claiming run inside the skeleton's own tasks. A node
// touches only its own skeleton. Failures: none reported; a copy that
// cannot be made answers null or false.
#pragma once

#include <cstddef>

#include "core/containers/rs_ref.h"
#include "core/types.h"

class AnimResource;
class Skeleton;

// A weight, blend time or fade threshold at or below this counts as zero.
constexpr f32 kMinBlendWeight = 1e-5f;

// Picks the clip a copying skeleton plays for a clip of the skeleton it
// copies (an animation map). Without one every clip is played as it is.
class AnimRemap {
public:
  virtual ~AnimRemap() = default;
  // False when the map has no entry for `from`; `to` may come back invalid.
  virtual bool Find(RsRef<AnimResource> from, RsRef<AnimResource>& to) const = 0;
};

class BlendNode {
public:
  enum Kind : s32 {
    kKind_Clip = 0,
    kKind_Procedural = 2,
    kKind_FootIK = 3,
    kKind_Composite = 4,
  };

  class DeleteListener {
  public:
    virtual ~DeleteListener() = default;
    // True lets the stack delete the node; false keeps it with the listener.
    virtual bool OnDelete(BlendNode* node) = 0;
  };

  class CompleteListener {
  public:
    virtual ~CompleteListener() = default;
    virtual void OnComplete(BlendNode* node) = 0;
  };

  // Walks the animations a node and its children play.
  class NodeIterator {
  public:
    virtual ~NodeIterator() = default;
    // The next reference (also written to `out` when given), null at the end.
    virtual RsRef<AnimResource>* Next(RsRef<AnimResource>* out);

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;
  };

  BlendNode();
  virtual ~BlendNode();
  BlendNode(const BlendNode&) = delete;
  BlendNode& operator=(const BlendNode&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  virtual NodeIterator* CreateIterator();
  virtual f32 GetPhase() const { return 0.0f; }
  virtual void SetPhase(f32 phase) { (void)phase; }
  virtual bool IsClipPlayer() const { return false; }
  // A copy bound to another skeleton that follows this node's clock.
  virtual BlendNode* CloneForSkeleton(Skeleton* target, const AnimRemap* remap, f32 weight);
  virtual bool SyncFrom(const BlendNode& other, f32 weight);
  // Lowers the weight; true once it is gone.
  virtual bool FadeWeight(f32 delta);
  // An unbound copy for a mirroring blend stack.
  virtual BlendNode* Clone(const AnimRemap* remap);
  virtual bool CopyStateTo(const AnimRemap* remap, BlendNode* target);
  // Runs the node's clock for one update; false once it has ended.
  virtual bool Advance(f32 weight, f32 dt) = 0;
  // Marks the joints the node covers in `claimed` (one byte per joint of
  // the current level); true when it covers every joint.
  virtual bool ClaimJoints(u8* claimed);
  // Ends the animation events the node started.
  virtual void FlushEvents() {}
  virtual void Bind(Skeleton* target) { skeleton = target; }
  virtual void Unbind() { skeleton = nullptr; }
  virtual void MarkHidden() {}

  // Ids come from one process-wide counter, incremented before use.
  static s32 NextId();

  s32 kind = kKind_Composite;
  Skeleton* skeleton = nullptr;
  s32 priority = 2;
  s32 id = 0;
  s16 layerIndex = -1;
  s16 entryIndex = -1;
  u8 notifyWhenHidden = 0;
  u8 isClone = 0;
  DeleteListener* deleteListener = nullptr;
  CompleteListener* completeListener = nullptr;
};
