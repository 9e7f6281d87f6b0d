/*
 * Keeps each joint's local and model transform in step and turns the models into skinning
 * matrices. An edit marks the other form stale, and the lazy readers rebuild it on demand. All
 * passes rely on parents having lower indices than their children. Models below m_modelValidCount
 * are current, so edits that make a model stale must lower that count. Skinning works on a scratch
 * copy whenever chains, extra joints or hiding alter the result, which leaves the stored pose as
 * animated.
 */
#include "anim/skeleton_pose.h"

#include <cmath>
#include <cstring>

#include "anim/chain_record.h"
#include "anim/rig.h"
#include "core/memory/memory.h"

namespace {

constexpr f32 kZeroWeight = 1e-5f;
// From this weight on, rigid chains copy the simulated rotation and translation instead of
// blending them.
constexpr f32 kFullWeight = 0.99999f;
// Reached at about 177.8 degrees, where s in ShortestArc has shrunk to about 0.039; nearer to -1
// the division by s loses its precision.
constexpr f32 kOppositeDot = -0.99925f;

vec3 Scaled(const vec4& a, const vec4& s) { return {a.x * s.x, a.y * s.y, a.z * s.z}; }

// The rotation that carries unit vector u onto unit vector v: vector part
// (u × v) / s, scalar part s / 2 with s = √(2 + 2 u·v); for nearly opposite
// vectors a half turn about the axis perpendicular to u nearest (0, 1, 0).
quat ShortestArc(const vec3& u, const vec3& v) {
  const f32 d = vec3::Dot(u, v);
  if (d < kOppositeDot) return quat(vec3::PerpendicularTo(vec3(0, 1, 0), u), 0.0f);
  // Perpendicular vectors give d = 0, s = 1.414 and a scalar part of 0.707, which is a 90 degree
  // turn.
  const f32 s = std::sqrt(2.0f + 2.0f * d);
  return quat(vec3::Cross(u, v) / s, s * 0.5f);
}

// Unit length by an exact reciprocal square root; zero stays zero.
vec3 Unit(const vec3& v) {
  const f32 length2 = v.LengthSquared();
  return length2 > 0.0f ? v * (1.0f / std::sqrt(length2)) : v;
}

vec3 Lane3(const vec4& v) { return v.Xyz(); }

bool AllZero(const vec4& v) { return v.x == 0 && v.y == 0 && v.z == 0 && v.w == 0; }

}  // namespace

// With an unrotated parent at (1, 0, 0) scaled by 2, a child offset of (0, 3, 0) lands at (1, 6,
// 0). MakeLocalFromModel inverts this step, so the two must change together.
JointTransform ComposeJoint(const JointTransform& parent, const JointTransform& child) {
  JointTransform r;
  const vec3 moved = quat::Rotate(parent.rotation, Scaled(child.translation, parent.scale));
  r.translation = vec4(parent.translation.x + moved.x, parent.translation.y + moved.y,
                       parent.translation.z + moved.z, 1.0f);
  r.rotation = quat::Multiply(parent.rotation, child.rotation);
  r.scale = child.scale;
  return r;
}

JointTransform LerpJoint(const JointTransform& a, const JointTransform& b, f32 w) {
  JointTransform r;
  const f32* pa = a.translation.Data();
  const f32* pb = b.translation.Data();
  f32* pr = r.translation.Data();
  // The weight belongs to a: a = 8, b = 4 and w = 0.25 give 5. BlendChains therefore passes the
  // simulated joint first.
  for (int i = 0; i < 4; ++i) pr[i] = pb[i] + (pa[i] - pb[i]) * w;
  pa = a.scale.Data();
  pb = b.scale.Data();
  pr = r.scale.Data();
  for (int i = 0; i < 4; ++i) pr[i] = pb[i] + (pa[i] - pb[i]) * w;
  const quat q = b.rotation + (a.rotation - b.rotation) * w;
  const f32 length2 = quat::Dot(q, q);
  r.rotation = length2 > 0.0f ? q * (1.0f / std::sqrt(length2)) : quat(0, 0, 0, 0);
  return r;
}

mat4 JointMatrix(const JointTransform& t) {
  const quat& q = t.rotation;
  const f32 x = q.x, y = q.y, z = q.z, w = q.w;
  mat4 m;
  // A 90 degree turn about z (z = w = 0.7071) makes row 0 equal to (0, 1, 0), the image of the x
  // axis.
  const f32 rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                          {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                          {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
  const f32 scale[3] = {t.scale.x, t.scale.y, t.scale.z};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.m[r][c] = rows[r][c] * scale[r];
    m.m[r][3] = 0.0f;
  }
  m.m[3][0] = t.translation.x;
  m.m[3][1] = t.translation.y;
  m.m[3][2] = t.translation.z;
  m.m[3][3] = 1.0f;
  return m;
}

u32 SkeletonPose::BlockSizeFor(u32 joints) {
  const u32 a = (joints + 3) & ~3u;
  // Each joint takes 48 + 48 + 1 + 1 bytes. Five joints give a = 8 and 784 bytes; four give 392,
  // rounded up to 400.
  return (98 * a + 15) & ~15u;
}

void SkeletonPose::Init(const Rig* rig) {
  Release();
  if (rig == nullptr) return;
  const u32 joints = rig->jointCount;
  const u32 a = (joints + 3) & ~3u;
  const u32 size = BlockSizeFor(joints);
  // A rig without joints still asks for 16 bytes, so a null result here means failure.
  void* block = MemAlloc(size != 0 ? size : 16, 16, kMEMTAG_AnimRuntime);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return;
  }
  // Zero flags mean that nothing is stale, so the readers take the zero transforms as current
  // until the pose is reset or evaluated.
  std::memset(block, 0, size);
  m_rig = rig;
  m_parents = rig->parents;
  m_bindPose = rig->bindPose;
  m_jointCount = s32(joints);
  m_block = block;
  m_blockSize = size;
  u8* bytes = static_cast<u8*>(block);
  m_locals = reinterpret_cast<JointTransform*>(bytes);
  // For a = 8 the models start at byte 384, the flags at 768 and the hidden marks at 776.
  // Multiples of 48 a keep both transform arrays 16-byte aligned.
  m_models = reinterpret_cast<JointTransform*>(bytes + 48 * a);
  m_flags = bytes + 96 * a;
  m_hidden = bytes + 97 * a;
}

void SkeletonPose::Release() {
  if (m_block != nullptr) MemFree(m_block);
  m_rig = nullptr;
  m_parents = nullptr;
  m_bindPose = nullptr;
  // With -1, UpdateModelTransforms on an empty pose returns before it touches the null arrays.
  m_jointCount = -1;
  m_block = nullptr;
  m_blockSize = 0;
  m_modelValidCount = 0;
  m_secondCount = 0;
  m_locals = nullptr;
  m_models = nullptr;
  m_flags = nullptr;
  m_hidden = nullptr;
}

void SkeletonPose::Assign(const SkeletonPose& source) {
  if (&source == this) return;
  if (source.m_rig != m_rig) Init(source.m_rig);
  // If Init could not allocate, the count is -1 and there are no arrays to copy into.
  if (m_jointCount != source.m_jointCount || m_jointCount <= 0) {
    m_modelValidCount = source.m_modelValidCount;
    m_secondCount = source.m_secondCount;
    return;
  }
  const size_t joints = size_t(m_jointCount);
  std::memcpy(m_locals, source.m_locals, joints * sizeof(JointTransform));
  std::memcpy(m_models, source.m_models, joints * sizeof(JointTransform));
  std::memcpy(m_flags, source.m_flags, joints);
  std::memcpy(m_hidden, source.m_hidden, joints);
  m_modelValidCount = source.m_modelValidCount;
  m_secondCount = source.m_secondCount;
}

void SkeletonPose::CopyFirstJoints(const SkeletonPose& source, SkeletonPose& target, s32 n) {
  if (&source == &target) return;
  // An n equal to the joint count also goes to Assign, since a full copy is then wanted.
  if (source.m_rig != target.m_rig || n < 0 || n >= source.m_jointCount || target.m_jointCount != source.m_jointCount) {
    target.Assign(source);
    return;
  }
  std::memcpy(target.m_flags, source.m_flags, size_t(source.m_jointCount));
  target.m_modelValidCount = source.m_modelValidCount;
  target.m_secondCount = source.m_secondCount;
  for (s32 j = 0; j < n; ++j) {
    // A stale transform is not worth copying: its flag, copied above, already tells readers to
    // rebuild it.
    if ((source.m_flags[j] & kJF_LocalStale) == 0) target.m_locals[j] = source.m_locals[j];
    if ((source.m_flags[j] & kJF_ModelStale) == 0) target.m_models[j] = source.m_models[j];
  }
}

void SkeletonPose::ResetToBindPose() {
  if (m_jointCount <= 0) return;
  std::memcpy(m_locals, m_bindPose, size_t(m_jointCount) * sizeof(JointTransform));
  // Overwriting the whole byte also drops any local-stale mark, which would otherwise make
  // MakeLocalFromModel replace the bind local with an old model.
  std::memset(m_flags, kJF_ModelStale, size_t(m_jointCount));
  m_modelValidCount = 0;
  m_secondCount = m_jointCount;
}

void SkeletonPose::UpdateModelTransforms(s32 n) {
  if (n < 0) n = m_jointCount;
  if (m_modelValidCount >= n) return;
  for (s32 i = m_modelValidCount; i < n; ++i) {
    // A joint written through BeginModelEdit is not model-stale; composing it again from its old
    // local would lose the edit.
    if ((m_flags[i] & kJF_ModelStale) == 0) continue;
    const s32 parent = m_parents[i];
    // The parent's model is current here, being either inside the valid prefix or handled earlier
    // in this loop.
    m_models[i] = parent < 0 ? m_locals[i] : ComposeJoint(m_models[parent], m_locals[i]);
    m_flags[i] &= u8(~kJF_ModelStale);
  }
  m_modelValidCount = n;
}

const JointTransform& SkeletonPose::GetModelTransform(u32 joint) {
  // Mark the stale chain up to the first current ancestor (or rebuild the
  // root when the whole chain is stale), then rebuild the marked joints
  // downwards: parents precede children, so index order is enough.
  s32 first = s32(joint) + 1;
  for (s32 i = s32(joint); i >= 0 && (m_flags[i] & kJF_ModelStale) != 0;) {
    // The mark tells the joints of this chain from unrelated stale joints whose indices lie
    // between them.
    m_flags[i] |= kJF_WalkMark;
    const s32 parent = m_parents[i];
    if (parent < 0) {
      m_models[i] = m_locals[i];
      m_flags[i] &= u8(~(kJF_ModelStale | kJF_WalkMark));
      first = i + 1;
      break;
    }
    first = parent + 1;
    i = parent;
  }
  // For a chain 2, 5, 9 with 2 current, the walk marks 9 and 5 and leaves first at 3; this pass
  // then composes 5 before 9 and skips the rest. m_modelValidCount stays as it is, because skipped
  // joints may still be stale.
  for (s32 i = first; i <= s32(joint); ++i) {
    if ((m_flags[i] & kJF_WalkMark) == 0) continue;
    m_models[i] = ComposeJoint(m_models[m_parents[i]], m_locals[i]);
    m_flags[i] &= u8(~(kJF_ModelStale | kJF_WalkMark));
  }
  return m_models[joint];
}

JointTransform SkeletonPose::ComputeModelFromLocals(u32 joint) const {
  JointTransform result = m_locals[joint];
  // Climbs to the root through m_locals without looking at the flags. BlendChains uses only the
  // rotation of the result.
  for (s32 j = m_parents[joint]; j >= 0; j = m_parents[j]) result = ComposeJoint(m_locals[j], result);
  return result;
}

const JointTransform& SkeletonPose::MakeLocalFromModel(u32 joint) {
  if ((m_flags[joint] & kJF_LocalStale) == 0) return m_locals[joint];
  const s32 parent = m_parents[joint];
  const JointTransform& model = m_models[joint];
  if (parent < 0) {
    m_locals[joint] = model;
  } else {
    const JointTransform& up = GetModelTransform(u32(parent));
    // The conjugate is the inverse only for a unit quaternion, so model rotations must be
    // normalised.
    const quat inverse = quat::Conjugate(up.rotation);
    const vec3 offset = quat::Rotate(inverse, Lane3(model.translation) - Lane3(up.translation));
    // Undoes the parent's scale: an offset of 6 under scale 2 becomes 3. A zero scale cannot be
    // undone, so that axis gets 0 rather than infinity.
    auto divide = [](f32 value, f32 scale) { return scale != 0.0f ? value / scale : 0.0f; };
    JointTransform& local = m_locals[joint];
    local.translation = vec4(divide(offset.x, up.scale.x), divide(offset.y, up.scale.y),
                             divide(offset.z, up.scale.z), 1.0f);
    local.rotation = quat::Multiply(inverse, model.rotation);
    local.scale = model.scale;
  }
  m_flags[joint] &= u8(~kJF_LocalStale);
  return m_locals[joint];
}

void SkeletonPose::MarkJointEdited(u32 joint) {
  if (m_jointCount <= 0 || s32(joint) >= m_jointCount) return;
  m_flags[joint] |= kJF_SubtreeMark;
  // Parents precede children, so one pass in index order finds the whole
  // subtree. Locals are rebuilt while every model is still the pre-edit one.
  s32 first = m_jointCount;
  for (s32 j = s32(joint) + 1; j < m_jointCount; ++j) {
    const s32 parent = m_parents[j];
    if (parent < 0 || (m_flags[parent] & kJF_SubtreeMark) == 0) continue;
    // No model is marked stale during this loop, so the parent's model read here is the one the
    // child was placed under.
    MakeLocalFromModel(u32(j));
    m_flags[j] |= kJF_SubtreeMark;
    if (first == m_jointCount) first = j;
  }
  // Only descendants are invalidated below; the joint's own flags are left to the caller.
  m_flags[joint] &= u8(~kJF_SubtreeMark);
  // Plain assignment clears the subtree mark too, and is correct because the first loop has made
  // these locals current.
  for (s32 j = first; j < m_jointCount; ++j)
    if ((m_flags[j] & kJF_SubtreeMark) != 0) m_flags[j] = kJF_ModelStale;
  // If the first descendant is joint 6 and 10 models were valid, only 6 remain so. Without
  // descendants the count is unchanged.
  if (first < m_modelValidCount) m_modelValidCount = first;
}

JointTransform& SkeletonPose::BeginModelEdit(u32 joint) {
  // Must come before the caller writes, since descendants' locals are derived from the old model.
  // The caller should finish writing before any descendant's model is read, or that model is built
  // from the old value and marked current.
  MarkJointEdited(joint);
  // The caller may change only part of the transform, so the rest must be current.
  if ((m_flags[joint] & kJF_ModelStale) != 0) GetModelTransform(joint);
  m_flags[joint] = kJF_LocalStale;
  if (m_secondCount > s32(joint)) m_secondCount = s32(joint);
  return m_models[joint];
}

JointTransform& SkeletonPose::BeginLocalEdit(u32 joint) {
  MarkJointEdited(joint);
  MakeLocalFromModel(joint);
  m_flags[joint] = kJF_ModelStale;
  // Unlike a model edit, this makes the joint's own model stale, so the valid prefix must end
  // before it.
  if (m_modelValidCount > s32(joint)) m_modelValidCount = s32(joint);
  return m_locals[joint];
}

void SkeletonPose::BlendChains(JointTransform* working, const Array<ChainRecord>& chains, u32 limit) const {
  for (const ChainRecord& chain : chains) {
    const ChainSimState* state = chain.state;
    if (state == nullptr || chain.firstJoint >= limit || AllZero(working[chain.firstJoint].scale) ||
        chain.weight < kZeroWeight)
      continue;
    const u32 listCount = chain.joints.Count();
    const u32 particles = state->positions.Count() < state->simulatedDirections.Count()
                              ? state->positions.Count()
                              : state->simulatedDirections.Count();
    // Particle k is read from three arrays, so the shortest one sets how far a chain can be
    // followed.
    const u32 usable = particles < state->restDirections.Count() ? particles : state->restDirections.Count();
    auto simulated = [&](u32 k) { return Unit(Lane3(state->simulatedDirections[k])); };
    auto rest = [&](u32 k) { return Unit(Lane3(state->restDirections[k])); };

    if (state->subChainCount != 0 || chain.jointed != 0) {
      // Jointed: each sub-chain follows its segments joint by joint from
      // the frame of its parent joint.
      u32 runs = state->subChainCount != 0 ? state->subChainCount : 1;
      if (runs > state->subChainCounts.Count() && state->subChainCount != 0) runs = state->subChainCounts.Count();
      u32 k = state->subChainCount != 0 ? 1 : (chain.anchored != 0 ? 0 : 1);
      for (u32 run = 0; run < runs; ++run) {
        // Sub-chain counts of 3 and 2 cover list entries 1 to 3 and 4 to 5.
        const u32 end = state->subChainCount != 0 ? k + state->subChainCounts[run] : listCount;
        if (k >= listCount || chain.joints[k] >= limit) {
          // A skipped run still advances k, otherwise the next run would start at the wrong joint.
          k = end;
          continue;
        }
        const s32 parent = m_parents[chain.joints[k]];
        if (parent < 0) {
          k = end;
          continue;
        }
        // This frame advances by bind rotations alone, giving the unsimulated orientation in which
        // the rest directions are read.
        quat frame = ComputeModelFromLocals(u32(parent)).rotation;
        u32 previous = u32(parent);
        for (; k < end && k < listCount; ++k) {
          const u32 joint = chain.joints[k];
          if (joint >= limit || k >= usable) break;
          const vec3 f = Unit(quat::Rotate(quat::Conjugate(frame), rest(k)));
          const vec3 nDir = Unit(quat::Rotate(quat::Conjugate(working[previous].rotation), simulated(k)));
          JointTransform sim;
          // Read right to left: the bind rotation, then the arc from rest to simulated direction,
          // then the previous joint's blended rotation. Each joint thus builds on the result of
          // the one before.
          sim.rotation = quat::Multiply(quat::Multiply(working[previous].rotation, ShortestArc(f, nDir)),
                                        m_bindPose[joint].rotation);
          sim.translation = vec4(Lane3(state->positions[k]), 1.0f);
          sim.scale = vec4(1, 1, 1, 1);
          working[joint] = LerpJoint(sim, working[joint], chain.weight);
          // Forces unit scale at partial weights too: an animated scale of 2 at weight 0.5 blends
          // to 1.5 and is then set to 1.
          working[joint].scale = vec4(1, 1, 1, 1);
          frame = quat::Multiply(frame, m_bindPose[joint].rotation);
          previous = joint;
        }
        k = end;
      }
      continue;
    }

    // Rigid: one correction rotation for the whole chain.
    quat correction = quat::Identity();
    if (chain.anchored != 0 && listCount > 1 && chain.joints[1] < limit && usable > 0) {
      const vec3 across = Lane3(working[chain.joints[1]].translation) - Lane3(working[chain.joints[0]].translation);
      // The small share of the rest direction gives a usable vector when the two joints coincide;
      // the correction is then the identity.
      const vec3 w = Unit(across + rest(0) * 0.001f);
      correction = ShortestArc(w, rest(0));
    }
    for (u32 k = chain.anchored != 0 ? 0 : 1; k < listCount; ++k) {
      const u32 joint = chain.joints[k];
      if (joint >= limit || k >= usable) break;
      // Starting from the animated joint keeps its scale, since the blend below then mixes that
      // scale with itself.
      JointTransform sim = working[joint];
      sim.rotation =
          quat::Multiply(quat::Multiply(correction, ShortestArc(rest(k), simulated(k))), working[joint].rotation);
      sim.translation = vec4(Lane3(state->positions[k]), 1.0f);
      if (chain.weight >= kFullWeight) {
        working[joint].rotation = sim.rotation;
        working[joint].translation = sim.translation;
      } else {
        working[joint] = LerpJoint(sim, working[joint], chain.weight);
      }
    }
  }
}

void SkeletonPose::ComputeSkinningMatrices(f32* output, const mat4* inverseBind, const Array<ChainRecord>* chains,
                                           u32 n, u32 extra, Box3* bounds) {
  if (n == 0) {
    if (bounds != nullptr) *bounds = Box3(vec3(0, 0, 0), vec3(0, 0, 0));
    return;
  }
  UpdateModelTransforms(s32(n));
  const u32 limit = n + extra;
  const bool hiding = m_hidingEnabled != 0;
  const JointTransform* working = m_models;
  alignas(16) JointTransform scratch[255];
  if (extra != 0 || chains != nullptr || hiding) {
    std::memcpy(static_cast<void*>(scratch), m_models, n * sizeof(JointTransform));
    // Extra joints are placed before the chains are blended, so they follow the animated parent; a
    // chain may still move them afterwards.
    for (u32 j = n; j < limit; ++j) {
      const s32 parent = m_parents[j];
      scratch[j] = parent < 0 ? m_bindPose[j] : ComposeJoint(scratch[parent], m_bindPose[j]);
    }
    if (chains != nullptr) BlendChains(scratch, *chains, limit);
    // Hiding comes last because a jointed chain sets its joints' scale to 1 and would bring hidden
    // ones back.
    if (hiding) {
      // A hidden joint collapses its whole subtree onto itself.
      bool marked[kMaxHidingJoints] = {};
      for (u32 j = 0; j < limit; ++j) {
        const s32 parent = m_parents[j];
        if (parent >= 0 && marked[parent]) {
          scratch[j].scale = vec4(0, 0, 0, 0);
          // The parent has already been collapsed, so the whole subtree ends up at the topmost
          // hidden joint, and the bounds shrink with it.
          scratch[j].translation = scratch[parent].translation;
          marked[j] = true;
        } else if (m_hidden[j] != 0) {
          scratch[j].scale = vec4(0, 0, 0, 0);
          marked[j] = true;
        }
      }
    }
    working = scratch;
  }
  // Starting from a real joint keeps the origin out of the box when the pose lies away from it.
  vec3 low = Lane3(working[0].translation);
  vec3 high = low;
  for (u32 j = 0; j < limit; ++j) {
    const vec4& t = working[j].translation;
    low = vec3(t.x < low.x ? t.x : low.x, t.y < low.y ? t.y : low.y, t.z < low.z ? t.z : low.z);
    high = vec3(t.x > high.x ? t.x : high.x, t.y > high.y ? t.y : high.y, t.z > high.z ? t.z : high.z);
    mat4 skin;
    // With row vectors the left matrix applies first: out of bind space, then into the posed
    // joint.
    mat4::Multiply(skin, inverseBind[j], JointMatrix(working[j]));
    f32* out = output + 12 * j;
    // The fourth matrix column is dropped, leaving 12 floats per joint; the translation lands in
    // out[3], out[7] and out[11].
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 4; ++r) out[4 * c + r] = skin.m[r][c];
  }
  if (bounds != nullptr) *bounds = Box3(low, high);
}
