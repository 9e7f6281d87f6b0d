// kwmesh: writes the renderer's default models as compiled loose mesh
// files ("<name>.Mesh~c": the compiled-file header and the binary "mesh"
// record as the main part), which kwpack packs into Base under
// "Renderer/Model/<name>.dae" ("Renderer/Model/SkyDome" for the dome).
//
// The models are built procedurally from fixed tables: a unit box, a
// sphere, a capsule, a cylinder and a cone (radius and half height 0.5,
// about the y axis), the sky dome (a hemisphere of radius 1), the ground
// slab (the unit box squashed to 0.001 high, its top face at 0, every face
// lit as the top one) and the standing figure (a capsule of radius 0.3 from
// 0 to 1.8, the characters' size), each one
// subset of kVERTTYPE_Mesh_Console vertices (half-float position and
// texture coordinates, packed signed 10-10-10-2 normal and tangent, white
// colours) with 16-bit triangle-list indices. The models name the material
// "Renderer/Materials/DefaultModel", the dome "Renderer/Materials/SkyDome"
// (".Mtrl" text in the pack sources). Every build writes the same bytes.
//
// Needs a graphics manager (the null device does) to build the buffers.
// Threads: one. Failures: false and a reason.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

namespace kwmesh {

constexpr u32 kModelCount = 8;
// "Box", "Sphere", "Capsule", "Cylinder", "Cone", "SkyDome", "Ground",
// "Figure".
const char* ModelName(u32 index);
// The material the model names.
const char* ModelMaterial(u32 index);

// The binary "mesh" record of a model.
bool BuildModelRecord(u32 index, std::vector<u8>* record);
// The whole compiled loose file of a model.
bool BuildCompiledModel(u32 index, std::vector<u8>* file);
// Writes every model into `folder` ("<name>.Mesh~c").
bool WriteModels(const std::string& folder, std::string* error);

// The sample props' and characters' models, described in
// data/MeshSources ("<file>.shape", shape_source.h): houses (near and far),
// trees (near and far), a lantern post, the gate, a fence, a crate, a
// pumpkin, the apple-bobbing bucket, the three characters' skinned bodies
// on the sample rig (Vessa, Corrum, a villager), the mailbox, the
// trick-or-treat door, the smashable pumpkin and the cutscene's lamp. Written as
// "<file>.Mesh~c", packed under the name the description gives, with one
// subset per material: props in kVERTTYPE_Mesh_Console vertices, the
// bodies in kVERTTYPE_Skin_Console ones (positions normalised into the
// draw box, four joints and weights each, the rig's joints as palette).
constexpr u32 kShapeCount = 17;
const char* ShapeFile(u32 index);
bool BuildCompiledShape(const std::string& dataFolder, u32 index, std::vector<u8>* file, std::string* error);
// Writes every described model into `folder`.
bool WriteShapes(const std::string& dataFolder, const std::string& folder, std::string* error);

// The sample level's mesh sets, two levels of detail each: the houses, the
// trees, the characters, the street's ground (the ground slab; kVT_Landmark)
// and the props the level places. Written as the stored "MeshSet" text
// ("<file>.MshSt"), which kwpack packs under the set's name: the level
// cache, bounds and flags computed from the models' munge-time data, so
// that loading touches no mesh.
constexpr u32 kMeshSetCount = 16;
// "Props/Suburbs/House", "Props/Suburbs/Tree", "Characters/Vessa/Vessa",
// "Props/Suburbs/Ground", then the other characters and the props.
const char* MeshSetName(u32 index);
// "House", "Tree", "Vessa", "Ground", ...
const char* MeshSetFile(u32 index);
bool BuildMeshSetText(const std::string& dataFolder, u32 index, std::string* text, std::string* error = nullptr);
// Writes every set into `folder` ("<file>.MshSt").
bool WriteMeshSets(const std::string& dataFolder, const std::string& folder, std::string* error);

// IEEE half of a float (round to nearest even; no denormal inputs here).
u16 HalfOf(f32 value);
// A unit vector as signed normalised 10-10-10 with w 1.
u32 PackNormal(f32 x, f32 y, f32 z);

}  // namespace kwmesh
