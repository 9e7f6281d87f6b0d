#include "world/tiles/tile_data.h"

#include <cstring>

#include "camera/camera_settings.h"
#include "core/text/string.h"
#include "core/text/text_output_data_stream.h"
#include "nav/nav_resource_refs.h"
#include "nav/path_tile_text.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/collision_shape.h"
#include "render/device/texture_ref.h"
#include "render/environment/tile_render_refs.h"
#include "resource/files/file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "world/objects/object_data.h"
#include "world/surface/physical_surface_map.h"
#include "world/tiles/heightfield.h"

namespace {

void WriteCompiledTileDataText(const void* object, OutputDataStream& stream);

// The compiled form (a pack's or a cache's) is the text form, except that
// it keeps the scatter and render data references a tile names: the text
// writer leaves them out, as the editor's text must, but a packed tile
// without them would bring in no render data.
class TileDataManager final : public RsObjectManager<TileData> {
public:
  // The layout of every text type's compiled form: a byte count in the
  // machine's order (little-endian here), then the text after the integer 1.
  bool Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8* outParams, File*,
             File* mainFile) override {
    if (outParams != nullptr) std::memset(outParams, 0, 4);
    if (mainFile == nullptr) return false;
    TextOutputDataStream stream;
    stream.WriteS32(1);
    WriteCompiledTileDataText(object, stream);
    const String& text = stream.CopyText();
    const u32 count = text.Length();
    if (mainFile->Write(&count, 4) != 4) return false;
    return count == 0 || mainFile->Write(text.CStr(), count) == s32(count);
  }
};

TileDataManager g_tileDataManager;

// The record's size in the stored layout: three vectors (32 bytes) and
// eighteen 32-bit handles. It seeds the type hash of every tile name.
constexpr u32 kTileDataObjectSize = 104;

RsTypeDescriptor g_tileDataDescriptor{"TileData", "Tile", "TerrainTile Data", kTileDataObjectSize, kRSC_World, 0, 0,
                                      kRSK_Text, &g_tileDataManager};

template <class T>
Attribute* AddTileAttribute(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

void DropTileFlags(Attribute* attribute, u32 flags) {
  if (attribute != nullptr) attribute->Flags &= ~flags;
}

void TileDataTable(Array<Attribute*>& list) {
  using T = TileData;
  AddTileAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(T, Scale), "Scale");
  AddTileAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(T, Index), "Index");
  AddTileAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(T, Center), "Center");
  AddTileAttribute<RsRef<PathTileData>>(list, KW_ATTRIBUTE_OFFSET(T, PathTileData), "PathTileData");
  // Scatter and render data are read but neither written nor offered to
  // the editor.
  DropTileFlags(AddTileAttribute<RsRef<AmbTileData>>(list, KW_ATTRIBUTE_OFFSET(T, AmbTileData), "AmbTileData"),
            kATTR_Saved | kATTR_Flag10);
  DropTileFlags(AddTileAttribute<RsRef<RndTileData>>(list, KW_ATTRIBUTE_OFFSET(T, RndTileData), "RndTileData"),
            kATTR_Saved | kATTR_Flag10);
  AddTileAttribute<RsRef<ObjectData>>(list, KW_ATTRIBUTE_OFFSET(T, PlacedObjects), "PlacedObjects");
  AddTileAttribute<RsRef<ObjectData>>(list, KW_ATTRIBUTE_OFFSET(T, VisualObjects), "VisualObjects");
  DropTileFlags(AddTileAttribute<RsRef<CollisionShape>>(list, KW_ATTRIBUTE_OFFSET(T, TerrainShape), "TerrainShape"),
            kATTR_Flag2);
  DropTileFlags(AddTileAttribute<RsRef<CollisionShape>>(list, KW_ATTRIBUTE_OFFSET(T, StaticShape), "StaticShape"),
            kATTR_Flag2);
  AddTileAttribute<RsRef<Heightfield>>(list, KW_ATTRIBUTE_OFFSET(T, Heightfield), "Heightfield");
  DropTileFlags(AddTileAttribute<RsRef<PhysicalSurfaceMap>>(list, KW_ATTRIBUTE_OFFSET(T, PhysicsMaterial),
                                                        "PhysicsMaterial"),
            kATTR_Flag2);
  // The compass heightfields and the painted validity are read, never
  // written.
  struct Compass {
    s32 offset;
    const char* name;
  };
  const Compass compass[] = {
      {KW_ATTRIBUTE_OFFSET(T, NCollision), "NCollision"},   {KW_ATTRIBUTE_OFFSET(T, SCollision), "SCollision"},
      {KW_ATTRIBUTE_OFFSET(T, ECollision), "ECollision"},   {KW_ATTRIBUTE_OFFSET(T, WCollision), "WCollision"},
      {KW_ATTRIBUTE_OFFSET(T, NWCollision), "NWCollision"}, {KW_ATTRIBUTE_OFFSET(T, NECollision), "NECollision"},
      {KW_ATTRIBUTE_OFFSET(T, SWCollision), "SWCollision"}, {KW_ATTRIBUTE_OFFSET(T, SECollision), "SECollision"},
  };
  for (const Compass& entry : compass)
    DropTileFlags(AddTileAttribute<RsRef<Heightfield>>(list, entry.offset, entry.name), kATTR_Saved);
  DropTileFlags(AddTileAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(T, PaintedPathValidity),
                                             "PaintedPathValidity"),
            kATTR_Saved);
}

// The references of path tile texts to the world's and the renderer's
// resource types.
Attribute* MakePathTextReference(PathTextReference type, s32 offset, const char* name) {
  switch (type) {
    case PathTextReference::kTileData:
      return new (kMEMTAG_Attribute) ReferenceAttribute<RsRef<TileData>>(offset, name);
    case PathTextReference::kObjectData:
      return new (kMEMTAG_Attribute) ReferenceAttribute<RsRef<ObjectData>>(offset, name);
    case PathTextReference::kHeightfield:
      return new (kMEMTAG_Attribute) ReferenceAttribute<RsRef<Heightfield>>(offset, name);
    case PathTextReference::kTexture:
      return new (kMEMTAG_Attribute) ReferenceAttribute<RsRef<Texture>>(offset, name);
  }
  return nullptr;
}

// The text form with the named scatter and render data references after
// the written attributes; a tile that names neither gives exactly its text
// form. The reader takes the keys wherever they stand.
void WriteCompiledTileDataText(const void* object, OutputDataStream& stream) {
  if (object == nullptr) {
    stream.WriteNull();
    return;
  }
  const TileData& tile = *static_cast<const TileData*>(object);
  const Array<Attribute*>& list = *TileData::GetAttributes();
  stream.BeginBlock(TypeIdentityOf<TileData>()->name);
  WriteAttributes(stream, &tile, list, kATTR_Saved);
  const struct {
    const char* name;
    bool named;
  } kept[] = {{"AmbTileData", tile.AmbTileData.IsValid()}, {"RndTileData", tile.RndTileData.IsValid()}};
  for (const auto& entry : kept) {
    const Attribute* attribute = entry.named ? FindAttribute(Name::Intern(entry.name), list) : nullptr;
    if (attribute == nullptr) continue;
    stream.WriteName(attribute->Name);
    stream.WriteToken(kTOKEN_Equals);
    attribute->WriteValue(&tile, stream);
  }
  stream.EndBlock();
}

}  // namespace

Array<Attribute*>* TileData::GetAttributes() { return ClassAttributeList<TileData>(&TileDataTable); }

RsTypeDescriptor* RsTypeOf<TileData>::Descriptor() { return &g_tileDataDescriptor; }

void WriteTileDataText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<TileData>(object, stream);
}
void ReadTileDataText(void** object, InputDataStream& stream) { ReadRecordResourceText<TileData>(object, stream); }

TileData* GetTileData(RsRef<TileData> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<TileData*>(
      GetResourceInstance(table, handle.Row(), &g_tileDataDescriptor, kRsPriority_Blocking, false, true, false));
}

void RegisterTileDataType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  SetPathTextReferenceMaker(&MakePathTextReference);
  Rs_DescriptorRegistry::Register(&g_tileDataDescriptor, &TileData::GetAttributes, &WriteTileDataText,
                                  &ReadTileDataText);
}
