/*
 * Checks the three event kinds that feed particles or decals into an effect: particle events,
 * metaparticle events that give particles child effects or entities, and decal events. A shared
 * fixture builds the managers, domains and world, and installs a stand-alone skeleton and a flat
 * ground as the sources the events query. Tests load an effect from text, edit its events, play
 * it, and then step either the effect manager or one instance. Results are read from the particle
 * system's fields, from the play counter, or from the points and rays the ground recorded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/math/quat.h"
#include "core/memory/memory.h"
#include "core/random/random.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/events/decal_event.h"
#include "effects/events/metaparticle_event.h"
#include "effects/events/particle_event.h"
#include "effects/play_effect.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/particle_system_instance.h"
#include "render/environment/particles/particle_enums.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "render/scene/particles/particle_manager.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/effects/effect_resources.h"

namespace {

// A rig name table of two joints and two attachment points: "Grip" hangs
// from "Hand" one unit along z, "Tip" from "Grip" turned a quarter about y
// and one unit along x, with a scale the walk drops.
class TestSkeletons : public EffectSkeletonSource {
public:
  // An effect without an owner has no skeleton, so joint names are left unresolved for it.
  bool HasSkeleton(Entity* owner) const override { return owner != nullptr && skeleton; }
  u32 GetJointCount(Entity*) const override { return 2; }
  // Joints and attachment points share one index space: with a joint count of 2, entries 0 and 1
  // are joints and 2 to 4 are attachment points. An unknown name gives -1.
  s32 FindName(Entity*, const Name& name) const override {
    const char* names[] = {"Root", "Hand", "Grip", "Tip", "Loop"};
    for (s32 i = 0; i < 5; ++i)
      if (name == Name::Intern(names[i])) return i;
    return -1;
  }
  // The parent may be a joint or another attachment point, so a caller has to walk up until the
  // index falls below the joint count: Tip (3) to Grip (2) to Hand (1). Loop names itself as
  // parent, which makes that walk endless unless the caller bounds it.
  bool GetAttachmentPoint(Entity*, u32 entry, u32* parent, JointTransform* local) const override {
    *local = JointTransform{};
    switch (entry) {
      case 2:
        *parent = 1;
        local->translation = vec4(0, 0, 1, 0);
        return true;
      case 3:
        *parent = 2;
        local->translation = vec4(1, 0, 0, 0);
        // The turn acts on whatever would hang from Tip, not on Tip's own place, which stays one
        // unit along x from Grip.
        local->rotation = quat::FromAxisAngle({{0, 1, 0}, 90});
        local->scale = vec4(3, 3, 3, 1);
        return true;
      case 4:  // hangs from itself
        *parent = 4;
        return true;
      default: return false;
    }
  }
  // Joint 1 follows the hand field, so a test moves the joint by writing that field between
  // updates; other joints stay at the model origin.
  Transform GetJointModelTransform(Entity*, u8 joint) const override {
    return Transform{joint == 1 ? hand : vec3(0, 0, 0), quat::Identity()};
  }
  Transform GetOwnerWorldTransform(Entity*) const override { return Transform{ownerAt, quat::Identity()}; }

  bool skeleton = true;
  vec3 hand{0, 1, 0};
  vec3 ownerAt{10, 0, 0};
};

// Flat ground at y = 0 (or none), recording the points it was asked about.
class TestGround : public DecalSurfaceSource {
public:
  // The hit and normal are written even when the result is false, so the return value alone tells
  // whether there is ground. The point is recorded in both cases, which lets tests count attempts
  // without ground.
  bool FindGround(const vec3& point, vec3* hit, vec3* normal) const override {
    asked.push_back(point);
    *hit = vec3(point.x, 0, point.z);
    *normal = vec3(0, 1, 0);
    return ground;
  }
  // The hit lies straight below the start whatever the direction of the ray. Tests of the
  // direction therefore read the recorded difference to - from, not the hit.
  bool RayCast(const vec3& from, const vec3& to, vec3* hit, vec3* normal) const override {
    asked.push_back(from);
    rays.push_back(to - from);
    *hit = vec3(from.x, 0, from.z);
    *normal = vec3(0, 1, 0);
    return ground;
  }
  bool ground = true;
  // Mutable because the two queries that append to these logs are const in the interface.
  mutable std::vector<vec3> asked;
  mutable std::vector<vec3> rays;
};

void ExpectNear(const vec3& a, const vec3& b, f32 tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Owns what an effect needs in order to run, in SetUp and TearDown pairs. The skeleton and ground
// sources are members that the installed pointers refer to, so they must be uninstalled before the
// fixture goes away.
class ParticleEventsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The type is registered first because the descriptor lookup and the instance table entry
    // below depend on it.
    RegisterParticleSystemType();
    // The table frees the record when it ends.
    sparks = ::new (MemNew(sizeof(ParticleSystemData), kMEMTAG_Particle)) ParticleSystemData();
    // An infinite duration keeps a system from running out by itself, so the state changes seen in
    // the tests come from the calls they make.
    sparks->DurationType = kDURATION_Infinite;
    sparks->Duration = 1.0f;
    data = RsRef<ParticleSystemData>::FromRow(
        Rs_InstanceMgr::Get()->AddExternalInstance(RsTypeOf<ParticleSystemData>::Descriptor(), sparks));
    data.AddRef();
    particles = ParticleManager::Create(nullptr, 0, 0);
    effects = EffectManager::Create();
    CreateKnownDomains();
    world = new SimWorld(WORLD_Game);
    EffectSkeletonSource::Install(&skeletons);
    DecalSurfaceSource::Install(&ground);
  }
  // Roughly the reverse of SetUp: the sources go first, then the effects before the particle
  // manager whose systems they address, then the world. The domains are flushed and shut down
  // after the world that was using them.
  void TearDown() override {
    EffectSkeletonSource::Install(nullptr);
    DecalSurfaceSource::Install(nullptr);
    EffectManager::Destroy();
    ParticleManager::Destroy();
    delete world;
    FlushReleasedDomains();
    ShutdownKnownDomains();
    FlushDestroyedComponents();
  }

  // An effect of `events` particle events on the sample data (the ones in
  // `failing` on a reference that does not resolve).
  RsRef<Effect> ParticleEffect(const std::string& name, const std::string& kind, u32 events,
                               std::vector<u32> failing = {}) {
    // For two events of kind ParticleEvent the text becomes
    // Effect{SortedTimeline=[ParticleEvent{},ParticleEvent{}];}, with a comma before all but the
    // first.
    std::string body = "Effect{SortedTimeline=[";
    for (u32 i = 0; i < events; ++i) body += (i != 0 ? "," : "") + kind + "{}";
    const RsRef<Effect> effect = resources.Put(name, body + "];}");
    if (Effect* loaded = effect.Get())
      for (u32 i = 0; i < loaded->Timeline.Count(); ++i) {
        // The cast also serves metaparticle events, which derive from ParticleEvent. The data
        // reference is set on the loaded events because the text does not carry one; an index
        // listed in failing gets an empty reference.
        auto* event = static_cast<ParticleEvent*>(loaded->Timeline[i]);
        bool fails = false;
        for (u32 f : failing) fails |= f == i;
        event->ParticleSystem = fails ? RsRef<ParticleSystemData>() : data;
      }
    return effect;
  }
  // Places the effect at (1, 2, 3), the base of the positions expected in the tests. With start
  // false the caller can adjust an instance before calling Start itself. The result is null if the
  // handle no longer resolves.
  EffectInstance* Play(RsRef<Effect> effect, Entity* owner = nullptr, f32 scale = 1.0f, bool start = true,
                       const quat& rotation = quat::Identity()) {
    PoolHandle handle;
    PlayEffect(effects, handle, effect, vec3(1, 2, 3), scale, rotation, 0, owner, -1, 1.0f, start);
    return EffectInstance::Resolve(handle);
  }
  // Gives the event inside the loaded effect, not a per-play copy, so the tests edit it before
  // calling Play.
  static ParticleEvent* EventOf(RsRef<Effect> effect, u32 i = 0) {
    return static_cast<ParticleEvent*>(effect.Get()->Timeline[i]);
  }
  // Gives null when the event's particle system does not resolve.
  ParticleSystemInstance* SystemOf(EffectInstance* effect, u32 i = 0) {
    return static_cast<ParticleEventInstance*>(effect->GetEventInstance(i))->Resolve();
  }
  Entity* MakeOwner() { return Entity::Create(Name::Intern("Owner"), world, GetKnownDomain(kKD_Terrain)); }

  EffectResources resources;
  // Borrowed: the instance table holds and frees the record, so the fixture must not delete it.
  ParticleSystemData* sparks = nullptr;
  RsRef<ParticleSystemData> data;
  ParticleManager* particles = nullptr;
  EffectManager* effects = nullptr;
  SimWorld* world = nullptr;
  TestSkeletons skeletons;
  TestGround ground;
};

}  // namespace

// --- particle events ----------------------------------------------------------------------------

TEST_F(ParticleEventsTest, AParticleEventMakesItsSystemWithTheEffectsSettingsAndScaledOffset) {
  const RsRef<Effect> effect = ParticleEffect("Fx/Sparks", "ParticleEvent", 1);
  ParticleEvent* event = EventOf(effect);
  event->Position = vec3(0, 1, 0);
  event->SortOrder = 7;
  effect.Get()->SortBias = 0.5f;
  effect.Get()->SimTicking = true;
  EffectInstance* playing = Play(effect, nullptr, 2.0f);
  ASSERT_NE(playing, nullptr);
  ParticleSystemInstance* system = SystemOf(playing);
  ASSERT_NE(system, nullptr);
  // The effect's scale of 2 applies to the event's offset: (0, 1, 0) becomes (0, 2, 0). Added to
  // the effect's place (1, 2, 3) this puts the emitter at (1, 4, 3).
  ExpectNear(system->LocalOffset, vec3(0, 2, 0));
  ExpectNear(system->EmitterPosition, vec3(1, 4, 3));
  EXPECT_EQ(system->SortOrder, 7.0f);
  EXPECT_EQ(system->SortBias, 0.5f);
  EXPECT_EQ(system->State, kPSS_Emitting) << "Start sets it playing";
  EXPECT_NE(system->Flags & ParticleSystemInstance::kFlagSimTicked, 0u);
  // SimTicking on the effect has to do two things: set the system's flag and enter the system in
  // the manager's list of simulation-ticked systems.
  ASSERT_EQ(particles->GetSimTicked().Count(), 1u);
  EXPECT_EQ(particles->GetSimTicked()[0], system);
}

// The instance never changes a playing system's state directly here; it leaves a request in
// PendingState. Which request is written, if one is, depends on the state the system is in at the
// time.
TEST_F(ParticleEventsTest, StopReleaseAndTheDestructorWriteRequestsByTheSystemsState) {
  const RsRef<Effect> effect = ParticleEffect("Fx/Requests", "ParticleEvent", 1);
  EffectInstance* playing = Play(effect);
  ASSERT_NE(playing, nullptr);
  auto* instance = static_cast<ParticleEventInstance*>(playing->GetEventInstance(0));
  ParticleSystemInstance* system = instance->Resolve();
  ASSERT_NE(system, nullptr);
  struct Case {
    s32 state;
    void (ParticleEventInstance::*call)();
    // kPSS_Idle means that the call wrote no request, since PendingState is reset to that value
    // before the call.
    s32 request;
  };
  const Case cases[] = {
      {kPSS_Emitting, &ParticleEventInstance::Stop, kPSS_Stopped},
      {kPSS_Finished, &ParticleEventInstance::Stop, kPSS_Idle},  // releasing: stop does nothing
      {kPSS_Released, &ParticleEventInstance::Stop, kPSS_Idle},
      {kPSS_Emitting, &ParticleEventInstance::Release, kPSS_Finished},
      {kPSS_Finished, &ParticleEventInstance::Release, kPSS_Finished},  // again, harmlessly
      {kPSS_Released, &ParticleEventInstance::Release, kPSS_Idle},
  };
  for (const Case& c : cases) {
    system->State = c.state;
    system->PendingState = kPSS_Idle;
    (instance->*c.call)();
    EXPECT_EQ(system->PendingState, c.request) << "state " << c.state;
  }
  // Start leaves a releasing or finished system alone.
  system->State = kPSS_Finished;
  instance->Start();
  EXPECT_EQ(system->State, kPSS_Finished);
  // Both fields return to idle so that the request found at the end can come from nothing but the
  // end of the copy.
  system->State = kPSS_Idle;
  system->PendingState = kPSS_Idle;
  // Stopping marks the copy, and the update of zero seconds then removes it. The particle manager
  // is not updated, so the system is still there to show the request.
  EffectHandle::Stop(playing->GetHandle(), false);
  effects->Update(0.0f);
  EXPECT_EQ(system->PendingState, kPSS_Kill) << "the copy's end abandons its system";
}

TEST_F(ParticleEventsTest, TheSettersReachTheSystemAndSplinesOnlySplineEmitters) {
  const RsRef<Effect> effect = ParticleEffect("Fx/Setters", "ParticleEvent", 1);
  EffectInstance* playing = Play(effect);
  ASSERT_NE(playing, nullptr);
  auto* instance = static_cast<ParticleEventInstance*>(playing->GetEventInstance(0));
  ParticleSystemInstance* system = instance->Resolve();
  ASSERT_NE(system, nullptr);
  system->DistanceFadeStart = 30.0f;
  // A negative distance means leave that one as it is: the start stays 30 while the end becomes
  // 40.
  instance->SetCullDistances(-1.0f, 40.0f);
  EXPECT_EQ(system->DistanceFadeStart, 30.0f);
  EXPECT_EQ(system->DistanceFadeEnd, 40.0f);
  instance->SetColor(Color{0.5f, 0.25f, 1.0f, 0.75f});
  EXPECT_EQ(system->TintColor, vec4(0.5f, 0.25f, 1.0f, 0.75f));
  instance->SetAlpha(0.25f);
  EXPECT_EQ(system->AlphaScale, 0.25f);
  instance->SetUserVector(vec3(2, 3, 4));
  EXPECT_EQ(system->EmitterScale, vec3(2, 3, 4));
  instance->SetUserValue(-3.0f);
  EXPECT_EQ(system->SortBias, -3.0f);
  // The pointer is a marker whose address is compared; the test reads nothing through it. It is
  // withdrawn again by the SetSpline(nullptr) at the end, so that the system does not keep it.
  const Spline* spline = reinterpret_cast<const Spline*>(sparks);
  system->EmitterType = kEMITTER_Box;
  instance->SetSpline(spline);
  EXPECT_EQ(system->SplinePath, nullptr);
  system->EmitterType = kEMITTER_Spline;
  instance->SetSpline(spline);
  EXPECT_EQ(system->SplinePath, spline);
  instance->SetSpline(nullptr);
}

// An empty data reference leaves the instance without a system. The setters, Stop and Release must
// then do nothing, and both kinds of update report finished so that the effect is not kept
// waiting.
TEST_F(ParticleEventsTest, AnUnresolvedSystemFinishesAtOnceAndIgnoresEveryCall) {
  const RsRef<Effect> effect = ParticleEffect("Fx/Missing", "ParticleEvent", 1, {0});
  EffectInstance* playing = Play(effect);
  ASSERT_NE(playing, nullptr);
  EventInstance* instance = playing->GetEventInstance(0);
  ASSERT_NE(instance, nullptr);
  EXPECT_FALSE(instance->IsLive());
  instance->SetAlpha(0.5f);
  instance->Stop();
  instance->Release();
  EXPECT_EQ(instance->Update(1.0f / 30), kEFS_Finished);
  EXPECT_EQ(instance->UpdateMoved(1.0f / 30, Transform{}), kEFS_Finished);
  // The handle is copied before the update because that update ends the effect, after which the
  // playing pointer must not be used.
  const PoolHandle handle = playing->GetHandle();
  effects->Update(1.0f / 30);
  EXPECT_EQ(EffectInstance::Resolve(handle), nullptr) << "the effect ended with its only event";
}

TEST_F(ParticleEventsTest, AJointOrAttachmentPointCarriesTheEmitterWhateverTheEffectDoes) {
  Entity* owner = MakeOwner();
  ASSERT_NE(owner, nullptr);
  struct Case {
    const char* joint;
    vec3 expected;  // owner (10, 0, 0) + the joint's model place
  };
  const Case cases[] = {
      {"Hand", vec3(10, 1, 0)},
      {"Grip", vec3(10, 1, 1)},  // one along z from the hand
      {"Tip", vec3(11, 1, 1)},   // and one along x from the grip, unscaled
      {"Unknown", vec3(1, 2, 3)},
      {"Loop", vec3(1, 2, 3)},  // a point that never reaches a joint
  };
  // One pass shows where the emitter begins, then moves the effect to x 50 and the hand from y 1
  // to y 2. An emitter that resolved to a joint shows the hand's move, while one that did not goes
  // with the effect.
  for (const Case& c : cases) {
    const RsRef<Effect> effect = ParticleEffect(std::string("Fx/Joint") + c.joint, "ParticleEvent", 1);
    EventOf(effect)->AttachJoint = Name::Intern(c.joint);
    EffectInstance* playing = Play(effect, owner);
    ASSERT_NE(playing, nullptr);
    ParticleSystemInstance* system = SystemOf(playing);
    ASSERT_NE(system, nullptr);
    ExpectNear(system->EmitterPosition, c.expected);
    // The effect moves; a joint emitter stays with the joint, which moves
    // on its own.
    playing->SetTransform(quat::Identity(), vec3(50, 0, 0));
    skeletons.hand = vec3(0, 2, 0);
    effects->Update(1.0f / 30);
    effects->Update(1.0f / 30);
    const bool follows = std::string(c.joint) != "Unknown" && std::string(c.joint) != "Loop";
    if (follows)
      EXPECT_NEAR(system->EmitterPosition.y, 2.0f, 1e-5f) << c.joint;
    else
      ExpectNear(system->EmitterPosition, vec3(50, 0, 0));
    // The hand goes back to its first height, because the next case's expected position counts on
    // y 1.
    skeletons.hand = vec3(0, 1, 0);
  }
  // The binding keeps the entry that was named, 3, and the joint the walk ended on, 1. Its offset
  // adds the steps between them: (0, 0, 1) for Grip plus (1, 0, 0) for Tip gives (1, 0, 1).
  const auto binding = ResolveEffectJoint(skeletons, owner, Name::Intern("Tip"));
  EXPECT_EQ(binding.named, 3);
  EXPECT_EQ(binding.base, 1);
  ExpectNear(binding.offset.position, vec3(1, 0, 1));
}

// The middle event has no system, so the chain has to pass over it and join the first system
// directly to the third. AtomicSorting is set before Play, as the links are already expected once
// Play returns.
TEST_F(ParticleEventsTest, AtomicSortingLinksTheLiveParticleSystemsInTimelineOrder) {
  const RsRef<Effect> effect = ParticleEffect("Fx/Chain", "ParticleEvent", 3, {1});
  effect.Get()->AtomicSorting = true;
  EffectInstance* playing = Play(effect);
  ASSERT_NE(playing, nullptr);
  ParticleSystemInstance* first = SystemOf(playing, 0);
  ParticleSystemInstance* third = SystemOf(playing, 2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(first->next, third);
  EXPECT_EQ(third->previous, first);
  EXPECT_EQ(first->previous, nullptr);
  // Metaparticle systems never join a chain.
  const RsRef<Effect> meta = ParticleEffect("Fx/MetaChain", "MetaparticleEvent", 2);
  meta.Get()->AtomicSorting = true;
  EffectInstance* metaPlaying = Play(meta);
  ASSERT_NE(metaPlaying, nullptr);
  for (u32 i = 0; i < 2; ++i) {
    ParticleSystemInstance* system =
        static_cast<MetaparticleEventInstance*>(metaPlaying->GetEventInstance(i))->Resolve();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->next, nullptr);
    EXPECT_EQ(system->previous, nullptr);
  }
}

// --- metaparticle events -------------------------------------------------------------------------

namespace {

// Writes the particle records the pass reads.
void SetParticles(ParticleSystemInstance& system, const std::vector<ParticleRecord>& records) {
  // Growth leaves four spare records. Existing records are overwritten from the front, so a test
  // shows a particle's death by leaving it out of the next list, and LiveCount hides whatever lies
  // beyond the new end.
  if (system.RecordRoom() < records.size()) system.AllocateParticles(u32(records.size()) + 4);
  for (u32 i = 0; i < records.size(); ++i) system.Particles48[i] = records[i];
  system.LiveCount = u16(records.size());
}

// The id goes into randomIndex, the number by which the instance's child and entity tables are
// searched in these tests.
ParticleRecord Particle(u32 id, const vec3& position, const vec3& velocity, f32 age = 0.0f) {
  ParticleRecord record{};
  record.position = position;
  record.velocity = velocity;
  record.age = age;
  record.inverseLifetime = 1.0f;
  record.sizeX = record.sizeY = 1.0f;
  record.randomIndex = id;
  return record;
}

}  // namespace

// Follows two particles through birth, movement, death and Stop. The children are keyed by
// particle id, so a particle that is still listed keeps the same child and one that disappears
// loses it.
TEST_F(ParticleEventsTest, MetaparticlesGiveEachParticleAChildEffectTurnedAlongItsVelocity) {
  const RsRef<Effect> child = resources.Put("Fx/Trail", EffectResources::kLasting);
  const RsRef<Effect> death = resources.Put("Fx/Pop", EffectResources::kLasting);
  const RsRef<Effect> effect = ParticleEffect("Fx/Candy", "MetaparticleEvent", 1);
  auto* event = static_cast<MetaparticleEvent*>(EventOf(effect));
  event->ChildEffect = child;
  event->DeathEffect = death;
  EffectInstance* playing = Play(effect);
  ASSERT_NE(playing, nullptr);
  auto* instance = static_cast<MetaparticleEventInstance*>(playing->GetEventInstance(0));
  ParticleSystemInstance* system = instance->Resolve();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->AlphaScale, 0.0f) << "the particles themselves are never drawn";
  EXPECT_EQ(instance->domain, GetKnownDomain(kKD_GameMission));

  // Particle 12 has no velocity and thus no direction to turn along, which exercises the fallback
  // orientation.
  SetParticles(*system, {Particle(11, vec3(0, 1, 0), vec3(0, -3, 0)), Particle(12, vec3(0, 0, 0), vec3(0, 0, 0))});
  instance->Update(1.0f / 30);
  ASSERT_EQ(instance->Children().Count(), 2u);
  EffectInstance* falling = EffectInstance::Resolve(*instance->Children().Find(11));
  EffectInstance* resting = EffectInstance::Resolve(*instance->Children().Find(12));
  ASSERT_NE(falling, nullptr);
  ASSERT_NE(resting, nullptr);
  // Particle positions count from the emitter, so a child's world position is the emitter's plus
  // the particle's.
  ExpectNear(falling->GetTransform().position, system->EmitterPosition + vec3(0, 1, 0));
  ExpectNear(quat::Rotate(falling->GetTransform().rotation, vec3(0, 0, 1)), vec3(0, -1, 0));
  // At rest: the turn onto -Z, a half turn about Y.
  ExpectNear(quat::Rotate(resting->GetTransform().rotation, vec3(0, 0, 1)), vec3(0, 0, -1));
  // A quaternion and its negative describe the same rotation, so the sign of y is left open. For a
  // half turn about Y its size is 1.
  EXPECT_NEAR(std::fabs(resting->GetTransform().rotation.y), 1.0f, 1e-5f);

  // Particle 12 dies: its child is released and the death effect plays
  // where it was; 11 keeps its child, moved.
  const u32 before = u32(effects->GetStats().played);
  // The count in before was taken once both children existed, so what is added from here on is
  // death effects. Dropping 12 from the list must add exactly one.
  SetParticles(*system, {Particle(11, vec3(0, 5, 0), vec3(0, -3, 0))});
  instance->Update(1.0f / 30);
  EXPECT_EQ(instance->Children().Count(), 1u);
  EXPECT_EQ(EffectInstance::Resolve(*instance->Children().Find(11)), falling);
  ExpectNear(falling->GetTransform().position, system->EmitterPosition + vec3(0, 5, 0));
  EXPECT_EQ(resting->GetState(), kEFS_Releasing);
  EXPECT_EQ(u32(effects->GetStats().played), before + 1) << "one death effect";

  // A pass without particles changes nothing; Stop stops the children
  // without death effects.
  system->LiveCount = 0;
  instance->Update(1.0f / 30);
  EXPECT_EQ(instance->Children().Count(), 1u);
  instance->Stop();
  EXPECT_EQ(falling->GetState(), kEFS_Stopped);
  EXPECT_EQ(u32(effects->GetStats().played), before + 1);
  EXPECT_EQ(instance->Children().Count(), 0u);
  EXPECT_EQ(system->PendingState, kPSS_Stopped);
}

// Checks that a prototype named in an effect is looked up again when the effect plays. At load the
// name is kept and the reference stays empty; once the prototype is registered, the same event
// makes entities of it.
TEST_F(ParticleEventsTest, AMetaparticlePrototypeRegisteredAfterTheEffectWasReadStillMakesTheEntities) {
  // Effects are read while the game starts, before its prototypes are.
  const RsRef<Effect> effect =
      resources.Put("Fx/LateCandy", "Effect{SortedTimeline=[MetaparticleEvent{Prototype=FxLateCandy;}];}");
  auto* event = static_cast<MetaparticleEvent*>(EventOf(effect));
  ASSERT_NE(event, nullptr);
  event->ParticleSystem = data;
  EXPECT_EQ(event->PrototypeName, Name::Intern("FxLateCandy"));
  EXPECT_EQ(event->Prototype.Get(), nullptr);

  RegisterBuiltinPrototypes();
  Array<RTTIPrototype*> defined(kMEMTAG_Level);
  const char* text = "Prototype FxLateCandy : BaseEntity { }\n";
  ASSERT_TRUE(ParsePrototypeText(text, u32(std::strlen(text)), defined, true, "late_candy"));
  RTTIPrototype* candy = FindPrototypeByName("FxLateCandy");
  ASSERT_NE(candy, nullptr);
  // A mission's domain for the candy (the terrain's stands in).
  SetKnownDomain(kKD_GameMission, GetKnownDomain(kKD_Terrain));

  // No child effect is set on this event, so the particle's product is looked for in Entities,
  // under the particle's id 5.
  EffectInstance* playing = Play(effect);
  ASSERT_NE(playing, nullptr);
  auto* instance = static_cast<MetaparticleEventInstance*>(playing->GetEventInstance(0));
  ParticleSystemInstance* system = instance->Resolve();
  ASSERT_NE(system, nullptr);
  SetParticles(*system, {Particle(5, vec3(0, 1, 0), vec3(0, 2, 0))});
  instance->Update(1.0f / 30);
  ASSERT_EQ(instance->Entities().Count(), 1u);
  Entity* made = instance->Entities().Find(5)->Get();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsOfPrototype(Name::Intern("FxLateCandy")));
  // Made outside every world (this test runs none), so nothing would
  // flush its deletion: it goes here.
  instance->Entities().Clear();
  delete made;
  instance->Stop();

  SetKnownDomain(kKD_GameMission, nullptr);
  // Ending the effects first removes the instances that may still use the prototype. A new manager
  // is made at once, because TearDown destroys one again and the effects pointer should not
  // dangle.
  EffectManager::Destroy();
  effects = EffectManager::Create();
  // The event lives on in the effect resource, so its reference is dropped by hand before the
  // prototype is unregistered. The loop afterwards gives back the references held by the parsed
  // array.
  event->Prototype.Reset();
  UnregisterPrototypeType(candy);
  for (RTTIPrototype* prototype : defined) prototype->Release();
}

// A child that is already releasing counts as gone although its particle still lives, so the pass
// plays a death effect for it. The child stays in the table, and the next pass therefore plays
// another.
TEST_F(ParticleEventsTest, AReleasedChildPlaysTheDeathEffectEveryPassAndTheSystemsEndEndsTheRest) {
  const RsRef<Effect> child = resources.Put("Fx/Trail2", EffectResources::kLasting);
  const RsRef<Effect> death = resources.Put("Fx/Pop2", EffectResources::kLasting);
  const RsRef<Effect> effect = ParticleEffect("Fx/Candy2", "MetaparticleEvent", 1);
  auto* event = static_cast<MetaparticleEvent*>(EventOf(effect));
  event->ChildEffect = child;
  event->DeathEffect = death;
  EffectInstance* playing = Play(effect);
  ASSERT_NE(playing, nullptr);
  auto* instance = static_cast<MetaparticleEventInstance*>(playing->GetEventInstance(0));
  ParticleSystemInstance* system = instance->Resolve();
  ASSERT_NE(system, nullptr);
  SetParticles(*system, {Particle(1, vec3(0, 0, 0), vec3(1, 0, 0)), Particle(2, vec3(1, 0, 0), vec3(1, 0, 0))});
  instance->Update(1.0f / 30);
  EffectInstance* released = EffectInstance::Resolve(*instance->Children().Find(1));
  ASSERT_NE(released, nullptr);
  // TestLastingEvent ends at release, so keep the child releasing by hand.
  released->Release();
  const u32 before = u32(effects->GetStats().played);
  // Two passes with one releasing child give two death effects; the second child is untouched and
  // adds none.
  instance->Update(1.0f / 30);
  instance->Update(1.0f / 30);
  EXPECT_EQ(u32(effects->GetStats().played), before + 2) << "a death effect in each pass";
  // The system ends: the death effects play for what is left.
  system->State = kPSS_Released;
  // What comes back here is the particle system's own state value, not one of the event states. In
  // the same call the children table is emptied.
  EXPECT_EQ(instance->Update(1.0f / 30), kPSS_Released);
  EXPECT_EQ(instance->Children().Count(), 0u);
  // Of the five counted in all, two come from the earlier passes, one from this pass for the
  // releasing child, and two from the ending, which covers both children still in the table.
  EXPECT_EQ(u32(effects->GetStats().played), before + 2 + 1 + 2) << "one more in the pass, then one per child at the end";
}

// Unlike a particle event, a metaparticle event does not walk from an attachment point to its
// joint. Hand resolves to joint 1, while Grip leaves the value 255, which stands for no joint.
TEST_F(ParticleEventsTest, AMetaparticleJointNamingAnAttachmentPointCountsAsNotAttached) {
  Entity* owner = MakeOwner();
  ASSERT_NE(owner, nullptr);
  const char* names[] = {"Hand", "Grip"};
  const u8 expected[] = {1, 255};
  for (u32 i = 0; i < 2; ++i) {
    const RsRef<Effect> effect = ParticleEffect(std::string("Fx/MetaJoint") + names[i], "MetaparticleEvent", 1);
    EventOf(effect)->AttachJoint = Name::Intern(names[i]);
    EffectInstance* playing = Play(effect, owner);
    ASSERT_NE(playing, nullptr);
    auto* instance = static_cast<MetaparticleEventInstance*>(playing->GetEventInstance(0));
    EXPECT_EQ(instance->joint, expected[i]) << names[i];
    // An attached instance ignores the transform and stays with the hand at (10, 1, 0). The
    // unattached one takes (5, 5, 5), which shows that 255 is treated as free.
    instance->SetTransform(Transform{vec3(5, 5, 5), quat::Identity()});
    ExpectNear(instance->Resolve()->EntityPosition, i == 0 ? vec3(10, 1, 0) : vec3(5, 5, 5));
  }
}

// --- decal events -------------------------------------------------------------------------------

namespace {

// The fields are pasted between the event's braces, so the caller supplies the semicolons as well.
RsRef<Effect> DecalEffect(EffectResources& resources, const std::string& name, const std::string& fields) {
  return resources.Put(name, "Effect{SortedTimeline=[DecalEvent{" + fields + "}];}");
}

}  // namespace

// Without an EventLifetime the event lays its decals in Start, then lingers in the stopped state
// for one Lifetime. The rate acts as a count, cut toward zero, so 3.7 lays 3, and the rate 1e30 is
// held to 4096.
TEST_F(ParticleEventsTest, ABurstLaysTheTruncatedRateAtOnceAndEndsOneLifetimeLater) {
  struct Case {
    f32 rate;
    f32 alpha;
    size_t laid;
  };
  // Alpha 0 stops steady laying, not a burst; a rate of 0 lays nothing.
  // A rate no integer holds is held to a bounded burst.
  const Case cases[] = {{3.7f, 1.0f, 3}, {3.7f, 0.0f, 3}, {0.0f, 1.0f, 0}, {1e30f, 1.0f, 4096}};
  s32 made = 0;
  for (const Case& c : cases) {
    // The ground is shared by the cases, so its log is emptied to let its size stand for this
    // case's decals alone.
    ground.asked.clear();
    const RsRef<Effect> effect = DecalEffect(resources, "Fx/Burst" + std::to_string(made++), "Lifetime=0.5;");
    static_cast<DecalEvent*>(effect.Get()->Timeline[0])->SpawnRate = c.rate;
    // Not started by Play, because the burst happens inside Start and the alpha has to be set
    // before it.
    EffectInstance* playing = Play(effect, nullptr, 1.0f, false);
    ASSERT_NE(playing, nullptr);
    auto* instance = static_cast<DecalEventInstance*>(playing->GetEventInstance(0));
    instance->SetAlpha(c.alpha);
    instance->Start();
    EXPECT_EQ(ground.asked.size(), c.laid);
    EXPECT_EQ(instance->state, kEFS_Stopped);
    // Counts the updates that did not finish: 0.5 / 0.125 = 4, so three pass and the fourth ends
    // it. The limit of 100 keeps a never-ending event from hanging the test.
    s32 updates = 0;
    while (instance->Update(0.125f) != kEFS_Finished && updates < 100) ++updates;
    EXPECT_EQ(updates, 3) << "ends in the fourth update of 0.125 s";
  }
}

// A rate of 4 gives a period of 0.25 s. Seven steps of 1/30 s reach 0.233 and eight reach 0.267,
// so the first decal comes in update 8. The surplus 0.017 is dropped, which puts the next in
// update 16.
TEST_F(ParticleEventsTest, SteadyLayingTakesOneDecalPerPeriodAndDropsTheRest) {
  const RsRef<Effect> effect = DecalEffect(resources, "Fx/Steps", "SpawnRate=4;EventLifetime=2;Lifetime=1;");
  EffectInstance* playing = Play(effect, nullptr, 1.0f, false);
  ASSERT_NE(playing, nullptr);
  auto* instance = static_cast<DecalEventInstance*>(playing->GetEventInstance(0));
  instance->Start();
  EXPECT_EQ(instance->state, kEFS_Playing);
  std::vector<s32> layingUpdates;
  s32 finishedAt = -1;
  for (s32 update = 1; update <= 80 && finishedAt < 0; ++update) {
    const size_t before = ground.asked.size();
    if (instance->Update(1.0f / 30) == kEFS_Finished) finishedAt = update;
    if (ground.asked.size() != before) layingUpdates.push_back(update);
  }
  ASSERT_GE(layingUpdates.size(), 2u);
  EXPECT_EQ(layingUpdates[0], 8) << "the timer first exceeds 0.25 s in the eighth update";
  EXPECT_EQ(layingUpdates[1], 16) << "and restarts at 0";
  // The update whose step brings the single-precision countdown to 0.
  f32 remaining = 2.0f;
  // Repeats the countdown in the same single-precision steps, since rounding decides whether it
  // reaches 0 on the sixtieth step or just after. When the countdown runs out, the event finishes
  // in that update without lingering for its Lifetime of 1.
  s32 expected = 0;
  while (remaining > 0.0f) {
    remaining -= 1.0f / 30;
    ++expected;
  }
  EXPECT_EQ(finishedAt, expected);
  // Alpha 0: the timer restarts but nothing is laid; release lingers.
  const RsRef<Effect> quiet = DecalEffect(resources, "Fx/Quiet", "SpawnRate=4;EventLifetime=-1;Lifetime=0.2;");
  playing = Play(quiet, nullptr, 1.0f, false);
  instance = static_cast<DecalEventInstance*>(playing->GetEventInstance(0));
  instance->Start();
  instance->SetAlpha(0.0f);
  const size_t before = ground.asked.size();
  // Twenty steps are 0.667 s, more than two periods, so the timer has to restart although no decal
  // is laid. That is why it is found below 0.25 afterwards.
  for (s32 update = 0; update < 20; ++update) EXPECT_EQ(instance->Update(1.0f / 30), kEFS_Playing);
  EXPECT_EQ(ground.asked.size(), before);
  EXPECT_LT(instance->spawnTimer, 0.25f);
  instance->Release();
  // Release, unlike a countdown that runs out, lingers for the Lifetime of 0.2: the first 0.1 s
  // reports stopped and the second finishes.
  EXPECT_EQ(instance->Update(0.1f), kEFS_Stopped);
  EXPECT_EQ(instance->Update(0.1f), kEFS_Finished);
}

TEST_F(ParticleEventsTest, ADecalEventWithNoLifetimeToLingerForEndsInItsNextUpdate) {
  // A burst, and a release of steady laying, whose Lifetime is 0, negative
  // or not a number would otherwise linger for ever and keep the effect.
  const char* lifetimes[] = {"0", "-1", "nan"};
  s32 made = 0;
  for (const char* lifetime : lifetimes) {
    SCOPED_TRACE(lifetime);
    const std::string name = "Fx/NoLinger" + std::to_string(made++);
    // With no EventLifetime in the text this is a burst, which is already lingering once Start
    // returns. The steady variant below reaches the same point through Release.
    EffectInstance* playing = Play(DecalEffect(resources, name, std::string("SpawnRate=2;Lifetime=") + lifetime + ";"),
                                   nullptr, 1.0f, false);
    ASSERT_NE(playing, nullptr);
    auto* burst = static_cast<DecalEventInstance*>(playing->GetEventInstance(0));
    burst->Start();
    EXPECT_EQ(burst->state, kEFS_Stopped);
    EXPECT_EQ(burst->Update(1.0f / 30), kEFS_Finished);

    playing = Play(DecalEffect(resources, name + "Steady",
                               std::string("SpawnRate=2;EventLifetime=-1;Lifetime=") + lifetime + ";"),
                   nullptr, 1.0f, false);
    ASSERT_NE(playing, nullptr);
    auto* steady = static_cast<DecalEventInstance*>(playing->GetEventInstance(0));
    steady->Start();
    EXPECT_EQ(steady->Update(1.0f / 30), kEFS_Playing) << "until released, whatever its Lifetime";
    steady->Release();
    EXPECT_EQ(steady->Update(1.0f / 30), kEFS_Finished);
  }
}

TEST_F(ParticleEventsTest, ATurnedEffectCastsAlongItsForwardAxisAndTurnsItsDecals) {
  const RsRef<Effect> effect = DecalEffect(resources, "Fx/Turned", "SpawnRate=1;Rotation=30;");
  effect.Get()->Timeline[0]->Position = vec3(0, 0, 2);
  // The half angle is 0.25 * pi, or 45 degrees, so this is a quarter turn about Y that carries the
  // forward axis +Z onto +X.
  const quat turn(0, std::sin(0.25f * 3.14159265f), 0, std::cos(0.25f * 3.14159265f));
  EffectInstance* playing = Play(effect, nullptr, 1.0f, false, turn);
  ASSERT_NE(playing, nullptr);
  auto* instance = static_cast<DecalEventInstance*>(playing->GetEventInstance(0));
  instance->Start();
  ASSERT_EQ(ground.rays.size(), 1u);
  // The expected ray is 10 units long and points 45 degrees below forward, so its two nonzero
  // parts have the size 10 / sqrt(2), about 7.07.
  const f32 k = 10.0f / std::sqrt(2.0f);
  ExpectNear(ground.rays[0], vec3(k, -k, 0), 1e-4f);
  // The local offset turns with the effect: (0, 0, 2) becomes (2, 0, 0).
  ExpectNear(ground.asked[0], vec3(3, 2, 3), 1e-4f);
}

// The random draws must be used up in a fixed order and number even if no decal results, or later
// users of the same generator would see different values depending on the ground.
TEST_F(ParticleEventsTest, DecalDrawsComeFromTheGlobalGeneratorInOrderEvenWithoutGround) {
  ground.ground = false;
  const RsRef<Effect> effect = DecalEffect(
      resources, "Fx/Jitter", "SpawnRate=1;SpawnPositionVar=2;SpawnRotationVar=10;SpawnScaleVar=0.5;");
  EffectInstance* playing = Play(effect, nullptr, 1.0f, false);
  ASSERT_NE(playing, nullptr);
  auto* instance = static_cast<DecalEventInstance*>(playing->GetEventInstance(0));
  // Copied before Start, so the copy gives the same numbers the event is about to draw without
  // advancing the generator itself.
  Random copy = GlobalRandom(1);
  instance->Start();
  // Maps a unit draw to the range from -1 to 1, so 0.75 becomes 0.5.
  auto draw = [&copy] { return 2.0f * Random::ToUnit(copy.Next()) - 1.0f; };
  f32 a = 0, b = 0;
  // Pairs are drawn until one falls inside the unit circle, so the number of draws varies with the
  // seed. The loop must reject exactly the pairs the event rejects, or the two sequences part.
  do {
    a = draw();
    b = draw();
  } while (a * a + b * b > 1.0f);
  // Two more draws follow the accepted pair, matching the rotation and scale variations in the
  // text. Their values go unused here, but the copy must still advance past them.
  draw();
  draw();
  ASSERT_EQ(ground.asked.size(), 1u);
  // The position variance of 2 scales the pair, and the order matters: the second draw goes to x
  // and the first to z, around the effect's (1, 2, 3).
  ExpectNear(ground.asked[0], vec3(1 + 2 * b, 2, 3 + 2 * a), 1e-4f);
  EXPECT_EQ(GlobalRandom(1).Next(), copy.Next()) << "exactly four draws after the disc";
  // The ground was asked once but reported no hit, so nothing counts as laid.
  EXPECT_EQ(instance->laid, 0u);
}
