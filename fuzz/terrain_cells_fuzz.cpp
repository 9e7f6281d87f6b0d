// libFuzzer target: terrain cell bytes. The first 1024 bytes are the
// patch's cells (missing ones read as 0); the rest drive the points of
// direct-path traces. Nothing may crash, hang or read past a buffer; the
// checksum must not depend on when it is taken; clearance must leave
// blocked and hand-over cells as they were and give every other cell a
// class below 30; the cost image stays inside its pixels.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nav/terrain_cell_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  u8 cells[kTerrainGraphCells] = {};
  std::memcpy(cells, data, size < sizeof(cells) ? size : sizeof(cells));
  u8 before[kTerrainGraphCells];
  std::memcpy(before, cells, sizeof(cells));
  TerrainGraph::SetWorldGridOrigin(vec3());
  TerrainGraph graph(vec3(), cells, 0, 0);
  graph.SetCellPosition(0, 0);

  const u32 checksum = graph.GetChecksum();
  if (graph.GetChecksum() != checksum) std::abort();
  graph.ComputeClearance();
  for (u32 i = 0; i < kTerrainGraphCells; ++i) {
    const bool fixed = (before[i] & kTerrainClassMask) >= kTerrainBlocked || (before[i] & kTerrainHandOver) != 0;
    if (fixed && cells[i] != before[i]) std::abort();
    if (!fixed && ((cells[i] & kTerrainClassMask) >= kTerrainBlocked || (cells[i] & ~kTerrainClassMask) !=
                                                                            (before[i] & ~kTerrainClassMask)))
      std::abort();
  }
  graph.GetChecksum();
  for (u32 i = 0; i < kTerrainGraphCells; ++i) {
    s32 distance = 0;
    vec2 toward;
    graph.GetWallDistance(0, 0, 0, i, &distance, &toward);
    if (graph.GetClearanceAt(i, vec3()) < 0) std::abort();
    graph.HasClearance(0, 0, 0, f32(i % 5), i);
  }
  // Traces from byte pairs after the cells, each a point in or beside the patch.
  const uint8_t* rest = size > kTerrainGraphCells ? data + kTerrainGraphCells : nullptr;
  const size_t left = size > kTerrainGraphCells ? size - kTerrainGraphCells : 0;
  for (size_t i = 0; i + 4 <= left && i < 256; i += 4) {
    const vec3 from(f32(rest[i]) / 6.0f - 4.0f, 0, f32(rest[i + 1]) / 6.0f - 4.0f);
    const vec3 to(f32(rest[i + 2]) / 6.0f - 4.0f, 0, f32(rest[i + 3]) / 6.0f - 4.0f);
    s32 cost = 0;
    vec3 stop;
    graph.TraceDirectPath(from, to, nullptr, &cost, &stop);
  }
  // Points far off the grid, and none at all.
  const vec3 far[] = {vec3(3e38f, 0, -3e38f), vec3(-2.2e9f, 0, 2.2e9f), vec3(NAN, 0, 1)};
  for (const vec3& p : far) {
    s32 cost = 0;
    vec3 stop;
    graph.TraceDirectPath(vec3(1.5f, 0, 1.5f), p, nullptr, &cost, &stop);
    graph.TraceDirectPath(p, vec3(1.5f, 0, 1.5f), nullptr, &cost, &stop);
    graph.GetNodeAt(p);
  }
  std::vector<u32> image(40 * 40, 0);
  graph.WriteCostImage(image.data(), 40 * 4, 40, 40);
  graph.ResetClearance();
  graph.RemoveIsolatedCells();
  graph.BuildCells(0.5f);
  graph.CountWalkableCells();
  return 0;
}
