/*
 * Connects each compound value type to the text function that writes or reads it. The plain kinds
 * have only their text side here: the shared template's Compile calls Start and then Read, and
 * appends the resulting bytes, which Apply later takes back. SoundCue goes another way, travelling
 * as one entry in the value list, so its Compile and Apply are written out here and must stay
 * matched. Types without a text form of their own pass through a temporary vector.
 */
#include "object/values/compound_value_kinds.h"

#include "core/math/math_text.h"
#include "core/text/data_stream.h"
#include "core/text/time_of_day_text.h"

void ValueKind<vec2>::Write(OutputDataStream& stream, const vec2& value) { WriteVec2(stream, value); }
void ValueKind<vec2>::Read(InputDataStream& stream, vec2& value) { ReadVec2(stream, value); }

void ValueKind<vec3>::Write(OutputDataStream& stream, const vec3& value) { WriteVec3(stream, value); }
void ValueKind<vec3>::Read(InputDataStream& stream, vec3& value) { ReadVec3(stream, value); }

// Euler angles and colours share the vector forms.
void ValueKind<Euler>::Write(OutputDataStream& stream, const Euler& value) {
  WriteVec3(stream, vec3(value.x, value.y, value.z));
}
void ValueKind<Euler>::Read(InputDataStream& stream, Euler& value) {
  // The temporary starts from the current value, so any component that ReadVec3 leaves alone keeps
  // what it had.
  vec3 v(value.x, value.y, value.z);
  ReadVec3(stream, v);
  value = Euler(v.x, v.y, v.z);
}

void ValueKind<vec4>::Write(OutputDataStream& stream, const vec4& value) { WriteVec4(stream, value); }
void ValueKind<vec4>::Read(InputDataStream& stream, vec4& value) { ReadVec4(stream, value); }

void ValueKind<quat>::Write(OutputDataStream& stream, const quat& value) { WriteVec4(stream, value); }
void ValueKind<quat>::Read(InputDataStream& stream, quat& value) { ReadVec4(stream, value); }

void ValueKind<Color>::Write(OutputDataStream& stream, const Color& value) {
  // Channels map in the order r, g, b, a to x, y, z, w; Read must undo exactly this order.
  WriteVec4(stream, vec4(value.r, value.g, value.b, value.a));
}
void ValueKind<Color>::Read(InputDataStream& stream, Color& value) {
  // Seeded with the current colour, for the same reason as the Euler temporary.
  vec4 v(value.r, value.g, value.b, value.a);
  ReadVec4(stream, v);
  value.r = v.x;
  value.g = v.y;
  value.b = v.z;
  value.a = v.w;
}

void ValueKind<Range<f32>>::Write(OutputDataStream& stream, const Range<f32>& value) {
  WriteRange(stream, value);
}
void ValueKind<Range<f32>>::Read(InputDataStream& stream, Range<f32>& value) { ReadRange(stream, value); }

void ValueKind<Range<s32>>::Write(OutputDataStream& stream, const Range<s32>& value) {
  WriteRange(stream, value);
}
void ValueKind<Range<s32>>::Read(InputDataStream& stream, Range<s32>& value) { ReadRange(stream, value); }

void ValueKind<Pair<s32>>::Write(OutputDataStream& stream, const Pair<s32>& value) { WritePair(stream, value); }
void ValueKind<Pair<s32>>::Read(InputDataStream& stream, Pair<s32>& value) { ReadPair(stream, value); }

void ValueKind<TimeOfDay>::Write(OutputDataStream& stream, const TimeOfDay& value) {
  WriteTimeOfDay(stream, value);
}
// The result is returned rather than filled in, so the old time is replaced whole whatever the
// text held.
void ValueKind<TimeOfDay>::Read(InputDataStream& stream, TimeOfDay& value) { value = ReadTimeOfDay(stream); }

void ValueKind<Box3>::Write(OutputDataStream& stream, const Box3& value) { WriteBox3(stream, value); }
void ValueKind<Box3>::Read(InputDataStream& stream, Box3& value) { ReadBox3(stream, value); }

void ValueKind<Sphere>::Write(OutputDataStream& stream, const Sphere& value) { WriteSphere(stream, value); }
void ValueKind<Sphere>::Read(InputDataStream& stream, Sphere& value) { ReadSphere(stream, value); }

void ValueKind<Capsule>::Write(OutputDataStream& stream, const Capsule& value) { WriteCapsule(stream, value); }
void ValueKind<Capsule>::Read(InputDataStream& stream, Capsule& value) { ReadCapsule(stream, value); }

// Hides the template's all-zero Start. Compile names ValueKind<T>::Start, so it picks this version
// and reading begins from a usable transform instead of a zero matrix.
void ValueKind<OrientedBox3>::Start(OrientedBox3& value) {
  // Clearing every byte first matters because the compiled form is the raw bytes, padding
  // included.
  std::memset(static_cast<void*>(&value), 0, sizeof(value));
  value.transform = mat4::Identity();
}
void ValueKind<OrientedBox3>::Write(OutputDataStream& stream, const OrientedBox3& value) {
  WriteOrientedBox3(stream, value);
}
void ValueKind<OrientedBox3>::Read(InputDataStream& stream, OrientedBox3& value) {
  ReadOrientedBox3(stream, value);
}

void ValueKind<SoundCue>::Write(OutputDataStream& stream, const SoundCue& value) {
  stream.WriteName(value.Name);
}

void ValueKind<SoundCue>::Read(InputDataStream& stream, SoundCue& value) {
  ::Name name;
  stream.ReadName(name);
  // Reading the same Name again returns early, so an event id that was already resolved survives.
  if (name == value.Name) return;
  value.Name = name;
  // -1 stands for an id not yet resolved.
  value.EventId = -1;
}

// Adds exactly one value and leaves the byte array alone; Apply takes exactly one, which keeps
// later fields in step. Only the Name comes from the text, and the cue's other fields stay as
// SoundCue's construction sets them.
bool ValueKind<SoundCue>::Compile(Array<Any>& values, Array<u8>&, InputDataStream& stream) {
  SoundCue cue;
  stream.ReadName(cue.Name);
  values.PushBack(Any::From<SoundCue>(cue));
  return true;
}

bool ValueKind<SoundCue>::Apply(SoundCue& value, CompiledReader& reader) {
  // Takes the next entry from the value list, so fields must be applied in the order they were
  // compiled.
  const Any* compiled = reader.TakeValue();
  if (compiled == nullptr) return false;
  // The entry must hold exactly a SoundCue. Both checks come before the first assignment, so a
  // false result leaves the target unchanged.
  const SoundCue* cue = compiled->GetExact<SoundCue>();
  if (cue == nullptr) return false;
  value.Name = cue->Name;
  // Unlike Read, this replaces the id even when the Name is the same, so an id resolved earlier in
  // the target is overwritten by the compiled one.
  value.EventId = cue->EventId;
  value.DirectSound = cue->DirectSound;
  return true;
}
