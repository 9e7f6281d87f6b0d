/*
 * Generates the sample rigid bodies with the tool, compares their bytes with the files kept in the
 * data folder, then loads each through its resource manager and checks mass and shape. Comparing
 * bytes first ties the kept files to the tool, and loading shows that those bytes are usable.
 */
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics/physics_rigid_body.h"
#include "platform/file_system.h"
#include "resource/loose/compiled_header.h"
#include "resource/types/rs_type_descriptor.h"
#include "tools/kwbody/kwbody.h"

TEST(SampleBodies, TheToolWritesTheBytesKeptInDataAndTheyLoad) {
  std::vector<SampleBodyFile> files;
  std::string error;
  ASSERT_TRUE(WriteSampleBodies(&files, &error)) << error;
  ASSERT_EQ(files.size(), 3u);
  struct Expect {
    const char* path;
    f32 mass;
    int shapeType;
  };
  const Expect expected[] = {{"Props/Crate.RgBdy~c", 20, BOX_SHAPE_PROXYTYPE},
                             {"Props/Barrel.RgBdy~c", 30, CYLINDER_SHAPE_PROXYTYPE},
                             {"Props/Cart.RgBdy~c", 80, COMPOUND_SHAPE_PROXYTYPE}};
  auto& manager = *static_cast<RsBundleManagerBase*>(RsTypeOf<PhysicsRigidBody>::Descriptor()->Manager);
  // Files and expectations are paired by index, so the tool's output order is part of what is
  // tested.
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(files[i].path, expected[i].path);
    std::vector<u8> kept;
    ASSERT_TRUE(plat::ReadWholeFile((std::string(KW_DATA_FOLDER) + "/" + files[i].path).c_str(), &kept));
    EXPECT_TRUE(files[i].bytes == kept) << "run kwbody on data/ again";

    const CompiledHeader head = DecodeCompiledHeader(files[i].bytes.data());
    ASSERT_TRUE(IsCompiledHeaderValidFor(head, RsTypeOf<PhysicsRigidBody>::Descriptor()));
    // The header is followed by the main block and nothing else, so a longer or shorter file fails
    // here before it is loaded.
    ASSERT_EQ(head.mainSize + kCompiledHeaderSize, files[i].bytes.size());
    auto* body = static_cast<PhysicsRigidBody*>(
        manager.ConstructFromMemory(head.params, files[i].bytes.data() + kCompiledHeaderSize, head.mainSize));
    ASSERT_NE(body, nullptr);
    EXPECT_FLOAT_EQ(body->m_params.fMass, expected[i].mass);
    ASSERT_NE(body->m_pBtShape, nullptr);
    EXPECT_EQ(body->m_pBtShape->getShapeType(), expected[i].shapeType);
    if (expected[i].shapeType == COMPOUND_SHAPE_PROXYTYPE) {
      auto* cart = static_cast<btCompoundShape*>(body->m_pBtShape);
      ASSERT_EQ(cart->getNumChildShapes(), 5);
      EXPECT_EQ(cart->getChildShape(1), cart->getChildShape(4)) << "the wheels share one shape";
    }
    // The manager that constructed the body also destroys it, together with the descriptor it was
    // looked up by.
    manager.DestroyObject(RsTypeOf<PhysicsRigidBody>::Descriptor(), body);
  }
}
