// Text forms of the math values in the engine text format: tuples
// "<x,y,z>" for vectors and quaternions, "<" and 16 floats ">" for matrices.
//
// The vector and matrix readers require both angle brackets (a missing one
// is a counted error of the stream); the pair and range readers and
// the shape readers accept their outer brackets missing. A missing or malformed
// component is a counted error and reads as 0; reading never aborts (see
// data_stream.h). Same threading rules as the stream.
#pragma once

#include "core/containers/tuple.h"
#include "core/math/vector.h"
#include "core/types.h"

class InputDataStream;
class OutputDataStream;
struct quat;
struct mat4;
struct OrientedBox3;
struct Capsule;
struct Box3;
struct Sphere;

void WriteVec2(OutputDataStream& out, const vec2& v);
void WriteVec3(OutputDataStream& out, const vec3& v);
void WriteVec4(OutputDataStream& out, const vec4& v);
void WriteVec4(OutputDataStream& out, const quat& q);
void WriteMat4(OutputDataStream& out, const mat4& m);
void WritePair(OutputDataStream& out, const Pair<s32>& p);
void WriteRange(OutputDataStream& out, const Range<s32>& r);
void WriteRange(OutputDataStream& out, const Range<f32>& r);
// "<" min, max ">", "<" centre, radius ">" and "<" a, b, radius ">": the
// outer brackets are always written.
void WriteBox3(OutputDataStream& out, const Box3& box);
void WriteSphere(OutputDataStream& out, const Sphere& sphere);
void WriteCapsule(OutputDataStream& out, const Capsule& capsule);
// A block without a name: "{", the matrix, the half extents, "}".
void WriteOrientedBox3(OutputDataStream& out, const OrientedBox3& box);

void ReadVec2(InputDataStream& in, vec2& v);
void ReadVec3(InputDataStream& in, vec3& v);
void ReadVec4(InputDataStream& in, vec4& v);
void ReadVec4(InputDataStream& in, quat& q);
void ReadMat4(InputDataStream& in, mat4& m);
void ReadPair(InputDataStream& in, Pair<s32>& p);
void ReadRange(InputDataStream& in, Range<s32>& r);
void ReadRange(InputDataStream& in, Range<f32>& r);
// A block (its class name, if any, is ignored) holding the matrix and the
// half extents.
void ReadOrientedBox3(InputDataStream& in, OrientedBox3& box);
// "<" a, b, radius ">", the outer brackets optional (a capsule without
// them is told apart by the single "<" it starts with).
void ReadCapsule(InputDataStream& in, Capsule& capsule);
// The box's and the sphere's outer brackets are optional in the same way;
// the brackets of their points are required.
void ReadBox3(InputDataStream& in, Box3& box);
void ReadSphere(InputDataStream& in, Sphere& sphere);
