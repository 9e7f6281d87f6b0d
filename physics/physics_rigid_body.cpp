/*
 * Loads, saves and frees rigid body resources stored as bundles, and registers their type. Reading
 * and writing go through the same levels in the same order, root bytes, mass properties, shape
 * tree, so a change to one side has to be made to the other. What BuildInPlace creates is handed
 * to the reader, which ties it to the bundle; DestroyObject later uses m_block to tell such an
 * object from one made in memory.
 */
#include "physics/physics_rigid_body.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "physics/shapes/collision_shapes.h"
#include "physics/shapes/shape_bundle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

PhysicsRigidBodyRsManager g_rigidBodyManager;

RsTypeDescriptor g_rigidBodyDescriptor{"PhysicsRigidBody", "RgBdy", "Rigid Body", PhysicsRigidBody::kStoredSize,
                                       kRSC_World, kRSF_Unloadable | kRSF_Carried200 | kRSF_ManagerLayout, 0,
                                       kRSK_Native, &g_rigidBodyManager};

// The stored root: bytes 4 to 44 (m_params at 4, the shape at 40); the
// root block the loader gives is 44 rounded to the bundle's 16.
constexpr u32 kRgBdyRootFirst = 4;
constexpr u32 kRgBdyRootEnd = 44;
constexpr u32 kRgBdyParamsAt = 4;
constexpr u32 kRgBdyParamsSize = 36;
constexpr u32 kRgBdyShapeAt = 40;
constexpr u32 kRgBdyRootBlock = 48;

// Nine floats fill the 36 bytes: mass, friction and restitution at 0, 4 and 8, then the inertia
// tensor from 12 and the centre of mass from 24. The count BeginLevel returns has to be handed
// back to EndLevel.
void WriteParamsLevel(ShapeBundleWriter& writer, u8* params, const PhysicsRigidBodyParams& p) {
  const u32 reserved = writer.BeginLevel(0, kRgBdyParamsSize);
  writer.PutF32(params, 0, p.fMass);
  writer.PutF32(params, 4, p.fFriction);
  writer.PutF32(params, 8, p.fRestitution);
  const f32 words[6] = {p.vInertiaTensor.x, p.vInertiaTensor.y, p.vInertiaTensor.z,
                        p.vCenterOfMass.x,  p.vCenterOfMass.y,  p.vCenterOfMass.z};
  for (u32 i = 0; i < 6; ++i) writer.PutF32(params, 12 + 4 * i, words[i]);
  writer.EndLevel(params, 0, kRgBdyParamsSize, reserved);
}

// Reads the level over the bytes the root level already filled. The values reach p only after all
// nine are known to be finite, so a refused bundle leaves p as it was.
bool ReadParamsLevel(ShapeBundleReader& reader, u8* params, PhysicsRigidBodyParams* p) {
  if (!reader.ReadLevel(params, 0, kRgBdyParamsSize)) return false;
  f32 v[9];
  for (u32 i = 0; i < 9; ++i) {
    v[i] = ShapeBundleReader::GetF32(params, 4 * i);
    if (!std::isfinite(v[i])) return reader.Fail("mass property %u is not a number", i);
  }
  p->fMass = v[0];
  p->fFriction = v[1];
  p->fRestitution = v[2];
  p->vInertiaTensor = vec3(v[3], v[4], v[5]);
  p->vCenterOfMass = vec3(v[6], v[7], v[8]);
  return true;
}

// The destructor and the free are separate because the record was built by placement new in
// MemAlloc memory.
void DeleteRigidBodyRecord(void* object) {
  static_cast<PhysicsRigidBody*>(object)->~PhysicsRigidBody();
  MemFree(object);
}

}  // namespace

RsTypeDescriptor* RsTypeOf<PhysicsRigidBody>::Descriptor() { return &g_rigidBodyDescriptor; }

PhysicsRigidBodyRsManager::PhysicsRigidBodyRsManager() : RsBundleManager<PhysicsRigidBody>(kMEMTAG_PhysicsData) {}

void* PhysicsRigidBodyRsManager::BuildInPlace(void* root, const RsBundleImages& images) {
  // The size is checked first because the object's address is written into this block at the end.
  if (images.rootSize < kRgBdyRootBlock) {
    Log::Print(kLOGCHAN_Phys, kLOG_Error, "PhysicsRigidBody: refused: a root block of %u bytes", images.rootSize);
    return nullptr;
  }
  ShapeBundleReader reader(images);
  u8 record[kRgBdyRootEnd] = {};
  PhysicsRigidBodyParams params;
  btCollisionShape* shape = nullptr;
  PhysicsRigidBody* object = nullptr;
  // The order is that of WriteInPlace. The first read that fails stops the chain, and the object
  // is made only once its values and shape are there.
  if (reader.ReadLevel(record, kRgBdyRootFirst, kRgBdyRootEnd) && ReadParamsLevel(reader, record + kRgBdyParamsAt, &params) &&
      reader.ReadShape(record, kRgBdyShapeAt, &shape)) {
    void* memory = MemAlloc(sizeof(PhysicsRigidBody), 16, kMEMTAG_PhysicsData);
    if (memory == nullptr) {
      CallOutOfMemoryHandler();
      reader.Fail("no room for the rigid body");
    } else {
      object = new (memory) PhysicsRigidBody();
      // Handed over as soon as it exists, so the reader has charge of the record before the bundle
      // is accepted.
      reader.Own(&DeleteRigidBodyRecord, object);
      object->m_block = RsBundle::HeaderOfRoot(root);
      object->m_params = params;
      object->m_pBtShape = shape;
    }
  }
  // A failed read and a failed allocation both end here and give one error line with the reader's
  // own text.
  if (!reader.Keep()) {
    Log::Print(kLOGCHAN_Phys, kLOG_Error, "PhysicsRigidBody: refused: %s", reader.Error());
    return nullptr;
  }
  // The root block keeps the object's address: the bundle is found from it.
  std::memcpy(root, &object, sizeof(object));
  // This is the separate record, not the root block, which now holds only its address.
  return object;
}

// On success the scratch image passes to the caller through root; on a shape that cannot be stored
// it is freed here and the outputs stay untouched.
bool PhysicsRigidBodyRsManager::WriteInPlace(void* object, BundleWriter& writer, void** root, u32* rootSize,
                                             u32* rootAlignment) {
  const auto* body = static_cast<const PhysicsRigidBody*>(object);
  auto* image = static_cast<u8*>(MemAlloc(PhysicsRigidBody::kScratchSize, 16, kMEMTAG_PhysicsData));
  if (image == nullptr) return false;
  std::memset(image, 0, PhysicsRigidBody::kScratchSize);
  ShapeBundleWriter shapes(writer, Rs_IsBigEndianOutput());
  // The root level stays open while the mass properties and shapes are written inside it, and is
  // closed once the shape slot at byte 40 has been dealt with.
  const u32 reserved = shapes.BeginLevel(kRgBdyRootFirst, kRgBdyRootEnd);
  WriteParamsLevel(shapes, image + kRgBdyParamsAt, body->m_params);
  if (!shapes.WriteShape(image, kRgBdyShapeAt, body->m_pBtShape)) {
    Log::Print(kLOGCHAN_Phys, kLOG_Error, "PhysicsRigidBody: not written: %s", shapes.Error());
    MemFree(image);
    return false;
  }
  shapes.EndLevel(image, kRgBdyRootFirst, kRgBdyRootEnd, reserved);
  *root = image;
  *rootSize = PhysicsRigidBody::kStoredSize;
  *rootAlignment = PhysicsRigidBody::kStoredAlignment;
  return true;
}

void PhysicsRigidBodyRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  if (object == nullptr) return;
  auto* body = static_cast<PhysicsRigidBody*>(object);
  if (body->m_block != nullptr) {
    // The destructor list deletes the shapes and this record.
    RsBundle::Free(body->m_block);
    return;
  }
  // No bundle holds this object, so its shape tree is released before the record that points to
  // it.
  ReleaseShape(body->m_pBtShape);
  body->~PhysicsRigidBody();
  MemFree(object);
}

// A loaded object counts its whole bundle, shapes included; one made in memory counts as the 44
// stored bytes.
u32 PhysicsRigidBodyRsManager::GetMemorySize(const void* object) {
  const auto* body = static_cast<const PhysicsRigidBody*>(object);
  return body != nullptr && body->m_block != nullptr ? body->m_block->size : PhysicsRigidBody::kStoredSize;
}

PhysicsRigidBody* GetPhysicsRigidBody(RsRef<PhysicsRigidBody> handle) {
  if (!handle.IsValid()) return nullptr;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return nullptr;
  return static_cast<PhysicsRigidBody*>(GetResourceInstance(table, handle.Row(), RsTypeOf<PhysicsRigidBody>::Descriptor(),
                                                            kRsPriority_Blocking, false, true, false));
}

void RegisterPhysicsRigidBodyType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The shape classes go first, since loading a rigid body reads a shape tree.
  RegisterShapeClasses();
  Rs_DescriptorRegistry::Register(&g_rigidBodyDescriptor, nullptr, nullptr, nullptr);
}
