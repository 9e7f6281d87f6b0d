/*
 * Turns a tile's binary stream into a PathTileData and back, and locks the tile's terrain shape
 * while its heights are needed. A load runs from Construct through Load to ReadBinary, which reads
 * the header, copies its values into a new TileNavData and then lets that object read its own two
 * chunks. WriteBinary puts out the same parts in the same order, into a memory buffer held by
 * Write. The old-header path and LockTerrainShape both lock a shape first and then bind it,
 * sharing one installed binder and one mutex.
 */
#include "nav/path_tile_data.h"

#include <mutex>
#include <new>

#include "core/memory/memory.h"
#include "nav/terrain_cell_graph.h"
#include "nav/tile_nav_data.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "physics/collision_shape.h"
#include "physics/collision_shape_elements.h"
#include "physics/sampled_height_field_shape.h"
#include "resource/files/file.h"
#include "resource/files/main_file_span.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_load_report.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// Goes into the descriptor only; CreateObject sizes its block with sizeof(PathTileData).
constexpr u32 kPathTileObjectSize = 0x70;

// The manager's address is taken during static initialisation, which works because Get builds the
// manager on its first call.
RsTypeDescriptor g_pathTileDescriptor{"PathTileData", "PthTd", "Pathing Tile", kPathTileObjectSize,
                                      kRSC_World, 0x120, 0, kRSK_Native, &PathTileManager::Get()};

std::mutex g_bindingLock;
TerrainShapeBinder g_binder = nullptr;

const RsTypeDescriptor* HeightfieldDescriptor() { return Rs_DescriptorRegistry::FindByName("Heightfield"); }

// Pins and references a shape row, loading it when absent; the object or
// null (and nothing held) when the row is not there.
CollisionShape* PathTileLockShape(RsRef<CollisionShape> ref) {
  // A missing table, an empty reference and a row past the table's end all give null. A shape
  // obtained here needs a matching PathTileUnlockShape with the same reference.
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!ref.IsValid() || table == nullptr || ref.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<CollisionShape*>(table->Lock(ref.Row(), RsTypeOf<CollisionShape>::Descriptor()));
}

// Makes the same three tests as the lock, so a reference turned away by them there is ignored here
// as well.
void PathTileUnlockShape(RsRef<CollisionShape> ref) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!ref.IsValid() || table == nullptr || ref.Row() >= table->GetRowCount()) return;
  table->Unlock(ref.Row(), RsTypeOf<CollisionShape>::Descriptor());
}

// Any answer but 1 from the stream counts as a failed read, which ReadBinary reports as a header
// cut short.
bool PathTileWord(EndianStream& in, u32& value) { return in.ReadU32(value) == 1; }

// The constant false lets a caller report the fault and fail in one return statement.
bool PathTileFault(const char* fault) {
  Rs_NoteLoadFault("%s", fault);
  return false;
}

}  // namespace

void SetTerrainShapeBinder(TerrainShapeBinder binder) { g_binder = binder; }

KWSampledHeightFieldShape* BindTerrainShape(CollisionShape* shape, s32 heightfieldHandle) {
  KWSampledHeightFieldShape* terrain =
      shape != nullptr && shape->shape != nullptr ? shape->shape->heightField : nullptr;
  if (terrain == nullptr) return nullptr;
  // The test for heights and the filling happen under one lock, so a second thread binding the
  // same shape waits and then finds the heights present. Without a binder the shape is returned as
  // it is, possibly still without heights.
  std::lock_guard<std::mutex> lock(g_bindingLock);
  if (!terrain->HasSamples() && g_binder != nullptr) g_binder(terrain, heightfieldHandle);
  return terrain;
}

// --- The resource -----------------------------------------------------------

PathTileData::~PathTileData() {
  // The object was built by placement new in a MemNew block, so it is taken down by hand:
  // contents, destructor, then memory. A plain delete would not match that allocation.
  if (navData == nullptr) return;
  navData->ReleaseContents();
  navData->~TileNavData();
  MemFree(navData);
  navData = nullptr;
}

// Expects a fresh object, since navData is overwritten without being freed. On failure the fields
// read so far stay filled in, and the caller has to destroy the object, as Load does.
bool PathTileData::ReadBinary(EndianStream& in, RsCacheHelper& loader) {
  if (!in.ExpectU32(kPathTileHeaderTag)) return PathTileFault("it does not begin with the tag \"pHdr\"");
  u32 word = 0;
  if (!PathTileWord(in, word)) return PathTileFault("the header is cut short");
  // The first word after the tag decides the layout. If it is 0xFFFFFFFF, the next word is the id;
  // if it is 7, the header is the older one and 7 is already the id. An id equal to the marker
  // therefore cannot be told apart in the older layout.
  const bool current = word == kPathTileMarker;
  if (current && !PathTileWord(in, word)) return PathTileFault("the header is cut short");
  UniqueID = word;
  u32 x = 0, z = 0, interior = 0;
  if (!PathTileWord(in, x) || !PathTileWord(in, z) || !PathTileWord(in, interior))
    return PathTileFault("the header is cut short");
  // Coordinates travel as unsigned words and are cast back, so 0xFFFFFFFF becomes -1.
  TileCoord = Pair<s32>{s32(x), s32(z)};
  InteriorTile = interior != 0;
  if (in.ReadF32(tileVector.x) != 1 || in.ReadF32(tileVector.y) != 1 || in.ReadF32(tileVector.z) != 1)
    return PathTileFault("the header is cut short");
  if (current && (!PathTileWord(in, sampleCountX) || !PathTileWord(in, sampleCountZ)))
    return PathTileFault("the header is cut short");
  terrainShape = RsRef<CollisionShape>(loader.ReadReference(in, RsTypeOf<CollisionShape>::Descriptor()));
  heightfield = RsRef<::Heightfield>(loader.ReadReference(in, HeightfieldDescriptor()));
  if (!current) {
    // The older header leaves the sample counts to the shape itself.
    KWSampledHeightFieldShape* shape = BindTerrainShape(PathTileLockShape(terrainShape), heightfield.Handle());
    // Counts are intervals between height samples: 65 columns give 64. An empty shape gives 0,
    // where a plain subtraction would wrap round to a huge unsigned count. Without a shape both
    // counts keep their initial 0.
    if (shape != nullptr) {
      sampleCountX = shape->GetColumns() > 0 ? shape->GetColumns() - 1 : 0;
      sampleCountZ = shape->GetRows() > 0 ? shape->GetRows() - 1 : 0;
    }
    PathTileUnlockShape(terrainShape);
  }
  if (!in.ExpectU32(kPathTileBlocksTag)) return PathTileFault("the tag \"pLLG\" is missing");

  void* block = MemNew(sizeof(TileNavData), kMEMTAG_HLG);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return false;
  }
  // Stored in the member before any chunk is read, so that the destructor frees it when a later
  // step fails.
  navData = ::new (block) TileNavData();
  TileNavData& tile = *navData;
  tile.uniqueId = UniqueID;
  tile.tileVector = tileVector;
  tile.terrainShape = terrainShape;
  tile.heightfield = heightfield;
  const s32 row = loader.GetHandle();
  // Only a handle with its lowest bit set becomes the tile's own reference; otherwise that
  // reference stays empty.
  tile.ownRef = (row & 1) != 0 ? RsRef<PathTileData>(row) : RsRef<PathTileData>();
  tile.sampleCountX = sampleCountX;
  tile.sampleCountZ = sampleCountZ;
  // Counts whole blocks of 32 samples: 128 gives 4, while 100 gives 3 and leaves 4 samples over.
  tile.blocksX = sampleCountX >> 5;
  tile.blocksZ = sampleCountZ >> 5;
  if (!tile.ReadBlocks(in)) return false;
  if (!in.ExpectU32(kPathTileHighLevelTag)) return PathTileFault("the tag \"pHLG\" is missing");
  if (!tile.ReadHighLevel(in)) return false;
  return in.ExpectU32(kPathTileEndTag) || PathTileFault("the tag \"pEnd\" is missing");
}

bool PathTileData::WriteBinary(EndianStream& out, RsCacheHelper& writer) const {
  // The marker is always written, so a tile loaded from an older header is saved in the current
  // layout. The chained tests stop at the first failed write, and each later step is skipped once
  // ok is false.
  bool ok = out.WriteU32(kPathTileHeaderTag) == 1 && out.WriteU32(kPathTileMarker) == 1 &&
            out.WriteU32(UniqueID) == 1 && out.WriteU32(u32(TileCoord.a)) == 1 &&
            out.WriteU32(u32(TileCoord.b)) == 1 && out.WriteU32(InteriorTile ? 1 : 0) == 1 &&
            out.WriteF32(tileVector.x) == 1 && out.WriteF32(tileVector.y) == 1 && out.WriteF32(tileVector.z) == 1 &&
            out.WriteU32(sampleCountX) == 1 && out.WriteU32(sampleCountZ) == 1;
  ok = ok && writer.WriteReference(out, terrainShape.Handle()) && writer.WriteReference(out, heightfield.Handle());
  ok = ok && out.WriteU32(kPathTileBlocksTag) == 1;
  // The reader insists on both chunk tags, so a tile without navigation data still writes them,
  // with zero counts in place of the contents.
  if (navData != nullptr) {
    ok = ok && navData->WriteBlocks(out) && out.WriteU32(kPathTileHighLevelTag) == 1 && navData->WriteHighLevel(out);
  } else {
    // No navigation data: no blocks, no meshes, no entrances.
    ok = ok && out.WriteU32(0) == 1 && out.WriteU32(0) == 1 && out.WriteU32(kPathTileHighLevelTag) == 1 &&
         out.WriteU32(0) == 1;
  }
  return ok && out.WriteU32(kPathTileEndTag) == 1;
}

// --- The terrain shape of a tile --------------------------------------------

void TileNavData::LockTerrainShape() {
  // The lock does not nest: a second call while the shape is held does nothing, and the first
  // unlock releases it. If the shape could not be locked, lockedShape stays null and the next call
  // tries again.
  if (lockedShape != nullptr || !terrainShape.IsValid() || !heightfield.IsValid()) return;
  lockedShape = PathTileLockShape(terrainShape);
  // The cells are rebuilt over the shape's heights.
  if (const KWSampledHeightFieldShape* shape = BindTerrainShape(lockedShape, heightfield.Handle()))
    for (u32 k = 0; k < terrainPatchCount; ++k) terrainGraphs[k].SetHeightfield(shape);
}

void TileNavData::UnlockTerrainShape() {
  if (lockedShape == nullptr) return;
  // The row is found through terrainShape again, so that reference must not change between lock
  // and unlock.
  PathTileUnlockShape(terrainShape);
  lockedShape = nullptr;
}

// --- The manager ------------------------------------------------------------

PathTileManager& PathTileManager::Get() {
  static PathTileManager manager;
  return manager;
}

// MemNew gives raw memory, so the constructor is run on it separately; Destroy reverses both
// steps.
void* PathTileManager::CreateObject(const RsTypeDescriptor*) {
  void* block = MemNew(sizeof(PathTileData), kMEMTAG_TitleMisc);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  return ::new (block) PathTileData();
}

void PathTileManager::Destroy(PathTileData* data) {
  if (data == nullptr) return;
  data->~PathTileData();
  MemFree(data);
}

void PathTileManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  Destroy(static_cast<PathTileData*>(object));
}

PathTileData* PathTileManager::Load(EndianStream& in, RsCacheHelper& loader) {
  auto* data = static_cast<PathTileData*>(Get().CreateObject(nullptr));
  if (data == nullptr) return nullptr;
  // A failed read destroys the partial tile, including any navigation data already attached, so
  // the caller gets either a complete tile or null.
  if (!data->ReadBinary(in, loader)) {
    Destroy(data);
    return nullptr;
  }
  return data;
}

void* PathTileManager::Construct(RsCacheHelper& helper, const RsTypeDescriptor*, const u8*, MemFile*,
                                 Array<MemFile*>& mainFiles, File*) {
  MainFileSpan rest;
  // The tile is parsed from what remains of the main files; without such a span there is nothing
  // to load.
  if (!RestOfMainFile(mainFiles, &rest)) return nullptr;
  MemReader reader(rest.data, rest.length);
  EndianStream in(reader, false);
  return Load(in, helper);
}

bool PathTileManager::Write(RsCacheHelper& helper, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8*,
                            File*, File* mainFile) {
  if (object == nullptr || mainFile == nullptr) return false;
  // The whole tile is gathered in memory first, so a failure while serialising leaves the main
  // file untouched. A short write to the file is also reported as failure.
  Array<u8> bytes{kMEMTAG_HLG};
  ArrayWriter writer(bytes);
  EndianStream out(writer, Rs_IsBigEndianOutput());
  if (!static_cast<const PathTileData*>(object)->WriteBinary(out, helper)) return false;
  return mainFile->Write(bytes.Data(), bytes.Count()) == s32(bytes.Count());
}

RsTypeDescriptor* PathTileDataDescriptor() { return &g_pathTileDescriptor; }

void RegisterPathTileDataType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Its files are binary: the text converters are not the type's, or the
  // pack writer would read a tile's bytes as text.
  Rs_DescriptorRegistry::Register(&g_pathTileDescriptor, &PathTileData::GetAttributes, nullptr, nullptr);
}
