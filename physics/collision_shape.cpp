/*
 * Turns a loaded bundle's root block into a live shape object, writes such an object back as a
 * root image, and frees it. Loading reads the shape tree, wraps it in a node with its element
 * list, and constructs the object over the root block last. The object's size word then steers
 * release: nonzero frees the whole bundle, zero frees the pieces singly. Registration ties the
 * type's descriptor to the one manager instance here.
 */
#include "physics/collision_shape.h"

#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "physics/collision_shape_elements.h"
#include "physics/shapes/collision_shapes.h"
#include "physics/shapes/shape_bundle.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

CollisionShapeRsManager g_collisionShapeManager;

RsTypeDescriptor g_collisionShapeDescriptor{"CollisionShape",
                                            "StObj",
                                            "Collision Shape",
                                            8,
                                            kRSC_World,
                                            kRSF_Unloadable | kRSF_ResourceThread | kRSF_ManagerLayout,
                                            17,
                                            kRSK_Native,
                                            &g_collisionShapeManager};

// The stored root: one level holding the shape pointer at offset 0.
constexpr u32 kCollisionShapeLevelEnd = 4;
constexpr u32 kCollisionShapePointer = 0;
// The root block the loader gives us: 8 bytes rounded to the bundle's
// alignment (at least 16).
constexpr u32 kCollisionShapeRootBlock = 16;

// Undoes the placement new over MemAloc in BuildInPlace, hence the explicit destructor call before
// MemFree. The shapes the node names are not touched.
void DestroyCollisionShapeNode(void* node) {
  static_cast<CollisionShapeNode*>(node)->~CollisionShapeNode();
  MemFree(node);
}

}  // namespace

// With 8-byte pointers the object takes 8 + 4 bytes, padded to 16, which fills the block exactly;
// another field would not fit.
static_assert(sizeof(CollisionShape) <= kCollisionShapeRootBlock, "the native object fits the root block");

RsTypeDescriptor* RsTypeOf<CollisionShape>::Descriptor() { return &g_collisionShapeDescriptor; }

CollisionShapeRsManager::CollisionShapeRsManager() : RsBundleManager<CollisionShape>(kMEMTAG_Level) {}

void* CollisionShapeRsManager::BuildInPlace(void* root, const RsBundleImages& images) {
  // Checked before anything is read, because constructing the object in a smaller block would
  // write past its end.
  if (images.rootSize < kCollisionShapeRootBlock) {
    Log::Print(kLOGCHAN_Phys, kLOG_Error, "CollisionShape: refused: a root block of %u bytes", images.rootSize);
    return nullptr;
  }
  ShapeBundleReader reader(images);
  u8 record[kCollisionShapeLevelEnd] = {};
  btCollisionShape* shape = nullptr;
  CollisionShapeNode* node = nullptr;
  // When a read succeeds but yields no shape, node stays null, and the object can still be built
  // with a null shape.
  if (ReadShapeRootLevel(reader, record, 0, kCollisionShapeLevelEnd, kCollisionShapePointer, &shape) &&
      shape != nullptr) {
    void* memory = MemAlloc(sizeof(CollisionShapeNode), 16, kMEMTAG_Level);
    if (memory == nullptr) {
      CallOutOfMemoryHandler();
      reader.Fail("no room for the element list");
    } else {
      node = new (memory) CollisionShapeNode();
      // Handed over before the elements are built, so the reader already has the node and its
      // destroy function whatever follows.
      reader.Own(&DestroyCollisionShapeNode, node);
      node->root = shape;
      BuildCollisionShapeElements(node);
    }
  }
  if (!reader.Keep()) {
    Log::Print(kLOGCHAN_Phys, kLOG_Error, "CollisionShape: refused: %s", reader.Error());
    return nullptr;
  }
  // Kept in the object because a nonzero value later tells DestroyObject that the memory belongs
  // to a bundle.
  const u32 size = RsBundle::HeaderOfRoot(root)->size;
  auto* object = new (root) CollisionShape();
  object->shape = node;
  object->size = size;
  return object;
}

bool CollisionShapeRsManager::WriteInPlace(void* object, BundleWriter& writer, void** root, u32* rootSize,
                                           u32* rootAlignment) {
  const auto* collision = static_cast<const CollisionShape*>(object);
  // The buffer is kImageSize (136) bytes and zeroed, though only kStoredSize (8) is reported as
  // the root's size. On success it passes to the caller through root; on failure it is freed here
  // and the outputs stay unset.
  auto* image = static_cast<u8*>(MemAlloc(CollisionShape::kImageSize, 16, kMEMTAG_Level));
  if (image == nullptr) return false;
  std::memset(image, 0, CollisionShape::kImageSize);
  ShapeBundleWriter shapes(writer, Rs_IsBigEndianOutput());
  const btCollisionShape* tree = collision->shape != nullptr ? collision->shape->root : nullptr;
  if (!WriteShapeRootLevel(shapes, image, 0, kCollisionShapeLevelEnd, kCollisionShapePointer, tree)) {
    Log::Print(kLOGCHAN_Phys, kLOG_Error, "CollisionShape: not written: %s", shapes.Error());
    MemFree(image);
    return false;
  }
  *root = image;
  *rootSize = CollisionShape::kStoredSize;
  *rootAlignment = CollisionShape::kStoredAlignment;
  return true;
}

void CollisionShapeRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  if (object == nullptr) return;
  auto* shape = static_cast<CollisionShape*>(object);
  // A bundle object sits inside the bundle's memory, so it must not reach the MemFree below.
  if (shape->size != 0) {
    // The bundle's destructor list deletes the tree and its node.
    RsBundle::Free(RsBundle::HeaderOfRoot(object));
    return;
  }
  if (shape->shape != nullptr) ReleaseShape(shape->shape->root);
  shape->~CollisionShape();
  MemFree(object);
}

u32 CollisionShapeRsManager::GetMemorySize(const void* object) {
  const auto* shape = static_cast<const CollisionShape*>(object);
  // A null object also reports the stored size, 8.
  return shape != nullptr && shape->size != 0 ? shape->size : CollisionShape::kStoredSize;
}

void RegisterCollisionShapeType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Shape classes go in first, so they are known before the type that needs them is registered.
  RegisterShapeClasses();
  Rs_DescriptorRegistry::Register(&g_collisionShapeDescriptor, nullptr, nullptr, nullptr);
}
