/*
 * Forwards registration to the ambient, terrain and quad tile types, and keeps the running totals
 * behind the closing report. Counting adds to separate atomics without a lock, and
 * GetTileRenderCounts loads them one by one, so a report taken during counting can mix slightly
 * different moments.
 */
#include <atomic>

#include "render/environment/amb_tile_data.h"
#include "render/environment/quad_tile_data.h"
#include "render/environment/rnd_tile_data.h"
#include "render/environment/tile_render_refs.h"

void RegisterTileRenderTypes() {
  RegisterAmbientMeshTypes();
  RegisterRndTileDataTypes();
  RegisterQuadTileDataTypes();
}

namespace {

std::atomic<u32> g_created[kTileRenderKinds];
std::atomic<u32> g_destroyed[kTileRenderKinds];
std::atomic<u64> g_destroyedBytes[kTileRenderKinds];
std::atomic<u32> g_largestBytes[kTileRenderKinds];
std::atomic<u32> g_buffersReturned{0};

}  // namespace

TileRenderCounts GetTileRenderCounts() {
  TileRenderCounts counts;
  for (u32 kind = 0; kind < kTileRenderKinds; ++kind) {
    counts.created[kind] = g_created[kind].load();
    counts.destroyed[kind] = g_destroyed[kind].load();
    counts.destroyedBytes[kind] = g_destroyedBytes[kind].load();
    counts.largestBytes[kind] = g_largestBytes[kind].load();
  }
  counts.buffersReturned = g_buffersReturned.load();
  return counts;
}

void CountTileRenderCreated(TileRenderKind kind) {
  if (kind < kTileRenderKinds) ++g_created[kind];
}

void CountTileRenderDestroyed(TileRenderKind kind, u32 memoryEstimate) {
  if (kind >= kTileRenderKinds) return;
  ++g_destroyed[kind];
  g_destroyedBytes[kind] += memoryEstimate;
  u32 largest = g_largestBytes[kind].load();
  // A failed exchange reloads largest, so the loop ends once the stored maximum is big enough:
  // offering 500 over 300 gives way if another thread stores 600 first.
  while (memoryEstimate > largest && !g_largestBytes[kind].compare_exchange_weak(largest, memoryEstimate)) {
  }
}

void CountTileRenderBufferReturned() { ++g_buffersReturned; }
