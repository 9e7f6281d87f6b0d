// The default models kwmesh writes: fixed bytes on every build, readable
// as meshes of one subset naming their material, and (once a build wrote
// them) the same bytes as the files in the sample data.
#include "tools/kwmesh/kwmesh.h"
#include "tools/kwmesh/shape_source.h"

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

// Builds each model twice and compares the bytes, then loads the result through the mesh manager's
// own reader. Anything that varies between builds, such as uninitialised padding or an address,
// would break the first comparison.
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
    // The main size counts the bytes after the header, which is also the span the reader is given
    // below.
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
    // The loader must stop exactly at the end. Bytes left over would mean that the writer and the
    // loader disagree about the layout even if the mesh looks right.
    EXPECT_EQ(reader.GetPosition(), reader.GetSize());
    MeshRsMgr::Destroy(mesh);

    const std::string path = std::string(KW_MODEL_FOLDER) + "/" + kwmesh::ModelName(i) + ".Mesh~c";
    std::ifstream file(path, std::ios::binary);
    // Skips the comparison with the sample data when the file is missing. Checks added below this
    // line would be skipped with it, so they belong above.
    if (!file) continue;  // not built yet
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::vector<u8> written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, first) << path;
  }
}

// The props and bodies described in data/MeshSources: the same bytes on
// every build (and as the files a build wrote), one subset per material;
// the bodies skinned to the sample rig, each vertex on at most four joints
// whose weights make a whole.
TEST_F(KwmeshTest, DescribedModelsLoadWithASubsetPerMaterialAndTheBodiesSkinned) {
  RegisterMeshTypes();
  GraphicsManager* graphics = Make(64, 64, kDISPLAY_BareDevice);
  ASSERT_NE(graphics, nullptr);
  for (u32 i = 0; i < kwmesh::kShapeCount; ++i) {
    const std::string file = kwmesh::ShapeFile(i);
    kwmesh::Shape shape;
    std::string error;
    // The parsed shape supplies the expected counts and formats for the mesh that is built and
    // loaded separately from the same description.
    ASSERT_TRUE(kwmesh::LoadShape(KW_DATA_FOLDER, file, &shape, &error)) << error;
    std::vector<u8> first, second;
    ASSERT_TRUE(kwmesh::BuildCompiledShape(KW_DATA_FOLDER, i, &first, &error)) << error;
    ASSERT_TRUE(kwmesh::BuildCompiledShape(KW_DATA_FOLDER, i, &second, &error)) << error;
    EXPECT_EQ(first, second) << file;
    MemReader reader(first.data() + kCompiledHeaderSize, s32(first.size() - kCompiledHeaderSize));
    EndianStream in(reader, false);
    RsCacheHelper helper(-16);
    Mesh* mesh = MeshRsMgr::Load(-16, in, helper);
    ASSERT_NE(mesh, nullptr) << file;
    // Each part of a shape becomes one subset with a material of its own, so both counts equal the
    // number of parts.
    EXPECT_EQ(mesh->subsets.Count(), shape.parts.size()) << file;
    EXPECT_EQ(mesh->materials.Count(), shape.parts.size()) << file;
    EXPECT_EQ(mesh->IsSkinned(), shape.skinned) << file;
    EXPECT_EQ(reader.GetPosition(), reader.GetSize()) << file;
    for (const MeshSubset* subset : mesh->subsets)
      EXPECT_EQ(subset->streams[0]->Format(), shape.skinned ? kVERTTYPE_Skin_Console : kVERTTYPE_Mesh_Console) << file;
    if (shape.skinned) {
      // The bones are numbered from 0, so a highest index of 29 goes with a count of 30.
      EXPECT_EQ(mesh->highestBone, 29) << file;
      EXPECT_EQ(mesh->subsets[0]->boneCount, 30) << file;
    }
    MeshRsMgr::Destroy(mesh);
    for (const kwmesh::ShapePart& part : shape.parts)
      for (const kwmesh::ShapeVertex& v : part.vertices) {
        f32 total = 0;
        for (f32 w : v.weights) total += w;
        // The weights of a model without a skeleton carry no meaning for this check, so the sum
        // counts for skinned shapes alone.
        if (shape.skinned) {
          ASSERT_NEAR(total, 1.0f, 1e-5f) << file;
        }
      }
    const std::string path = std::string(KW_MODEL_FOLDER) + "/" + file + ".Mesh~c";
    std::ifstream written(path, std::ios::binary);
    if (!written) continue;  // not built yet
    EXPECT_EQ(std::vector<u8>((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>()), first)
        << path;
  }
}

TEST(Kwmesh, DescriptionsWithFaultsAreRefusedNamingTheLine) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"mesh A\nmaterial W M\nbox W 0 0 0 1 1\n", "line 3: box wants 6 numbers"},
      {"mesh A\nbox W 0 0 0 1 1 1\n", "line 2: no material W"},
      {"mesh A\nmaterial W M\nroof W 0 0 0 1 1 1\n", "line 3: unknown statement roof"},
      {"mesh A\nmaterial W M\nbone W Hips Spine 0.1 0.1\n", "line 3: bone wants a skeleton first"},
      {"mesh A\nmaterial W M\nskeleton AnimSources/Vessa.joints\nbone W Hips Tail 0.1 0.1\n", "line 4: no joint Tail"},
      {"mesh A\nmaterial W M\nskeleton AnimSources/Vessa.joints\nbox W 0 0 0 1 1 1\n",
       "line 4: box has no joint in a skinned model"},
      {"material W M\nbox W 0 0 0 1 1 1\n", "no mesh name"},
      {"mesh A\nmaterial W M\nmaterial V N\nbox W 0 0 0 1 1 1\n", "material N has no solid"},
  };
  for (const Case& c : cases) {
    kwmesh::Shape shape;
    std::string error;
    // The data folder is passed because the skeleton statement names a joint file relative to it.
    // The cases with a skeleton need that file to be present, or they would fail for another
    // reason.
    EXPECT_FALSE(kwmesh::ParseShape(c.text, KW_DATA_FOLDER, &shape, &error)) << c.text;
    EXPECT_EQ(error, c.reason) << c.text;
  }
}

// Halves have 5 exponent and 10 mantissa bits, so -0.5 is the sign 0x8000 plus 0x3800. 1e-9 is
// below the smallest half and becomes 0; 1e9 is above the largest, 65504, and becomes infinity,
// 0x7C00.
TEST(Kwmesh, HalvesAndPackedNormalsKeepTheirValues) {
  struct Case {
    f32 value;
    u16 half;
  } cases[] = {{1.0f, 0x3C00}, {-0.5f, 0xB800}, {0.0f, 0}, {0.25f, 0x3400}, {1e-9f, 0}, {1e9f, 0x7C00}};
  for (const Case& c : cases) EXPECT_EQ(kwmesh::HalfOf(c.value), c.half) << c.value;
  // Each component is a signed 10-bit number scaled by 511, with x in the lowest bits and y from
  // bit 10. Bit 30 is set in both results. For -1 the field holds 1024 - 511 = 513, or 0x201.
  EXPECT_EQ(kwmesh::PackNormal(0, 1, 0), (511u << 10) | (1u << 30));
  EXPECT_EQ(kwmesh::PackNormal(-1, 0, 0), 0x201u | (1u << 30));
}

}  // namespace
