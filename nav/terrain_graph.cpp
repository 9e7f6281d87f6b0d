/*
 * Creates, links and releases terrain patches, wrapping each change of activation in a rebuild
 * bracket of the high-level graph. The caller fills a patch's neighbour links before activating
 * it; activation adds the links back from active neighbours, and deactivation clears both sides.
 * Each step is recorded in one shared log, beside a count of live patches.
 */
#include "nav/terrain_graph.h"

#include <cstdio>

const s32 kNavPatchDirections[kNavPatchDirectionCount][2] = {{0, -1}, {1, -1}, {1, 0},  {1, 1},
                                                             {0, 1},  {-1, 1}, {-1, 0}, {-1, -1}};

namespace {

std::vector<std::string> g_terrainGraphLog;
u32 g_terrainPatchCount = 0;

// Opens a rebuild bracket for the scope of a change unless one is open.
class TerrainRebuildScope {
public:
  TerrainRebuildScope() : m_opened(!HighLevelGraph::IsRebuilding()) {
    if (m_opened) HighLevelGraph::BeginRebuild();
  }
  ~TerrainRebuildScope() {
    if (m_opened) HighLevelGraph::EndRebuild();
  }

private:
  // True only if this scope opened the bracket, so a change made inside a caller's bracket leaves
  // the closing to the caller.
  bool m_opened;
};

}  // namespace

TerrainGraphPatch* CreateTerrainPatch(RsRef<PathTileData> pathData, const vec3& origin) {
  auto* patch = new TerrainGraphPatch();
  patch->pathData = pathData;
  patch->origin = origin;
  ++g_terrainPatchCount;
  char line[96];
  std::snprintf(line, sizeof(line), "create (%g, %g, %g)", origin.x, origin.y, origin.z);
  g_terrainGraphLog.push_back(line);
  return patch;
}

void ReleaseTerrainPatch(TerrainGraphPatch* patch) {
  if (patch == nullptr) return;
  // Comes before the delete so that linked neighbours drop their pointers to this patch.
  if (patch->active) DeactivateTerrainPatch(patch);
  g_terrainGraphLog.push_back("release");
  --g_terrainPatchCount;
  delete patch;
}

void ActivateTerrainPatch(TerrainGraphPatch* patch) {
  if (patch == nullptr || patch->active) return;
  TerrainRebuildScope rebuild;
  patch->active = true;
  for (s32 d = 0; d < kNavPatchDirectionCount; ++d) {
    TerrainGraphPatch* neighbour = patch->neighbours[d];
    // The opposite direction is four steps on: 1, which is (1, -1), answers to 5, which is (-1,
    // 1).
    if (neighbour != nullptr && neighbour->active) neighbour->neighbours[(d + 4) % kNavPatchDirectionCount] = patch;
  }
  g_terrainGraphLog.push_back("activate");
}

void DeactivateTerrainPatch(TerrainGraphPatch* patch) {
  if (patch == nullptr || !patch->active) return;
  TerrainRebuildScope rebuild;
  for (s32 d = 0; d < kNavPatchDirectionCount; ++d) {
    TerrainGraphPatch* neighbour = patch->neighbours[d];
    const s32 back = (d + 4) % kNavPatchDirectionCount;
    // A back link that names another patch by now is left alone.
    if (neighbour != nullptr && neighbour->neighbours[back] == patch) neighbour->neighbours[back] = nullptr;
    patch->neighbours[d] = nullptr;
  }
  patch->active = false;
  g_terrainGraphLog.push_back("deactivate");
}

const std::vector<std::string>& GetTerrainGraphLog() { return g_terrainGraphLog; }

void ClearTerrainGraphLog() { g_terrainGraphLog.clear(); }

u32 GetLiveTerrainPatchCount() { return g_terrainPatchCount; }
