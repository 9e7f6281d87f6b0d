// TileData: the resource that names everything one terrain tile needs (its
// placed and visual objects, terrain and static collision shapes,
// heightfield, surface-material map, path data and scatter data), stored as
// attribute text ("TileData", extension "Tile").
//
// A TileData is a plain record without dispatch table: the level data keeps
// bit copies of whole records in its aggregate tables. Its references are
// plain 32-bit handles, so a copy never counts a resource; whoever keeps
// the resources alive pins them through the handles.
//
// Ownership: the resource system owns each loaded TileData (RsObjectManager,
// memory tag Game Rsrc). Threads: loaded where the resource system builds
// text objects, read afterwards. Failures: the text reader counts its
// errors in the stream; a failed load yields no object.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"

class Attribute;
class InputDataStream;
class OutputDataStream;
class AmbTileData;
class RndTileData;
class PathTileData;
class PhysicalSurfaceMap;
class Texture;
struct CollisionShape;
struct Heightfield;
struct ObjectData;
struct RsTypeDescriptor;

struct TileData {
  static constexpr const char* kTypeName = "TileData";

  // The members of the data's names; the types are qualified because some
  // members are named after their types.
  vec3 Scale{0, 0, 0};
  vec3 Center{0, 0, 0};
  vec2 Index{0, 0};
  RsRef<::Heightfield> NCollision;
  RsRef<::Heightfield> SCollision;
  RsRef<::Heightfield> ECollision;
  RsRef<::Heightfield> WCollision;
  RsRef<::Heightfield> NWCollision;
  RsRef<::Heightfield> NECollision;
  RsRef<::Heightfield> SWCollision;
  RsRef<::Heightfield> SECollision;
  RsRef<ObjectData> PlacedObjects;
  RsRef<ObjectData> VisualObjects;
  RsRef<CollisionShape> TerrainShape;
  RsRef<CollisionShape> StaticShape;
  RsRef<::PathTileData> PathTileData;
  RsRef<::AmbTileData> AmbTileData;
  RsRef<::RndTileData> RndTileData;
  RsRef<PhysicalSurfaceMap> PhysicsMaterial;
  RsRef<::Heightfield> Heightfield;
  RsRef<Texture> PaintedPathValidity;

  static Array<Attribute*>* GetAttributes();
};

template <>
struct RsTypeOf<TileData> {
  static RsTypeDescriptor* Descriptor();
};

// The type name and attribute block of a TileData; a missing one is the
// stream's end-of-value mark.
void WriteTileDataText(const void* object, OutputDataStream& stream);
// Reads into *object when it is given; otherwise yields none for a null
// value and else a new TileData (memory tag Object).
void ReadTileDataText(void** object, InputDataStream& stream);

// The loaded tile data of a handle, loading it with the blocking priority
// when needed; null for an invalid handle or a failed load.
TileData* GetTileData(RsRef<TileData> handle);

// Registers the type "TileData" ("Tile", "TerrainTile Data") and gives the
// path tile texts their references to tiles, placed objects, heightfields
// and textures (nav/path_tile_text.h); a second call does nothing.
void RegisterTileDataType();
