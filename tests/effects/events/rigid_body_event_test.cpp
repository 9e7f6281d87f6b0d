/*
 * Checks how a rigid body event turns its data into debris entities and when it counts as over.
 * The fixture builds data and body resources in code, attaches the data to an unstarted event
 * instance, and leaves Start and Update to the test. An instance either throws a burst in Start or
 * emits during Update while it is playing; after that it is releasing, and it finishes once no
 * tracked debris is left. The spread of the debris is drawn from the game world's random
 * generator, so its state before Start decides the outcome.
 */
#include "effects/events/rigid_body_event.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/text/text_input_data_stream.h"
#include "effects/co_fade_out.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "physics/co_physics_rigid_body.h"
#include "physics/physics_rigid_body.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_manager.h"
#include "tests/effects/events/event_world.h"

namespace {

class RigidBodyEventTest : public EventWorldTest {
protected:
  void SetUp() override {
    EventWorldTest::SetUp();
    RegisterPhysicsRigidBodyType();
  }

  // A debris description of the resource table, set up by `fill`.
  template <class F>
  RsRef<RigidBodyEventData> Data(F fill) {
    const RsTypeDescriptor* type = RsTypeOf<RigidBodyEventData>::Descriptor();
    auto* data = static_cast<RigidBodyEventData*>(type->Manager->CreateObject(type));
    // The object is filled in before it is handed over as a row, and a call makes a new object, so
    // a test can set fields without changing the data of another event.
    fill(*data);
    return RsRef<RigidBodyEventData>::FromRow(Rs_InstanceMgr::Get()->AddExternalInstance(type, data));
  }
  // A body resource without a shape (the component makes its box).
  RsRef<PhysicsRigidBody> Body() {
    void* memory = MemNew(sizeof(PhysicsRigidBody), kMEMTAG_PhysicsData);
    // MemNew hands back plain memory, so the body has to be constructed in place before it can be
    // registered.
    auto* body = ::new (memory) PhysicsRigidBody();
    return RsRef<PhysicsRigidBody>::FromRow(
        Rs_InstanceMgr::Get()->AddExternalInstance(RsTypeOf<PhysicsRigidBody>::Descriptor(), body));
  }
  // The debris event of a new effect at `position`, unstarted, throwing
  // `data`.
  RigidBodyEventInstance* Debris(RsRef<RigidBodyEventData> data, const vec3& position = vec3(0, 0, 0),
                                 const quat& rotation = quat::Identity()) {
    // The counter gives the effects distinct names, Fx/Debris/0, then Fx/Debris/1, so a test can
    // play several without reusing an earlier resource.
    EffectInstance* effect = Play("Fx/Debris/" + std::to_string(m_plays++), "Effect{SortedTimeline=[RigidBodyEvent{}];}",
                                  1.0f, WORLD_FX, position, rotation);
    auto* debris = FirstEvent<RigidBodyEventInstance>(effect);
    // The authored event is empty; its data is put in here, which has to happen before Start
    // because a burst spawns there. A missing instance is returned as null for the caller to
    // check.
    if (debris != nullptr) debris->data = data;
    return debris;
  }
  // Deletes every debris the instance tracks, as their fade-outs would.
  void DeleteDebris(RigidBodyEventInstance* debris) {
    // Handles whose entity is already gone resolve to null and are skipped. The deletions are
    // queued first and flushed together, and the tracking list is left for the instance's next
    // Update to clear.
    for (u32 i = 0; i < debris->debris.Count(); ++i)
      if (Entity* entity = debris->debris[i].Get()) entity->QueueDelete();
    World(WORLD_Game)->FlushDeletions();
  }

private:
  int m_plays = 0;
};

}  // namespace

TEST_F(RigidBodyEventTest, TheDataTypeItsDefaultsAndItsText) {
  const RsTypeDescriptor* type = RsTypeOf<RigidBodyEventData>::Descriptor();
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->Extensions, "RBEvt");
  EXPECT_STREQ(type->Description, "Rigid Body Event Data");
  RigidBodyEventData data;
  EXPECT_EQ(data.Layer, kLAYER_FastDebris);
  EXPECT_EQ(data.EffectBehavior, kEB_DoNothingOnComplete);
  EXPECT_EQ(data.Emitter, kEMITTER_Point);
  EXPECT_EQ(data.FadeOutTime, 0.5f);
  // The default scale curve is a constant one and the default lifetime curve is zero, so data that
  // sets neither gives unscaled debris with the shortest lifetime.
  EXPECT_EQ(data.ScaleY.Evaluate(0.5f, 1.0f), 1.0f);
  EXPECT_EQ(data.ScaleY.rows[3].w, 1.0f);
  EXPECT_EQ(data.Lifetime.Evaluate(0.0f, 1.0f), 0.0f);
  // The keys CollisionLayer and EmitterType fill the members Layer and Emitter. The record is read
  // into the existing object, replacing defaults checked above.
  TextInputDataStream in("RigidBodyEventData{CollisionLayer=kLAYER_FastDebris;EmitterType=kEMITTER_Box;"
                         "SpawnRate=5.7;DirectionCone=<10,20>;EventLifetime=-1;}");
  RigidBodyEventData* read = &data;
  ASSERT_TRUE(ReadRecordText(in, read));
  EXPECT_EQ(data.Emitter, kEMITTER_Box);
  EXPECT_EQ(data.SpawnRate, 5.7f);
  EXPECT_EQ(data.DirectionCone.y, 20.0f);
  EXPECT_EQ(data.EventLifetime, -1.0f);
}

TEST_F(RigidBodyEventTest, ABurstSpawnsTheWholePartOfTheRateAndEndsWhenItsDebrisAreGone) {
  // EventLifetime keeps its default, which makes this a burst: the rate is taken as a count and
  // its fraction dropped, so 5.7 gives 5 debris within Start, and the instance goes straight to
  // releasing.
  RigidBodyEventInstance* debris = Debris(Data([](RigidBodyEventData& d) { d.SpawnRate = 5.7f; }));
  ASSERT_NE(debris, nullptr);
  debris->Start();
  EXPECT_EQ(debris->state, kEFS_Releasing);
  ASSERT_EQ(debris->debris.Count(), 5u);
  Entity* first = debris->debris[0].Get();
  EXPECT_EQ(first->GetPrototypeName(), Name::Intern("RigidBodyEvent"));
  // The effect plays in WORLD_FX, yet its debris belong to the game world, so that is the world
  // whose deletions must be flushed.
  EXPECT_EQ(first->GetWorld(), World(WORLD_Game));
  EXPECT_EQ(first->GetDomain(), GetKnownDomain(kKD_Terrain));
  EXPECT_FALSE(first->IsPersistent()) << "debris leaving the world are deleted";
  EXPECT_NE(first->GetComponent<CoTransform>(), nullptr);
  EXPECT_NE(first->GetComponent<CoFadeOut>(), nullptr);
  EXPECT_EQ(debris->Update(1.0f / 30), kEFS_Releasing);
  debris->debris[2].Get()->QueueDelete();
  World(WORLD_Game)->FlushDeletions();
  // The count is read after an Update, by which time the deleted entity has left the list: 5 - 1 =
  // 4.
  debris->Update(1.0f / 30);
  EXPECT_EQ(debris->debris.Count(), 4u);
  DeleteDebris(debris);
  EXPECT_EQ(debris->Update(1.0f / 30), kEFS_Finished);

  RigidBodyEventInstance* none = Debris(RsRef<RigidBodyEventData>());
  none->Start();
  EXPECT_EQ(none->Update(1.0f / 30), kEFS_Finished) << "missing data: nothing spawned, over at once";
}

TEST_F(RigidBodyEventTest, EmittingOverTimeSpawnsOneAtATimeUntilTheEventLifetimeRunsOut) {
  RigidBodyEventInstance* debris = Debris(Data([](RigidBodyEventData& d) {
    d.SpawnRate = 10.0f;
    d.EventLifetime = 1.0f;
  }));
  debris->Start();
  EXPECT_EQ(debris->state, kEFS_Playing);
  EXPECT_EQ(debris->debris.Count(), 0u);
  u32 before = 0;
  int ticks = 0;
  // The tick limit keeps the loop from hanging should the state never change. One second at 1/30
  // is about 30 ticks, with one either way for rounding. A debris every third tick would give 10
  // and one every fourth 7, hence the bounds on the count.
  while (debris->state == kEFS_Playing && ticks < 100) {
    debris->Update(1.0f / 30);
    ++ticks;
    EXPECT_LE(debris->debris.Count(), before + 1) << "one debris each time the accumulator reaches a tenth";
    before = debris->debris.Count();
  }
  EXPECT_EQ(debris->state, kEFS_Releasing);
  EXPECT_GE(ticks, 29);
  EXPECT_LE(ticks, 31);
  EXPECT_GE(before, 7u);
  EXPECT_LE(before, 10u);

  RigidBodyEventInstance* endless = Debris(Data([](RigidBodyEventData& d) {
    d.SpawnRate = 30.0f;
    d.EventLifetime = -1.0f;
  }));
  endless->Start();
  // At 30 debris a second and 30 ticks a second there is at most one per tick, so 300 at best; the
  // bound of 250 leaves room for rounding in the accumulator.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(endless->Update(1.0f / 30), kEFS_Playing);
  const u32 spawned = endless->debris.Count();
  EXPECT_GE(spawned, 250u);
  endless->Stop();
  // The instance is releasing rather than finished after the stop because its debris still exist.
  endless->Update(1.0f / 30);
  EXPECT_EQ(endless->debris.Count(), spawned) << "a stopped event emits no more; its debris live on";
  EXPECT_EQ(endless->state, kEFS_Releasing);
}

TEST_F(RigidBodyEventTest, LifetimeAndFadeAreLimitedAndTheDrawsFollowTheirOrder) {
  const struct {
    f32 lifetime;
    f32 fade;
    f32 delay;
    f32 fadeDuration;
  } cases[] = {{100.0f, 4.0f, 15.0f, 2.5f}, {-3.0f, -1.0f, 0.01f, 0.0f}, {2.0f, 1.0f, 2.0f, 1.0f}};
  for (const auto& c : cases) {
    RigidBodyEventInstance* debris = Debris(Data([&](RigidBodyEventData& d) {
      d.SpawnRate = 1.0f;
      d.Lifetime = AttributeCurve::Zero();
      d.Lifetime.rows[0].x = c.lifetime;
      d.FadeOutTime = c.fade;
    }));
    debris->Start();
    ASSERT_EQ(debris->debris.Count(), 1u);
    auto* fade = debris->debris[0].Get()->GetComponent<CoFadeOut>();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->delay, c.delay) << c.lifetime;
    EXPECT_EQ(fade->fadeDuration, c.fadeDuration) << c.fade;
  }

  // Without a body the lifetime's spread is the third draw, with one the
  // ninth.
  for (bool withBody : {false, true}) {
    SCOPED_TRACE(withBody);
    const RsRef<PhysicsRigidBody> body = withBody ? Body() : RsRef<PhysicsRigidBody>();
    RigidBodyEventInstance* debris = Debris(Data([&](RigidBodyEventData& d) {
      d.SpawnRate = 1.0f;
      d.RigidBody = body;
      d.Lifetime = AttributeCurve::Zero();
      d.Lifetime.rows[0].x = 5.0f;
      d.Lifetime.variance[0] = AttributeCurve::EncodeVariance(2.0f);
    }));
    // This is a copy, so drawing from it leaves the world's generator alone. It has to be taken
    // after the effect is made and before Start, to begin at the state the spawn will see.
    Random expected = World(WORLD_Game)->GetRandom();
    // Skipping 2 or 8 draws makes the next one the third or ninth. Adding, removing or reordering
    // a draw in the spawn code shifts this and fails the test.
    for (int i = 0; i < (withBody ? 8 : 2); ++i) expected.Next();
    const f32 k = expected.NextSignedUnit();
    debris->Start();
    ASSERT_EQ(debris->debris.Count(), 1u);
    // With k between -1 and 1 the delay lies between 3 and 7, well inside the lifetime limits, so
    // clamping cannot hide a wrong draw.
    EXPECT_EQ(debris->debris[0].Get()->GetComponent<CoFadeOut>()->delay, 5.0f + k * 2.0f);
  }
}

TEST_F(RigidBodyEventTest, AClosedConeThrowsAlongTheEffectsRotatedAxis) {
  const quat turn = quat::FromAxisAngle(AxisAngle{vec3(0, 1, 0), 90.0f});
  RigidBodyEventInstance* debris = Debris(Data([](RigidBodyEventData& d) { d.SpawnRate = 3.0f; }), vec3(1, 2, 3), turn);
  debris->Start();
  ASSERT_EQ(debris->debris.Count(), 3u);
  for (u32 i = 0; i < 3; ++i) {
    CoTransform* place = debris->debris[i].Get()->GetComponent<CoTransform>();
    const vec3 at = place->GetWorldPosition();
    EXPECT_EQ(at.x, 1.0f);
    EXPECT_EQ(at.z, 3.0f);
    const vec3 forward = quat::Rotate(place->GetWorldRotation(), vec3(0, 0, 1));
    // The expected direction uses the same quaternion and function as the effect's rotation, so
    // the check does not depend on which way a positive angle turns.
    const vec3 expected = quat::Rotate(turn, vec3(0, 0, 1));
    EXPECT_NEAR(forward.x, expected.x, 1e-5f);
    EXPECT_NEAR(forward.z, expected.z, 1e-5f);
  }
}

TEST_F(RigidBodyEventTest, OneSeedThrowsTheSameDebrisBitForBit) {
  const RsRef<PhysicsRigidBody> body = Body();
  const RsRef<RigidBodyEventData> data = Data([&](RigidBodyEventData& d) {
    d.RigidBody = body;
    d.Emitter = kEMITTER_Box;
    d.EmitterSize = vec3(1, 2, 3);
    d.DirectionCone = vec2(10, 75);
    d.LinearVelocity = vec3(0, 0, 6);
    d.LinearVelocityVariance = vec3(1, 2, 3);
    d.AngularVelocity = vec3(1, 0, 0);
    d.AngularVelocityVariance = vec3(4, 5, 6);
    d.SpawnRate = 8.0f;
  });
  struct Thrown {
    vec3 position, linear, angular;
    quat rotation;
  };
  std::vector<Thrown> runs[2];
  for (std::vector<Thrown>& run : runs) {
    // Seeding comes before the effect is made, so both runs start from the same generator state
    // whatever is drawn on the way to the spawn.
    World(WORLD_Game)->GetRandom().Init(4242);
    RigidBodyEventInstance* debris = Debris(data, vec3(3, 1, -2), quat::FromAxisAngle(AxisAngle{vec3(0, 0, 1), 30}));
    debris->Start();
    ASSERT_EQ(debris->debris.Count(), 8u);
    for (u32 i = 0; i < debris->debris.Count(); ++i) {
      auto* thrown = debris->debris[i].Get()->GetComponent<CoPhysicsRigidBody>();
      ASSERT_NE(thrown, nullptr);
      EXPECT_EQ(thrown->GetCollisionLayer(), kLAYER_FastDebris);
      run.push_back(Thrown{thrown->GetLocalPosition(), thrown->GetVelocity(), thrown->GetAngularVelocity(),
                           thrown->GetLocalRotation()});
    }
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  // Bytes are compared rather than values, so even a zero of the other sign counts as a
  // difference. Going member by member keeps padding in the struct out of the comparison.
  for (size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_EQ(std::memcmp(&runs[0][i].position, &runs[1][i].position, sizeof(vec3)), 0) << i;
    EXPECT_EQ(std::memcmp(&runs[0][i].linear, &runs[1][i].linear, sizeof(vec3)), 0) << i;
    EXPECT_EQ(std::memcmp(&runs[0][i].angular, &runs[1][i].angular, sizeof(vec3)), 0) << i;
    EXPECT_EQ(std::memcmp(&runs[0][i].rotation, &runs[1][i].rotation, sizeof(quat)), 0) << i;
  }
  // Guards against passing trivially: two debris of one run must differ, or equal runs would prove
  // nothing about the random spread.
  EXPECT_NE(std::memcmp(&runs[0][0].linear, &runs[0][1].linear, sizeof(vec3)), 0) << "the spread varies";
}
