/*
 * Blends animation samples by weight into one local pose and, separately, one root displacement.
 * MixPoseSources clears the output, samples each job into a scratch pose preloaded with bind
 * transforms, adds that pose through the job's pairs, fills in the bind pose's share and
 * normalises the rotations last. MixRootMotion builds each job's movement between its two sample
 * times, across loop ends, and blends it under a weight budget of 1. Both start their rotation
 * sums from zero quaternions and align signs before adding.
 */
#include "anim/pose_mixer.h"

#include <cmath>
#include <cstring>

#include "anim/clip/clip_decoders.h"
#include "anim/clip/compressed_clip.h"
#include "core/memory/memory.h"

namespace {

constexpr f32 kMixZeroWeight = 1e-5f;

// w with the sign of dot(sum, q): the sign bits XORed, so −0 counts as
// negative, as a bit-level test does.
f32 AlignedWeight(const quat& sum, const quat& q, f32 w) {
  // An all-zero sum gives a dot of +0 or −0, so the first rotation may go in negated; q and −q are
  // the same turn, so the result holds.
  return std::signbit(quat::Dot(sum, q)) ? -w : w;
}

void AccumulateOne(JointTransform& out, const JointTransform& in, f32 w) {
  for (u32 i = 0; i < 4; ++i) {
    out.translation.Data()[i] += in.translation.Data()[i] * w;
    out.scale.Data()[i] += in.scale.Data()[i] * w;
  }
  const f32 r = AlignedWeight(out.rotation, in.rotation, w);
  out.rotation.x += in.rotation.x * r;
  out.rotation.y += in.rotation.y * r;
  out.rotation.z += in.rotation.z * r;
  out.rotation.w += in.rotation.w * r;
}

u32 RoundUpTo(u32 n, u32 step) { return (n + step - 1) / step * step; }

void ScaleTransform(JointTransform& t, const RootMotionJob& job) {
  for (u32 i = 0; i < 3; ++i) t.translation.Data()[i] *= job.translationFactor[i];
  t.rotation = ScaleRootRotation(t.rotation, job.rotationFactor);
}

void AddRotation(quat& sum, const quat& q, f32 w) { sum = sum + q * AlignedWeight(sum, q, w); }

}  // namespace

// Even bytes of pairs index the source and odd bytes the output. Results are added to what outPose
// holds, so it has to be cleared before the first call.
void AccumulateWeightedPose(JointTransform* outPose, const JointTransform* sourcePose, const u8* pairs,
                            const f32* weights, u32 pairCount) {
  for (u32 first = 0; first < pairCount; first += 4) {
    const u32 end = first + 4 < pairCount ? first + 4 : pairCount;
    bool any = false;
    for (u32 i = first; i < end; ++i) any = any || weights[i] > kMixZeroWeight;
    if (!any) continue;
    for (u32 i = first; i < end; ++i) {
      // A weak weight inside a live group becomes 0, which leaves its joint's sums as they were:
      // {0.5, 0, 0.000001, 0} adds only the first pair.
      const f32 w = weights[i] > kMixZeroWeight ? weights[i] : 0.0f;
      AccumulateOne(outPose[pairs[2 * i + 1]], sourcePose[pairs[2 * i]], w);
    }
  }
}

void AccumulateBindFill(JointTransform* outPose, const JointTransform* bindPose, const f32* weights, u32 jointCount) {
  for (u32 first = 0; first < jointCount; first += 4) {
    const u32 end = first + 4 < jointCount ? first + 4 : jointCount;
    bool any = false;
    for (u32 i = first; i < end; ++i) any = any || weights[i] > kMixZeroWeight;
    if (!any) continue;
    for (u32 i = first; i < end; ++i) AccumulateOne(outPose[i], bindPose[i], weights[i] > kMixZeroWeight ? weights[i] : 0.0f);
  }
}

void NormalizePoseRotations(JointTransform* pose, u32 jointCount) {
  for (u32 i = 0; i < jointCount; ++i) {
    quat& q = pose[i].rotation;
    const f32 lengthSquared = quat::Dot(q, q);
    if (lengthSquared == 0) {
      q = quat::Identity();
      continue;
    }
    // Exact square root and division: an estimate would differ between
    // processors, and poses feed root motion in lockstep.
    q = q * (1.0f / std::sqrt(lengthSquared));
  }
}

void NormalizeBlendedTransform(JointTransform& t, f32 weight) {
  // With a weight of 0 the translation ends at zero, and the scale, zeroed here, is reset to ones
  // at the end.
  const f32 s = weight > kMixZeroWeight ? 1.0f / weight : 0.0f;
  for (u32 i = 0; i < 4; ++i) {
    t.translation.Data()[i] *= s;
    t.scale.Data()[i] *= s;
  }
  const f32 lengthSquared = quat::Dot(t.rotation, t.rotation);
  if (lengthSquared < kMixZeroWeight)
    t.rotation = quat::Identity();
  else
    t.rotation = t.rotation * (1.0f / std::sqrt(lengthSquared));
  if (t.scale.x * t.scale.x + t.scale.y * t.scale.y + t.scale.z * t.scale.z < kMixZeroWeight) t.scale = {1, 1, 1, 1};
}

// Slerp between the identity and q, using approximate sine and arc cosine. For a 90 degree turn
// (q.w 0.707) and f 0.5, theta is 45 degrees, keep and rest are both about 0.541, and the
// resulting w of 0.924 is a 45 degree turn.
quat ScaleRootRotation(const quat& q, f32 f) {
  if (f >= 1.0f) return q;
  if (f <= 0.0f) return quat::Identity();
  // The identity on q's side of the sphere, so that the blend stays short.
  const f32 side = q.w < 0 ? -1.0f : 1.0f;
  f32 keep = f;
  f32 rest = 1.0f - f;
  // Close to the identity sin(theta) nears 0 and the division would blow up, so the linear weights
  // stay. The result is then slightly off unit length, which MixRootMotion evens out when it
  // normalises.
  if (q.w * q.w < 0.999f) {
    const f32 theta = AnimDecode::ApproxAcos(std::fabs(q.w));
    const f32 inverse = 1.0f / AnimDecode::ApproxSin(theta);
    keep = AnimDecode::ApproxSin(f * theta) * inverse;
    rest = AnimDecode::ApproxSin((1.0f - f) * theta) * inverse;
  }
  return {q.x * keep, q.y * keep, q.z * keep, q.w * keep + side * rest};
}

void MixPoseSources(u32 morphCount, JointTransform* outPose, u32 jointCount, u32, u32,
                    const JointTransform* bindPose, const f32* remainingWeights, f32* outMorphs,
                    const AnimSampleJob* jobs, u32 jobCount) {
  // The sums need an empty start; identity rotations here would weigh in on every joint.
  std::memset(static_cast<void*>(outPose), 0, sizeof(JointTransform) * jointCount);
  const bool morphs = morphCount != 0 && outMorphs != nullptr;
  if (morphs) std::memset(outMorphs, 0, sizeof(f32) * morphCount);
  if (jobCount != 0) {
    u32 joints = 0;
    u32 morphChannels = 0;
    for (u32 i = 0; i < jobCount; ++i) {
      if (jobs[i].jointChannelCount > joints) joints = jobs[i].jointChannelCount;
      if (jobs[i].morphChannelCount > morphChannels) morphChannels = jobs[i].morphChannelCount;
    }
    // Room for the padding entries of the decoders' lists behind the
    // channels, plus one.
    const u32 tempJoints = RoundUpTo(joints, 8) + 1;
    const u32 tempMorphs = RoundUpTo(morphChannels, 4) + 1;
    auto* temp = static_cast<JointTransform*>(ScratchAlloc(sizeof(JointTransform) * tempJoints, 16));
    f32* tempWeights = morphs ? static_cast<f32*>(ScratchAlloc(sizeof(f32) * tempMorphs, 16)) : nullptr;
    if (temp != nullptr && (!morphs || tempWeights != nullptr)) {
      for (u32 n = 0; n < jobCount; ++n) {
        const AnimSampleJob& job = jobs[n];
        // Channels the clip does not animate keep their joint's bind
        // transform; a clip that is not sampled shows the bind pose.
        for (u32 i = 0; i < job.pairCount; ++i) temp[job.pairs[2 * i]] = bindPose[job.pairs[2 * i + 1]];
        const bool sampled = job.kind == SkeletalAnimation::kKind_Compressed;
        if (sampled) {
          if (tempWeights != nullptr) std::memset(tempWeights, 0, sizeof(f32) * tempMorphs);
          u32 limit = job.pairCount != 0 ? 1u + job.pairs[2 * (job.pairCount - 1) + 1] : 0;
          // The padding entries of the lists must not reach past the
          // temporary pose.
          if (limit > tempJoints) limit = tempJoints;
          // The limit is passed as a byte. A last pair aimed at joint 255 gives 256, which would
          // wrap to 0 without this cap.
          if (limit > 255) limit = 255;
          const u8* header = job.regionAddress + (job.regionWord & 0xFF);
          SampleCompressed(header, temp, tempWeights, static_cast<u8>(limit),
                           static_cast<u8>(job.morphChannelCount + 1u > 255 ? 255 : job.morphChannelCount + 1u),
                           job.time, job.blockOverride);
          if (morphs) {
            for (u32 k = 0; k < job.morphChannelCount; ++k) {
              const f32 v = tempWeights[k] * job.morphFactor;
              f32& slot = outMorphs[job.morphMap[k]];
              // Morphs are not summed: the value of largest magnitude wins and a tie goes to the
              // later job, so 0.3 followed by -0.5 leaves -0.5.
              if (std::fabs(v) >= std::fabs(slot)) slot = v;
            }
          }
        }
        AccumulateWeightedPose(outPose, temp, job.pairs, job.weights, job.pairCount);
      }
    }
    if (tempWeights != nullptr) ScratchFree(tempWeights);
    if (temp != nullptr) ScratchFree(temp);
  }
  // Must come before the normalising, since it adds rotations too. Translations and scales are not
  // divided by a total here, so each joint's job weights plus its remaining weight should add up
  // to 1.
  if (remainingWeights != nullptr) AccumulateBindFill(outPose, bindPose, remainingWeights, jointCount);
  NormalizePoseRotations(outPose, jointCount);
}

u32 MixRootMotion(JointTransform& outRoot, JointTransform& outDelta, const RootMotionJob* jobs, u32 jobCount) {
  f32 remaining = 1.0f;
  JointTransform rootSum;
  JointTransform deltaSum;
  rootSum.translation = {};
  rootSum.rotation = {0, 0, 0, 0};
  rootSum.scale = {};
  deltaSum = rootSum;
  for (u32 n = 0; n < jobCount; ++n) {
    const RootMotionJob& job = jobs[n];
    // Earlier jobs have first claim on the budget: weights 0.7 and 0.6 are taken as 0.7 and 0.3,
    // and the loop then stops.
    const f32 w = job.weight < remaining ? job.weight : remaining;
    remaining -= w;
    JointTransform a, b;
    SampleCompressedRoot(job.header, job.overrideAC, a, job.timeA);
    SampleCompressedRoot(job.header, job.overrideBE, b, job.timeB);
    JointTransform d;
    if (job.loops == 0) {
      d = JointTransform::RelativeTo(b, a);
    } else {
      JointTransform c, e;
      SampleCompressedRoot(job.header, job.overrideAC, c, job.loopStart);
      SampleCompressedRoot(job.header, job.overrideBE, e, job.loopEnd);
      // The path is pieced together as A to the loop end, then loops - 1 whole passes, then the
      // loop start to B. With a loop from 0 to 1 s, A 0.8, B 0.3 and loops 2, that is 0.2 + 1 +
      // 0.3 = 1.5 s of movement.
      d = JointTransform::RelativeTo(e, a);
      if (job.loops > 1) {
        const JointTransform whole = JointTransform::RelativeTo(e, c);
        for (s32 i = 1; i < job.loops; ++i) d = JointTransform::Concatenate(d, whole);
      }
      d = JointTransform::Concatenate(d, JointTransform::RelativeTo(b, c));
    }
    ScaleTransform(b, job);
    ScaleTransform(d, job);
    for (u32 i = 0; i < 3; ++i) {
      rootSum.translation.Data()[i] += b.translation.Data()[i] * w;
      deltaSum.translation.Data()[i] += d.translation.Data()[i] * w;
    }
    AddRotation(rootSum.rotation, b.rotation, w);
    AddRotation(deltaSum.rotation, d.rotation, w);
    if (remaining <= 0) break;
  }
  // A weight of 1 leaves translations as summed, so a single job of weight 0.4 moves 40 percent of
  // its way but turns fully, its rotation being normalised. With no jobs the rotations become the
  // identity and the flags stay 0.
  NormalizeBlendedTransform(rootSum, 1.0f);
  NormalizeBlendedTransform(deltaSum, 1.0f);
  outRoot.translation = {rootSum.translation.x, rootSum.translation.y, rootSum.translation.z, 0.0f};
  outRoot.rotation = rootSum.rotation;
  outDelta.translation = {deltaSum.translation.x, deltaSum.translation.y, deltaSum.translation.z, 0.0f};
  outDelta.rotation = deltaSum.rotation;
  u32 flags = 0;
  const quat& r = deltaSum.rotation;
  // The vector part's length is the sine of half the angle, so turns under about 0.36 degrees
  // leave the flag clear, though outDelta still carries them.
  if (r.x * r.x + r.y * r.y + r.z * r.z >= kMixZeroWeight) flags |= kRMF_Rotation;
  const vec4& t = deltaSum.translation;
  if (std::fabs(t.x) >= kMixZeroWeight || std::fabs(t.y) >= kMixZeroWeight || std::fabs(t.z) >= kMixZeroWeight)
    flags |= kRMF_Translation;
  return flags;
}
