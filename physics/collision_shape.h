// CollisionShape: the load-in-place collision-shape resource ("CollisionShape",
// extension "StObj"): the combined static collision of a set of placed
// objects. Its object holds the shape tree's root pointer, fixed up from
// the bundle's block index on load, and the size word of the bundle it
// came from (0 for an object built in memory).
//
// CollisionShapeRsManager is its RsBundleManager: it builds the object in
// place over the bundle's root block, writes a root image of 8 bytes at
// alignment 4 (the stored form keeps these sizes on every platform), frees
// a bundle object with its bundle and a free-standing one by releasing its
// shape tree, and reports the size word (8 when there is none).
//
// No collision geometry exists yet: the shape fix-up knows only the null
// shape, so a stored shape index other than 0 fails the load, and the tree
// walk has nothing to release.
//
// Threads: as every manager. Failures: null objects.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "resource/bundles/rs_bundle.h"

struct CollisionShapeNode;

struct CollisionShape {
  static constexpr const char* kTypeName = "CollisionShape";
  // What the stored root image and its alignment report, whatever the
  // native object's own size.
  static constexpr u32 kStoredSize = 8;
  static constexpr u32 kStoredAlignment = 4;
  static constexpr u32 kImageSize = 136;

  CollisionShapeNode* shape = nullptr;
  u32 size = 0;  // the bundle's size word; 0 when not from a bundle
};

template <>
struct RsTypeOf<CollisionShape> {
  static RsTypeDescriptor* Descriptor();
};

// The shape fix-up: the stored index of a shape pointer turned into the
// shape (inside a bundle load context); false for an index that names no
// shape.
bool FixUpCollisionShapePointer(u32 index, CollisionShapeNode** shape);
// The index stored for a shape pointer (inside a bundle write context).
u32 CollisionShapePointerIndex(const CollisionShapeNode* shape);
// Visits the shape tree depth first, releasing every shape.
void ReleaseCollisionShapeTree(CollisionShapeNode* shape);

class CollisionShapeRsManager : public RsBundleManager<CollisionShape> {
public:
  CollisionShapeRsManager();
  void* BuildInPlace(void* root, const RsBundleImages& images) override;
  bool WriteInPlace(void* object, BundleWriter& writer, void** root, u32* rootSize, u32* rootAlignment) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  u32 GetMemorySize(const void* object) override;
};

// Registers the type; a second call does nothing.
void RegisterCollisionShapeType();
