// UncompressedSkeletalAnimation: a clip of plain keyframe arrays with
// explicit times (kind 0), and its binary body.
//
// Sampling a track: no key leaves the output as it was; inside the first
// interval [key i, key i + 1] that holds the time the two keys blend
// (linear, or quat::Slerp for rotations); otherwise (before the first key,
// after the last, or a single key) the last key's value.
//
// Body (after the kind word, every word in the stream's byte order): tag
// 0x75637361, duration, a float and a word carried along, the joint tracks
// (count; each: name, value, rotation keys of 20 bytes, scale keys of 16,
// translation keys of 16), the morph tracks (count; each: name, value,
// keys of 8 bytes), the root track (a joint track without count), the
// events (count; each: time and the event as object text, attribute mask
// 4, or the text stream's null form), the pairs (count, 8 bytes each), the
// linked resource's name and tag 0x61736375. Strings are a u32 length
// counting the terminator (0 for none); key arrays are raw bytes.
//
// Ownership: the clip owns its arrays, names and event objects (tag 24
// "Anim Data"). Threads: immutable once read; any number of threads may
// sample it. Failures: the reader answers null for a wrong tag, a count or
// string larger than the bytes left, or a short read, freeing what it read.
#pragma once

#include "anim/clip/skeletal_animation.h"
#include "anim/resource/anim_event.h"
#include "core/containers/array.h"
#include "core/text/name.h"

struct RotationKey {
  f32 x, y, z, w;
  f32 time;
};
struct VectorKey {
  f32 x, y, z;
  f32 time;
};
struct FloatKey {
  f32 value;
  f32 time;
};

struct JointTrack {
  Name name;
  f32 value = 0;
  Array<RotationKey> rotationKeys{kMEMTAG_AnimData};
  Array<VectorKey> translationKeys{kMEMTAG_AnimData};
  Array<VectorKey> scaleKeys{kMEMTAG_AnimData};
};

struct MorphTrack {
  Name name;
  f32 value = 0;
  Array<FloatKey> keys{kMEMTAG_AnimData};
};

// Names and arrays survive a byte copy, so their records do too.
template <>
struct IsRelocatable<JointTrack> : std::true_type {};
template <>
struct IsRelocatable<MorphTrack> : std::true_type {};

struct ClipPair {
  u32 first = 0;
  u32 second = 0;
};

// The samplers of one track (no key: `value` unchanged).
void SampleVectorTrack(const Array<VectorKey>& keys, f32 t, vec4& value);
void SampleFloatTrack(const Array<FloatKey>& keys, f32 t, f32& value);
void SampleRotationTrack(const Array<RotationKey>& keys, f32 t, quat& value);

class UncompressedSkeletalAnimation : public SkeletalAnimation {
public:
  UncompressedSkeletalAnimation() : SkeletalAnimation(kKind_Uncompressed) {}
  ~UncompressedSkeletalAnimation() override;

  bool HasRootMotion() const override;
  s32 GetJointChannelCount() const override { return static_cast<s32>(jointTracks.Count()); }
  s32 GetMorphChannelCount() const override { return static_cast<s32>(morphTracks.Count()); }
  f32 GetDuration() const override { return duration; }
  void SamplePose(JointTransform* pose, f32 time, u32 jointCount) const override;
  void SampleMorphWeights(f32* weights, f32 time, u32 morphCount) const override;
  JointTransform& GetRootMotionDelta(JointTransform& out, f32 fromTime, f32 toTime, s32 loops) const override;
  bool GetDataRegion(AnimDataRegion&) const override { return false; }
  bool ReservedQuery() const override { return false; }
  // The kind word 0 and the body, all on the control writer.
  void Write(EndianStream& controlWriter, EndianStream& dataWriter) const override;

  // The root track at `time`, starting from the identity.
  JointTransform SampleRoot(f32 time) const;

  f32 duration = 0;
  f32 secondValue = 0;
  u32 thirdValue = 0;
  Array<JointTrack> jointTracks{kMEMTAG_AnimData};
  Array<MorphTrack> morphTracks{kMEMTAG_AnimData};
  JointTrack rootTrack;
  // The clip owns the event objects (null for an entry without one).
  Array<AnimEventKey> events{kMEMTAG_AnimData};
  Array<ClipPair> pairs{kMEMTAG_AnimData};
  // The linked animation resource, by name (empty: none).
  Name linkedResource;
};

// The body after the kind word; null on failure (see above).
UncompressedSkeletalAnimation* ReadUncompressedClip(EndianStream& controlReader);
