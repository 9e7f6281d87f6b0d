// BlendStack: the layered node stack of one skeleton. Layers are indexed by
// AnimationPriority (kAP_AnimSimulation 0 to kAP_Gib 21); each holds entries,
// one per blend-tree root that gameplay code added, with a fade weight that
// rises when the node is added and falls when it is stopped. Once per update
// the stack steps the fades (a newer entry covers older ones of its layer
// by the smoothstep 3w² − 2w³ of its fade, and older entries it covers
// fully are dropped), lets every node advance, and hands over to the
// skeleton's evaluation.
//
// Ownership: the stack owns the nodes added to it; removing one asks its
// DeleteListener, which may keep it. Memory tag 23 for the layers, 61 for
// the completed lists. Threads: additions, stops, fades and removals come
// from the game thread before Update; from Update until the dispatcher has
// finished its batch the stack belongs to its task. Completion listeners
// are told on the game thread by NotifyCompleted. Failures: a node that is
// not in the stack is ignored by every operation; a priority outside 0–21
// is refused (logged once) and the node disposed of.
#pragma once

#include "anim/blend/blend_node.h"
#include "core/containers/array.h"
#include "core/threads/task_dispatcher.h"
#include "core/types.h"

class Skeleton;

struct BlendEntry {
  BlendNode* node = nullptr;
  BlendNode* nodeToRemove = nullptr;
  u8 finished = 0;
  u8 held = 0;
  u8 copyFailed = 0;
  u8 fadingOut = 0;
  f32 fadeWeight = 0;
  f32 effectiveWeight = 0;
  f32 fadeRate = 0;
  f32 blendOutTime = 0;
};

template <>
struct IsRelocatable<BlendEntry> : std::true_type {};

class BlendStack;

class BlendLayer {
public:
  BlendLayer();
  // Stores the time in every occupied entry and stops each.
  void StopAll(f32 blendOutTime);

  s32 removalCount = 0;
  Array<BlendEntry> entries;  // oldest first
  Array<BlendEntry> spare;
  Array<BlendNode*> completed;
  BlendStack* stack = nullptr;
};

// What a mirrored layer's copies are made for: the copying skeleton and
// the map that picks their clips (null: the same clips).
struct MirrorContext {
  const AnimRemap* remap = nullptr;
  Skeleton* skeleton = nullptr;
};

class BlendStack {
public:
  static constexpr s32 kMaxLayers = 22;

  explicit BlendStack(Skeleton* skeleton = nullptr);
  ~BlendStack();
  BlendStack(const BlendStack&) = delete;
  BlendStack& operator=(const BlendStack&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Takes the node over into the layer `priority` and binds it; returns
  // the entry index, or -1 when the priority is out of range (the node is
  // then disposed of). A negative initialWeight starts at 1 without a
  // blend-in and at 0 with one.
  s32 AddNode(s32 priority, BlendNode* node, f32 blendInTime, f32 blendOutTime, f32 initialWeight);
  void StopNode(BlendNode* node, f32 blendOutTime);
  // Stops the node with the blend-out time it was added with.
  void RemoveNode(BlendNode* node);
  // Fades the node without ever removing it (held at 0): direction ≥ 0 up.
  void FadeNode(BlendNode* node, f32 time, f32 direction);
  f32 GetNodeWeight(const BlendNode* node) const;
  void Update(TaskDispatcher* dispatcher, f32 dt);
  // Tells the completion listeners of the nodes that ended in the last
  // update (game thread).
  void NotifyCompleted();
  // Makes this stack's layer a copy of the same layer of `source`.
  void MirrorLayer(s32 priority, BlendStack& source, const MirrorContext& context);
  void SetLayerCount(s32 count);

  // The fade steps and the layer pass on the calling thread (no evaluation).
  void StepLayers(f32 dt);

  s32 GetLayerCount() const { return m_layerCount; }
  // True when the layer lies inside the stack and holds at least one node.
  bool LayerHasNodes(s32 priority) const;
  BlendLayer* GetLayer(s32 priority) { return priority >= 0 && priority < m_layerCount ? &m_layers[priority] : nullptr; }
  const BlendLayer* GetLayer(s32 priority) const {
    return priority >= 0 && priority < m_layerCount ? &m_layers[priority] : nullptr;
  }
  s32 GetCompletedCount() const { return m_completedCount; }
  Skeleton* GetSkeleton() const { return m_skeleton; }
  TaskInstance<BlendStack>& GetTask() { return m_task; }

  // Visits every entry, lowest layer first, in entry order.
  class EntryIterator {
  public:
    explicit EntryIterator(const BlendStack& stack) : m_stack(stack) {}
    // False at the end; node is null for a vacated entry.
    bool Next(BlendNode*& node, f32& fadeWeight, s32& layer);

  private:
    const BlendStack& m_stack;
    s32 m_layer = 0;
    u32 m_entry = 0;
  };

  // Stops one entry: at once for a blend-out time at or below 1e-5,
  // otherwise fading out from its current weight.
  void StopEntry(BlendEntry& entry);
  // Unbinds the node and deletes it unless its listener keeps it.
  void ReleaseNode(BlendNode* node);

private:
  BlendEntry* FindEntry(const BlendNode* node) const;
  void FadeLayer(BlendLayer& layer, f32 dt);
  void PassLayer(BlendLayer& layer, f32 dt);
  void ReleaseLayer(BlendLayer& layer);
  void Run(TaskDispatcher::ThreadTask* task);
  void Complete(TaskDispatcher* dispatcher, TaskDispatcher::ThreadTask* task);

  BlendLayer m_layers[kMaxLayers];
  s32 m_layerCount = 0;
  s32 m_completedCount = 0;
  f32 m_dt = 0;
  Skeleton* m_skeleton;
  TaskInstance<BlendStack> m_task;
};
