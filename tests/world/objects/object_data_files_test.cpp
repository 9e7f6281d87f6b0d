// Placed-object data loaded through the resource system from loose files
// under a scratch read root.
#include <gtest/gtest.h>

#include <string>

#include "core/containers/array.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"
#include "physics/collision_shape.h"
#include "tests/resource/files/resource_folder_test.h"
#include "tests/support/log_capture.h"
#include "world/objects/object_data.h"

namespace {

class ObjectDataFilesTest : public ResourceFolderTest {
protected:
  void SetUp() override {
    ResourceFolderTest::SetUp();
    MakeFolder("Worlds");
    MakeFolder("Worlds/LV_Test");
  }
  // Object data holds a reference to a collision shape, so both types are registered even though
  // the files here leave that reference null.
  void RegisterTypes() override {
    RegisterCollisionShapeType();
    RegisterObjectDataType();
  }
  // Stores the object as a loose file in the writer's own format. A failed ASSERT_TRUE leaves only
  // this helper, so the calling test goes on without the file.
  void PutObjectData(const std::string& name, const ObjectData& data) {
    RsCacheHelper references(-16);
    Array<u8> bytes(kMEMTAG_Level);
    ASSERT_TRUE(WriteObjectDataToBytes(data, references, bytes));
    PutFile(name, std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
  }
  static RsRef<ObjectData> Resolve(const char* name) {
    return RsRef<ObjectData>(ResolveResourceIdLocked(name, RsTypeOf<ObjectData>::Descriptor()));
  }
};

}  // namespace

TEST_F(ObjectDataFilesTest, LooseFileLoadsWithItsPlacementsAndABrokenOneDoesNot) {
  ObjectData* data = CreateObjectData();
  ASSERT_NE(data, nullptr);
  data->occluders.AddDefault(2);
  data->meshes[6].AddDefault(3);
  PutObjectData("Worlds/LV_Test/Good.ObjDt", *data);
  DestroyObjectData(data);
  // Six bytes: the version word 1 and the first two bytes of the opening tag, so the data ends
  // inside the tag. The explicit length is needed because the text contains zero bytes.
  PutFile("Worlds/LV_Test/Broken.ObjDt", std::string("\x01\0\0\0dj", 6));

  const RsRef<ObjectData> good = Resolve("Worlds/LV_Test/Good.ObjDt");
  ASSERT_TRUE(good.IsValid());
  const ObjectData* loaded = GetObjectData(good);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->occluders.Count(), 2u);
  EXPECT_EQ(loaded->meshes[6].Count(), 3u);

  LogCapture quiet;
  const RsRef<ObjectData> broken = Resolve("Worlds/LV_Test/Broken.ObjDt");
  // Resolving needs only the file to exist, so the broken file still gives a valid reference and
  // fails when its object is asked for. The missing file gives no valid reference at all.
  ASSERT_TRUE(broken.IsValid());
  EXPECT_EQ(GetObjectData(broken), nullptr);
  EXPECT_FALSE(Resolve("Worlds/LV_Test/Missing.ObjDt").IsValid());
}
