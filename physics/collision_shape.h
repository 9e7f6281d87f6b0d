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
// The stored root is one level of 4 bytes: the shape pointer at offset 0,
// written and read as every bundled shape tree (physics/shapes/
// shape_bundle.h). Loading builds the element list the placed-object
// scopes turn into static bodies (CollisionShapeNode) from the tree.
//
// Threads: as every manager. Failures: a bundle that does not read as a
// shape tree is refused with one ERROR (no object); a tree that cannot be
// stored fails the write with one ERROR.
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
