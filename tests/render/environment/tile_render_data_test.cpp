// The terrain tile render records: ambient mesh definitions and their wind
// flags, the tile kinds' compiled forms, tear-down and memory figures, the
// terrain blend layers and the tool steps' parameter records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../device/device_fixture.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_type.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "render/environment/amb_tile_data.h"
#include "render/environment/quad_tile_data.h"
#include "render/environment/rnd_tile_data.h"
#include "render/environment/tile_render_refs.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/resource_types.h"

namespace {

// Scans the list in order and returns the first attribute whose name matches exactly, or nullptr.
// Tests that expect an attribute assert on the result before using it; the projection check
// further down relies on nullptr to show that a field is not exposed.
const Attribute* FindAttribute(Array<Attribute*>* list, const char* name) {
  for (const Attribute* attribute : *list)
    if (std::strcmp(attribute->Name.Text(), name) == 0) return attribute;
  return nullptr;
}

// Runs the definition through its text writer and returns the result as a std::string, so the text
// outlives the local stream it was written to.
std::string DefinitionText(const AmbMeshDefinition& definition) {
  TextOutputDataStream out;
  WriteAmbMeshDefinitionText(&definition, out);
  return out.GetText();
}

// One triangle serves the mesh entries, vertex streams and index buffers built here. The arrays
// have static storage, so a descriptor that points at them never outlives its data.
constexpr f32 kTriangle[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
constexpr u16 kTriangleIndices[3] = {0, 1, 2};

// Adds a graphics manager and a list of meshes to the device fixture. Tests that create buffers or
// meshes use it; those that need only registered types are plain TESTs and register the types
// themselves.
class TileRenderDataTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    RegisterResourceTypes();
    RegisterMeshTypes();
    RegisterTileRenderTypes();
    graphics = Make(1280, 720, kDISPLAY_BareDevice);
    // A fatal failure in SetUp makes the framework skip the test body, so tests can use graphics
    // without checking it again.
    ASSERT_NE(graphics, nullptr);
  }
  void TearDown() override {
    // The meshes go before the base class tears down what it set up.
    for (Mesh* mesh : meshes) MeshRsMgr::Destroy(mesh);
    meshes.clear();
    DeviceTest::TearDown();
  }
  // A mesh whose entries carry the given foliage words.
  Mesh* MeshWithWords(std::vector<u32> words, bool keep = true) {
    Mesh* mesh = graphics->AddProceduralMesh();
    for (u32 word : words) {
      // The entries share the same triangle and have an empty material reference, so the foliage
      // word is the only thing that differs between them.
      MeshSubset* entry = mesh->AddSubset(MeshBox{}, vec3(), 0, RsRef<Material>(),
                                          VertexStreamDesc{kTriangle, 3, kVERTTYPE_Position},
                                          IndexBufferDesc{kTriangleIndices, 3, 0, 2});
      if (entry != nullptr) entry->foliageWord = word;
    }
    // With keep set to false the mesh is not put on the list, TearDown does not destroy it, and
    // the caller has to.
    if (keep) meshes.push_back(mesh);
    return mesh;
  }
  // Makes a new three-vertex stream on every call. The fixture does not track it: a test either
  // hands it to a tile or retires it itself.
  VertexStream* Buffer() { return graphics->CreateVertexStream(kVB_Static, {kTriangle, 3, kVERTTYPE_Position}, 6); }

  GraphicsManager* graphics = nullptr;
  std::vector<Mesh*> meshes;
};

}  // namespace

// --- ambient meshes -----------------------------------------------------------------

TEST(AmbMeshDefinition, ANewDefinitionHasTheDocumentedDefaultsAndNoWindResponse) {
  const AmbMeshDefinition d;
  // The first three frequencies start at 1 and the fourth at 0, while only three mesh slots are
  // checked below.
  EXPECT_EQ(d.MeshFreq[0], 1);
  EXPECT_EQ(d.MeshFreq[1], 1);
  EXPECT_EQ(d.MeshFreq[2], 1);
  EXPECT_EQ(d.MeshFreq[3], 0);
  // The two arrays are matched by position, so a new value must go at the same index in both and
  // the loop bound of 13 must follow. A failure prints the index: 3 is FadeDistance with 50, 4 is
  // FadeRange with 20.
  const f32 values[] = {d.DensityMax, d.ScaleMin, d.ScaleMax, d.FadeDistance, d.FadeRange, d.TextureFreq0,
                        d.TextureFreq1, d.TextureFreq2, d.TextureFreq3, d.HeightScale0, d.HeightScale1,
                        d.HeightScale2, d.HeightScale3};
  const f32 expected[] = {1, 1, 1, 50, 20, 0, 0, 0, 0, 1, 1, 1, 1};
  for (u32 i = 0; i < 13; ++i) EXPECT_EQ(values[i], expected[i]) << i;
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_FALSE(d.meshes[i].IsValid());
    EXPECT_EQ(d.MeshTerrainInfluence[i], 0.0f);
    EXPECT_EQ(d.MeshAOInfluence[i], 0.0f);
    EXPECT_FALSE(d.HasWindResponse[i]);
  }
}

TEST(AmbMeshDefinition, AttributesCarryTheirFlagsAndDescriptions) {
  // Several tests in the same process make this call, so registration has to tolerate being
  // repeated.
  RegisterTileRenderTypes();
  struct Case {
    Array<Attribute*>* list;
    const char* name;
    // Bits that must be present and bits that must be absent. Flags named in neither mask are not
    // checked, and a set mask of 0 demands nothing.
    u32 set, cleared;
  } cases[] = {
      {AmbMeshDefinition::GetAttributes(), "_NonMagicalMesh", kATTR_Saved, kATTR_Flag2},
      {AmbMeshDefinition::GetAttributes(), "_NonMagicalMesh2", kATTR_Saved, kATTR_Flag2},
      {AmbMeshDefinition::GetAttributes(), "Mesh1", 0, kATTR_Saved},
      {AmbMeshDefinition::GetAttributes(), "HasWindResponse", kATTR_ReadOnly, kATTR_Flag2},
      {AmbMeshData::GetAttributes(), "DensityTexture", 0, kATTR_Flag10},
      {AmbMeshData::GetAttributes(), "_NumMesh", kATTR_ReadOnly, kATTR_Flag2},
      {AmbMeshData::GetAttributes(), "_Meshes", kATTR_ReadOnly, kATTR_Flag2},
      {AmbMeshData::GetAttributes(), "_HasWindResponse", kATTR_ReadOnly, kATTR_Flag2},
  };
  for (const Case& c : cases) {
    const Attribute* attribute = FindAttribute(c.list, c.name);
    ASSERT_NE(attribute, nullptr) << c.name;
    EXPECT_EQ(attribute->Flags & c.set, c.set) << c.name;
    EXPECT_EQ(attribute->Flags & c.cleared, 0u) << c.name;
  }
  const Attribute* density = FindAttribute(AmbMeshDefinition::GetAttributes(), "DensityMax");
  ASSERT_NE(density, nullptr);
  EXPECT_STREQ(density->Description, "Maximal density for this plant in plants per square meter");
  const Attribute* scale = FindAttribute(AmbMeshData::GetAttributes(), "DensityScale");
  ASSERT_NE(scale, nullptr);
  EXPECT_STREQ(scale->Description, "Scale value for the density in the AmbMeshDefinition");
}

TEST(AmbMeshDefinition, TheTextFormKeepsTheStoredMeshKeysAndNoEditingKeys) {
  RegisterTileRenderTypes();
  AmbMeshDefinition definition;
  // 75 differs from the default of 50, so finding it after the read shows that the value really
  // went through the text.
  definition.FadeDistance = 75;
  const std::string text = DefinitionText(definition);
  EXPECT_NE(text.find("_NonMagicalMesh"), std::string::npos) << text;
  EXPECT_NE(text.find("FadeDistance"), std::string::npos) << text;
  // The short keys are also the endings of the stored keys: "Mesh=" occurs inside
  // "_NonMagicalMesh=". Each hit must therefore follow the 'l' of "Magical"; a hit at position 0
  // or after another character means that an editing key was written.
  for (const char* key : {"Mesh=", "Mesh1=", "Mesh2="}) {
    // Only as the tail of a _NonMagicalMesh key.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
      EXPECT_TRUE(at > 0 && text[at - 1] == 'l') << key << " in " << text;
  }
  TextInputDataStream in(text.c_str(), text.size());
  // Starts as null, so a non-null pointer afterwards shows that the reader made the object.
  void* read = nullptr;
  ReadAmbMeshDefinitionText(&read, in);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(static_cast<AmbMeshDefinition*>(read)->FadeDistance, 75.0f);
  // The object is taken down in two steps: the destructor lets go of what its members hold, then
  // MemFree returns the block.
  static_cast<AmbMeshDefinition*>(read)->~AmbMeshDefinition();
  MemFree(read);
}

TEST_F(TileRenderDataTest, WindResponseNeedsAFoliageWordAndAWindBindingInSomeEntry) {
  // The table treats the low 16 bits as the foliage word, with 0xFFFF for none, and the byte above
  // them as the wind binding. 0x00010002 has word 2 and wind byte 1, so one entry is enough;
  // 0x00000002 has word 2 but wind byte 0. In the fourth case the first entry brings the word and
  // the second, 0xFF01FFFF, the wind byte, so the two conditions must be gathered over the whole
  // mesh and not tested within one entry.
  struct Case {
    const char* what;
    std::vector<u32> words;
    bool wind;
  } cases[] = {
      {"no foliage words", {0xFFFFFFFFu, 0xFFFFFFFFu}, false},
      {"a foliage word with a wind byte", {0xFFFFFFFFu, 0x00010002u}, true},
      {"a foliage word without a wind byte", {0x00000002u}, false},
      {"the two from different entries", {0x00000002u, 0xFF01FFFFu}, true},
      {"no entries", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(MeshHasWindResponse(MeshWithWords(c.words)), c.wind) << c.what;
  // A null mesh is a valid argument and means no wind response.
  EXPECT_FALSE(MeshHasWindResponse(nullptr));
}

TEST_F(TileRenderDataTest, SettingAMeshThatCannotBeResolvedKeepsTheWindFlag) {
  auto* table = new Rs_InstanceMgr();
  table->Reset();
  // The row exists but its name is null, so the reference differs from an empty one and still
  // gives nothing to resolve a mesh by.
  const RsRef<Mesh> nameless = RsRef<Mesh>::FromRow(table->AddExternalInstance(MeshTypeDescriptor(), nullptr));
  AmbMeshDefinition definition;
  // The flags are set by hand to the opposite of their default, so a setter that cleared or
  // recomputed them would be noticed.
  definition.HasWindResponse[1] = true;
  definition.HasWindResponse[2] = true;
  // Neither an empty reference nor one without a name changes the flag,
  // though the slot takes the reference.
  definition.SetMesh1(RsRef<Mesh>());
  EXPECT_FALSE(definition.GetMesh1().IsValid());
  EXPECT_TRUE(definition.HasWindResponse[1]);
  definition.SetMesh2(nameless);
  EXPECT_EQ(definition.GetMesh2(), nameless);
  EXPECT_TRUE(definition.HasWindResponse[2]);
  definition.SetMeshSlot(3, nameless);  // no fourth slot: nothing happens
  // Slot 0 is still empty, so the out-of-range index was not redirected to the first slot.
  EXPECT_FALSE(definition.GetMesh().IsValid());
  table->Shutdown();
  delete table;
}

TEST(AmbMeshData, CopiesDuplicateTheRunTimeArraysIntoStorageOfTheirOwn) {
  AmbMeshData source;
  EXPECT_EQ(source.DensityScale, 1.0f);
  // The values set here differ from the defaults, and the arrays are filled at different slots, so
  // a copy that skipped a field or mixed up the slots would fail below.
  source.DensityChannel = 2;
  source._NumMesh = 2;
  source._HasWindResponse[1] = true;
  source.instances[1].SetCount(3);
  source.instances[1][2].words[5] = 7.5f;
  source.indices[2].PushBack(9);
  const AmbMeshData copy(source);
  EXPECT_EQ(copy.DensityChannel, 2u);
  EXPECT_EQ(copy._NumMesh, 2u);
  EXPECT_TRUE(copy._HasWindResponse[1]);
  ASSERT_EQ(copy.instances[1].Count(), 3u);
  // Equal contents would also be seen if both objects shared one block. Comparing the addresses as
  // well shows that changing or destroying one leaves the other alone.
  EXPECT_NE(copy.instances[1].Data(), source.instances[1].Data());
  EXPECT_EQ(copy.instances[1][2].words[5], 7.5f);
  ASSERT_EQ(copy.indices[2].Count(), 1u);
  EXPECT_NE(copy.indices[2].Data(), source.indices[2].Data());
  EXPECT_EQ(copy.indices[2][0], 9);
}

TEST_F(TileRenderDataTest, TearDownMovesEachBatchBufferToTheReleaseList) {
  // The creation order matters: the two batch buffers lie between the three others, so taking them
  // out of the live list leaves gaps whose filling can be checked at the end.
  VertexStream* first = Buffer();
  VertexStream* batchA = Buffer();
  VertexStream* middle = Buffer();
  VertexStream* batchB = Buffer();
  VertexStream* last = Buffer();
  // Taken after the five buffers exist, so the later differences come from the tear-down alone.
  const u32 live = graphics->LiveVertexStreams();
  const u32 retired = graphics->RetiredBuffers();
  // The counts run on across tests in the process, so the test compares against this earlier copy
  // and not against fixed numbers.
  const TileRenderCounts before = GetTileRenderCounts();
  AmbMeshRsManager manager;
  auto* tile = static_cast<AmbTileData*>(manager.CreateObject(AmbTileDataTypeDescriptor()));
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(manager.GetMemorySize(tile), 80u);
  ASSERT_NE(tile->AddBatch(2, batchA), nullptr);
  ASSERT_NE(tile->AddBatch(5, batchB), nullptr);
  // An empty tile counts 80 bytes, and a batch adds 164 + 56 plus 24 for each of its instances.
  // With 2 and 5 that is 80 + 268 + 340 = 688.
  EXPECT_EQ(manager.GetMemorySize(tile), 80u + (164 + 56 + 2 * 24) + (164 + 56 + 5 * 24));
  // Gives the tile mesh data to tear down as well. The estimate expected below stays at 688, so
  // this entry does not count towards it.
  tile->MeshData.SetCount(1);
  manager.DestroyObject(AmbTileDataTypeDescriptor(), tile);

  // The two buffers leave the live list and show up as retired, which means they are handed over
  // for release and not simply lost.
  EXPECT_EQ(graphics->LiveVertexStreams(), live - 2);
  EXPECT_EQ(graphics->RetiredBuffers(), retired + 2);
  // The closing report's counts: one made and gone, its estimate taken
  // while it still held its batches, and both buffers handed back.
  const TileRenderCounts after = GetTileRenderCounts();
  const u32 estimate = 80u + (164 + 56 + 2 * 24) + (164 + 56 + 5 * 24);
  EXPECT_EQ(after.created[kTileRenderAmbient], before.created[kTileRenderAmbient] + 1);
  EXPECT_EQ(after.destroyed[kTileRenderAmbient], before.destroyed[kTileRenderAmbient] + 1);
  EXPECT_EQ(after.destroyedBytes[kTileRenderAmbient], before.destroyedBytes[kTileRenderAmbient] + estimate);
  // This is a running maximum, and an earlier test may have destroyed a larger tile, so only a
  // lower bound can be checked.
  EXPECT_GE(after.largestBytes[kTileRenderAmbient], estimate);
  EXPECT_EQ(after.buffersReturned, before.buffersReturned + 2);
  // Each removal moved the list's last entry into the freed place.
  const Array<VertexStream*>& streams = graphics->GetLiveVertexStreams();
  // The list starts as first, A, middle, B, last. Removing A moves last into its place, giving
  // first, last, middle, B; removing B then drops the end. Taking B out before A ends in the same
  // order, so the check does not depend on the order in which batches are released. Positions are
  // relative to first because other streams may precede it.
  const s32 at = streams.Find(first);
  ASSERT_GE(at, 0);
  ASSERT_LE(u32(at) + 3, streams.Count());
  EXPECT_EQ(streams[u32(at) + 1], last);
  EXPECT_EQ(streams[u32(at) + 2], middle);
  // These three never belonged to the tile, so the test has to retire them itself.
  for (VertexStream* stream : {first, middle, last}) graphics->RetireVertexStream(stream);
}

TEST_F(TileRenderDataTest, TheCompiledTileDataReadsBackAndBadFormsAreRefused) {
  AmbTileData tile;
  // Entry 0 keeps its defaults and entry 1 gets distinct values, so a reader that takes too few or
  // too many bytes for the first entry shows up in the second.
  tile.MeshData.SetCount(2);
  tile.MeshData[1].DensityChannel = 3;
  tile.MeshData[1].DensityScale = 0.25f;
  tile.MeshData[1]._NumMesh = 1;
  tile.MeshData[1]._HasWindResponse[0] = true;
  tile.TerrainScale = vec3(64, 8, 64);
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  EndianStream out(writer, false);
  RsCacheHelper helper(-16);
  ASSERT_TRUE(AmbMeshRsManager::WriteCompiled(out, helper, tile));

  AmbTileData read;
  {
    MemReader reader(bytes.Data(), s32(bytes.Count()));
    EndianStream in(reader, false);
    ASSERT_TRUE(AmbMeshRsManager::Read(in, helper, read));
  }
  ASSERT_EQ(read.MeshData.Count(), 2u);
  EXPECT_EQ(read.MeshData[1].DensityChannel, 3u);
  EXPECT_EQ(read.MeshData[1].DensityScale, 0.25f);
  EXPECT_TRUE(read.MeshData[1]._HasWindResponse[0]);
  EXPECT_FALSE(read.MeshData[1]._HasWindResponse[1]);
  EXPECT_EQ(read.TerrainScale.y, 8.0f);

  // Each case damages one place: the tag at offset 0, the entry count at offset 4, or the length.
  // A count of 0x7FFFFFFF has to be refused against the bytes that remain, and cutting the last 4
  // bytes removes just the end tag, so a reader that stops after the entries would wrongly accept
  // it.
  struct Case {
    const char* what;
    u32 offset;  // where the change goes; past the end: cut there
    u32 word;
    bool cut;
  } cases[] = {
      {"wrong opening tag", 0, 0x12345678u, false},
      {"count beyond the bytes", 4, 0x7FFFFFFFu, false},
      {"cut in an entry", 20, 0, true},
      {"cut before the end tag", bytes.Count() - 4, 0, true},
  };
  for (const Case& c : cases) {
    // Every case starts from a new copy of the good bytes, so the damage does not add up.
    std::vector<u8> broken(bytes.Data(), bytes.Data() + bytes.Count());
    if (c.cut)
      broken.resize(c.offset);
    else
      std::memcpy(broken.data() + c.offset, &c.word, 4);
    MemReader reader(broken.data(), s32(broken.size()));
    EndianStream in(reader, false);
    AmbTileData refused;
    EXPECT_FALSE(AmbMeshRsManager::Read(in, helper, refused)) << c.what;
  }
}

TEST(TileRenderTypes, RegistrationNamesEachKindWithItsManager) {
  RegisterTileRenderTypes();
  // Flags are compared as a whole, so adding or dropping a single bit on a type fails here. The
  // three tile kinds share one value and the definition has another.
  struct Case {
    const char* name;
    const char* extension;
    const char* description;
    u32 flags;
  } cases[] = {
      {"AmbMeshDefinition", "AmbDf", "Ambient Mesh Definition", 0x20},
      {"AmbTileData", "amb", "Tile Ambient Mesh Data", 0x181},
      {"RndTileData", "rtd", "Tile Render Data", 0x181},
      {"QuadTileData", "qtd", "Quad Terrain Macro-Tile Data", 0x181},
  };
  for (const Case& c : cases) {
    const RsTypeDescriptor* type = Rs_DescriptorRegistry::FindByName(c.name);
    ASSERT_NE(type, nullptr) << c.name;
    EXPECT_STREQ(type->Extensions, c.extension);
    EXPECT_STREQ(type->Description, c.description);
    EXPECT_EQ(type->Flags, c.flags) << c.name;
    EXPECT_EQ(type->CategoryMask, u32(kRSC_Render)) << c.name;
    EXPECT_NE(type->Manager, nullptr) << c.name;
  }
  // The tile kinds have no text form; the definitions have one.
  EXPECT_EQ(Rs_DescriptorRegistry::FindByName("AmbTileData")->ReadText, nullptr);
  EXPECT_NE(Rs_DescriptorRegistry::FindByName("AmbMeshDefinition")->ReadText, nullptr);
  // The template lookup and the named function must return the same descriptor object, since the
  // comparison is by address.
  EXPECT_EQ(RsTypeOf<AmbTileData>::Descriptor(), AmbTileDataTypeDescriptor());
  EXPECT_EQ(RsTypeOf<RndTileData>::Descriptor(), RndTileDataTypeDescriptor());
  EXPECT_EQ(RsTypeOf<QuadTileData>::Descriptor(), QuadTileDataTypeDescriptor());
}

// --- terrain render data ------------------------------------------------------------

TEST(TerrainBlendData, ANewLayerHasTheDefaultsAndAnIdentityProjection) {
  const TerrainBlendData layer;
  EXPECT_FALSE(layer.BlendTexture.IsValid());
  EXPECT_FALSE(layer.Material2.IsValid());
  EXPECT_EQ(layer.MaterialId, 0u);
  EXPECT_EQ(layer.DiffuseExtent, 1.0f);
  EXPECT_FALSE(layer.AutoProject);
  EXPECT_EQ(layer.Rotation.x, 0.0f);
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c) EXPECT_EQ(layer.projection.m[r][c], r == c ? 1.0f : 0.0f);
  RegisterTileRenderTypes();
  // The matrix is run-time state and is not among the attributes, so the text form cannot set it
  // and the constructor has to make it an identity.
  EXPECT_EQ(FindAttribute(TerrainBlendData::GetAttributes(), "projection"), nullptr);
  const Attribute* extent = FindAttribute(TerrainBlendData::GetAttributes(), "DiffuseExtent");
  ASSERT_NE(extent, nullptr);
  // GetExact gives null when the stored default has another type, so this checks the type before
  // the value is read.
  ASSERT_NE(extent->Default.GetExact<f32>(), nullptr);
  EXPECT_EQ(*extent->Default.GetExact<f32>(), 1.0f);
}

TEST(RndTileDataTxt, TerrainBlendsReadAsBlocksInOrderWithTrimmedStorage) {
  RegisterTileRenderTypes();
  // The second block leaves out DiffuseExtent and the third is the only one with a Rotation, which
  // shows that a missing key keeps the default of its own layer and takes nothing from the block
  // before.
  const char* text =
      "RndTileDataTxt{TerrainBlends=[TerrainBlendData{MaterialId=1;DiffuseExtent=4;},"
      "TerrainBlendData{MaterialId=2;AutoProject=true;},TerrainBlendData{MaterialId=3;Rotation=<0,90,0>;}];}";
  TextInputDataStream in(text, std::strlen(text));
  RndTileDataTxt* record = nullptr;
  ASSERT_TRUE(ReadRecordText(in, record));
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->TerrainBlends.Count(), 3u);
  // Capacity equal to the count means that spare room from growing the array while reading was
  // given back.
  EXPECT_EQ(record->TerrainBlends.Capacity(), 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(record->TerrainBlends[i].MaterialId, i + 1);
  EXPECT_EQ(record->TerrainBlends[0].DiffuseExtent, 4.0f);
  EXPECT_EQ(record->TerrainBlends[1].DiffuseExtent, 1.0f);
  EXPECT_TRUE(record->TerrainBlends[1].AutoProject);
  // The text has no projection, so this 1 comes from the constructor and shows that array elements
  // are properly constructed and not just zeroed.
  EXPECT_EQ(record->TerrainBlends[2].projection.m[3][3], 1.0f);
  record->~RndTileDataTxt();
  MemFree(record);
}

TEST(RndTileData, TheMemoryEstimateCountsQuadtreeNodesInSixtyFourBits) {
  // The 94 bytes are fixed, and a node takes 6 + n words. The first case has no nodes, so its 30
  // words come from n and m alone. Three levels hold 1 + 4 + 16 = 21 nodes, which gives 4 * (21 *
  // 8 + 30) + 94 = 886.
  struct Case {
    u32 levels, n, m;
    u64 bytes;
  } cases[] = {
      {0, 2, 10, 4 * 30 + 94},
      {1, 0, 0, 4 * 6 + 94},
      {3, 2, 10, 886},
      {4, 1, 0, 4 * 85 * 7 + 94},
      // N(16) = 1,431,655,765 overflows 32-bit arithmetic once scaled.
      {16, 0, 0, 4ull * 1431655765ull * 6 + 94},
  };
  for (const Case& c : cases) EXPECT_EQ(RndTileDataMemoryEstimate(c.levels, c.n, c.m), c.bytes) << c.levels;
  EXPECT_EQ(QuadTreeNodeCount(2), 5u);
  EXPECT_EQ(QuadTreeNodeCount(16), 1431655765u);
}

TEST(RndTileData, TheCompiledFormReadsBackAndDeepOrShortTreesAreRefused) {
  RegisterTileRenderTypes();
  RndRsManager manager;
  auto* tile = static_cast<RndTileData*>(manager.CreateObject(RndTileDataTypeDescriptor()));
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(manager.GetMemorySize(tile), 94u);
  // Two levels mean 1 + 4 = 5 nodes, and one layout entry makes a node 6 + 1 = 7 words, hence the
  // 35 words below. Levels, layout and node words have to agree.
  tile->levels = 2;
  tile->nodeLayout.SetCount(1);
  tile->nodeLayout[0] = 77;
  // The holder and its words are passed to the tile; the test frees neither and leaves both to
  // DestroyObject.
  tile->nodes = static_cast<RndTileData::NodeHolder*>(MemNew(sizeof(RndTileData::NodeHolder), kMEMTAG_Terrain));
  new (tile->nodes) RndTileData::NodeHolder();
  tile->nodes->count = 5 * 7;
  tile->nodes->words = static_cast<u32*>(MemAlloc(5 * 7 * 4, 16, kMEMTAG_Terrain));
  // Every word holds its own index, so reading 34 back from the last place shows that the block
  // arrived whole and unshifted.
  for (u32 i = 0; i < 35; ++i) tile->nodes->words[i] = i;
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  EndianStream out(writer, false);
  RsCacheHelper helper(-16);
  ASSERT_TRUE(RndRsManager::WriteCompiled(out, helper, *tile));
  // The source is destroyed before the read, so the result can rest only on the written bytes.
  manager.DestroyObject(RndTileDataTypeDescriptor(), tile);

  RndTileData read;
  {
    MemReader reader(bytes.Data(), s32(bytes.Count()));
    EndianStream in(reader, false);
    ASSERT_TRUE(RndRsManager::Read(in, helper, read));
  }
  EXPECT_EQ(read.levels, 2u);
  ASSERT_NE(read.nodes, nullptr);
  EXPECT_EQ(read.nodes->words[34], 34u);
  EXPECT_EQ(read.nodeLayout[0], 77u);
  EXPECT_EQ(manager.GetMemorySize(&read), 4u * (5 * 7) + 94);

  // Offset 4 holds the level count. 16 is too deep in itself, while 15 calls for 357,913,941 nodes
  // that the bytes do not contain. The entry count 0x40000000 times four is 2^32, which wraps to 0
  // in 32 bits, so a size check in that width would miss it.
  struct Case {
    const char* what;
    u32 offset, word;
  } cases[] = {{"16 levels", 4, 16}, {"15 levels without their nodes", 4, 15}, {"a huge entry count", 24, 0x40000000u}};
  for (const Case& c : cases) {
    std::vector<u8> broken(bytes.Data(), bytes.Data() + bytes.Count());
    std::memcpy(broken.data() + c.offset, &c.word, 4);
    MemReader reader(broken.data(), s32(broken.size()));
    EndianStream in(reader, false);
    RndTileData refused;
    EXPECT_FALSE(RndRsManager::Read(in, helper, refused)) << c.what;
  }
}

TEST(MungeParams, EachRecordIsMadeByNameWithItsDefaultsAndAnswersItsType) {
  RegisterTileRenderTypes();
  const char* names[] = {"RndRsManager::MungeParams", "RndRsManager::OccMungeParams", "RndRsManager::OccData",
                         "QuadTileRsManager::MungeParams"};
  for (const char* name : names) {
    // The object is made from its registered name alone and seen through the base class, so
    // GetType must answer with the derived record's type.
    RTTIObject* made = RTTIType::CreateObjectByName(Name::Intern(name));
    ASSERT_NE(made, nullptr) << name;
    EXPECT_EQ(made->GetType(), RTTIType::FindByName(Name::Intern(name))) << name;
    EXPECT_TRUE(static_cast<RsMungeParams*>(made)->Compression) << name;
    // Deleted through the base pointer, which relies on RTTIObject having a virtual destructor.
    delete made;
  }
  const RndRsManager::OccData occ;
  EXPECT_EQ(occ.Resolution, 512u);
  EXPECT_EQ(occ.Rays, 8u);
  EXPECT_FALSE(occ.UseTerrainOccluders);
  EXPECT_FALSE(occ.OccludeAllCollision);
  for (const RsRef<ObjectData>* ref : {&occ.NObjects, &occ.WObjects, &occ.EObjects, &occ.SObjects, &occ.NWObjects,
                                       &occ.NEObjects, &occ.SWObjects, &occ.SEObjects})
    EXPECT_FALSE(ref->IsValid());
  EXPECT_FALSE(occ.TileData.IsValid());
  EXPECT_EQ(occ.GetType(), RndRsManager::OccData::GetStaticType());
  const QuadTileRsManager::MungeParams quad;
  EXPECT_TRUE(quad.UseEdge && quad.Reduce && quad.Simplify && quad.Compression);
  EXPECT_EQ(quad.GetType(), QuadTileRsManager::MungeParams::GetStaticType());
}

// --- macro-tiles --------------------------------------------------------------------

TEST(QuadTileData, ReadingAnEmptyTileListLeavesNoSpareStorage) {
  Array<String> tiles;
  // Starting with four strings makes the reader drop old contents and their storage; an array that
  // was empty already would pass without any work.
  tiles.SetCount(4);
  TextInputDataStream empty("[]", 2);
  ReadStringArray(tiles, empty);
  EXPECT_EQ(tiles.Count(), 0u);
  EXPECT_EQ(tiles.Capacity(), 0u);
  // The length is given by hand and excludes the terminator: two brackets, a comma and two quoted
  // names of 10 characters make 23. It must change with the text.
  TextInputDataStream two("[\"Tile_0_0\",\"Tile_0_1\"]", 23);
  ReadStringArray(tiles, two);
  ASSERT_EQ(tiles.Count(), 2u);
  EXPECT_EQ(tiles.Capacity(), 2u);
  EXPECT_STREQ(tiles[1].CStr(), "Tile_0_1");
}

TEST_F(TileRenderDataTest, MacroTilesReturnTheirBuffersAndReportTheirMemory) {
  QuadTileRsManager manager;
  Array<RsLoadSegment> segments;
  // A size of u32(-1) stands for no size and yields no segment, while 40 yields a single segment
  // of that capacity.
  manager.LayoutSegments(nullptr, u32(-1), segments);
  EXPECT_EQ(segments.Count(), 0u);
  manager.LayoutSegments(nullptr, 40, segments);
  ASSERT_EQ(segments.Count(), 1u);
  EXPECT_EQ(segments[0].capacity, 40u);
  manager.FreeSegments(segments);
  // Freeing keeps the segment in the array but clears its base, so no pointer to released memory
  // is left behind.
  EXPECT_EQ(segments[0].base, nullptr);

  // Without buffers only the object goes.
  const u32 live = graphics->LiveVertexStreams();
  const u32 retired = graphics->RetiredBuffers();
  auto* bare = static_cast<QuadTileData*>(manager.CreateObject(QuadTileDataTypeDescriptor()));
  ASSERT_NE(bare, nullptr);
  bare->storedSize = 300;
  // Without geometry or buffers the figure is the stored size plus 68: 300 + 68 = 368.
  EXPECT_EQ(manager.GetMemorySize(bare), 368u);
  manager.DestroyObject(QuadTileDataTypeDescriptor(), bare);
  EXPECT_EQ(graphics->LiveVertexStreams(), live);
  EXPECT_EQ(graphics->RetiredBuffers(), retired);

  auto* tile = static_cast<QuadTileData*>(manager.CreateObject(QuadTileDataTypeDescriptor()));
  tile->vertices = Buffer();
  tile->indices = graphics->CreateIndexBuffer(IndexBufferDesc{kTriangleIndices, 3, 0, 2});
  tile->storedSize = 10;
  const VertexFormat* format = GetVertexFormat(kVERTTYPE_Position);
  ASSERT_NE(format, nullptr);
  // The vertex buffer's share: 16 bytes per format element, the stride for its 3 vertices, and 20
  // more. The stored size of 10 does not appear in the expected total, unlike in the bare tile
  // above.
  const u32 a = 16 * format->Elements().Count() + 3 * format->Stride() + 20;
  EXPECT_EQ(manager.GetMemorySize(tile), 68 + a);
  // Taken after the index buffer was made, so one fewer is expected below. The vertex count was
  // taken before this tile's stream existed, so there equality means that the stream is gone.
  const u32 indices = graphics->LiveIndexBuffers();
  manager.DestroyObject(QuadTileDataTypeDescriptor(), tile);
  EXPECT_EQ(graphics->LiveVertexStreams(), live);
  EXPECT_EQ(graphics->LiveIndexBuffers(), indices - 1);
}

TEST_F(TileRenderDataTest, TheCompiledMacroTileReadsBackWithItsBuffers) {
  QuadTileData tile;
  tile.geometry = new (MemNew(sizeof(QuadGeometry), kMEMTAG_Terrain)) QuadGeometry();
  tile.geometry->bytes.PushBack(5);
  tile.geometry->entries.SetCount(2);
  tile.geometry->entries[1].bytes[19] = 9;
  // Only the vertex buffer is set. The index buffer stays null, and the read below must bring back
  // that absence and not an empty buffer.
  tile.vertices = Buffer();
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  EndianStream out(writer, false);
  RsCacheHelper helper(-16);
  ASSERT_TRUE(QuadTileRsManager::WriteCompiled(out, helper, tile));
  QuadTileData read;
  {
    MemReader reader(bytes.Data(), s32(bytes.Count()));
    EndianStream in(reader, false);
    ASSERT_TRUE(QuadTileRsManager::Read(in, helper, read));
  }
  ASSERT_NE(read.geometry, nullptr);
  EXPECT_EQ(read.geometry->entries[1].bytes[19], 9);
  ASSERT_NE(read.vertices, nullptr);
  EXPECT_EQ(read.vertices->VertexCount(), 3u);
  EXPECT_EQ(read.indices, nullptr);
  // Dropping the last 6 bytes leaves the beginning intact, so the refusal has to come from running
  // short near the end and not from the opening bytes.
  std::vector<u8> cut(bytes.Data(), bytes.Data() + bytes.Count() - 6);
  MemReader reader(cut.data(), s32(cut.size()));
  EndianStream in(reader, false);
  QuadTileData refused;
  EXPECT_FALSE(QuadTileRsManager::Read(in, helper, refused));
}
