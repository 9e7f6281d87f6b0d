#include "core/math/math_text.h"

#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/text/data_stream.h"
#include "core/text/name.h"

namespace {

void WriteFloats(OutputDataStream& out, const f32* values, int count) {
  out.WriteToken(kTOKEN_TupleOpen);
  for (int i = 0; i < count; ++i) out.WriteF32(values[i]);
  out.WriteToken(kTOKEN_TupleClose);
}

// Whether the next character after white space is the tuple's ">": the
// reader would take a closer in place of a number silently.
const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  return p;
}

bool TupleEndsHere(InputDataStream& in) {
  const char* end = in.GetStart() + in.GetSize();
  const char* p = SkipBlanks(in.GetStart() + in.GetPosition(), end);
  return p < end && *p == kDataStreamTokens[kTOKEN_TupleClose];
}

// Whether "<" comes next and another "<" right after it: a shape's own
// bracket, as opposed to the first bracket of its first point.
bool OuterBracketHere(InputDataStream& in) {
  const char open = kDataStreamTokens[kTOKEN_TupleOpen];
  const char* end = in.GetStart() + in.GetSize();
  const char* p = SkipBlanks(in.GetStart() + in.GetPosition(), end);
  if (p == end || *p != open) return false;
  p = SkipBlanks(p + 1, end);
  return p < end && *p == open;
}

void ReadFloats(InputDataStream& in, f32* values, int count, bool bracketsOptional) {
  const bool bracketed = in.ExpectToken(kTOKEN_TupleOpen, bracketsOptional);
  for (int i = 0; i < count; ++i) {
    if (bracketed && TupleEndsHere(in)) {
      // A component is missing: a counted error (the "," that should have
      // come before one more number), and the missing ones read as 0.
      in.ExpectToken(kTOKEN_Comma);
      for (; i < count; ++i) values[i] = 0;
      break;
    }
    in.ReadF32(values[i]);
  }
  in.ExpectToken(kTOKEN_TupleClose, bracketsOptional);
}

void WriteIntegers(OutputDataStream& out, s32 a, s32 b) {
  out.WriteToken(kTOKEN_TupleOpen);
  out.WriteS32(a);
  out.WriteS32(b);
  out.WriteToken(kTOKEN_TupleClose);
}

void ReadIntegers(InputDataStream& in, s32& a, s32& b) {
  in.ExpectToken(kTOKEN_TupleOpen, true);
  in.ReadS32(a);
  in.ReadS32(b);
  in.ExpectToken(kTOKEN_TupleClose, true);
}

}  // namespace

void WriteVec2(OutputDataStream& out, const vec2& v) { WriteFloats(out, &v.x, 2); }
void WriteVec3(OutputDataStream& out, const vec3& v) { WriteFloats(out, &v.x, 3); }
void WriteVec4(OutputDataStream& out, const vec4& v) { WriteFloats(out, &v.x, 4); }
void WriteVec4(OutputDataStream& out, const quat& q) { WriteFloats(out, &q.x, 4); }
void WriteMat4(OutputDataStream& out, const mat4& m) { WriteFloats(out, m.Data(), 16); }
void WritePair(OutputDataStream& out, const Pair<s32>& p) { WriteIntegers(out, p.a, p.b); }
void WriteRange(OutputDataStream& out, const Range<s32>& r) { WriteIntegers(out, r.min, r.max); }
void WriteRange(OutputDataStream& out, const Range<f32>& r) {
  const f32 values[2] = {r.min, r.max};
  WriteFloats(out, values, 2);
}

void ReadVec2(InputDataStream& in, vec2& v) { ReadFloats(in, &v.x, 2, false); }
void ReadVec3(InputDataStream& in, vec3& v) { ReadFloats(in, &v.x, 3, false); }
void ReadVec4(InputDataStream& in, vec4& v) { ReadFloats(in, &v.x, 4, false); }
void ReadVec4(InputDataStream& in, quat& q) { ReadFloats(in, &q.x, 4, false); }
void ReadMat4(InputDataStream& in, mat4& m) { ReadFloats(in, m.Data(), 16, false); }
void ReadPair(InputDataStream& in, Pair<s32>& p) { ReadIntegers(in, p.a, p.b); }
void ReadRange(InputDataStream& in, Range<s32>& r) { ReadIntegers(in, r.min, r.max); }
void ReadRange(InputDataStream& in, Range<f32>& r) {
  f32 values[2];
  ReadFloats(in, values, 2, true);
  r.min = values[0];
  r.max = values[1];
}

void ReadOrientedBox3(InputDataStream& in, OrientedBox3& box) {
  // The block's class name, if any, is read and dropped.
  (void)in.BeginBlock();
  ReadMat4(in, box.transform);
  ReadVec3(in, box.halfExtents);
  in.EndBlock();
}

void ReadCapsule(InputDataStream& in, Capsule& capsule) {
  // Without its own brackets the capsule starts with a's "<", which must not
  // be taken for the capsule's; and then no ">" of an enclosing tuple may be
  // taken for the capsule's either.
  const bool bracketed = OuterBracketHere(in) && in.ExpectToken(kTOKEN_TupleOpen, true);
  ReadVec3(in, capsule.a);
  ReadVec3(in, capsule.b);
  in.ReadF32(capsule.radius);
  if (bracketed) in.ExpectToken(kTOKEN_TupleClose, true);
}

void WriteBox3(OutputDataStream& out, const Box3& box) {
  out.WriteToken(kTOKEN_TupleOpen);
  WriteVec3(out, box.min);
  WriteVec3(out, box.max);
  out.WriteToken(kTOKEN_TupleClose);
}

void WriteSphere(OutputDataStream& out, const Sphere& sphere) {
  out.WriteToken(kTOKEN_TupleOpen);
  WriteVec3(out, sphere.centre);
  out.WriteF32(sphere.radius);
  out.WriteToken(kTOKEN_TupleClose);
}

void WriteCapsule(OutputDataStream& out, const Capsule& capsule) {
  out.WriteToken(kTOKEN_TupleOpen);
  WriteVec3(out, capsule.a);
  WriteVec3(out, capsule.b);
  out.WriteF32(capsule.radius);
  out.WriteToken(kTOKEN_TupleClose);
}

void WriteOrientedBox3(OutputDataStream& out, const OrientedBox3& box) {
  out.BeginBlock(nullptr);
  WriteMat4(out, box.transform);
  WriteVec3(out, box.halfExtents);
  out.EndBlock();
}

void ReadBox3(InputDataStream& in, Box3& box) {
  const bool bracketed = OuterBracketHere(in) && in.ExpectToken(kTOKEN_TupleOpen, true);
  ReadVec3(in, box.min);
  ReadVec3(in, box.max);
  if (bracketed) in.ExpectToken(kTOKEN_TupleClose, true);
}

void ReadSphere(InputDataStream& in, Sphere& sphere) {
  const bool bracketed = OuterBracketHere(in) && in.ExpectToken(kTOKEN_TupleOpen, true);
  ReadVec3(in, sphere.centre);
  in.ReadF32(sphere.radius);
  if (bracketed) in.ExpectToken(kTOKEN_TupleClose, true);
}
