// The value kinds of the small compound values: vectors, quaternions,
// colours, Euler angles, ranges and pairs, times of day, the bounding shapes
// and sound cues (the value kinds of nested records are in
// record_value_kinds.h).
//
// The mathematical values are plain: their compiled form is their bytes,
// copied whole (8 bytes for vec2, the ranges and Pair<int>; 12 for vec3,
// Euler and TimeOfDay; 16 for vec4, quat, Color and Sphere; 28 for Capsule;
// 32 for Box3; 80 for OrientedBox3). A vector-like value is written as
// "<x,y,z>"; ranges and pairs, and the shapes' outer brackets, may be given
// without their angle brackets; an OrientedBox3 is a block of its matrix and
// its extents; a time of day is one text "h:m:s". Only vectors, Euler
// angles, quaternions and ranges can equal their default; colours, pairs,
// times of day and shapes are always written.
//
// A SoundCue is written and read as its Name; it compiles into the value
// list (one SoundCue holding the Name), never the bytes.
//
// Include only in files that declare attributes (it pulls in the value
// kind templates). Threads and failures: those of the text streams (errors
// are counted there).
#pragma once

#include <cstring>

#include "core/containers/tuple.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/time/timer.h"
#include "object/reflection/type_identity.h"
#include "object/reflection/value_kind.h"
#include "object/values/sound_cue.h"

KW_TYPE_NAME(vec2, "vec2");
KW_TYPE_NAME(vec3, "vec3");
KW_TYPE_NAME(vec4, "vec4");
KW_TYPE_NAME(quat, "quat");
KW_TYPE_NAME(Color, "Color");
KW_TYPE_NAME(Euler, "Euler");
KW_TYPE_NAME(Range<f32>, "Range<float>");
KW_TYPE_NAME(Range<s32>, "Range<int>");
KW_TYPE_NAME(Pair<s32>, "Pair<int>");
KW_TYPE_NAME(TimeOfDay, "TimeOfDay");
KW_TYPE_NAME(Box3, "Box3");
KW_TYPE_NAME(Sphere, "Sphere");
KW_TYPE_NAME(Capsule, "Capsule");
KW_TYPE_NAME(OrientedBox3, "OrientedBox3");
KW_TYPE_NAME(SoundCue, "SoundCue");

// The shared part of the mathematical kinds: plain, compiled as the value's
// bytes after reading it from a zeroed start (ValueKind<T>::Start).
template <class T, u32 kBytes, bool kDefaultTest>
struct CompoundValueKind {
  static_assert(sizeof(T) == kBytes, "the compiled size of a compound value is fixed");
  static constexpr u32 kKind = 0;
  static constexpr bool kFixedSize = true;
  static constexpr bool kHasDefaultTest = kDefaultTest;

  // Every byte zero, padding included, so compiled bytes never carry
  // leftovers.
  static void Start(T& value) { std::memset(static_cast<void*>(&value), 0, sizeof(T)); }
  static bool Compile(Array<Any>&, Array<u8>& bytes, InputDataStream& stream) {
    T value;
    ValueKind<T>::Start(value);
    ValueKind<T>::Read(stream, value);
    AppendPlainBytes(bytes, value);
    return true;
  }
  static bool Apply(T& value, CompiledReader& reader) { return reader.TakePlain(value); }
  static bool Equal(const T&, const T&) { return false; }
};

template <>
struct ValueKind<vec2> : CompoundValueKind<vec2, 8, true> {
  static void Write(OutputDataStream& stream, const vec2& value);
  static void Read(InputDataStream& stream, vec2& value);
  static bool Equal(const vec2& a, const vec2& b) { return a.x == b.x && a.y == b.y; }
};
template <>
struct ValueKind<vec3> : CompoundValueKind<vec3, 12, true> {
  static void Write(OutputDataStream& stream, const vec3& value);
  static void Read(InputDataStream& stream, vec3& value);
  static bool Equal(const vec3& a, const vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};
template <>
struct ValueKind<Euler> : CompoundValueKind<Euler, 12, true> {
  static void Write(OutputDataStream& stream, const Euler& value);
  static void Read(InputDataStream& stream, Euler& value);
  static bool Equal(const Euler& a, const Euler& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};
template <>
struct ValueKind<vec4> : CompoundValueKind<vec4, 16, true> {
  static void Write(OutputDataStream& stream, const vec4& value);
  static void Read(InputDataStream& stream, vec4& value);
  static bool Equal(const vec4& a, const vec4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
  }
};
template <>
struct ValueKind<quat> : CompoundValueKind<quat, 16, true> {
  static void Write(OutputDataStream& stream, const quat& value);
  static void Read(InputDataStream& stream, quat& value);
  static bool Equal(const quat& a, const quat& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
  }
};
template <>
struct ValueKind<Color> : CompoundValueKind<Color, 16, false> {
  static void Write(OutputDataStream& stream, const Color& value);
  static void Read(InputDataStream& stream, Color& value);
};
template <>
struct ValueKind<Range<f32>> : CompoundValueKind<Range<f32>, 8, true> {
  static void Write(OutputDataStream& stream, const Range<f32>& value);
  static void Read(InputDataStream& stream, Range<f32>& value);
  static bool Equal(const Range<f32>& a, const Range<f32>& b) { return a.min == b.min && a.max == b.max; }
};
template <>
struct ValueKind<Range<s32>> : CompoundValueKind<Range<s32>, 8, true> {
  static void Write(OutputDataStream& stream, const Range<s32>& value);
  static void Read(InputDataStream& stream, Range<s32>& value);
  static bool Equal(const Range<s32>& a, const Range<s32>& b) { return a.min == b.min && a.max == b.max; }
};
template <>
struct ValueKind<Pair<s32>> : CompoundValueKind<Pair<s32>, 8, false> {
  static void Write(OutputDataStream& stream, const Pair<s32>& value);
  static void Read(InputDataStream& stream, Pair<s32>& value);
};
template <>
struct ValueKind<TimeOfDay> : CompoundValueKind<TimeOfDay, 12, false> {
  static void Write(OutputDataStream& stream, const TimeOfDay& value);
  static void Read(InputDataStream& stream, TimeOfDay& value);
};
template <>
struct ValueKind<Box3> : CompoundValueKind<Box3, 32, false> {
  static void Write(OutputDataStream& stream, const Box3& value);
  static void Read(InputDataStream& stream, Box3& value);
};
template <>
struct ValueKind<Sphere> : CompoundValueKind<Sphere, 16, false> {
  static void Write(OutputDataStream& stream, const Sphere& value);
  static void Read(InputDataStream& stream, Sphere& value);
};
template <>
struct ValueKind<Capsule> : CompoundValueKind<Capsule, 28, false> {
  static void Write(OutputDataStream& stream, const Capsule& value);
  static void Read(InputDataStream& stream, Capsule& value);
};
template <>
struct ValueKind<OrientedBox3> : CompoundValueKind<OrientedBox3, 80, false> {
  // The identity matrix with zero extents.
  static void Start(OrientedBox3& value);
  static void Write(OutputDataStream& stream, const OrientedBox3& value);
  static void Read(InputDataStream& stream, OrientedBox3& value);
};

// SoundCue: name-like; the value list holds one SoundCue per compiled cue.
template <>
struct ValueKind<SoundCue> {
  static constexpr u32 kKind = 5;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;
  static void Write(OutputDataStream& stream, const SoundCue& value);
  // Replaces the Name; a different Name also forgets the resolved event id,
  // which belonged to the old sound. The flag stays.
  static void Read(InputDataStream& stream, SoundCue& value);
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream);
  // Copies the compiled cue's Name, event id and flag.
  static bool Apply(SoundCue& value, CompiledReader& reader);
  static bool Equal(const SoundCue&, const SoundCue&) { return false; }
};
