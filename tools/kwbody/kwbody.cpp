/*
 * Builds three Bullet shapes on the stack, pairs them with mass properties and turns each into the
 * bytes of a compiled loose file. WriteSampleBodies sets up shape and parameters, then WriteBody
 * puts them in a temporary rigid body, has the type's bundle manager write it and appends the
 * result to the list. Nothing here touches the disk; the caller saves the bytes.
 */
#include "tools/kwbody/kwbody.h"

#include <btBulletDynamicsCommon.h>

#include "physics/physics_rigid_body.h"
#include "physics/shapes/collision_shapes.h"
#include "resource/loose/compiled_file.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// A box's principal moments for its mass.
vec3 BoxInertia(f32 mass, const btVector3& half) {
  // The m/12 form needs full sides, so the half extents are doubled. The crate has sides of 1: 20
  // / 12 * (1 + 1) = 3.33 on each axis.
  const f32 x = 2 * half.x(), y = 2 * half.y(), z = 2 * half.z();
  return vec3(mass / 12 * (y * y + z * z), mass / 12 * (x * x + z * z), mass / 12 * (x * x + y * y));
}

bool WriteBody(const std::string& name, btCollisionShape* shape, const PhysicsRigidBodyParams& params,
               std::vector<SampleBodyFile>* files, std::string* error) {
  RegisterPhysicsRigidBodyType();
  const RsTypeDescriptor* type = RsTypeOf<PhysicsRigidBody>::Descriptor();
  PhysicsRigidBody body;
  body.m_params = params;
  body.m_pBtShape = shape;
  u32 words[3] = {};
  Array<u8> bundle(kMEMTAG_TitleMisc);
  if (!static_cast<RsBundleManagerBase*>(type->Manager)->WriteToMemory(&body, words, bundle)) {
    *error = "the bundle of " + name + " cannot be written";
    return false;
  }
  SampleBodyFile file;
  file.path = "Props/" + name + ".RgBdy~c";
  // The bundle is the main part and the extra part is an empty array.
  AssembleCompiledFile(type, "Props/" + name, Array<u8>(kMEMTAG_TitleMisc), bundle, &file.bytes, words);
  files->push_back(std::move(file));
  return true;
}

}  // namespace

bool WriteSampleBodies(std::vector<SampleBodyFile>* files, std::string* error) {
  files->clear();
  // The shapes stand in this frame only while they are written.
  const btVector3 crateHalf(0.5f, 0.5f, 0.5f);
  btBoxShape crate(crateHalf);
  AdoptNewShape(&crate);
  PhysicsRigidBodyParams crateParams;
  crateParams.fMass = 20;
  crateParams.fFriction = 0.6f;
  crateParams.fRestitution = 0.1f;
  crateParams.vInertiaTensor = BoxInertia(20, crateHalf);
  if (!WriteBody("Crate", &crate, crateParams, files, error)) return false;

  btCylinderShape barrel(btVector3(0.4f, 0.6f, 0.4f));
  AdoptNewShape(&barrel);
  PhysicsRigidBodyParams barrelParams;
  barrelParams.fMass = 30;
  barrelParams.fFriction = 0.5f;
  barrelParams.fRestitution = 0.2f;
  // Radius 0.4 squared is 0.16 and height 1.2 squared is 1.44, giving 4.8 across the barrel and
  // 2.4 about its y axis.
  barrelParams.vInertiaTensor = vec3(30 * (3 * 0.16f + 1.44f) / 12, 30 * 0.16f / 2, 30 * (3 * 0.16f + 1.44f) / 12);
  if (!WriteBody("Barrel", &barrel, barrelParams, files, error)) return false;

  const btVector3 bedHalf(1.0f, 0.25f, 0.6f);
  btBoxShape bed(bedHalf);
  btCylinderShapeZ wheel(btVector3(0.35f, 0.35f, 0.08f));
  // A compound keeps plain pointers to its children, so the bed and wheel are declared first and
  // outlive it.
  btCompoundShape cart;
  AdoptNewShape(&bed);
  AdoptNewShape(&wheel);
  AdoptNewShape(&cart);
  cart.addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0, 0.6f, 0)), &bed);
  for (f32 x : {-0.7f, 0.7f})
    for (f32 z : {-0.7f, 0.7f}) cart.addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(x, 0.35f, z)), &wheel);
  PhysicsRigidBodyParams cartParams;
  cartParams.fMass = 80;
  cartParams.fFriction = 0.4f;
  cartParams.fRestitution = 0.05f;
  // One 2 by 1 by 1.4 box stands in for the whole cart; the children's inertias are not summed.
  cartParams.vInertiaTensor = BoxInertia(80, btVector3(1.0f, 0.5f, 0.7f));
  cartParams.vCenterOfMass = vec3(0, 0.5f, 0);
  return WriteBody("Cart", &cart, cartParams, files, error);
}
