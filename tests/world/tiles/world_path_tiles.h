// Path tiles for the world tests: the bytes of a tile without blocks (the
// navigation tests' TileSource), loaded into a row of its own, so that a
// terrain tile has real path data to place, attach and take out again.
#pragma once

#include <string>
#include <vector>

#include "core/containers/rs_ref.h"
#include "nav/path_tile_data.h"
#include "nav/tile_nav_data.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/nav/path_tile_fixtures.h"

namespace worldtest {

inline std::string EmptyPathTileBytes(u32 uniqueId = 0) {
  TileSource source;
  source.uniqueId = uniqueId;
  const std::vector<u8> bytes = source.Build();
  return std::string(bytes.begin(), bytes.end());
}

// A loaded path tile in an external row; its TileNavData knows the row,
// as one the resource system loads does.
inline RsRef<PathTileData> AddEmptyPathTile(Rs_InstanceMgr& table, u32 uniqueId = 0) {
  RegisterPathTileDataType();
  const std::string bytes = EmptyPathTileBytes(uniqueId);
  MemReader reader(bytes.data(), s32(bytes.size()));
  EndianStream in(reader, false);
  RsCacheHelper loader(RsRef<PathTileData>().Handle());
  PathTileData* data = PathTileManager::Load(in, loader);
  if (data == nullptr) return RsRef<PathTileData>();
  const RsRef<PathTileData> ref = RsRef<PathTileData>::FromRow(table.AddExternalInstance(PathTileDataDescriptor(), data));
  data->navData->ownRef = ref;
  return ref;
}

}  // namespace worldtest
