// Quad terrain macro-tiles: one mesh that stands for several world tiles at
// a coarser level of the terrain quadtree, for distant terrain.
//
// QuadTileData ("QuadTileData", extension "qtd", compiled only) holds the
// mesh's GPU buffers, created through the graphics manager and listed with
// it; destroying one hands both buffers to the graphics manager's release
// lists, which the device thread empties. QuadTileRsManager::QuadTileTxtData
// names the tiles a macro-tile covers and its level; MungeParams are the
// parameters of the tool step that builds it (not part of the game).
//
// Compiled form (little-endian words): "QUAD", the level reference (a
// counted name), the geometry record (a byte count and bytes, an entry
// count and 20-byte entries), a word saying whether a vertex stream follows
// (then its "DXVB" record), a word saying whether an index buffer follows
// (then its "DXIB" record), and "QEND". Counts the bytes left cannot hold
// or a wrong tag refuse the resource; buffers need the graphics manager.
//
// Ownership: the resource system owns loaded objects (memory tag 14).
// Threads: created, filled and destroyed on the thread that owns the tile
// render kinds. Failures: a refused form yields no object, its buffers
// already handed back.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "render/environment/tile_render_refs.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_munge_params.h"

class Attribute;
class EndianStream;
class IndexBuffer;
class InputDataStream;
class LevelData;
class RsCacheHelper;
class VertexStream;

struct QuadGeometryEntry {
  u8 bytes[20] = {};
};

// The geometry a macro-tile keeps beside its buffers.
struct QuadGeometry {
  Array<u8> bytes{kMEMTAG_Terrain};
  Array<QuadGeometryEntry> entries{kMEMTAG_Terrain};
};

class QuadTileData {
public:
  QuadTileData() = default;
  ~QuadTileData();
  QuadTileData(const QuadTileData&) = delete;
  QuadTileData& operator=(const QuadTileData&) = delete;

  RsRef<LevelData> level;
  u32 storedSize = 0;
  QuadGeometry* geometry = nullptr;
  VertexStream* vertices = nullptr;
  IndexBuffer* indices = nullptr;
};

class QuadTileRsManager : public RsManager {
public:
  class QuadTileTxtData {
  public:
    static constexpr const char* kTypeName = "QuadTileRsManager::QuadTileTxtData";
    static Array<Attribute*>* GetAttributes();

    Array<String> Tiles{kMEMTAG_Terrain};
    s32 Level = 0;
  };

  class MungeParams : public RsMungeParams {
  public:
    static constexpr const char* kTypeName = "QuadTileRsManager::MungeParams";
    RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
    static RTTIType* GetStaticType();
    static Array<Attribute*>* GetAttributes();

    bool UseEdge = true;
    bool Reduce = true;
    bool Simplify = true;
  };

  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  // Releases the vertex and index buffers through the graphics manager's
  // lists, frees the geometry record, then the object.
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  // A load block: `size` bytes (memory tag 14) appended with its size to
  // the list; a size of -1 means none and adds nothing.
  void LayoutSegments(const u8* params, u32 mainSize, Array<RsLoadSegment>& segments) override;
  void FreeSegments(Array<RsLoadSegment>& segments) override;
  // 68 + max(a, stored size), a = 16 x the vertex declaration's elements +
  // the vertex buffer's bytes + 20 with a vertex buffer, else 0.
  u32 GetMemorySize(const void* object) override;

  static bool Read(EndianStream& in, RsCacheHelper& references, QuadTileData& tile);
  static bool WriteCompiled(EndianStream& out, RsCacheHelper& references, const QuadTileData& tile);
  static void FreeContents(QuadTileData& tile);
};

KW_TYPE_NAME(QuadTileRsManager::QuadTileTxtData, "QuadTileRsManager::QuadTileTxtData");

// Reads a list of strings from the engine's data stream into `array`: the
// array is emptied, one string appended per element, and its storage
// trimmed to the count at the end.
void ReadStringArray(Array<String>& array, InputDataStream& stream);

// Registers "QuadTileData" and the records above; later calls do nothing.
void RegisterQuadTileDataTypes();
RsTypeDescriptor* QuadTileDataTypeDescriptor();
