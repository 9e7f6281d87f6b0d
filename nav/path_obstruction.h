// Path obstructions: closed polygons on the ground plane that routes must
// not cross (hard) or should rather not cross (soft): a gate that closes,
// a barricade, a prop across a lane.
//
// They rebuild no graph. An applied obstruction overlays the entrance cost
// tables of the patches within 4 units of it: for each pair of entrances
// (and each entrance with its twin) whose straight segment comes within 4
// of its edges, a hard one makes the pair's entry -1 and a soft one
// max(current, 4 x base), an entry of -1 staying -1. While a patch has
// overlays its active table is its own copy of the base table; removing
// the last overlay makes the base table active again.
//
// The set registers obstructions at once but applies changes only in
// Update (each tick of the game world while the path service runs, and
// once when it stops): additions overlay the loaded patches, removals
// restore them; an obstruction unregistered before it was applied is only
// freed. Tiles placed later receive the applied ones through ApplyToTile;
// a tile's unloading clears its patches' overlays (ClearObstructions).
//
// Ownership: the set owns its obstructions; patches keep lists of the
// obstructions overlaying them and obstructions the handles of their
// patches. Threads: the simulation thread; path jobs read the active cost
// tables between updates. Failures: a stale handle is ignored.
#pragma once

#include <span>

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/math/vector.h"
#include "core/types.h"

class Patch;
class PathObstructionSet;
struct TileNavData;

// The distance an overlay reaches, and the soft factor.
constexpr f32 kObstructionReach = 4.0f;
constexpr s16 kSoftObstructionFactor = 4;

class PathObstruction {
public:
  PoolHandle handle;
  Array<vec3> points{kMEMTAG_HLG};
  // {x, z, dx, dz}: edge i from corner i to corner (i + 1) mod n.
  Array<vec4> edges{kMEMTAG_HLG};
  Array<u32> patches{kMEMTAG_HLG};
  // xmin, zmin, xmax, zmax of the corners.
  vec4 bounds;
  bool applied = false;
  bool hard = true;
  // Unregistered; freed at the next update.
  bool leaving = false;

  static void* operator new(size_t size);
  static void operator delete(void* block);
};

struct PatchCostOverlay {
  PathObstruction* obstruction = nullptr;
  u8 a = 0;
  u8 b = 0;
  // -1 hard, 4 soft.
  s16 factor = -1;
};

class PathObstructionSet {
public:
  PathObstructionSet() = default;
  ~PathObstructionSet();
  PathObstructionSet(const PathObstructionSet&) = delete;
  PathObstructionSet& operator=(const PathObstructionSet&) = delete;

  PoolHandle Register(const vec3* points, u32 count, bool hard);
  void Unregister(const PoolHandle& handle);
  void Update();
  void ApplyToTile(TileNavData* tile);
  // Whether an applied obstruction's edges come within `radius` of the
  // segment {x, z, dx, dz}.
  bool IsSegmentBlocked(const vec4& segment, f32 radius);
  // The same over the given obstructions only, passing over those that are
  // leaving.
  bool IsSegmentBlocked(const vec4& segment, f32 radius, std::span<const PoolHandle> handles) const;
  // Every applied obstruction whose bounds overlap the box (touching
  // counts).
  void CollectInBox(const vec4& box, Array<PathObstruction*>& out);

  PathObstruction* Resolve(const PoolHandle& handle) const;
  // Resolves and has not been unregistered.
  bool IsRegistered(const PoolHandle& handle) const;
  s32 LiveCount() const { return m_slots.LiveCount(); }
  u32 PendingAdditions() const { return m_additions.Count(); }

private:
  void Free(PathObstruction* obstruction);

  HandlePool m_slots{kMEMTAG_HLG};
  Array<PathObstruction*> m_additions{kMEMTAG_HLG};
  Array<PathObstruction*> m_removals{kMEMTAG_HLG};
  Array<PathObstruction*> m_deletions{kMEMTAG_HLG};
};

// The one set of the run.
PathObstructionSet& GetPathObstructionSet();

// Squared distance between two 2D segments {x, z, dx, dz} (0 when they
// cross); `onB` gets the point of b closest to a.
f32 SegmentDistanceSquared2D(const vec4& a, const vec4& b, vec2* onB = nullptr);
bool SegmentHitsObstruction(const vec4& box, const vec4& segment, const PathObstruction& obstruction, f32 radius,
                            bool aheadOnly);
// The smallest distance from the segment to an edge, never more than 4 (4
// when the bounds miss the box).
f32 DistanceToObstruction(const vec4& box, const vec4& segment, const PathObstruction& obstruction, bool aheadOnly);
