// ParticleSystemInstance: one running copy of a particle system resource,
// placed in the world by an effect through the particle manager
// (render/scene/particles/particle_manager.h): its locked data, state,
// capacity and live particles, emitter transforms with their previous
// values, emitter age and duration, the particle record block, its random
// factors, fades and sort key.
//
// Lifecycle: construction, Start (state kPSS_Idle), the owner requests
// kPSS_Emitting through PendingState; limited systems are released once
// their last particle could have died, infinite ones run until the owner
// stops them, bursts emit once and are released when empty. kPSS_Kill
// releases at the next pre-update; the manager destroys released ones.
//
// Random sources: ParticleRandomTable (136 values in [-1, 1), read by each
// particle at its random index), the manager's ring of 16384 values in
// [0, 1) read through a cursor each update task owns, and the instance's
// own generator. Particles are outside the deterministic simulation: they
// draw from the time stamp counter and never from a world's generator.
//
// Threads: Start, SetTransform, PreUpdate, UpdateVisibility and
// RequestTextures on the game thread; UpdateEmitter on one worker at a
// time, whose writes the game thread reads only after waiting for the
// task. Failures: a data reference that cannot be locked leaves Data null
// and the instance does nothing; a failed record allocation leaves no
// buffer and capacity 0 (the out-of-memory handler runs).
#pragma once

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/types.h"
#include "render/environment/particle_system_data.h"

class PerlinNoise;
class SceneFrame;
class Spline;
struct Frustum;

enum ParticleSystemState : s32 {
  kPSS_Emitting = 0,
  kPSS_Stopped = 1,
  kPSS_Finished = 2,
  kPSS_Idle = 3,
  kPSS_Kill = 4,
  kPSS_Released = 5,
};

// One particle: position relative to the emitter, age, velocity, rotation,
// the two sizes, the random index (only its low 7 bits pick table entries)
// and 1 / lifetime.
struct alignas(16) ParticleRecord {
  vec3 position;
  f32 age;
  vec3 velocity;
  f32 rotation;
  f32 sizeX;
  f32 sizeY;
  u32 randomIndex;
  f32 inverseLifetime;
};
// A ribbon particle: the same, then its unit up vector and a spare word.
struct alignas(16) RibbonParticleRecord : ParticleRecord {
  vec3 up;
  f32 spare;
};
static_assert(sizeof(ParticleRecord) == 48, "particle records are twelve words");
static_assert(sizeof(RibbonParticleRecord) == 64, "ribbon particle records are sixteen words");

// The 136 values in [-1, 1) every particle reads at (random index & 0x7F)
// + k; the 8 past 127 keep k up to 8 in range.
struct ParticleRandomTable {
  static constexpr u32 kSize = 136;
  f32 values[kSize];

  f32 Entry(u32 randomIndex, u32 k) const { return values[(randomIndex & 0x7Fu) + k]; }
};
// Fills the table with 2 (n / 2^32) - 1 of successive draws n.
void FillParticleRandomTable(ParticleRandomTable& table, class Random& generator);
// The table every particle reads (filled when the manager is made).
ParticleRandomTable& GetParticleRandomTable();

// An update task's cursor into the ring of 16384 values in [0, 1).
struct ParticleRandomRing {
  static constexpr u32 kSize = 16384;
  const f32* ring = nullptr;
  u32 size = kSize;
  u32 index = 0;

  f32 Next() {
    const f32 value = ring[index];
    index = (index + 1) & (kSize - 1);
    return value;
  }
};

// One model-space joint of a pose copy.
struct ParticleJoint {
  quat rotation = quat::Identity();
  vec3 translation;
  s32 parent = -1;
};

// The skeletons skeleton and ragdoll emitters read: an entity's joint
// count and its current pose in model space. Unless another is installed
// (tests), the world's entities answer: the pose of the entity's skeleton,
// or of the top-most skeleton when skeletons hang on one another.
class ParticleSkeletonSource {
public:
  virtual ~ParticleSkeletonSource() = default;
  // The entity's joint count, or -1 when it no longer resolves (0 when it
  // has no skeleton).
  virtual s32 GetJointCount(s32 entity) const = 0;
  // Writes up to `count` joints of its current pose in model space (stale
  // model transforms brought up to date first) and returns how many.
  virtual u32 CopyPose(s32 entity, ParticleJoint* out, u32 count) const = 0;

  // The installed source, else the entities' own.
  static const ParticleSkeletonSource* Get();
  // Null restores the entities' own.
  static void Install(const ParticleSkeletonSource* source) { s_installed = source; }

private:
  static inline const ParticleSkeletonSource* s_installed = nullptr;
};

// The fade ranges a system takes for the negative components of its
// DistanceCull and FarCullRange: the particle renderer hands over its
// visual type definitions' ranges when it is made. Before that they are
// those of a row the definitions leave unnamed.
struct ParticleFadeDefaults {
  vec2 distance{10000.0f, 20000.0f};
  vec2 size{0.0f, 0.0f};
};
void SetParticleFadeDefaults(const ParticleFadeDefaults& defaults);
const ParticleFadeDefaults& GetParticleFadeDefaults();

// The caller's occlusion tests of a system's bounds (a frame's visibility
// regions and its occluders); either may be absent. A test answers true
// when it rejects the box.
struct ParticleOcclusionTests {
  using Test = bool (*)(const void* context, const Box3& box);
  Test tests[2] = {nullptr, nullptr};
  const void* context = nullptr;

  bool Rejects(const Box3& box) const {
    for (Test test : tests)
      if (test != nullptr && test(context, box)) return true;
    return false;
  }
};

// One ragdoll bone capsule as the instance emits from it.
struct RagdollSurface {
  vec3 start;
  vec3 end;
  f32 radius = 0.0f;
  u16 joint = 0;
  vec3 axis{0.0f, 1.0f, 0.0f};
  vec3 side{-1.0f, 0.0f, 0.0f};
  f32 length = 0.0f;
  f32 inverseLength = 1.0f;
  s32 areaShare = 0;
};

// Clamped to [0, 1]; NaN gives 0.
inline f32 ParticleClamp01(f32 v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Every float-to-integer conversion of the particle code: truncates, NaN
// and negatives give 0, the top of the range holds.
u32 ParticleToU32(f64 value);

class ParticleSystemInstance {
public:
  enum : u32 {
    kFlagGoalSeek = 1u << 0,
    kFlagAttachEntity = 1u << 1,
    kFlagGoalSpline = 1u << 2,
    kFlagNoise = 1u << 3,
    kFlagRibbon = 1u << 5,
    kFlagRibbonToEmitter = 1u << 6,
    kFlagSecondPass = 1u << 7,
    kFlagOutOfRange = 1u << 16,
    kFlagMaySleep = 1u << 17,
    // Advanced with the simulation tick (the game rules' step) instead of
    // the simulated particle clock.
    kFlagSimTicked = 1u << 18,
  };
  static constexpr f32 kNoEnd = 3.4028235e38f;
  static constexpr f32 kPreWarmStep = 0.26666668f;
  static constexpr f32 kMinPreWarm = 90.0f;
  static constexpr f32 kMaxPreWarm = 600.0f;
  static constexpr u32 kMaxRecordBytes = 262144;

  ParticleSystemInstance();
  ~ParticleSystemInstance();
  ParticleSystemInstance(const ParticleSystemInstance&) = delete;
  ParticleSystemInstance& operator=(const ParticleSystemInstance&) = delete;

  struct StartParams {
    quat localRotation = quat::Identity();
    vec3 position;
    quat orientation = quat::Identity();
    vec3 localOffset;
    s32 sortOrder = 0;
    f32 sortBias = 0.0f;
    f32 durationScale = 1.0f;
    s32 worldIndex = 0;
    s32 skeletonEntity = -1;
    f64 creationTime = 0.0;
  };
  // Starts the instance for its data (state kPSS_Idle afterwards); the
  // generator is the particle Mersenne Twister of the manager.
  void Start(const StartParams& params, const PoolHandle& handle, RsRef<ParticleSystemData> resource,
             class Random& generator);
  // Start on data the caller keeps alive, without the resource table
  // (tests, tools).
  void StartOnData(const StartParams& params, const ParticleSystemData* data, class Random& generator);
  void SetTransform(const quat& orientation, const vec3& position);
  // Flag bit 1 when the entity lives; a different handle moves the entity
  // table's count from the old one to it.
  void SetAttachEntity(s32 entity, const vec3& offset);
  void StorePreviousTransform();
  // Scheduling thread: true when UpdateEmitter must run this frame.
  bool PreUpdate(const vec3& cameraPosition, f32 dt);
  // Worker thread.
  void UpdateEmitter(const ParticleSystemData* data, f32 dt, ParticleRandomRing& ring, const PerlinNoise* noise);
  // Game thread, per frame: fade, size and sort key; true when drawn. A
  // null frustum or clip matrix skips the frustum test or the size; null
  // tests skip the occlusion tests.
  bool UpdateVisibility(const vec3& cameraPosition, const Frustum* frustum, const mat4* worldToClip,
                        const ParticleOcclusionTests* occlusion = nullptr);
  // True when the albedo is resident, so that the caller may make the
  // frame's snapshot; else asks for the three textures at priority 1.
  bool RequestTextures();
  void Reset();
  void Release();

  // Pieces of the update, public for the tests and benchmarks.
  void ApplySystemData();
  u32 ComputeCapacity() const;
  void AllocateParticles(u32 capacity);
  s32 ComputeSpawnCount(f32 dt);
  s32 LimitSpawnByDistance(s32 count) const;
  // Returns the number of steps it ran.
  u32 PreWarm(ParticleRandomRing& ring, const PerlinNoise* noise);
  void Simulate(f32 dt, const PerlinNoise* noise);
  // Steps the instance generator and returns u.
  u32 NextRandom();
  bool IsRibbon() const { return (Flags & kFlagRibbon) != 0; }
  u32 RecordSize() const { return IsRibbon() ? 64u : 48u; }
  // Records in the block (capacity rounded up plus spares).
  u32 RecordRoom() const { return m_recordRoom; }

  RsRef<ParticleSystemData> Resource;
  const ParticleSystemData* Data = nullptr;
  s32 State = kPSS_Idle;
  u32 Flags = 0;
  u16 Capacity = 0;
  u16 LiveCount = 0;
  u16 PeakLiveCount = 0;
  u8 WorldIndex = 0;
  u8 Due = 0;
  Box3 Bounds;
  Box3 PublishedBounds;
  u32 AverageUpdateCycles = 0;
  s32 EmitterType = kEMITTER_Point;
  s32 TransformVersion = 1;
  u32 UpdatedTransformVersion = 0;
  vec3 EntityDisplacement;
  vec3 EmitterDisplacement;
  vec3 PreviousEmitterPosition;
  vec3 PreviousEntityPosition;
  quat PreviousOrientation = quat::Identity();
  vec3 EmitterPosition;
  vec3 EntityPosition;
  quat Orientation = quat::Identity();
  vec3 LocalOffset;
  quat LocalRotation = quat::Identity();
  f32 Age = 0.0f;
  f32 EmissionEnd = kNoEnd;
  f32 AgeWrap = kNoEnd;
  f32 ScaledDuration = kNoEnd;
  f32 TotalTime = 0.0f;
  ParticleRecord* Particles48 = nullptr;
  RibbonParticleRecord* Particles64 = nullptr;
  f32 PendingPreWarm = 0.0f;
  f32 EmissionRemainder = 0.0f;
  s32 PendingSpawnCount = 0;
  Box3 StepBounds;
  f32 RateRandom = 0.0f;
  vec3 EmitterScale{1.0f, 1.0f, 1.0f};
  f32 LengthRandom = 0.0f, HeightRandom = 0.0f, WidthRandom = 0.0f;
  vec3 WeatherDisplacement;
  f32 WeatherSpeed = 0.0f;
  f32 SkydomeRadius = 0.0f;
  const Spline* SplinePath = nullptr;  // "Spline"
  f32 SplineLength = 0.0f;
  ParticleJoint* PoseCopy = nullptr;
  u32 JointCount = 0;
  f32 ForceRandomX = 0.0f, ForceRandomY = 0.0f, ForceRandomZ = 0.0f;
  f32 DragRandomX = 0.0f, DragRandomY = 0.0f, DragRandomZ = 0.0f;
  s32 SkeletonEntity = -1;
  f32 SortOrder = 0.0f, SortBias = 0.0f, BoxSortScale = 0.0f;
  f32 DurationScale = 1.0f;
  PoolHandle Handle;
  u64 GeneratorState = 0;
  f64 CreationTime = 0.0;
  u32 RagdollTotalArea = 0;
  f32 RagdollRate = 1.0f;
  u32 MaxRagdollJoint = 0;
  Array<RagdollSurface> RagdollSurfaces{kMEMTAG_Container};
  s32 PendingState = kPSS_Idle;
  f32 DistanceFadeStart = 0.0f, DistanceFadeEnd = 0.0f;
  f32 SizeFadeStart = 0.0f, SizeFadeEnd = 0.0f;
  vec4 TintColor{1.0f, 1.0f, 1.0f, 1.0f};
  f32 AlphaScale = 1.0f;
  s32 AttachEntity = -1;
  vec3 AttachOffset;
  vec3 GoalFromEmitter;
  u8 Opaque = 0, EffectsPass = 0, Visible = 0;
  f32 Fade = 0.0f, ScreenSize = 0.0f;
  f64 SortKey = 0.0;
  // The steps the last pre-warm ran.
  u32 PreWarmSteps = 0;
  // The random index of the particle being spawned (its shape reads its
  // table entries).
  u32 SpawnRandomIndex = 0;

  // The manager's bookkeeping: its ordering word and the chain a system
  // shares bounds with.
  u32 orderKey = 0;
  ParticleSystemInstance* next = nullptr;
  ParticleSystemInstance* previous = nullptr;

private:
  void Begin(const StartParams& params, const ParticleSystemData* data, class Random& generator);
  void BuildRagdollSurfaces();
  void CreatePoseCopy();
  void FreeRecords();
  void SmoothWeatherMotion(f32 dt);
  bool m_released = false;
  bool m_locked = false;
  // Whether SkeletonEntity and AttachEntity hold a count of their rows (a
  // handle whose row was free took none).
  bool m_skeletonCounted = false;
  bool m_attachCounted = false;
  u32 m_recordRoom = 0;
};

// Where an instance reads the time stamp counter (the generator's start,
// the cycle average) and where update tasks start their ring cursors;
// tests install a fixed one. Null restores the processor's counter.
using ParticleClock = u64 (*)();
void SetParticleClock(ParticleClock clock);
u64 ReadParticleClock();

// Particle spawning and integration (particle_spawning.cpp,
// particle_advance.cpp). Records are 64 or 48 bytes by the ribbon flag.
void SpawnParticles(ParticleSystemInstance& instance, const ParticleSystemData& data, s32 count, f32 spawnTime,
                    ParticleRandomRing& ring);
void ApplyGoalSeek(const ParticleSystemData& data, ParticleSystemInstance& instance);
void ApplyNoise(const PerlinNoise* noise, ParticleSystemInstance& instance, const ParticleSystemData& data, f32 dt);
// Four at a time on SSE2.
void AdvanceParticles(const ParticleSystemData& data, ParticleSystemInstance& instance, f32 dt);
// One at a time, the same arithmetic: the reference the tests compare the
// four-wide code with.
void AdvanceParticlesScalar(const ParticleSystemData& data, ParticleSystemInstance& instance, f32 dt);

// The 2D field of the particle noise: gradient noise over (coordinate,
// time) with lattice offset `offset`; exposed for tests.
f32 ParticleNoiseField(const PerlinNoise& noise, f32 coordinate, s32 slice, f32 phase, s32 offset);

// The particle code's shared helpers.
namespace Particles {

// A generator output as a value in [0, 1): Random::ToUnit, with the
// largest outputs, which round up to 1 in single precision, kept below it.
f32 UnitBelowOne(u32 value);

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
