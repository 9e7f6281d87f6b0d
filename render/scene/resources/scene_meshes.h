// The scene graph's own geometry, as plain vertex and index lists: the two
// debug shapes (a box and a faceted sphere that encloses the sphere of
// radius 0.5), the unit quad projected decals are drawn with, and the
// 80 × 80 ocean grid whose rows crowd towards the viewer. The scene graph
// turns them into procedural meshes (SceneGraph::CreateDebugShapes and the
// other builders).
//
// Plain functions of no state; any thread. Failures: none.
#pragma once

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/math/vector.h"
#include "core/types.h"

// Debug shapes: four floats per vertex (position and w), 32-bit indices.
struct DebugShapeVertex {
  f32 x, y, z, w;
};
void BuildDebugBox(Array<DebugShapeVertex>& vertices, Array<u32>& indices);
// R = 0.5 / cos²(π/16): the facets then enclose the sphere of radius 0.5.
f32 DebugSphereRadius();
// 121 vertices: the top, seven rings of 17, the bottom.
void BuildDebugSphere(Array<DebugShapeVertex>& vertices, Array<u32>& indices);

// The decal quad's vertex: position, normal, tangent, two texture
// coordinate pairs and two packed colours.
struct DecalQuadVertex {
  vec3 position;
  vec3 normal;
  vec3 tangent;
  f32 uv[4];
  u32 colours[2];
};
static_assert(sizeof(DecalQuadVertex) == 60, "decal quad vertex layout");
constexpr u32 kDecalQuadVertexCount = 4;
void BuildDecalQuad(DecalQuadVertex (&vertices)[kDecalQuadVertexCount], u16 (&indices)[kDecalQuadVertexCount]);
// Centre (0.5, 0.5, 0) and radius √0.5.
constexpr f32 kDecalQuadRadius = 0.70710677f;

// The ocean grid.
constexpr u32 kOceanGridSize = 80;
// m(j) = (1 − l) × b + l × l with b = j / 79 and l = b^0.15.
f32 OceanRowCoordinate(u32 row);
// Vertex (i, j) is (i / 79, 0, m(j)); two triangles per cell; the row
// table gets the 80 row coordinates and the box the bounds of all vertices.
void BuildOceanGrid(Array<vec3>& vertices, Array<u32>& indices, f32 (&rows)[kOceanGridSize], Box3& box);
