// PhysicsRigidBody: the resource a physical prop's body is built from
// ("PhysicsRigidBody", extension "RgBdy", "Rigid Body"): the mass
// properties (m_params) and the body's collision shape tree, stored as a
// load-in-place bundle (physics/shapes/shape_bundle.h).
//
// The stored root is 44 bytes at alignment 4: the owning block at 0 (not
// stored), m_params at 4 (36 bytes) and the shape pointer at 40; the root
// level is bytes 4 to 44, then m_params is stored again as its own level,
// then the shape tree. A loaded object lives outside its bundle's block
// (its native form is larger than the stored root) and, with its shapes,
// on the bundle's destructor list: freeing the resource frees the bundle
// and never deletes a shape of the bundle alone. An object made in memory
// (m_block null) owns its shape tree (released with ReleaseShape).
//
// Threads: as every manager. Failures: a bundle that does not read (a
// value that is not a number, a bad shape tree) is refused with one
// ERROR; a tree that cannot be stored fails the write with one ERROR.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "resource/bundles/rs_bundle.h"

class btCollisionShape;

struct PhysicsRigidBodyParams {
  f32 fMass = 0;
  f32 fFriction = 0;
  f32 fRestitution = 0;
  vec3 vInertiaTensor;
  vec3 vCenterOfMass;
};

struct PhysicsRigidBody {
  static constexpr const char* kTypeName = "PhysicsRigidBody";
  static constexpr u32 kStoredSize = 44;
  static constexpr u32 kStoredAlignment = 4;
  static constexpr u32 kScratchSize = 172;

  RsBundleHeader* m_block = nullptr;
  PhysicsRigidBodyParams m_params;
  btCollisionShape* m_pBtShape = nullptr;
};

template <>
struct RsTypeOf<PhysicsRigidBody> {
  static RsTypeDescriptor* Descriptor();
};

class PhysicsRigidBodyRsManager : public RsBundleManager<PhysicsRigidBody> {
public:
  PhysicsRigidBodyRsManager();
  void* BuildInPlace(void* root, const RsBundleImages& images) override;
  bool WriteInPlace(void* object, BundleWriter& writer, void** root, u32* rootSize, u32* rootAlignment) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  u32 GetMemorySize(const void* object) override;
};

// Null for an invalid handle; otherwise the loaded object, loading it now
// (blocking) when it is absent; null when it cannot be had.
PhysicsRigidBody* GetPhysicsRigidBody(RsRef<PhysicsRigidBody> handle);

// Registers the type and the shape classes; a second call does nothing.
void RegisterPhysicsRigidBodyType();
