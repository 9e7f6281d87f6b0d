// The measures a mesh set takes of munge-time mesh data.
#include "render/device/meshes/mesh_data.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The largest finite float. The measures use it both for the ends of an empty box and for a
// density that no triangle determines.
constexpr f32 kLargest = 3.4028235e38f;

// The braces zero the whole vertex first, so fields not set here are 0. Leaving out the last two
// arguments puts the second UV set at the origin.
MungeVertex Vertex(f32 x, f32 y, f32 z, f32 s, f32 t, f32 s2 = 0, f32 t2 = 0) {
  MungeVertex v{};
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.uv0[0] = s;
  v.uv0[1] = t;
  v.uv1[0] = s2;
  v.uv1[1] = t2;
  return v;
}

// Owns what it measures.
struct DataHolder {
  MeshData* data = CreateMeshData();
  ~DataHolder() { DestroyMeshData(data); }
  // The part is allocated with MemNew and constructed in place, and from then on belongs to the
  // data, which the holder destroys. The array stores pointers, so the returned reference stays
  // good when more parts are added.
  MeshDataPart& AddPart() {
    auto* part = new (MemNew(sizeof(MeshDataPart), kMEMTAG_Mesh)) MeshDataPart;
    data->parts.PushBack(part);
    return *part;
  }
};

// The fraction is dropped before rounding up: 1.9 counts as 1 and stays 1, 3.7 counts as 3 and
// gives 4. Results stop at 128, and negative numbers and NaN give 1. 1e30 does not fit an integer,
// so the limit has to apply before any conversion.
TEST(MipScaleStep, RoundsUpToAPowerOfTwoBetweenOneAndOneHundredTwentyEight) {
  struct Case {
    f32 x;
    s32 step;
  } cases[] = {{0.5f, 1}, {1.9f, 1}, {2.0f, 2}, {3.7f, 4}, {5.0f, 8}, {64.0f, 64}, {65.0f, 128},
               {1000.0f, 128}, {-3.0f, 1}, {1e30f, 128}, {NAN, 1}};
  for (const Case& c : cases) EXPECT_EQ(MipScaleStep(c.x), c.step) << c.x;
}

TEST(MeshDataMeasures, DataWithoutPartsMeasuresAsTheInvertedBoxAndNoBone) {
  DataHolder holder;
  EXPECT_FLOAT_EQ(holder.data->boxMinimum.x, -0.5f);
  Box3 box;
  Sphere sphere;
  // The result goes to the two output arguments. With no vertex to narrow it, the box keeps its
  // starting values, minimum above maximum, instead of the -0.5 box stored in the data.
  MeshData::ComputeBounds(*holder.data, box, sphere);
  EXPECT_EQ(box.min.x, kLargest);
  EXPECT_EQ(box.max.z, -kLargest);
  EXPECT_EQ(MeshData::MaxBoneIndex(*holder.data), -1);
}

// The box and the mean run over the vertices of both parts together: x averages (0 + 4 + 0 + 0) /
// 4 = 1. The sphere's centre is therefore not the box's, whose x would be 2.
TEST(MeshDataMeasures, BoundsCoverEveryPartAndTheSphereIsTheMeanWithTheFarthestPoint) {
  DataHolder holder;
  MeshDataPart& a = holder.AddPart();
  a.vertices.PushBack(Vertex(0, 0, 0, 0, 0));
  a.vertices.PushBack(Vertex(4, 0, 0, 0, 0));
  a.bones.PushBack(3);
  MeshDataPart& b = holder.AddPart();
  b.vertices.PushBack(Vertex(0, 2, -2, 0, 0));
  b.vertices.PushBack(Vertex(0, 2, 2, 0, 0));
  b.bones.PushBack(12);
  b.bones.PushBack(7);
  Box3 box;
  Sphere sphere;
  MeshData::ComputeBounds(*holder.data, box, sphere);
  EXPECT_EQ(box.min.x, 0.0f);
  EXPECT_EQ(box.min.z, -2.0f);
  EXPECT_EQ(box.max.x, 4.0f);
  EXPECT_EQ(box.max.y, 2.0f);
  // Mean (1, 1, 0); the farthest point (4, 0, 0) at sqrt(10).
  EXPECT_FLOAT_EQ(sphere.centre.x, 1.0f);
  EXPECT_FLOAT_EQ(sphere.centre.y, 1.0f);
  EXPECT_FLOAT_EQ(sphere.centre.z, 0.0f);
  EXPECT_FLOAT_EQ(sphere.radius, std::sqrt(10.0f));
  // The highest index is neither in the first part nor the last entry of its own part, so the
  // search has to look at each bone of each part.
  EXPECT_EQ(MeshData::MaxBoneIndex(*holder.data), 12);
}

TEST(MeshDataMeasures, TexelDensityIsTheInverseOfTheLargestAreaRatio) {
  DataHolder holder;
  MeshDataPart& part = holder.AddPart();
  // Two triangles of world area 2: UV areas 0.5 and 0.25 (ratios 4 and 8);
  // the second pair is the same point everywhere.
  part.vertices.PushBack(Vertex(0, 0, 0, 0, 0, 0.5f, 0.5f));
  part.vertices.PushBack(Vertex(2, 0, 0, 1, 0, 0.5f, 0.5f));
  part.vertices.PushBack(Vertex(0, 2, 0, 0, 1, 0.5f, 0.5f));
  part.vertices.PushBack(Vertex(0, 0, 5, 0, 0, 0.5f, 0.5f));
  part.vertices.PushBack(Vertex(2, 0, 5, 0.5f, 0, 0.5f, 0.5f));
  part.vertices.PushBack(Vertex(0, 2, 5, 0, 1, 0.5f, 0.5f));
  for (u32 i = 0; i < 6; ++i) part.indices.PushBack(i);
  f32 first = 0, second = 0;
  MeshData::TexelDensity(part, first, second);
  // The ratio is world area over UV area. The larger one, 2 / 0.25 = 8, decides, giving 1 / 8.
  EXPECT_FLOAT_EQ(first, 1.0f / 8.0f);
  // The second UV set has no area, so its triangles give no ratio, and the result is the largest
  // float instead of a division by zero.
  EXPECT_EQ(second, kLargest);
  // No triangle at all.
  part.indices.SetCount(0);
  MeshData::TexelDensity(part, first, second);
  EXPECT_EQ(first, kLargest);
  EXPECT_EQ(second, kLargest);
}

}  // namespace
