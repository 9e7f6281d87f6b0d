// Collision shapes in load-in-place bundles: how a shape tree is written
// into a bundle's two streams and built again from them.
//
// The stored form describes the objects of a 32-bit build: every class is
// stored level by level, from the root class to the leaf, each level being
// the bytes of the 32-bit object from its first stored field to the
// level's end, copied into the description stream; arrays, point blocks,
// mesh data and user words are appended to the image area at fixed
// alignments, and every polymorphic object reserves its 32-bit class size
// there. No offset is stored: the reader repeats the writer's reservations.
// The reader reads each level into a plain 32-bit record, checks it, and
// builds the native Bullet shape with its constructors; the BVH of a
// triangle mesh is rebuilt from the checked mesh (the writer stores none).
//
// ShapeClassRegistry maps the stored type identifier to the class's size,
// alignment and its write and read functions; RegisterShapeClasses fills
// it at start-up (the reader refuses identifiers it does not hold).
//
// Ownership: what the reader builds (shapes, mesh interfaces, the roots
// that cannot live in a root block) joins the bundle's destructor list,
// which deletes it when the bundle is freed; vertex, index and point data
// stay in the bundle's image area. Loaded shapes are never released
// through ReleaseShape. While a reader has not been told Keep, it deletes
// what it built when it goes away.
//
// Threads: a writer or reader is used by one thread; the registry is
// filled before any thread loads. Failures: the writer refuses a shape it
// cannot store; the reader refuses a bundle whose counts, sizes, offsets or
// indices do not fit its streams or name the wrong kind of object. Both
// answer false and keep the first reason (Error()).
#pragma once

#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/types.h"

class btCollisionShape;
struct BundleWriter;
struct RsBundleImages;

class ShapeBundleWriter;
class ShapeBundleReader;

// The stored identifiers of the shape classes.
enum : u32 {
  kSHAPEID_Capsule = 0xB7000010u,
  kSHAPEID_Cylinder = 0xB7000013u,
  kSHAPEID_Box = 0xB7000017u,
  kSHAPEID_Sphere = 0xB7000016u,
  kSHAPEID_ConvexHull = 0xB7000075u,
  kSHAPEID_ConvexPointCloud = 0xB7000076u,
  kSHAPEID_BvhTriangleMesh = 0xB7000044u,
  kSHAPEID_Heightfield = 0xB7000040u,
  kSHAPEID_StitchedHeightfield = 0xB7000047u,
  kSHAPEID_Compound = 0xB70000FFu,
  kSHAPEID_SampledHeightfield = 0xB7000048u,
  // Answered by classes that cannot be stored.
  kSHAPEID_Triangle = 0xB7000015u,
};

struct ShapeClassInfo {
  u32 size;
  u32 alignment;
  // Writes the class's levels from `shape` into its 32-bit image.
  bool (*write)(ShapeBundleWriter& writer, const btCollisionShape* shape, u8* image);
  // Reads the class's levels into `record` and builds the native shape.
  btCollisionShape* (*read)(ShapeBundleReader& reader, u8* record);
};

namespace ShapeClassRegistry {
void Register(u32 typeId, const ShapeClassInfo& info);
const ShapeClassInfo* Find(u32 typeId);
}  // namespace ShapeClassRegistry

// Registers the eleven storable classes; a second call does nothing.
void RegisterShapeClasses();

// The stored identifier of a shape's class (0 for a null shape or a kind
// this build does not know).
u32 ShapeLoadInPlaceType(const btCollisionShape* shape);

class ShapeBundleWriter {
public:
  // Values are byte-swapped when `bigEndian` (a big-endian target).
  ShapeBundleWriter(BundleWriter& streams, bool bigEndian);

  // A pointer field holding a shape tree, at `offset` of `image`.
  bool WriteShape(u8* image, u32 offset, const btCollisionShape* shape);

  // A level: reserves its bytes in the description; EndLevel fills them
  // from the image.
  u32 BeginLevel(u32 first, u32 end);
  void EndLevel(const u8* image, u32 first, u32 end, u32 reserved);

  void PutU32(u8* image, u32 offset, u32 value) const;
  void PutF32(u8* image, u32 offset, f32 value) const;
  void PutVector(u8* image, u32 offset, f32 x, f32 y, f32 z) const;

  void AlignImage(u32 alignment);
  u32 ReserveImage(u32 bytes);
  u8* ImageAt(u32 offset);
  void AppendImageU32(u32 value);
  void AppendImageWords(const void* words, u32 bytes);
  void AppendImageHalfWords(const void* halves, u32 bytes);
  void AlignDescription(u32 alignment);
  void AppendDescription(const void* bytes, u32 count);
  void AppendDescriptionU32(u32 value);
  void AppendPackedCount(u32 value);

  // The object index of `address` (0 for null): true when it is new and
  // the object must be written now.
  bool ObjectIndex(const void* address, u32 size, u32* index);

  bool IsBigEndian() const { return m_bigEndian; }
  bool Fail(const char* reason);
  const char* Error() const { return m_error; }

private:
  struct Entry {
    const void* address;
    u32 size;
  };
  BundleWriter& m_streams;
  bool m_bigEndian;
  Array<Entry> m_objects{kMEMTAG_PhysicsData};
  const char* m_error = nullptr;
};

class ShapeBundleReader {
public:
  enum Kind : u8 { kObject_Null, kObject_Shape, kObject_Points, kObject_MeshInterface, kObject_Bvh, kObject_Other };

  explicit ShapeBundleReader(const RsBundleImages& images);
  ~ShapeBundleReader();
  ShapeBundleReader(const ShapeBundleReader&) = delete;
  ShapeBundleReader& operator=(const ShapeBundleReader&) = delete;

  // A pointer field holding a shape tree, at `offset` of `record`.
  bool ReadShape(const u8* record, u32 offset, btCollisionShape** shape);

  // Copies a level's bytes from the description into `record`.
  bool ReadLevel(u8* record, u32 first, u32 end);

  static u32 GetU32(const u8* record, u32 offset);
  static f32 GetF32(const u8* record, u32 offset);

  // The image cursor rounded up to `alignment`, then `bytes` taken: the
  // address of the taken bytes, null (and failed) when they pass the image.
  u8* TakeImage(u32 alignment, u32 bytes);
  bool TakeImageU32(u32* value);
  bool TakeDescription(void* out, u32 count);
  bool TakeDescriptionU32(u32* value);
  void AlignDescription(u32 alignment);
  bool TakePackedCount(u32* value);

  // Resolves an object index of a non-shape object. With an index already
  // read: its address and size (false when it is of another kind or still
  // being read). With the next index: *isNew, and the caller reads the
  // object and calls Register.
  bool ResolveObject(u32 index, Kind kind, void** address, u32* size, bool* isNew);
  void Register(u32 index, Kind kind, void* address, u32 size);

  // The reader owns `object` from now on (deleted by `destroy`).
  void Own(void (*destroy)(void*), void* object);
  // Hands everything built to the bundle's destructor list.
  bool Keep();

  bool Fail(const char* format, ...) KW_PRINTF_FORMAT(2, 3);
  bool Failed() const { return m_failed; }
  const char* Error() const { return m_error; }

private:
  struct Entry {
    void* address;
    u32 size;
    Kind kind;
    bool complete;
  };
  struct Owned {
    void (*destroy)(void*);
    void* object;
  };
  const u8* m_image;
  u32 m_imageSize;
  u32 m_imageCursor = 0;
  const u8* m_description;
  u32 m_descriptionSize;
  u32 m_descriptionCursor = 0;
  u32 m_depth = 0;
  Array<Entry> m_objects{kMEMTAG_PhysicsData};
  Array<Owned> m_owned{kMEMTAG_PhysicsData};
  bool m_failed = false;
  char m_error[160] = {};
};

// Writes a shape tree as the whole content of a bundle whose root holds
// one shape pointer at `offset` of a root level [first, end) (the resource
// types' root operations use it). The image gets the level's bytes.
bool WriteShapeRootLevel(ShapeBundleWriter& writer, u8* rootImage, u32 first, u32 end, u32 offset,
                         const btCollisionShape* shape);
bool ReadShapeRootLevel(ShapeBundleReader& reader, u8* rootRecord, u32 first, u32 end, u32 offset,
                        btCollisionShape** shape);
