/*
 * Blends the two cycles whose speeds lie on either side of the wanted speed, from one list for
 * forward and one for backward movement. SetSpeed picks the pair, their rates and their weights;
 * Advance then runs the primary on its own clock and places the secondary at the same phase. While
 * primary is null, Advance changes nothing and the node claims no joints through it. Bind, Unbind
 * and the destructor cover both lists, not just the chosen pair.
 */
#include "anim/blend/blend_node_motion.h"

#include <cmath>

#include "anim/blend/blend_node_control.h"
#include "anim/resource/anim_resource.h"

namespace {

// The playback rate that matches speed s with a cycle of natural speed n.
f32 MatchingRate(f32 s, f32 n) { return n > kMinBlendWeight ? s / n : 1.0f; }

// The position of the node in the list, or -1.
s32 IndexOf(const BlendNode_Motion::CycleList& list, const BlendNode_Control* node) {
  for (u32 i = 0; i < list.Count(); ++i)
    if (list[i].node == node) return s32(i);
  return -1;
}

// The target's cycle at the source cycle's position in the same list.
BlendNode_Control* Counterpart(const BlendNode_Motion& source, const BlendNode_Motion& target,
                               const BlendNode_Control* node) {
  if (node == nullptr) return nullptr;
  s32 at = IndexOf(source.forward, node);
  if (at >= 0) return u32(at) < target.forward.Count() ? target.forward[u32(at)].node : nullptr;
  at = IndexOf(source.backward, node);
  if (at >= 0) return u32(at) < target.backward.Count() ? target.backward[u32(at)].node : nullptr;
  return nullptr;
}

void DeleteCycles(BlendNode_Motion::CycleList& list) {
  for (BlendNode_Motion::Cycle& cycle : list) delete cycle.node;
  list.SetCount(0);
}

bool CloneCycles(const BlendNode_Motion::CycleList& from, BlendNode_Motion::CycleList& to, const AnimRemap* remap) {
  for (const BlendNode_Motion::Cycle& cycle : from) {
    BlendNode* clone = cycle.node != nullptr ? cycle.node->Clone(remap) : nullptr;
    // On failure the clones made so far stay in the target list; Clone deletes the copy, whose
    // destructor frees them.
    if (clone == nullptr) return false;
    // The kept id lets CopyStateTo match each clone with its source.
    clone->id = cycle.node->id;
    clone->isClone = 1;
    auto* control = static_cast<BlendNode_Control*>(clone);
    to.PushBack(BlendNode_Motion::Cycle{control, BlendNode_Motion::NaturalSpeed(control)});
  }
  return true;
}

}  // namespace

BlendNode_Motion::BlendNode_Motion() {
  id = NextId();
  kind = kKind_Composite;
}

BlendNode_Motion::~BlendNode_Motion() {
  DeleteCycles(forward);
  DeleteCycles(backward);
}

f32 BlendNode_Motion::NaturalSpeed(const BlendNode_Control* cycle) {
  const AnimResource* resource = cycle != nullptr ? cycle->resource : nullptr;
  if (resource == nullptr || !(resource->playLength > 0)) return 0.0f;
  return resource->fourthValue / resource->playLength;
}

f32 BlendNode_Motion::MaxCycleSpeed(const CycleList& list) {
  f32 fastest = 0;
  for (const Cycle& cycle : list) {
    const f32 natural = NaturalSpeed(cycle.node);
    if (natural > fastest) fastest = natural;
  }
  return fastest;
}

void BlendNode_Motion::ClearRootTranslation(CycleList& list) {
  for (Cycle& cycle : list)
    if (cycle.node != nullptr) cycle.node->rootMotionFlags &= ~2u;
}

void BlendNode_Motion::SetSpeed(f32 s) {
  speed = s;
  primaryWeight = 0;
  secondaryWeight = 0;
  if (s < 0)
    Select(backward, -s);
  else
    Select(forward, s);
}

void BlendNode_Motion::Select(CycleList& list, f32 s) {
  if (!std::isfinite(s)) s = 0;
  BlendNode_Control* faster = nullptr;
  BlendNode_Control* slower = nullptr;
  // The walk stops at the first cycle faster than s, so the list must ascend by speed. Below the
  // first entry, or from the last one on, a single cycle plays alone at an adjusted rate.
  u32 i = 0;
  while (i < list.Count() && !(list[i].speed > s)) ++i;
  if (list.IsEmpty()) {
    primaryWeight = 0;
    secondaryWeight = 0;
  } else if (i == list.Count() || i == 0) {
    faster = list[i == 0 ? 0 : list.Count() - 1].node;
    primaryWeight = 1;
    secondaryWeight = 0;
  } else {
    faster = list[i].node;
    slower = list[i - 1].node;
    const f32 a = NaturalSpeed(slower);
    const f32 b = NaturalSpeed(faster);
    // d is the place of s between the two natural speeds, and the weights shift only while d runs
    // from 0.4 to 0.6. For cycles of 1 and 3, s = 2 gives d = 0.5, equal weights, and rates 0.67
    // for the faster and 2 for the slower; s = 1.5 gives d = 0.25 and weights 0.002 and 0.998.
    const f32 d = std::fabs(b - a) > kMinBlendWeight ? (s - a) / (b - a) : 1.0f;
    const f32 c = d < 0.4f ? 0.0f : (d >= 0.6f ? 1.0f : (d - 0.4f) * 5.0f);
    primaryWeight = c > 0.002f ? c : 0.002f;
    secondaryWeight = 1.0f - primaryWeight;
  }
  if (faster != nullptr) {
    faster->rate = MatchingRate(s, NaturalSpeed(faster));
    if (slower != nullptr) {
      slower->rate = MatchingRate(s, NaturalSpeed(slower));
      faster->rootMotionFlags = 3;
      slower->rootMotionFlags = 3;
    } else {
      // At speed 0 a lone cycle gives no root motion; if its natural speed is near 0, MatchingRate
      // still plays it at rate 1.
      faster->rootMotionFlags = s != 0 ? 3u : 0u;
    }
    // A new primary takes over the old one's phase, so the movement goes on without a jump. This
    // must read primary before it is replaced below.
    if (faster != primary) faster->SetPhase(primary != nullptr ? primary->GetPhase() : 0.0f);
  }
  primary = faster;
  secondary = slower;
}

BlendNode::NodeIterator* BlendNode_Motion::CreateIterator() { return new NodeIterator_Motion(this); }

f32 BlendNode_Motion::GetPhase() const { return primary != nullptr ? primary->GetPhase() : 0.0f; }

void BlendNode_Motion::SetPhase(f32 phase) {
  if (primary != nullptr) primary->SetPhase(phase);
  if (secondary != nullptr) secondary->SetPhase(phase);
}

BlendNode* BlendNode_Motion::Clone(const AnimRemap* remap) {
  auto* copy = new BlendNode_Motion();
  if (copy == nullptr) return nullptr;
  if (!CloneCycles(forward, copy->forward, remap) || !CloneCycles(backward, copy->backward, remap)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

bool BlendNode_Motion::CopyStateTo(const AnimRemap* remap, BlendNode* target) {
  // The target must be a BlendNode_Motion. It owns its own nodes, so the chosen pair is found by
  // list position instead of copying the pointers.
  auto* copy = static_cast<BlendNode_Motion*>(target);
  copy->primary = Counterpart(*this, *copy, primary);
  copy->secondary = Counterpart(*this, *copy, secondary);
  copy->primaryWeight = primaryWeight;
  copy->secondaryWeight = secondaryWeight;
  copy->speed = speed;
  auto copyList = [remap](const CycleList& from, CycleList& to) {
    for (u32 i = 0; i < from.Count() && i < to.Count(); ++i)
      if (from[i].node != nullptr && to[i].node != nullptr && to[i].node->id == from[i].node->id)
        from[i].node->CopyStateTo(remap, to[i].node);
  };
  copyList(forward, copy->forward);
  copyList(backward, copy->backward);
  return true;
}

bool BlendNode_Motion::Advance(f32 w, f32 dt) {
  if (primary == nullptr) return true;
  primary->Advance(primaryWeight * w, dt);
  if (secondary != nullptr) {
    const f32 length = secondary->GetLength();
    // The secondary's Advance adds rate * dt again, so starting one step back makes it end at the
    // primary's phase. With length 2, a primary phase of 0.05 and a step of 0.3, t is -0.2 and
    // becomes 1.8; a cycle looping over its whole length then wraps to 0.1 and still passes the
    // events around the loop point.
    f32 t = length * primary->GetPhase() - secondary->rate * dt;
    if (t < 0) t += length;
    secondary->time = t;
    secondary->prevTime = t;
    secondary->loopsThisStep = 0;
    // If this stayed set, a pending phase would replace the time just written.
    secondary->wasHidden = 0;
    secondary->Advance(secondaryWeight * w, dt);
  }
  return true;
}

bool BlendNode_Motion::ClaimJoints(u8* claimed) {
  // A primary that covers the whole claim level settles the answer, and the secondary is not
  // asked.
  if (primary != nullptr && primary->ClaimJoints(claimed)) return true;
  return secondary != nullptr && secondary->ClaimJoints(claimed);
}

void BlendNode_Motion::FlushEvents() {
  if (primary != nullptr) primary->FlushEvents();
  if (secondary != nullptr) secondary->FlushEvents();
}

void BlendNode_Motion::Bind(Skeleton* target) {
  BlendNode::Bind(target);
  for (Cycle& cycle : forward)
    if (cycle.node != nullptr) cycle.node->Bind(target);
  for (Cycle& cycle : backward)
    if (cycle.node != nullptr) cycle.node->Bind(target);
}

void BlendNode_Motion::Unbind() {
  for (Cycle& cycle : forward)
    if (cycle.node != nullptr) cycle.node->Unbind();
  for (Cycle& cycle : backward)
    if (cycle.node != nullptr) cycle.node->Unbind();
  BlendNode::Unbind();
}

RsRef<AnimResource>* NodeIterator_Motion::Next(RsRef<AnimResource>* out) {
  while (m_step < 2) {
    BlendNode_Control* node = m_step++ == 0 ? m_node->primary : m_node->secondary;
    if (node == nullptr) continue;
    if (out != nullptr) *out = node->animation;
    return &node->animation;
  }
  return nullptr;
}
