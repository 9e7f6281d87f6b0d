/*
 * Loads, checks, writes and frees the compiled render data of a terrain tile, and describes the
 * related text and parameter records to the reflection system. Construct goes through
 * ReadCompiledTile, which creates an object, has Read fill it and destroys it if Read refuses, so
 * Read may return false with a tile half filled. Write goes through WriteCompiledTile to
 * WriteCompiled, whose field order must stay the same as Read's. FreeContents is the shared
 * release path for the destructor and for a new Read. RegisterRndTileDataTypes must run before the
 * resource type can be found in the registry.
 */
#include "render/environment/rnd_tile_data.h"

#include <new>

#include "core/memory/memory.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/device/materials/terrain_material.h"
#include "render/device/munge_attribute.h"
#include "render/environment/tile_compiled_form.h"
#include "resource/files/main_file_span.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "world/objects/object_data.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/tile_data.h"

namespace {

// The tags are compared as whole words, so their letters read from the highest byte down: in a
// little-endian form the bytes of "RNDT" lie as 54 44 4E 52.
constexpr u32 kRndTileTag = 0x524E4454;  // "RNDT"
constexpr u32 kRndEndTag = 0x524E4445;   // "RNDE"
// Goes into the descriptor and nowhere else here; CreateObject allocates by sizeof(RndTileData),
// so changing this figure does not change the allocation.
constexpr u32 kRndTileDataObjectSize = 64;

RndRsManager g_rndManager;

RsTypeDescriptor g_rndDescriptor{"RndTileData",
                                 "rtd",
                                 "Tile Render Data",
                                 kRndTileDataObjectSize,
                                 kRSC_Render,
                                 kRSF_OwnerThread | kRSF_Unloadable | kRSF_Streamed,
                                 0,
                                 kRSK_Native,
                                 &g_rndManager};

// The defaults given here repeat the member initialisers of TerrainBlendData, so a change to one
// needs the same change to the other.
void TerrainBlendDataTable(Array<Attribute*>& list) {
  using B = TerrainBlendData;
  AddReferenceAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(B, BlendTexture), "BlendTexture");
  AddMungeAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(B, MaterialId), "MaterialId", 0u);
  AddReferenceAttribute<RsRef<TerrainMaterial>>(list, KW_ATTRIBUTE_OFFSET(B, Material2), "Material2");
  AddMungeAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(B, DiffuseExtent), "DiffuseExtent", 1.0f);
  AddMungeAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(B, AutoProject), "AutoProject", false);
  AddMungeAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(B, Rotation), "Rotation", vec3(0.0f, 0.0f, 0.0f));
}

// Each row ties a text name to a member's offset, so renaming a string changes what the text
// record must contain, while renaming a member alone does not. The blend layers are an array whose
// elements are described by TerrainBlendDataTable.
void RndTileDataTxtTable(Array<Attribute*>& list) {
  using T = RndTileDataTxt;
  using H = RsRef<::Heightfield>;
  AddReferenceAttribute<RsRef<::TileData>>(list, KW_ATTRIBUTE_OFFSET(T, Tile), "Tile");
  AddReferenceAttribute<H>(list, KW_ATTRIBUTE_OFFSET(T, Heightfield), "Heightfield");
  AddReferenceAttribute<RsRef<RndTileData>>(list, KW_ATTRIBUTE_OFFSET(T, EastRndTileData), "EastRndTileData");
  AddReferenceAttribute<RsRef<RndTileData>>(list, KW_ATTRIBUTE_OFFSET(T, SouthRndTileData), "SouthRndTileData");
  AddReferenceAttribute<H>(list, KW_ATTRIBUTE_OFFSET(T, NHeightfield), "NHeightfield");
  AddReferenceAttribute<H>(list, KW_ATTRIBUTE_OFFSET(T, SHeightfield), "SHeightfield");
  AddReferenceAttribute<H>(list, KW_ATTRIBUTE_OFFSET(T, EHeightfield), "EHeightfield");
  AddReferenceAttribute<H>(list, KW_ATTRIBUTE_OFFSET(T, WHeightfield), "WHeightfield");
  AddReferenceAttribute<H>(list, KW_ATTRIBUTE_OFFSET(T, NWHeightfield), "NWHeightfield");
  AddReferenceAttribute<H>(list, KW_ATTRIBUTE_OFFSET(T, NEHeightfield), "NEHeightfield");
  AddReferenceAttribute<H>(list, KW_ATTRIBUTE_OFFSET(T, SWHeightfield), "SWHeightfield");
  AddReferenceAttribute<H>(list, KW_ATTRIBUTE_OFFSET(T, SEHeightfield), "SEHeightfield");
  AddReferenceAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(T, CombinedBlend), "CombinedBlend");
  AddReferenceAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(T, Occlusion), "Occlusion");
  AddReferenceAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(T, Macro), "Macro");
  AddReferenceAttribute<Array<TerrainBlendData>>(list, KW_ATTRIBUTE_OFFSET(T, TerrainBlends), "TerrainBlends");
}

// Empty because the class adds no attributes to those of RsMungeParams, yet ClassAttributeList
// still takes a table function.
void RndMungeParamsTable(Array<Attribute*>&) {}

// sampleGrid, reservedWord, reservedByte, nearDistance and farDistance have no row here, so they
// cannot be set by attribute name and keep their initialisers unless code assigns them.
void OccMungeParamsTable(Array<Attribute*>& list) {
  using P = RndRsManager::OccMungeParams;
  using O = RsRef<ObjectData>;
  AddMungeAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(P, Resolution), "Resolution", 512u);
  AddMungeAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(P, Rays), "Rays", 8u);
  AddMungeAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, UseTerrainOccluders), "UseTerrainOccluders", false);
  AddMungeAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, OccludeAllCollision), "OccludeAllCollision", false);
  AddReferenceAttribute<O>(list, KW_ATTRIBUTE_OFFSET(P, NObjects), "NObjects");
  AddReferenceAttribute<O>(list, KW_ATTRIBUTE_OFFSET(P, WObjects), "WObjects");
  AddReferenceAttribute<O>(list, KW_ATTRIBUTE_OFFSET(P, EObjects), "EObjects");
  AddReferenceAttribute<O>(list, KW_ATTRIBUTE_OFFSET(P, SObjects), "SObjects");
  AddReferenceAttribute<O>(list, KW_ATTRIBUTE_OFFSET(P, NWObjects), "NWObjects");
  AddReferenceAttribute<O>(list, KW_ATTRIBUTE_OFFSET(P, NEObjects), "NEObjects");
  AddReferenceAttribute<O>(list, KW_ATTRIBUTE_OFFSET(P, SWObjects), "SWObjects");
  AddReferenceAttribute<O>(list, KW_ATTRIBUTE_OFFSET(P, SEObjects), "SEObjects");
}

// Adds a single row; the occlusion settings come from OccMungeParams, named as the base in
// GetAttributes.
void OccDataTable(Array<Attribute*>& list) {
  using P = RndRsManager::OccData;
  AddReferenceAttribute<RsRef<::TileData>>(list, KW_ATTRIBUTE_OFFSET(P, TileData), "TileData");
}

// Reads word by word so that the stream can apply its byte order. It stops at the first word that
// cannot be read, leaving the earlier ones filled in, and a count of zero succeeds without
// touching the pointer.
bool ReadWords(EndianStream& in, u32* words, u64 count) {
  for (u64 i = 0; i < count; ++i)
    if (in.ReadU32(words[i]) != 1) return false;
  return true;
}

bool WriteWords(EndianStream& out, const u32* words, u64 count) {
  for (u64 i = 0; i < count; ++i)
    if (out.WriteU32(words[i]) != 1) return false;
  return true;
}

}  // namespace

KW_TYPE_NAME(RndRsManager::MungeParams, "RndRsManager::MungeParams");
KW_TYPE_NAME(RndRsManager::OccMungeParams, "RndRsManager::OccMungeParams");
KW_TYPE_NAME(RndRsManager::OccData, "RndRsManager::OccData");

RsTypeDescriptor* RndTileDataTypeDescriptor() { return &g_rndDescriptor; }

Array<Attribute*>* TerrainBlendData::GetAttributes() {
  return ClassAttributeList<TerrainBlendData>(&TerrainBlendDataTable);
}

Array<Attribute*>* RndTileDataTxt::GetAttributes() { return ClassAttributeList<RndTileDataTxt>(&RndTileDataTxtTable); }

// --- parameter records ------------------------------------------------------------

RTTIType* RndRsManager::MungeParams::GetStaticType() {
  // The base is passed as a function, not as a finished record. It must name the same class as the
  // second template argument in GetAttributes, or the type chain and the attribute chain would
  // disagree.
  return StaticTypeRecord<MungeParams>(&RsMungeParams::GetStaticType, &ClassFactory<MungeParams>,
                                       &MungeParams::GetAttributes, kMEMTAG_Attribute);
}

Array<Attribute*>* RndRsManager::MungeParams::GetAttributes() {
  return ClassAttributeList<MungeParams, RsMungeParams>(&RndMungeParamsTable);
}

RTTIType* RndRsManager::OccMungeParams::GetStaticType() {
  return StaticTypeRecord<OccMungeParams>(&RsMungeParams::GetStaticType, &ClassFactory<OccMungeParams>,
                                          &OccMungeParams::GetAttributes, kMEMTAG_Attribute);
}

Array<Attribute*>* RndRsManager::OccMungeParams::GetAttributes() {
  return ClassAttributeList<OccMungeParams, RsMungeParams>(&OccMungeParamsTable);
}

RTTIType* RndRsManager::OccData::GetStaticType() {
  // The chain here is OccData, OccMungeParams, RsMungeParams, one step longer than for the other
  // two records.
  return StaticTypeRecord<OccData>(&OccMungeParams::GetStaticType, &ClassFactory<OccData>, &OccData::GetAttributes,
                                   kMEMTAG_Attribute);
}

Array<Attribute*>* RndRsManager::OccData::GetAttributes() {
  return ClassAttributeList<OccData, OccMungeParams>(&OccDataTable);
}

// --- RndTileData ------------------------------------------------------------------

u64 QuadTreeNodeCount(u32 levels) {
  // 4^L overflows 64 bits from L = 32; such a tree has more nodes than any
  // count can say, so the figure stays at the largest one.
  if (levels >= 32) return ~u64(0) / 3;
  // Four to the power L is a shift by 2L bits. For 3 levels, 1 << 6 is 64 and 63 / 3 gives 21,
  // which is 1 + 4 + 16 nodes; for 0 levels the result is 0.
  return ((u64(1) << (2 * levels)) - 1) / 3;
}

u64 RndTileDataMemoryEstimate(u32 levels, u32 n, u32 m) {
  // With 2 levels, n = 2 and m = 1 there are 5 nodes of 8 words and 3 entry words, so 4 x 43 + 94
  // = 266 bytes.
  return 4 * (QuadTreeNodeCount(levels) * (u64(n) + 6) + 3 * u64(m)) + 94;
}

RndTileData::~RndTileData() { RndRsManager::FreeContents(*this); }

// The words go before their holder because the holder has the only pointer to them. Pointers and
// counts are reset, so a second call, such as the destructor's after an explicit one, finds
// nothing to free. The level count and texture references stay as they were; with a level count
// above zero, WriteCompiled then refuses the tile because its node block is gone.
void RndRsManager::FreeContents(RndTileData& tile) {
  if (tile.nodes != nullptr) {
    if (tile.nodes->words != nullptr) MemFree(tile.nodes->words);
    MemFree(tile.nodes);
    tile.nodes = nullptr;
  }
  if (tile.entryBlock != nullptr) MemFree(tile.entryBlock);
  tile.entryBlock = nullptr;
  tile.entryCount = 0;
  tile.nodeLayout.Free();
}

void* RndRsManager::CreateObject(const RsTypeDescriptor*) {
  void* memory = MemNew(sizeof(RndTileData), kMEMTAG_Terrain);
  if (memory == nullptr) return nullptr;
  // Counted after the allocation has succeeded, so that each creation counted here has an object
  // for DestroyObject to count out.
  CountTileRenderCreated(kTileRenderTerrain);
  return ::new (memory) RndTileData();
}

void RndRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  if (object == nullptr) return;
  // The size must be taken before the destructor runs, since it is worked out from the layout and
  // entry counts that FreeContents clears.
  CountTileRenderDestroyed(kTileRenderTerrain, GetMemorySize(object));
  static_cast<RndTileData*>(object)->~RndTileData();
  MemFree(object);
}

bool RndRsManager::Read(EndianStream& in, RsCacheHelper& references, RndTileData& tile) {
  // Drops what an earlier read left, so that filling the same tile again does not leak its blocks.
  FreeContents(tile);
  u32 levels = 0;
  // The level limit also keeps the 64-bit arithmetic below from wrapping: 15 levels make
  // 357,913,941 nodes, and even the largest n gives a product of about 1.5 x 10^18.
  if (!in.ExpectU32(kRndTileTag) || in.ReadU32(levels) != 1 || levels > RndTileData::kMaxLevels) return false;
  const RsTypeDescriptor* textureType = RsTypeOf<Texture>::Descriptor();
  tile.levels = levels;
  tile.combinedBlend = RsRef<Texture>(references.ReadReference(in, textureType));
  tile.occlusion = RsRef<Texture>(references.ReadReference(in, textureType));
  tile.macro = RsRef<Texture>(references.ReadReference(in, textureType));
  u32 n = 0;
  u32 m = 0;
  // The references above are not checked one by one, so the file's error state is tested here
  // before the counts are relied on.
  if (in.ReadU32(n) != 1 || in.ReadU32(m) != 1 || in.GetFile().HasError()) return false;
  // Every word the counts promise must be there: nothing is allocated for
  // bytes the block does not hold.
  const u64 nodeWords = QuadTreeNodeCount(levels) * (u64(n) + 6);
  // The final 1 is the end tag. With 2 levels, n = 2 and m = 1 this is 40 + 2 + 3 + 1 = 46 words,
  // so at least 184 bytes must remain.
  const u64 words = nodeWords + u64(n) + 3 * u64(m) + 1;
  const s64 left = in.GetFile().Remaining();
  // Dividing the bytes left, rather than multiplying the words, avoids an overflow. A negative
  // figure skips this test, which leaves the limits on the next line to bound the node and entry
  // blocks.
  if (left >= 0 && words > u64(left) / 4) return false;
  // 0x3FFFFFFF words is the most whose byte size still fits 32 bits; it also makes the narrowing
  // to the holder's 32-bit count exact.
  if (nodeWords > 0x3FFFFFFFu || 3 * u64(m) > 0x3FFFFFFFu) return false;
  // A tree of 0 levels has no node words and gets no holder, which WriteCompiled accepts as a held
  // count of 0.
  if (nodeWords != 0) {
    tile.nodes = static_cast<RndTileData::NodeHolder*>(MemNew(sizeof(RndTileData::NodeHolder), kMEMTAG_Terrain));
    if (tile.nodes == nullptr) return false;
    ::new (tile.nodes) RndTileData::NodeHolder();
    tile.nodes->words = static_cast<u32*>(MemAlloc(size_t(nodeWords) * 4, 16, kMEMTAG_Terrain));
    if (tile.nodes->words == nullptr) return false;
    tile.nodes->count = u32(nodeWords);
    if (!ReadWords(in, tile.nodes->words, nodeWords)) return false;
  }
  tile.nodeLayout.SetCount(n, true);
  // The count is read back so that an array that did not reach n refuses the form before words are
  // written into it.
  if (n != 0 && tile.nodeLayout.Count() != n) return false;
  if (!ReadWords(in, tile.nodeLayout.Data(), n)) return false;
  if (m != 0) {
    tile.entryBlock = static_cast<u32*>(MemAlloc(size_t(m) * 12, 16, kMEMTAG_Terrain));
    if (tile.entryBlock == nullptr) return false;
    tile.entryCount = m;
    if (!ReadWords(in, tile.entryBlock, 3 * u64(m))) return false;
  }
  // Finding the end tag here shows that the counts matched the data actually read.
  return in.ExpectU32(kRndEndTag) && !in.GetFile().HasError();
}

bool RndRsManager::WriteCompiled(EndianStream& out, RsCacheHelper& references, const RndTileData& tile) {
  const u32 n = tile.nodeLayout.Count();
  const u64 nodeWords = QuadTreeNodeCount(tile.levels) * (u64(n) + 6);
  const u64 held = tile.nodes != nullptr ? tile.nodes->count : 0;
  // The block must have exactly the size that Read will work out from the levels and n; otherwise
  // the layout and entries would be read from the wrong place.
  if (tile.levels > RndTileData::kMaxLevels || held != nodeWords) return false;
  // The && chain writes strictly from left to right and stops at the first failure.
  bool ok = out.WriteU32(kRndTileTag) == 1 && out.WriteU32(tile.levels) == 1 &&
            references.WriteReference(out, tile.combinedBlend.Handle()) &&
            references.WriteReference(out, tile.occlusion.Handle()) &&
            references.WriteReference(out, tile.macro.Handle()) && out.WriteU32(n) == 1 &&
            out.WriteU32(tile.entryCount) == 1;
  ok = ok && (nodeWords == 0 || WriteWords(out, tile.nodes->words, nodeWords));
  ok = ok && WriteWords(out, tile.nodeLayout.Data(), n);
  ok = ok && (tile.entryCount == 0 || WriteWords(out, tile.entryBlock, 3 * u64(tile.entryCount)));
  return ok && out.WriteU32(kRndEndTag) == 1;
}

void* RndRsManager::Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8*, MemFile*,
                              Array<MemFile*>& mainFiles, File*) {
  return ReadCompiledTile<RndTileData>(*this, helper, descriptor, mainFiles);
}

bool RndRsManager::Write(RsCacheHelper& helper, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8*,
                         File*, File* mainFile) {
  return WriteCompiledTile<RndTileData, RndRsManager>(helper, object, mainFile, kMEMTAG_Terrain);
}

u32 RndRsManager::GetMemorySize(const void* object) {
  if (object == nullptr) return 0;
  const auto& tile = *static_cast<const RndTileData*>(object);
  const u64 size = RndTileDataMemoryEstimate(tile.levels, tile.nodeLayout.Count(), tile.entryCount);
  // Held at the largest 32-bit value, since a plain cast would wrap and report a huge tile as a
  // small one.
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(size);
}

void RegisterRndTileDataTypes() {
  static bool registered = false;
  if (registered) return;
  // Set before the work, so a nested call returns at once. The flag is a plain bool, so first
  // calls must not overlap on different threads.
  registered = true;
  TerrainBlendData::GetAttributes();
  RndTileDataTxt::GetAttributes();
  RndRsManager::MungeParams::GetStaticType();
  RndRsManager::OccMungeParams::GetStaticType();
  RndRsManager::OccData::GetStaticType();
  Rs_DescriptorRegistry::Register(&g_rndDescriptor, nullptr, nullptr, nullptr);
}
