// DrawParams: what one draw of a mesh needs besides the mesh: the world
// matrix, the skinning matrices, the materials by subset material index
// with the instance's modifier and override mask, per-subset vertex
// overrides, an explicit index range and the pass switches.
//
// Ownership: every pointer is the caller's and must outlive the draw.
// Threads: that of the render context it is drawn with.
#pragma once

#include "core/math/mat4.h"
#include "core/types.h"

class Material;
class VertexStream;
struct Frustum;
struct MaterialModifiers;

// A subset drawn from the override stream, from this vertex on.
struct MeshVertexOverride {
  u32 subsetIndex;
  u32 vertexOffset;
};

struct DrawParams {
  mat4 world = mat4::Identity();
  // Three rows of a 3 x 4 matrix per bone.
  const f32 (*skinningMatrices)[12] = nullptr;
  u32 skinningCount = 0;
  // Indexed by the subsets' material index; null entries draw nothing.
  const Material* const* materials = nullptr;
  u32 materialCount = 0;
  const MaterialModifiers* modifiers = nullptr;
  // Pass-mask bits taken from the materials' alternate mask.
  u32 overrideMask = 0;
  const MeshVertexOverride* overrides = nullptr;
  u32 overrideCount = 0;
  VertexStream* overrideStream = nullptr;
  // 0: each subset's whole index buffer.
  u32 firstIndex = 0;
  u32 indexCount = 0;
  bool celShaded = false;
  bool mirrored = false;
  bool depthCompare = false;
  bool forceDepthWrite = false;
  bool shadowPass = false;
  bool useMaterials = true;
  // Depth draws that write no colour (a depth pre-pass before the object's
  // own blended draw).
  bool depthOnly = false;
  // Depth draws without skinning skip subsets outside it.
  const Frustum* frustum = nullptr;
  // The local-light group the object is lit by in this pass (-1 none) and
  // the object's two drawing switches.
  s32 lightGroup = -1;
  u8 selection[2] = {0, 0};
  // A pass that draws only the objects drawn in colour skips the depth
  // pre-pass of the others.
  bool drawnObjectsOnly = false;
  // Scales the object's on-screen size measure (foliage motion).
  f32 sizeScale = 1.0f;
};
