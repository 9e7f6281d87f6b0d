/*
 * Fills caller-supplied arrays with the vertices and indices of four fixed shapes: a box, a
 * faceted sphere, a decal quad and an ocean grid. Builders that take growable arrays empty them
 * first, so a reused array holds just the new shape. The sphere gets its size from
 * DebugSphereRadius and the grid its row spacing from OceanRowCoordinate.
 */
#include "render/scene/resources/scene_meshes.h"

#include <cmath>

namespace {

constexpr f64 kPi = 3.14159265358979323846;
constexpr u32 kRingCount = 7;
// Sixteen steps of π/8 close a ring; the 17th vertex repeats the first at 2π, so segment i joins i
// and i + 1 without wrapping.
constexpr u32 kRingVertices = 17;

}  // namespace

void BuildDebugBox(Array<DebugShapeVertex>& vertices, Array<u32>& indices) {
  static constexpr DebugShapeVertex kVertices[8] = {
      {-0.5f, -0.5f, 0.5f, 1.0f},  {0.5f, -0.5f, 0.5f, 1.0f},  {-0.5f, 0.5f, 0.5f, 1.0f},  {0.5f, 0.5f, 0.5f, 1.0f},
      {-0.5f, -0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, -0.5f, 0.0f}, {-0.5f, 0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, -0.5f, 0.0f},
  };
  static constexpr u32 kIndices[36] = {0, 1, 5, 0, 5, 4, 0, 4, 6, 0, 6, 2, 2, 6, 7, 2, 7, 3,
                                       1, 3, 7, 1, 7, 5, 4, 5, 7, 4, 7, 6, 0, 2, 3, 0, 3, 1};
  vertices.SetCount(0);
  indices.SetCount(0);
  for (const DebugShapeVertex& v : kVertices) vertices.PushBack(v);
  for (u32 i : kIndices) indices.PushBack(i);
}

f32 DebugSphereRadius() {
  // A chord's middle lies nearer the centre by the cosine of half a step, once around the ring and
  // once between rings, hence the square: 0.5 / 0.9619 is about 0.5198.
  const f64 c = std::cos(kPi / 16.0);
  return f32(0.5 / (c * c));
}

void BuildDebugSphere(Array<DebugShapeVertex>& vertices, Array<u32>& indices) {
  const f32 r = DebugSphereRadius();
  vertices.SetCount(0);
  indices.SetCount(0);
  vertices.PushBack({0.0f, 0.0f, r, 0.0f});
  for (u32 k = 1; k <= kRingCount; ++k) {
    const f64 theta = f64(k) * kPi / 8.0;
    for (u32 j = 0; j < kRingVertices; ++j) {
      const f64 phi = f64(j) * kPi / 8.0;
      vertices.PushBack({f32(r * std::sin(theta) * std::cos(phi)), f32(r * std::sin(theta) * std::sin(phi)),
                         f32(r * std::cos(theta)), 0.0f});
    }
  }
  vertices.PushBack({0.0f, 0.0f, -r, 0.0f});
  const u32 bottom = vertices.Count() - 1;
  for (u32 i = 1; i <= 16; ++i) {
    indices.PushBack(i);
    indices.PushBack(i + 1);
    indices.PushBack(0);
  }
  for (u32 band = 0; band + 1 < kRingCount; ++band) {
    const u32 s = 1 + band * kRingVertices;
    for (u32 i = 0; i < 16; ++i) {
      const u32 tri[6] = {s + i + 17, s + i + 18, s + i, s + i, s + i + 18, s + i + 1};
      for (u32 index : tri) indices.PushBack(index);
    }
  }
  // The last ring runs from 1 + 6 × 17 = 103 to 119, and bottom is 120. The first two indices are
  // swapped against the top cap so these facets also face outwards.
  const u32 b = 1 + (kRingCount - 1) * kRingVertices;
  for (u32 i = 0; i < 16; ++i) {
    indices.PushBack(b + i + 1);
    indices.PushBack(b + i);
    indices.PushBack(bottom);
  }
}

void BuildDecalQuad(DecalQuadVertex (&vertices)[kDecalQuadVertexCount], u16 (&indices)[kDecalQuadVertexCount]) {
  // The corners zigzag, so indices 0 to 3 give two triangles when drawn as a strip.
  static constexpr f32 kCorners[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  const u32 white = Color::ToARGB({1.0f, 1.0f, 1.0f, 1.0f});
  const u32 second = Color::ToARGB({1.0f, 1.0f, 0.53333336f, 1.0f});
  for (u32 i = 0; i < kDecalQuadVertexCount; ++i) {
    const f32 x = kCorners[i][0], y = kCorners[i][1];
    vertices[i] = {vec3(x, y, 0.0f), vec3(0.0f, 0.0f, -1.0f), vec3(1.0f, 0.0f, 0.0f), {x, y, 0.0f, 0.0f},
                   {white, second}};
    indices[i] = u16(i);
  }
}

f32 OceanRowCoordinate(u32 row) {
  // Row 0 gives 0 and row 79 gives 1. Row 1 has b = 0.0127 and l = 0.519, which gives about 0.276,
  // so the rows crowd towards 1.
  const f32 b = f32(row) / f32(kOceanGridSize - 1);
  const f32 l = std::pow(b, 0.15f);
  return (1.0f - l) * b + l * l;
}

void BuildOceanGrid(Array<vec3>& vertices, Array<u32>& indices, f32 (&rows)[kOceanGridSize], Box3& box) {
  constexpr u32 n = kOceanGridSize;
  vertices.SetCount(0);
  indices.SetCount(0);
  vertices.Reserve(n * n);
  indices.Reserve((n - 1) * (n - 1) * 6);
  for (u32 j = 0; j < n; ++j) rows[j] = OceanRowCoordinate(j);
  box = Box3(vec3(1e30f, 1e30f, 1e30f), vec3(-1e30f, -1e30f, -1e30f));
  for (u32 j = 0; j < n; ++j)
    for (u32 i = 0; i < n; ++i) {
      const vec3 v(f32(i) / f32(n - 1), 0.0f, rows[j]);
      vertices.PushBack(v);
      Box3::ExpandByPoint(box, v);
    }
  for (u32 j = 0; j + 1 < n; ++j)
    for (u32 i = 0; i + 1 < n; ++i) {
      // Must match the row-by-row vertex order above: cell (0, 0) gives 0, 1, 81 and 0, 81, 80.
      const u32 c = n * j + i;
      const u32 tri[6] = {c, c + 1, c + n + 1, c, c + n + 1, c + n};
      for (u32 index : tri) indices.PushBack(index);
    }
}
