// The binary "mesh" record: what a mesh writes, what reading it back
// keeps, and the records a reader refuses (and what it leaves behind).
#include "render/device/meshes/mesh.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../device_fixture.h"
#include "triangle.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_type.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// Fixture for the round trip: Sample builds a mesh, Write turns it into bytes and Read loads bytes
// back. Sample and Read both list their meshes here, so a test never destroys one itself.
class MeshTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    graphics = Make(1280, 720, kDISPLAY_BareDevice);
    ASSERT_NE(graphics, nullptr);
  }
  // The meshes go before the base fixture's own teardown, because they were made while its
  // graphics manager was up.
  void TearDown() override {
    for (Mesh* mesh : meshes) MeshRsMgr::Destroy(mesh);
    meshes.clear();
    DeviceTest::TearDown();
  }
  // One material slot (no material), one triangle subset with the given
  // bones and, when asked, one blend shape named `shapeName`.
  Mesh* Sample(std::vector<u8> boneList = {}, const char* shapeName = nullptr) {
    Mesh* mesh = graphics->AddProceduralMesh();
    // Listed at once, so that a test stopped early by a failed ASSERT still has its mesh
    // destroyed.
    meshes.push_back(mesh);
    mesh->sphereCentre = vec3(0.25f, 0.5f, 0);
    mesh->sphereRadius = 0.75f;
    mesh->box = {vec4(0, 0, 0, 0), vec4(1, 1, 0, 0)};
    // Neighbouring fields get different values (2 and 4 here, 9 and 7 for the bones), so that two
    // fields swapped in the record cannot pass for each other.
    mesh->mipConstants[0] = 2.0f;
    mesh->mipConstants[1] = 4.0f;
    mesh->highestBone = 9;
    mesh->secondBone = 7;
    MeshSubset* subset = mesh->AddSubset({vec4(0, 0, 0, 0), vec4(1, 1, 0, 0)}, vec3(1, 2, 3), 5, RsRef<Material>(),
                                         {kTriangle, 3, kVERTTYPE_Position}, {kTriangleIndices, 3, 0, 2});
    subset->decalUnits = 2;
    subset->scalar = 0.5f;
    subset->flags[kSUBSET_Hidden] = 1;
    // An empty list leaves the subset's bone fields as AddSubset set them, which is the case
    // without bones. boneCount is a byte, so a list may hold at most 255.
    if (!boneList.empty()) {
      subset->boneCount = u8(boneList.size());
      // The bones are copied into engine memory rather than pointed at in boneList, which is gone
      // once Sample returns.
      subset->bones = static_cast<u8*>(MemAlloc(boneList.size(), 16, kMEMTAG_Mesh));
      std::memcpy(subset->bones, boneList.data(), boneList.size());
    }
    // The three blend-shape arrays run in parallel: element i of each describes shape i, so every
    // push needs its two partners. The single entry moves vertex 2 and carries the values 1 to 10.
    if (shapeName != nullptr) {
      auto* entries = static_cast<BlendShapeEntry*>(MemAlloc(sizeof(BlendShapeEntry), 16, kMEMTAG_Blendshapes));
      entries[0] = {2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
      subset->blendShapes.PushBack(entries);
      subset->blendShapeSizes.PushBack(1);
      subset->blendShapeValues.PushBack(0x1234);
      subset->value16 = 0x0BCD;
      subset->blendShapeSetName = Name::Intern(shapeName);
    }
    return mesh;
  }
  // Returns the whole record as a plain vector, which tests can compare, patch and cut. A failed
  // write is reported but does not stop the test, since ASSERT cannot be used in a function that
  // returns a value.
  std::vector<u8> Write(const Mesh& mesh, bool bigEndian) {
    Array<u8> bytes{kMEMTAG_Mesh};
    ArrayWriter writer(bytes);
    EndianStream out(writer, bigEndian);
    RsCacheHelper helper(-16);
    EXPECT_TRUE(mesh.Write(out, helper));
    return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Count());
  }
  // Returns null when the record is refused, and only a loaded mesh is listed for TearDown.
  // bigEndian must match the order the bytes were written in.
  Mesh* Read(const std::vector<u8>& bytes, bool bigEndian = false, s32 handle = 0x51) {
    MemReader reader(bytes.data(), s32(bytes.size()));
    EndianStream in(reader, bigEndian);
    RsCacheHelper helper(handle);
    Mesh* mesh = MeshRsMgr::Load(handle, in, helper);
    if (mesh != nullptr) meshes.push_back(mesh);
    return mesh;
  }

  GraphicsManager* graphics = nullptr;
  std::vector<Mesh*> meshes;
};

// Copies the word out because offsets in the record need not be multiples of four. The result is
// in the host's byte order and the offset is not checked, so the caller must leave four bytes
// after it.
u32 WordAt(const std::vector<u8>& bytes, size_t at) {
  u32 word;
  std::memcpy(&word, bytes.data() + at, 4);
  return word;
}
void PutWord(std::vector<u8>& bytes, size_t at, u32 word) { std::memcpy(bytes.data() + at, &word, 4); }
// Tries every byte offset, not every fourth, since the 13-byte stream header leaves what follows
// unaligned. Gives the first match, or npos when there is none or the record is shorter than a
// word.
size_t Find(const std::vector<u8>& bytes, u32 word) {
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (WordAt(bytes, i) == word) return i;
  return std::string::npos;
}

// Offsets in the sample record (one empty material name).
constexpr size_t kMaterialCountAt = 84;
// This offset and those after it hold only for the first subset behind a single empty material
// name; a longer name would move them all.
constexpr size_t kSubsetCountAt = 92;
constexpr size_t kMaterialIndexAt = 100;
constexpr size_t kStreamCountAt = 104;
// Three positions of three 4-byte floats make the 36 bytes, so the stream ends at 157, an odd
// offset.
constexpr size_t kStreamDataEnd = 108 + 13 + 36;  // "DXVB" header and three positions

TEST_F(MeshTest, RecordStartsWithTheTagAndVersionInTheStreamsByteOrder) {
  const Mesh* mesh = Sample();
  const std::vector<u8> little = Write(*mesh, false);
  const std::vector<u8> big = Write(*mesh, true);
  // The checks below use the same offsets in both records, so the sizes have to agree first.
  ASSERT_EQ(little.size(), big.size());
  EXPECT_EQ(std::vector<u8>(little.begin(), little.begin() + 8), (std::vector<u8>{0x68, 0x73, 0x65, 0x6D, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<u8>(big.begin(), big.begin() + 4), (std::vector<u8>{0x6D, 0x65, 0x73, 0x68}));
  EXPECT_EQ(WordAt(little, 80), kMaterialTag);
  EXPECT_EQ(WordAt(little, kMaterialCountAt), 1u);
  // The count 1 is stored as the bytes 00 00 00 01, which a little-endian host reads back as
  // 0x01000000.
  EXPECT_EQ(WordAt(big, kMaterialCountAt), 0x01000000u);
  // The sphere radius, swapped as a whole word.
  EXPECT_EQ(WordAt(big, 20), __builtin_bswap32(WordAt(little, 20)));
}

TEST_F(MeshTest, ReadingBackGivesTheSameFieldsAndBytesInEitherByteOrder) {
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    // Bones, a blend shape and its name are all present, so that the optional parts of the record
    // are covered as well.
    const std::vector<u8> bytes = Write(*Sample({3, 17, 5}, "Face"), bigEndian);
    const Mesh* read = Read(bytes, bigEndian);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->handle.Handle(), 0x51);
    EXPECT_FLOAT_EQ(read->sphereRadius, 0.75f);
    EXPECT_FLOAT_EQ(read->box.maximum.y, 1.0f);
    EXPECT_FLOAT_EQ(read->drawBox.minimum.x, -1.0f);
    EXPECT_FLOAT_EQ(read->mipConstants[1], 4.0f);
    EXPECT_EQ(read->highestBone, 9);
    EXPECT_EQ(read->secondBone, 7);
    ASSERT_EQ(read->materials.Count(), 1u);
    EXPECT_FALSE(read->materials[0].IsValid());
    ASSERT_EQ(read->subsets.Count(), 1u);
    const MeshSubset& subset = *read->subsets[0];
    EXPECT_EQ(subset.vertexCount, 3u);
    // The largest of the bones 3, 17 and 5. The mesh's own highestBone, 9 above, is a separate
    // field and does not follow it.
    EXPECT_EQ(subset.highestBone, 17u);
    EXPECT_EQ(subset.extraWord, 5u);
    EXPECT_EQ(subset.decalUnits, 2u);
    EXPECT_TRUE(subset.IsHidden());
    EXPECT_NE(subset.declaration, nullptr);
    ASSERT_EQ(subset.blendShapes.Count(), 1u);
    EXPECT_EQ(subset.blendShapes[0][0].vertex, 2u);
    EXPECT_EQ(subset.blendShapes[0][0].values[9], 10u);
    EXPECT_EQ(subset.blendShapeValues[0], 0x1234u);
    EXPECT_EQ(subset.value16, 0x0BCDu);
    EXPECT_STREQ(subset.blendShapeSetName.Text(), "Face");
    // Writing the loaded mesh again must give identical bytes, which also covers stored fields
    // that have no check of their own above.
    EXPECT_EQ(Write(*read, bigEndian), bytes);
  }
}

// Bone 0 is a real bone, so a subset without bones needs a value other than 0 to stand apart from
// the list {0}.
TEST_F(MeshTest, SubsetBonesSetTheHighestBoneAndNoneKeepsTheDefault) {
  struct Case {
    std::vector<u8> bones;
    u16 highest;
  } cases[] = {{{}, 0xFFFF}, {{3, 17, 5}, 17}, {{0}, 0}};
  for (const Case& c : cases) {
    const Mesh* read = Read(Write(*Sample(c.bones), false));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->subsets[0]->highestBone, c.highest);
    EXPECT_EQ(read->subsets[0]->boneCount, c.bones.size());
  }
}

TEST_F(MeshTest, WithoutBlendShapesNeitherTheValueNorTheNameIsStored) {
  Mesh* plain = Sample();
  // A value that differs from the 0xFFFF expected after reading, so the check below shows that it
  // was dropped and not carried over.
  plain->subsets[0]->value16 = 0x1111;
  const std::vector<u8> bytes = Write(*plain, false);
  // Blend-shape count 0, then straight on to the index record.
  EXPECT_EQ(WordAt(bytes, kStreamDataEnd), 0u);
  EXPECT_EQ(WordAt(bytes, kStreamDataEnd + 4), kIndexBufferMagic);
  const Mesh* read = Read(bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->subsets[0]->value16, 0xFFFFu);
  EXPECT_TRUE(read->subsets[0]->blendShapeSetName.IsEmpty());
}

TEST_F(MeshTest, ABlendShapeNameLongerThanTheLimitKeepsItsStartAndTheFieldsAfterIt) {
  const std::string longName(300, 'n');
  const Mesh* read = Read(Write(*Sample({4, 2}, longName.c_str()), false));
  ASSERT_NE(read, nullptr);
  const MeshSubset& subset = *read->subsets[0];
  // One character less than kMaxBlendShapeName survives out of the 300.
  EXPECT_EQ(std::string(subset.blendShapeSetName.Text()), longName.substr(0, kMaxBlendShapeName - 1));
  // If the long name left the reader at the wrong place, the fields checked from here on would
  // come out wrong: the larger of bones 4 and 2, the hidden flag and the mesh's second bone.
  EXPECT_EQ(subset.highestBone, 4u);
  EXPECT_TRUE(subset.IsHidden());
  EXPECT_EQ(read->secondBone, 7);
}

// Calls Mesh::Read directly instead of going through the fixture's Read, because the test needs
// the reader's position and the mesh after the refusal.
TEST_F(MeshTest, VersionOneIsRefusedBeforeAnyMaterialIsRead) {
  std::vector<u8> bytes = Write(*Sample(), false);
  PutWord(bytes, 4, 1);
  MemReader reader(bytes.data(), s32(bytes.size()));
  EndianStream in(reader, false);
  RsCacheHelper helper(-16);
  Mesh mesh;
  EXPECT_FALSE(mesh.Read(in, helper));
  // Four bytes of tag and four of version have been consumed, and nothing beyond them.
  EXPECT_EQ(reader.GetPosition(), 8);
  EXPECT_TRUE(mesh.materials.IsEmpty());
}

// Every refused record fails the load, and the half-built mesh leaves the
// graphics manager's list with its buffers.
TEST_F(MeshTest, RefusedRecordsLeaveNoMeshOrBuffersBehind) {
  // The sample has bones and a blend shape so that each field patched below exists in the record.
  const std::vector<u8> good = Write(*Sample({1, 2}, "Face"), false);
  // Searched for rather than computed, since the blend-shape data in front of it has no fixed
  // size.
  const size_t indexAt = Find(good, kIndexBufferMagic);
  const size_t shapesAt = kStreamDataEnd;
  ASSERT_NE(indexAt, std::string::npos);
  // Each case overwrites one word of a good record. The last one holds the 16-bit indices 1 and 3
  // in little-endian order, and with three vertices the highest valid index is 2. Likewise,
  // material index 1 is refused because the list holds one material, at index 0.
  struct Case {
    const char* what;
    size_t at;
    u32 word;
  } cases[] = {
      {"wrong mesh tag", 0, 0x6873656E},
      {"wrong mtrl tag", 80, 0x6C72746E},
      {"material count past the data", kMaterialCountAt, 0x40000000},
      {"subset count past the data", kSubsetCountAt, 0x01000000},
      {"material index past the list", kMaterialIndexAt, 1},
      {"stream count past the data", kStreamCountAt, 0x00100000},
      {"wrong stream magic", kStreamCountAt + 4, 0x44585641},
      {"blend-shape count past the data", shapesAt, 0x10000000},
      {"entry count past the data", shapesAt + 4, 0x01000000},
      {"wrong index magic", indexAt, 0x44584941},
      {"index count past the data", indexAt + 8, 0x40000000},
      {"an index past the vertices", indexAt + 16, 0x00030001},
  };
  // Taken while the sample mesh is alive, so the counts include its buffers; a refused load has to
  // bring them back to exactly these numbers.
  const u32 streams = graphics->LiveVertexStreams();
  const u32 buffers = graphics->LiveIndexBuffers();
  const u32 listed = graphics->ProceduralMeshCount();
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one patch cannot hide the effect of another.
    std::vector<u8> bytes = good;
    PutWord(bytes, c.at, c.word);
    EXPECT_EQ(Read(bytes), nullptr) << c.what;
    EXPECT_EQ(graphics->ProceduralMeshCount(), listed) << c.what;
    EXPECT_EQ(graphics->LiveVertexStreams(), streams) << c.what;
    EXPECT_EQ(graphics->LiveIndexBuffers(), buffers) << c.what;
  }
  // Cut short anywhere, the record is refused too.
  for (size_t size = 0; size < good.size(); size += 7)
    EXPECT_EQ(Read(std::vector<u8>(good.begin(), good.begin() + long(size))), nullptr) << size;
  // The unpatched record still loads, which shows that the refusals came from the changes and not
  // from the sample.
  EXPECT_NE(Read(good), nullptr);
}

TEST_F(MeshTest, MemorySizeCountsAMaterialForEveryListedHandleLoadedOrNot) {
  Mesh mesh;
  mesh.materials.PushBack(RsRef<Material>());
  mesh.materials.PushBack(RsRef<Material>(0x31));
  // The empty reference and handle 0x31 each add the size of one Material, so the total depends on
  // the length of the list alone.
  EXPECT_EQ(mesh.GetMemorySize(), sizeof(Mesh) + 2 * sizeof(Material));
  const Mesh* sample = Sample({1, 2, 3});
  // The subset, its stream (object, one element, 36 bytes), its six index
  // bytes and three bones.
  EXPECT_EQ(sample->GetMemorySize(), sizeof(Mesh) + sizeof(Material) + sizeof(MeshSubset) + sizeof(VertexStream) +
                                         sizeof(VertexElement) + 36 + 6 + 3);
}

TEST_F(MeshTest, AddSubsetSharesAMaterialAlreadyListed) {
  Mesh* mesh = Sample();
  const MeshBox box{};
  // Sample has already listed the empty material at index 0. Handle 0x21 is new and takes index 1,
  // while the empty reference added next finds index 0 again, so the list ends at two entries for
  // three subsets.
  mesh->AddSubset(box, vec3(), 0, RsRef<Material>(0x21), {kTriangle, 3, kVERTTYPE_Position}, {kTriangleIndices, 3, 0, 2});
  mesh->AddSubset(box, vec3(), 0, RsRef<Material>(), {kTriangle, 3, kVERTTYPE_Position}, {kTriangleIndices, 3, 0, 2});
  ASSERT_EQ(mesh->materials.Count(), 2u);
  EXPECT_EQ(mesh->subsets[1]->materialIndex, 1u);
  EXPECT_EQ(mesh->subsets[2]->materialIndex, 0u);
}

TEST(MeshTypes, DescriptorsAndMungeParametersAreTheConvertersOwn) {
  // Registration comes before the descriptors are fetched and checked.
  RegisterMeshTypes();
  const RsTypeDescriptor& mesh = *MeshTypeDescriptor();
  EXPECT_STREQ(mesh.TypeName, "Mesh");
  EXPECT_STREQ(mesh.Extensions, "Mesh");
  EXPECT_STREQ(mesh.Description, "Mesh Data");
  EXPECT_EQ(mesh.Flags, 0x4191u);
  EXPECT_EQ(mesh.CategoryMask, 1u);
  const RsTypeDescriptor& munger = *MeshMungerTypeDescriptor();
  EXPECT_STREQ(munger.TypeName, "MeshMunger");
  EXPECT_STREQ(munger.Extensions, "MsMng");
  EXPECT_STREQ(munger.Description, "Munge-time mesh data");
  EXPECT_EQ(munger.Flags, 0x10Cu);
  const MeshRsMgr::MungeParams params;
  EXPECT_TRUE(params.Optimize);
  EXPECT_FALSE(params.UseEdge);
  EXPECT_TRUE(params.UseCompression);
  EXPECT_TRUE(params.Compression);
  std::vector<std::string> names;
  for (const Attribute* attribute : *MeshRsMgr::MungeParams::GetAttributes()) names.push_back(attribute->Name.Text());
  // Sorted so that the check depends on which attributes exist and not on the order they are
  // listed in.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Compression", "Optimize", "UseCompression", "UseEdge"}));
}

}  // namespace
