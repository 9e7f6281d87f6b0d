// The static collision of the street's houses: one box per house, the
// houses of the placed objects (object_data_writer.cpp), in a compound the
// origin tile's object scope turns into one static body per house. Stored
// as a compiled "StObj" bundle ("Worlds/LV_Suburbs/Suburbs.StObj~c": the
// 64-byte header with the bundle's load parameters, then the bundle).
#include <btBulletDynamicsCommon.h>

#include "physics/collision_shape.h"
#include "physics/collision_shape_elements.h"
#include "physics/shapes/collision_shapes.h"
#include "resource/bundles/rs_bundle.h"
#include "resource/loose/compiled_file.h"
#include "resource/types/rs_type_descriptor.h"
#include "tools/levelgen/level_writers.h"

namespace levelgen {

bool WriteSampleStaticShape(std::vector<LevelFile>& out, std::string* error) {
  RegisterCollisionShapeType();
  const RsTypeDescriptor* type = RsTypeOf<CollisionShape>::Descriptor();
  // The shapes stand in this frame only while they are written.
  btBoxShape house(btVector3(kSampleHouseHalfWidth, kSampleHouseHalfHeight, kSampleHouseHalfDepth));
  btCompoundShape street;
  AdoptNewShape(&house);
  AdoptNewShape(&street);
  for (u32 i = 0; i < kSampleHouseCount; ++i) {
    street.addChildShape(btTransform(btQuaternion::getIdentity(),
                                     btVector3(f32(i) * kSampleHouseSpacing, kSampleHouseHalfHeight, kSampleHouseZ)),
                         &house);
  }
  CollisionShapeNode node;
  node.root = &street;
  CollisionShape collision;
  collision.shape = &node;
  u32 words[3] = {};
  Array<u8> bundle(kMEMTAG_Level);
  if (!static_cast<RsBundleManagerBase*>(type->Manager)->WriteToMemory(&collision, words, bundle)) {
    if (error) *error = "the houses' static shape could not be written";
    return false;
  }
  const std::string name = std::string(kSampleLevelFolder) + "/" + kSampleStaticShapeName;
  LevelFile file{name + ".StObj~c", {}};
  AssembleCompiledFile(type, name, Array<u8>(kMEMTAG_Level), bundle, &file.bytes, words);
  out.push_back(std::move(file));
  return true;
}

}  // namespace levelgen
