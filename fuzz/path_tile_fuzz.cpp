// libFuzzer target: path tiles over arbitrary bytes, loaded as the path
// tile manager loads them through a reference loader that resolves no
// name. Nothing may crash, hang, read past a buffer or leak; a tile that
// loads is placed, attached and asked for the blocks and cells under points
// over and around it, updated over a region, detached, written, and what it
// writes must load and write the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "fuzz/fuzz_bytes.h"
#include "nav/high_level_graph.h"
#include "nav/path_queries.h"
#include "nav/path_tile_data.h"
#include "nav/tile_nav_data.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/names/rs_cache_helper.h"

namespace {

void PathTileFuzzQuiet(void*, int, int, const char*) {}

PathTileData* PathTileFuzzLoad(const u8* bytes, u32 size) {
  MemReader reader(bytes, s32(size));
  EndianStream in(reader, false);
  RsCacheHelper loader(-16);
  return PathTileManager::Load(in, loader);
}

bool PathTileFuzzWrite(const PathTileData& data, Array<u8>& bytes) {
  ArrayWriter writer(bytes);
  EndianStream out(writer, false);
  RsCacheHelper references(-16);
  return data.WriteBinary(out, references);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&PathTileFuzzQuiet, nullptr);
    return true;
  }();
  (void)started;
  if (size > (1u << 20)) return 0;
  PathTileData* tile = PathTileFuzzLoad(data, u32(size));
  if (tile == nullptr) return 0;

  Array<u8> first(kMEMTAG_HLG);
  if (!PathTileFuzzWrite(*tile, first)) std::abort();

  // The only tile of a one-tile grid, at its slot for the queries.
  TileNavData& nav = *tile->navData;
  SetWorldGrid(vec3(f32(nav.sampleCountX), 0, f32(nav.sampleCountZ)), vec3(), 0, 0, 0, 0);
  const u32 slot = 16 * kWorldGridSide + 16;
  const u32 id = nav.uniqueId;
  HighLevelGraph::SetTileNavData(id < kWorldGridTiles ? id : slot, &nav);
  nav.Place(vec3(), 0, 0);
  nav.Attach();
  u32 seed = u32(size) * 2654435761u;
  auto next = [&seed](f32 range) {
    seed = seed * 1664525u + 1013904223u;
    return (f32(seed >> 8) / f32(1u << 24) * 1.5f - 0.25f) * range;
  };
  const f32 wide = f32(nav.blocksX * 32 + 1), deep = f32(nav.blocksZ * 32 + 1);
  for (u32 i = 0; i < 32; ++i) {
    const vec3 p(next(wide), next(8), next(deep));
    nav.PatchAtPoint(p);
    nav.FindBlockPatch(s32(next(f32(nav.blocksX + 2))), s32(next(f32(nav.blocksZ + 2))));
    Patch* patch = nullptr;
    u32 node = 0;
    nav.LocateCell(WorldCellZ(p.z), WorldCellX(p.x), p, &patch, &node);
    IsPositionPathable(p, 0.5f);
  }
  const vec4 box(next(wide), next(deep), next(wide) + 40, next(deep) + 40);
  nav.UpdatePathRegions(&box, 1);
  nav.Detach();
  HighLevelGraph::SetTileNavData(id < kWorldGridTiles ? id : slot, nullptr);

  PathTileData* again = PathTileFuzzLoad(first.Data(), first.Count());
  if (again == nullptr) std::abort();
  Array<u8> second(kMEMTAG_HLG);
  if (!PathTileFuzzWrite(*again, second) || !SameFuzzBytes(first, second)) std::abort();
  PathTileManager::Destroy(again);
  PathTileManager::Destroy(tile);
  return 0;
}
