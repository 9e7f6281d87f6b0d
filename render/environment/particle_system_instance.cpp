/*
 * Carries one particle system from start to release: it turns the authored data into flags, times
 * and a record capacity, then works out per frame how many particles are born, steps them, and
 * leaves bounds, a sort key and a fade for drawing. A frame goes through PreUpdate, which applies
 * a requested state, ages the system and sets Due, then UpdateEmitter, then UpdateVisibility,
 * which relies on the bounds just computed. PreUpdate looks up entities and copies skeleton poses,
 * so UpdateEmitter can spawn from the copy. The random table, clock, fade defaults and collision
 * tiles are shared by all instances.
 */
#include "render/environment/particle_system_instance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "anim/co_skeleton.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "anim/skeleton_pose.h"
#include "core/math/frustum.h"
#include "core/math/spline.h"
#include "core/memory/memory.h"
#include "core/random/random.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/values/compound_value_kinds.h"
#include "physics/ragdoll_capsules.h"
#include "platform/clock.h"
#include "render/device/texture_ref.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

ParticleRandomTable g_randomTable = {};
// Null selects the platform's time stamp counter in ReadParticleClock.
std::atomic<ParticleClock> g_clock{nullptr};
ParticleFadeDefaults g_fadeDefaults;

constexpr f32 kRangeEpsilon = 1e-5f;
constexpr f32 kTinySpan = 1.1920929e-7f;
// Sizes a stack array in BuildRagdollSurfaces; capsules beyond it are not used.
constexpr u32 kMaxRagdollSurfaces = 64;

// The skeleton of a live entity's top-most skeleton component, or null.
// `live` tells whether the entity itself resolved.
Skeleton* EntitySkeleton(s32 entity, bool& live) {
  // Two different failures reach the callers: a dead entity (live false) and a live one without a
  // usable skeleton (live true, null result). GetJointCount reports them as -1 and 0, and the
  // emitters react differently to each.
  Entity* owner = EntityHandleTable::Get().GetEntity(entity);
  live = owner != nullptr;
  CoSkeleton* component = owner != nullptr ? owner->GetComponent<CoSkeleton>() : nullptr;
  Skeleton* skeleton = component != nullptr ? component->GetRootSkeletonObject() : nullptr;
  return skeleton != nullptr && skeleton->GetRig() != nullptr ? skeleton : nullptr;
}

// The world's entities as skeleton sources. Read on the game thread, after
// the world's animation tasks have finished.
class EntitySkeletonSource final : public ParticleSkeletonSource {
public:
  s32 GetJointCount(s32 entity) const override {
    bool live = false;
    const Skeleton* skeleton = EntitySkeleton(entity, live);
    if (!live) return -1;
    // The cap keeps a huge unsigned count from turning negative in the cast, which callers would
    // read as a dead entity.
    return skeleton != nullptr ? s32(std::min(skeleton->GetRig()->jointCount, 0x7FFFFFFFu)) : 0;
  }
  u32 CopyPose(s32 entity, ParticleJoint* out, u32 count) const override {
    bool live = false;
    Skeleton* skeleton = EntitySkeleton(entity, live);
    if (skeleton == nullptr) return 0;
    SkeletonPose& pose = skeleton->GetPose();
    const Rig* rig = skeleton->GetRig();
    // A pose may hold fewer joints than asked for; entries of `out` past the returned count are
    // left untouched, so the caller must have filled them.
    const u32 n = std::min(count, u32(std::max(pose.GetJointCount(), 0)));
    for (u32 j = 0; j < n; ++j) {
      const JointTransform& model = pose.GetModelTransform(j);
      out[j].rotation = model.rotation;
      out[j].translation = vec3(model.translation.x, model.translation.y, model.translation.z);
      out[j].parent = rig->parents != nullptr && j < rig->jointCount ? rig->parents[j] : -1;
    }
    return n;
  }
};

const EntitySkeletonSource g_entitySkeletons;

// Moves a count of the entity table from `held` (when `counted`) to
// `entity`; true when the new row took one.
bool MoveEntityCount(s32 entity, s32 held, bool counted) {
  // When the old row was not counted, -1 is passed in its place, so no count is taken from a row
  // that never received one.
  return EntityHandleTable::Get().Reassign(entity, counted ? held : -1) && entity != -1;
}

bool RangeNonZero(const AttributeCurve& curve) {
  // rows[2].w is read as the curve's lower end and rows[3].w as its upper end. A curve from 0 to
  // 0.5 passes on the upper end, one from -0.5 to 0 on the lower; one that stays at 0 fails both.
  return curve.rows[2].w < -kRangeEpsilon || curve.rows[3].w > kRangeEpsilon;
}
f32 CurveMax(const AttributeCurve& curve) { return curve.rows[3].w; }

// a / b, or ±1e9 by the numerator's sign when the span is too small.
f32 FadeRatio(f32 numerator, f32 span) {
  // With equal start and end the fade becomes a hard step: callers clamp 1 - ratio, so just below
  // the start gives 1, and at the start or beyond gives 0.
  if (std::fabs(span) < kTinySpan) return numerator < 0.0f ? -1e9f : 1e9f;
  return numerator / span;
}

f32 ProjectedBoxSize(const Box3& box, const mat4& worldToClip) {
  vec3 corners[8];
  Box3::GetCorners(box, corners);
  f32 minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
  for (const vec3& c : corners) {
    const f32 x = c.x * worldToClip.m[0][0] + c.y * worldToClip.m[1][0] + c.z * worldToClip.m[2][0] + worldToClip.m[3][0];
    const f32 y = c.x * worldToClip.m[0][1] + c.y * worldToClip.m[1][1] + c.z * worldToClip.m[2][1] + worldToClip.m[3][1];
    f32 w = c.x * worldToClip.m[0][3] + c.y * worldToClip.m[1][3] + c.z * worldToClip.m[2][3] + worldToClip.m[3][3];
    // Keeps the divisions below finite for a corner lying on the camera's plane.
    if (std::fabs(w) < 1e-6f) w = 1e-6f;
    minX = std::min(minX, x / w);
    maxX = std::max(maxX, x / w);
    minY = std::min(minY, y / w);
    maxY = std::max(maxY, y / w);
  }
  // The factor is 1 / (2 * sqrt 2), so a box spanning clip space from -1 to 1 on both axes has
  // diagonal 2.828 and size 1. A box 0.2 by 0.2 gives 0.2828 * 0.353553 = 0.1.
  const f32 width = maxX - minX, height = maxY - minY;
  return ParticleClamp01(std::sqrt(width * width + height * height) * 0.353553f);
}

}  // namespace

u32 ParticleToU32(f64 value) {
  // Written as a negated test so that a NaN also gives 0. Fractions are cut off: 3.9 becomes 3.
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return u32(value);
}

void SetParticleClock(ParticleClock clock) { g_clock.store(clock, std::memory_order_relaxed); }

u64 ReadParticleClock() {
  const ParticleClock clock = g_clock.load(std::memory_order_relaxed);
  return clock != nullptr ? clock() : plat::ReadTimeStampCounter();
}

void FillParticleRandomTable(ParticleRandomTable& table, Random& generator) {
  for (f32& value : table.values) value = Random::ToSignedUnit(generator.Next());
}

ParticleRandomTable& GetParticleRandomTable() { return g_randomTable; }

const ParticleSkeletonSource* ParticleSkeletonSource::Get() {
  return s_installed != nullptr ? s_installed : &g_entitySkeletons;
}

void SetParticleFadeDefaults(const ParticleFadeDefaults& defaults) { g_fadeDefaults = defaults; }

const ParticleFadeDefaults& GetParticleFadeDefaults() { return g_fadeDefaults; }

// --- construction and start ------------------------------------------------------------------

ParticleSystemInstance::ParticleSystemInstance() {
  // Reset leaves GeneratorState alone, so the seed is taken once here and an instance that is
  // started again continues its sequence.
  GeneratorState = ReadParticleClock();
  Reset();
}

ParticleSystemInstance::~ParticleSystemInstance() { Release(); }

// After the first step the state is below 2^31 - 1, so the product fits in 64 bits. The shift and
// XOR mix the upper bits into the lower ones of the result.
u32 ParticleSystemInstance::NextRandom() {
  // On the whole 64-bit state: the first step multiplies the raw counter.
  GeneratorState = (GeneratorState * 16708u) % 0x7FFFFFFFu;
  return u32(GeneratorState ^ (GeneratorState >> 16));
}

// Clears the run's values but frees nothing: record blocks are zeroed in place, and the pose copy,
// resource lock and entity counts are left to Release. SkeletonEntity and AttachEntity also stay,
// because Begin needs the old rows to move their counts.
void ParticleSystemInstance::Reset() {
  if (Particles48 != nullptr)
    std::fill(Particles48, Particles48 + Capacity, ParticleRecord{});
  if (Particles64 != nullptr)
    std::fill(Particles64, Particles64 + Capacity, RibbonParticleRecord{});
  EmissionEnd = AgeWrap = ScaledDuration = kNoEnd;
  PendingSpawnCount = 0;
  UpdatedTransformVersion = 0;
  Flags = 0;
  Age = TotalTime = PendingPreWarm = EmissionRemainder = 0.0f;
  LiveCount = PeakLiveCount = 0;
  AverageUpdateCycles = 0;
  GoalFromEmitter = AttachOffset = EmitterDisplacement = WeatherDisplacement = vec3();
  WeatherSpeed = 0.0f;
  Due = 0;
  TransformVersion = 1;
  EmitterPosition = EntityPosition = PreviousEmitterPosition = PreviousEntityPosition = vec3();
  Orientation = PreviousOrientation = quat::Identity();
  // In PendingState kPSS_Idle stands for "no request"; PreUpdate resets it to that once a request
  // is taken.
  State = PendingState = kPSS_Idle;
  RagdollRate = 1.0f;
  PreWarmSteps = 0;
}

// Meant for a new or released instance: neither Reset nor Begin gives back an earlier lock or pose
// copy. Clearing m_released rearms Release.
void ParticleSystemInstance::Start(const StartParams& params, const PoolHandle& handle,
                                   RsRef<ParticleSystemData> resource, Random& generator) {
  Reset();
  m_released = false;
  // Locked (pinned and referenced) for as long as the instance runs; the
  // record goes when the last lock does.
  const ParticleSystemData* data = nullptr;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table != nullptr && resource.IsValid()) {
    data = static_cast<const ParticleSystemData*>(
        table->Lock(resource.Row(), RsTypeOf<ParticleSystemData>::Descriptor()));
    m_locked = true;
  }
  Resource = resource;
  Handle = handle;
  Begin(params, data, generator);
}

// Takes no lock, so the caller must keep `data` alive until the instance is released.
void ParticleSystemInstance::StartOnData(const StartParams& params, const ParticleSystemData* data,
                                         Random& generator) {
  Reset();
  m_released = false;
  Begin(params, data, generator);
}

void ParticleSystemInstance::Begin(const StartParams& params, const ParticleSystemData* data, Random& generator) {
  Data = data;
  // Must come before SkeletonEntity is overwritten, since the old row is the one whose count is
  // given up.
  m_skeletonCounted = MoveEntityCount(params.skeletonEntity, SkeletonEntity, m_skeletonCounted);
  SkeletonEntity = params.skeletonEntity;
  LocalOffset = params.localOffset;
  LocalRotation = params.localRotation;
  SortOrder = f32(params.sortOrder);
  SortBias = params.sortBias;
  DurationScale = params.durationScale;
  WorldIndex = u8(params.worldIndex);
  EmitterDisplacement = EntityDisplacement = vec3();
  UpdatedTransformVersion = 0;
  CreationTime = params.creationTime;
  SetTransform(params.orientation, params.position);
  // Previous equals current at the start, so the first step sees no movement from wherever the
  // instance stood before.
  StorePreviousTransform();
  // The row is unchanged, so no count moves; the call sets the attach flag again, which Reset
  // cleared, if the entity is still alive.
  SetAttachEntity(AttachEntity, AttachOffset);
  f32* randoms[] = {&RateRandom,   &LengthRandom, &HeightRandom, &WidthRandom, &ForceRandomX,
                    &ForceRandomY, &ForceRandomZ, &DragRandomX,  &DragRandomY, &DragRandomZ};
  // One draw per value in list order, made even when there is no data, so each start advances the
  // shared generator by the same ten steps.
  for (f32* value : randoms) *value = Random::ToSignedUnit(generator.Next());
  if (Data == nullptr) return;
  ApplySystemData();
  // Needs ApplySystemData first: the capacity depends on the final EmitterType, RagdollRate and
  // ScaledDuration, and the record layout on the ribbon flag.
  AllocateParticles(ComputeCapacity());
  Bounds = PublishedBounds = Box3(EmitterPosition, EmitterPosition);
  // A non-zero value is what makes UpdateEmitter run PreWarm, which then raises it to its own
  // minimum. A Warmup of 5 on an emission of 2 s is stored as 2.
  PendingPreWarm = std::min(EmissionEnd, Data->Warmup);
  for (const RsRef<Texture>* texture : {&Data->Albedo, &Data->Normal, &Data->Sparkle})
    if (texture->IsValid()) texture->RequestLoadWithPriority(1);
}

void ParticleSystemInstance::SetTransform(const quat& orientation, const vec3& position) {
  EntityPosition = position;
  Orientation = orientation;
  // LocalOffset turns with the entity: at (5, 0, 0), turned half a circle about z, an offset of
  // (0, 1, 0) puts the emitter at (5, -1, 0).
  EmitterPosition = position + quat::Rotate(orientation, LocalOffset);
  ++TransformVersion;
}

void ParticleSystemInstance::SetAttachEntity(s32 entity, const vec3& offset) {
  const bool live = EntityHandleTable::Get().GetEntity(entity) != nullptr;
  // The flag tells whether the entity resolves now. A row that does not resolve is still stored,
  // with the flag clear.
  Flags = live ? Flags | kFlagAttachEntity : Flags & ~kFlagAttachEntity;
  if (entity != AttachEntity) {
    m_attachCounted = MoveEntityCount(entity, AttachEntity, m_attachCounted);
    AttachEntity = entity;
  }
  AttachOffset = offset;
}

// Called when a step is done with the old transform; the next step measures emitter movement
// against it.
void ParticleSystemInstance::StorePreviousTransform() {
  PreviousEmitterPosition = EmitterPosition;
  PreviousEntityPosition = EntityPosition;
  PreviousOrientation = Orientation;
}

void ParticleSystemInstance::ApplySystemData() {
  const ParticleSystemData& d = *Data;
  // Into the flags Reset cleared: the attach flag Start has just set stays.
  if (d.Ribbon) {
    Flags |= kFlagRibbon;
    if (d.RibbonToEmitter) Flags |= kFlagRibbonToEmitter;
  }
  if (RangeNonZero(d.GoalSeekOri) || RangeNonZero(d.GoalSeekPos)) Flags |= kFlagGoalSeek;
  // Noise needs a magnitude and at least one of force, acceleration or rotation for it to act on;
  // otherwise the flag stays clear and Simulate skips the noise pass.
  if (RangeNonZero(d.NoiseMagnitude) && (std::fabs(d.NoiseForce) > kRangeEpsilon ||
                                         std::fabs(d.NoiseAccel) > kRangeEpsilon ||
                                         std::fabs(d.NoiseRotation) > kRangeEpsilon))
    Flags |= kFlagNoise;
  if (RangeNonZero(d.GoalSplineT) &&
      (RangeNonZero(d.GoalSplineX) || RangeNonZero(d.GoalSplineY) || RangeNonZero(d.GoalSplineZ)))
    Flags |= kFlagGoalSpline;
  if (d.Emitter != kEMITTER_Skeleton && d.Emitter != kEMITTER_Ragdoll) Flags |= kFlagMaySleep;
  const ParticleFadeDefaults& defaults = g_fadeDefaults;
  // A negative end means "use the shared default", decided separately for each end. DistanceCull
  // (-1, 350) takes its start from the defaults and keeps 350.
  DistanceFadeStart = d.DistanceCull.x < 0.0f ? defaults.distance.x : d.DistanceCull.x;
  DistanceFadeEnd = d.DistanceCull.y < 0.0f ? defaults.distance.y : d.DistanceCull.y;
  SizeFadeStart = d.FarCullRange.x < 0.0f ? defaults.size.x : d.FarCullRange.x;
  SizeFadeEnd = d.FarCullRange.y < 0.0f ? defaults.size.y : d.FarCullRange.y;
  EmitterType = d.Emitter;
  BoxSortScale = d.BoundingBoxSortScale;
  EffectsPass = d.EffectsPass ? 1 : 0;
  Opaque = (d.TechniqueProperties.Opaque || d.Emitter == kEMITTER_Skydome) ? 1 : 0;
  // One of the two times is finite. With Duration 4 and DurationScale 0.5, an infinite system
  // never stops emitting and its age wraps at 2 s, while the other kinds end emission at 2 s and
  // do not wrap. ScaledDuration is 2 either way and normalises the age for the rate curve.
  if (d.DurationType == kDURATION_Infinite) {
    EmissionEnd = kNoEnd;
    AgeWrap = DurationScale * d.Duration;
  } else {
    EmissionEnd = DurationScale * d.Duration;
    AgeWrap = kNoEnd;
  }
  ScaledDuration = std::min(EmissionEnd, AgeWrap);
  // Before CreatePoseCopy, because it may change a ragdoll emitter into a sphere, which needs no
  // pose, or into a skeleton emitter, which does.
  BuildRagdollSurfaces();
  CreatePoseCopy();
  // The formula reduces to sqrt(8192^2 - t^2) - 4096 - 0.1 t, where t is the larger of the
  // greatest width and height. For t = 0 the radius is 4096; for t = 4915.2 it is 6553.6 - 4096 -
  // 491.52 = 1966.08.
  if (EmitterType == kEMITTER_Skydome) {
    const f32 sx = CurveMax(d.ScaleX);
    const f32 t = std::max(sx, sx * CurveMax(d.ScaleY));
    // Clamped under the root: beyond 8192 the formula would take the root
    // of a negative number.
    SkydomeRadius = 4096.0f - 2.0f * (4096.0f - 0.5f * std::sqrt(std::max(67108864.0f - t * t, 0.0f))) - 0.1f * t;
  }
}

void ParticleSystemInstance::BuildRagdollSurfaces() {
  RagdollTotalArea = 0;
  MaxRagdollJoint = 0;
  RagdollSurfaces.SetCount(0);
  RagdollRate = 1.0f;
  if (EmitterType != kEMITTER_Ragdoll) return;
  const ParticleSkeletonSource* skeletons = ParticleSkeletonSource::Get();
  const s32 joints = (skeletons != nullptr && SkeletonEntity >= 0) ? skeletons->GetJointCount(SkeletonEntity) : -1;
  // No living entity to take a shape from: the system goes on as a sphere emitter.
  if (joints < 0) {
    EmitterType = kEMITTER_Sphere;
    return;
  }
  RagdollCapsule capsules[kMaxRagdollSurfaces];
  // The second limit keeps the loop inside the array even if the returned count is larger than the
  // room offered.
  const u32 count = std::min(GetRagdollCapsules(SkeletonEntity, capsules, kMaxRagdollSurfaces), kMaxRagdollSurfaces);
  f32 areaSum = 0.0f;
  for (u32 i = 0; i < count && joints > 0; ++i) {
    const RagdollCapsule& c = capsules[i];
    // Drops capsules tied to joints the skeleton does not have, so every stored joint and
    // MaxRagdollJoint stay below the joint count.
    if (c.joint >= u32(joints)) continue;
    RagdollSurface s;
    s.start = c.start;
    s.end = c.end;
    s.radius = c.radius;
    s.joint = u16(c.joint);
    const vec3 along = c.end - c.start;
    s.length = along.Length();
    // A capsule shorter than this has no usable direction; it keeps the default axis, side and
    // inverse length instead of dividing by almost zero.
    if (s.length > 1e-5f) {
      s.axis = along / s.length;
      s.inverseLength = 1.0f / s.length;
      s.side = vec3::PerpendicularTo(vec3(-1.0f, 0.0f, 0.0f), s.axis);
    }
    // One end disc plus the side wall, stored as whole ten-thousandths so that the shares add up
    // exactly to RagdollTotalArea. Radius 0.1 and length 0.5 give 0.0314 + 0.3142 = 0.3456, a
    // share of 3455.
    const f32 area = 3.14159265f * c.radius * c.radius + 2.0f * 3.14159265f * c.radius * s.length;
    s.areaShare = s32(ParticleToU32(area * 10000.0f));
    areaSum += area;
    RagdollTotalArea += u32(s.areaShare);
    MaxRagdollJoint = std::max(MaxRagdollJoint, c.joint);
    RagdollSurfaces.PushBack(s);
  }
  // A living entity without usable capsules falls back to emitting from its skeleton, with
  // RagdollRate still 1.
  if (joints == 0 || RagdollSurfaces.Count() == 0 || RagdollTotalArea == 0) {
    RagdollSurfaces.SetCount(0);
    RagdollTotalArea = 0;
    EmitterType = kEMITTER_Skeleton;
    return;
  }
  // Makes emission grow with the body: a total area of 2.5 at RagdollAreaRate 1 multiplies both
  // the spawn rate and the capacity estimate by 2.5.
  RagdollRate = Data->RagdollAreaRate * areaSum;
}

void ParticleSystemInstance::CreatePoseCopy() {
  if (EmitterType != kEMITTER_Skeleton && EmitterType != kEMITTER_Ragdoll) return;
  const ParticleSkeletonSource* skeletons = ParticleSkeletonSource::Get();
  if (skeletons == nullptr || SkeletonEntity < 0) return;
  // Zero or fewer joints leaves PoseCopy null, as does a failed allocation. UpdateEmitter then
  // works out the spawn count itself instead of taking PreUpdate's.
  const s32 joints = skeletons->GetJointCount(SkeletonEntity);
  if (joints <= 0) return;
  PoseCopy = static_cast<ParticleJoint*>(MemAlloc(sizeof(ParticleJoint) * u32(joints), 16, kMEMTAG_Particle));
  if (PoseCopy == nullptr) {
    CallOutOfMemoryHandler();
    return;
  }
  JointCount = u32(joints);
  // Defaults first, because CopyPose may write fewer joints than asked. The copy made here gives
  // the emitter a pose before PreUpdate first refreshes it.
  std::fill(PoseCopy, PoseCopy + JointCount, ParticleJoint{});
  skeletons->CopyPose(SkeletonEntity, PoseCopy, JointCount);
}

// Takes the smaller of two estimates of how many particles live at once, u from the curves' peaks
// and t from the derived averages, and caps it by the byte budget for records.
u32 ParticleSystemInstance::ComputeCapacity() const {
  const ParticleSystemData& d = *Data;
  const f64 L = CurveMax(d.ParticleLifetime);
  f64 R = CurveMax(d.ParticleRate);
  f64 S = d._SpawnCount;
  const f64 A = d._AvgLifetime;
  const f64 D = ScaledDuration;
  if (EmitterType == kEMITTER_Ragdoll) {
    R *= RagdollRate;
    S *= RagdollRate;
  }
  u32 u = 0, t = 0;
  // In single precision, as the data's values are; min() of a NaN takes
  // the other side so that a bad duration still gives a defined count.
  if (d.DurationType == kDURATION_Burst) {
    // For a burst the rate is the number of particles itself, so the averages are set aside by
    // giving t the largest value.
    u = ParticleToU32(f32(R + 0.5));
    t = 0xFFFFFFFFu;
  } else if (d.DurationType == kDURATION_Limited) {
    // With lifetime 2, duration 5 and rate 10, u is 20. With average lifetime 1.5 and spawn count
    // 50.5, t is 0.3 * 1.01 * 50.5 + 0.5 = 15.8, cut to 15. The smaller one wins and the function
    // returns 19.
    u = ParticleToU32(f32(std::min(L, D) * R));
    t = ParticleToU32(f32(std::min(A / D, 1.0) * 1.01 * S + 0.5));
  } else {
    // A / D is not held to 1 here, because particles that outlive a loop overlap with those of the
    // next. Lifetimes of 4, a loop of 2, rate 10 and spawn count 20.5 give u = 40 and t = 42.
    u = ParticleToU32(f32(L * R + 0.5));
    t = ParticleToU32(f32(A / D * 1.02 * S + 0.5));
  }
  const u32 n = std::min({t, u, kMaxRecordBytes / RecordSize()});
  // The result is at least 8. The spare records matter because ComputeSpawnCount keeps one record
  // free.
  return n < 4 ? 8 : n + 4;
}

void ParticleSystemInstance::FreeRecords() {
  if (Particles48 != nullptr) MemFree(Particles48);
  if (Particles64 != nullptr) MemFree(Particles64);
  Particles48 = nullptr;
  Particles64 = nullptr;
  m_recordRoom = 0;
}

void ParticleSystemInstance::AllocateParticles(u32 capacity) {
  FreeRecords();
  LiveCount = 0;
  Capacity = u16(std::min(capacity, 0xFFFFu));
  const u32 size = RecordSize();
  // Rounds the count up to a multiple of four, adds eight records and rounds the bytes up to 128.
  // Capacity 19 with 48-byte records gives 28 * 48 = 1344, rounded to 1408, which is room for 29
  // whole records.
  const u32 bytes = ((((u32(Capacity) + 3u) & ~3u) + 8u) * size + 127u) & ~127u;
  void* block = MemAlloc(bytes, 16, kMEMTAG_Particle);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    // Zero capacity makes UpdateEmitter return at once, so a failed allocation leaves an instance
    // that draws nothing.
    Capacity = 0;
    return;
  }
  m_recordRoom = bytes / size;
  std::fill(static_cast<u8*>(block), static_cast<u8*>(block) + bytes, u8(0));
  if (IsRibbon())
    Particles64 = static_cast<RibbonParticleRecord*>(block);
  else
    Particles48 = static_cast<ParticleRecord*>(block);
}

// --- the pre-update --------------------------------------------------------------------------

bool ParticleSystemInstance::PreUpdate(const vec3& cameraPosition, f32 dt) {
  if (!(dt >= 0.0f)) dt = 0.0f;  // a NaN or backward step moves nothing
  // A requested state takes effect here, at the start of a frame, and not in the middle of an
  // update.
  if (PendingState != kPSS_Idle) {
    State = PendingState;
    PendingState = kPSS_Idle;
  }
  Flags &= ~kFlagOutOfRange;
  Due = 0;
  // States are compared by their order in the enum, so those that run must come no later than
  // kPSS_Finished. A stopped system whose particles are gone is passed over and its age stands
  // still.
  if (State <= kPSS_Finished && !(State == kPSS_Stopped && LiveCount == 0)) {
    Bounds = PublishedBounds = Box3(EmitterPosition, EmitterPosition);
    Age += dt;
    // With a loop of 2 s, an age of 2.1 becomes 0.1. Systems that do not loop have kNoEnd here.
    if (AgeWrap - Age < 0.0f) Age -= AgeWrap;
    TotalTime += dt;
    if (State == kPSS_Finished && LiveCount == 0) {
      Release();
      return false;
    }
    // A limited system is released by time, even with particles left: with a scaled duration of 5
    // s and a longest lifetime of 2 s it goes once its age passes 7 s.
    if (Data != nullptr && Data->DurationType == kDURATION_Limited &&
        Age > ScaledDuration + CurveMax(Data->ParticleLifetime)) {
      Release();
      return false;
    }
    // Beyond the distance where it has faded out, an endless system ages but is not simulated. A
    // finished one is let through so that its particles can die and the release above can happen.
    if (Data != nullptr && Data->DurationType == kDURATION_Infinite && State != kPSS_Finished) {
      const vec3 d = cameraPosition - EmitterPosition;
      if (d.LengthSquared() > DistanceFadeEnd * DistanceFadeEnd) {
        Flags |= kFlagOutOfRange;
        return false;
      }
    }
    if ((Flags & kFlagGoalSeek) && (Flags & kFlagAttachEntity)) {
      if (Entity* target = EntityHandleTable::Get().GetEntity(AttachEntity)) {
        // An entity without a transform stands at the origin, unturned.
        vec3 position;
        quat rotation = quat::Identity();
        if (CoTransform* transform = target->GetComponent<CoTransform>()) {
          position = transform->GetWorldPosition();
          rotation = transform->GetWorldRotation();
        }
        const vec3 goalOffset = Data != nullptr ? Data->GoalOffset : vec3();
        // The goal is kept relative to the emitter. Offset (0, 1, 0), an unturned entity at (10,
        // 0, 0), no GoalOffset and an emitter at (4, 0, 0) give (6, 1, 0).
        GoalFromEmitter = AttachOffset + position + quat::Rotate(rotation, goalOffset) - EmitterPosition;
      } else {
        // The entity is gone: AttachOffset now serves as a world position, and clearing the flag
        // skips this block in later frames.
        Flags &= ~kFlagAttachEntity;
        GoalFromEmitter = AttachOffset - EmitterPosition;
      }
    }
    SplineLength = SplinePath != nullptr ? SplinePath->TotalLength() : 0.0f;
    if (PoseCopy != nullptr) {
      // Counted here rather than in UpdateEmitter so that the pose is copied just in frames that
      // spawn. SplineLength above must be set before any count.
      PendingSpawnCount = ComputeSpawnCount(dt);
      if (PendingSpawnCount != 0) {
        const ParticleSkeletonSource* skeletons = ParticleSkeletonSource::Get();
        const s32 joints = skeletons != nullptr ? skeletons->GetJointCount(SkeletonEntity) : -1;
        // The entity died: emission ends but living particles run out their lives. With PoseCopy
        // null, UpdateEmitter counts again and gets 0 from the finished state.
        if (joints < 0) {
          MemFree(PoseCopy);
          PoseCopy = nullptr;
          JointCount = 0;
          State = kPSS_Finished;
        } else {
          // The rig may have fewer joints than when the copy was made.
          skeletons->CopyPose(SkeletonEntity, PoseCopy, std::min(JointCount, u32(joints)));
        }
      }
    }
    Due = State < kPSS_Idle ? 1 : 0;
    return Due != 0;
  }
  // Drops the system along with any particles still alive. kPSS_Kill must sort after kPSS_Finished
  // to get here.
  if (State == kPSS_Kill) Release();
  return false;
}

// --- emission --------------------------------------------------------------------------------

s32 ParticleSystemInstance::ComputeSpawnCount(f32 dt) {
  // Changes state as it counts: it carries the fraction over in EmissionRemainder and finishes a
  // burst. Call it once per step, or particles are counted twice.
  if (State != kPSS_Emitting || Data == nullptr) return 0;
  const ParticleSystemData& d = *Data;
  if (d.DurationType == kDURATION_Limited && ScaledDuration <= Age) return 0;
  // Scales the rate by the emitter's extent. A spline path of length 50 gives 50 * 0.005 = 0.25,
  // and 200 or longer gives 1.
  f32 m = 1.0f;
  if (EmitterType == kEMITTER_Spline) {
    if (SplinePath != nullptr)
      m = std::min(SplineLength, 200.0f) * 0.005f;
    else if (Flags & kFlagGoalSpline)
      m = 1.0f;
    else
      return 0;
  } else if (EmitterType == kEMITTER_Ragdoll) {
    m = RagdollRate;
  }
  f32 t = 0.0f;
  const bool burst = d.DurationType == kDURATION_Burst;
  if (!burst) {
    // Cuts the last step at the end of emission: with the end at 5 s, age 4.95 and dt 0.1, just
    // 0.05 s emits.
    m *= std::min(EmissionEnd - Age, std::max(dt, 0.0f));
    t = Age / ScaledDuration;
  }
  // At 25 per second and dt 0.1, v is 2.5: two particles are born and 0.5 is kept, so the next
  // step reaches 3.0 and yields three.
  const f32 v = d.ParticleRate.Evaluate(ParticleClamp01(t), RateRandom) * m + EmissionRemainder;
  const f32 n = std::floor(v);
  EmissionRemainder = std::isfinite(v - n) ? v - n : 0.0f;
  // A burst emits a single time. Clearing PendingPreWarm also ends the loop in PreWarm after its
  // first step.
  if (burst) {
    PendingPreWarm = 0.0f;
    State = kPSS_Finished;
  }
  const s32 room = std::max(s32(Capacity) - s32(LiveCount) - 1, 0);
  if (!(n > 0.0f)) return 0;
  // Compared as floats before the cast, since converting a value too large for s32 is undefined.
  // The line above has already turned a NaN into 0. Particles that do not fit are dropped, not
  // carried over.
  return n >= f32(room) ? room : s32(n);
}

namespace {

// The square root by the integer estimate and two Newton steps.
f32 EstimateSqrt(f32 x) {
  u32 bits;
  std::memcpy(&bits, &x, 4);
  // Halving the bits halves the exponent, and the constant restores its bias. For x = 2 the first
  // guess is 1.5, and the two steps give 1.416667 and 1.414216. Needs x above 0, which the caller
  // ensures by adding 0.001.
  bits = (bits >> 1) + 0x1FC00000u;
  f32 y;
  std::memcpy(&y, &bits, 4);
  y = 0.5f * (y + x / y);
  y = 0.5f * (y + x / y);
  return y;
}

}  // namespace

// Limits births by how far the emitter moved since the last step. At 10 per metre and a move of
// 0.5, sqrt(0.251) * 10 = 5.01 allows five. A still emitter may release one per step, and a
// negative setting leaves a cap of 100000.
s32 ParticleSystemInstance::LimitSpawnByDistance(s32 count) const {
  f32 c = 100000.0f;
  const f32 perMeter = Data != nullptr ? Data->MaxEmitPerMeter : -1.0f;
  if (perMeter >= 0.0f) {
    const f32 d = EstimateSqrt((PreviousEmitterPosition - EmitterPosition).LengthSquared() + 0.001f);
    c = std::max(d * perMeter, 1.0f);
  }
  return std::min(count, s32(std::min(ParticleToU32(c), 0x7FFFFFFFu)));
}

// Needs Data to be set, which UpdateEmitter checks before any path leads here.
void ParticleSystemInstance::Simulate(f32 dt, const PerlinNoise* noise) {
  if (Flags & kFlagGoalSeek) ApplyGoalSeek(*Data, *this);
  if ((Flags & kFlagNoise) && noise != nullptr) ApplyNoise(noise, *this, *Data, dt);
  if (LiveCount != 0) AdvanceParticles(*Data, *this, dt);
}

u32 ParticleSystemInstance::PreWarm(ParticleRandomRing& ring, const PerlinNoise* noise) {
  // Never less than 90 s: the population settles before anyone looks. Nor
  // more than ten minutes: a huge warm-up would otherwise never end (and
  // past 2^22 s a step no longer shortens it at all).
  PendingPreWarm = std::min(std::max(PendingPreWarm, kMinPreWarm), kMaxPreWarm);
  u32 steps = 0;
  // A NaN passes through the clamp above unchanged and is stopped here.
  if (!(PendingPreWarm > 0.0f)) return 0;
  const bool burst = Data->DurationType == kDURATION_Burst;
  while (PendingPreWarm > 0.0f) {
    const f32 h = std::min(PendingPreWarm, kPreWarmStep);
    const s32 n = ComputeSpawnCount(h);
    // Taken off after ComputeSpawnCount, which may have cleared it for a burst; the lower limit of
    // 0 then ends the loop.
    PendingPreWarm = std::max(PendingPreWarm - kPreWarmStep, 0.0f);
    const s32 spawn = LimitSpawnByDistance(n);
    if (spawn > 0) SpawnParticles(*this, *Data, spawn, burst ? 0.0f : std::min(h, EmissionEnd - Age), ring);
    Simulate(h, noise);
    ++steps;
  }
  PreWarmSteps = steps;
  return steps;
}

void ParticleSystemInstance::SmoothWeatherMotion(f32 dt) {
  // The old value's weight is 0.1 to the power dt, so smoothing does not depend on the frame rate:
  // one step of 1 s keeps a tenth, and so do two steps of half a second.
  const f32 l = std::pow(0.1f, dt);
  const vec3 moved = EmitterPosition - PreviousEmitterPosition;
  const f32 h = moved.Length();
  WeatherSpeed = (1.0f - l) * h + l * WeatherSpeed;
  // Moves of 0.05 or less leave the displacement as it was, so a halted emitter keeps its last
  // direction while WeatherSpeed fades. Must run before StorePreviousTransform.
  if (h > 0.05f) WeatherDisplacement = l * WeatherDisplacement + (1.0f - l) * moved;
}

void ParticleSystemInstance::UpdateEmitter(const ParticleSystemData* data, f32 dt, ParticleRandomRing& ring,
                                           const PerlinNoise* noise) {
  if (State > kPSS_Finished || data == nullptr || Data == nullptr || Capacity == 0) {
    Due = 0;
    return;
  }
  if (!(dt >= 0.0f)) dt = 0.0f;
  // With a pose copy PreUpdate has already counted this frame; counting again would use up the
  // remainder twice.
  if (PoseCopy == nullptr) PendingSpawnCount = ComputeSpawnCount(dt);
  if (LiveCount == 0 && PendingSpawnCount == 0 && PendingPreWarm == 0.0f) {
    // Kept current while idle, so that the next spawn does not see the movement of all the skipped
    // frames as one jump.
    StorePreviousTransform();
    Due = 0;
    return;
  }
  const u64 started = ReadParticleClock();
  // Starts inside out so that the first box added replaces it. Bounds and StepBounds are relative
  // to the emitter until EmitterPosition is added near the end.
  Bounds = Box3(vec3(100000.0f, 100000.0f, 100000.0f), vec3(-100000.0f, -100000.0f, -100000.0f));
  StepBounds = Box3(vec3(), vec3());
  if (LiveCount != 0) {
    Simulate(dt, noise);
  } else if (PendingPreWarm != 0.0f) {
    PreWarm(ring, noise);
    PendingPreWarm = 0.0f;
    // PreWarm has filled records since this count was made, so it is limited again: capacity 104
    // with 98 alive leaves room for 5.
    PendingSpawnCount = std::min(PendingSpawnCount, std::max(s32(Capacity) - s32(LiveCount) - 1, 0));
  }
  if (EmitterType == kEMITTER_Weather) SmoothWeatherMotion(dt);
  // Spawning follows the simulation, so particles born in this step are not also advanced by it
  // through Simulate.
  if (PendingSpawnCount > 0) {
    const s32 n = LimitSpawnByDistance(PendingSpawnCount);
    const f32 spawnTime = data->DurationType == kDURATION_Burst ? 0.0f : std::min(dt, EmissionEnd - Age);
    if (n > 0) SpawnParticles(*this, *data, n, spawnTime, ring);
    PendingSpawnCount = 0;
  } else {
    EmitterDisplacement = EmitterPosition - PreviousEmitterPosition;
    EntityDisplacement = EntityPosition - PreviousEntityPosition;
  }
  if (LiveCount != 0) {
    Box3::ExpandByBox(Bounds, StepBounds);
    Bounds.min = Bounds.min + EmitterPosition;
    Bounds.max = Bounds.max + EmitterPosition;
  } else {
    Bounds = Box3(EmitterPosition, EmitterPosition);
  }
  PublishedBounds = Bounds;
  StorePreviousTransform();
  PeakLiveCount = std::max(PeakLiveCount, LiveCount);
  Due = 0;
  const u64 now = ReadParticleClock();
  // The absolute difference keeps a counter that steps backwards from giving a huge unsigned
  // value. The average then weighs the new cost and the old average equally: 1000 and 2000 give
  // 1500.
  const u64 spent = now > started ? now - started : started - now;
  AverageUpdateCycles = u32((spent + AverageUpdateCycles) >> 1);
}

// --- visibility ------------------------------------------------------------------------------

bool ParticleSystemInstance::UpdateVisibility(const vec3& cameraPosition, const Frustum* frustum,
                                              const mat4* worldToClip, const ParticleOcclusionTests* occlusion) {
  // Cleared first, so every early return below leaves the system hidden.
  Visible = 0;
  if (State >= kPSS_Idle || LiveCount == 0 || (Flags & kFlagOutOfRange)) return false;
  if (frustum != nullptr && !Frustum::TestBox(*frustum, Bounds)) return false;
  if (occlusion != nullptr && occlusion->Rejects(Bounds)) return false;
  const vec3 centre = (PublishedBounds.min + PublishedBounds.max) * 0.5f;
  // BoxSortScale sets what the sort distance is measured to: 0 shrinks the box to its centre, and
  // 1 uses the full bounds, giving 0 when the camera is inside.
  const vec3 half = (PublishedBounds.max - PublishedBounds.min) * (0.5f * BoxSortScale);
  const Box3 box(centre - half, centre + half);
  const f32 dBox = Box3::DistanceToPoint(box, cameraPosition);
  const f32 dEmitter = (cameraPosition - EmitterPosition).Length();
  const f32 size = worldToClip != nullptr ? ProjectedBoxSize(Bounds, *worldToClip) : 0.0f;
  // With fade distances 300 and 350, an emitter 325 away gets 1 - 25 / 50 = 0.5.
  const f32 f1 = ParticleClamp01(1.0f - FadeRatio(dEmitter - DistanceFadeStart, DistanceFadeEnd - DistanceFadeStart));
  // The ends may be given in falling order to fade out small systems: start 0.02 and end 0.01 give
  // 0.5 at size 0.015 and full strength from 0.02 upwards.
  const f32 f2 = ParticleClamp01(1.0f - FadeRatio(size - SizeFadeStart, SizeFadeEnd - SizeFadeStart));
  // A SortOrder of 500 weighs as much as one unit of distance, and opaque systems are shifted by
  // 8192 to set them apart from the rest.
  SortKey = f64(SortOrder) * 0.002 + f64(SortBias) + f64(dBox) + (Opaque ? 8192.0 : 0.0);
  Fade = std::min(f1, f2) * AlphaScale;
  // The negated test also hides a system whose fade came out as NaN.
  if (!(Fade >= 1e-5f)) return false;
  ScreenSize = size;
  Visible = 1;
  return true;
}

bool ParticleSystemInstance::RequestTextures() {
  if (Data == nullptr) return false;
  // The colour texture alone decides the result; the other two are requested but not waited for.
  // Without a valid Albedo the answer stays false.
  if (Data->Albedo.IsValid() && Data->Albedo.IsLoaded()) return true;
  for (const RsRef<Texture>* texture : {&Data->Albedo, &Data->Normal, &Data->Sparkle})
    if (texture->IsValid()) texture->RequestLoadWithPriority(1);
  return false;
}

// May be called repeatedly, and the destructor does so after an earlier release: m_released guards
// the memory and the lock.
void ParticleSystemInstance::Release() {
  if (!m_released) {
    m_released = true;
    FreeRecords();
    if (PoseCopy != nullptr) MemFree(PoseCopy);
    PoseCopy = nullptr;
    JointCount = 0;
    State = kPSS_Released;
    PendingState = kPSS_Idle;
    Bounds = PublishedBounds = Box3(vec3(), vec3());
    EmitterScale = vec3(1.0f, 1.0f, 1.0f);
    RagdollSurfaces.Free();
    // The row is needed for the unlock, so this comes before Resource.Reset. Data must not be used
    // afterwards, as the lock was what kept it loaded.
    if (m_locked)
      if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get())
        table->Unlock(Resource.Row(), RsTypeOf<ParticleSystemData>::Descriptor());
    m_locked = false;
    Resource.Reset();
    Data = nullptr;
  }
  // Outside the guard, because an entity can be attached after a release; its count must still be
  // returned. Rows without a count pass through as -1.
  MoveEntityCount(-1, SkeletonEntity, m_skeletonCounted);
  MoveEntityCount(-1, AttachEntity, m_attachCounted);
  m_skeletonCounted = m_attachCounted = false;
  SkeletonEntity = -1;
  AttachEntity = -1;
}

// --- shared helpers --------------------------------------------------------------------------

namespace {

// One table for all systems: each fill replaces the last, so a user must be done with it before
// the next fill.
Array<Particles::CollisionTile> g_tileTable{kMEMTAG_Particle};

}  // namespace

// The limit is the largest f32 below 1, so the result stays strictly under 1 even if the
// conversion rounds up.
f32 Particles::UnitBelowOne(u32 value) { return std::min(Random::ToUnit(value), 0.99999994f); }

void Particles::ClearTileTable() { g_tileTable.SetCount(0); }

// Lists the square of (2 * radius + 1)^2 tiles row by row. Column 5, row 3 and radius 1 give nine
// tiles from {4, 2} to {6, 4}; radius 0 gives the centre alone, and a negative radius leaves the
// table empty.
void Particles::FillTileTable(s32 column, s32 row, s32 radius) {
  ClearTileTable();
  if (radius < 0) return;
  for (s32 r = row - radius; r <= row + radius; ++r)
    for (s32 c = column - radius; c <= column + radius; ++c) g_tileTable.PushBack({c, r});
}

const Array<Particles::CollisionTile>& Particles::GetTileTable() { return g_tileTable; }

void Particles::FreeTileTable() { g_tileTable.Free(); }
