// SkeletalAnimation: the sampled motion of one animation resource, as the
// blend nodes and the pose jobs see it: joint channels (translation,
// rotation, scale), morph-weight channels and a root track from which root
// motion is derived. Two forms implement it: the uncompressed clip (plain
// keys with explicit times, uncompressed_clip.h) and the compressed clip
// image played in place (compressed_clip.h).
//
// Ownership: a clip belongs to the animation resource that read it and is
// destroyed with it (delete). Clips are immutable once loaded, so any number
// of threads may sample one at once. Failures: sampling has none (times out
// of range clamp, channel requests beyond the clip are limited to it); the
// readers answer null.
#pragma once

#include "core/math/mat4.h"
#include "core/memory/memory.h"
#include "core/types.h"

class EndianStream;

// The transfer region of a clip: `length` bytes from `address` (aligned to
// the region's alignment) hold all the clip's data, which starts `offset`
// bytes into it.
struct AnimDataRegion {
  const u8* address = nullptr;
  u32 length = 0;
  u8 offset = 0;
};

class SkeletalAnimation {
public:
  enum Kind : u32 {
    kKind_Uncompressed = 0,
    kKind_Compressed = 1,
  };

  explicit SkeletalAnimation(u32 kind) : m_kind(kind) {}
  virtual ~SkeletalAnimation() = default;
  SkeletalAnimation(const SkeletalAnimation&) = delete;
  SkeletalAnimation& operator=(const SkeletalAnimation&) = delete;

  u32 GetKind() const { return m_kind; }
  // Clips come from the engine allocator (tag 24) and go back to it.
  static void operator delete(void* block) { MemDelete(block); }

  virtual bool HasRootMotion() const = 0;
  virtual s32 GetJointChannelCount() const = 0;
  virtual s32 GetMorphChannelCount() const = 0;
  virtual f32 GetDuration() const = 0;
  // Channels [0, jointCount) of the clip into pose[0 .. jointCount - 1];
  // joints no channel writes keep what the caller put there.
  virtual void SamplePose(JointTransform* pose, f32 time, u32 jointCount) const = 0;
  virtual void SampleMorphWeights(f32* weights, f32 time, u32 morphCount) const = 0;
  // The root's translation and rotation from `fromTime` to `toTime` with
  // `loops` whole loops between (negative: played backwards); the scale of
  // `out` is 1. The base answers the identity.
  virtual JointTransform& GetRootMotionDelta(JointTransform& out, f32 fromTime, f32 toTime, s32 loops) const;
  virtual bool GetDataRegion(AnimDataRegion& out) const = 0;
  virtual bool ReservedQuery() const { return false; }
  // Into the binary resource; the base writes the kind word only.
  virtual void Write(EndianStream& controlWriter, EndianStream& dataWriter) const;

protected:
  // Shared by both forms: the root delta from a root sampler.
  template <class SampleRoot>
  static JointTransform& RootMotionDelta(JointTransform& out, f32 a, f32 b, s32 loops, f32 duration,
                                         const SampleRoot& sampleRoot);

private:
  u32 m_kind;
};

template <class SampleRoot>
JointTransform& SkeletalAnimation::RootMotionDelta(JointTransform& out, f32 a, f32 b, s32 loops, f32 duration,
                                                   const SampleRoot& sampleRoot) {
  out = JointTransform();
  const JointTransform at = sampleRoot(a);
  JointTransform bt = sampleRoot(b);
  if (loops != 0) {
    const JointTransform end = sampleRoot(duration);
    const s64 times = loops > 0 ? s64(loops) : -s64(loops);
    for (s64 i = 0; i < times; ++i)
      bt = loops > 0 ? JointTransform::Concatenate(end, bt) : JointTransform::RelativeTo(bt, end);
  }
  const JointTransform d = JointTransform::RelativeTo(bt, at);
  out.translation = d.translation;
  out.rotation = d.rotation;
  return out;
}
