/*
 * Round-trip tests for storing Bullet collision shapes in the engine's resource bundles. A test
 * builds shapes on the heap, wraps one in a resource object, has the type's manager write it to a
 * byte buffer, then constructs a new object from those bytes and compares the two. Between the two
 * steps some tests read or alter single words of the buffer, which is why the exact layout of
 * root, image area and description matters throughout. The managers come from type registration,
 * so the helpers register before they look one up. Failure tests also capture the log, since a
 * refusal must produce exactly one error line as well as a null or false result.
 */
#include "physics/shapes/shape_bundle.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btConvexPointCloudShape.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "physics/collision_shape.h"
#include "physics/collision_shape_elements.h"
#include "physics/sampled_height_field_shape.h"
#include "physics/shapes/bullet_collision_shape.h"
#include "physics/shapes/collision_shapes.h"
#include "physics/shapes/kw_triangle_index_vertex_array.h"
#include "physics/shapes/stitched_heightfield_shape.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"

namespace {

// Registers on each call, so a test can run alone or in any order and still find the manager on
// the descriptor.
RsBundleManagerBase& ShapeManager() {
  RegisterBulletCollisionShapeType();
  return *static_cast<RsBundleManagerBase*>(RsTypeOf<BulletCollisionShape>::Descriptor()->Manager);
}

// A written bundle: its load parameters and its bytes (root, image area,
// description).
struct Bundle {
  // Word 0 packs the root's alignment in its low byte and the root's size above it: 16 | (16 << 8)
  // is 4112, and 4112 >> 8 gives 16 back. Word 1 is the byte count of the image area and word 2
  // that of the description. Edits to the bytes must keep these words in step.
  u32 params[3] = {};
  std::vector<u8> bytes;
  u32 RootSize() const { return params[0] >> 8; }
  u8* Image() { return bytes.data() + RootSize(); }
  // The description starts where the image area ends, so the pointer depends on params[1] and on
  // the vector's storage. Fetch it again after a resize or an erase.
  u8* Description() { return bytes.data() + RootSize() + params[1]; }
  u32 DescriptionWord(u32 offset) {
    u32 v;
    // Copied rather than read through a cast pointer, because a byte offset in the description
    // need not be aligned for a u32.
    std::memcpy(&v, Description() + offset, 4);
    return v;
  }
  void SetDescriptionWord(u32 offset, u32 v) { std::memcpy(Description() + offset, &v, 4); }
};

// Takes the manager as a parameter so that both resource types here can use it. When the write
// fails, the bytes in the output bundle are left as they were.
bool WriteWith(RsBundleManagerBase& manager, void* object, Bundle* out) {
  Array<u8> bytes(kMEMTAG_TitleMisc);
  if (!manager.WriteToMemory(object, out->params, bytes)) return false;
  out->bytes.assign(bytes.Data(), bytes.Data() + bytes.Count());
  return true;
}

// The resource only borrows the shape, and callers go on using it afterwards. A failed write is
// recorded with EXPECT, since ASSERT cannot be used in a function that returns a value; the caller
// then gets a bundle without bytes.
Bundle Write(const btCollisionShape* shape) {
  BulletCollisionShape resource;
  resource.m_shape = const_cast<btCollisionShape*>(shape);
  Bundle bundle;
  EXPECT_TRUE(WriteWith(ShapeManager(), &resource, &bundle));
  return bundle;
}

// A loaded object is built by the manager from bundle memory, so it must go back through the same
// manager instead of a plain delete.
struct FreeLoaded {
  void operator()(BulletCollisionShape* object) const {
    ShapeManager().DestroyObject(RsTypeOf<BulletCollisionShape>::Descriptor(), object);
  }
};
using LoadedShape = std::unique_ptr<BulletCollisionShape, FreeLoaded>;

// A refused bundle gives a null pointer, for which unique_ptr does not run its deleter. Tests must
// therefore check the result before they use it.
LoadedShape Load(const Bundle& bundle) {
  return LoadedShape(static_cast<BulletCollisionShape*>(
      ShapeManager().ConstructFromMemory(bundle.params, bundle.bytes.data(), u32(bundle.bytes.size()))));
}

// Shapes the tests build, deleted at the end of the test.
struct Shapes {
  // Each entry captures the pointer with its concrete type, so one list can delete unrelated
  // classes, including the mesh arrays that are not shapes.
  std::vector<std::function<void()>> deleters;
  template <class T>
  T* Keep(T* shape) {
    AdoptNewShape(shape);
    deleters.push_back([shape] { delete shape; });
    return shape;
  }
  ~Shapes() {
    // Deletes in reverse order of creation, so a shape goes before whatever was registered earlier
    // and may still be referenced by it, such as a mesh shape before its vertex array.
    for (auto it = deleters.rbegin(); it != deleters.rend(); ++it) (*it)();
  }
};

// Two sub-parts: a quad at y = 0 (int indices) and a quad at y = 5
// (16-bit indices), each with its own word.
struct TwoPartMesh {
  // This part has four floats per vertex (stride 16) and the other has three (stride 12). With
  // different index widths as well, a loader that applied one part's layout to both would be
  // noticed.
  float low[4][4] = {{0, 0, 0, 0}, {4, 0, 0, 0}, {4, 0, 4, 0}, {0, 0, 4, 0}};
  int lowIndices[6] = {0, 1, 2, 0, 2, 3};
  float high[4][3] = {{0, 5, 0}, {4, 5, 0}, {4, 5, 4}, {0, 5, 4}};
  u16 highIndices[6] = {0, 1, 2, 0, 2, 3};
  // The shape keeps a pointer to this array, and the array's parts point into the members above.
  // The destructor body deletes the shape before the members go. A copy of this struct would still
  // point into the original and delete the same shape twice.
  KWTriangleIndexVertexArray array;
  btBvhTriangleMeshShape* shape = nullptr;
  TwoPartMesh() {
    btIndexedMesh a;
    a.m_numTriangles = 2;
    a.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(lowIndices);
    a.m_triangleIndexStride = 12;
    a.m_numVertices = 4;
    a.m_vertexBase = reinterpret_cast<const unsigned char*>(low);
    a.m_vertexStride = 16;
    a.m_indexType = PHY_INTEGER;
    array.AddIndexedMeshWithWord(a, PHY_INTEGER, 0x00070000u);
    // Starts as a copy of the first part to keep its two triangles and four vertices; the
    // pointers, strides and index type are then replaced. Three 16-bit indices make the stride of
    // 6.
    btIndexedMesh b = a;
    b.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(highIndices);
    b.m_triangleIndexStride = 6;
    b.m_vertexBase = reinterpret_cast<const unsigned char*>(high);
    b.m_vertexStride = 12;
    b.m_indexType = PHY_SHORT;
    array.AddIndexedMeshWithWord(b, PHY_SHORT, 0x00090000u);
    // The two flags ask for quantized box compression and for the BVH to be built at once, which
    // reads the vertices and indices, so both parts must be in the array by now.
    shape = new btBvhTriangleMeshShape(&array, true, true);
    AdoptNewShape(shape);
  }
  ~TwoPartMesh() { delete shape; }
};

const s16 kHeights[4 * 4] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Five sticks each way mean 4 x 4 stored samples, hence 16; the fifth column and row come from
// stitching. Heights run from 40000 to 41500. The block is handed to Create and is not freed here.
KWSampledHeightFieldShape* MakeSampled() {
  auto* samples = static_cast<u16*>(MemAlloc(16 * sizeof(u16), 16, kMEMTAG_TitleMisc));
  for (u32 i = 0; i < 16; ++i) samples[i] = u16(40000 + 100 * i);
  return KWSampledHeightFieldShape::Create(samples, 5, 5, 20, 0, 20);
}

// Hits of a downward ray through (x, z) in the shape's frame.
bool RayHits(const btCollisionShape* shape, f32 x, f32 z, f32* y) {
  btCollisionObject object;
  object.setCollisionShape(const_cast<btCollisionShape*>(shape));
  // The shape stands at the identity transform, so world and shape coordinates agree. The ray
  // covers y from 100 to -100, and a surface outside that span would count as a miss.
  const btVector3 from(x, 100, z), to(x, -100, z);
  btCollisionWorld::ClosestRayResultCallback hit(from, to);
  btTransform start, end;
  start.setIdentity();
  start.setOrigin(from);
  end.setIdentity();
  end.setOrigin(to);
  btCollisionWorld::rayTestSingle(start, end, &object, shape, object.getWorldTransform(), hit);
  // The height is written only on a hit, so callers should give it a starting value. The callback
  // keeps the closest hit, which for a downward ray is the topmost surface.
  if (y != nullptr && hit.hasHit()) *y = f32(hit.m_hitPointWorld.y());
  return hit.hasHit();
}

int ErrorLines(LogCapture& log) {
  int n = 0;
  // Searching backwards from position 0 can only match at the start of the line, so this is a
  // prefix test; a line that mentions ERROR further on does not count.
  for (const std::string& line : log.lines) n += line.rfind("ERROR", 0) == 0;
  return n;
}

}  // namespace

// Checks each class in three ways: its registry entry, its type id in the written description, and
// a second write of the loaded copy. To support another class, add a row with its id and object
// size.
TEST(ShapeBundle, EveryStoredClassKeepsItsIdentifierSizeAndFieldsThroughABundle) {
  Shapes shapes;
  TwoPartMesh mesh;
  std::unique_ptr<KWSampledHeightFieldShape> sampled(MakeSampled());
  ASSERT_NE(sampled, nullptr);
  // Static because btConvexPointCloudShape keeps the pointer it is given instead of copying the
  // points.
  static const btVector3 kCloud[4] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  struct Case {
    const char* name;
    u32 id;
    u32 size;
    btCollisionShape* shape;
  };
  auto* capsule = shapes.Keep(new btCapsuleShapeX(0.5f, 2));
  // Scaling and margin are moved off their defaults here and below; a field lost in the bundle
  // would otherwise come back with its default value and go unnoticed.
  capsule->setLocalScaling(btVector3(1, 2, 1));
  auto* cylinder = shapes.Keep(new btCylinderShapeZ(btVector3(1, 2, 3)));
  auto* box = shapes.Keep(new btBoxShape(btVector3(1, 2, 3)));
  box->setMargin(0.125f);
  auto* sphere = shapes.Keep(new btSphereShape(1.5f));
  auto* hull = shapes.Keep(new btConvexHullShape(&kCloud[0][0], 4));
  auto* cloud = shapes.Keep(new btConvexPointCloudShape(const_cast<btVector3*>(kCloud), 4, btVector3(1, 1, 2)));
  auto* field = shapes.Keep(new btHeightfieldTerrainShape(4, 4, kHeights, 0.5f, 0, 8, 1, PHY_SHORT, false));
  field->setLocalScaling(btVector3(2, 1, 2));
  auto* stitched = shapes.Keep(new btStitchedHeightfieldShape(5, 3, kHeights, 2, -1, 4, 1, PHY_SHORT, true));
  auto* compound = shapes.Keep(new btCompoundShape());
  btTransform moved(btQuaternion(btVector3(0, 1, 0), 0.5f), btVector3(1, 2, 3));
  compound->addChildShape(moved, box);
  compound->addChildShape(btTransform::getIdentity(), sphere);
  SetShapeUserWord(sampled->GetCollisionShape(), 0x00040000u);

  const Case cases[] = {
      {"capsule", 0xB7000010u, 80, capsule},
      {"cylinder", 0xB7000013u, 80, cylinder},
      {"box", 0xB7000017u, 64, box},
      {"sphere", 0xB7000016u, 64, sphere},
      {"convex hull", 0xB7000075u, 160, hull},
      {"point cloud", 0xB7000076u, 128, cloud},
      {"bvh mesh", 0xB7000044u, 112, mesh.shape},
      {"heightfield", 0xB7000040u, 160, field},
      {"stitched heightfield", 0xB7000047u, 224, stitched},
      {"compound", 0xB70000FFu, 112, compound},
      {"sampled heightfield", 0xB7000048u, 240, sampled->GetCollisionShape()},
  };
  // Must run before the lookups below, which read the registry directly instead of going through
  // the manager.
  RegisterShapeClasses();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShapeClassInfo* info = ShapeClassRegistry::Find(c.id);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->size, c.size);
    EXPECT_EQ(info->alignment, 16u);
    EXPECT_EQ(ShapeLoadInPlaceType(c.shape), c.id);

    const Bundle written = Write(c.shape);
    EXPECT_EQ(written.params[0] & 0xFF, 16u);
    EXPECT_EQ(written.RootSize(), 16u);
    u32 typeId;
    std::memcpy(&typeId, written.bytes.data() + written.RootSize() + written.params[1] + 4, 4);
    EXPECT_EQ(typeId, c.id) << "the type follows the root's 4 bytes";
    LoadedShape loaded = Load(written);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->m_shape, nullptr);
    EXPECT_NE(loaded->m_shape, c.shape);
    EXPECT_EQ(loaded->m_shape->getShapeType(), c.shape->getShapeType());
    EXPECT_EQ(ShapeLoadInPlaceType(loaded->m_shape), c.id);
    // The flag is masked on the source side only, so a loaded shape that still carried it would
    // fail the comparison.
    EXPECT_EQ(GetShapeUserWord(loaded->m_shape), GetShapeUserWord(c.shape) & ~kShapeOwnedFlag);
    // Every stored field came back: the loaded shape writes the same bytes.
    const Bundle again = Write(loaded->m_shape);
    // Compares whole buffers, so padding must also be written the same way each time; leftover
    // memory in a gap would break this check.
    EXPECT_EQ(again.bytes, written.bytes);
    EXPECT_EQ(std::memcmp(again.params, written.params, sizeof(again.params)), 0);
  }
}

// The highest set bit of the first byte tells the length, and the bits below it carry part of the
// value: 0x7F fits in seven bits and becomes 0x80 | 0x7F = 0xFF, while 0x80 needs fourteen bits
// and starts with 0x40. Lengths one to four hold 7, 14, 21 and 28 bits. Five bytes start with 0x08
// and hold a full 32-bit value.
TEST(ShapeBundle, PackedCountsTakeOneToFiveBytesAtTheirBoundaries) {
  struct Case {
    u32 value;
    u32 length;
    u8 first;
  };
  const Case cases[] = {{0, 1, 0x80},          {0x7F, 1, 0xFF},         {0x80, 2, 0x40},
                        {0x3FFF, 2, 0x7F},     {0x4000, 3, 0x20},       {0x1FFFFF, 3, 0x3F},
                        {0x200000, 4, 0x10},   {0xFFFFFFF, 4, 0x1F},    {0x10000000, 5, 0x08},
                        {0xFFFFFFFF, 5, 0x08}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    BundleWriter streams;
    ShapeBundleWriter writer(streams, false);
    writer.AppendPackedCount(c.value);
    // Writing the value twice puts a second count right behind the first, so a reader that
    // consumed too few or too many bytes would get the second one wrong.
    writer.AppendPackedCount(c.value);
    ASSERT_EQ(streams.secondary.bytes.Count(), 2 * c.length);
    EXPECT_EQ(streams.secondary.bytes[0], c.first);
    RsBundleImages images{nullptr, streams.secondary.bytes.Data(), 0, streams.secondary.bytes.Count(), 0};
    ShapeBundleReader reader(images);
    for (int i = 0; i < 2; ++i) {
      u32 value = 0;
      ASSERT_TRUE(reader.TakePackedCount(&value));
      EXPECT_EQ(value, c.value);
    }
    // Both counts have used up the stream, so a third read must report failure instead of reading
    // beyond the buffer.
    u32 past = 0;
    EXPECT_FALSE(reader.TakePackedCount(&past)) << "the stream has ended";
  }
}

TEST(ShapeBundle, ACompoundSharingOneSphereStoresItOnceAndRebuildsItsTree) {
  Shapes shapes;
  auto* sphere = shapes.Keep(new btSphereShape(1));
  auto* compound = shapes.Keep(new btCompoundShape());
  compound->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(-3, 0, 0)), sphere);
  compound->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(3, 0, 0)), sphere);
  Bundle alone = Write(sphere);
  Bundle shared = Write(compound);
  // The compound's image: its 112 bytes, its word, two child records, then
  // one sphere (64 and its word) rather than two.
  EXPECT_EQ(shared.params[1], 112u + 4 + 12 + 160 + 64 + 4 + 12);
  EXPECT_EQ(alone.params[1], 64u + 4 + 12);

  LoadedShape loaded = Load(shared);
  ASSERT_NE(loaded, nullptr);
  auto* copy = static_cast<btCompoundShape*>(loaded->m_shape);
  ASSERT_EQ(copy->getNumChildShapes(), 2);
  EXPECT_EQ(copy->getChildShape(0), copy->getChildShape(1));
  EXPECT_FLOAT_EQ(copy->getChildTransform(1).getOrigin().x(), 3.0f);
  ASSERT_NE(copy->getDynamicAabbTree(), nullptr);
  // Each child needs its own leaf in the tree, even though both children point to the same shape.
  EXPECT_NE(copy->getChildList()[0].m_node, nullptr);
  EXPECT_NE(copy->getChildList()[1].m_node, nullptr);
  // The sphere at x = 3 has radius 1 and spans 2 to 4, so this ray meets it. The ray at x = 0
  // passes through the gap between -2 and 2.
  EXPECT_TRUE(RayHits(copy, 3, 0, nullptr));
  EXPECT_FALSE(RayHits(copy, 0, 0, nullptr));
}

TEST(ShapeBundle, StoredUserWordsLoseTheOwnedBitAndKeepTheirMaterial) {
  Shapes shapes;
  auto* box = shapes.Keep(new btBoxShape(btVector3(1, 1, 1)));
  SetShapeUserWord(box, kShapeOwnedFlag | 0x00120000u | 0x5u);
  Bundle bundle = Write(box);
  u32 stored;
  std::memcpy(&stored, bundle.Image() + 64, 4);
  EXPECT_EQ(stored, 0x00120005u) << "the word follows the box's 64 bytes";
  LoadedShape loaded = Load(bundle);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(GetShapeUserWord(loaded->m_shape), 0x00120005u);
  // The material sits above the low 16 bits: 0x00120005 gives 0x12, and the low 5 does not disturb
  // it.
  EXPECT_EQ(ShapeWordMaterial(GetShapeUserWord(loaded->m_shape)), 0x12u);
}

TEST(ShapeBundle, BigEndianOutputReversesEveryValueWordAndNothingElse) {
  Shapes shapes;
  auto* box = shapes.Keep(new btBoxShape(btVector3(1, 2, 3)));
  SetShapeUserWord(box, 0x00030000u);
  const Bundle little = Write(box);
  // The byte order is a global switch that other writes would also see. It is reset before the
  // first ASSERT, which could otherwise leave the test with big-endian output still on.
  Rs_SetBigEndianOutput(true);
  const Bundle big = Write(box);
  Rs_SetBigEndianOutput(false);
  ASSERT_EQ(std::memcmp(big.params, little.params, sizeof(big.params)), 0);
  ASSERT_EQ(big.bytes.size(), little.bytes.size());
  // A box bundle is made of 4-byte values only.
  ASSERT_EQ(big.bytes.size() % 4, 0u);
  u32 differing = 0;
  for (size_t i = 0; i < big.bytes.size(); i += 4) {
    for (size_t k = 0; k < 4; ++k) ASSERT_EQ(big.bytes[i + k], little.bytes[i + 3 - k]) << i;
    // A word such as zero reads the same in both directions and would pass the reversal check
    // without any swap. Counting the words that really differ proves that swapping took place.
    differing += std::memcmp(&big.bytes[i], &little.bytes[i], 4) != 0;
  }
  EXPECT_GT(differing, 10u);
}

TEST(ShapeBundle, ALoadedMeshKeepsItsSubPartsAndWordsAndRebuildsItsBvh) {
  TwoPartMesh mesh;
  Bundle bundle = Write(mesh.shape);
  LoadedShape loaded = Load(bundle);
  ASSERT_NE(loaded, nullptr);
  auto* copy = static_cast<btBvhTriangleMeshShape*>(loaded->m_shape);
  ASSERT_NE(copy->getOptimizedBvh(), nullptr);
  EXPECT_TRUE(copy->usesQuantizedAabbCompression());
  auto* array = dynamic_cast<KWTriangleIndexVertexArray*>(copy->getMeshInterface());
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->getNumSubParts(), 2);
  EXPECT_EQ(array->GetSubPartWord(0), 0x00070000u);
  EXPECT_EQ(array->GetSubPartWord(1), 0x00090000u);
  EXPECT_EQ(array->getIndexedMeshArray()[1].m_indexType, PHY_SHORT);
  EXPECT_EQ(array->getIndexedMeshArray()[1].m_vertexStride, 12);
  // The vertex and index data stay in the bundle's image area.
  const auto* image = reinterpret_cast<const u8*>(loaded.get()) + bundle.RootSize();
  const u8* vertices = array->getIndexedMeshArray()[0].m_vertexBase;
  EXPECT_TRUE(vertices >= image && vertices < image + bundle.params[1]);
  f32 y = 0;
  // Both quads lie under (1, 1). The closest hit from above is the one at y = 5, so the second
  // sub-part, with its 16-bit indices, must have reached the rebuilt BVH.
  ASSERT_TRUE(RayHits(copy, 1, 1, &y));
  EXPECT_NEAR(y, 5.0f, 1e-4f);
}

TEST(ShapeBundle, HeightfieldsStoreReducedStickCountsAndLoadWithoutHeightsOrNeighbours) {
  std::unique_ptr<KWSampledHeightFieldShape> east(MakeSampled());
  std::unique_ptr<KWSampledHeightFieldShape> tile(MakeSampled());
  ASSERT_NE(tile, nullptr);
  // Shows that the source tile does have triangles at this spot, so the miss on the loaded copy
  // further down comes from the missing heights and not from a badly placed ray.
  ASSERT_TRUE(RayHits(tile->GetCollisionShape(), 0, 0, nullptr));
  // Passing false leaves ownership of the east tile with its unique_ptr; an owned neighbour would
  // be deleted with this shape as well. The east tile is declared first and so outlives this one.
  tile->GetStitchedShape()->SetEastNeighbor(east->GetStitchedShape(), false);
  Bundle bundle = Write(tile->GetCollisionShape());
  // In the description: the root's 4 bytes, the type, btCollisionShape's
  // 12 and btConcaveShape's 4, then the heightfield level (object bytes 32
  // to 160) and the stitched level (160 to 224).
  auto heightfieldField = [&](u32 offset) { return bundle.DescriptionWord(24 + offset - 32); };
  auto stitchedField = [&](u32 offset) { return bundle.DescriptionWord(24 + 128 + offset - 160); };
  EXPECT_EQ(heightfieldField(80), 4u) << "stick width, reduced";
  EXPECT_EQ(heightfieldField(84), 4u) << "stick length, reduced";
  EXPECT_EQ(heightfieldField(116), 0u) << "no heights";
  EXPECT_EQ(stitchedField(160), 10u) << "W + L + 2 stitch entries";
  EXPECT_EQ(stitchedField(200), 0u) << "no east neighbour";

  LoadedShape loaded = Load(bundle);
  ASSERT_NE(loaded, nullptr);
  auto* copy = static_cast<btStitchedHeightfieldShape*>(loaded->m_shape);
  auto* sampled = static_cast<KWSampledHeightFieldShape*>(copy->getUserPointer());
  ASSERT_NE(sampled, nullptr);
  EXPECT_FALSE(sampled->HasSamples());
  // The sampled shape counts sticks including the stitched one, so it reports 5 where the stitched
  // shape below stores 4.
  EXPECT_EQ(sampled->GetColumns(), 5u);
  EXPECT_EQ(copy->GetEastNeighbor(), nullptr);
  EXPECT_EQ(copy->GetSampleWidth(), 4);
  ASSERT_EQ(copy->GetStitchOffsets().size(), 10);
  // The edge offsets are stored although the neighbour and the heights are not, so they must match
  // the source entry by entry.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(copy->GetStitchOffsets()[i], tile->GetStitchedShape()->GetStitchOffsets()[i]);
  EXPECT_EQ(copy->GetRawHeightScale(), tile->GetRawHeightScale());
  EXPECT_EQ(copy->GetRawHeight(1, 1), 0u);
  EXPECT_FALSE(RayHits(copy, 0, 0, nullptr)) << "no heights, no triangles";
  tile->GetStitchedShape()->SetEastNeighbor(nullptr, false);
}

TEST(ShapeBundle, MalformedBundlesAreRefusedWithOneError) {
  Shapes shapes;
  auto* box = shapes.Keep(new btBoxShape(btVector3(1, 1, 1)));
  auto* compound = shapes.Keep(new btCompoundShape());
  compound->addChildShape(btTransform::getIdentity(), box);
  // Static for the same reason as any point cloud's data: the shape refers to these points and
  // does not copy them.
  static btVector3 points[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto* cloud = shapes.Keep(new btConvexPointCloudShape(points, 4, btVector3(1, 1, 1)));
  auto* flat = shapes.Keep(new btHeightfieldTerrainShape(1, 3, kHeights, 1, 0, 1, 1, PHY_SHORT, false));
  std::unique_ptr<KWSampledHeightFieldShape> sampled(MakeSampled());
  btCollisionShape* nested = shapes.Keep(new btSphereShape(1));
  // Wraps a sphere in 40 compounds, one inside the other. The writer accepts this depth, since
  // Write expects success; it is the loader that must refuse it.
  for (int i = 0; i < 40; ++i) {
    auto* outer = shapes.Keep(new btCompoundShape());
    outer->addChildShape(btTransform::getIdentity(), nested);
    nested = outer;
  }
  // Meshes whose data the library is never asked to walk (no BVH).
  float vertices[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
  int farIndices[3] = {0, 1, 7};
  int indices[3] = {0, 1, 2};
  auto makeMesh = [&](const int* triangleIndices, int triangles, int stride) {
    auto* array = new KWTriangleIndexVertexArray();
    // The array's deleter is registered before the shape's. Because deletion runs in reverse, the
    // mesh shape goes first and never refers to a deleted array.
    shapes.deleters.push_back([array] { delete array; });
    btIndexedMesh part;
    part.m_numTriangles = triangles;
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(triangleIndices);
    part.m_triangleIndexStride = 12;
    part.m_numVertices = 4;
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices);
    part.m_vertexStride = stride;
    array->AddIndexedMeshWithWord(part, PHY_INTEGER, 0);
    return shapes.Keep(new btBvhTriangleMeshShape(array, true, false));
  };

  struct Case {
    const char* what;
    btCollisionShape* shape;
    // Alters a well-formed bundle. A null entry means that the fault lies in the shape itself,
    // which is written as it is and must be refused on load.
    std::function<void(Bundle&)> spoil;
    const char* reason;
  };
  // Offsets add up the description's parts. Word 0 is the object index, where 1 is the first
  // object. The compound's child index is at 4 + 4 + 12 + 96 + 64 = 180, after the compound level
  // and the child's transform; setting it to 1 makes the compound its own child. The cloud's
  // packed byte count is at 132: 0x80 | 48 claims 48 bytes, while four points of 16 bytes need 64.
  const Case cases[] = {
      {"an unknown type id", box, [](Bundle& b) { b.SetDescriptionWord(4, 0xB7000099u); }, "unknown shape type id 0xB7000099"},
      {"an object index past the next one", box, [](Bundle& b) { b.SetDescriptionWord(0, 2); }, "index 2 past the next one"},
      {"a shape type unlike its class's", box, [](Bundle& b) { b.SetDescriptionWord(8, 8); }, "shape type 8"},
      {"a compound holding itself", compound, [](Bundle& b) { b.SetDescriptionWord(4 + 4 + 12 + 96 + 64, 1); }, "still being read"},
      {"a point block unlike its point count", cloud,
       [](Bundle& b) { b.Description()[4 + 4 + 12 + 48 + 48 + 16] = 0x80 | 48; },
       "48 bytes for 4 points"},
      {"a description cut short", box,
       [](Bundle& b) {
         // The size word and the bytes shrink together, so the sizes still add up and the shortage
         // only shows when the description is read.
         b.params[2] -= 4;
         b.bytes.resize(b.bytes.size() - 4);
       },
       "description bytes"},
      {"an image area cut short", box,
       [](Bundle& b) {
         // Keeps 48 of the box's 80 image bytes, fewer than the 64 of the object itself, and
         // lowers the size word to match.
         b.bytes.erase(b.bytes.begin() + b.RootSize() + 48, b.bytes.begin() + b.RootSize() + b.params[1]);
         b.params[1] = 48;
       },
       "image bytes"},
      {"a root block below the stored root", box,
       [](Bundle& b) {
         b.bytes.erase(b.bytes.begin(), b.bytes.begin() + 16);
         // A bare 16 keeps the alignment in the low byte but leaves a root size of 16 >> 8 = 0,
         // matching the 16 bytes just removed.
         b.params[0] = 16;
       },
       "root block of 0 bytes"},
      {"mesh indices past the vertex count", makeMesh(farIndices, 1, 12), nullptr, "names vertex 7 of 4"},
      {"a vertex stride below 12", makeMesh(indices, 1, 8), nullptr, "vertex stride 8"},
      {"a mesh without triangles", makeMesh(indices, 0, 12), nullptr, "without triangles"},
      {"heightfield stick counts below 2", flat, nullptr, "1 x 3 sticks"},
      {"stitched sample counts past any grid", sampled->GetCollisionShape(),
       [](Bundle& b) { b.SetDescriptionWord(24 + 80 - 32, 0x7FFFFFFF); }, "stitched heightfield of 2147483647"},
      {"shapes nested too deep", nested, nullptr, "nested deeper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bundle bundle = Write(c.shape);
    if (c.spoil) c.spoil(bundle);
    // Capture starts after the write, so only messages from the load are counted.
    LogCapture log;
    LoadedShape loaded = Load(bundle);
    EXPECT_EQ(loaded, nullptr);
    // Exactly one line, also for nested shapes: the levels above a failing child must pass the
    // failure on without logging it again.
    EXPECT_EQ(ErrorLines(log), 1);
    EXPECT_EQ(log.CountContaining(c.reason), 1);
  }
}

// A triangle shape cannot be stored, and one such child is enough to fail the whole compound. The
// write goes through WriteWith because Write would report the expected failure as a test error.
TEST(ShapeBundle, AShapeThatCannotBeStoredFailsTheWriteWithOneError) {
  Shapes shapes;
  auto* triangle = shapes.Keep(new btTriangleShape(btVector3(0, 0, 0), btVector3(1, 0, 0), btVector3(0, 0, 1)));
  auto* compound = shapes.Keep(new btCompoundShape());
  compound->addChildShape(btTransform::getIdentity(), triangle);
  // The casts give both list entries one type, which the braced list needs for its element type to
  // be deduced.
  for (btCollisionShape* shape : {static_cast<btCollisionShape*>(triangle), static_cast<btCollisionShape*>(compound)}) {
    BulletCollisionShape resource;
    resource.m_shape = shape;
    Bundle bundle;
    LogCapture log;
    EXPECT_FALSE(WriteWith(ShapeManager(), &resource, &bundle));
    EXPECT_EQ(ErrorLines(log), 1);
  }
}

TEST(CollisionShapeBundle, ALoadedPlacedShapeListsItsCompoundChildrenAsElements) {
  Shapes shapes;
  auto* box = shapes.Keep(new btBoxShape(btVector3(1, 2, 1)));
  auto* compound = shapes.Keep(new btCompoundShape());
  compound->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(4, 0, 0)), box);
  compound->addChildShape(btTransform(btQuaternion(btVector3(0, 1, 0), SIMD_HALF_PI), btVector3(0, 0, 8)), box);
  RegisterCollisionShapeType();
  auto& manager = *static_cast<RsBundleManagerBase*>(RsTypeOf<CollisionShape>::Descriptor()->Manager);
  CollisionShapeNode node;
  // The node and the source object live on the stack and only borrow the compound, which is
  // deleted with the other test shapes.
  node.root = compound;
  CollisionShape source;
  source.shape = &node;
  Bundle bundle;
  ASSERT_TRUE(WriteWith(manager, &source, &bundle));
  EXPECT_EQ(bundle.params[0], 16u | (16u << 8));
  auto* loaded = static_cast<CollisionShape*>(manager.ConstructFromMemory(bundle.params, bundle.bytes.data(),
                                                                          u32(bundle.bytes.size())));
  ASSERT_NE(loaded, nullptr);
  // The loaded block takes 128 bytes more than the root and image area. The description is not
  // part of the sum.
  EXPECT_EQ(manager.GetMemorySize(loaded), 128 + bundle.RootSize() + bundle.params[1]);
  const Array<CollisionShapeElement>* elements = GetCollisionShapeElements(loaded);
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->Count(), 2u);
  // The box was added twice but stored once, so both elements must refer to the same loaded shape
  // and differ only in their transforms.
  EXPECT_EQ((*elements)[0].shape, (*elements)[1].shape);
  EXPECT_EQ((*elements)[0].shape->getShapeType(), int(kSHAPE_Box));
  EXPECT_FLOAT_EQ((*elements)[0].transform.origin.x, 4.0f);
  EXPECT_FLOAT_EQ((*elements)[1].transform.origin.z, 8.0f);
  // A quarter turn about y puts sin(90°) = 1 in the first row's z. A transposed rotation would
  // give -1 here, so this also fixes the row order of the conversion.
  EXPECT_NEAR((*elements)[1].transform.rows[0].z, 1.0f, 1e-6f);
  EXPECT_EQ(loaded->shape->heightField, nullptr);
  // This pointer is a plain one without a deleter, so the object is given back by hand to the
  // manager that built it.
  manager.DestroyObject(RsTypeOf<CollisionShape>::Descriptor(), loaded);
}

