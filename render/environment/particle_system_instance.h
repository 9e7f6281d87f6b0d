// ParticleSystemInstance: one running particle system as the particle
// manager sees it: its data reference, state (1-5, 5 finished), flags,
// visual type, the two idle words, its sort key, bounds and chain links,
// and the back end's operations on it.
//
// The particle back end (emitters, particles, render data) is not built
// yet: these operations are recording stand-ins. An instance counts its
// updates and render requests and keeps what it was last given, so that
// the scheduling around it can be watched; a test or a later back end
// sets its state to finish it.
//
// Ownership: the particle manager creates and destroys instances.
// Threads: the game thread, except UpdateEmitter and RequestRender, which
// the manager's worker jobs call, each instance from one job at a time.
// Failures: none.
#pragma once

#include <atomic>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/types.h"
#include "render/environment/particle_system_data.h"

class SceneFrame;

// The random table a particle job hands the back end.
struct ParticleRandomTable {
  const f32* values = nullptr;
  u32 size = 0;
  u32 start = 0;
};

class ParticleSystemInstance {
public:
  enum : u32 {
    kFlagReleased = 0x80,
    kFlagChained = 0x100,
    kFlagNotDrawn = 0x10000,
    kFlagParked = 0x20000,
  };
  enum : u8 { kStateFinished = 5 };

  ParticleSystemInstance() = default;
  ParticleSystemInstance(const ParticleSystemInstance&) = delete;
  ParticleSystemInstance& operator=(const ParticleSystemInstance&) = delete;

  // Starts a created instance for its effect at a transform.
  void Init(RsRef<ParticleSystemData> reference, const mat4& transform);
  // Advances its timers; true when it must be updated this step.
  bool NeedsUpdate(const vec3& cameraPosition, f32 dt);
  // Culls it for a frame; true when it is drawn.
  bool RequestRender(const vec3& cameraPosition);
  void AddRenderSnapshot(SceneFrame& frame);
  // Keeps the current bounds and transform as the previous ones.
  void StorePreviousTransform();
  // Frees what it holds before it is deleted.
  void Release();

  RsRef<ParticleSystemData> data;
  u8 state = 1;
  u8 mode = 2;
  u8 visualType = 6;
  u32 flags = 0;
  u32 idle[2] = {0, 1};
  u32 sortKey = 0;
  s32 world = 0;
  Box3 bounds;
  Box3 previousBounds;
  mat4 transform = mat4::Identity();
  mat4 previousTransform = mat4::Identity();
  ParticleSystemInstance* next = nullptr;
  ParticleSystemInstance* previous = nullptr;
  // Answers the stand-ins give.
  bool wantsUpdate = true;
  bool drawn = true;
  // What the stand-ins recorded.
  std::atomic<u32> updates{0};
  std::atomic<u32> renderRequests{0};
  u32 snapshots = 0;
  f32 lastDt = 0.0f;
  u32 lastRandomStart = 0;
  bool released = false;
};

// The back end's update of one system's emitters and particles.
void UpdateEmitter(ParticleSystemInstance& instance, const ParticleSystemData* data, f32 dt,
                   const ParticleRandomTable& random);
// Work the stand-in update does for each system after recording it (none
// by default; benchmarks give it a fixed amount); null removes it.
using ParticleUpdateWork = void (*)(ParticleSystemInstance& instance, f32 dt);
void SetParticleUpdateWork(ParticleUpdateWork work);

// The back end's own tables, shared by every system.
namespace Particles {

constexpr u32 kRandomTableSize = 136;

// A generator output as a value in [0, 1): Random::ToUnit, with the
// largest outputs, which round up to 1 in single precision, kept below it.
f32 UnitBelowOne(u32 value);

// Fills the table of 136 values in [-1, 1) from the process-wide
// generator (the particle manager calls it once at start-up).
void InitRandomTable();
const f32* GetRandomTable();

// The tiles particles collide with: the (2r + 1) x (2r + 1) tiles around
// the player's tile, r being the tile manager's active radius, row by row
// from the lowest column and row.
struct CollisionTile {
  s32 column;
  s32 row;
};
void ClearTileTable();
void FillTileTable(s32 column, s32 row, s32 radius);
const Array<CollisionTile>& GetTileTable();
// Frees the table's storage (at shutdown).
void FreeTileTable();

}  // namespace Particles
