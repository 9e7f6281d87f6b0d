// The text forms of path tiles: the reflected attributes of PathTileData
// (its identity, the tile's neighbours, its placed objects), TileDataLite
// (the three inputs of one tile: terrain shape, heightfield, painted
// validity texture) and PathInput (the source of one tile and its eight
// neighbours). Their texts are read and written; no path tile data is made
// from a PathInput here.
//
// Tiles, placed-object data, heightfields and textures are resource types
// of the world and the renderer, above navigation: the world installs the
// maker of their reference attributes (SetPathTextReferenceMaker) when it
// registers its types, before any of these lists is first asked for. A
// list built without a maker lacks those attributes.
//
// Threads: lists are built once, on first use; a maker is installed at
// start-up. Failures: as the attribute text format's.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

class Attribute;
class InputDataStream;
class OutputDataStream;
class Texture;
struct CollisionShape;
struct Heightfield;
struct ObjectData;
struct TileData;

// The reference attributes navigation cannot make itself.
enum class PathTextReference { kTileData, kObjectData, kHeightfield, kTexture };
// A new attribute (tag 43) for an RsRef of `type` at `offset` under `name`.
using PathTextReferenceMaker = Attribute* (*)(PathTextReference type, s32 offset, const char* name);
void SetPathTextReferenceMaker(PathTextReferenceMaker maker);
// Appends such an attribute made by the installed maker (nothing without
// one).
void AddPathTextReference(Array<Attribute*>& list, PathTextReference type, s32 offset, const char* name);

struct TileDataLite {
  static constexpr const char* kTypeName = "TileDataLite";

  RsRef<CollisionShape> TerrainShape;
  RsRef<::Heightfield> Heightfield;
  RsRef<Texture> PaintedPathValidity;

  static Array<Attribute*>* GetAttributes();
};

struct PathInput {
  static constexpr const char* kTypeName = "PathInput";

  bool InteriorTile = false;
  vec3 Scale;
  Pair<s32> TileCoord{0, 0};
  f32 WaterPlaneHeight = 0;
  RsRef<ObjectData> PathObjects;
  TileDataLite CenterTile;
  TileDataLite NTile, NETile, NWTile, ETile, WTile, STile, SETile, SWTile;

  static Array<Attribute*>* GetAttributes();
};

KW_TYPE_NAME(TileDataLite, "TileDataLite");
KW_TYPE_NAME(PathInput, "PathInput");

// The text form of a PathTileData: the type name and the attribute block;
// reading makes a new PathTileData (memory tag Object) when *object is
// null. Not the resource type's converters: its files are binary.
void WritePathTileDataText(const void* object, OutputDataStream& stream);
void ReadPathTileDataText(void** object, InputDataStream& stream);
