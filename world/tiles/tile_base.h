// TileBase: the object scope of one tile of a level's ground. It reaches
// the level's data through its owner, knows its TileData and the tile's
// size (the extent: x, height scale, z; zero until a derived tile sets it)
// and holds the tile's path data in the world grid (its TileNavData,
// nav/tile_nav_data.h; owned by the tile's PathTileData resource).
//
// The scope instantiates the TileData's placed objects (none without a
// TileData) and is unnamed until a derived tile names it.
//
// Ownership: the tile manager owns tiles; a tile borrows its owner, the
// level data and the TileData, which outlive it. Threads: the main thread.
// Failures: none reported.
#pragma once

#include "core/math/vector.h"
#include "world/scope/object_scope.h"

class Level;
class LevelData;
struct TileNavData;
struct TileData;

class TileBase : public ObjectScope {
public:
  static constexpr const char* kTypeName = "TileBase";
  // "TileBase": parent ObjectScope, no factory, tag 41 "Object".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  TileBase(Level* owner, const LevelData* levelData, TileData* tileData);

  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  const vec3& GetExtent() const { return m_extent; }
  Level* GetOwner() const { return m_owner; }
  const LevelData* GetLevelData() const { return m_levelData; }
  TileData* GetTileData() const { return m_tileData; }
  // A game-state switch gives the tile another record: the scope's data
  // becomes its placed objects (the null handle without a record).
  void SetTileData(TileData* tileData);
  // The tile's path data while it is registered in the world grid.
  TileNavData* GetNavPatch() const { return m_navPatch; }

protected:
  vec3 m_extent;
  Level* m_owner;
  const LevelData* m_levelData;
  TileData* m_tileData;
  TileNavData* m_navPatch = nullptr;
};
