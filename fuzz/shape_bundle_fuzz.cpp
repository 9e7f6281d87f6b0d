// libFuzzer target: load-in-place shape bundles over arbitrary bytes, as
// the resource system hands them to the bundle managers of the shape
// resources ("BtCol", "StObj" and "RgBdy"). The first byte picks the type,
// the second gives the root block in 16-byte units, the next two the
// image area's size (little-endian); the rest is the root block, the image
// area and the description stream. Nothing may crash, read past a buffer
// or leak; a bundle that loads must write, and what it writes must load
// and write the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "fuzz/fuzz_bytes.h"
#include "physics/collision_shape.h"
#include "physics/physics_rigid_body.h"
#include "physics/shapes/bullet_collision_shape.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

void ShapeFuzzQuiet(void*, int, int, const char*) {}

RsTypeDescriptor* ShapeFuzzType(u8 which) {
  switch (which % 3) {
    case 0:
      return RsTypeOf<BulletCollisionShape>::Descriptor();
    case 1:
      return RsTypeOf<CollisionShape>::Descriptor();
    default:
      return RsTypeOf<PhysicsRigidBody>::Descriptor();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    RegisterBulletCollisionShapeType();
    RegisterCollisionShapeType();
    RegisterPhysicsRigidBodyType();
    Log::AddListener(&ShapeFuzzQuiet, nullptr);
    return true;
  }();
  (void)started;
  if (size < 4 || size > (1u << 20)) return 0;
  RsTypeDescriptor* type = ShapeFuzzType(data[0]);
  auto& manager = *static_cast<RsBundleManagerBase*>(type->Manager);
  const u32 root = 16u * data[1];
  const u32 image = u32(data[2]) | (u32(data[3]) << 8);
  const u32 rest = u32(size - 4);
  if (u64(root) + image > rest) return 0;
  const u32 params[3] = {16u | (root << 8), image, rest - root - image};
  void* loaded = manager.ConstructFromMemory(params, data + 4, rest);
  if (loaded == nullptr) return 0;
  u32 firstParams[3];
  Array<u8> first(kMEMTAG_PhysicsData);
  if (!manager.WriteToMemory(loaded, firstParams, first)) std::abort();
  void* again = manager.ConstructFromMemory(firstParams, first.Data(), first.Count());
  if (again == nullptr) std::abort();
  u32 secondParams[3];
  Array<u8> second(kMEMTAG_PhysicsData);
  if (!manager.WriteToMemory(again, secondParams, second)) std::abort();
  if (!SameFuzzBytes(first, second) || std::memcmp(firstParams, secondParams, sizeof(firstParams)) != 0) std::abort();
  manager.DestroyObject(type, again);
  manager.DestroyObject(type, loaded);
  return 0;
}
