// The default models kwmesh writes: fixed bytes on every build, readable
// as meshes of one subset naming their material, and (once a build wrote
// them) the same bytes as the files in the sample data.
#include "tools/kwmesh/kwmesh.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../device_fixture.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "resource/loose/compiled_header.h"
#include "resource/names/rs_cache_helper.h"

namespace {

using KwmeshTest = DeviceTest;

TEST_F(KwmeshTest, ModelsAreTheSameBytesEveryTimeAndLoadAsOneSubsetMeshes) {
  RegisterMeshTypes();
  GraphicsManager* graphics = Make(64, 64, kDISPLAY_BareDevice);
  ASSERT_NE(graphics, nullptr);
  for (u32 i = 0; i < kwmesh::kModelCount; ++i) {
    std::vector<u8> first, second;
    ASSERT_TRUE(kwmesh::BuildCompiledModel(i, &first)) << i;
    ASSERT_TRUE(kwmesh::BuildCompiledModel(i, &second)) << i;
    EXPECT_EQ(first, second) << i;
    const CompiledHeader header = DecodeCompiledHeader(first.data());
    EXPECT_EQ(header.mainSize, first.size() - kCompiledHeaderSize);

    MemReader reader(first.data() + kCompiledHeaderSize, s32(first.size() - kCompiledHeaderSize));
    EndianStream in(reader, false);
    RsCacheHelper helper(-16);
    Mesh* mesh = MeshRsMgr::Load(-16, in, helper);
    ASSERT_NE(mesh, nullptr) << i;
    EXPECT_EQ(mesh->subsets.Count(), 1u);
    EXPECT_EQ(mesh->materials.Count(), 1u);
    EXPECT_EQ(mesh->subsets[0]->streams[0]->Format(), kVERTTYPE_Mesh_Console);
    EXPECT_GT(mesh->sphereRadius, 0.4f);
    EXPECT_EQ(reader.GetPosition(), reader.GetSize());
    MeshRsMgr::Destroy(mesh);

    const std::string path = std::string(KW_MODEL_FOLDER) + "/" + kwmesh::ModelName(i) + ".Mesh~c";
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;  // not built yet
    const std::vector<u8> written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, first) << path;
  }
}

TEST(Kwmesh, HalvesAndPackedNormalsKeepTheirValues) {
  struct Case {
    f32 value;
    u16 half;
  } cases[] = {{1.0f, 0x3C00}, {-0.5f, 0xB800}, {0.0f, 0}, {0.25f, 0x3400}, {1e-9f, 0}, {1e9f, 0x7C00}};
  for (const Case& c : cases) EXPECT_EQ(kwmesh::HalfOf(c.value), c.half) << c.value;
  EXPECT_EQ(kwmesh::PackNormal(0, 1, 0), (511u << 10) | (1u << 30));
  EXPECT_EQ(kwmesh::PackNormal(-1, 0, 0), 0x201u | (1u << 30));
}

}  // namespace
