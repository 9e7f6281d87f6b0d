#include "physics/collision_shape.h"

#include <cstring>
#include <new>

#include "core/memory/memory.h"
#include "resource/bundles/pointer_context.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

CollisionShapeRsManager g_collisionShapeManager;

RsTypeDescriptor g_collisionShapeDescriptor{"CollisionShape", "StObj", "Collision Shape", 8, kRSC_World, 0, 0,
                                            kRSK_Native, &g_collisionShapeManager};

// The type's field table: one pointer field, the shape, at offset 0 of the
// stored root.
struct CollisionShapeField {
  u32 offset;
};
constexpr CollisionShapeField kCollisionShapeFields[] = {{0}};

u32 CollisionLoadU32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }
void CollisionStoreU32(u8* p, u32 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
  p[2] = u8(v >> 16);
  p[3] = u8(v >> 24);
}

}  // namespace

static_assert(sizeof(CollisionShape) <= 16, "the native object fits the root block rounded to 16");

RsTypeDescriptor* RsTypeOf<CollisionShape>::Descriptor() { return &g_collisionShapeDescriptor; }

bool FixUpCollisionShapePointer(u32 index, CollisionShapeNode** shape) {
  *shape = nullptr;
  // No shape kinds exist to build yet: any index but null is refused.
  return index == 0;
}

u32 CollisionShapePointerIndex(const CollisionShapeNode* shape) {
  u32 index = 0;
  PointerContext::BlockIndex(&index, shape, 0, false);
  return index;
}

void ReleaseCollisionShapeTree(CollisionShapeNode*) {}

CollisionShapeRsManager::CollisionShapeRsManager() : RsBundleManager<CollisionShape>(kMEMTAG_Level) {}

void* CollisionShapeRsManager::BuildInPlace(void* root, const RsBundleImages&) {
  auto* bytes = static_cast<u8*>(root);
  CollisionShapeNode* shapes[1] = {nullptr};
  for (u32 i = 0; i < sizeof(kCollisionShapeFields) / sizeof(kCollisionShapeFields[0]); ++i) {
    if (!FixUpCollisionShapePointer(CollisionLoadU32(bytes + kCollisionShapeFields[i].offset), &shapes[i]))
      return nullptr;
  }
  const u32 size = RsBundle::HeaderOfRoot(root)->size;
  auto* object = new (root) CollisionShape();
  object->shape = shapes[0];
  object->size = size;
  return object;
}

bool CollisionShapeRsManager::WriteInPlace(void* object, BundleWriter&, void** root, u32* rootSize,
                                           u32* rootAlignment) {
  const auto* shape = static_cast<const CollisionShape*>(object);
  void* image = MemAlloc(CollisionShape::kImageSize, 16, kMEMTAG_Level);
  if (image == nullptr) return false;
  std::memset(image, 0, CollisionShape::kImageSize);
  const CollisionShapeNode* fields[1] = {shape->shape};
  for (u32 i = 0; i < sizeof(kCollisionShapeFields) / sizeof(kCollisionShapeFields[0]); ++i)
    CollisionStoreU32(static_cast<u8*>(image) + kCollisionShapeFields[i].offset,
                      CollisionShapePointerIndex(fields[i]));
  *root = image;
  *rootSize = CollisionShape::kStoredSize;
  *rootAlignment = CollisionShape::kStoredAlignment;
  return true;
}

void CollisionShapeRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  if (object == nullptr) return;
  auto* shape = static_cast<CollisionShape*>(object);
  if (shape->size != 0) {
    RsBundle::Free(RsBundle::HeaderOfRoot(object));
    return;
  }
  ReleaseCollisionShapeTree(shape->shape);
  shape->~CollisionShape();
  MemFree(object);
}

u32 CollisionShapeRsManager::GetMemorySize(const void* object) {
  const auto* shape = static_cast<const CollisionShape*>(object);
  return shape != nullptr && shape->size != 0 ? shape->size : CollisionShape::kStoredSize;
}

void RegisterCollisionShapeType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  Rs_DescriptorRegistry::Register(&g_collisionShapeDescriptor, nullptr, nullptr, nullptr);
}
