/*
 * Keeps one skeleton's nodes in priority layers, fades them and decides how much of each shows.
 * AddNode appends an entry; the stop and fade calls change its fade or vacate its slot. In
 * StepLayers, FadeLayer computes the weights and parks what is done, then PassLayer releases the
 * parked nodes and advances the rest. Update runs that step in a task or directly, then starts the
 * skeleton's evaluation. Every FadeLayer needs its PassLayer, because the next fade clears the
 * list that holds the parked nodes.
 */
#include "anim/blend/blend_stack.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "anim/skeleton.h"
#include "core/log/log.h"
#include "core/memory/memory.h"

namespace {


// Shared by all stacks, so the refusal is logged once per process; the atomic exchange lets only
// one caller see false.
std::atomic<bool> g_priorityReported{false};

// Takes the node out of the blend but leaves its release to PassLayer, which scans for parked
// nodes only when removalCount is not 0.
void Park(BlendEntry& entry, BlendLayer& layer) {
  entry.nodeToRemove = entry.node;
  entry.node = nullptr;
  ++layer.removalCount;
}

}  // namespace

BlendLayer::BlendLayer()
    : entries(kMEMTAG_AnimRuntime), spare(kMEMTAG_AnimRuntime), completed(kMEMTAG_Container) {}

void BlendLayer::StopAll(f32 blendOutTime) {
  for (u32 i = 0; i < entries.Count(); ++i) {
    if (entries[i].node == nullptr) continue;
    entries[i].blendOutTime = blendOutTime;
    stack->StopEntry(entries[i]);
  }
}

BlendStack::BlendStack(Skeleton* skeleton)
    : m_skeleton(skeleton), m_task(this, &BlendStack::Run, &BlendStack::Complete) {
  for (BlendLayer& layer : m_layers) layer.stack = this;
}

BlendStack::~BlendStack() {
  for (s32 p = 0; p < m_layerCount; ++p) m_layers[p].completed.SetCount(0);
  for (s32 p = 0; p < m_layerCount; ++p) ReleaseLayer(m_layers[p]);
}

void* BlendStack::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_AnimRuntime); }
void BlendStack::operator delete(void* block) noexcept { MemDelete(block); }

s32 BlendStack::AddNode(s32 priority, BlendNode* node, f32 blendInTime, f32 blendOutTime, f32 initialWeight) {
  if (node == nullptr) return -1;
  if (priority < 0 || priority >= kMaxLayers) {
    if (!g_priorityReported.exchange(true))
      Log::Print(kLOGCHAN_Anim, kLOG_Error, "blend node refused: priority %d is not a blend layer (0-%d)",
                 (int)priority, (int)(kMaxLayers - 1));
    // The refused node goes through its listener as on a normal release, so after -1 the caller
    // may use it only if that listener kept it.
    if (node->deleteListener == nullptr || node->deleteListener->OnDelete(node)) delete node;
    return -1;
  }
  node->priority = priority;
  node->layerIndex = s16(priority);
  node->Bind(m_skeleton);
  if (m_layerCount < priority + 1) SetLayerCount(priority + 1);
  BlendLayer& layer = m_layers[priority];
  // A vacated last slot is reused; otherwise the entry is appended. Either way the new node is
  // last, which FadeLayer reads as newest.
  if (layer.entries.IsEmpty() || layer.entries.Back().node != nullptr) layer.entries.PushBack(BlendEntry());
  const u32 index = layer.entries.Count() - 1;
  BlendEntry& entry = layer.entries[index];
  entry = BlendEntry();
  entry.node = node;
  entry.blendOutTime = blendOutTime;
  if (initialWeight >= 0)
    entry.fadeWeight = std::clamp(initialWeight, 0.0f, 1.0f);
  else
    entry.fadeWeight = blendInTime < kMinBlendWeight ? 1.0f : 0.0f;
  // A blend-in of 0.25 s gives a rate of 4 per second, so a start at 0 reaches full weight after
  // 0.25 s. Without a blend-in the rate is 1, which still lifts an explicit initial weight below
  // 1.
  entry.fadeRate = blendInTime < kMinBlendWeight ? 1.0f : 1.0f / blendInTime;
  entry.fadingOut = entry.fadeRate < 0 ? 1 : 0;
  node->entryIndex = s16(index);
  return s32(index);
}

// The indices stored in the node are only hints: the hinted slot is checked first, then the node's
// layer, then all layers, and a hit by search refreshes the hints. The node itself is read, so it
// must still be alive even if the stack no longer holds it.
BlendEntry* BlendStack::FindEntry(const BlendNode* node) const {
  if (node == nullptr) return nullptr;
  auto* self = const_cast<BlendStack*>(this);
  const s32 layerIndex = node->layerIndex;
  auto* mutableNode = const_cast<BlendNode*>(node);
  if (layerIndex >= 0 && layerIndex < m_layerCount) {
    BlendLayer& layer = self->m_layers[layerIndex];
    const s32 hint = node->entryIndex;
    if (hint >= 0 && u32(hint) < layer.entries.Count() && layer.entries[u32(hint)].node == node)
      return &layer.entries[u32(hint)];
    for (u32 i = 0; i < layer.entries.Count(); ++i)
      if (layer.entries[i].node == node) {
        mutableNode->entryIndex = s16(i);
        return &layer.entries[i];
      }
  }
  for (s32 p = 0; p < m_layerCount; ++p) {
    BlendLayer& layer = self->m_layers[p];
    for (u32 i = 0; i < layer.entries.Count(); ++i)
      if (layer.entries[i].node == node) {
        mutableNode->layerIndex = s16(p);
        mutableNode->entryIndex = s16(i);
        return &layer.entries[i];
      }
  }
  return nullptr;
}

// Callers clear the entry's pointer to the node first, since only the completed list is tidied
// here. The layer index is needed for that, so it is reset afterwards.
void BlendStack::ReleaseNode(BlendNode* node) {
  if (node == nullptr) return;
  // A node stopped between the skeleton's walk and its procedural pass (a
  // character that starts to fall drops its foot IK there) must not be
  // called once it is gone.
  if (m_skeleton != nullptr) m_skeleton->ForgetNode(node);
  node->Unbind();
  // A node removed before its completion was told takes its place in the
  // completed list with it.
  if (node->layerIndex >= 0 && node->layerIndex < m_layerCount) {
    BlendLayer& layer = m_layers[node->layerIndex];
    if (layer.completed.RemoveValue(node)) --m_completedCount;
  }
  node->layerIndex = -1;
  node->entryIndex = -1;
  if (node->deleteListener == nullptr || node->deleteListener->OnDelete(node)) delete node;
}

void BlendStack::StopEntry(BlendEntry& entry) {
  if (entry.node == nullptr) return;
  if (entry.blendOutTime <= kMinBlendWeight) {
    BlendNode* node = entry.node;
    // The slot is vacated, not erased, so the indices of the other entries stay valid; the next
    // FadeLayer drops it.
    entry.node = nullptr;
    entry.held = 0;
    ReleaseNode(node);
    return;
  }
  // The rate is for a fade from full weight: with a blend-out time of 0.2 s it is -5, so an entry
  // at weight 0.5 is gone after 0.1 s.
  entry.fadeRate = -1.0f / entry.blendOutTime;
  entry.fadingOut = 1;
  entry.held = 0;
}

void BlendStack::StopNode(BlendNode* node, f32 blendOutTime) {
  BlendEntry* entry = FindEntry(node);
  if (entry == nullptr || entry->node == nullptr) return;
  entry->blendOutTime = blendOutTime;
  StopEntry(*entry);
}

void BlendStack::RemoveNode(BlendNode* node) {
  BlendEntry* entry = FindEntry(node);
  if (entry != nullptr) StopEntry(*entry);
}

void BlendStack::FadeNode(BlendNode* node, f32 time, f32 direction) {
  BlendEntry* entry = FindEntry(node);
  if (entry == nullptr) return;
  if (time < kMinBlendWeight) {
    entry->fadeWeight = direction >= 0 ? 1.0f : 0.0f;
    entry->fadeRate = direction;
  } else {
    entry->fadeRate = direction / time;
  }
  // Exempts the entry from removal when its fade reaches 0. It is still parked when newer entries
  // cover it fully, and a node that finishes loses the hold.
  entry->held = 1;
  entry->fadingOut = entry->fadeRate < 0 ? 1 : 0;
}

f32 BlendStack::GetNodeWeight(const BlendNode* node) const {
  const BlendEntry* entry = FindEntry(node);
  return entry != nullptr ? entry->fadeWeight : 0.0f;
}

// --- Update ------------------------------------------------------------------

void BlendStack::FadeLayer(BlendLayer& layer, f32 dt) {
  if (layer.entries.IsEmpty()) return;
  // The current entries become `spare`, and the survivors are copied back into the emptied list.
  // Parked nodes stay behind in `spare` for PassLayer.
  std::swap(layer.entries, layer.spare);
  layer.entries.SetCount(0);
  layer.removalCount = 0;
  Array<BlendEntry>& old = layer.spare;
  for (BlendEntry& entry : old) {
    if (entry.node == nullptr) continue;
    // Set by PassLayer in an earlier step. The blend-out rate is written again on every step, so a
    // later FadeNode cannot bring a finished node back up.
    if (entry.finished) {
      if (entry.blendOutTime <= kMinBlendWeight) {
        Park(entry, layer);
        continue;
      }
      entry.fadeRate = -1.0f / entry.blendOutTime;
      entry.held = 0;
      entry.fadingOut = entry.fadeRate < 0 ? 1 : 0;
    }
    entry.fadeWeight = std::min(entry.fadeWeight + entry.fadeRate * dt, 1.0f);
    if (entry.fadingOut) {
      if (entry.held)
        entry.fadeWeight = std::max(entry.fadeWeight, 0.0f);
      else if (entry.fadeWeight <= kMinBlendWeight)
        Park(entry, layer);
    }
  }
  // Newest first: each entry shows over what the older ones left.
  f32 remaining = 1.0f;
  u32 boundary = old.Count();
  for (u32 i = old.Count(); i-- > 0;) {
    BlendEntry& entry = old[i];
    if (entry.node == nullptr) continue;
    const f32 w = entry.fadeWeight;
    // If the newest entry has fade 0.5, it shows 3 × 0.25 - 2 × 0.125 = 0.5. An older one at fade
    // 1 is cut to the 0.5 that is left, and everything older than that is parked.
    entry.effectiveWeight = std::min(3 * w * w - 2 * w * w * w, remaining);
    remaining = std::max(remaining - entry.effectiveWeight, 0.0f);
    boundary = i;
    // The exact comparison works because an entry capped at `remaining` subtracts that same value.
    // If the sum never gets there, `boundary` ends at the oldest live entry and nothing is parked.
    if (remaining == 0) break;
  }
  for (u32 i = 0; i < old.Count(); ++i) {
    BlendEntry& entry = old[i];
    if (entry.node == nullptr) continue;
    if (i < boundary) {
      Park(entry, layer);
      continue;
    }
    // Dropping entries shifts the later ones down, so the hint is set to the slot the next push
    // fills.
    entry.node->entryIndex = s16(layer.entries.Count());
    layer.entries.PushBack(entry);
  }
}

void BlendStack::PassLayer(BlendLayer& layer, f32 dt) {
  if (layer.removalCount != 0) {
    for (BlendEntry& entry : layer.spare) {
      // Only nodeToRemove counts here: survivors left a copy of their `node` pointer in `spare`,
      // and releasing that would destroy a node still in use.
      BlendNode* node = entry.nodeToRemove;
      if (node == nullptr) continue;
      entry.nodeToRemove = nullptr;
      ReleaseNode(node);
    }
    layer.removalCount = 0;
  }
  for (u32 i = 0; i < layer.entries.Count(); ++i) {
    BlendEntry& entry = layer.entries[i];
    BlendNode* node = entry.node;
    if (node == nullptr) continue;
    // An entry on its way out is no longer offered for claiming, but it still advances below with
    // its effective weight.
    if (!entry.fadingOut) {
      if (m_skeleton != nullptr) m_skeleton->AddToClaimList(node);
    } else {
      node->FlushEvents();
    }
    // Advance stands first in the condition so that it also runs for entries already finished.
    if (!node->Advance(entry.effectiveWeight, dt) && !entry.finished) {
      // Told once: a node that ended keeps answering false while it fades.
      entry.finished = 1;
      if (node->completeListener != nullptr) {
        layer.completed.PushBack(node);
        ++m_completedCount;
      }
    }
  }
}

void BlendStack::StepLayers(f32 dt) {
  m_dt = dt;
  // All weights are settled before any node is released or advanced. Going from the highest layer
  // down puts its nodes on the claim list first.
  for (s32 p = m_layerCount; p-- > 0;) FadeLayer(m_layers[p], dt);
  for (s32 p = m_layerCount; p-- > 0;) PassLayer(m_layers[p], dt);
}

void BlendStack::Run(TaskDispatcher::ThreadTask* task) {
  (void)task;
  StepLayers(m_dt);
}

void BlendStack::Complete(TaskDispatcher* dispatcher, TaskDispatcher::ThreadTask* task) {
  (void)task;
  if (m_skeleton != nullptr) m_skeleton->Evaluate(m_dt, dispatcher);
}

void BlendStack::Update(TaskDispatcher* dispatcher, f32 dt) {
  // Kept in a member because the task's callbacks are given no time step. The one m_task serves
  // every update, so the previous batch must have finished.
  m_dt = dt;
  if (dispatcher != nullptr && dispatcher->Pool() != nullptr) {
    dispatcher->AddTask(&m_task);
    return;
  }
  StepLayers(dt);
  if (m_skeleton != nullptr) m_skeleton->Evaluate(dt, nullptr);
}

void BlendStack::NotifyCompleted() {
  for (s32 p = 0; p < m_layerCount; ++p) {
    Array<BlendNode*>& completed = m_layers[p].completed;
    // A listener may stop or remove nodes, which edits the list.
    while (!completed.IsEmpty()) {
      BlendNode* node = completed[0];
      // Taken off the list before the call, and not touched after it, because the listener may get
      // the node deleted.
      completed.RemoveAt(0);
      if (node->completeListener != nullptr) node->completeListener->OnComplete(node);
    }
  }
  m_completedCount = 0;
}

// --- Layers ------------------------------------------------------------------

void BlendStack::ReleaseLayer(BlendLayer& layer) {
  // Nodes parked but not yet released are reachable only through `spare`, so they would leak if
  // just `entries` were walked.
  for (BlendEntry& entry : layer.spare) {
    BlendNode* node = entry.nodeToRemove;
    entry.nodeToRemove = nullptr;
    if (node != nullptr) ReleaseNode(node);
  }
  for (u32 i = 0; i < layer.entries.Count(); ++i) {
    BlendNode* node = layer.entries[i].node;
    layer.entries[i].node = nullptr;
    if (node != nullptr) ReleaseNode(node);
  }
  layer.entries.SetCount(0);
  layer.spare.SetCount(0);
  layer.removalCount = 0;
}

void BlendStack::SetLayerCount(s32 count) {
  count = std::clamp(count, 0, kMaxLayers);
  // The count is lowered last, since ReleaseNode checks the layer index against it before taking a
  // node off the completed list. Growing needs no setup: layers above the count are empty.
  for (s32 p = count; p < m_layerCount; ++p) ReleaseLayer(m_layers[p]);
  m_layerCount = count;
}

void BlendStack::MirrorLayer(s32 priority, BlendStack& source, const MirrorContext& context) {
  if (priority < 0 || priority >= kMaxLayers) return;
  const BlendLayer* from = source.GetLayer(priority);
  if (from == nullptr) {
    if (priority < m_layerCount) ReleaseLayer(m_layers[priority]);
    return;
  }
  if (m_layerCount < priority + 1) SetLayerCount(priority + 1);
  BlendLayer& to = m_layers[priority];
  for (u32 i = 0; i < from->entries.Count(); ++i) {
    const BlendEntry& sourceEntry = from->entries[i];
    if (i >= to.entries.Count()) to.entries.PushBack(BlendEntry());
    BlendNode* existing = to.entries[i].node;
    BlendNode* copy = nullptr;
    bool copied = false;
    if (sourceEntry.node != nullptr) {
      // An earlier copy is reused only if it sits at the same index and has the source node's id,
      // which each clone is given below.
      BlendNode* candidate = existing != nullptr && existing->id == sourceEntry.node->id ? existing : nullptr;
      // If the reused copy refuses the state, the second round tries a fresh clone. When both
      // rounds fail, the entry stays without a node and copyFailed is set.
      for (int attempt = 0; attempt < 2 && !copied; ++attempt) {
        if (candidate == nullptr) {
          candidate = sourceEntry.node->Clone(context.remap);
          if (candidate != nullptr) {
            candidate->id = sourceEntry.node->id;
            candidate->isClone = 1;
            candidate->priority = priority;
            candidate->layerIndex = s16(priority);
            candidate->entryIndex = s16(i);
            candidate->Bind(context.skeleton);
          }
        }
        if (candidate != nullptr && sourceEntry.node->CopyStateTo(context.remap, candidate)) {
          copied = true;
          copy = candidate;
          break;
        }
        // Only a fresh clone is released here; the existing node is still in its entry and is
        // dealt with after the loop.
        if (candidate != nullptr && candidate != existing) ReleaseNode(candidate);
        candidate = nullptr;
      }
    }
    if (existing != nullptr && existing != copy) {
      to.entries[i].node = nullptr;
      ReleaseNode(existing);
    }
    // The fade state is taken over whole, but both node pointers are replaced, because the
    // source's nodes belong to the source stack.
    BlendEntry entry = sourceEntry;
    entry.node = copy;
    entry.nodeToRemove = nullptr;
    entry.copyFailed = sourceEntry.node != nullptr && !copied ? 1 : 0;
    if (copy != nullptr) {
      copy->layerIndex = s16(priority);
      copy->entryIndex = s16(i);
    }
    to.entries[i] = entry;
  }
  while (to.entries.Count() > from->entries.Count()) {
    BlendNode* node = to.entries.Back().node;
    to.entries.PopBack();
    if (node != nullptr) ReleaseNode(node);
  }
}

bool BlendStack::EntryIterator::Next(BlendNode*& node, f32& fadeWeight, s32& layer) {
  while (m_layer < m_stack.m_layerCount) {
    const BlendLayer& current = m_stack.m_layers[m_layer];
    if (m_entry < current.entries.Count()) {
      // Vacated entries are returned too, with a null node, so a caller has to test the node and
      // not only the result.
      const BlendEntry& entry = current.entries[m_entry++];
      node = entry.node;
      fadeWeight = entry.fadeWeight;
      layer = m_layer;
      return true;
    }
    ++m_layer;
    m_entry = 0;
  }
  return false;
}

bool BlendStack::LayerHasNodes(s32 priority) const {
  const BlendLayer* layer = GetLayer(priority);
  if (layer == nullptr) return false;
  // The entry count is not enough, as stopped entries can leave vacated slots until the next fade
  // step.
  for (const BlendEntry& entry : layer->entries)
    if (entry.node != nullptr) return true;
  return false;
}
