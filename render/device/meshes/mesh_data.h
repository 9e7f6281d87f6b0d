// MeshData: munge-time mesh data (resource type "MeshMunger"): parts with
// full-precision vertices, their triangles and bone indices, and the
// measures a mesh set takes of them when it gathers its levels of detail:
// bounds, the highest bone, texel density; and MipScaleStep, the
// power-of-two step of the mip constants.
//
// Ownership: a record owns its parts (DestroyMeshData frees them all).
// Threads: any; the measures are pure functions.
// Failures: none; empty data measures as the inverted box, bone -1 and
// the largest float for density.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/bounds.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "render/device/meshes/mesh.h"

class Material;

// A kVERTTYPE_Munge vertex as stored (96 bytes).
struct MungeVertex {
  f32 position[3];
  f32 normal[3];
  f32 tangent[3];
  f32 uv0[4];
  f32 uv1[4];
  u32 colour0;
  u32 colour1;
  u8 blendIndices[4];
  f32 blendWeights[4];
};
static_assert(sizeof(MungeVertex) == 96);

struct MeshDataPart {
  Array<MungeVertex> vertices{kMEMTAG_Mesh};
  Array<u32> indices{kMEMTAG_Mesh};
  Array<u8> bones{kMEMTAG_Mesh};
  Array<Array<BlendShapeEntry>> blendShapes{kMEMTAG_Mesh};
  Array<u16> values{kMEMTAG_Mesh};
  Name name;
};

struct MeshData {
  Array<MeshDataPart*> parts{kMEMTAG_Mesh};
  Array<RsRef<Material>> materials{kMEMTAG_Mesh};
  vec3 boxMinimum{-0.5f, -0.5f, -0.5f};
  vec3 boxMaximum{0.5f, 0.5f, 0.5f};

  // The box over every vertex position (inverted without any), and the
  // sphere: the mean of the positions as centre, the farthest position's
  // distance as radius (the box's centre and half-diagonal without any).
  static void ComputeBounds(const MeshData& data, Box3& box, Sphere& sphere);
  // The largest bone index of all parts, -1 when none has any.
  static s32 MaxBoneIndex(const MeshData& data);
  // 1 / the largest world-to-UV area ratio of the part's triangles for
  // each texture-coordinate pair; 3.4028235e38 when no triangle has a UV
  // area above 1e-5.
  static void TexelDensity(const MeshDataPart& part, f32& first, f32& second);
};

// A new record with the defaults (tag "Title Misc"), null when out of
// memory; DestroyMeshData frees it with its parts.
MeshData* CreateMeshData();
void DestroyMeshData(MeshData* data);

// 1 for x below 2 (truncated), else the smallest power of two not below
// the truncated x, at most 128.
s32 MipScaleStep(f32 x);

// The sphere rule of the munger: the mean of the points as centre, the
// largest distance to it as radius. `stride` is in bytes.
Sphere ComputeBoundingSphere(const f32* positions, u32 count, u32 stride);
