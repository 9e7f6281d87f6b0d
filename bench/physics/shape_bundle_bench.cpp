// Load-in-place shape bundles:
// - bundle load speed in MB/s ("BtCol" bundles built from memory and freed
//   again): a compound of 4096 boxes, which is read and fixed up only, and
//   a 50k-triangle mesh, whose BVH the reader rebuilds from the checked
//   mesh rather than trust a stored image;
// - that rebuild (the quantised BVH of the same 50k-triangle mesh, as the
//   reader builds it) beside the library's own in-place load of the same
//   BVH (btOptimizedBvh serialised once, then per run copied into place,
//   deSerializeInPlace and handed to a mesh shape): the price of not
//   trusting a stored tree, reported as the ratio rebuild / in-place load.
#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionShapes/btOptimizedBvh.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/containers/array.h"
#include "physics/shapes/bullet_collision_shape.h"
#include "physics/shapes/collision_shapes.h"
#include "physics/shapes/kw_triangle_index_vertex_array.h"
#include "resource/bundles/rs_bundle.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// A rolling grid of 159 x 159 quads: 50,562 triangles.
constexpr int kGridQuads = 159;

struct GridMesh {
  std::vector<float> vertices;
  std::vector<int> indices;
  KWTriangleIndexVertexArray array;

  GridMesh() {
    const int side = kGridQuads + 1;
    for (int z = 0; z < side; ++z)
      for (int x = 0; x < side; ++x) {
        vertices.push_back(float(x));
        vertices.push_back(float((x * 7 + z * 13) % 17) * 0.1f);
        vertices.push_back(float(z));
      }
    for (int z = 0; z < kGridQuads; ++z)
      for (int x = 0; x < kGridQuads; ++x) {
        const int a = z * side + x;
        indices.insert(indices.end(), {a, a + 1, a + side, a + 1, a + side + 1, a + side});
      }
    btIndexedMesh part;
    part.m_numTriangles = int(indices.size() / 3);
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices.data());
    part.m_triangleIndexStride = 12;
    part.m_numVertices = side * side;
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices.data());
    part.m_vertexStride = 12;
    part.m_indexType = PHY_INTEGER;
    array.AddIndexedMeshWithWord(part, PHY_INTEGER, 0x00020000u);
  }
};

RsBundleManagerBase& ShapeManager() {
  RegisterBulletCollisionShapeType();
  return *static_cast<RsBundleManagerBase*>(RsTypeOf<BulletCollisionShape>::Descriptor()->Manager);
}

struct StoredBundle {
  u32 params[3] = {};
  Array<u8> bytes{kMEMTAG_TitleMisc};
};

bool Store(btCollisionShape* shape, StoredBundle* out) {
  BulletCollisionShape resource;
  resource.m_shape = shape;
  return ShapeManager().WriteToMemory(&resource, out->params, out->bytes);
}

void LoadAndFree(const StoredBundle& bundle) {
  void* loaded = ShapeManager().ConstructFromMemory(bundle.params, bundle.bytes.Data(), bundle.bytes.Count());
  benchmark::DoNotOptimize(loaded);
  ShapeManager().DestroyObject(RsTypeOf<BulletCollisionShape>::Descriptor(), loaded);
}

// Arg 0: the compound of boxes; arg 1: the mesh.
void BM_ShapeBundleLoad(benchmark::State& state) {
  StoredBundle bundle;
  GridMesh mesh;
  btBoxShape box(btVector3(0.5f, 0.5f, 0.5f));
  btCompoundShape compound(false);
  std::unique_ptr<btBvhTriangleMeshShape> surface;
  AdoptNewShape(&box);
  AdoptNewShape(&compound);
  if (state.range(0) == 0) {
    for (int i = 0; i < 4096; ++i)
      compound.addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(float(i % 64), 0, float(i / 64))), &box);
    if (!Store(&compound, &bundle)) state.SkipWithError("the compound could not be stored");
  } else {
    surface = std::make_unique<btBvhTriangleMeshShape>(&mesh.array, true, true);
    AdoptNewShape(surface.get());
    if (!Store(surface.get(), &bundle)) state.SkipWithError("the mesh could not be stored");
  }
  for (auto _ : state) LoadAndFree(bundle);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bundle.bytes.Count()));
  state.SetLabel(state.range(0) == 0 ? "compound of 4096 boxes" : "50k-triangle mesh, BVH rebuilt");
}
BENCHMARK(BM_ShapeBundleLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BvhRebuildVersusLibraryInPlaceLoad(benchmark::State& state) {
  GridMesh mesh;
  // The library's image of the mesh's quantised tree, made once.
  btBvhTriangleMeshShape source(&mesh.array, true, true);
  btOptimizedBvh* tree = source.getOptimizedBvh();
  const unsigned size = tree->calculateSerializeBufferSize();
  void* image = btAlignedAlloc(size, 16);
  void* place = btAlignedAlloc(size, 16);
  if (!tree->serializeInPlace(image, size, false)) state.SkipWithError("the tree could not be serialised");
  RunPairedBenchmark(
      state, f64(mesh.indices.size() / 3),
      [&] {
        btBvhTriangleMeshShape rebuilt(&mesh.array, true, true);
        benchmark::DoNotOptimize(rebuilt.getOptimizedBvh());
      },
      [&] {
        std::memcpy(place, image, size);
        btOptimizedBvh* loaded = static_cast<btOptimizedBvh*>(btQuantizedBvh::deSerializeInPlace(place, size, false));
        btBvhTriangleMeshShape shape(&mesh.array, true, false);
        shape.setOptimizedBvh(loaded);
        benchmark::DoNotOptimize(shape.getOptimizedBvh());
      });
  state.counters["image_bytes"] = f64(size);
  btAlignedFree(place);
  btAlignedFree(image);
}
BENCHMARK(BM_BvhRebuildVersusLibraryInPlaceLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
