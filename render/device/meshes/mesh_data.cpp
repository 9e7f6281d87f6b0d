/*
 * Measures munge-time mesh data and looks after the memory of its records. ComputeBounds walks the
 * parts for the box, then copies the positions into one packed array on which
 * ComputeBoundingSphere makes its two passes. The measures keep no state between calls. A record
 * from CreateMeshData has to go back through DestroyMeshData, because both pair a raw block with
 * explicit construction or destruction.
 */
#include "render/device/meshes/mesh_data.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/memory/memory.h"

namespace {

constexpr f32 kLargest = 3.4028235e38f;

vec3 Position(const f32* p) { return vec3(p[0], p[1], p[2]); }

// Half the absolute signed area of a triangle in texture space.
f32 UvArea(const f32* a, const f32* b, const f32* c) {
  return 0.5f * std::fabs((c[0] - a[0]) * (b[1] - a[1]) - (b[0] - a[0]) * (c[1] - a[1]));
}

}  // namespace

// The first pass finds the mean, the second the farthest distance from it. Each point is copied
// out with memcpy, so the stride need not be a multiple of four. A null pointer or a zero count
// returns the default sphere, which also keeps the division by count valid.
Sphere ComputeBoundingSphere(const f32* positions, u32 count, u32 stride) {
  Sphere sphere;
  if (positions == nullptr || count == 0) return sphere;
  const u8* bytes = reinterpret_cast<const u8*>(positions);
  // Summed in doubles, since a float total over many vertices would lose the low digits of each
  // new term.
  f64 sum[3] = {0, 0, 0};
  for (u32 i = 0; i < count; ++i) {
    f32 p[3];
    std::memcpy(p, bytes + size_t(i) * stride, sizeof p);
    for (int k = 0; k < 3; ++k) sum[k] += p[k];
  }
  sphere.centre = vec3(f32(sum[0] / count), f32(sum[1] / count), f32(sum[2] / count));
  f32 largest = 0;
  for (u32 i = 0; i < count; ++i) {
    f32 p[3];
    std::memcpy(p, bytes + size_t(i) * stride, sizeof p);
    const f32 distance = (Position(p) - sphere.centre).Length();
    if (distance > largest) largest = distance;
  }
  sphere.radius = largest;
  return sphere;
}

void MeshData::ComputeBounds(const MeshData& data, Box3& box, Sphere& sphere) {
  box.min = vec3(kLargest, kLargest, kLargest);
  box.max = vec3(-kLargest, -kLargest, -kLargest);
  u32 total = 0;
  for (const MeshDataPart* part : data.parts) {
    for (const MungeVertex& v : part->vertices) {
      box.min = vec3(std::fmin(box.min.x, v.position[0]), std::fmin(box.min.y, v.position[1]),
                     std::fmin(box.min.z, v.position[2]));
      box.max = vec3(std::fmax(box.max.x, v.position[0]), std::fmax(box.max.y, v.position[1]),
                     std::fmax(box.max.z, v.position[2]));
    }
    total += part->vertices.Count();
  }
  const vec3 half = (box.max - box.min) * 0.5f;
  sphere.centre = box.min + half;
  sphere.radius = half.Length();
  if (total == 0) return;
  Array<f32> positions(kMEMTAG_Mesh);
  positions.Reserve(total * 3);
  for (const MeshDataPart* part : data.parts)
    for (const MungeVertex& v : part->vertices) positions.Append(v.position, 3);
  // The array is packed, three floats to a vertex, hence a stride of 12 bytes.
  sphere = ComputeBoundingSphere(positions.Data(), total, 12);
}

s32 MeshData::MaxBoneIndex(const MeshData& data) {
  s32 largest = -1;
  for (const MeshDataPart* part : data.parts)
    for (u8 bone : part->bones)
      if (s32(bone) > largest) largest = bone;
  return largest;
}

void MeshData::TexelDensity(const MeshDataPart& part, f32& first, f32& second) {
  f32 maximum[2] = {-1.0f, -1.0f};
  const u32 vertexCount = part.vertices.Count();
  // Stops before an incomplete last triple: with 8 indices, only the triangles at 0 and 3 are
  // read.
  for (u32 t = 0; t + 2 < part.indices.Count(); t += 3) {
    const u32 i0 = part.indices[t], i1 = part.indices[t + 1], i2 = part.indices[t + 2];
    // An index outside the part names no vertex.
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
    const MungeVertex& v0 = part.vertices[i0];
    const MungeVertex& v1 = part.vertices[i1];
    const MungeVertex& v2 = part.vertices[i2];
    const vec3 p0 = Position(v0.position);
    const f32 area = 0.5f * vec3::Cross(Position(v1.position) - p0, Position(v2.position) - p0).Length();
    const f32 uvAreas[2] = {UvArea(v0.uv0, v1.uv0, v2.uv0), UvArea(v0.uv1, v1.uv1, v2.uv1)};
    for (int k = 0; k < 2; ++k)
      if (uvAreas[k] > 1e-5f && area / uvAreas[k] > maximum[k]) maximum[k] = area / uvAreas[k];
  }
  // A world area of 0.5 over a UV area of 0.125 is a ratio of 4 and gives 0.25. The start value of
  // -1, or a ratio of 0, falls through to the largest float.
  first = maximum[0] > 0 ? 1.0f / maximum[0] : kLargest;
  second = maximum[1] > 0 ? 1.0f / maximum[1] : kLargest;
}

MeshData* CreateMeshData() {
  void* block = MemNew(sizeof(MeshData), kMEMTAG_TitleMisc);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  return new (block) MeshData;
}

void DestroyMeshData(MeshData* data) {
  if (data == nullptr) return;
  for (MeshDataPart* part : data->parts) {
    if (part == nullptr) continue;
    // The destructor has to run before the block is freed, as it releases the part's own arrays.
    part->~MeshDataPart();
    MemDelete(part);
  }
  data->~MeshData();
  MemDelete(data);
}

s32 MipScaleStep(f32 x) {
  // Truncating a value past the integers would be undefined.
  if (std::isnan(x)) return 1;
  if (x >= 128.0f) return 128;
  const s32 n = s32(x);
  if (n <= 1) return 1;
  // For x = 5.7, n is 5 and the step goes 2, 4, 8, so the result is 8.
  s32 step = 2;
  while (step < n && step < 128) step *= 2;
  return step;
}
