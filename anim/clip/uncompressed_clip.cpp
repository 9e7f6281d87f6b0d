/*
 * Samples keyframe tracks and moves a whole clip to and from its binary body. Sampling passes
 * through one interval search, to which each key type hands its own set and blend steps. Reading
 * runs through a helper whose failure flag stays set once raised: later counts come back as 0, the
 * loops stop, and a check at the end decides whether the clip is returned or deleted. Writer and
 * reader handle the fields in the same order, so a change to one needs the other changed too.
 */
#include "anim/clip/uncompressed_clip.h"

#include <cstring>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_object.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"

namespace {

constexpr u32 kStartTag = 0x75637361;  // "ascu" in a little-endian file
constexpr u32 kEndTag = 0x61736375;    // "ucsa"
constexpr u32 kTrackNameMax = 255;
// Also sizes the buffer in Reader::String, so no caller may pass a larger maximum; the extra byte
// there is the terminator.
constexpr u32 kLinkedNameMax = 259;
// Keys read per transfer when the stream cannot tell how much it holds.
constexpr u32 kKeyChunk = 4096;
// Most records of one list, for streams that cannot tell their size.
constexpr u32 kMaxRecords = 1u << 20;

// Interval search shared by the three samplers.
template <class Key, class Value, class Set, class Blend>
void SampleTrack(const Array<Key>& keys, f32 t, Value& value, const Set& set, const Blend& blend) {
  const u32 n = keys.Count();
  if (n == 0) return;
  // Writing the bound as i + 1 < n keeps a single key out of the loop, so it goes straight to the
  // last-key fallback. With keys at 0, 1 and 3 and t = 2, the second interval matches and blends
  // at (2 - 1) / (3 - 1) = 0.5; t = 5 matches none and takes the key at 3.
  for (u32 i = 0; i + 1 < n; ++i) {
    const Key& a = keys[i];
    const Key& b = keys[i + 1];
    if (a.time <= t && t <= b.time) {
      blend(a, b, (t - a.time) / (b.time - a.time), value);
      return;
    }
  }
  set(keys[n - 1], value);
}

class Reader {
public:
  explicit Reader(EndianStream& stream) : m_stream(stream) {}

  bool Failed() const { return m_failed || m_stream.GetFile().HasError(); }

  u32 U32() {
    u32 v = 0;
    if (m_stream.ReadU32(v) != 1) m_failed = true;
    return v;
  }
  f32 F32() {
    f32 v = 0;
    if (m_stream.ReadF32(v) != 1) m_failed = true;
    return v;
  }
  // A count of records of at least `minimum` bytes each, refused when the
  // stream cannot hold that many.
  u32 Count(u32 minimum) {
    const u32 count = U32();
    const s64 left = m_stream.GetFile().Remaining();
    // The product is taken in 64 bits: 214748365 records of 20 bytes would wrap to 4 in 32 bits
    // and pass the test. A negative Remaining means the size is unknown, and then only kMaxRecords
    // bounds the count.
    if (left >= 0 && u64(count) * minimum > u64(left)) m_failed = true;
    if (count > kMaxRecords) m_failed = true;
    // Zero on failure lets callers size arrays and run their loops without a test of their own.
    return Failed() ? 0 : count;
  }
  Name String(u32 maximum) {
    char buffer[kLinkedNameMax + 1];
    if (m_stream.ReadString(maximum + 1, buffer) < 0) m_failed = true;
    if (Failed() || buffer[0] == '\0') return Name();
    return Name::Intern(buffer);
  }
  template <class Key>
  void Keys(Array<Key>& keys) {
    const u32 count = Count(sizeof(Key));
    // Growing the array chunk by chunk keeps a false count from claiming all its memory up front;
    // 10000 keys arrive as 4096, 4096 and 1808.
    for (u32 done = 0; done < count && !Failed();) {
      const u32 step = count - done < kKeyChunk ? count - done : kKeyChunk;
      keys.SetCount(done + step);
      // A size short of the request means the growth failed; Transfer would then write past the
      // end of the array.
      if (keys.Count() != done + step) {
        m_failed = true;
        return;
      }
      const u32 bytes = step * u32(sizeof(Key));
      if (m_stream.Transfer(keys.Data() + done, bytes) != bytes) m_failed = true;
      done += step;
    }
  }
  void Track(JointTrack& track) {
    track.name = String(kTrackNameMax);
    track.value = F32();
    Keys(track.rotationKeys);
    Keys(track.scaleKeys);
    Keys(track.translationKeys);
  }
  AnimEvent* Event() {
    u32 length = 0;
    u8* text = m_stream.ReadAllocated(&length);
    if (text == nullptr) return nullptr;
    RTTIObject* object = nullptr;
    {
      // strnlen stops at the terminator or at the stored length, so text without a terminator is
      // not read past its block.
      TextInputDataStream input(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<char*>(text), length));
      if (!input.AtEnd() && !input.ReadNull()) ReadObjectOfType(input, object, AnimEvent::GetStaticType());
    }
    MemDelete(text);
    return static_cast<AnimEvent*>(object);
  }

private:
  EndianStream& m_stream;
  bool m_failed = false;
};

template <class Key>
void WriteKeys(EndianStream& out, const Array<Key>& keys) {
  out.WriteU32(keys.Count());
  for (const Key& key : keys) {
    // Copying a key into words lets each one go through WriteF32 in the stream's byte order; a
    // RotationKey gives five, a FloatKey two.
    f32 words[sizeof(Key) / 4];
    std::memcpy(words, &key, sizeof words);
    for (f32 w : words) out.WriteF32(w);
  }
}

void WriteTrack(EndianStream& out, const JointTrack& track) {
  out.WriteString(track.name.IsEmpty() ? nullptr : track.name.Text());
  out.WriteF32(track.value);
  WriteKeys(out, track.rotationKeys);
  WriteKeys(out, track.scaleKeys);
  WriteKeys(out, track.translationKeys);
}

}  // namespace

// Leaves w alone in every case, so the caller's fourth component survives sampling.
void SampleVectorTrack(const Array<VectorKey>& keys, f32 t, vec4& value) {
  SampleTrack(
      keys, t, value, [](const VectorKey& k, vec4& v) { v.x = k.x, v.y = k.y, v.z = k.z; },
      [](const VectorKey& a, const VectorKey& b, f32 u, vec4& v) {
        // Between x = 2 at time 1 and x = 6 at time 3, t = 1.5 gives u = 0.25 and 2 * 0.75 + 6 *
        // 0.25 = 3.
        v.x = a.x * (1.0f - u) + b.x * u;
        v.y = a.y * (1.0f - u) + b.y * u;
        v.z = a.z * (1.0f - u) + b.z * u;
      });
}

void SampleFloatTrack(const Array<FloatKey>& keys, f32 t, f32& value) {
  SampleTrack(
      keys, t, value, [](const FloatKey& k, f32& v) { v = k.value; },
      [](const FloatKey& a, const FloatKey& b, f32 u, f32& v) { v = a.value * (1.0f - u) + b.value * u; });
}

void SampleRotationTrack(const Array<RotationKey>& keys, f32 t, quat& value) {
  SampleTrack(
      keys, t, value, [](const RotationKey& k, quat& v) { v = quat(k.x, k.y, k.z, k.w); },
      [](const RotationKey& a, const RotationKey& b, f32 u, quat& v) {
        v = quat::Slerp(quat(a.x, a.y, a.z, a.w), quat(b.x, b.y, b.z, b.w), u);
      });
}

UncompressedSkeletalAnimation::~UncompressedSkeletalAnimation() { DeleteEventKeys(events); }

// Scale keys do not count, because a root delta carries translation and rotation only.
bool UncompressedSkeletalAnimation::HasRootMotion() const {
  return rootTrack.rotationKeys.Count() != 0 || rootTrack.translationKeys.Count() != 0;
}

void UncompressedSkeletalAnimation::SamplePose(JointTransform* pose, f32 time, u32 jointCount) const {
  const u32 n = jointCount < jointTracks.Count() ? jointCount : jointTracks.Count();
  for (u32 i = 0; i < n; ++i) {
    const JointTrack& track = jointTracks[i];
    SampleVectorTrack(track.scaleKeys, time, pose[i].scale);
    SampleVectorTrack(track.translationKeys, time, pose[i].translation);
    SampleRotationTrack(track.rotationKeys, time, pose[i].rotation);
  }
}

void UncompressedSkeletalAnimation::SampleMorphWeights(f32* weights, f32 time, u32 morphCount) const {
  const u32 n = morphCount < morphTracks.Count() ? morphCount : morphTracks.Count();
  for (u32 k = 0; k < n; ++k) SampleFloatTrack(morphTracks[k].keys, time, weights[k]);
}

JointTransform UncompressedSkeletalAnimation::SampleRoot(f32 time) const {
  JointTransform root;
  SampleVectorTrack(rootTrack.scaleKeys, time, root.scale);
  SampleVectorTrack(rootTrack.translationKeys, time, root.translation);
  SampleRotationTrack(rootTrack.rotationKeys, time, root.rotation);
  return root;
}

// Samples the root at both times and lets RootMotionDelta carry the later pose across the loops.
// For a root moving 0 to 10 along x in 2 seconds without rotation, 1.5 to 0.5 with one loop
// samples 7.5 and 2.5, adds the end pose to get 12.5, and returns 5.
JointTransform& UncompressedSkeletalAnimation::GetRootMotionDelta(JointTransform& out, f32 fromTime, f32 toTime,
                                                                  s32 loops) const {
  return RootMotionDelta(out, fromTime, toTime, loops, duration, [this](f32 t) { return SampleRoot(t); });
}

void UncompressedSkeletalAnimation::Write(EndianStream& controlWriter, EndianStream&) const {
  EndianStream& out = controlWriter;
  out.WriteU32(kKind_Uncompressed);
  out.WriteU32(kStartTag);
  out.WriteF32(duration);
  out.WriteF32(secondValue);
  out.WriteU32(thirdValue);
  out.WriteU32(jointTracks.Count());
  for (const JointTrack& track : jointTracks) WriteTrack(out, track);
  out.WriteU32(morphTracks.Count());
  for (const MorphTrack& track : morphTracks) {
    out.WriteString(track.name.IsEmpty() ? nullptr : track.name.Text());
    out.WriteF32(track.value);
    WriteKeys(out, track.keys);
  }
  WriteTrack(out, rootTrack);
  out.WriteU32(events.Count());
  for (const AnimEventKey& key : events) {
    out.WriteF32(key.Time);
    TextOutputDataStream text;
    if (key.Event != nullptr)
      WriteObjectText(text, key.Event, 0x4);
    else
      text.WriteNull();
    out.WriteString(text.GetLength() != 0 ? text.GetText() : nullptr);
  }
  out.WriteU32(pairs.Count());
  for (const ClipPair& pair : pairs) {
    out.WriteU32(pair.first);
    out.WriteU32(pair.second);
  }
  out.WriteString(linkedResource.IsEmpty() ? nullptr : linkedResource.Text());
  out.WriteU32(kEndTag);
}

UncompressedSkeletalAnimation* ReadUncompressedClip(EndianStream& controlReader) {
  void* memory = MemNew(sizeof(UncompressedSkeletalAnimation), kMEMTAG_AnimData);
  if (memory == nullptr) return nullptr;
  auto* clip = ::new (memory) UncompressedSkeletalAnimation();
  Reader in(controlReader);
  bool ok = controlReader.ExpectU32(kStartTag);
  if (ok) {
    clip->duration = in.F32();
    clip->secondValue = in.F32();
    clip->thirdValue = in.U32();
    // A joint track takes at least 20 bytes, a morph track 12, an event
    // 8, a pair 8.
    const u32 joints = in.Count(20);
    clip->jointTracks.SetCount(joints, true);
    // Bounded by the array's real size rather than the count read, so a failed allocation cannot
    // cause writes past its end; the comparison below then rejects the clip.
    for (u32 i = 0; i < clip->jointTracks.Count() && !in.Failed(); ++i) in.Track(clip->jointTracks[i]);
    const u32 morphs = in.Count(12);
    clip->morphTracks.SetCount(morphs, true);
    for (u32 i = 0; i < clip->morphTracks.Count() && !in.Failed(); ++i) {
      MorphTrack& track = clip->morphTracks[i];
      track.name = in.String(kTrackNameMax);
      track.value = in.F32();
      in.Keys(track.keys);
    }
    if (!in.Failed()) in.Track(clip->rootTrack);
    const u32 events = in.Count(8);
    clip->events.SetCount(events, true);
    for (u32 i = 0; i < clip->events.Count() && !in.Failed(); ++i) {
      clip->events[i].Time = in.F32();
      clip->events[i].Event = in.Event();
    }
    const u32 pairs = in.Count(8);
    clip->pairs.SetCount(pairs, true);
    for (u32 i = 0; i < clip->pairs.Count() && !in.Failed(); ++i) {
      clip->pairs[i].first = in.U32();
      clip->pairs[i].second = in.U32();
    }
    clip->linkedResource = in.String(kLinkedNameMax);
    // The end tag is read last and only if all else held, which catches a body whose fields
    // drifted out of step.
    ok = !in.Failed() && clip->jointTracks.Count() == joints && clip->morphTracks.Count() == morphs &&
         clip->events.Count() == events && clip->pairs.Count() == pairs && controlReader.ExpectU32(kEndTag);
  }
  if (!ok) {
    // Deleting a partly filled clip is enough, since its destructor also handles the events read
    // so far.
    delete clip;
    return nullptr;
  }
  return clip;
}
