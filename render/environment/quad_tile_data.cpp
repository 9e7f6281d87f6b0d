/*
 * Loads, stores and accounts for quad terrain tiles, and registers their resource type. The
 * descriptor points to one shared manager, whose Construct and Write go through the shared
 * compiled-tile helpers. Read and WriteCompiled describe the same byte layout between two tags, so
 * any change to one needs the matching change in the other. A tile owns its geometry block and its
 * graphics buffers, and FreeContents releases them both on destruction and before a fresh read.
 */
#include "render/environment/quad_tile_data.h"

#include <new>

#include "core/memory/memory.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "object/values/reference_value_kinds.h"
#include "render/device/graphics_manager.h"
#include "render/device/munge_attribute.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "render/environment/tile_compiled_form.h"
#include "resource/files/main_file_span.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "world/level/level_data.h"

namespace {

constexpr u32 kQuadTileTag = 0x51554144;  // "QUAD"
constexpr u32 kQuadEndTag = 0x51454E44;   // "QEND"
// GetMemorySize adds the same 68 as a literal, so both have to change together.
constexpr u32 kQuadTileDataObjectSize = 68;

QuadTileRsManager g_quadManager;

RsTypeDescriptor g_quadDescriptor{"QuadTileData",
                                  "qtd",
                                  "Quad Terrain Macro-Tile Data",
                                  kQuadTileDataObjectSize,
                                  kRSC_Render,
                                  kRSF_OwnerThread | kRSF_Unloadable | kRSF_Streamed,
                                  0,
                                  kRSK_Native,
                                  &g_quadManager};

using TxtData = QuadTileRsManager::QuadTileTxtData;

void QuadTileTxtDataTable(Array<Attribute*>& list) {
  AddReferenceAttribute<Array<String>>(list, KW_ATTRIBUTE_OFFSET(TxtData, Tiles), "Tiles");
  AddReferenceAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(TxtData, Level), "Level");
}

void QuadMungeParamsTable(Array<Attribute*>& list) {
  using P = QuadTileRsManager::MungeParams;
  AddMungeAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, UseEdge), "UseEdge", true);
  AddMungeAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, Reduce), "Reduce", true);
  AddMungeAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, Simplify), "Simplify", true);
}

u32 VertexBufferBytes(const VertexStream& stream) { return stream.VertexCount() * stream.Stride(); }

}  // namespace

KW_TYPE_NAME(QuadTileRsManager::MungeParams, "QuadTileRsManager::MungeParams");

RsTypeDescriptor* QuadTileDataTypeDescriptor() { return &g_quadDescriptor; }

Array<Attribute*>* QuadTileRsManager::QuadTileTxtData::GetAttributes() {
  return ClassAttributeList<TxtData>(&QuadTileTxtDataTable);
}

RTTIType* QuadTileRsManager::MungeParams::GetStaticType() {
  // Passing the base type's record and, below, the base class to the attribute list ties these
  // parameters to RsMungeParams.
  return StaticTypeRecord<MungeParams>(&RsMungeParams::GetStaticType, &ClassFactory<MungeParams>,
                                       &MungeParams::GetAttributes, kMEMTAG_Attribute);
}

Array<Attribute*>* QuadTileRsManager::MungeParams::GetAttributes() {
  return ClassAttributeList<MungeParams, RsMungeParams>(&QuadMungeParamsTable);
}

void ReadStringArray(Array<String>& array, InputDataStream& stream) { ValueKind<Array<String>>::Read(stream, array); }

// --- QuadTileData -----------------------------------------------------------------

QuadTileData::~QuadTileData() { QuadTileRsManager::FreeContents(*this); }

void QuadTileRsManager::FreeContents(QuadTileData& tile) {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics != nullptr) {
    graphics->ReleaseVertexStream(&tile.vertices);
    graphics->ReleaseIndexBuffer(&tile.indices);
  }
  if (tile.geometry != nullptr) {
    // The block came from MemNew with placement new, so the destructor is called by hand before
    // the memory is freed. Clearing the pointer lets this function run again on the same tile, as
    // it does when Read is followed by destruction.
    tile.geometry->~QuadGeometry();
    MemFree(tile.geometry);
    tile.geometry = nullptr;
  }
}

void* QuadTileRsManager::CreateObject(const RsTypeDescriptor*) {
  void* memory = MemNew(sizeof(QuadTileData), kMEMTAG_Terrain);
  if (memory == nullptr) return nullptr;
  // Counted only once the memory exists, so a failed creation leaves the count untouched.
  CountTileRenderCreated(kTileRenderQuad);
  return ::new (memory) QuadTileData();
}

void QuadTileRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  if (object == nullptr) return;
  // The size has to be taken before the destructor runs, since it is computed from the vertex
  // stream and the stored size.
  CountTileRenderDestroyed(kTileRenderQuad, GetMemorySize(object));
  static_cast<QuadTileData*>(object)->~QuadTileData();
  MemFree(object);
}

// A false return can leave the tile partly filled. Each piece is stored in the tile as soon as it
// is created, so FreeContents can still find and release it.
bool QuadTileRsManager::Read(EndianStream& in, RsCacheHelper& references, QuadTileData& tile) {
  FreeContents(tile);
  if (!in.ExpectU32(kQuadTileTag)) return false;
  tile.level = RsRef<LevelData>(references.ReadReference(in, RsTypeOf<LevelData>::Descriptor()));
  void* memory = MemNew(sizeof(QuadGeometry), kMEMTAG_Terrain);
  if (memory == nullptr) return false;
  tile.geometry = ::new (memory) QuadGeometry();
  // ReadByteArray never takes more than the block holds.
  in.ReadByteArray(tile.geometry->bytes);
  u32 entries = 0;
  if (in.GetFile().HasError() || in.ReadU32(entries) != 1) return false;
  const s64 left = in.GetFile().Remaining();
  // Refuses a count that the rest of the file cannot hold before any memory is reserved for it. If
  // an entry took 20 bytes and 100 were left, 5 entries would pass and 6 would fail. A negative
  // Remaining gives no bound to test against.
  if (left >= 0 && u64(entries) > u64(left) / sizeof(QuadGeometryEntry)) return false;
  tile.geometry->entries.SetCount(entries, true);
  // A failed allocation shows up as a count that differs from the one requested.
  if (tile.geometry->entries.Count() != entries) return false;
  const u32 entryBytes = entries * u32(sizeof(QuadGeometryEntry));
  if (entryBytes != 0 && in.Transfer(tile.geometry->entries.Data(), entryBytes) != entryBytes) return false;

  u32 hasVertices = 0;
  // The flag must be exactly 0 or 1; another value means the stream is not at the expected place.
  if (in.ReadU32(hasVertices) != 1 || hasVertices > 1) return false;
  GraphicsManager* graphics = GraphicsManager::Get();
  if (hasVertices != 0) {
    // The graphics manager is needed only when a buffer follows, so a tile without buffers can
    // load without one.
    if (graphics == nullptr) return false;
    tile.vertices = graphics->CreateVertexStream();
    if (tile.vertices == nullptr || !tile.vertices->Read(in)) return false;
  }
  u32 hasIndices = 0;
  if (in.ReadU32(hasIndices) != 1 || hasIndices > 1) return false;
  if (hasIndices != 0) {
    if (graphics == nullptr) return false;
    tile.indices = graphics->CreateIndexBuffer();
    if (tile.indices == nullptr || !tile.indices->Read(in)) return false;
  }
  // Finding the end tag here shows that the preceding blocks used up the number of bytes the
  // writer produced.
  return in.ExpectU32(kQuadEndTag) && !in.GetFile().HasError();
}

bool QuadTileRsManager::WriteCompiled(EndianStream& out, RsCacheHelper& references, const QuadTileData& tile) {
  // Stands in for missing geometry, so both counts are written as zero and the layout stays the
  // same. Reading that back creates an empty geometry object, not a null pointer.
  static const QuadGeometry kNone;
  const QuadGeometry& geometry = tile.geometry != nullptr ? *tile.geometry : kNone;
  bool ok = out.WriteU32(kQuadTileTag) == 1 && references.WriteReference(out, tile.level.Handle()) &&
            out.WriteU32(geometry.bytes.Count()) == 1 &&
            out.Transfer(const_cast<u8*>(geometry.bytes.Data()), geometry.bytes.Count()) == geometry.bytes.Count() &&
            out.WriteU32(geometry.entries.Count()) == 1;
  const u32 entryBytes = geometry.entries.Count() * u32(sizeof(QuadGeometryEntry));
  // Transfer takes a writable pointer, hence the const_cast. Each step is joined with `ok &&`, so
  // nothing more is written after the first failure.
  ok = ok && out.Transfer(const_cast<QuadGeometryEntry*>(geometry.entries.Data()), entryBytes) == entryBytes;
  ok = ok && out.WriteU32(tile.vertices != nullptr ? 1 : 0) == 1 && (tile.vertices == nullptr || tile.vertices->Write(out));
  ok = ok && out.WriteU32(tile.indices != nullptr ? 1 : 0) == 1 && (tile.indices == nullptr || tile.indices->Write(out));
  return ok && out.WriteU32(kQuadEndTag) == 1;
}

void* QuadTileRsManager::Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8*, MemFile*,
                                   Array<MemFile*>& mainFiles, File*) {
  u32 length = 0;
  auto* tile = ReadCompiledTile<QuadTileData>(*this, helper, descriptor, mainFiles, &length);
  // Kept for GetMemorySize, which uses it as the lower limit of the tile's content size.
  if (tile != nullptr) tile->storedSize = length;
  return tile;
}

bool QuadTileRsManager::Write(RsCacheHelper& helper, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8*,
                              File*, File* mainFile) {
  return WriteCompiledTile<QuadTileData, QuadTileRsManager>(helper, object, mainFile, kMEMTAG_Terrain);
}

void QuadTileRsManager::LayoutSegments(const u8*, u32 mainSize, Array<RsLoadSegment>& segments) {
  // The all-ones size yields no segment at all, unlike a size of zero.
  if (mainSize == u32(-1)) return;
  // An empty main file still gets a 16-byte block, so its segment has a valid base while its
  // recorded size stays 0.
  void* block = MemAlloc(mainSize != 0 ? mainSize : 16, 16, kMEMTAG_Terrain);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return;
  }
  segments.PushBack(RsLoadSegment{static_cast<u8*>(block), 0, mainSize});
}

void QuadTileRsManager::FreeSegments(Array<RsLoadSegment>& segments) {
  for (RsLoadSegment& segment : segments) {
    if (segment.base != nullptr) MemFree(segment.base);
    // Clearing the base prevents a second free if the same list is passed in again.
    segment.base = nullptr;
  }
}

u32 QuadTileRsManager::GetMemorySize(const void* object) {
  if (object == nullptr) return 0;
  const auto& tile = *static_cast<const QuadTileData*>(object);
  // Summed in 64 bits so that large parts cannot wrap before the final clamp.
  u64 a = 0;
  if (tile.vertices != nullptr) {
    const VertexFormat* format = GetVertexFormat(tile.vertices->Format());
    const u64 elements = format != nullptr ? format->Elements().Count() : 0;
    a = 16 * elements + VertexBufferBytes(*tile.vertices) + 20;
  }
  // Takes the larger of the vertex estimate and the stored size. Four elements and 100 vertices of
  // 32 bytes give 64 + 3200 + 20 = 3284: a stored size of 5000 results in 5068, one of 2000 in
  // 3352.
  const u64 size = 68 + (a > tile.storedSize ? a : u64(tile.storedSize));
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(size);
}

void RegisterQuadTileDataTypes() {
  static bool registered = false;
  // Later calls return here, so the descriptor is registered only once.
  if (registered) return;
  registered = true;
  // Called for their side effect: the attribute list and type record are requested before the
  // descriptor is registered, and the results are not needed here.
  QuadTileRsManager::QuadTileTxtData::GetAttributes();
  QuadTileRsManager::MungeParams::GetStaticType();
  Rs_DescriptorRegistry::Register(&g_quadDescriptor, nullptr, nullptr, nullptr);
}
