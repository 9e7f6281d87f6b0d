/*
 * Describes three records to the text format by field offset and name, so that their texts need no
 * parsing code of their own. Each table function fills a list, and the matching GetAttributes
 * passes that function to ClassAttributeList. Field types known to navigation are added directly,
 * while the others go through AddPathTextReference and depend on the installed maker.
 */
#include "nav/path_tile_text.h"

#include "nav/nav_resource_refs.h"
#include "nav/path_tile_data.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/collision_shape.h"

namespace {

// Pairs a field's offset with its name in the text, so that the nine tile fields can be added in
// one loop. The names are part of the text form: renaming one changes what is written and
// recognised.
struct NamedTile {
  s32 offset;
  const char* name;
};

// The navigation data, tile vector, sample counts, terrain shape and heightfield are not listed,
// so the text form does not carry them. A new object read from text keeps their defaults, such as
// a null navData.
void PathTileDataTable(Array<Attribute*>& list) {
  using T = PathTileData;
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(T, UniqueID), "UniqueID");
  AddReferenceAttribute<Pair<s32>>(list, KW_ATTRIBUTE_OFFSET(T, TileCoord), "TileCoord");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(T, InteriorTile), "InteriorTile");
  const NamedTile tiles[] = {
      {KW_ATTRIBUTE_OFFSET(T, NTile), "NTile"},   {KW_ATTRIBUTE_OFFSET(T, NETile), "NETile"},
      {KW_ATTRIBUTE_OFFSET(T, NWTile), "NWTile"}, {KW_ATTRIBUTE_OFFSET(T, ETile), "ETile"},
      {KW_ATTRIBUTE_OFFSET(T, WTile), "WTile"},   {KW_ATTRIBUTE_OFFSET(T, STile), "STile"},
      {KW_ATTRIBUTE_OFFSET(T, SETile), "SETile"}, {KW_ATTRIBUTE_OFFSET(T, SWTile), "SWTile"},
      {KW_ATTRIBUTE_OFFSET(T, CenterTile), "CenterTile"},
  };
  for (const NamedTile& tile : tiles) AddPathTextReference(list, PathTextReference::kTileData, tile.offset, tile.name);
  AddPathTextReference(list, PathTextReference::kObjectData, KW_ATTRIBUTE_OFFSET(T, GlobalObjects), "GlobalObjects");
}

// Without a maker this list holds only the terrain shape, the one reference of the three that is
// added directly.
void TileDataLiteTable(Array<Attribute*>& list) {
  using T = TileDataLite;
  AddReferenceAttribute<RsRef<CollisionShape>>(list, KW_ATTRIBUTE_OFFSET(T, TerrainShape), "TerrainShape");
  AddPathTextReference(list, PathTextReference::kHeightfield, KW_ATTRIBUTE_OFFSET(T, Heightfield), "Heightfield");
  AddPathTextReference(list, PathTextReference::kTexture, KW_ATTRIBUTE_OFFSET(T, PaintedPathValidity),
                   "PaintedPathValidity");
}

void PathInputTable(Array<Attribute*>& list) {
  using T = PathInput;
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(T, InteriorTile), "InteriorTile");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(T, Scale), "Scale");
  AddReferenceAttribute<Pair<s32>>(list, KW_ATTRIBUTE_OFFSET(T, TileCoord), "TileCoord");
  AddPathTextReference(list, PathTextReference::kObjectData, KW_ATTRIBUTE_OFFSET(T, PathObjects), "PathObjects");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(T, WaterPlaneHeight), "WaterPlaneHeight");
  const NamedTile tiles[] = {
      {KW_ATTRIBUTE_OFFSET(T, NTile), "NTile"},   {KW_ATTRIBUTE_OFFSET(T, NETile), "NETile"},
      {KW_ATTRIBUTE_OFFSET(T, NWTile), "NWTile"}, {KW_ATTRIBUTE_OFFSET(T, ETile), "ETile"},
      {KW_ATTRIBUTE_OFFSET(T, WTile), "WTile"},   {KW_ATTRIBUTE_OFFSET(T, STile), "STile"},
      {KW_ATTRIBUTE_OFFSET(T, SETile), "SETile"}, {KW_ATTRIBUTE_OFFSET(T, SWTile), "SWTile"},
      {KW_ATTRIBUTE_OFFSET(T, CenterTile), "CenterTile"},
  };
  // Here each tile is a whole TileDataLite stored inside the PathInput, not a reference to a tile
  // row as in PathTileData. The offset therefore points at the embedded record, and no maker is
  // needed for the tile itself.
  for (const NamedTile& tile : tiles) AddReferenceAttribute<TileDataLite>(list, tile.offset, tile.name);
}

}  // namespace

// RegisterPathTileDataType hands this function to the registry, so the resource type has its
// attributes even though its text converters are null.
Array<Attribute*>* PathTileData::GetAttributes() { return ClassAttributeList<PathTileData>(&PathTileDataTable); }
Array<Attribute*>* TileDataLite::GetAttributes() { return ClassAttributeList<TileDataLite>(&TileDataLiteTable); }
Array<Attribute*>* PathInput::GetAttributes() { return ClassAttributeList<PathInput>(&PathInputTable); }

// The pointer is untyped and must really be a PathTileData, because the attributes reach its
// fields by offset.
void WritePathTileDataText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<PathTileData>(object, stream);
}
void ReadPathTileDataText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<PathTileData>(object, stream);
}
