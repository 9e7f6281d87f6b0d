/*
 * Runs particle system instances through their whole life with a fixed clock and seeded
 * generators, so that counts, ages and positions can be predicted. A start takes flags, durations
 * and capacity from the system data and allocates the particle block; the owner then sets
 * PendingState, PreUpdate decides whether a step goes on, and UpdateEmitter spawns and advances
 * the particles and updates the bounds. Other tests call the spawn, advance, goal, noise and
 * visibility steps directly and set by hand the state those need. The later ones bring in skeleton
 * sources, entities and a small rig to check what an instance does when its entity goes away. An
 * instance keeps only a pointer to its data, so the data must outlive it, and a change to the data
 * shows in instances already started.
 */
#include "render/environment/particle_system_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "anim/co_skeleton.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"
#include "core/random/perlin_noise.h"
#include "core/random/random.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "resource/handles/rs_handle.h"
#include "tests/anim/anim_test_rigs.h"
#include "tests/resource/files/resource_folder_test.h"

namespace {

// The time that FixedClock reports. A new instance takes it as its generator state, so it should
// not be 0: the state is only multiplied and reduced, and 0 would stay 0.
u64 g_fixedClock = 0;
u64 FixedClock() { return g_fixedClock; }

// The value and spread are the same at both ends, so the age or time at which a curve is sampled
// does not matter and expected results can be worked out by hand.
AttributeCurve FlatCurve(f32 value, f32 spread = 0.0f) {
  AttributeCurve curve = AttributeCurve::Zero();
  curve.SetLinear(value, value, spread, spread);
  return curve;
}

// A limited point emitter: 100 particles a second living 1 s, for 10 s.
ParticleSystemData MakeData() {
  // The derived values are computed last because they come from the curves and the duration set
  // above, and the capacity depends on them. A test that changes a curve afterwards keeps the old
  // derived values unless it sets them itself.
  ParticleSystemData data;
  data.DurationType = kDURATION_Limited;
  data.Duration = 10.0f;
  data.ParticleRate = FlatCurve(100.0f);
  data.ParticleLifetime = FlatCurve(1.0f);
  data.InitialSpeed = FlatCurve(2.0f);
  data.ScaleX = FlatCurve(0.5f);
  data.ScaleY = FlatCurve(1.0f);
  data.DeriveValues();
  return data;
}

// Holds the random ring, its cursor and the noise that the steps share. The cursor is not rewound
// between instances in one test, so later instances draw other numbers than earlier ones.
class ParticleInstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Wider than 32 bits on purpose of the formula test, which needs a clock whose upper half
    // matters.
    g_fixedClock = 0x123456789ull;
    SetParticleClock(&FixedClock);
    Random generator;
    generator.Init(7);
    // This table is shared by the whole process and is filled again with the same seed before each
    // test.
    FillParticleRandomTable(GetParticleRandomTable(), generator);
    ring.resize(ParticleRandomRing::kSize);
    for (f32& value : ring) value = Particles::UnitBelowOne(generator.Next());
    // The cursor points into the vector's storage, so the ring must not be resized after this.
    cursor.ring = ring.data();
  }
  // The clock is set for the whole process, so the fixed one is taken out again after each test.
  void TearDown() override { SetParticleClock(nullptr); }

  // What Start does, without a resource table: the data is handed over.
  void StartOn(ParticleSystemInstance& instance, const ParticleSystemData& data, s32 state = kPSS_Emitting) {
    instance.Reset();
    // The data is borrowed, not copied. It has to stay alive as long as the instance uses it.
    instance.Data = &data;
    Random generator;
    generator.Init(3);
    // One random number per curve, from -1 to 1, drawn once at the start. The fixed seed gives
    // each instance started this way the same ten numbers.
    f32* randoms[] = {&instance.RateRandom,   &instance.LengthRandom, &instance.HeightRandom, &instance.WidthRandom,
                      &instance.ForceRandomX, &instance.ForceRandomY, &instance.ForceRandomZ, &instance.DragRandomX,
                      &instance.DragRandomY,  &instance.DragRandomZ};
    for (f32* value : randoms) *value = Random::ToSignedUnit(generator.Next());
    // Comes before the allocation, because the flags set here choose between 48-byte and 64-byte
    // records and the durations enter into the capacity.
    instance.ApplySystemData();
    instance.AllocateParticles(instance.ComputeCapacity());
    // Needs the EmissionEnd that ApplySystemData has just set: a system is not warmed up for
    // longer than it emits.
    instance.PendingPreWarm = std::min(instance.EmissionEnd, data.Warmup);
    // Only a request; the next PreUpdate takes it over into State.
    instance.PendingState = state;
  }
  // The viewer stands at the origin, so distance culling does not interfere unless a test moves
  // the emitter. When PreUpdate returns false the emitter is left alone, as an update loop must
  // do.
  void Step(ParticleSystemInstance& instance, f32 dt) {
    if (instance.PreUpdate(vec3(), dt)) instance.UpdateEmitter(instance.Data, dt, cursor, &noise);
  }

  std::vector<f32> ring;
  ParticleRandomRing cursor;
  PerlinNoise noise{kMEMTAG_Particle};
};

}  // namespace

TEST_F(ParticleInstanceTest, RandomSourcesFollowTheirFormulas) {
  Random generator;
  generator.Init(99);
  ParticleRandomTable table;
  FillParticleRandomTable(table, generator);
  // A second generator with the same seed replays the numbers that filled the table.
  Random again;
  again.Init(99);
  for (u32 i = 0; i < ParticleRandomTable::kSize; ++i) {
    const u32 n = again.Next();
    // Maps the 32-bit range onto -1 to 1: 0 gives -1 and 2^31 gives 0. The wide type rounds only
    // once, at the conversion to f32, so an exact comparison is possible.
    EXPECT_EQ(table.values[i], f32((long double)n * (2.0L / 4294967296.0L) - 1.0L)) << i;
  }
  // Entry k of a particle: (index & 0x7F) + k.
  EXPECT_EQ(table.Entry(0xFFFFFF80u | 5u, 3), table.values[8]);
  // The low seven bits are 127 and 127 + 8 = 135, so the table has to reach beyond 128 entries.
  EXPECT_EQ(table.Entry(0x7Fu, 8), table.values[135]);

  // The instance generator multiplies the whole 64-bit counter first.
  ParticleSystemInstance instance;
  EXPECT_EQ(instance.GeneratorState, g_fixedClock);
  u64 s = g_fixedClock;
  for (int i = 0; i < 3; ++i) {
    // The reduced product is the new state, while the returned number is that state folded with
    // its own upper bits. The folded number must not be fed back.
    s = (s * 16708u) % 0x7FFFFFFFu;
    EXPECT_EQ(instance.NextRandom(), u32(s ^ (s >> 16))) << i;
  }
  // A ring cursor wraps at 16384.
  cursor.index = 16383;
  EXPECT_EQ(cursor.Next(), ring[16383]);
  EXPECT_EQ(cursor.index, 0u);
}

TEST_F(ParticleInstanceTest, CapacityFollowsTheDurationKindAndItsBounds) {
  struct Case {
    const char* name;
    EmitterDuration duration;
    f32 rate;
    f32 lifetime;
    f32 length;
    f32 spawnCount;
    f32 averageLifetime;
    // Ribbon records take 64 bytes instead of 48, which goes with the lower cap: 4096 x 64 =
    // 262144 bytes, while 5461 x 48 = 262128 is the most that fits in the same space.
    bool ribbon;
    u32 capacity;
  };
  const f32 nan = std::nanf("");
  // The particle count gets 4 added and the result is at least 8: 10 gives 14, but 2 + 4 = 6 gives
  // 8. For limited and infinite systems the smaller of u and t counts, so an infinite rate leaves
  // t = 102 to decide. A zero duration and a NaN rate both end at the floor.
  const Case cases[] = {
      {"burst of 10", kDURATION_Burst, 10.0f, 1.0f, 1.0f, 0.0f, 0.0f, false, 14},
      {"burst of 2 takes the floor of 8", kDURATION_Burst, 2.0f, 1.0f, 1.0f, 0.0f, 0.0f, false, 8},
      // u = trunc(min(2, 10) x 50) = 100, t = trunc(min(2 / 10, 1) x 1.01 x 500 + 0.5) = 101
      {"limited", kDURATION_Limited, 50.0f, 2.0f, 10.0f, 500.0f, 2.0f, false, 104},
      // u = trunc(2 x 50 + 0.5) = 100, t = trunc(2 / 4 x 1.02 x 200 + 0.5) = 102
      {"infinite", kDURATION_Infinite, 50.0f, 2.0f, 4.0f, 200.0f, 2.0f, false, 104},
      {"huge rate", kDURATION_Burst, 1e30f, 1.0f, 1.0f, 0.0f, 0.0f, false, 5461 + 4},
      {"huge ribbon rate", kDURATION_Burst, 1e30f, 1.0f, 1.0f, 0.0f, 0.0f, true, 4096 + 4},
      {"zero duration", kDURATION_Limited, 50.0f, 2.0f, 0.0f, 500.0f, 2.0f, false, 8},
      {"NaN rate", kDURATION_Burst, nan, 1.0f, 1.0f, 0.0f, 0.0f, false, 8},
      {"infinite rate", kDURATION_Infinite, INFINITY, 2.0f, 4.0f, 200.0f, 2.0f, false, 102 + 4},
  };
  for (const Case& c : cases) {
    ParticleSystemData data;
    data.DurationType = c.duration;
    data.Duration = c.length;
    data.ParticleRate = FlatCurve(c.rate);
    data.ParticleLifetime = FlatCurve(c.lifetime);
    data.Ribbon = c.ribbon;
    // Set by hand instead of derived, so that each case can choose the bound t independently of
    // its curves.
    data._SpawnCount = c.spawnCount;
    data._AvgLifetime = c.averageLifetime;
    ParticleSystemInstance instance;
    StartOn(instance, data);
    EXPECT_EQ(instance.Capacity, c.capacity) << c.name;
    // The block: capacity rounded up to 4, 8 spares, whole 128 bytes.
    const u32 size = c.ribbon ? 64u : 48u;
    // For a capacity of 106: rounded up to 108, plus 8 is 116 records or 5568 bytes, rounded up to
    // 5632, which has room for 117 records of 48 bytes.
    EXPECT_EQ(instance.RecordRoom(), (((((c.capacity + 3) & ~3u) + 8) * size + 127) & ~127u) / size) << c.name;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.ribbon ? (void*)instance.Particles64 : (void*)instance.Particles48) % 16,
              0u);
  }
}

TEST_F(ParticleInstanceTest, ApplySystemDataSetsFlagsFadesAndDurations) {
  ParticleSystemData data = MakeData();
  data.Ribbon = true;
  data.RibbonToEmitter = true;
  data.GoalSeekPos = FlatCurve(0.5f);
  data.NoiseMagnitude = FlatCurve(1.0f);
  data.NoiseForce = 0.0f;
  data.NoiseAccel = 0.0f;
  // The magnitude alone is not enough, so kFlagNoise is missing from the expected mask below.
  data.NoiseRotation = 0.0f;  // no noise without one of the three
  ParticleSystemInstance instance;
  StartOn(instance, data);
  // Compares the whole mask, so a flag set by mistake fails as well as a missing one.
  EXPECT_EQ(instance.Flags, ParticleSystemInstance::kFlagRibbon | ParticleSystemInstance::kFlagRibbonToEmitter |
                                ParticleSystemInstance::kFlagGoalSeek | ParticleSystemInstance::kFlagMaySleep);
  // The ribbon flag decides which of the two pointers is used; the other stays null.
  EXPECT_NE(instance.Particles64, nullptr);
  EXPECT_EQ(instance.Particles48, nullptr);
  // A limited system ends its emission at the duration and its age never wraps. The infinite one
  // below has it the other way round: no end, and a wrap at 10 s.
  EXPECT_EQ(instance.EmissionEnd, 10.0f);
  EXPECT_EQ(instance.AgeWrap, ParticleSystemInstance::kNoEnd);
  EXPECT_EQ(instance.ScaledDuration, 10.0f);

  data.DurationType = kDURATION_Infinite;
  data.Emitter = kEMITTER_Skeleton;
  // One nonzero factor, here the rotation, is enough to turn the noise on.
  data.NoiseRotation = 1.0f;
  ParticleSystemInstance endless;
  StartOn(endless, data);
  EXPECT_EQ(endless.EmissionEnd, ParticleSystemInstance::kNoEnd);
  EXPECT_EQ(endless.AgeWrap, 10.0f);
  EXPECT_TRUE(endless.Flags & ParticleSystemInstance::kFlagNoise);
  EXPECT_FALSE(endless.Flags & ParticleSystemInstance::kFlagMaySleep);

  // A ragdoll with no entity becomes a sphere emitter.
  data.Emitter = kEMITTER_Ragdoll;
  ParticleSystemInstance ragdoll;
  StartOn(ragdoll, data);
  EXPECT_EQ(ragdoll.EmitterType, kEMITTER_Sphere);

  // The skydome radius stays a number however large the particles.
  data.Emitter = kEMITTER_Skydome;
  // Each size gets an instance of its own, because the radius is worked out at the start.
  for (f32 scale : {100.0f, 8192.0f, 20000.0f}) {
    data.ScaleX = FlatCurve(scale);
    ParticleSystemInstance dome;
    StartOn(dome, data);
    EXPECT_TRUE(std::isfinite(dome.SkydomeRadius)) << scale;
    // A skydome counts as opaque, which also adds 8192 to the sort key in UpdateVisibility.
    EXPECT_EQ(dome.Opaque, 1u);
  }
}

TEST_F(ParticleInstanceTest, NegativeCullRangesTakeTheRenderersFadesComponentByComponent) {
  // Before a renderer hands its ranges over, those of an unnamed visual
  // type row hold.
  EXPECT_EQ(GetParticleFadeDefaults().distance, vec2(10000.0f, 20000.0f));
  EXPECT_EQ(GetParticleFadeDefaults().size, vec2(0.0f, 0.0f));
  // The defaults belong to the process, so they are kept here and put back at the end.
  const ParticleFadeDefaults saved = GetParticleFadeDefaults();
  SetParticleFadeDefaults({vec2(100.0f, 140.0f), vec2(0.004f, 0.002f)});
  struct Case {
    vec2 distanceCull, farCull;
    vec2 distanceFade, sizeFade;
  };
  // Each component is chosen alone, so (-1, 80) with defaults (100, 140) becomes (100, 80) even
  // though the end then lies before the start. Negative zero is not below zero and stays as it is.
  const Case cases[] = {
      {vec2(300.0f, 350.0f), vec2(0.5f, 0.25f), vec2(300.0f, 350.0f), vec2(0.5f, 0.25f)},
      {vec2(-1.0f, 80.0f), vec2(-1.0f, -1.0f), vec2(100.0f, 80.0f), vec2(0.004f, 0.002f)},
      {vec2(20.0f, -5.0f), vec2(0.5f, -0.1f), vec2(20.0f, 140.0f), vec2(0.5f, 0.002f)},
      {vec2(0.0f, 0.0f), vec2(-0.0f, 0.0f), vec2(0.0f, 0.0f), vec2(0.0f, 0.0f)},  // zero is no default
  };
  for (const Case& c : cases) {
    ParticleSystemData data = MakeData();
    data.DistanceCull = c.distanceCull;
    data.FarCullRange = c.farCull;
    ParticleSystemInstance instance;
    StartOn(instance, data);
    EXPECT_EQ(vec2(instance.DistanceFadeStart, instance.DistanceFadeEnd), c.distanceFade) << c.distanceCull.x;
    EXPECT_EQ(vec2(instance.SizeFadeStart, instance.SizeFadeEnd), c.sizeFade) << c.farCull.x;
  }
  // Only EXPECT checks stand between the save and this line, so it is reached even when a case
  // fails.
  SetParticleFadeDefaults(saved);
}

TEST_F(ParticleInstanceTest, ALimitedSystemEmitsAtItsRateAndIsReleasedAfterItsLastParticle) {
  const ParticleSystemData data = MakeData();
  ParticleSystemInstance instance;
  StartOn(instance, data);
  EXPECT_EQ(instance.Capacity, 104u);  // min(1, 10) x 100 = 100, + 4
  // Idle until the owner asks.
  instance.PendingState = kPSS_Idle;
  // The curves allow emission from the first step, so it is the pending state alone that holds the
  // system back.
  EXPECT_FALSE(instance.PreUpdate(vec3(), 0.1f));
  instance.PendingState = kPSS_Emitting;
  for (int i = 0; i < 5; ++i) Step(instance, 0.1f);
  // Five steps of 0.1 s at 100 a second, and none has yet reached its lifetime of 1 s.
  EXPECT_EQ(instance.LiveCount, 50u);
  for (int i = 0; i < 20; ++i) Step(instance, 0.1f);
  // About one second of life at 100 a second (the last of each step's
  // batch dies a step early), never past capacity - 1.
  EXPECT_GE(instance.LiveCount, 85u);
  // One record of the 104 stays free, so 103 is the most that can live at once.
  EXPECT_LE(instance.LiveCount, 103u);
  EXPECT_EQ(instance.PeakLiveCount, std::max<u16>(instance.PeakLiveCount, instance.LiveCount));
  // Bounds hold every particle, in world space.
  const ParticleRecord* p = instance.Particles48;
  for (u32 i = 0; i < instance.LiveCount; ++i) {
    EXPECT_GE(p[i].position.y + 0.5f, instance.PublishedBounds.min.y - 1e-4f);
    EXPECT_LE(p[i].position.y - 0.5f, instance.PublishedBounds.max.y + 1e-4f);
  }
  // Emission ends at 10 s; released once Age passes 10 + 1.
  for (int i = 0; i < 200 && instance.State != kPSS_Released; ++i) Step(instance, 0.1f);
  EXPECT_EQ(instance.State, kPSS_Released);
  EXPECT_GT(instance.Age, 11.0f);
  // Releasing also gives up the particle block, so the records must not be read after this.
  EXPECT_EQ(instance.Particles48, nullptr);
}

TEST_F(ParticleInstanceTest, StatesDecideWhatThePreUpdateDoes) {
  ParticleSystemData data = MakeData();
  data.DurationType = kDURATION_Infinite;
  data.DistanceCull = vec2(10.0f, 20.0f);
  ParticleSystemInstance instance;
  StartOn(instance, data);
  // Beyond the fade end: not updated, yet its age moves on.
  EXPECT_FALSE(instance.PreUpdate(vec3(0.0f, 0.0f, 25.0f), 0.5f));
  EXPECT_TRUE(instance.Flags & ParticleSystemInstance::kFlagOutOfRange);
  EXPECT_EQ(instance.Age, 0.5f);
  EXPECT_TRUE(instance.PreUpdate(vec3(0.0f, 0.0f, 5.0f), 0.5f));
  EXPECT_FALSE(instance.Flags & ParticleSystemInstance::kFlagOutOfRange);
  // The age wraps at the duration (10 s), once.
  instance.Age = 9.9f;
  instance.PreUpdate(vec3(), 0.5f);
  EXPECT_NEAR(instance.Age, 0.4f, 1e-5f);
  // Stopped and empty: left alone, not released.
  instance.PendingState = kPSS_Stopped;
  EXPECT_FALSE(instance.PreUpdate(vec3(), 0.5f));
  EXPECT_EQ(instance.State, kPSS_Stopped);
  // The age stands still while a stopped system is empty, so this is the 0.4 from above.
  EXPECT_NEAR(instance.Age, 0.4f, 1e-5f);
  // Finished and empty: released. Kill: released at once.
  instance.PendingState = kPSS_Finished;
  EXPECT_FALSE(instance.PreUpdate(vec3(), 0.5f));
  EXPECT_EQ(instance.State, kPSS_Released);
  ParticleSystemInstance killed;
  // Kill does not wait for particles to die, and it works on the very first pre-update.
  StartOn(killed, data, kPSS_Kill);
  EXPECT_FALSE(killed.PreUpdate(vec3(), 0.1f));
  EXPECT_EQ(killed.State, kPSS_Released);
  // A NaN or negative step moves nothing.
  ParticleSystemInstance odd;
  StartOn(odd, data);
  // Rejecting a NaN matters because a NaN added to the age would stay there for good.
  odd.PreUpdate(vec3(), std::nanf(""));
  odd.PreUpdate(vec3(), -3.0f);
  EXPECT_EQ(odd.Age, 0.0f);
}

TEST_F(ParticleInstanceTest, SpawnCountsFollowRateDistanceAndCapacity) {
  ParticleSystemData data = MakeData();
  // A burst emits its rate once, then finishes.
  data.DurationType = kDURATION_Burst;
  // For a burst the rate is a number of particles, not a number per second.
  data.ParticleRate = FlatCurve(10.0f);
  {
    ParticleSystemInstance burst;
    StartOn(burst, data);
    Step(burst, 0.1f);
    EXPECT_EQ(burst.LiveCount, 10u);
    // Finished means that no more particles come; the ten already alive go on being updated.
    EXPECT_EQ(burst.State, kPSS_Finished);
    // Every burst particle spawns at age 0 (spawn time 0).
    for (u32 i = 0; i < 10; ++i) EXPECT_EQ(burst.Particles48[i].age, 0.0f);
    Step(burst, 0.1f);
    EXPECT_EQ(burst.LiveCount, 10u);
    // Released once the last one has died (a lifetime of 1 s).
    for (int i = 0; i < 15 && burst.LiveCount != 0; ++i) Step(burst, 0.1f);
    EXPECT_EQ(burst.LiveCount, 0u);
    // The last particle dies in UpdateEmitter, after that step's PreUpdate has looked at the
    // count. It therefore takes one more step to see the empty system and release it.
    EXPECT_EQ(burst.State, kPSS_Finished);
    Step(burst, 0.1f);
    EXPECT_EQ(burst.State, kPSS_Released);
  }
  // Capacity 8 never holds more than 7.
  data = MakeData();
  // Forces the floor: t = trunc(1 / 10 x 1.01 x 1 + 0.5) = 0. The rate asks for 100 particles a
  // step, of which just 7 fit.
  data._SpawnCount = 1.0f;
  data.ParticleRate = FlatCurve(1000.0f);
  {
    ParticleSystemInstance small;
    StartOn(small, data);
    ASSERT_EQ(small.Capacity, 8u);
    for (int i = 0; i < 10; ++i) {
      Step(small, 0.1f);
      EXPECT_LE(small.LiveCount, 7u);
    }
    EXPECT_EQ(small.LiveCount, 7u);
  }
  // MaxEmitPerMeter: 0 still lets one through; negative does not limit.
  struct Case {
    f32 perMeter;
    vec3 moved;
    s32 expected;
  };
  // Moving by (3, 0, 4) is 5 units, and 2 particles per unit allow 10 of the 50 requested.
  // Standing still with a limit of 0 still allows 1, and -1 passes the 50 through.
  const Case cases[] = {{0.0f, vec3(), 1}, {-1.0f, vec3(), 50}, {2.0f, vec3(3.0f, 0.0f, 4.0f), 10}};
  data = MakeData();
  for (const Case& c : cases) {
    data.MaxEmitPerMeter = c.perMeter;
    ParticleSystemInstance instance;
    StartOn(instance, data);
    // The distance is measured from where the emitter was before, which is still the origin after
    // the start.
    instance.EmitterPosition = c.moved;
    EXPECT_EQ(instance.LimitSpawnByDistance(50), c.expected) << c.perMeter;
  }
  // A spline emitter without a spline or goal spline emits nothing.
  data.Emitter = kEMITTER_Spline;
  data.MaxEmitPerMeter = -1.0f;
  ParticleSystemInstance spline;
  StartOn(spline, data);
  Step(spline, 0.5f);
  EXPECT_EQ(spline.LiveCount, 0u);
  // With a goal spline it emits along the goal curves (a point at x = 3
  // here) plus the sphere offset (none: zero extents).
  data.GoalSplineT = FlatCurve(0.5f);
  data.GoalSplineX = FlatCurve(3.0f);
  data.EmitterLength = FlatCurve(0.0f);
  data.EmitterWidth = FlatCurve(0.0f);
  // Needs a new start, because the goal spline flag is worked out from the curves by
  // ApplySystemData.
  ParticleSystemInstance goal;
  StartOn(goal, data);
  ASSERT_TRUE(goal.Flags & ParticleSystemInstance::kFlagGoalSpline);
  Step(goal, 0.1f);
  ASSERT_GT(goal.LiveCount, 0u);
  for (u32 i = 0; i < goal.LiveCount; ++i) {
    const ParticleRecord& p = goal.Particles48[i];
    // Takes back the movement since the spawn. No force or drag is set, so the position less
    // velocity times age is the starting point.
    const vec3 start = p.position - p.velocity * p.age;
    EXPECT_NEAR(start.x, 3.0f, 1e-4f) << i;
    EXPECT_NEAR(start.y, 0.0f, 1e-4f) << i;
  }
}

TEST_F(ParticleInstanceTest, PreWarmRunsAtLeastNinetySecondsAtTheCurrentAge) {
  for (EmitterDuration duration : {kDURATION_Limited, kDURATION_Infinite}) {
    ParticleSystemData data = MakeData();
    data.Warmup = 2.0f;
    data.DurationType = duration;
    ParticleSystemInstance instance;
    StartOn(instance, data);
    EXPECT_EQ(instance.PendingPreWarm, 2.0f);
    Step(instance, 0.1f);
    // The number of steps is the same for both duration kinds and is not shortened by a warm-up of
    // only 2 s.
    EXPECT_EQ(instance.PreWarmSteps, 338u) << duration;
    // Cleared once it has run, so the next step does not warm the system up again.
    EXPECT_EQ(instance.PendingPreWarm, 0.0f);
    // Only the ordinary step of 0.1 s counts. The warm-up leaves the age alone, otherwise a
    // limited system would lose part of its emission time.
    EXPECT_NEAR(instance.Age, 0.1f, 1e-6f);
    // Settled: about one second's worth alive, within capacity.
    EXPECT_GT(instance.LiveCount, 70u) << duration;
    EXPECT_LT(instance.LiveCount, instance.Capacity);
  }
}

TEST_F(ParticleInstanceTest, SpawnedParticlesGetTheirAgesAndLifetimes) {
  ParticleSystemData data = MakeData();
  ParticleSystemInstance instance;
  StartOn(instance, data);
  // SpawnParticles is called without a PreUpdate, which would otherwise have taken the pending
  // state over.
  instance.State = kPSS_Emitting;
  // One particle: age 0.
  SpawnParticles(instance, data, 1, 0.5f, cursor);
  ASSERT_EQ(instance.LiveCount, 1u);
  EXPECT_EQ(instance.Particles48[0].age, 0.0f);
  // Four over 0.4 s: oldest first, 0.3, 0.2, 0.1, 0.
  SpawnParticles(instance, data, 4, 0.4f, cursor);
  // Particle i of n gets the age (n - 1 - i) x step / n, here (3 - i) x 0.1. The offset of 1 skips
  // the particle spawned before.
  for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(instance.Particles48[1 + i].age, 0.3f - 0.1f * f32(i), 1e-6f);
  // Older at spawn than its lifetime: 1 / age, and gone at the next advance.
  data.ParticleLifetime = FlatCurve(0.1f);
  SpawnParticles(instance, data, 2, 1.0f, cursor);
  // The two particles get ages 0.5 and 0. The first is past its lifetime of 0.1, so it is given 1
  // / 0.5 = 2 instead of 10.
  EXPECT_FLOAT_EQ(instance.Particles48[5].inverseLifetime, 2.0f);
  // A step of 0 adds no age, yet 0.5 x 2 = 1 already counts as dead. One of the seven goes.
  AdvanceParticles(data, instance, 0.0f);
  EXPECT_EQ(instance.LiveCount, 6u);  // the 0.5-year-old went, the newborn stays

  // Speed and the default cone: along the emitter's z axis.
  for (u32 i = 0; i < 5; ++i) EXPECT_NEAR(instance.Particles48[i].velocity.Length(), 2.0f, 1e-4f);
  EXPECT_NEAR(instance.Particles48[0].velocity.z, 2.0f, 1e-4f);
}

TEST_F(ParticleInstanceTest, EmitterShapesPlaceTheirParticles) {
  struct Case {
    EmitterType type;
    f32 length, height, width;
    // The sphere and the cylinder take the length as outer and the width as inner radius, so a
    // sphere of 2 and 1 fills the shell between them. The box treats its sizes as half extents,
    // which puts the corner at the square root of 3, 1.7321.
    f32 minRadius, maxRadius;  // of the positions about the emitter
  };
  const Case cases[] = {
      {kEMITTER_Point, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
      {kEMITTER_Sphere, 2.0f, 0.0f, 1.0f, 1.0f, 2.0f},
      {kEMITTER_Box, 1.0f, 1.0f, 1.0f, 0.0f, 1.7321f},
      {kEMITTER_Cylinder, 3.0f, 0.0f, 1.0f, 1.0f, 3.0f},
      {kEMITTER_Weather, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    ParticleSystemData data = MakeData();
    data.Emitter = c.type;
    data.EmitterLength = FlatCurve(c.length);
    data.EmitterHeight = FlatCurve(c.height);
    data.EmitterWidth = FlatCurve(c.width);
    ParticleSystemInstance instance;
    StartOn(instance, data);
    // With a step of 0 each particle has age 0 and has not moved, so its position is still the one
    // the shape gave it.
    SpawnParticles(instance, data, 20, 0.0f, cursor);
    ASSERT_EQ(instance.LiveCount, 20u) << c.type;
    for (u32 i = 0; i < 20; ++i) {
      const f32 r = instance.Particles48[i].position.Length();
      EXPECT_GE(r, c.minRadius - 1e-3f) << c.type;
      EXPECT_LE(r, c.maxRadius + 1e-3f) << c.type;
    }
  }
  // A ribbon box spreads one step's particles evenly along z.
  ParticleSystemData data = MakeData();
  data.Emitter = kEMITTER_Box;
  data.Ribbon = true;
  data.EmitterLength = FlatCurve(0.0f);
  data.EmitterHeight = FlatCurve(0.0f);
  data.EmitterWidth = FlatCurve(2.0f);
  ParticleSystemInstance ribbon;
  StartOn(ribbon, data);
  SpawnParticles(ribbon, data, 5, 0.0f, cursor);
  for (u32 i = 0; i < 5; ++i) {
    // The width of 2 is a half extent, so five particles cover -2 to 2 at a spacing of 1, ends
    // included. Even spacing replaces the random placement an ordinary box uses.
    EXPECT_NEAR(ribbon.Particles64[i].position.z, -2.0f + f32(i), 1e-5f);
    EXPECT_NEAR(ribbon.Particles64[i].up.y, 1.0f, 1e-6f);
  }
}

TEST_F(ParticleInstanceTest, SkeletonBonesWithoutAParentInThePoseGiveNoParticle) {
  ParticleSystemData data = MakeData();
  data.Emitter = kEMITTER_Skeleton;
  ParticleSystemInstance instance;
  StartOn(instance, data);
  // Stands in for a copied pose. The joints live on the stack and are only lent to the instance.
  ParticleJoint joints[4];
  joints[0].parent = -1;
  joints[1].parent = -1;  // a second root
  joints[2].parent = 99;  // beyond the pose
  joints[2].translation = vec3(1.0f, 0.0f, 0.0f);
  instance.PoseCopy = joints;
  instance.JointCount = 4;
  SpawnParticles(instance, data, 30, 0.0f, cursor);
  // A bone runs from a joint to its parent, so a parent of -1 or one past the joint count leaves
  // nothing to sample. Such a draw is dropped and not tried again.
  EXPECT_EQ(instance.LiveCount, 0u);
  // With parents inside the pose every particle lies on its bone.
  joints[1].parent = 0;
  joints[2].parent = 1;
  joints[1].translation = vec3(0.0f, 2.0f, 0.0f);
  SpawnParticles(instance, data, 30, 0.0f, cursor);
  EXPECT_EQ(instance.LiveCount, 30u);
  // The joints lie at (0, 2, 0) and (1, 0, 0), so no point of a bone is more than 2 from the
  // origin. The bound is the square root of 5, the length of the longer bone, and leaves some
  // room.
  for (u32 i = 0; i < 30; ++i) EXPECT_LE(instance.Particles48[i].position.Length(), 2.2361f + 1e-3f);
  // Must happen before the instance is destroyed, which would otherwise try to free an array on
  // the stack.
  instance.PoseCopy = nullptr;  // not the instance's to free
  instance.JointCount = 0;
}

TEST_F(ParticleInstanceTest, TheFourWideAdvanceMatchesTheScalarReference) {
  ParticleSystemData data = MakeData();
  data.GlobalForceY = FlatCurve(-9.8f, 1.0f);
  data.GlobalDragX = FlatCurve(0.3f);
  data.GlobalDragZ = FlatCurve(0.1f);
  data.InheritTransformScale = 0.5f;
  data.InheritTransformFalloff = 2.0f;
  // The size changes over the life and the spreads are not zero, so a mistake in the age or in the
  // choice of the random entry shows up in the results.
  AttributeCurve grow = AttributeCurve::Zero();
  grow.SetLinear(0.1f, 1.5f, 0.05f, 0.2f);
  data.ScaleX = grow;
  data.ScaleY = FlatCurve(2.0f, 0.5f);
  data.RotationSpeed = FlatCurve(3.0f, 1.0f);
  for (bool ribbon : {false, true}) {
    data.Ribbon = ribbon;
    ParticleSystemInstance wide, scalar;
    StartOn(wide, data);
    StartOn(scalar, data);
    Random generator;
    generator.Init(11);
    // 37 is nine groups of four and one more, so the last group mixes one live record with three
    // that must be ignored.
    const u32 live = 37;  // not a multiple of four
    for (ParticleSystemInstance* instance : {&wide, &scalar}) {
      // Away from the origin where the start left the emitter, so that there is a movement for the
      // particles to inherit.
      instance->EmitterPosition = vec3(0.5f, 0.0f, -0.25f);
      instance->Age = 3.0f;
      instance->LiveCount = live;
    }
    for (u32 i = 0; i < live; ++i) {
      ParticleRecord r{};
      r.position = vec3(generator.NextSignedUnit() * 5, generator.NextSignedUnit() * 5, generator.NextSignedUnit());
      r.velocity = vec3(generator.NextSignedUnit(), generator.NextSignedUnit() * 3, generator.NextSignedUnit());
      r.age = generator.NextUnit();
      // Lifetimes run from 0.2 to 1.2 s against ages of up to 1 s, so that a step of 0.25 s kills
      // some particles and spares others.
      r.inverseLifetime = 1.0f / (0.2f + generator.NextUnit());
      r.rotation = generator.NextSignedUnit();
      r.randomIndex = generator.Next();
      if (ribbon) {
        // Assigns only the base part of the larger record; the up vector and the spare word are
        // set separately.
        static_cast<ParticleRecord&>(wide.Particles64[i]) = r;
        wide.Particles64[i].up = vec3(0.0f, 1.0f, 0.0f);
        // Numbers the records, so a mix-up shows when survivors are moved into the gaps the dead
        // ones leave.
        wide.Particles64[i].spare = f32(i);
        scalar.Particles64[i] = wide.Particles64[i];
      } else {
        wide.Particles48[i] = r;
        scalar.Particles48[i] = r;
      }
    }
    AdvanceParticles(data, wide, 0.25f);
    AdvanceParticlesScalar(data, scalar, 0.25f);
    // Stops here on a difference, since the loop below pairs the records by position and would
    // compare unrelated ones.
    ASSERT_EQ(wide.LiveCount, scalar.LiveCount) << ribbon;
    EXPECT_GT(wide.LiveCount, 0u);
    // Together with the line before it, this makes sure the step had both survivors and deaths to
    // handle.
    EXPECT_LT(wide.LiveCount, live);
    const f32 tolerance = 1.0f / 2048.0f;
    // The tolerance is relative for values above 1 and absolute below, so results near zero do not
    // fail over tiny differences.
    auto near = [&](f32 a, f32 b) { return std::fabs(a - b) <= tolerance * std::max(1.0f, std::fabs(b)); };
    for (u32 i = 0; i < wide.LiveCount; ++i) {
      const f32* a = ribbon ? reinterpret_cast<const f32*>(&wide.Particles64[i]) : reinterpret_cast<const f32*>(&wide.Particles48[i]);
      const f32* b = ribbon ? reinterpret_cast<const f32*>(&scalar.Particles64[i])
                            : reinterpret_cast<const f32*>(&scalar.Particles48[i]);
      // Goes through a record word by word: 64 / 4 = 16 for ribbons and 48 / 4 = 12 otherwise.
      for (u32 w = 0; w < (ribbon ? 16u : 12u); ++w) {
        // This word holds an integer. Read as a float it could be a NaN, which never compares
        // equal, so its bytes are compared instead.
        if (w == 10) {
          EXPECT_EQ(std::memcmp(a + w, b + w, 4), 0) << i;  // the random index, unchanged
          continue;
        }
        EXPECT_TRUE(near(a[w], b[w])) << "record " << i << " word " << w << ": " << a[w] << " vs " << b[w];
      }
    }
    EXPECT_TRUE(near(wide.StepBounds.min.x, scalar.StepBounds.min.x));
    EXPECT_TRUE(near(wide.StepBounds.max.y, scalar.StepBounds.max.y));
  }
}

TEST_F(ParticleInstanceTest, SentinelsNeverSurviveAndEveryoneDiesOnTime) {
  ParticleSystemData data = MakeData();
  ParticleSystemInstance instance;
  StartOn(instance, data);
  // None of these is a multiple of four, so each time the last group reaches past the live
  // records.
  for (u32 live : {1u, 5u, 7u}) {
    instance.LiveCount = u16(live);
    for (u32 i = 0; i < live + 4; ++i) {
      instance.Particles48[i] = ParticleRecord{};
      instance.Particles48[i].inverseLifetime = 1.0f;
      // An age of 0 would pass as alive. If the advance did not mask the slots past the end, the
      // count would grow beyond live.
      instance.Particles48[i].age = i < live ? 0.5f : 0.0f;  // young records past the end
    }
    // 0.5 + 0.1 = 0.6 is below the lifetime of 1 s, so the count must stay exactly the same.
    AdvanceParticles(data, instance, 0.1f);
    EXPECT_EQ(instance.LiveCount, live);
    AdvanceParticles(data, instance, 0.5f);  // 1.1: all dead
    EXPECT_EQ(instance.LiveCount, 0u);
    // The bounds start from the zero box.
    EXPECT_EQ(instance.StepBounds.min.x, 0.0f);
  }
}

TEST_F(ParticleInstanceTest, VisibilityFadesAndSortsWithoutDividingByZero) {
  ParticleSystemData data = MakeData();
  ParticleSystemInstance instance;
  StartOn(instance, data);
  instance.State = kPSS_Emitting;
  instance.LiveCount = 1;
  instance.PublishedBounds = instance.Bounds = Box3(vec3(-1, -1, -1), vec3(1, 1, 1));
  // Without a clip matrix the size is 0: a fade for large systems only.
  instance.SizeFadeStart = 0.8f;
  instance.SizeFadeEnd = 1.0f;
  struct Case {
    f32 start, end;
    f32 distance;
    bool visible;
    f32 fade;
  };
  // Inside the range the fade is the remaining part of the span: (20 - 15) / (20 - 10) = 0.5. When
  // start and end are equal that division is impossible, and the side of the limit decides between
  // 1 and 0.
  const Case cases[] = {
      {10.0f, 20.0f, 5.0f, true, 1.0f},
      {10.0f, 20.0f, 15.0f, true, 0.5f},
      {10.0f, 20.0f, 25.0f, false, 0.0f},
      {10.0f, 10.0f, 5.0f, true, 1.0f},   // zero span, near side
      {10.0f, 10.0f, 15.0f, false, 0.0f}, // zero span, far side
  };
  for (const Case& c : cases) {
    instance.DistanceFadeStart = c.start;
    instance.DistanceFadeEnd = c.end;
    const bool visible = instance.UpdateVisibility(vec3(0.0f, 0.0f, c.distance), nullptr, nullptr);
    EXPECT_EQ(visible, c.visible) << c.distance;
    EXPECT_NEAR(instance.Fade, c.fade, 1e-5f) << c.distance;
  }
  // The sort key: order, bias and the distance to the box.
  instance.DistanceFadeStart = 100.0f;
  instance.DistanceFadeEnd = 200.0f;
  instance.SortOrder = 5.0f;
  instance.SortBias = 0.25f;
  instance.BoxSortScale = 1.0f;
  instance.UpdateVisibility(vec3(0.0f, 0.0f, 11.0f), nullptr, nullptr);
  // The viewer at z = 11 is 10 from the box face at z = 1, and 0.01 + 0.25 + 10 = 10.26. The fade
  // above was measured to the middle of the box instead.
  EXPECT_NEAR(instance.SortKey, 5.0 * 0.002 + 0.25 + 10.0, 1e-6);
  instance.Opaque = 1;
  instance.UpdateVisibility(vec3(0.0f, 0.0f, 11.0f), nullptr, nullptr);
  // The 8192 puts opaque systems far apart from the others in the sorted order.
  EXPECT_NEAR(instance.SortKey, 5.0 * 0.002 + 0.25 + 10.0 + 8192.0, 1e-6);

  // The caller's occlusion tests see the bounds; either one rejecting the
  // box hides the system, and absent ones reject nothing.
  struct Hider {
    // Remembers the box it was shown, so the test can check that the instance passes its own
    // bounds.
    Box3 seen;
    bool hides = false;
    static bool Test(const void* context, const Box3& box) {
      // The callback gets its context as const but has to record the box. The cast is valid
      // because the Hider it points to is not itself const.
      Hider& self = *static_cast<Hider*>(const_cast<void*>(context));
      self.seen = box;
      return self.hides;
    }
  };
  Hider hider;
  ParticleOcclusionTests occlusion;
  occlusion.context = &hider;
  // Each slot is tried alone with the other one empty, so neither can be overlooked.
  for (u32 slot = 0; slot < 2; ++slot) {
    occlusion.tests[0] = occlusion.tests[1] = nullptr;
    EXPECT_TRUE(instance.UpdateVisibility(vec3(0.0f, 0.0f, 11.0f), nullptr, nullptr, &occlusion));
    occlusion.tests[slot] = &Hider::Test;
    hider.hides = false;
    EXPECT_TRUE(instance.UpdateVisibility(vec3(0.0f, 0.0f, 11.0f), nullptr, nullptr, &occlusion)) << slot;
    EXPECT_EQ(hider.seen.max, instance.Bounds.max);
    hider.hides = true;
    EXPECT_FALSE(instance.UpdateVisibility(vec3(0.0f, 0.0f, 11.0f), nullptr, nullptr, &occlusion)) << slot;
    // The result is also kept in the instance, so code that reads Visible later agrees with the
    // returned value.
    EXPECT_EQ(instance.Visible, 0u);
  }
}

TEST_F(ParticleInstanceTest, GoalSeekTurnsTowardTheGoalUnlessNearlyThere) {
  ParticleSystemData data = MakeData();
  // Full strength for the direction and none for the position, so only the turning is at work.
  data.GoalSeekOri = FlatCurve(1.0f);
  data.GoalSeekPos = FlatCurve(0.0f);
  ParticleSystemInstance instance;
  StartOn(instance, data);
  // Set by hand without an entity. It holds because ApplyGoalSeek is called directly; a PreUpdate
  // would find no entity and clear it.
  instance.Flags |= ParticleSystemInstance::kFlagAttachEntity;
  instance.GoalFromEmitter = vec3(10.0f, 0.0f, 0.0f);
  struct Case {
    vec3 velocity;
    vec3 expected;
  };
  // The turn keeps the speed of 2. In the second case the cosine to the goal is 1 / 1.005 = 0.995,
  // above 0.98, so the velocity is left alone.
  const Case cases[] = {
      {vec3(0.0f, 0.0f, 2.0f), vec3(2.0f, 0.0f, 0.0f)},          // a quarter turn, all the way
      {vec3(1.0f, 0.0f, 0.1f), vec3(1.0f, 0.0f, 0.1f)},          // within cos 0.98: no turn
  };
  for (const Case& c : cases) {
    instance.LiveCount = 1;
    // Cleared for each case, so the turn of one case does not carry over into the next.
    instance.Particles48[0] = ParticleRecord{};
    instance.Particles48[0].inverseLifetime = 1.0f;
    instance.Particles48[0].velocity = c.velocity;
    ApplyGoalSeek(data, instance);
    const vec3 v = instance.Particles48[0].velocity;
    EXPECT_NEAR(v.x, c.expected.x, 1e-3f);
    EXPECT_NEAR(v.y, c.expected.y, 1e-3f);
    EXPECT_NEAR(v.z, c.expected.z, 1e-3f);
  }
}

TEST_F(ParticleInstanceTest, NoiseUsesTheTwoDimensionalGradientsAndMovesParticles) {
  // Unit gradients, drawn from the generator after the shuffle.
  const f32* g = noise.GetGradients2();
  // The gradients are stored as x, y pairs, so entry i lies at 2i and 2i + 1.
  for (u32 i = 0; i < 256; ++i) EXPECT_NEAR(g[2 * i] * g[2 * i] + g[2 * i + 1] * g[2 * i + 1], 1.0f, 1e-5f);
  // Zero at lattice corners, continuous between them.
  EXPECT_EQ(ParticleNoiseField(noise, 3.0f, 2, 0.0f, 41), 0.0f);
  EXPECT_NEAR(ParticleNoiseField(noise, 3.4999f, 2, 0.5f, 41), ParticleNoiseField(noise, 3.5f, 2, 0.5f, 41), 1e-3f);
  // Huge and NaN coordinates stay defined.
  EXPECT_TRUE(std::isfinite(ParticleNoiseField(noise, 1e30f, 2, 0.5f, -19)));
  ParticleSystemData data = MakeData();
  data.NoiseMagnitude = FlatCurve(1.0f);
  data.NoiseForce = 1.0f;
  ParticleSystemInstance instance;
  StartOn(instance, data);
  ASSERT_TRUE(instance.Flags & ParticleSystemInstance::kFlagNoise);
  // Neither the time nor the position is a whole number, since at a lattice corner the noise would
  // be zero and nothing would move.
  instance.TotalTime = 0.37f;
  instance.LiveCount = 1;
  instance.Particles48[0] = ParticleRecord{};
  instance.Particles48[0].position = vec3(0.3f, 0.6f, 0.2f);
  instance.Particles48[0].inverseLifetime = 1.0f;
  // Called directly and without an advance, so the change in position comes from the noise alone.
  ApplyNoise(&noise, instance, data, 0.1f);
  const vec3 moved = instance.Particles48[0].position - vec3(0.3f, 0.6f, 0.2f);
  EXPECT_GT(moved.Length(), 0.0f);
  EXPECT_TRUE(moved.IsFinite());
}

namespace {

// A skeleton whose rig can shrink or go away between updates.
class ShrinkingSkeleton : public ParticleSkeletonSource {
public:
  // Changed by the test between steps. A negative count tells the instance that the entity is
  // gone.
  s32 joints = 10;
  // Mutable because CopyPose is const but has to note how many joints were asked for.
  mutable u32 lastCopied = 0;
  s32 GetJointCount(s32) const override { return joints; }
  u32 CopyPose(s32, ParticleJoint* out, u32 count) const override {
    lastCopied = count;
    // Makes a simple chain: joint 0 is the root with parent -1, and each later joint hangs on the
    // one before it.
    for (u32 i = 0; i < count; ++i) out[i].parent = s32(i) - 1;
    return count;
  }
};

}  // namespace

TEST_F(ParticleInstanceTest, ThePoseCopyFollowsARigThatShrinksOrGoes) {
  ShrinkingSkeleton skeleton;
  // The source is installed for the whole process and lives on this stack, so it is removed again
  // before the test ends.
  ParticleSkeletonSource::Install(&skeleton);
  ParticleSystemData data = MakeData();
  data.Emitter = kEMITTER_Skeleton;
  ParticleSystemInstance instance;
  ParticleSystemInstance::StartParams params;
  // The number is arbitrary, as this skeleton ignores which entity it is asked about.
  params.skeletonEntity = 5;
  Random generator;
  // The real start, unlike StartOn of the fixture, because this is where the pose is copied for
  // the first time.
  instance.StartOnData(params, &data, generator);
  ASSERT_NE(instance.PoseCopy, nullptr);
  EXPECT_EQ(instance.JointCount, 10u);
  instance.PendingState = kPSS_Emitting;
  skeleton.joints = 4;  // fewer joints than the copy was made for
  Step(instance, 0.1f);
  // The room was made for 10 joints, but only the 4 that the rig still has may be asked for.
  EXPECT_EQ(skeleton.lastCopied, 4u);
  EXPECT_GT(instance.LiveCount, 0u);
  skeleton.joints = -1;  // the entity is gone
  Step(instance, 0.1f);
  EXPECT_EQ(instance.PoseCopy, nullptr);
  // Finished and not released: particles from the step before are still alive and may live out
  // their time.
  EXPECT_EQ(instance.State, kPSS_Finished);
  ParticleSkeletonSource::Install(nullptr);
}

TEST_F(ParticleInstanceTest, TheAttachGoalFollowsTheEntityAndFallsBackToTheOffsetWhenItGoes) {
  ParticleSystemData data = MakeData();
  data.GoalSeekOri = FlatCurve(1.0f);
  data.GoalOffset = vec3(0.0f, 0.0f, 2.0f);
  // The entity is on the heap so the test can delete it midway, while its component is on the
  // stack and has to be removed first.
  auto* target = new Entity();
  CoTransform transform;
  target->AddComponent(&transform);
  // Turned a quarter about y: the goal offset (0, 0, 2) points along +x.
  transform.SetWorldTransform(vec3(10.0f, 1.0f, 0.0f), quat::FromEulerDegrees(Euler(0.0f, 90.0f, 0.0f)));
  const s32 handle = target->GetHandle();
  EntityHandleTable& entities = EntityHandleTable::Get();
  // The count before anything attaches, so the checks do not depend on what the entity itself
  // holds.
  const s32 counted = entities.GetCount(handle);

  ParticleSystemInstance instance;
  StartOn(instance, data);
  instance.SetTransform(quat::Identity(), vec3(1.0f, 0.0f, 0.0f));
  // Comes after the start, since StartOn resets the instance before anything else.
  instance.SetAttachEntity(handle, vec3(0.0f, 0.5f, 0.0f));
  ASSERT_TRUE(instance.Flags & ParticleSystemInstance::kFlagAttachEntity);
  EXPECT_EQ(entities.GetCount(handle), counted + 1);
  EXPECT_TRUE(instance.PreUpdate(vec3(), 0.1f));
  const vec3 turned = quat::Rotate(transform.GetWorldRotation(), data.GoalOffset);
  // Offset, entity position and turned goal offset, less the emitter position: (0, 0.5, 0) + (10,
  // 1, 0) + (2, 0, 0) - (1, 0, 0) = (11, 1.5, 0).
  const vec3 expected = vec3(0.0f, 0.5f, 0.0f) + vec3(10.0f, 1.0f, 0.0f) + turned - vec3(1.0f, 0.0f, 0.0f);
  EXPECT_NEAR(turned.x, 2.0f, 1e-5f);
  EXPECT_NEAR(instance.GoalFromEmitter.x, expected.x, 1e-5f);
  EXPECT_NEAR(instance.GoalFromEmitter.y, expected.y, 1e-5f);
  EXPECT_NEAR(instance.GoalFromEmitter.z, expected.z, 1e-5f);
  // An entity attached before the start stays attached through it.
  ParticleSystemInstance early;
  early.SetAttachEntity(handle, vec3());
  Random generator;
  early.StartOnData(ParticleSystemInstance::StartParams(), &data, generator);
  EXPECT_TRUE(early.Flags & ParticleSystemInstance::kFlagGoalSeek);
  EXPECT_TRUE(early.Flags & ParticleSystemInstance::kFlagAttachEntity);
  // Gives its hold on the row back here, otherwise the counts further down would be one too high.
  early.Release();

  // The entity goes: the row stays while the instance holds it, the flag
  // clears and the goal is the offset alone.
  target->RemoveComponent(&transform);
  delete target;
  // The one hold left is that of the instance, which is why the handle can still be looked up
  // without meeting another entity.
  EXPECT_EQ(entities.GetCount(handle), 1);
  // Losing the target does not stop the system; the update goes on with the remaining goal.
  EXPECT_TRUE(instance.PreUpdate(vec3(), 0.1f));
  EXPECT_FALSE(instance.Flags & ParticleSystemInstance::kFlagAttachEntity);
  EXPECT_EQ(instance.GoalFromEmitter, vec3(0.0f, 0.5f, 0.0f) - vec3(1.0f, 0.0f, 0.0f));
  // Releasing gives the row back; a second release changes nothing.
  instance.Release();
  EXPECT_EQ(entities.GetCount(handle), 0);
  // The handle is cleared together with the hold, which is what lets a second release pass without
  // lowering the count again.
  EXPECT_EQ(instance.AttachEntity, -1);
  instance.Release();
  EXPECT_EQ(entities.GetCount(handle), 0);
}

namespace {

// Entities find their skeleton component through a slot whose class is
// looked up once per process.
const RTTIType* const g_skeletonType = CoSkeleton::GetStaticType();

// Adds a three-joint rig in a resource table to the clock and the random ring, for tests that need
// a real skeleton component.
class ParticleSkeletonTest : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterRigType(); }
  void SetUp() override {
    // Runs first, because the table that takes the rig below is prepared by the base class.
    ResourceFolderTest::SetUp();
    g_fixedClock = 77;
    SetParticleClock(&FixedClock);
    Random generator;
    generator.Init(5);
    ring.resize(ParticleRandomRing::kSize);
    for (f32& value : ring) value = Particles::UnitBelowOne(generator.Next());
    cursor.ring = ring.data();
    // root(0) - spine(1) - head(2), the spine 2 up, the head 1 further.
    RigLayout layout;
    layout.joints = {{"root", -1, animtest::Joint(0, 0, 0), 0},
                     {"spine", 0, animtest::Joint(0, 2, 0), 0},
                     {"head", 1, animtest::Joint(0, 1, 0), 0}};
    layout.levels = {3};
    // The joints are given relative to their parents, so the head at 1 above the spine ends up 3
    // above the root.
    rig = RsRef<Rig>::FromRow(table->AddExternalInstance(RsTypeOf<Rig>::Descriptor(), BuildRig(layout)));
    // Holds the rig for the length of the test, whatever the components and instances do with
    // their own references.
    rig.AddRef();
  }
  void TearDown() override {
    // Undoes this fixture's part before the base class takes down what was there first.
    SetParticleClock(nullptr);
    ResourceFolderTest::TearDown();
  }

  RsRef<Rig> rig;
  std::vector<f32> ring;
  ParticleRandomRing cursor;
};

}  // namespace

TEST_F(ParticleSkeletonTest, ASkeletonEmitterCopiesTheEntitysPoseAndEmitsAlongItsBones) {
  auto* character = new Entity();
  CoTransform transform;
  CoSkeleton skeleton;
  skeleton.Rig = rig;
  character->AddComponent(&transform);
  character->AddComponent(&skeleton);
  // Without a skeleton the checks below would fail for a reason that has nothing to do with
  // particles.
  ASSERT_NE(skeleton.GetSkeleton(), nullptr);

  ParticleSystemData data = MakeData();
  data.Emitter = kEMITTER_Skeleton;
  ParticleSystemInstance::StartParams params;
  params.skeletonEntity = character->GetHandle();
  Random generator;
  generator.Init(1);
  ParticleSystemInstance instance;
  instance.StartOnData(params, &data, generator);
  ASSERT_NE(instance.PoseCopy, nullptr);
  // One entry for each joint of the rig: root, spine and head.
  EXPECT_EQ(instance.JointCount, 3u);
  EXPECT_EQ(instance.EmitterType, kEMITTER_Skeleton);
  // The copy holds the model transforms and the rig's parents.
  EXPECT_NEAR(instance.PoseCopy[2].translation.y, 3.0f, 1e-5f);
  EXPECT_EQ(instance.PoseCopy[2].parent, 1);
  instance.PendingState = kPSS_Emitting;
  ASSERT_TRUE(instance.PreUpdate(vec3(), 0.1f));
  // No noise is set in the data, so a null generator can be passed.
  instance.UpdateEmitter(&data, 0.1f, cursor, nullptr);
  ASSERT_GT(instance.LiveCount, 0u);
  // With three joints only bone 1 (root to spine) is sampled.
  for (u32 i = 0; i < instance.LiveCount; ++i) {
    const ParticleRecord& p = instance.Particles48[i];
    // Goes back along the velocity to the spawn point, which must lie on the spine bone between
    // heights 0 and 2.
    const vec3 start = p.position - p.velocity * p.age;
    EXPECT_NEAR(start.x, 0.0f, 1e-4f) << i;
    EXPECT_GE(start.y, -1e-4f) << i;
    EXPECT_LE(start.y, 2.0f + 1e-4f) << i;
  }

  // A ragdoll emitter on an entity that lives becomes a skeleton emitter
  // (no ragdoll answers with capsules), on one that is gone a sphere.
  data.Emitter = kEMITTER_Ragdoll;
  ParticleSystemInstance ragdoll;
  // Uses the same parameters as the skeleton emitter, so only the emitter type in the data
  // differs.
  ragdoll.StartOnData(params, &data, generator);
  EXPECT_EQ(ragdoll.EmitterType, kEMITTER_Skeleton);
  EXPECT_NE(ragdoll.PoseCopy, nullptr);

  // The entity goes: the next emitting pre-update drops the copy and
  // finishes the system.
  character->RemoveComponent(&skeleton);
  character->RemoveComponent(&transform);
  delete character;
  instance.PreUpdate(vec3(), 0.1f);
  EXPECT_EQ(instance.PoseCopy, nullptr);
  EXPECT_EQ(instance.State, kPSS_Finished);
  ParticleSystemInstance gone;
  // The parameters still carry the handle of the deleted entity. It no longer leads to an entity,
  // so the ragdoll falls back to a sphere and copies no pose.
  gone.StartOnData(params, &data, generator);
  EXPECT_EQ(gone.EmitterType, kEMITTER_Sphere);
  EXPECT_EQ(gone.PoseCopy, nullptr);
}
