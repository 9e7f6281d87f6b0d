/*
 * Writes collision shapes into the two streams of a bundle and builds them again from those
 * streams. A registry maps a type id to a class's size and its write and read functions;
 * WriteShape and ReadShape look the class up there, and compounds recurse through them. Fields
 * travel level by level in the secondary stream (the description), while object blocks, points and
 * triangles go to the primary stream (the image). Both sides must take the same steps in the same
 * order, because the reader finds data only by its two cursors. Register the classes first, and
 * call Keep after a successful load.
 */
#include "physics/shapes/shape_bundle.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btConvexPointCloudShape.h>
#include <btBulletDynamicsCommon.h>

#include "core/containers/hash_table.h"
#include "physics/sampled_height_field_shape.h"
#include "physics/shapes/collision_shapes.h"
#include "physics/shapes/kw_triangle_index_vertex_array.h"
#include "physics/shapes/stitched_heightfield_shape.h"
#include "resource/bundles/pointer_context.h"
#include "resource/bundles/rs_bundle.h"

namespace {

// Nested compounds deeper than this are refused: each level is a call of
// the reader, and a file must not steer its stack.
constexpr u32 kMaxShapeDepth = 32;
// The quantised BVH keeps a triangle index in 21 bits and a sub-part in 10.
constexpr u32 kMaxMeshSubParts = 1u << 10;
constexpr u32 kMaxSubPartTriangles = 1u << 21;
// WriteShape and ReadShape hold one object in a stack buffer of this size, so a class registered
// with a larger size would overrun it. The largest size registered below is 240.
constexpr u32 kLargestClassSize = 256;

// Reverses the byte order: 0x11223344 becomes 0x44332211.
u32 Swap32(u32 v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }
// Takes the bit pattern through memcpy, so a float can go through the same byte swap as an integer
// without any change of value.
u32 FloatBits(f32 f) {
  u32 v;
  std::memcpy(&v, &f, 4);
  return v;
}
// Rounds up to a multiple of `alignment`, which must not be 0: 20 with 16 gives 35 / 16 * 16 = 32,
// and 32 stays 32. The sum is 64 bits wide, so a 32-bit cursor near its limit cannot wrap.
u64 RoundUp(u64 value, u32 alignment) { return (value + alignment - 1) / alignment * alignment; }

// The table is built at the first call, so a registration made during static initialisation still
// finds it ready.
HashTable<u32, ShapeClassInfo>& Registry() {
  static HashTable<u32, ShapeClassInfo> table(kMEMTAG_PhysicsData);
  return table;
}

// Reaches the library's protected fields of a heightfield, a compound and
// a stitched heightfield (member pointers taken in a derived class apply
// to any object of the base).
struct HeightfieldFields : btHeightfieldTerrainShape {
  // The cast is unchecked: the caller must already know that the shape is a heightfield.
  static const btHeightfieldTerrainShape& Of(const btCollisionShape* s) {
    return *static_cast<const btHeightfieldTerrainShape*>(s);
  }
  // For a plain heightfield loaded from a bundle this gives 1, not the count in the file;
  // WriteHeightfield takes the stored count in that case.
  static int Width(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_heightStickWidth); }
  static int Length(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_heightStickLength); }
  static f32 MinHeight(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_minHeight); }
  static f32 MaxHeight(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_maxHeight); }
  static f32 FieldWidth(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_width); }
  static f32 FieldLength(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_length); }
  static f32 HeightScale(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_heightScale); }
  static int DataType(const btCollisionShape* s) { return int(Of(s).*(&HeightfieldFields::m_heightDataType)); }
  static bool Flip(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_flipQuadEdges); }
  static bool Diamond(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_useDiamondSubdivision); }
  static const btVector3& AabbMin(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_localAabbMin); }
  static const btVector3& AabbMax(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_localAabbMax); }
  static const btVector3& Origin(const btCollisionShape* s) { return Of(s).*(&HeightfieldFields::m_localOrigin); }
};

// Gives the cached bounds as they stand in the compound, whereas getAabb would add the margin and
// apply a transform.
struct CompoundFields : btCompoundShape {
  static const btVector3& Min(const btCompoundShape* s) { return s->*(&CompoundFields::m_localAabbMin); }
  static const btVector3& Max(const btCompoundShape* s) { return s->*(&CompoundFields::m_localAabbMax); }
};

// A plain heightfield read from a bundle: no heights, so no cell at all
// for the library's walks; it keeps its stored stick counts to be written
// again.
class LoadedHeightfieldShape : public btHeightfieldTerrainShape {
public:
  // The base is given the true stick counts, since it derives its field size, origin and local
  // bounds from them.
  LoadedHeightfieldShape(int width, int length, f32 heightScale, f32 minHeight, f32 maxHeight, int upAxis,
                         PHY_ScalarType type, bool flip)
      : btHeightfieldTerrainShape(width, length, nullptr, heightScale, minHeight, maxHeight, upAxis, type, flip),
        storedWidth(width),
        storedLength(length) {
    // A field has one cell less than sticks in each direction, so a count of 1 leaves 0 cells to
    // walk. This has to follow the base constructor, which needs the true counts.
    m_heightStickWidth = 1;
    m_heightStickLength = 1;
  }
  void SetDiamond(bool on) { m_useDiamondSubdivision = on; }
  int storedWidth;
  int storedLength;

protected:
  // The base would read the height through its data pointer, which is null here.
  btScalar getRawHeightFieldValue(int, int) const override { return 0; }
};

// A compound read from a bundle keeps its stored scaling and revision
// (the children already carry the scaling; applying it again would scale
// them twice).
class LoadedCompoundShape : public btCompoundShape {
public:
  explicit LoadedCompoundShape(int capacity) : btCompoundShape(true, capacity) {}
  // Writes the fields directly. It must come after the last addChildShape, which raises the
  // revision itself.
  void Restore(const btVector3& scaling, int revision) {
    m_localScaling = scaling;
    m_updateRevision = revision;
  }
};

// ---- stored levels shared by several classes -------------------------

void PutVector3(ShapeBundleWriter& w, u8* image, u32 offset, const btVector3& v) {
  // Takes 16 bytes at `offset`: three floats and a zero word.
  w.PutVector(image, offset, f32(v.x()), f32(v.y()), f32(v.z()));
}

btVector3 GetVector3(const u8* record, u32 offset) {
  return btVector3(ShapeBundleReader::GetF32(record, offset), ShapeBundleReader::GetF32(record, offset + 4),
                   ShapeBundleReader::GetF32(record, offset + 8));
}

// Looks at x, y and z only; the fourth component is not checked.
bool IsFinite(const btVector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

// btCollisionShape (16): the shape type at 4; the user word (bit 29
// cleared) appended to the image area.
void WriteCollisionShapeLevel(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) {
  // The level's 12 bytes go to the description, while the user word goes to the image, directly
  // behind what has been reserved there so far. ReadCollisionShapeLevel takes the two in the same
  // order.
  const u32 reserved = w.BeginLevel(4, 16);
  w.PutU32(image, 4, u32(shape->getShapeType()));
  w.AppendImageU32(GetShapeUserWord(shape) & ~kShapeOwnedFlag);
  w.EndLevel(image, 4, 16, reserved);
}

// Compares the stored shape type with the one the class stands for, so a sphere's type 8 in a
// record read as a box (type 0) is refused. Bit 29 is cleared here as well: a loaded shape may
// point into the image, and the flag would tell ReleaseShape to free those arrays.
bool ReadCollisionShapeLevel(ShapeBundleReader& r, u8* record, int expectedType, u32* userWord) {
  if (!r.ReadLevel(record, 4, 16) || !r.TakeImageU32(userWord)) return false;
  if (ShapeBundleReader::GetU32(record, 4) != u32(expectedType))
    return r.Fail("shape type %u stored for a class of type %d", ShapeBundleReader::GetU32(record, 4), expectedType);
  *userWord &= ~kShapeOwnedFlag;
  return true;
}

// btConvexInternalShape (64): local scaling 16, implicit dimensions 32,
// margin 48.
void WriteConvexInternalLevel(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) {
  const auto* convex = static_cast<const btConvexInternalShape*>(shape);
  const u32 reserved = w.BeginLevel(16, 64);
  PutVector3(w, image, 16, convex->getLocalScaling());
  PutVector3(w, image, 32, convex->getImplicitShapeDimensions());
  // The qualified call reads the stored margin field. A sphere overrides getMargin to return its
  // radius, which would otherwise be stored as the margin.
  w.PutF32(image, 48, f32(convex->btConvexInternalShape::getMargin()));
  w.EndLevel(image, 16, 64, reserved);
}

struct ConvexFields {
  btVector3 scaling;
  btVector3 dimensions;
  f32 margin;
};

// Fills `fields` from the record and refuses infinities and NaNs before a shape is built from
// them.
bool ReadConvexInternalLevel(ShapeBundleReader& r, u8* record, ConvexFields* fields) {
  if (!r.ReadLevel(record, 16, 64)) return false;
  fields->scaling = GetVector3(record, 16);
  fields->dimensions = GetVector3(record, 32);
  fields->margin = ShapeBundleReader::GetF32(record, 48);
  if (!IsFinite(fields->scaling) || !IsFinite(fields->dimensions) || !std::isfinite(fields->margin))
    return r.Fail("a convex shape's scaling, size or margin is not a number");
  return true;
}

// The stored fields put back over a shape built by its constructor.
btCollisionShape* RestoreConvex(ShapeBundleReader& r, btConvexInternalShape* shape, const ConvexFields& fields,
                                u32 userWord) {
  r.Own([](void* p) { delete static_cast<btCollisionShape*>(p); }, shape);
  // The qualified calls skip the overrides of the derived classes. A box, for one, recomputes its
  // implicit dimensions when its scaling or margin changes, and that would alter the stored
  // values, which already have both worked in.
  shape->btConvexInternalShape::setLocalScaling(fields.scaling);
  shape->setImplicitShapeDimensions(fields.dimensions);
  shape->btConvexInternalShape::setMargin(fields.margin);
  SetShapeUserWord(shape, userWord);
  return shape;
}

// btPolyhedralConvexAabbCachingShape (112): the cached bounds 64, 80 and
// their valid byte 96. The reader recomputes them.
void WriteAabbCachingLevel(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) {
  // With the identity transform getAabb returns the cached bounds grown by the margin, so taking
  // the margin off again recovers them: bounds of -1 to 1 with margin 0.04 come back as -1.04 to
  // 1.04 and are stored as -1 to 1.
  btVector3 low, high;
  shape->getAabb(btTransform::getIdentity(), low, high);
  const btVector3 margin(shape->getMargin(), shape->getMargin(), shape->getMargin());
  const u32 reserved = w.BeginLevel(64, 112);
  PutVector3(w, image, 64, low + margin);
  PutVector3(w, image, 80, high - margin);
  image[96] = 1;
  w.EndLevel(image, 64, 112, reserved);
}

// An array of `count` elements of `size` bytes: the count in the image's
// first word of the array, the elements at 16 in the image area.
u32 WriteArrayHead(ShapeBundleWriter& w, u8* image, u32 offset, u32 count, u32 size) {
  // Returns an offset and not a pointer, because the image may move when it grows; callers turn it
  // into an address with ImageAt. The alignment is done even for an empty array, and ReadArray
  // does the same.
  w.PutU32(image, offset, count);
  w.AlignImage(16);
  return w.ReserveImage(count * size);
}

// Takes the elements in place and returns their address in the image; nothing is copied. Null
// means that the read has failed and the reason is recorded.
u8* ReadArray(ShapeBundleReader& r, const u8* record, u32 offset, u32 size, u32* count) {
  *count = ShapeBundleReader::GetU32(record, offset);
  // The product is checked in 64 bits before the 32-bit multiplication below: 60000000 elements of
  // 80 bytes make 4800000000, which would wrap to a small size and pass the bounds check.
  if (u64(*count) * size > 0xFFFFFFFFu) {
    r.Fail("an array of %u elements does not fit the image", *count);
    return nullptr;
  }
  return r.TakeImage(16, *count * size);
}

// ---- classes ----------------------------------------------------------

bool WriteBox(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) {
  // Also registered for spheres, whose record has the same two levels; the shape type in the first
  // level tells them apart.
  WriteCollisionShapeLevel(w, shape, image);
  WriteConvexInternalLevel(w, shape, image);
  return true;
}

btCollisionShape* ReadBox(ShapeBundleReader& r, u8* record) {
  u32 word = 0;
  ConvexFields fields{};
  if (!ReadCollisionShapeLevel(r, record, BOX_SHAPE_PROXYTYPE, &word) || !ReadConvexInternalLevel(r, record, &fields))
    return nullptr;
  // The unit size only satisfies the constructor; RestoreConvex replaces it with the stored
  // dimensions.
  return RestoreConvex(r, new btBoxShape(btVector3(1, 1, 1)), fields, word);
}

btCollisionShape* ReadSphere(ShapeBundleReader& r, u8* record) {
  u32 word = 0;
  ConvexFields fields{};
  if (!ReadCollisionShapeLevel(r, record, SPHERE_SHAPE_PROXYTYPE, &word) ||
      !ReadConvexInternalLevel(r, record, &fields))
    return nullptr;
  // A sphere keeps its radius in the x of its implicit dimensions, so restoring those replaces the
  // radius of 1 given here.
  return RestoreConvex(r, new btSphereShape(1), fields, word);
}

// btCapsuleShape and btCylinderShape (80): the up axis at 64.
bool WriteAxisShape(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) {
  WriteCollisionShapeLevel(w, shape, image);
  WriteConvexInternalLevel(w, shape, image);
  // The two classes share no base that offers getUpAxis, so the shape type picks the cast.
  const int axis = shape->getShapeType() == CAPSULE_SHAPE_PROXYTYPE
                       ? static_cast<const btCapsuleShape*>(shape)->getUpAxis()
                       : static_cast<const btCylinderShape*>(shape)->getUpAxis();
  const u32 reserved = w.BeginLevel(64, 80);
  w.PutU32(image, 64, u32(axis));
  w.EndLevel(image, 64, 80, reserved);
  return true;
}

// Reads the level that WriteAxisShape adds and accepts 0, 1 or 2 for x, y and z. The axis selects
// the class to construct, so it is checked before anything is built.
bool ReadAxis(ShapeBundleReader& r, u8* record, u32* axis) {
  if (!r.ReadLevel(record, 64, 80)) return false;
  *axis = ShapeBundleReader::GetU32(record, 64);
  return *axis <= 2 || r.Fail("up axis %u", *axis);
}

btCollisionShape* ReadCapsule(ShapeBundleReader& r, u8* record) {
  u32 word = 0, axis = 0;
  ConvexFields fields{};
  if (!ReadCollisionShapeLevel(r, record, CAPSULE_SHAPE_PROXYTYPE, &word) ||
      !ReadConvexInternalLevel(r, record, &fields) || !ReadAxis(r, record, &axis))
    return nullptr;
  // The up axis is set by the constructor of each class, so it is restored by choosing the class:
  // X for 0, Z for 2 and the plain capsule, which stands along y, for 1.
  btCapsuleShape* shape = axis == 0   ? static_cast<btCapsuleShape*>(new btCapsuleShapeX(1, 1))
                          : axis == 2 ? static_cast<btCapsuleShape*>(new btCapsuleShapeZ(1, 1))
                                      : new btCapsuleShape(1, 1);
  return RestoreConvex(r, shape, fields, word);
}

btCollisionShape* ReadCylinder(ShapeBundleReader& r, u8* record) {
  u32 word = 0, axis = 0;
  ConvexFields fields{};
  if (!ReadCollisionShapeLevel(r, record, CYLINDER_SHAPE_PROXYTYPE, &word) ||
      !ReadConvexInternalLevel(r, record, &fields) || !ReadAxis(r, record, &axis))
    return nullptr;
  const btVector3 one(1, 1, 1);
  // Chosen as for the capsule: the plain cylinder stands along y, and the extents of 1 are
  // replaced by RestoreConvex.
  btCylinderShape* shape = axis == 0   ? static_cast<btCylinderShape*>(new btCylinderShapeX(one))
                           : axis == 2 ? static_cast<btCylinderShape*>(new btCylinderShapeZ(one))
                                       : new btCylinderShape(one);
  return RestoreConvex(r, shape, fields, word);
}

// btConvexHullShape (160): its points (16-byte elements) at 112, a list of
// debug indices (2-byte elements) at 132 that this build keeps empty.
bool WriteHull(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) {
  const auto* hull = static_cast<const btConvexHullShape*>(shape);
  WriteCollisionShapeLevel(w, shape, image);
  WriteConvexInternalLevel(w, shape, image);
  WriteAabbCachingLevel(w, shape, image);
  // The count and the placeholder for the points belong to this level, so it stays open until both
  // arrays are in the image.
  const u32 reserved = w.BeginLevel(112, 160);
  const u32 count = u32(hull->getNumPoints());
  const u32 at = WriteArrayHead(w, image, 112, count, 16);
  for (u32 i = 0; i < count; ++i) {
    u8 point[16] = {};
    // Points are stored without the local scaling, which the convex level carries; storing scaled
    // points would apply it twice after loading.
    PutVector3(w, point, 0, hull->getUnscaledPoints()[i]);
    std::memcpy(w.ImageAt(at + 16 * i), point, 16);
  }
  // An empty array still writes its count of 0 and aligns the image, which keeps the reader's
  // cursor in step.
  WriteArrayHead(w, image, 132, 0, 2);
  w.EndLevel(image, 112, 160, reserved);
  return true;
}

// Builds the hull point by point, so it holds its own copy of the points and does not refer to the
// image afterwards. The level from 64 to 112 is read only to move past it; the bounds are computed
// afresh at the end.
btCollisionShape* ReadHull(ShapeBundleReader& r, u8* record) {
  u32 word = 0, count = 0, debugCount = 0;
  ConvexFields fields{};
  if (!ReadCollisionShapeLevel(r, record, CONVEX_HULL_SHAPE_PROXYTYPE, &word) ||
      !ReadConvexInternalLevel(r, record, &fields) || !r.ReadLevel(record, 64, 112) || !r.ReadLevel(record, 112, 160))
    return nullptr;
  const u8* points = ReadArray(r, record, 112, 16, &count);
  // The debug indices are taken and ignored, only to bring the image cursor behind them.
  if (points == nullptr || ReadArray(r, record, 132, 2, &debugCount) == nullptr) return nullptr;
  if (count > 0x7FFFFFFFu) return r.Fail("%u hull points", count), nullptr;
  auto* hull = new btConvexHullShape(nullptr, 0);
  r.Own([](void* p) { delete static_cast<btCollisionShape*>(p); }, hull);
  for (u32 i = 0; i < count; ++i) {
    const btVector3 p = GetVector3(points, i * 16);
    if (!IsFinite(p)) return r.Fail("hull point %u is not a number", i), nullptr;
    // Passing false puts off the recomputation of the bounds, which would otherwise run over the
    // points again for each one added.
    hull->addPoint(p, false);
  }
  hull->btConvexInternalShape::setLocalScaling(fields.scaling);
  hull->setImplicitShapeDimensions(fields.dimensions);
  hull->btConvexInternalShape::setMargin(fields.margin);
  // Must follow the scaling and the margin, because the cached bounds are computed from both.
  hull->recalcLocalAabb();
  SetShapeUserWord(hull, word);
  return hull;
}

// btConvexPointCloudShape (128): its point block at 112 (shared by index),
// the point count at 116, no hull at 120.
bool WritePointCloud(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) {
  const auto* cloud = static_cast<const btConvexPointCloudShape*>(shape);
  WriteCollisionShapeLevel(w, shape, image);
  WriteConvexInternalLevel(w, shape, image);
  WriteAabbCachingLevel(w, shape, image);
  const u32 reserved = w.BeginLevel(112, 128);
  const u32 count = u32(cloud->getNumPoints());
  const btVector3* points = cloud->getUnscaledPoints();
  u32 index = 0;
  // Clouds that use the same points name one block: the first to arrive writes it, and later ones
  // write only its index. A cloud with no points passes null, which gets index 0 and writes no
  // block.
  if (w.ObjectIndex(count != 0 ? points : nullptr, count * 16, &index)) {
    // The block's size in bytes goes to the description and the points to the image; 3 points give
    // a size of 48.
    w.AppendPackedCount(count * 16);
    w.AlignImage(16);
    for (u32 i = 0; i < count; ++i) {
      u8 point[16] = {};
      PutVector3(w, point, 0, points[i]);
      w.AppendImageWords(point, 16);
    }
  }
  // The index is known only now, after the block has been appended. The level was reserved before
  // that, so its bytes still come ahead of the block's size in the description.
  w.PutU32(image, 112, index);
  w.PutU32(image, 116, count);
  w.EndLevel(image, 112, 128, reserved);
  return true;
}

// Builds a cloud whose points stay in the image, so the image must live as long as the shape. A
// point block is read and checked when its index first appears, and later clouds share it.
btCollisionShape* ReadPointCloud(ShapeBundleReader& r, u8* record) {
  u32 word = 0;
  ConvexFields fields{};
  if (!ReadCollisionShapeLevel(r, record, CONVEX_POINT_CLOUD_SHAPE_PROXYTYPE, &word) ||
      !ReadConvexInternalLevel(r, record, &fields) || !r.ReadLevel(record, 64, 112) || !r.ReadLevel(record, 112, 128))
    return nullptr;
  const u32 index = ShapeBundleReader::GetU32(record, 112);
  const u32 count = ShapeBundleReader::GetU32(record, 116);
  // Keeps `count * 16` within 32 bits and the count within an int: 0x7FFFFFF * 16 is 0x7FFFFFF0.
  if (count > 0x7FFFFFFu) return r.Fail("%u cloud points", count), nullptr;
  void* points = nullptr;
  u32 size = 0;
  bool isNew = false;
  if (!r.ResolveObject(index, ShapeBundleReader::kObject_Points, &points, &size, &isNew)) return nullptr;
  if (isNew) {
    if (!r.TakePackedCount(&size)) return nullptr;
    // The first user of a block must match it exactly, since the writer takes the block's size
    // from that cloud.
    if (size != count * 16) return r.Fail("a point block of %u bytes for %u points", size, count), nullptr;
    points = r.TakeImage(16, size);
    if (points == nullptr) return nullptr;
    for (u32 i = 0; i < count; ++i)
      if (!IsFinite(GetVector3(static_cast<const u8*>(points), i * 16)))
        return r.Fail("cloud point %u is not a number", i), nullptr;
    // Marks the block complete only once its points have been checked, so later clouds need not
    // check them again.
    r.Register(index, ShapeBundleReader::kObject_Points, points, size);
  } else if (u64(count) * 16 > size) {
    // A later cloud may use fewer points than the block has but not more: for a block of 48 bytes,
    // 2 points pass and 4 points, needing 64 bytes, fail.
    return r.Fail("%u points read from a block of %u bytes", count, size), nullptr;
  }
  // Index 0 resolves to null without an error, which is right for an empty cloud only.
  if (count != 0 && points == nullptr) return r.Fail("%u points without a block", count), nullptr;
  // The points are used as btVector3 directly, which needs the 16-byte elements and the 16-byte
  // alignment asked of TakeImage. Passing false leaves the bounds for recalcLocalAabb, after the
  // margin is set.
  auto* cloud = new btConvexPointCloudShape(static_cast<btVector3*>(points), int(count), fields.scaling, false);
  r.Own([](void* p) { delete static_cast<btCollisionShape*>(p); }, cloud);
  cloud->setImplicitShapeDimensions(fields.dimensions);
  cloud->btConvexInternalShape::setMargin(fields.margin);
  cloud->recalcLocalAabb();
  SetShapeUserWord(cloud, word);
  return cloud;
}

// The mesh interface of a triangle mesh (object index, size 32): the
// sub-part count, 96 + 48 n reserved bytes, per sub-part its counts, types,
// strides and word with its vertex and index data, then the premade AABB.
bool WriteMeshInterface(ShapeBundleWriter& w, u8* image, u32 offset, const btStridingMeshInterface* mesh) {
  // The concrete type is needed to reach the list of sub-parts. A null mesh passes this test, gets
  // index 0 below and writes nothing more.
  const auto* array = dynamic_cast<const btTriangleIndexVertexArray*>(mesh);
  if (mesh != nullptr && array == nullptr) return w.Fail("a mesh interface that is not an indexed vertex array");
  // Null for the library's plain array, which has no words; its sub-parts are then stored with the
  // word 0.
  const auto* words = dynamic_cast<const KWTriangleIndexVertexArray*>(mesh);
  u32 index = 0;
  const bool isNew = w.ObjectIndex(mesh, 32, &index);
  w.PutU32(image, offset, index);
  if (!isNew) return true;
  const IndexedMeshArray& parts = const_cast<btTriangleIndexVertexArray*>(array)->getIndexedMeshArray();
  const u32 count = u32(parts.size());
  w.AppendPackedCount(count);
  w.AlignImage(16);
  // These bytes stay zero and only hold the place: 2 sub-parts reserve 96 + 96 = 192.
  // ReadMeshInterface steps over the same number.
  w.ReserveImage(96 + 48 * count);
  w.AlignDescription(4);
  for (u32 i = 0; i < count; ++i) {
    const btIndexedMesh& part = parts[int(i)];
    // Each stride is stored in one byte, so 255 is the largest that fits. The counts are signed in
    // the library but stored unsigned, so negative ones are refused.
    if (part.m_vertexStride < 0 || part.m_vertexStride > 255 || part.m_triangleIndexStride < 0 ||
        part.m_triangleIndexStride > 255 || part.m_numVertices < 0 || part.m_numTriangles < 0)
      return w.Fail("a sub-part whose strides or counts cannot be stored");
    w.AppendDescriptionU32(u32(part.m_numVertices));
    w.AppendDescriptionU32(u32(part.m_numTriangles));
    const u8 bytes[4] = {u8(part.m_vertexType), u8(part.m_indexType), u8(part.m_vertexStride),
                         u8(part.m_triangleIndexStride)};
    // Order of the four bytes: vertex type, index type, vertex stride, index stride. Single bytes
    // need no swap for the other byte order.
    w.AppendDescription(bytes, 4);
    w.AppendDescriptionU32(words != nullptr ? words->GetSubPartWord(int(i)) : 0);
    w.AlignImage(16);
    // Copied with the stride as it is, so bytes between the positions are kept. They are swapped
    // in units of four, like the floats around them, when the target is big-endian.
    w.AppendImageWords(part.m_vertexBase, u32(part.m_numVertices) * u32(part.m_vertexStride));
    w.AlignImage(16);
    const u32 indexBytes = u32(part.m_numTriangles) * u32(part.m_triangleIndexStride);
    // The index width decides the unit of the swap; 16-bit indices swapped as 32-bit words would
    // also change places in pairs.
    if (part.m_indexType == PHY_SHORT)
      w.AppendImageHalfWords(part.m_triangleIndexBase, indexBytes);
    else
      w.AppendImageWords(part.m_triangleIndexBase, indexBytes);
  }
  // The byte is written in either case, and the reader uses it to tell whether 32 bytes of bounds
  // follow after alignment to 16.
  const u8 premade = array->hasPremadeAabb() ? 1 : 0;
  w.AppendDescription(&premade, 1);
  if (premade != 0) {
    btVector3 low, high;
    array->getPremadeAabb(&low, &high);
    u8 box[32] = {};
    PutVector3(w, box, 0, low);
    PutVector3(w, box, 16, high);
    w.AlignDescription(16);
    w.AppendDescription(box, 32);
  }
  return true;
}

// Refuses a triangle that names a vertex outside the sub-part: with 8 vertices, index 7 passes and
// 8 fails. The caller has already admitted only 16-bit and 32-bit indices, so whatever is not
// PHY_SHORT is read as 32 bits.
bool CheckIndices(ShapeBundleReader& r, const u8* indices, u32 triangles, u32 stride, int type, u32 vertices) {
  for (u32 t = 0; t < triangles; ++t) {
    // The offset is computed in 64 bits. Each triangle starts one stride after the last, and its
    // three indices lie side by side.
    const u8* at = indices + u64(t) * stride;
    for (u32 k = 0; k < 3; ++k) {
      u32 v;
      if (type == PHY_SHORT) {
        u16 h;
        std::memcpy(&h, at + 2 * k, 2);
        v = h;
      } else {
        std::memcpy(&v, at + 4 * k, 4);
      }
      if (v >= vertices) return r.Fail("triangle %u names vertex %u of %u", t, v, vertices);
    }
  }
  return true;
}

// Builds the mesh at the first appearance of its index and returns the same object for later ones,
// so several shapes can share it. Vertices and indices are left in the image, which must therefore
// outlive the mesh. Null means failure.
btStridingMeshInterface* ReadMeshInterface(ShapeBundleReader& r, const u8* record, u32 offset) {
  const u32 index = ShapeBundleReader::GetU32(record, offset);
  void* address = nullptr;
  u32 size = 0;
  bool isNew = false;
  if (!r.ResolveObject(index, ShapeBundleReader::kObject_MeshInterface, &address, &size, &isNew)) return nullptr;
  // A known index needs nothing more from the streams. Index 0 resolves to null, which is an error
  // here because the shape cannot be built without a mesh.
  if (!isNew) {
    if (address == nullptr) r.Fail("a triangle mesh without a mesh");
    return static_cast<btStridingMeshInterface*>(address);
  }
  u32 count = 0;
  if (!r.TakePackedCount(&count)) return nullptr;
  // The upper limit also keeps the reserved size below small: 1024 sub-parts give 96 + 48 * 1024 =
  // 49248 bytes.
  if (count == 0 || count > kMaxMeshSubParts) return r.Fail("a mesh of %u sub-parts", count), nullptr;
  if (r.TakeImage(16, 96 + 48 * count) == nullptr) return nullptr;
  r.AlignDescription(4);
  auto* mesh = new KWTriangleIndexVertexArray();
  r.Own([](void* p) { delete static_cast<KWTriangleIndexVertexArray*>(p); }, mesh);
  u64 triangles = 0;
  for (u32 i = 0; i < count; ++i) {
    u32 vertexCount = 0, triangleCount = 0, word = 0;
    u8 bytes[4];
    if (!r.TakeDescriptionU32(&vertexCount) || !r.TakeDescriptionU32(&triangleCount) || !r.TakeDescription(bytes, 4) ||
        !r.TakeDescriptionU32(&word))
      return nullptr;
    const u32 vertexType = bytes[0], indexType = bytes[1], vertexStride = bytes[2], indexStride = bytes[3];
    if (vertexType != PHY_FLOAT) return r.Fail("sub-part %u: vertex type %u", i, vertexType), nullptr;
    // A vertex is three 4-byte floats, so the stride is at least 12; a multiple of 4 keeps each
    // vertex aligned.
    if (vertexStride < 12 || vertexStride % 4 != 0)
      return r.Fail("sub-part %u: vertex stride %u", i, vertexStride), nullptr;
    const u32 indexSize = indexType == PHY_SHORT ? 2 : indexType == PHY_INTEGER ? 4 : 0;
    if (indexSize == 0) return r.Fail("sub-part %u: index type %u", i, indexType), nullptr;
    // A triangle needs three indices, so 16-bit indices take a stride of 6 or more and 32-bit ones
    // 12 or more. A stride of 8 is accepted for 16-bit indices, 7 is not.
    if (indexStride < 3 * indexSize || indexStride % indexSize != 0)
      return r.Fail("sub-part %u: index stride %u", i, indexStride), nullptr;
    // Besides the limit of the BVH this bounds the index bytes: at most 2097151 * 255 = 534773505,
    // which fits the 32-bit product below.
    if (triangleCount >= kMaxSubPartTriangles) return r.Fail("sub-part %u: %u triangles", i, triangleCount), nullptr;
    // There is no limit on the vertex count as such, so the product is tested in 64 bits before it
    // is formed in 32.
    if (u64(vertexCount) * vertexStride > 0xFFFFFFFFu)
      return r.Fail("sub-part %u: %u vertices", i, vertexCount), nullptr;
    const u8* vertices = r.TakeImage(16, vertexCount * vertexStride);
    const u8* indices = vertices != nullptr ? r.TakeImage(16, triangleCount * indexStride) : nullptr;
    if (indices == nullptr) return nullptr;
    // Positions are checked before the mesh is used, since the bounds and the BVH are computed
    // from them.
    for (u32 v = 0; v < vertexCount; ++v) {
      f32 xyz[3];
      std::memcpy(xyz, vertices + u64(v) * vertexStride, 12);
      if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
        return r.Fail("sub-part %u: vertex %u is not a number", i, v), nullptr;
    }
    // Runs before the sub-part is added, so the tree build does not meet an index outside the
    // vertex array.
    if (!CheckIndices(r, indices, triangleCount, indexStride, int(indexType), vertexCount)) return nullptr;
    btIndexedMesh part;
    part.m_numTriangles = int(triangleCount);
    part.m_triangleIndexBase = indices;
    part.m_triangleIndexStride = int(indexStride);
    part.m_numVertices = int(vertexCount);
    part.m_vertexBase = vertices;
    part.m_vertexStride = int(vertexStride);
    part.m_indexType = PHY_ScalarType(indexType);
    part.m_vertexType = PHY_FLOAT;
    // Adds the sub-part and its word together, which keeps both lists at the same length and lets
    // a sub-part number serve as index into either.
    mesh->AddIndexedMeshWithWord(part, PHY_ScalarType(indexType), word);
    triangles += triangleCount;
  }
  // An empty mesh would send the BVH build into endless halving.
  if (triangles == 0) return r.Fail("a mesh without triangles"), nullptr;
  u8 premade = 0;
  if (!r.TakeDescription(&premade, 1)) return nullptr;
  if (premade != 0) {
    u8 box[32] = {};
    r.AlignDescription(16);
    if (!r.TakeDescription(box, 32)) return nullptr;
    const btVector3 low = GetVector3(box, 0), high = GetVector3(box, 16);
    if (!IsFinite(low) || !IsFinite(high)) return r.Fail("a mesh bound is not a number"), nullptr;
    // Has to happen before the shape is constructed: the library's mesh shape takes premade bounds
    // in its constructor instead of walking the triangles.
    mesh->setPremadeAabb(low, high);
  }
  // Completes the entry, so the next shape that names this index gets the finished mesh.
  r.Register(index, ShapeBundleReader::kObject_MeshInterface, mesh, 96);
  return mesh;
}

// btBvhTriangleMeshShape (112): the margin at 16 (btConcaveShape); the
// bounds 32, 48 and the mesh interface 64 (btTriangleMeshShape); the BVH
// 80, its compression byte 88 and the owns byte 89 (always 0).
bool WriteBvhMesh(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) {
  const auto* mesh = static_cast<const btBvhTriangleMeshShape*>(shape);
  WriteCollisionShapeLevel(w, shape, image);
  u32 reserved = w.BeginLevel(16, 20);
  w.PutF32(image, 16, f32(mesh->getMargin()));
  w.EndLevel(image, 16, 20, reserved);
  reserved = w.BeginLevel(32, 80);
  PutVector3(w, image, 32, mesh->getLocalAabbMin());
  PutVector3(w, image, 48, mesh->getLocalAabbMax());
  // The mesh data are appended while this level is open; only the index lands in the level itself.
  if (!WriteMeshInterface(w, image, 64, mesh->getMeshInterface())) return false;
  w.EndLevel(image, 32, 80, reserved);
  reserved = w.BeginLevel(80, 112);
  // The BVH's in-place image belongs to one build of the library: none is
  // stored (size 0), and the reader builds the tree from the mesh.
  u32 bvh = 0;
  // The tree still takes an object number although it has no content. The reader numbers it too,
  // and without that the indices of later objects would no longer agree. A shape without a tree
  // gets index 0.
  if (w.ObjectIndex(const_cast<btBvhTriangleMeshShape*>(mesh)->getOptimizedBvh(), 192, &bvh)) {
    w.AppendPackedCount(0);
    w.AlignImage(16);
  }
  w.PutU32(image, 80, bvh);
  image[88] = mesh->usesQuantizedAabbCompression() ? 1 : 0;
  image[89] = 0;
  w.EndLevel(image, 80, 112, reserved);
  return true;
}

// Reads the mesh first, because the tree is built over its triangles. The bounds stored at 32 and
// 48 are read with their level but not used; the constructor obtains them from the mesh.
btCollisionShape* ReadBvhMesh(ShapeBundleReader& r, u8* record) {
  u32 word = 0;
  if (!ReadCollisionShapeLevel(r, record, TRIANGLE_MESH_SHAPE_PROXYTYPE, &word) || !r.ReadLevel(record, 16, 20) ||
      !r.ReadLevel(record, 32, 80))
    return nullptr;
  const f32 margin = ShapeBundleReader::GetF32(record, 16);
  if (!std::isfinite(margin)) return r.Fail("a mesh margin is not a number"), nullptr;
  btStridingMeshInterface* mesh = ReadMeshInterface(r, record, 64);
  if (mesh == nullptr || !r.ReadLevel(record, 80, 112)) return nullptr;
  const u32 bvh = ShapeBundleReader::GetU32(record, 80);
  void* address = nullptr;
  u32 size = 0;
  bool isNew = false;
  if (!r.ResolveObject(bvh, ShapeBundleReader::kObject_Bvh, &address, &size, &isNew)) return nullptr;
  if (isNew) {
    // Whatever image a writer stored is skipped: the tree is rebuilt.
    if (!r.TakePackedCount(&size) || r.TakeImage(16, size) == nullptr) return nullptr;
    // Registered with a null address: there is no tree object to hand out, but the index must
    // count as complete for a later shape that names it.
    r.Register(bvh, ShapeBundleReader::kObject_Bvh, nullptr, size);
  }
  // The compression byte is passed on, so the new tree is of the same kind as the stored one. The
  // last argument asks for the tree to be built now.
  auto* shape = new btBvhTriangleMeshShape(mesh, record[88] != 0, true);
  r.Own([](void* p) { delete static_cast<btCollisionShape*>(p); }, shape);
  shape->setMargin(margin);
  SetShapeUserWord(shape, word);
  return shape;
}

// btHeightfieldTerrainShape (160), heights never stored.
void WriteHeightfieldLevels(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image, int width, int length) {
  // The stick counts come from the caller because the fields in the shape are not always the ones
  // to store: a loaded field holds 1 and 1, and a stitched one stores its samples' counts.
  WriteCollisionShapeLevel(w, shape, image);
  u32 reserved = w.BeginLevel(16, 20);
  w.PutF32(image, 16, f32(shape->getMargin()));
  w.EndLevel(image, 16, 20, reserved);
  reserved = w.BeginLevel(32, 160);
  PutVector3(w, image, 32, HeightfieldFields::AabbMin(shape));
  PutVector3(w, image, 48, HeightfieldFields::AabbMax(shape));
  PutVector3(w, image, 64, HeightfieldFields::Origin(shape));
  w.PutU32(image, 80, u32(width));
  w.PutU32(image, 84, u32(length));
  w.PutF32(image, 88, HeightfieldFields::MinHeight(shape));
  w.PutF32(image, 92, HeightfieldFields::MaxHeight(shape));
  w.PutF32(image, 96, HeightfieldFields::FieldWidth(shape));
  w.PutF32(image, 100, HeightfieldFields::FieldLength(shape));
  // The half extents follow from the field size; they are written to fill the record and are not
  // read back.
  w.PutF32(image, 104, HeightfieldFields::FieldWidth(shape) * 0.5f);
  w.PutF32(image, 108, HeightfieldFields::FieldLength(shape) * 0.5f);
  w.PutF32(image, 112, HeightfieldFields::HeightScale(shape));
  // Stands where the record has its heights: none.
  w.PutU32(image, 116, 0);
  w.PutU32(image, 120, u32(HeightfieldFields::DataType(shape)));
  image[124] = HeightfieldFields::Flip(shape) ? 1 : 0;
  image[125] = HeightfieldFields::Diamond(shape) ? 1 : 0;
  w.PutU32(image, 128, u32(static_cast<const btHeightfieldTerrainShape*>(shape)->getUpAxis()));
  PutVector3(w, image, 144, shape->getLocalScaling());
  w.EndLevel(image, 32, 160, reserved);
}

// The values a heightfield constructor and its setters need; what the constructor derives from
// them is not kept here.
struct HeightfieldRecord {
  u32 word;
  f32 margin;
  s32 width, length;
  f32 minHeight, maxHeight, heightScale;
  u32 dataType;
  bool flip, diamond;
  s32 upAxis;
  btVector3 scaling;
};

// Shared by the plain and the stitched class. It checks the axis, the numbers and the data type,
// but leaves the stick counts to the caller, since the two classes store them differently. Stored
// bounds, origin and field size are passed over, because the constructor computes them from the
// counts.
bool ReadHeightfieldLevels(ShapeBundleReader& r, u8* record, HeightfieldRecord* h) {
  if (!ReadCollisionShapeLevel(r, record, TERRAIN_SHAPE_PROXYTYPE, &h->word) || !r.ReadLevel(record, 16, 20) ||
      !r.ReadLevel(record, 32, 160))
    return false;
  h->margin = ShapeBundleReader::GetF32(record, 16);
  h->width = s32(ShapeBundleReader::GetU32(record, 80));
  h->length = s32(ShapeBundleReader::GetU32(record, 84));
  h->minHeight = ShapeBundleReader::GetF32(record, 88);
  h->maxHeight = ShapeBundleReader::GetF32(record, 92);
  h->heightScale = ShapeBundleReader::GetF32(record, 112);
  h->dataType = ShapeBundleReader::GetU32(record, 120);
  h->flip = record[124] != 0;
  h->diamond = record[125] != 0;
  h->upAxis = s32(ShapeBundleReader::GetU32(record, 128));
  h->scaling = GetVector3(record, 144);
  if (h->upAxis < 0 || h->upAxis > 2) return r.Fail("heightfield up axis %d", h->upAxis);
  if (!std::isfinite(h->margin) || !std::isfinite(h->minHeight) || !std::isfinite(h->maxHeight) ||
      !std::isfinite(h->heightScale) || !IsFinite(h->scaling))
    return r.Fail("a heightfield value is not a number");
  if (h->dataType != PHY_FLOAT && h->dataType != PHY_SHORT && h->dataType != PHY_UCHAR)
    return r.Fail("heightfield data type %u", h->dataType);
  return true;
}

bool WriteHeightfield(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) {
  int width = HeightfieldFields::Width(shape), length = HeightfieldFields::Length(shape);
  // Lets a field that was itself loaded be written again with its real size instead of the 1 x 1
  // it shows to the library.
  if (const auto* loaded = dynamic_cast<const LoadedHeightfieldShape*>(shape)) {
    width = loaded->storedWidth;
    length = loaded->storedLength;
  }
  WriteHeightfieldLevels(w, shape, image, width, length);
  return true;
}

btCollisionShape* ReadHeightfield(ShapeBundleReader& r, u8* record) {
  HeightfieldRecord h{};
  if (!ReadHeightfieldLevels(r, record, &h)) return nullptr;
  // Done before construction, as the counts come straight from the record.
  if (!btStitchedHeightfieldShape::IsValidSize(h.width, h.length))
    return r.Fail("heightfield of %d x %d sticks", h.width, h.length), nullptr;
  auto* shape = new LoadedHeightfieldShape(h.width, h.length, h.heightScale, h.minHeight, h.maxHeight, h.upAxis,
                                           PHY_ScalarType(h.dataType), h.flip);
  r.Own([](void* p) { delete static_cast<btCollisionShape*>(p); }, shape);
  shape->SetDiamond(h.diamond);
  shape->setMargin(h.margin);
  // Scaling is set on the finished shape, as the constructor takes none.
  shape->setLocalScaling(h.scaling);
  SetShapeUserWord(shape, h.word);
  return shape;
}

// btStitchedHeightfieldShape (224): the stitch tables (float 160, raw 180),
// no neighbours (200-208), the state 212, the raw height scale 216. The
// stick counts are stored reduced (the samples' width and length).
bool WriteStitched(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) {
  const auto* stitched = static_cast<const btStitchedHeightfieldShape*>(shape);
  WriteHeightfieldLevels(w, shape, image, stitched->GetSampleWidth(), stitched->GetSampleLength());
  const u32 reserved = w.BeginLevel(160, 224);
  // Two tables of the same form follow each other, first the scaled floats and then the raw words.
  // The reader expects both to have one entry per stick of width and length.
  const btAlignedObjectArray<float>& scaled = stitched->GetScaledStitchOffsets();
  const btAlignedObjectArray<unsigned int>& raw = stitched->GetStitchOffsets();
  u32 at = WriteArrayHead(w, image, 160, u32(scaled.size()), 4);
  for (int i = 0; i < scaled.size(); ++i) {
    u8 bytes[4];
    w.PutF32(bytes, 0, scaled[i]);
    // The address is fetched from the offset at the time of the copy, so no pointer into the
    // growable image is held across other writes.
    std::memcpy(w.ImageAt(at + 4 * u32(i)), bytes, 4);
  }
  at = WriteArrayHead(w, image, 180, u32(raw.size()), 4);
  for (int i = 0; i < raw.size(); ++i) {
    u8 bytes[4];
    w.PutU32(bytes, 0, raw[i]);
    std::memcpy(w.ImageAt(at + 4 * u32(i)), bytes, 4);
  }
  // Loaded bundles own no neighbour: the ownership bits go with the links.
  w.PutU32(image, 212,
           stitched->GetStitchState() & ~(btStitchedHeightfieldShape::kStitchOwnsEast |
                                          btStitchedHeightfieldShape::kStitchOwnsSouth |
                                          btStitchedHeightfieldShape::kStitchOwnsSouthEast));
  w.PutF32(image, 216, stitched->GetRawHeightScale());
  w.EndLevel(image, 160, 224, reserved);
  return true;
}

// Returns a shape that the reader does not own yet: ReadStitched and ReadSampled register
// different objects for destruction, so each does that itself. An early return happens before
// anything is allocated.
btStitchedHeightfieldShape* ReadStitchedShape(ShapeBundleReader& r, u8* record) {
  HeightfieldRecord h{};
  if (!ReadHeightfieldLevels(r, record, &h) || !r.ReadLevel(record, 160, 224)) return nullptr;
  // The stored counts are the samples' (one less than the sticks).
  if (h.width < 1 || h.length < 1 || h.width > 0xFFFFFFF || h.length > 0xFFFFFFF ||
      !btStitchedHeightfieldShape::IsValidSize(h.width + 1, h.length + 1))
    return r.Fail("stitched heightfield of %d x %d samples", h.width, h.length), nullptr;
  if (h.dataType != PHY_SHORT) return r.Fail("stitched heightfield data type %u", h.dataType), nullptr;
  // One entry per stick, with one stick more than samples in each direction: 64 x 64 samples give
  // 65 + 65 = 130. The limit on the counts above keeps this sum and the additions of 1 from
  // overflowing.
  const u32 entries = u32(h.width) + u32(h.length) + 2;
  u32 scaledCount = 0, rawCount = 0;
  const u8* scaled = ReadArray(r, record, 160, 4, &scaledCount);
  const u8* raw = scaled != nullptr ? ReadArray(r, record, 180, 4, &rawCount) : nullptr;
  if (raw == nullptr) return nullptr;
  // The tables are handed on without their length, so both must have exactly the size that follows
  // from the counts.
  if (scaledCount != entries || rawCount != entries)
    return r.Fail("stitch tables of %u and %u entries for %u", scaledCount, rawCount, entries), nullptr;
  const f32 rawScale = ShapeBundleReader::GetF32(record, 216);
  if (!std::isfinite(rawScale)) return r.Fail("a raw height scale is not a number"), nullptr;
  // Turns the stored sample counts back into stick counts. The heights pointer is null, as heights
  // are not part of the bundle.
  auto* shape = new btStitchedHeightfieldShape(h.width + 1, h.length + 1, nullptr, h.heightScale, h.minHeight,
                                               h.maxHeight, h.upAxis, PHY_SHORT, h.flip);
  shape->setMargin(h.margin);
  shape->setLocalScaling(h.scaling);
  SetShapeUserWord(shape, h.word);
  shape->RestoreStored(reinterpret_cast<const float*>(scaled), reinterpret_cast<const u32*>(raw),
                       ShapeBundleReader::GetU32(record, 212), rawScale);
  return shape;
}

btCollisionShape* ReadStitched(ShapeBundleReader& r, u8* record) {
  btStitchedHeightfieldShape* shape = ReadStitchedShape(r, record);
  if (shape != nullptr) r.Own([](void* p) { delete static_cast<btCollisionShape*>(p); }, shape);
  return shape;
}

// A sampled field stores the same levels as a stitched one; the rest of its 240-byte block in the
// image stays zero.
bool WriteSampled(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) { return WriteStitched(w, shape, image); }

// Wraps the stitched shape, and it is the wrapper that goes on the reader's list. The address
// returned is that of the collision shape, which parents and the object table refer to.
btCollisionShape* ReadSampled(ShapeBundleReader& r, u8* record) {
  btStitchedHeightfieldShape* stitched = ReadStitchedShape(r, record);
  if (stitched == nullptr) return nullptr;
  KWSampledHeightFieldShape* sampled = KWSampledHeightFieldShape::CreateLoaded(stitched);
  if (sampled == nullptr) {
    // The shape is not on the reader's list at this point, so its destructor would not reach it.
    delete stitched;
    return r.Fail("a sampled heightfield could not be made"), nullptr;
  }
  r.Own([](void* p) { delete static_cast<KWSampledHeightFieldShape*>(p); }, sampled);
  return sampled->GetCollisionShape();
}

// btCompoundShape (112): the children (80-byte records: transform 0, shape
// 64, shape type 68, margin 72, no tree node 76) at 16, bounds 48 and 64,
// no tree 80, revision 84, margin 88, scaling 96.
bool WriteCompound(ShapeBundleWriter& w, const btCollisionShape* shape, u8* image) {
  const auto* compound = static_cast<const btCompoundShape*>(shape);
  WriteCollisionShapeLevel(w, shape, image);
  const u32 reserved = w.BeginLevel(16, 112);
  const u32 count = u32(compound->getNumChildShapes());
  // The block for the child records is reserved in one piece before the first child is written, so
  // the records stay adjacent while the children's own data go behind them.
  const u32 data = WriteArrayHead(w, image, 16, count, 80);
  for (u32 i = 0; i < count; ++i) {
    u8 child[80] = {};
    // Each child record is a level of its own inside the compound's, followed directly by the
    // child's shape if that is new.
    const u32 childReserved = w.BeginLevel(0, 80);
    const btTransform& t = compound->getChildTransform(int(i));
    for (int row = 0; row < 3; ++row) PutVector3(w, child, u32(row) * 16, t.getBasis()[row]);
    PutVector3(w, child, 48, t.getOrigin());
    const btCollisionShape* childShape = compound->getChildShape(int(i));
    // Recurses for a new child and appends to both streams. A shape used by several children is
    // written once and then named by its index.
    if (!w.WriteShape(child, 64, childShape)) return false;
    w.PutU32(child, 68, u32(childShape != nullptr ? childShape->getShapeType() : 0));
    w.PutF32(child, 72, childShape != nullptr ? f32(childShape->getMargin()) : 0.0f);
    w.EndLevel(child, 0, 80, childReserved);
    // The record can be copied only now, with the shape index filled in. The address is fetched
    // again because writing the child may have moved the image.
    std::memcpy(w.ImageAt(data + 80 * i), child, 80);
  }
  PutVector3(w, image, 48, CompoundFields::Min(compound));
  PutVector3(w, image, 64, CompoundFields::Max(compound));
  w.PutU32(image, 84, u32(compound->getUpdateRevision()));
  w.PutF32(image, 88, f32(compound->getMargin()));
  PutVector3(w, image, 96, compound->getLocalScaling());
  w.EndLevel(image, 16, 112, reserved);
  return true;
}

// Reads the count and steps over the child records in the image; the fields themselves are taken
// from the description, one level per child, each followed by its shape.
btCollisionShape* ReadCompound(ShapeBundleReader& r, u8* record) {
  u32 word = 0, count = 0;
  if (!ReadCollisionShapeLevel(r, record, COMPOUND_SHAPE_PROXYTYPE, &word) || !r.ReadLevel(record, 16, 112))
    return nullptr;
  if (ReadArray(r, record, 16, 80, &count) == nullptr) return nullptr;
  const btVector3 scaling = GetVector3(record, 96);
  const f32 margin = ShapeBundleReader::GetF32(record, 88);
  if (!IsFinite(scaling) || !std::isfinite(margin)) return r.Fail("a compound value is not a number"), nullptr;
  // Only the initial room is limited to 64 children; the list grows as more are added.
  auto* compound = new LoadedCompoundShape(int(count < 64 ? count : 64));
  // Goes on the list before its children, and the list is destroyed from the end, so the children
  // go first and the compound afterwards. The compound's destructor does not touch them.
  r.Own([](void* p) { delete static_cast<btCollisionShape*>(p); }, compound);
  for (u32 i = 0; i < count; ++i) {
    u8 child[80] = {};
    if (!r.ReadLevel(child, 0, 80)) return nullptr;
    btCollisionShape* childShape = nullptr;
    if (!r.ReadShape(child, 64, &childShape)) return nullptr;
    if (childShape == nullptr) return r.Fail("compound child %u has no shape", i), nullptr;
    const btVector3 rows[3] = {GetVector3(child, 0), GetVector3(child, 16), GetVector3(child, 32)};
    const btVector3 origin = GetVector3(child, 48);
    // Checked before the child is added, because addChildShape computes the compound's bounds from
    // the transform.
    if (!IsFinite(rows[0]) || !IsFinite(rows[1]) || !IsFinite(rows[2]) || !IsFinite(origin))
      return r.Fail("compound child %u: its transform is not a number", i), nullptr;
    const btMatrix3x3 basis(rows[0].x(), rows[0].y(), rows[0].z(), rows[1].x(), rows[1].y(), rows[1].z(), rows[2].x(),
                            rows[2].y(), rows[2].z());
    // The children go into the tree in order, each with its node.
    compound->addChildShape(btTransform(basis, origin), childShape);
  }
  compound->setMargin(margin);
  // Comes after the loop: each added child raises the revision, and the stored one must replace
  // the result.
  compound->Restore(scaling, s32(ShapeBundleReader::GetU32(record, 84)));
  SetShapeUserWord(compound, word);
  return compound;
}

}  // namespace

// ---- registry -----------------------------------------------------------

void ShapeClassRegistry::Register(u32 typeId, const ShapeClassInfo& info) { Registry().Set(typeId, info); }

// WriteShape and ReadShape take null to mean that the class is not supported.
const ShapeClassInfo* ShapeClassRegistry::Find(u32 typeId) {
  const HashTable<u32, ShapeClassInfo>& table = Registry();
  return table.Find(typeId);
}

// Must run before the first shape is written or read, otherwise the lookup of the type id fails.
// The static flag makes repeated calls harmless to entries registered since. Each entry gives
// size, alignment, writer and reader.
void RegisterShapeClasses() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  ShapeClassRegistry::Register(kSHAPEID_Capsule, {80, 16, &WriteAxisShape, &ReadCapsule});
  ShapeClassRegistry::Register(kSHAPEID_Cylinder, {80, 16, &WriteAxisShape, &ReadCylinder});
  ShapeClassRegistry::Register(kSHAPEID_Box, {64, 16, &WriteBox, &ReadBox});
  ShapeClassRegistry::Register(kSHAPEID_Sphere, {64, 16, &WriteBox, &ReadSphere});
  ShapeClassRegistry::Register(kSHAPEID_ConvexHull, {160, 16, &WriteHull, &ReadHull});
  ShapeClassRegistry::Register(kSHAPEID_ConvexPointCloud, {128, 16, &WritePointCloud, &ReadPointCloud});
  ShapeClassRegistry::Register(kSHAPEID_BvhTriangleMesh, {112, 16, &WriteBvhMesh, &ReadBvhMesh});
  ShapeClassRegistry::Register(kSHAPEID_Heightfield, {160, 16, &WriteHeightfield, &ReadHeightfield});
  ShapeClassRegistry::Register(kSHAPEID_StitchedHeightfield, {224, 16, &WriteStitched, &ReadStitched});
  ShapeClassRegistry::Register(kSHAPEID_Compound, {112, 16, &WriteCompound, &ReadCompound});
  ShapeClassRegistry::Register(kSHAPEID_SampledHeightfield, {240, 16, &WriteSampled, &ReadSampled});
}

// Gives the id under which the registry knows the shape's class, or 0 for null and for types
// without one. The type number alone is not enough for meshes and heightfields, so those also look
// at the C++ class.
u32 ShapeLoadInPlaceType(const btCollisionShape* shape) {
  if (shape == nullptr) return 0;
  switch (shape->getShapeType()) {
    case kSHAPE_Box:
      return kSHAPEID_Box;
    case kSHAPE_Triangle:
      // The id exists but RegisterShapeClasses has no entry for it, so WriteShape refuses a
      // triangle unless some other code registers one.
      return kSHAPEID_Triangle;
    case kSHAPE_ConvexHull:
      return kSHAPEID_ConvexHull;
    case kSHAPE_PointCloud:
      return kSHAPEID_ConvexPointCloud;
    case kSHAPE_Sphere:
      return kSHAPEID_Sphere;
    case kSHAPE_Capsule:
      return kSHAPEID_Capsule;
    case kSHAPE_Cylinder:
      return kSHAPEID_Cylinder;
    case kSHAPE_TriangleMesh:
      // A shape with this type number but of another class gives 0, since WriteBvhMesh casts
      // without a check.
      return dynamic_cast<const btBvhTriangleMeshShape*>(shape) != nullptr ? u32(kSHAPEID_BvhTriangleMesh) : 0u;
    case kSHAPE_HeightField:
      // The user pointer tells the two stitched kinds apart: set means that a sampled field stands
      // behind the shape.
      if (const auto* stitched = dynamic_cast<const btStitchedHeightfieldShape*>(shape))
        return stitched->getUserPointer() != nullptr ? kSHAPEID_SampledHeightfield : kSHAPEID_StitchedHeightfield;
      return kSHAPEID_Heightfield;
    case kSHAPE_Compound:
      return kSHAPEID_Compound;
    default:
      return 0;
  }
}

// ---- writer ---------------------------------------------------------------

ShapeBundleWriter::ShapeBundleWriter(BundleWriter& streams, bool bigEndian)
    : m_streams(streams), m_bigEndian(bigEndian) {
  // Entry 0 stands for null, so real objects are numbered from 1. The reader starts its table the
  // same way.
  m_objects.PushBack(Entry{nullptr, 0});
}

// Keeps the first reason, which is closest to the cause, and returns false so that callers can
// return the call itself. Only the pointer is stored, so the text must stay alive; the calls here
// pass literals.
bool ShapeBundleWriter::Fail(const char* reason) {
  if (m_error == nullptr) m_error = reason;
  return false;
}

// The other writers of 32-bit values go through this function, which makes it the place where
// their byte order is decided. With big-endian output the value 1 becomes the bytes 00 00 00 01 on
// a little-endian host.
void ShapeBundleWriter::PutU32(u8* image, u32 offset, u32 value) const {
  const u32 stored = m_bigEndian ? Swap32(value) : value;
  std::memcpy(image + offset, &stored, 4);
}

void ShapeBundleWriter::PutF32(u8* image, u32 offset, f32 value) const { PutU32(image, offset, FloatBits(value)); }

void ShapeBundleWriter::PutVector(u8* image, u32 offset, f32 x, f32 y, f32 z) const {
  PutF32(image, offset, x);
  PutF32(image, offset + 4, y);
  PutF32(image, offset + 8, z);
  PutU32(image, offset + 12, 0);
}

// Reserves the bytes from `first` to `end` of an object in the description and returns their
// offset. Data of nested objects can then be appended behind them while the fields are still being
// filled in. A box uses 12 and then 48 bytes this way.
u32 ShapeBundleWriter::BeginLevel(u32 first, u32 end) {
  Array<u8>& bytes = m_streams.secondary.bytes;
  const u32 at = bytes.Count();
  bytes.SetCount(at + (end - first));
  // The count is compared because SetCount may fail to grow the array.
  if (bytes.Count() == at + (end - first)) std::memset(bytes.Data() + at, 0, end - first);
  return at;
}

// Copies the finished fields into the place reserved by BeginLevel. `first` and `end` must be the
// same as in that call, and fields changed after this one are missing from the description.
void ShapeBundleWriter::EndLevel(const u8* image, u32 first, u32 end, u32 reserved) {
  Array<u8>& bytes = m_streams.secondary.bytes;
  if (reserved + (end - first) <= bytes.Count()) std::memcpy(bytes.Data() + reserved, image + first, end - first);
}

void ShapeBundleWriter::AlignImage(u32 alignment) { BundleWriter::Align(alignment, m_streams.primary); }

// Returns the offset of `count` zeroed bytes. For 0 it returns the current end, so an empty array
// still has a valid position.
u32 ShapeBundleWriter::ReserveImage(u32 count) {
  Array<u8>& bytes = m_streams.primary.bytes;
  const u32 at = bytes.Count();
  if (count == 0) return at;
  bytes.SetCount(at + count);
  if (bytes.Count() == at + count) std::memset(bytes.Data() + at, 0, count);
  return at;
}

// The address holds only until the image grows again, so fetch it anew after any append.
u8* ShapeBundleWriter::ImageAt(u32 offset) { return m_streams.primary.bytes.Data() + offset; }

// Does not align first; the reader takes this word with an alignment of 1.
void ShapeBundleWriter::AppendImageU32(u32 value) {
  const u32 at = ReserveImage(4);
  u8 bytes[4];
  PutU32(bytes, 0, value);
  std::memcpy(ImageAt(at), bytes, 4);
}

namespace {

// Reverses the bytes of every whole unit (2 or 4 bytes) of the range.
void SwapUnits(u8* at, u32 count, u32 unit) {
  // A remainder shorter than a unit is left as it is: 6 bytes in units of 4 reverse the first 4
  // only.
  for (u32 i = 0; i + unit <= count; i += unit) std::reverse(at + i, at + i + unit);
}

}  // namespace

// `count` is in bytes, not words. The swap is applied to the copy in the stream, so the source
// keeps its order.
void ShapeBundleWriter::AppendImageWords(const void* words, u32 count) {
  const u32 at = ReserveImage(count);
  if (count == 0) return;
  std::memcpy(ImageAt(at), words, count);
  if (m_bigEndian) SwapUnits(ImageAt(at), count, 4);
}

void ShapeBundleWriter::AppendImageHalfWords(const void* halves, u32 count) {
  const u32 at = ReserveImage(count);
  if (count == 0) return;
  std::memcpy(ImageAt(at), halves, count);
  if (m_bigEndian) SwapUnits(ImageAt(at), count, 2);
}

void ShapeBundleWriter::AlignDescription(u32 alignment) { BundleWriter::Align(alignment, m_streams.secondary); }

// Appends raw bytes without any swap; multi-byte values must already be in the target order, as
// AppendDescriptionU32 sees to.
void ShapeBundleWriter::AppendDescription(const void* bytes, u32 count) {
  Array<u8>& stream = m_streams.secondary.bytes;
  const u32 at = stream.Count();
  stream.SetCount(at + count);
  if (stream.Count() == at + count && count != 0) std::memcpy(stream.Data() + at, bytes, count);
}

void ShapeBundleWriter::AppendDescriptionU32(u32 value) {
  u8 bytes[4];
  PutU32(bytes, 0, value);
  AppendDescription(bytes, 4);
}

// Stores a count in 1 to 5 bytes, with the highest set bit of the first byte telling the length.
// The value's high bits come first whatever the byte order of the bundle: 5 becomes 85, and 300
// (hex 12C) becomes 41 2C, all in hex.
void ShapeBundleWriter::AppendPackedCount(u32 v) {
  u8 bytes[5];
  u32 n;
  if (v < 0x80u) {
    bytes[0] = u8(0x80u | v);
    n = 1;
  } else if (v < 0x4000u) {
    bytes[0] = u8(0x40u | (v >> 8));
    bytes[1] = u8(v);
    n = 2;
  } else if (v < 0x200000u) {
    bytes[0] = u8(0x20u | (v >> 16));
    bytes[1] = u8(v >> 8);
    bytes[2] = u8(v);
    n = 3;
  } else if (v < 0x10000000u) {
    bytes[0] = u8(0x10u | (v >> 24));
    bytes[1] = u8(v >> 16);
    bytes[2] = u8(v >> 8);
    bytes[3] = u8(v);
    n = 4;
  } else {
    // From 0x10000000 on, the first byte is only a marker and the value takes four full bytes.
    bytes[0] = 0x08;
    bytes[1] = u8(v >> 24);
    bytes[2] = u8(v >> 16);
    bytes[3] = u8(v >> 8);
    bytes[4] = u8(v);
    n = 5;
  }
  AppendDescription(bytes, n);
}

// Numbers objects by first appearance. True means that the object is new and the caller must write
// its content now; false means that the index says it all, with 0 for null.
bool ShapeBundleWriter::ObjectIndex(const void* address, u32 size, u32* index) {
  *index = 0;
  if (address == nullptr) return false;
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  for (u32 i = 1; i < m_objects.Count(); ++i) {
    const Entry& entry = m_objects[i];
    const uintptr_t start = reinterpret_cast<uintptr_t>(entry.address);
    // The subtraction is unsigned, so an address below the start wraps to a huge value and does
    // not match. The comparison of the start itself covers entries of size 0.
    if (a == start || a - start < entry.size) {
      *index = i;
      return false;
    }
  }
  *index = m_objects.Count();
  // Recorded before the content is written, so objects inside it get higher numbers. ResolveObject
  // adds its entries in the same order.
  m_objects.PushBack(Entry{address, size});
  return true;
}

// Writes the shape's index at `offset` and, if the shape is new, its type id and its content. For
// a compound with the same box twice, the compound gets index 1, the first child writes index 2
// with the box, and the second child writes only the 2.
bool ShapeBundleWriter::WriteShape(u8* image, u32 offset, const btCollisionShape* shape) {
  const u32 typeId = ShapeLoadInPlaceType(shape);
  const ShapeClassInfo* info = shape != nullptr ? ShapeClassRegistry::Find(typeId) : nullptr;
  if (shape != nullptr && info == nullptr) return Fail("a shape of a class that cannot be stored");
  u32 index = 0;
  const bool isNew = ObjectIndex(shape, info != nullptr ? info->size : 0, &index);
  PutU32(image, offset, index);
  if (!isNew) return true;
  AlignDescription(4);
  AppendDescriptionU32(typeId);
  AlignImage(info->alignment);
  // The block is reserved before the class writes its own arrays, so these come behind it in the
  // image, where ReadShape expects them.
  const u32 at = ReserveImage(info->size);
  // Starts as zeros, so bytes that no level sets are the same on each run.
  u8 object[kLargestClassSize] = {};
  if (!info->write(*this, shape, object)) return false;
  if (at + info->size <= m_streams.primary.bytes.Count()) std::memcpy(ImageAt(at), object, info->size);
  return true;
}

// ---- reader ---------------------------------------------------------------

ShapeBundleReader::ShapeBundleReader(const RsBundleImages& images)
    : m_image(images.primary),
      m_imageSize(images.primary != nullptr ? images.primarySize : 0),
      m_description(images.secondary),
      m_descriptionSize(images.secondary != nullptr ? images.secondarySize : 0) {
  // Complete from the start, so index 0 resolves to null at once.
  m_objects.PushBack(Entry{nullptr, 0, kObject_Null, true});
  // Data are read in place: the image must keep the alignments it was
  // written with.
  if (m_image != nullptr && (reinterpret_cast<uintptr_t>(m_image) & 15u) != 0) Fail("the image area is not aligned");
}

// A mesh shape is listed after the mesh interface it points to, so this order removes the user
// before what it uses. After a Keep that handed everything over, the list is empty.
ShapeBundleReader::~ShapeBundleReader() {
  // What was built and not kept goes, newest first.
  for (u32 i = m_owned.Count(); i-- > 0;) m_owned[i].destroy(m_owned[i].object);
}

// Records the first failure and ignores later messages. From then on the Take functions and
// ResolveObject refuse to go on, so a caller may check late without reading further data.
bool ShapeBundleReader::Fail(const char* format, ...) {
  if (!m_failed) {
    m_failed = true;
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_error, sizeof(m_error), format, args);
    va_end(args);
  }
  return false;
}

// Reads in the host's byte order and does not swap, so a bundle must have been written for the
// platform that loads it. memcpy allows any offset.
u32 ShapeBundleReader::GetU32(const u8* record, u32 offset) {
  u32 v;
  std::memcpy(&v, record + offset, 4);
  return v;
}

f32 ShapeBundleReader::GetF32(const u8* record, u32 offset) {
  f32 v;
  std::memcpy(&v, record + offset, 4);
  return v;
}

// Places the bytes at their offsets in the class, so the getters can use the same numbers as the
// writer. Successive levels fill one record.
bool ShapeBundleReader::ReadLevel(u8* record, u32 first, u32 end) {
  return TakeDescription(record + first, end - first);
}

// Returns the address of the next `bytes` bytes after alignment and moves the cursor behind them:
// from 20, with alignment 16 and 8 bytes, the data are at 32 and the cursor ends at 40. The data
// are not copied, so pointers kept from here depend on the image staying in memory.
u8* ShapeBundleReader::TakeImage(u32 alignment, u32 bytes) {
  if (m_failed) return nullptr;
  const u64 at = RoundUp(m_imageCursor, alignment);
  if (at + bytes > m_imageSize) {
    Fail("%u image bytes at %llu pass the image's %u", bytes, static_cast<unsigned long long>(at), m_imageSize);
    return nullptr;
  }
  m_imageCursor = u32(at + bytes);
  return const_cast<u8*>(m_image) + at;
}

bool ShapeBundleReader::TakeImageU32(u32* value) {
  const u8* at = TakeImage(1, 4);
  if (at == nullptr) return false;
  *value = GetU32(at, 0);
  return true;
}

bool ShapeBundleReader::TakeDescription(void* out, u32 count) {
  if (m_failed) return false;
  // The sum is formed in 64 bits, so a large count cannot wrap past the test.
  if (u64(m_descriptionCursor) + count > m_descriptionSize)
    return Fail("%u description bytes at %u pass its %u", count, m_descriptionCursor, m_descriptionSize);
  if (count != 0) std::memcpy(out, m_description + m_descriptionCursor, count);
  m_descriptionCursor += count;
  return true;
}

bool ShapeBundleReader::TakeDescriptionU32(u32* value) {
  u8 bytes[4] = {};
  if (!TakeDescription(bytes, 4)) return false;
  *value = GetU32(bytes, 0);
  return true;
}

// Moves from 5 to 8 for an alignment of 4. Padding that would run past the end is an error in
// itself, even if nothing is read after it.
void ShapeBundleReader::AlignDescription(u32 alignment) {
  const u64 at = RoundUp(m_descriptionCursor, alignment);
  m_descriptionCursor = at > m_descriptionSize ? m_descriptionSize + 1 : u32(at);
  if (at > m_descriptionSize) Fail("the description ends inside its padding");
}

bool ShapeBundleReader::TakePackedCount(u32* value) {
  u8 first = 0;
  if (!TakeDescription(&first, 1)) return false;
  // The length is told by the highest set bit of (first | 8).
  const u32 marker = first | 8u;
  u32 length = 5;
  // Looks from bit 7 down to bit 3, which the marker always has set, so the loop finds a length
  // from 1 to 5.
  for (u32 bit = 7, n = 1; bit >= 3; --bit, ++n)
    if ((marker & (1u << bit)) != 0) {
      length = n;
      break;
    }
  u8 rest[4] = {};
  if (!TakeDescription(rest, length - 1)) return false;
  // The mask removes the length bits. For the bytes 41 2C in hex the length is 2, the mask 3F
  // leaves 1, and the loop below forms 1 * 256 + 44 = 300. With length 5 the first byte adds
  // nothing to the value.
  u32 v = length == 5 ? 0 : first & ((0x80u >> (length - 1)) - 1);
  for (u32 i = 0; i + 1 < length; ++i) v = (v << 8) | rest[i];
  *value = v;
  return true;
}

// Looks up an index in the table of objects read so far. A known one gives its address and size;
// the next unused one creates an entry and sets `isNew`, upon which the caller must read the
// object and call Register. Anything else fails.
bool ShapeBundleReader::ResolveObject(u32 index, Kind kind, void** address, u32* size, bool* isNew) {
  *address = nullptr;
  *size = 0;
  *isNew = false;
  if (m_failed) return false;
  const u32 count = m_objects.Count();
  if (index < count) {
    const Entry& entry = m_objects[index];
    // An entry stays incomplete while its content is read, so a compound that names itself among
    // its descendants ends here instead of recursing.
    if (index != 0 && !entry.complete) return Fail("object %u is named while it is still being read", index);
    // The address is later cast according to its kind, so a point block must not be taken for a
    // shape.
    if (index != 0 && entry.kind != kind) return Fail("object %u is of another kind", index);
    *address = entry.address;
    *size = entry.size;
    return true;
  }
  // The writer hands out numbers without gaps, so an index beyond the next one cannot have come
  // from it.
  if (index > count) return Fail("object index %u past the next one (%u)", index, count);
  m_objects.PushBack(Entry{nullptr, 0, kind, false});
  if (m_objects.Count() != count + 1) return Fail("no room for object %u", index);
  *isNew = true;
  return true;
}

// Replaces the placeholder made by ResolveObject. Call it only when the object is fully built,
// because from then on other records may refer to it.
void ShapeBundleReader::Register(u32 index, Kind kind, void* address, u32 size) {
  if (index < m_objects.Count()) m_objects[index] = Entry{address, size, kind, true};
}

void ShapeBundleReader::Own(void (*destroy)(void*), void* object) {
  m_owned.PushBack(Owned{destroy, object});
  // The last entry is compared with the object to find out whether PushBack had room for it.
  if (m_owned.Count() == 0 || m_owned[m_owned.Count() - 1].object != object) {
    // Without room to remember it, the object goes now and the load fails.
    destroy(object);
    Fail("no room to keep a loaded object");
  }
}

// Passes the built objects to the current bundle load, in the order in which they were made, and
// stops at the first one refused. Without this call the destructor deletes them all, so the shapes
// obtained from ReadShape must not be used after the reader is gone.
bool ShapeBundleReader::Keep() {
  if (m_failed) return false;
  u32 handed = 0;
  while (handed < m_owned.Count() && PointerContext::AddDestructor(m_owned[handed].destroy, m_owned[handed].object))
    ++handed;
  const u32 left = m_owned.Count() - handed;
  // Outside a load nothing can own them: what was not handed over stays
  // the reader's, and goes with it.
  for (u32 i = 0; i < left; ++i) m_owned[i] = m_owned[handed + i];
  // With 5 objects of which 3 were handed over, entries 3 and 4 have moved to 0 and 1 and the
  // count becomes 2.
  m_owned.SetCount(left);
  return left == 0 || Fail("no bundle to own the loaded objects");
}

// The counterpart of WriteShape: takes the index from the record and, for a new object, the type
// id, the image block and the content. A null shape is a success with `*shape` null, so callers
// that need a shape must test for it.
bool ShapeBundleReader::ReadShape(const u8* record, u32 offset, btCollisionShape** shape) {
  *shape = nullptr;
  const u32 index = GetU32(record, offset);
  void* address = nullptr;
  u32 size = 0;
  bool isNew = false;
  if (!ResolveObject(index, kObject_Shape, &address, &size, &isNew)) return false;
  if (!isNew) {
    *shape = static_cast<btCollisionShape*>(address);
    return true;
  }
  // Tested before the class's reader is called, since that is where the recursion takes place.
  if (m_depth >= kMaxShapeDepth) return Fail("shapes nested deeper than %u", kMaxShapeDepth);
  u32 typeId = 0;
  AlignDescription(4);
  if (!TakeDescriptionU32(&typeId)) return false;
  const ShapeClassInfo* info = ShapeClassRegistry::Find(typeId);
  if (info == nullptr) return Fail("unknown shape type id 0x%08X", typeId);
  // The block is only stepped over; the class's fields come from the description into `object`.
  if (TakeImage(info->alignment, info->size) == nullptr) return false;
  u8 object[kLargestClassSize] = {};
  ++m_depth;
  btCollisionShape* built = info->read(*this, object);
  --m_depth;
  // After a failure inside the class's reader this message is dropped, and the more precise one
  // recorded there remains.
  if (built == nullptr || m_failed) return Fail("shape 0x%08X could not be read", typeId);
  // Done last, so that the shape cannot be named by its own children.
  Register(index, kObject_Shape, built, info->size);
  *shape = built;
  return true;
}

// For a root object that has a shape reference at `offset`. The caller fills its other fields from
// `first` to `end` beforehand, since the level is copied out as soon as the shape is written. On
// failure the reserved bytes stay zero.
bool WriteShapeRootLevel(ShapeBundleWriter& writer, u8* rootImage, u32 first, u32 end, u32 offset,
                         const btCollisionShape* shape) {
  const u32 reserved = writer.BeginLevel(first, end);
  if (!writer.WriteShape(rootImage, offset, shape)) return false;
  writer.EndLevel(rootImage, first, end, reserved);
  return true;
}

// The level has to be read first: it brings in the index at `offset` that ReadShape then resolves.
bool ReadShapeRootLevel(ShapeBundleReader& reader, u8* rootRecord, u32 first, u32 end, u32 offset,
                        btCollisionShape** shape) {
  return reader.ReadLevel(rootRecord, first, end) && reader.ReadShape(rootRecord, offset, shape);
}
