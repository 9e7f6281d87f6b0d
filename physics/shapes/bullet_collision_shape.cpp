/*
 * Turns a stored bundle into a live collision shape resource, writes one back out, and frees it.
 * BuildInPlace reads the shape tree first and constructs the object over the root block only once
 * that succeeds. It also sets m_block, the field DestroyObject and GetMemorySize later use to tell
 * a bundle's object from one made in memory. Registration ties this manager to its descriptor and
 * has to run before the resource system can find the type.
 */
#include "physics/shapes/bullet_collision_shape.h"

#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "physics/shapes/collision_shapes.h"
#include "physics/shapes/shape_bundle.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

BulletCollisionShapeRsManager g_bulletShapeManager;

RsTypeDescriptor g_bulletShapeDescriptor{"BulletCollisionShape", "BtCol", "Bullet Collision Shape", 8, kRSC_World,
                                         kRSF_ResourceThread | kRSF_Unloadable, 0, kRSK_Native, &g_bulletShapeManager};

constexpr u32 kBtColRootLevelFirst = 4;
constexpr u32 kBtColRootLevelEnd = 8;
constexpr u32 kBtColRootShapePointer = 4;
constexpr u32 kBtColRootBlock = 16;

}  // namespace

// The live object holds two pointers, 16 bytes on a 64-bit build, while its stored form is 8
// bytes. BuildInPlace constructs it inside the root block, so a larger struct would run past the
// end.
static_assert(sizeof(BulletCollisionShape) <= kBtColRootBlock, "the native object fits the root block");

RsTypeDescriptor* RsTypeOf<BulletCollisionShape>::Descriptor() { return &g_bulletShapeDescriptor; }

BulletCollisionShapeRsManager::BulletCollisionShapeRsManager()
    : RsBundleManager<BulletCollisionShape>(kMEMTAG_PhysicsData) {}

void* BulletCollisionShapeRsManager::BuildInPlace(void* root, const RsBundleImages& images) {
  if (images.rootSize < kBtColRootBlock) {
    Log::Print(kLOGCHAN_Phys, kLOG_Error, "BulletCollisionShape: refused: a root block of %u bytes", images.rootSize);
    return nullptr;
  }
  ShapeBundleReader reader(images);
  u8 record[kBtColRootLevelEnd] = {};
  btCollisionShape* shape = nullptr;
  // The || skips Keep() once reading has failed, and either failure leaves the root block
  // unconstructed.
  if (!ReadShapeRootLevel(reader, record, kBtColRootLevelFirst, kBtColRootLevelEnd, kBtColRootShapePointer, &shape) ||
      !reader.Keep()) {
    Log::Print(kLOGCHAN_Phys, kLOG_Error, "BulletCollisionShape: refused: %s", reader.Error());
    return nullptr;
  }
  auto* object = new (root) BulletCollisionShape();
  object->m_block = RsBundle::HeaderOfRoot(root);
  object->m_shape = shape;
  return object;
}

bool BulletCollisionShapeRsManager::WriteInPlace(void* object, BundleWriter& writer, void** root, u32* rootSize,
                                                 u32* rootAlignment) {
  const auto* resource = static_cast<const BulletCollisionShape*>(object);
  auto* image = static_cast<u8*>(MemAlloc(kBtColRootBlock, 16, kMEMTAG_PhysicsData));
  if (image == nullptr) return false;
  // Zeroing gives the bytes outside the level, 0 to 3 and 8 to 15, a fixed value.
  std::memset(image, 0, kBtColRootBlock);
  ShapeBundleWriter shapes(writer, Rs_IsBigEndianOutput());
  if (!WriteShapeRootLevel(shapes, image, kBtColRootLevelFirst, kBtColRootLevelEnd, kBtColRootShapePointer, resource->m_shape)) {
    Log::Print(kLOGCHAN_Phys, kLOG_Error, "BulletCollisionShape: not written: %s", shapes.Error());
    // On failure the image is freed here; on success it passes to the caller through *root.
    MemFree(image);
    return false;
  }
  *root = image;
  *rootSize = BulletCollisionShape::kStoredSize;
  *rootAlignment = BulletCollisionShape::kStoredAlignment;
  return true;
}

void BulletCollisionShapeRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  if (object == nullptr) return;
  auto* resource = static_cast<BulletCollisionShape*>(object);
  // A bundle's object lies inside the block being freed, so nothing may touch it afterwards.
  if (resource->m_block != nullptr) {
    // The bundle's destructor list deletes the tree.
    RsBundle::Free(resource->m_block);
    return;
  }
  // The tree goes first, while m_shape can still be read. MemFree then requires that an object
  // made in memory came from the matching allocator.
  ReleaseShape(resource->m_shape);
  resource->~BulletCollisionShape();
  MemFree(object);
}

u32 BulletCollisionShapeRsManager::GetMemorySize(const void* object) {
  const auto* resource = static_cast<const BulletCollisionShape*>(object);
  return resource != nullptr && resource->m_block != nullptr ? resource->m_block->size
                                                             : BulletCollisionShape::kStoredSize;
}

void RegisterBulletCollisionShapeType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterShapeClasses();
  Rs_DescriptorRegistry::Register(&g_bulletShapeDescriptor, nullptr, nullptr, nullptr);
}
