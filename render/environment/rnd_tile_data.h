// Terrain tile render data: which heightfields surround a tile, which blend
// and occlusion textures colour it and which terrain materials are blended
// on it.
//
// RndTileDataTxt is the editable text record with its TerrainBlendData
// layers; the game loads the compiled resource RndTileData ("RndTileData",
// extension "rtd") through RndRsManager. The tool step that turns one into
// the other is not the game's; the game only registers that step's
// parameter records (RndRsManager::MungeParams, OccMungeParams, OccData) so
// that they can be made by type name and read like every reflected record.
//
// Compiled form of RndTileData (little-endian words, references as counted
// names): "RNDT", the quadtree's level count L (at most 15), the three
// texture references (combined blend, occlusion, macro), the per-node word
// count n, the entry count m, then N(L) x (n + 6) node words, n words of
// the node layout and m entries of three words, and "RNDE". N(L) =
// (4^L - 1) / 3 is the node count of a complete quadtree of L levels.
// Counts the bytes left cannot hold, a deeper tree or a wrong tag refuse
// the resource.
//
// Ownership: the resource system owns loaded objects (memory tag 14).
// Threads: created, filled and destroyed on the thread that owns the tile
// render kinds. Failures: a refused compiled form yields no object.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "render/device/texture_ref.h"
#include "object/reflection/type_identity.h"
#include "render/environment/tile_render_refs.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_munge_params.h"

class Attribute;
class EndianStream;
class RsCacheHelper;
class TerrainMaterial;
struct Heightfield;
struct ObjectData;
struct TileData;

// One blend layer of a tile. The projection matrix travels with the layer
// but is not part of its text form.
struct TerrainBlendData {
  static constexpr const char* kTypeName = "TerrainBlendData";
  static Array<Attribute*>* GetAttributes();

  RsRef<Texture> BlendTexture;
  u32 MaterialId = 0;
  RsRef<TerrainMaterial> Material2;
  f32 DiffuseExtent = 1.0f;
  bool AutoProject = false;
  vec3 Rotation{0.0f, 0.0f, 0.0f};
  mat4 projection = mat4::Identity();
};
KW_TYPE_NAME(TerrainBlendData, "TerrainBlendData");
template <>
struct IsRelocatable<TerrainBlendData> : std::true_type {};

struct RndTileDataTxt {
  static constexpr const char* kTypeName = "RndTileDataTxt";
  static Array<Attribute*>* GetAttributes();

  RsRef<::TileData> Tile;
  RsRef<::Heightfield> Heightfield;
  RsRef<RndTileData> EastRndTileData;
  RsRef<RndTileData> SouthRndTileData;
  RsRef<::Heightfield> NHeightfield;
  RsRef<::Heightfield> SHeightfield;
  RsRef<::Heightfield> EHeightfield;
  RsRef<::Heightfield> WHeightfield;
  RsRef<::Heightfield> NWHeightfield;
  RsRef<::Heightfield> NEHeightfield;
  RsRef<::Heightfield> SWHeightfield;
  RsRef<::Heightfield> SEHeightfield;
  RsRef<Texture> CombinedBlend;
  RsRef<Texture> Occlusion;
  RsRef<Texture> Macro;
  Array<TerrainBlendData> TerrainBlends{kMEMTAG_Terrain};
};
KW_TYPE_NAME(RndTileDataTxt, "RndTileDataTxt");

class RndTileData {
public:
  static constexpr u32 kMaxLevels = 15;

  RndTileData() = default;
  ~RndTileData();
  RndTileData(const RndTileData&) = delete;
  RndTileData& operator=(const RndTileData&) = delete;

  // The holder of the node block (owned, like the block itself).
  struct NodeHolder {
    u32* words = nullptr;  // N(L) x (n + 6) words, memory tag 14
    u32 count = 0;
  };

  NodeHolder* nodes = nullptr;
  u32 levels = 0;
  RsRef<Texture> combinedBlend;
  RsRef<Texture> occlusion;
  RsRef<Texture> macro;
  u32* entryBlock = nullptr;  // 3 x m words, memory tag 14
  u32 entryCount = 0;         // m
  Array<u32> nodeLayout{kMEMTAG_Terrain};  // n entries
};

// N(L) = (4^L - 1) / 3, in 64 bits (a 32-bit count overflows from L = 16).
u64 QuadTreeNodeCount(u32 levels);
// 4 x (N(L) x (n + 6) + 3 x m) + 94 bytes, in 64 bits.
u64 RndTileDataMemoryEstimate(u32 levels, u32 n, u32 m);

class RndRsManager : public RsManager {
public:
  // The tool step's parameters; none of its own beyond Compression.
  class MungeParams : public RsMungeParams {
  public:
    static constexpr const char* kTypeName = "RndRsManager::MungeParams";
    RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
    static RTTIType* GetStaticType();
    static Array<Attribute*>* GetAttributes();
  };

  // The occlusion bake's parameters: its resolution and rays, whether the
  // terrain and all collision occlude, and the placed objects of the eight
  // neighbouring tiles.
  class OccMungeParams : public RsMungeParams {
  public:
    static constexpr const char* kTypeName = "RndRsManager::OccMungeParams";
    RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
    static RTTIType* GetStaticType();
    static Array<Attribute*>* GetAttributes();

    u32 Resolution = 512;
    u32 Rays = 8;
    // The bake's own settings; nothing in the game reads them.
    u32 sampleGrid = 12;
    u32 reservedWord = 0;
    bool UseTerrainOccluders = false;
    bool OccludeAllCollision = false;
    u8 reservedByte = 0;
    f32 nearDistance = 64.0f;
    f32 farDistance = 96.0f;
    RsRef<ObjectData> NObjects;
    RsRef<ObjectData> WObjects;
    RsRef<ObjectData> EObjects;
    RsRef<ObjectData> SObjects;
    RsRef<ObjectData> NWObjects;
    RsRef<ObjectData> NEObjects;
    RsRef<ObjectData> SWObjects;
    RsRef<ObjectData> SEObjects;
  };

  // The occlusion parameters of one tile.
  class OccData : public OccMungeParams {
  public:
    static constexpr const char* kTypeName = "RndRsManager::OccData";
    RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
    static RTTIType* GetStaticType();
    static Array<Attribute*>* GetAttributes();

    RsRef<::TileData> TileData;
  };

  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  // The estimate of RndTileDataMemoryEstimate, held to 32 bits.
  u32 GetMemorySize(const void* object) override;

  static bool Read(EndianStream& in, RsCacheHelper& references, RndTileData& tile);
  static bool WriteCompiled(EndianStream& out, RsCacheHelper& references, const RndTileData& tile);
  // Frees the node block and its holder, the entry block and the layout.
  static void FreeContents(RndTileData& tile);
};

// Registers "RndTileData" and the records above; later calls do nothing.
void RegisterRndTileDataTypes();
RsTypeDescriptor* RndTileDataTypeDescriptor();
