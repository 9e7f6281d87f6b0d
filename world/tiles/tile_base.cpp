/*
 * Builds a tile's object scope from the placed objects its record names, and keeps scope and
 * record matched when the record changes.
 */
#include "world/tiles/tile_base.h"

#include "world/tiles/tile_data.h"

RTTIType* TileBase::GetStaticType() {
  return StaticTypeRecord<TileBase>(&ObjectScope::GetStaticType, nullptr, &TileBase::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* TileBase::GetAttributes() { return ObjectScope::GetAttributes(); }

TileBase::TileBase(Level* owner, const LevelData* levelData, TileData* tileData)
    : ObjectScope(tileData != nullptr ? tileData->PlacedObjects : RsRef<ObjectData>(), Name()),
      m_extent(0, 0, 0),
      m_owner(owner),
      m_levelData(levelData),
      m_tileData(tileData) {
  Type = GetStaticType();
}

// Both members change together; only the handle is exchanged here, nothing is spawned or removed.
void TileBase::SetTileData(TileData* tileData) {
  m_tileData = tileData;
  m_data = tileData != nullptr ? tileData->PlacedObjects : RsRef<ObjectData>();
}
