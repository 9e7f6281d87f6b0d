/*
 * Checks how uber shaders are expanded into permutations and how a draw's state picks one of them.
 * The built-in table is filled first, then its branch masks are closed under a flags word, and
 * then each shader's valid branch combinations are entered as 64-bit keys that map to technique
 * indices. Selection turns a draw state into such a key and looks it up, keeping the last choice
 * in the state itself. Other tests cover the key hash, the growth of the table and the reading and
 * writing of the reflected records as text.
 */
#include "render/device/shaders/uber_shader.h"

#include <algorithm>

#include "core/containers/hash_table.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "effect_fixture.h"
#include "object/reflection/object_text.h"
#include "render/device/texture.h"
#include "tests/support/log_capture.h"

namespace {

// The built-in uber shaders with closed masks, enumerated without a
// library (every key enters index 0).
struct Enumerated {
  // The three steps depend on each other in this order: the flags act on branches that must
  // already exist, and enumeration follows the closed masks. Slots may be empty, since shader ids
  // are not contiguous.
  explicit Enumerated(u32 flags) {
    BuildBuiltinUberShaders(table);
    CloseBranchMasks(table, flags);
    for (auto& slot : table.slots)
      if (slot) slot->BuildPermutations(0, 0xFFFFFFFFu, 0, nullptr);
  }
  u32 Count(u32 id) const { return table.slots[id]->table.Count(); }
  UberShaderTable table;
};

using UberShaderTest = EffectTest;

TEST_F(UberShaderTest, EnumerationCountsFollowTheOptimisedShadersFlag) {
  const Enumerated optimised(0x10), full(0);
  EXPECT_EQ(optimised.Count(0), 2114u);
  EXPECT_EQ(optimised.Count(101), 96u);
  EXPECT_EQ(optimised.Count(102), 96u);
  EXPECT_EQ(optimised.Count(103), 8u);
  EXPECT_EQ(full.Count(0), 366u);
  EXPECT_EQ(full.Count(101), 49u);
  EXPECT_EQ(full.Count(102), 49u);
  // Of the 17 shaders made, ids 0 and 101 to 103 have many permutations; the other 13 have just
  // one each.
  u32 made = 0;
  for (u32 id = 0; id < 120; ++id) {
    if (!optimised.table.slots[id]) continue;
    ++made;
    if (id != 0 && (id < 101 || id > 103)) {
      EXPECT_EQ(optimised.Count(id), 1u) << id;
    }
  }
  EXPECT_EQ(made, 17u);
  // The names were interned as a side effect of the enumeration above, which is why they can be
  // found without a library.
  EXPECT_NE(FindInternedShaderName("RenderLight_Skn"), nullptr);
  EXPECT_NE(FindInternedShaderName("RenderSkyBox_Lrp"), nullptr);
}

TEST_F(UberShaderTest, RibbonPermutationsAreExactlyTheEightNames) {
  ShaderNames::Reset();
  const Enumerated optimised(0x10);
  std::vector<std::string> names;
  for (const auto& entry : optimised.table.slots[103]->table.Entries()) {
    // A key carries each branch's own bit, which is global, while the suffix function takes a mask
    // of positions within this shader. The two differ: in RenderMesh, _Dep is branch 5 but owns
    // bit 6.
    u32 positions = 0;
    const UberShader& ribbon = *optimised.table.slots[103];
    for (u32 p = 0; p < ribbon.BranchCount(); ++p)
      if (entry.first & ribbon.Branch(p).ownBit) positions |= 1u << p;
    names.push_back(ribbon.AppendBranchSuffixes(positions));
  }
  // The table's order follows its keys and not the names, so the names are sorted before
  // comparing. The eight are the seven non-empty mixes of _Anm, _Blm and _Uvd, plus _Dbg, which
  // combines with none of them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"RenderRibbonAdvanced_Anm", "RenderRibbonAdvanced_Anm_Blm",
                                             "RenderRibbonAdvanced_Anm_Blm_Uvd", "RenderRibbonAdvanced_Anm_Uvd",
                                             "RenderRibbonAdvanced_Blm", "RenderRibbonAdvanced_Blm_Uvd",
                                             "RenderRibbonAdvanced_Dbg", "RenderRibbonAdvanced_Uvd"}));
}

// Keys are 64 bits wide because branch bits reach past 32 (a bit 42 appears in the exclusions
// tested below); the third key here lies wholly in the upper half.
TEST(UberShaderKeys, HashPermutationKeyValues) {
  EXPECT_EQ(HashPermutationKey(0x1), 0x00256B69u);
  EXPECT_EQ(HashPermutationKey(0x800000), 0xBCF3ED79u);
  EXPECT_EQ(HashPermutationKey(0x100000000ull), 0xE7DB1479u);
}

TEST(UberShaderKeys, PermutationTableGrowsAndFindsEveryKey) {
  PermutationTable table;
  EXPECT_EQ(table.Capacity(), 1u);
  for (u64 key = 1; key <= 1000; ++key) EXPECT_TRUE(table.Insert(key * 0x10001, s32(key)));
  // A key already present is refused and keeps its first value: the loop below still finds 1 for
  // it, not 7.
  EXPECT_FALSE(table.Insert(0x10001, 7));
  EXPECT_EQ(table.Count(), 1000u);
  for (u64 key = 1; key <= 1000; ++key) EXPECT_EQ(table.Find(key * 0x10001), s32(key));
  // Every stored key is a multiple of 0x10001, so 3 is surely missing, and -1 says so.
  EXPECT_EQ(table.Find(3), -1);
}

// The table grows as the engine's own hash table does when fed the same
// keys: only once no slot is free.
TEST(UberShaderKeys, PermutationTableGrowsOnlyWhenNoSlotIsFreeAsTheEnginesHashTable) {
  PermutationTable table;
  HashTable<u64, s32> engine;
  for (u64 key = 1; key <= 40; ++key) {
    ASSERT_TRUE(table.Insert(key * 0x10001, s32(key)));
    engine.Set(key * 0x10001, s32(key));
    EXPECT_EQ(table.Capacity(), engine.Capacity()) << key << " keys";
    // At these counts the table is exactly full: 8 keys in 8 slots, with growth put off until the
    // next insert.
    if (key == 1 || key == 8 || key == 16) {
      EXPECT_EQ(table.Capacity(), u32(key)) << key << " keys";
    }
  }
  // Full, a missing key is still told apart.
  PermutationTable full;
  for (u64 key = 1; key <= 8; ++key) full.Insert(key, s32(key));
  ASSERT_EQ(full.Capacity(), 8u);
  // With no empty slot left, a search for a missing key cannot rely on meeting one to stop.
  EXPECT_EQ(full.Find(99), -1);
  for (u64 key = 1; key <= 8; ++key) EXPECT_EQ(full.Find(key), s32(key));
}

TEST(UberShaderBranches, UnknownSuffixesAddNothing) {
  UberShaderBranch branch;
  branch.SetBranch("_Xyz");
  EXPECT_EQ(branch.Branch, nullptr);
  EXPECT_EQ(branch._ShaderBranchActivations, 0u);
  branch.SetBranch("_Skn");
  EXPECT_EQ(branch.ownBit, u64(1) << 23);
  EXPECT_EQ(FindShaderId("RenderSkyBox")->id, 115u);
  // Only base technique names have an id; a name with a branch suffix is not one.
  EXPECT_EQ(FindShaderId("RenderMesh_Skn"), nullptr);
}

// Reads one reflected object of the text; null when none was made.
template <class T>
T* ReadRecord(const char* text) {
  // The cast below is unchecked, so T must be the type the text names. The caller owns the object
  // and deletes it.
  T::GetStaticType();
  TextInputDataStream in(text);
  RTTIObject* object = nullptr;
  if (!ReadObjectText(in, object)) return nullptr;
  return static_cast<T*>(object);
}

std::string WriteRecord(RTTIObject* object) {
  TextOutputDataStream out;
  WriteObjectText(out, object);
  return out.GetText();
}

TEST(UberShaderRecords, ABranchReadsItsSuffixAndOrsTheKnownSuffixesOfItsLists) {
  UberShaderBranch* branch = ReadRecord<UberShaderBranch>(
      "UberShaderBranch{Branch=_Spc;PerformanceBranch=1;PixelShaderRequirements=[_Dep,_Nope];"
      "VertexShaderExclusions=[_Xyz];PixelShaderExclusions=[_Bin,_Lrp];StateBlock=BloomStateBlock;}");
  ASSERT_NE(branch, nullptr);
  EXPECT_EQ(branch->Branch, FindShaderBranchId("_Spc"));
  EXPECT_EQ(branch->ownBit, u64(1) << 24);
  EXPECT_EQ(branch->_ShaderBranchActivations, u64(1) << 24);
  EXPECT_TRUE(branch->PerformanceBranch);
  // _Dep gives bit 6, while the unknown _Nope adds nothing and does not fail the read.
  EXPECT_EQ(branch->_PixelShaderRequirements, u64(1) << 6);
  EXPECT_EQ(branch->_VertexShaderExclusions, 0u);
  EXPECT_EQ(branch->_PixelShaderExclusions, (u64(1) << 0) | (u64(1) << 42));
  EXPECT_STREQ(branch->StateBlock.CStr(), "BloomStateBlock");
  EXPECT_STREQ(branch->PixelShader.CStr(), "");
  delete branch;
}

TEST(UberShaderRecords, BuiltInRecordsWriteTheirNamesSuffixesAndEmptyLists) {
  UberShaderTable table;
  BuildBuiltinUberShaders(table);
  UberShader& mesh = *table.slots[0];
  const std::string branch = WriteRecord(&mesh.Branch(5));
  // The modifier is written in quotes, as its value contains spaces.
  for (const char* part : {"UberShaderBranch", "Branch=_Dep", "VertexShader=RenderMeshVSDepth",
                           "Modifier=\"ColorWriteEnable = 0\"", "PixelShaderRequirements=[]"})
    EXPECT_NE(branch.find(part), std::string::npos) << part << " in " << branch;
  const std::string uber = WriteRecord(&mesh);
  // RenderMesh has branches, as Branch(5) above shows, yet its list is written empty.
  for (const char* part : {"UberShader", "Shader=RenderMesh", "DefaultStateBlock=OpaqueStateBlock", "Branches=[]"})
    EXPECT_NE(uber.find(part), std::string::npos) << part << " in " << uber;
}

TEST(UberShaderRecords, AnUberShaderNamesABuiltInTechniqueAndKeepsNoBranchesFromText) {
  UberShader* sky = ReadRecord<UberShader>(
      "UberShader{Shader=RenderSkyBox;DefaultPixelShader=SkyPS;Branches=[UberShaderBranch{Branch=_Lrp;}];}");
  ASSERT_NE(sky, nullptr);
  ASSERT_NE(sky->Shader, nullptr);
  EXPECT_EQ(sky->Shader->id, 115u);
  EXPECT_STREQ(sky->DefaultPixelShader.CStr(), "SkyPS");
  EXPECT_EQ(sky->BranchCount(), 0u);
  delete sky;
  UberShader* other = ReadRecord<UberShader>("UberShader{Shader=RenderMesh_Skn;}");
  ASSERT_NE(other, nullptr);
  // An unknown technique leaves the pointer null, but the object itself is still made.
  EXPECT_EQ(other->Shader, nullptr);
  delete other;
}

TEST(UberShaderRecords, BranchesThatAreNoListAreReported) {
  LogCapture log;
  UberShader* uber = ReadRecord<UberShader>("UberShader{Branches=5;Shader=RenderLight;}");
  // The wrong token costs the list only; the record is still returned.
  ASSERT_NE(uber, nullptr);
  EXPECT_EQ(log.CountContaining("expected token '[', got something else"), 1);
  delete uber;
}

// A library holding RenderMesh and every permutation the selection cases
// expect, in that order after a leading unused technique.
class SelectionTest : public EffectTest {
protected:
  void SetUp() override {
    EffectTest::SetUp();
    EffectFileWriter writer;
    for (const char* name : kNames) {
      EffectFileWriter::Technique technique;
      technique.name = name;
      writer.AddTechnique(technique);
    }
    const std::vector<u8> file = writer.Write();
    ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
    Library().EnterTechniques();
    BuildBuiltinUberShaders(table);
    CloseBranchMasks(table, 0x10);
    BuildAllPermutations(table, &Library());
    state = DrawState{};
    // No shader chosen yet, so the first selection cannot be taken for a repeat of an earlier one.
    state.selectedShaderId = 0xFFFFFFFFu;
    // 1 is opaque. A state left at zero would count as translucent and bring in _Trn.
    state.vTransparencyFloats[0] = 1.0f;
  }
  // The name of the technique chosen for RenderMesh, "" for none.
  std::string Select() {
    // Index 0 means no permutation, which is why the library opens with a technique that is never
    // wanted.
    const s32 index = SelectPermutation(0, &defaultNormal, state, table.slots[0].get());
    return index > 0 ? Library().Technique(u32(index)).entry->name : "";
  }
  static constexpr const char* kNames[] = {
      "Unused", "RenderMesh", "RenderMesh_Bin_Dep_La1_La2_Lat_Nm1_Nm2_Spc", "RenderMesh_Bin_Spc_Trn",
      "RenderMesh_Blm_Det_La1_La2_Lat_Nm1_Nm2_Spc", "RenderMesh_Skn_Spc", "RenderMesh_Spc_Trn", "RenderMesh_Spc"};
  UberShaderTable table;
  DrawState state{};
  Texture defaultNormal, realNormal;
};

TEST_F(SelectionTest, MaterialFeaturesSelectTheirPermutation) {
  // A chosen name can carry suffixes its case did not ask for: transparency alone gives _Spc_Trn,
  // though no specular colour is set. An empty expectation means index 0, as for a state without
  // features, even though plain RenderMesh is in the library.
  struct Case {
    const char* what;
    void (*set)(DrawState&);
    const char* expected;
  } cases[] = {
      {"binary alpha and depth", [](DrawState& s) { s.bBinaryAlpha = s.bDepth = 1; },
       "RenderMesh_Bin_Dep_La1_La2_Lat_Nm1_Nm2_Spc"},
      {"binary alpha and decal", [](DrawState& s) { s.bBinaryAlpha = s.bDecalTrans = 1; }, "RenderMesh_Bin_Spc_Trn"},
      {"bloom and translucent", [](DrawState& s) { s.bBloomBranch = 1; s.vTransparencyFloats[0] = 0.5f; },
       "RenderMesh_Blm_Det_La1_La2_Lat_Nm1_Nm2_Spc"},
      {"skinning and specular", [](DrawState& s) { s.bSkinning = 1; s.vSpecularColor[1] = 0.25f; },
       "RenderMesh_Skn_Spc"},
      {"translucent only", [](DrawState& s) { s.vTransparencyFloats[0] = 0.0f; }, "RenderMesh_Spc_Trn"},
      {"texture alpha without binary alpha", [](DrawState& s) { s.bTextureAlpha = 1; }, "RenderMesh_Spc_Trn"},
      {"negative transparency is opaque", [](DrawState& s) { s.vTransparencyFloats[0] = -0.5f; }, ""},
      {"nothing", [](DrawState&) {}, ""},
  };
  for (const Case& c : cases) {
    // A fresh state for each case also drops the choice cached by the one before.
    state = DrawState{};
    state.selectedShaderId = 0xFFFFFFFFu;
    state.vTransparencyFloats[0] = 1.0f;
    c.set(state);
    EXPECT_EQ(Select(), c.expected) << c.what;
  }
}

TEST_F(SelectionTest, TheDefaultNormalMapNeverCountsAsANormalMap) {
  state.vSpecularColor[0] = 1.0f;
  state.vMapScaleFloats[0] = state.vMapScaleFloats[1] = 1.0f;
  state.samNormal1 = state.samNormal2 = &defaultNormal;
  EXPECT_EQ(Select(), "RenderMesh_Spc");
  state.samNormal1 = &realNormal;
  // The field was changed directly, so the state must be told; otherwise selection may keep its
  // cached choice.
  state.Touch();
  // _Nm1 and _Nm2 come on (that permutation is not in the library: none).
  EXPECT_EQ(Select(), "");
  // Both normal bits come on, though samNormal2 still holds the default map: bits 16, 17 and 24
  // make 0x1030000. The key is kept even when nothing is found for it.
  EXPECT_EQ(state.selectedKey, (u64(1) << 16) | (u64(1) << 17) | (u64(1) << 24));
}

TEST_F(SelectionTest, ARepeatedKeySkipsTheTableAndOtherIdsTouchNothing) {
  state.bSkinning = 1;
  state.vSpecularColor[0] = 1.0f;
  EXPECT_EQ(Select(), "RenderMesh_Skn_Spc");
  // Emptying the table shows the second choice came from the cache.
  table.slots[0]->table = PermutationTable();
  EXPECT_EQ(Select(), "RenderMesh_Skn_Spc");
  state.bRigidSkinning = 1;
  state.Touch();
  EXPECT_EQ(Select(), "");
  const DrawState before = state;
  // An id other than the uber shader's returns 0 and leaves the cached choice as it was.
  EXPECT_EQ(SelectPermutation(58, &defaultNormal, state, table.slots[0].get()), 0);
  EXPECT_EQ(state.selectedShaderId, before.selectedShaderId);
  EXPECT_EQ(state.selectedKey, before.selectedKey);
}

TEST_F(SelectionTest, CopiedTablesMatchTheFirstWithoutEnumerating) {
  UberShaderTable second;
  BuildBuiltinUberShaders(second);
  CloseBranchMasks(second, 0x10);
  const u32 names = ShaderNames::Count();
  CopyPermutationTables(table, second);
  // Enumerating interns names, so an unchanged count shows that the copy did none of it.
  EXPECT_EQ(ShaderNames::Count(), names);
  for (u32 id = 0; id < 120; ++id) {
    if (!table.slots[id]) continue;
    EXPECT_EQ(second.slots[id]->table.Entries(), table.slots[id]->table.Entries()) << id;
    EXPECT_EQ(second.slots[id]->table.Capacity(), table.slots[id]->table.Capacity()) << id;
  }
  // All 2114 keys are there although the library holds just a few of these permutations; a key
  // without a technique still gets an entry.
  EXPECT_EQ(second.slots[0]->table.Count(), 2114u);
  // Uber shaders whose technique the library lacks got nothing.
  EXPECT_EQ(table.slots[2]->table.Count(), 0u);
}

}  // namespace
