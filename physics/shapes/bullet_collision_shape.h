// BulletCollisionShape: the resource that holds one collision shape tree
// ("BulletCollisionShape", extension "BtCol", "Bullet Collision Shape"),
// stored as a load-in-place bundle (physics/shapes/shape_bundle.h).
//
// The stored root is 8 bytes at alignment 4: the owning block at 0 (not
// stored) and the shape pointer at 4, one level of bytes 4 to 8. A loaded
// object lives in its bundle's root block, m_block naming the bundle; the
// shapes live as long as the bundle (its destructor list deletes them) and
// are never released alone. An object made in memory (m_block null) owns
// its tree: freeing it releases the tree (ReleaseShape).
//
// Threads: as every manager (built on the resource thread). Failures: a
// bundle that does not read as a shape tree is refused with one ERROR; a
// tree that cannot be stored fails the write with one ERROR.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "resource/bundles/rs_bundle.h"

class btCollisionShape;

struct BulletCollisionShape {
  static constexpr const char* kTypeName = "BulletCollisionShape";
  static constexpr u32 kStoredSize = 8;
  static constexpr u32 kStoredAlignment = 4;

  RsBundleHeader* m_block = nullptr;
  btCollisionShape* m_shape = nullptr;
};

template <>
struct RsTypeOf<BulletCollisionShape> {
  static RsTypeDescriptor* Descriptor();
};

class BulletCollisionShapeRsManager : public RsBundleManager<BulletCollisionShape> {
public:
  BulletCollisionShapeRsManager();
  void* BuildInPlace(void* root, const RsBundleImages& images) override;
  bool WriteInPlace(void* object, BundleWriter& writer, void** root, u32* rootSize, u32* rootAlignment) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  u32 GetMemorySize(const void* object) override;
};

// Registers the type and the shape classes; a second call does nothing.
void RegisterBulletCollisionShapeType();
