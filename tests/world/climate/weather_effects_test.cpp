// The weather effects of a climate layer: slots that start once their
// effect is loaded, replaced effects that fade while following the viewer,
// the stop at zero weight, the sky variation, the sun and moon placement,
// random and world-space effects, and the viewer they all follow.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/camera_manager.h"
#include "core/math/quat.h"
#include "core/text/data_stream.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/physics_world.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "tests/world/climate/climate_test_support.h"

namespace {

// An event that keeps what the climate hands its effect (colour, user
// value) and lasts until it is stopped, so that the weather's effects can
// be read back.
class WeatherFxProbeEvent : public Event {
public:
  // The effect texts written by AddEffect name the event by this string, so the two must stay the
  // same.
  static constexpr const char* kTypeName = "WeatherFxProbeEvent";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<WeatherFxProbeEvent>(&Event::GetStaticType, &ClassFactory<WeatherFxProbeEvent>,
                                                 &WeatherFxProbeEvent::GetAttributes, kMEMTAG_Object);
  }
  // The null list means the event adds no attributes of its own to those of Event, which is why
  // effect texts can write it as an empty "{}".
  static Array<Attribute*>* GetAttributes() { return ClassAttributeList<WeatherFxProbeEvent, Event>(nullptr); }
  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32, const Transform& transform, f32, s32 world,
                                Entity* owner) override;
};

// The instance side of the event. It stores what it is handed in plain fields, which the tests
// read through Probe().
class WeatherFxProbe : public EventInstance {
public:
  using EventInstance::EventInstance;
  // Playing is reported from the start and kept, since Update returns the stored state and nothing
  // but Release changes it afterwards.
  void Start() override { state = kEFS_Playing; }
  void Stop() override {}
  // Nothing alive to die out: a released probe ends.
  void Release() override { state = kEFS_Finished; }
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override { transform = value; }
  bool IsLive() override { return true; }
  // The step time is ignored. A released probe reports its end here, so its effect instance can
  // only finish once the effect manager updates it.
  s32 Update(f32) override { return state; }
  void SetColor(const Color& value) override { color = value; }
  void SetUserValue(f32 value) override { userValue = value; }
  s32 state = kEFS_Waiting;
  // Opaque white and a user value of 0 are what an untouched probe shows, so the tests expect
  // other values, such as an alpha of 0.5, to prove that the climate really set them.
  Color color{1, 1, 1, 1};
  f32 userValue = 0.0f;
};

EventInstance* WeatherFxProbeEvent::CreateInstance(EffectInstance* effect, s32 index, s32, const Transform& transform,
                                                   f32, s32 world, Entity* owner) {
  return new WeatherFxProbe(transform, owner, effect, index, world);
}

// The cast is unchecked. It holds because AddEffect gives each effect exactly one timeline event,
// a WeatherFxProbeEvent, so event 0 is a probe.
WeatherFxProbe* Probe(EffectInstance* instance) { return static_cast<WeatherFxProbe*>(instance->GetEventInstance(0)); }
// Reads the transform of the effect instance, not the copy the probe keeps.
const vec3& PlacedAt(const EffectInstance* instance) { return instance->GetTransform().position; }

// The newest live instance of the effect, or null.
EffectInstance* Newest(RsRef<Effect> effect) {
  const HandlePool& pool = EffectManager::Get()->GetPool();
  EffectInstance* found = nullptr;
  s32 generation = -1;
  // NextLive moves on to the next live slot and reports a negative generation when none is left,
  // which the comma expression tests before the body runs. A later match overwrites an earlier
  // one, so the last match in slot order is returned.
  for (s32 at = 0; pool.NextLive(at, generation), generation >= 0; ++at) {
    auto* instance = static_cast<EffectInstance*>(pool.Object(at));
    if (instance->GetEffect() == effect) found = instance;
  }
  return found;
}

// Who the session says is playing.
class WeatherFxSession : public SessionHooks {
public:
  bool HasLocalPlayer() override { return hasLocal; }
  u32 GetNumHumanPlayers() override { return humans; }
  u32 GetPlayerCount() override { return u32(players.size()); }
  // An index past the end fails the test instead of just returning null, so code that asks for a
  // player without checking GetPlayerCount first is caught even if it copes with null.
  Entity* GetPlayerEntity(u32 index) override {
    if (index < players.size()) return players[index];
    ADD_FAILURE() << "read past the player list at " << index;
    return nullptr;
  }

  // The defaults describe a normal game with one local human. Tests change these fields directly,
  // and the hooks see the change on the next call.
  bool hasLocal = true;
  u32 humans = 1;
  std::vector<Entity*> players;
};

// Absolute tolerance for positions and directions. It leaves room for float rounding in sums such
// as 2 + 100 and in rotated axes.
constexpr f32 kWeatherFxTolerance = 1e-3f;

void ExpectNearVec(const vec3& actual, const vec3& expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, kWeatherFxTolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, kWeatherFxTolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, kWeatherFxTolerance) << what;
}

class WeatherEffectsTest : public ClimateWorldTest {
protected:
  // The probe's type is looked up by name when an effect text is read, so its record has to exist
  // before the first effect loads. Calling GetStaticType is enough to create it.
  void RegisterTypes() override {
    ClimateWorldTest::RegisterTypes();
    RegisterEffectType();
    WeatherFxProbeEvent::GetStaticType();
  }
  // The base set-up comes first because it makes the scene and the climate manager. The viewer and
  // the session hooks must be in place before a test shows a weather, as that already evaluates
  // the climate and places effects.
  void SetUp() override {
    ClimateWorldTest::SetUp();
    MakeFolder("Effects");
    effects = EffectManager::Create();
    ASSERT_NE(effects, nullptr);
    cameras = CameraManager::Create();
    ASSERT_NE(cameras, nullptr);
    viewer = NewEntity(vec3(10, 2, -3));
    session.players.push_back(viewer);
    SetSessionHooks(&session);
  }
  // Teardown runs from the users to the things used. The climate goes before the effect manager
  // because its layers hold handles to effect instances, and the bodies go after the flush because
  // physics components may still point at them. The base teardown calls ClimateManager::Shutdown a
  // second time, so that call has to stay harmless when repeated.
  void TearDown() override {
    SetSessionHooks(nullptr);
    ClimateManager::Shutdown();
    CameraManager::Destroy();
    EffectManager::Destroy();
    for (Entity* entity : entities) delete entity;
    FlushDestroyedComponents();
    bodies.clear();
    ClimateWorldTest::TearDown();
  }

  // The fixture owns the entity and deletes it in TearDown, so tests must not delete it
  // themselves. The position is set after the transform has joined its entity.
  Entity* NewEntity(const vec3& at) {
    auto* entity = new Entity();
    auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
    entity->AddComponent(transform);
    transform->SetWorldPosition(at);
    entities.push_back(entity);
    return entity;
  }
  void MoveViewer(const vec3& to) { viewer->GetComponent<CoTransform>()->SetWorldPosition(to); }

  // "Effects/<name>.Effct", named "@Effects/<name>" in weather texts.
  RsRef<Effect> AddEffect(const std::string& name) {
    return RsRef<Effect>::FromRow(AddTextResource("Effects/" + name + ".Effct", "Effect",
                                                  "SortedTimeline=[WeatherFxProbeEvent{}];",
                                                  RsTypeOf<Effect>::Descriptor()));
  }
  // Loads and references the effect now, as a finished request would.
  static void LoadNow(RsRef<Effect> effect) {
    RequestAndWait(effect);
    ASSERT_TRUE(effect.IsLoaded());
  }
  static void RequestAndWait(RsRef<Effect> effect) {
    GetResourceInstance(Rs_InstanceMgr::Get(), effect.Row(), RsTypeOf<Effect>::Descriptor(), kRsPriority_Blocking, false,
                        true, false);
  }
  // Requests nothing itself. It completes the loads the climate has already asked for, which lets
  // a test look at the state before and after the load.
  void FinishLoads() { table->WaitForAllPending(true, nullptr); }

  // The default climate shows the weather of that text all day.
  void ShowWeather(const std::string& body) {
    AddWeather("Shown", body);
    climate->SetDefaultClimate(AddClimate(
        "AllDay", Period("0:0:0", "0:0:0", "PossibleWeather=[" + Ref("Shown") + "];WeatherChances=[1];")));
  }
  ClimateLayer& Layer() { return *climate->GetDefaultLayer(); }
  // Gives null once the instance has ended, so a stale handle can be checked without touching
  // freed memory.
  static EffectInstance* Running(const PoolHandle& handle) { return EffectInstance::Resolve(handle); }

  EffectManager* effects = nullptr;
  CameraManager* cameras = nullptr;
  // The installed hooks point at this member, which is why TearDown clears them before anything
  // else.
  WeatherFxSession session;
  Entity* viewer = nullptr;
  std::vector<Entity*> entities;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
};

}  // namespace

// The effect is deliberately not loaded up front. Showing the weather fills the slot's effect but
// leaves its handle without an instance, and only a step after the load has finished starts it.
TEST_F(WeatherEffectsTest, SlotEffectStartsOnlyOnceItsResourceIsLoadedRetryingEveryStep) {
  const RsRef<Effect> rain = AddEffect("Rain");
  ShowWeather("PrecipitationEffect=@Effects/Rain;PrecipitationEffectColor=<0.5,0.25,1,0.8>;");
  ClimateLayer& layer = Layer();
  EXPECT_EQ(layer.precipitation.effect, rain);
  EXPECT_EQ(Running(layer.precipitation.handle), nullptr);
  EXPECT_EQ(effects->GetInstanceCount(), 0u);
  // The first step asked for the effect's load.
  FinishLoads();
  EXPECT_TRUE(rain.IsLoaded());

  climate->Evaluate(0.1f);
  EffectInstance* instance = Running(layer.precipitation.handle);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetEffect(), rain);
  EXPECT_EQ(instance->GetWorld(), 0);
  EXPECT_EQ(instance->GetOwner(), nullptr);
  ExpectNearVec(PlacedAt(instance), vec3(10, 2, -3), "precipitation at the viewer");
  EXPECT_EQ(Probe(instance)->color.r, 0.5f);
  EXPECT_EQ(Probe(instance)->color.b, 1.0f);
  EXPECT_NEAR(Probe(instance)->color.a, 0.8f, 1e-6f);
  // Kept to show that the later move is recorded as a change of the same instance, not as a
  // restart.
  const u64 version = instance->GetChangeStamp();

  // A running effect is not started twice; it is moved each step.
  MoveViewer(vec3(11, 2, -3));
  climate->Evaluate(0.1f);
  EXPECT_EQ(effects->GetInstanceCount(), 1u);
  ExpectNearVec(PlacedAt(instance), vec3(11, 2, -3), "followed the viewer");
  EXPECT_GT(instance->GetChangeStamp(), version);

  // An effect that ended restarts on the next step.
  EffectHandle::Stop(layer.precipitation.handle, false);
  climate->Evaluate(0.1f);
  EXPECT_NE(Running(layer.precipitation.handle), nullptr);
}

TEST_F(WeatherEffectsTest, ReplacedEffectFadesAtItsOldOffsetUntilItEndsAndAnOverrideOfNoneLeavesTheSlotEmpty) {
  const RsRef<Effect> rain = AddEffect("Rain");
  const RsRef<Effect> snow = AddEffect("Snow");
  LoadNow(rain);
  LoadNow(snow);
  ShowWeather("PrecipitationEffect=@Effects/Rain;PrecipitationEffectColor=<1,1,1,0.5>;");
  ClimateLayer& layer = Layer();
  // A copy, because the slot's own handle will refer to the snow after the override.
  const PoolHandle rainHandle = layer.precipitation.handle;
  ASSERT_NE(Running(rainHandle), nullptr);

  // A valid override replaces the weather's effect.
  climate->overridePrecipitation = true;
  climate->precipitationOverride = snow;
  // The viewer moves in the same step as the replacement, so the offset is measured from the new
  // point: the rain stands at x = 10 and the viewer at x = 20, which gives -10.
  MoveViewer(vec3(20, 2, -3));
  climate->Evaluate(0.1f);
  EffectInstance* fading = Running(rainHandle);
  ASSERT_NE(fading, nullptr);
  // The probe finishes as soon as it is released, but no effect update has run yet, so the
  // instance is still there and releasing.
  EXPECT_EQ(fading->GetState(), s32(kEFS_Releasing));
  ASSERT_EQ(layer.fadingEffects.Count(), 1u);
  ExpectNearVec(layer.fadingEffects[0].offset, vec3(-10, 0, 0), "offset from the new point");
  EXPECT_EQ(layer.precipitation.effect, snow);
  ASSERT_NE(Running(layer.precipitation.handle), nullptr);
  EXPECT_EQ(Running(layer.precipitation.handle)->GetEffect(), snow);

  // The fading rain is placed at viewer plus offset: (30, 5, 0) + (-10, 0, 0) = (20, 5, 0). Its
  // colour is still the weather's, with alpha 0.5.
  MoveViewer(vec3(30, 5, 0));
  climate->Evaluate(0.1f);
  ExpectNearVec(PlacedAt(fading), vec3(20, 5, 0), "fading effect keeps its offset");
  EXPECT_NEAR(Probe(fading)->color.a, 0.5f, 1e-6f);

  // The override none fades the snow too and starts nothing.
  climate->precipitationOverride = RsRef<Effect>();
  climate->Evaluate(0.1f);
  EXPECT_FALSE(layer.precipitation.effect.IsValid());
  EXPECT_EQ(layer.fadingEffects.Count(), 2u);

  // Ended effects leave the list, the last taking the place of the first.
  const PoolHandle snowHandle = layer.fadingEffects[1].handle;
  EffectHandle::Stop(rainHandle, false);
  climate->Evaluate(0.1f);
  ASSERT_EQ(layer.fadingEffects.Count(), 1u);
  EXPECT_EQ(layer.fadingEffects[0].handle.index, snowHandle.index);
  // The update lets the released snow report its end. The evaluation after it finds the handle
  // dead and drops the entry.
  effects->Update(0.1f);
  climate->Evaluate(0.1f);
  EXPECT_EQ(layer.fadingEffects.Count(), 0u);
  EXPECT_EQ(effects->GetInstanceCount(), 0u);
}

// Sets up the three ways a layer can hold an effect, namely a fading one, an overridden slot and a
// plain slot, and checks that all of them end without a fade.
TEST_F(WeatherEffectsTest, LayerWithoutWeightStopsEveryEffectAtOnceAndStartsThemAgainWhenWeightReturns) {
  const RsRef<Effect> rain = AddEffect("Rain");
  const RsRef<Effect> snow = AddEffect("Snow");
  const RsRef<Effect> sky = AddEffect("Sky");
  LoadNow(rain);
  LoadNow(snow);
  LoadNow(sky);
  ShowWeather("PrecipitationEffect=@Effects/Rain;SkyEffect=@Effects/Sky;");
  ClimateLayer& layer = Layer();
  climate->overridePrecipitation = true;
  climate->precipitationOverride = snow;
  climate->Evaluate(0.1f);
  ASSERT_EQ(layer.fadingEffects.Count(), 1u);
  // Handles are copied because stopping clears the slots and the fading list, after which the
  // layer could no longer say which instances it had.
  const PoolHandle running[] = {layer.fadingEffects[0].handle, layer.precipitation.handle, layer.sky.handle};
  for (const PoolHandle& handle : running) ASSERT_NE(Running(handle), nullptr);

  // A pushed climate of weight 1 takes all the blend; the default layer's
  // effects stop on its next evaluation.
  AddWeather("Plain");
  PoolHandle pushed;
  climate->PushClimate(
      pushed, AddClimate("Plain", Period("0:0:0", "0:0:0", "PossibleWeather=[" + Ref("Plain") + "];WeatherChances=[1];")),
      1.0f);
  // This blend brings the default layer's weight to 0, but its effects are still running when the
  // count is taken below.
  climate->Evaluate(0.1f);
  EXPECT_EQ(layer.effectiveWeight, 0.0f);
  // Taken after the pushed layer has started its own effects, so the difference of 3 counts just
  // the default layer's stopped instances.
  const s32 before = effects->GetPool().LiveCount();
  climate->Evaluate(0.1f);
  // Stopped at once, the released one too (the pushed layer runs its own
  // precipitation).
  for (const PoolHandle& handle : running) EXPECT_EQ(Running(handle), nullptr);
  EXPECT_EQ(effects->GetPool().LiveCount(), before - 3);
  EXPECT_EQ(layer.fadingEffects.Count(), 0u);
  EXPECT_FALSE(layer.precipitation.effect.IsValid());
  EXPECT_FALSE(layer.sky.effect.IsValid());

  climate->RemoveClimate(pushed);
  // Two steps are needed again: the first blend gives the weight back and the second evaluation
  // acts on it.
  climate->Evaluate(0.1f);
  climate->Evaluate(0.1f);
  ASSERT_NE(Running(layer.precipitation.handle), nullptr);
  EXPECT_EQ(Running(layer.precipitation.handle)->GetEffect(), snow);
  ASSERT_NE(Running(layer.sky.handle), nullptr);
  // The snow starts directly from the override. The weather's rain is not started and replaced
  // first, so nothing fades.
  EXPECT_EQ(layer.fadingEffects.Count(), 0u);
}

TEST_F(WeatherEffectsTest, EachSkyEffectStartTakesTheNextOfFourVariations) {
  const RsRef<Effect> sky = AddEffect("Sky");
  LoadNow(sky);
  ShowWeather("SkyEffect=@Effects/Sky;");
  ClimateLayer& layer = Layer();
  std::vector<f32> seen;
  // ShowWeather made the first start, and the evaluation at the end of each round makes the next
  // one for the following round to read.
  for (int i = 0; i < 5; ++i) {
    EffectInstance* instance = Running(layer.sky.handle);
    ASSERT_NE(instance, nullptr);
    seen.push_back(Probe(instance)->userValue);
    EffectHandle::Stop(layer.sky.handle, false);
    climate->Evaluate(0.1f);
  }
  // The variation is advanced before it is used and wraps after four: starts 1 to 5 give 1, 2, 3,
  // 0, 1, each times 2000.
  EXPECT_EQ(seen, (std::vector<f32>{2000, 4000, 6000, 0, 2000}));
}

TEST_F(WeatherEffectsTest, SolarEffectStandsTowardsTheSunAndLunarEffectAwayFacingTheViewer) {
  LoadNow(AddEffect("Sun"));
  LoadNow(AddEffect("Moon"));
  ShowWeather(
      "SunDeclination=0;SunRotation=0;SolarEffect=@Effects/Sun;SolarEffectDistance=100;"
      "LunarEffect=@Effects/Moon;LunarEffectDistance=50;");
  ClimateLayer& layer = Layer();
  const vec3 pos(10, 2, -3);
  struct Case {
    u32 hours;
    vec3 sun;  // unit direction towards the sun
  };
  // With declination and rotation 0 the sun rises along -z, stands straight up at noon and sets
  // along +z. At 6:00 the solar effect belongs at (10, 2, -103) and the lunar one at (10, 2, 47).
  // Noon also covers a vertical facing direction, where a rotation built from a vertical up axis
  // has no unique answer.
  const Case cases[] = {{6, vec3(0, 0, -1)}, {12, vec3(0, 1, 0)}, {18, vec3(0, 0, 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hours);
    climate->SetTimeOfDay(At(c.hours));
    // The placement reads the environment of the previous blend.
    climate->Evaluate(0.0f);
    climate->Evaluate(0.0f);
    EffectInstance* solar = Running(layer.solar.handle);
    EffectInstance* lunar = Running(layer.lunar.handle);
    ASSERT_NE(solar, nullptr);
    ASSERT_NE(lunar, nullptr);
    ExpectNearVec(PlacedAt(solar), pos + c.sun * 100.0f, "solar");
    ExpectNearVec(PlacedAt(lunar), pos - c.sun * 50.0f, "lunar");
    // Their forward axes point back at the viewer.
    ExpectNearVec(quat::Rotate(solar->GetTransform().rotation, vec3(0, 0, 1)), -c.sun, "solar faces the viewer");
    ExpectNearVec(quat::Rotate(lunar->GetTransform().rotation, vec3(0, 0, 1)), c.sun, "lunar faces the viewer");
  }
}

TEST_F(WeatherEffectsTest, PrecipitationRunsAheadOfTheViewerByTheOutermostPhysicalVelocity) {
  LoadNow(AddEffect("Rain"));
  // The viewer rides on a carrier whose body moves at (4, 0, -2).
  Entity* carrier = entities.emplace_back(new Entity());
  auto* carrierPhysics = new CoPhysics();
  carrier->AddComponent(carrierPhysics);
  // Mass 1 without motion state or shape is enough, as the body joins no physics world and just
  // backs the component.
  btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, nullptr);
  bodies.push_back(std::make_unique<btRigidBody>(info));
  bodies.back()->setLinearVelocity(btVector3(4, 0, -2));
  carrierPhysics->SetBody(bodies.back().get());
  // The component reports the velocity it holds: what its body reported at
  // the last read-back, or what game code set since.
  carrierPhysics->SetVelocity(vec3(4, 0, -2));
  viewer->GetComponent<CoTransform>()->SetParent(carrierPhysics);
  // Set after the parenting and in world space, so the viewer stands at (10, 2, -3) wherever the
  // carrier is.
  MoveViewer(vec3(10, 2, -3));

  ClimateViewer seen;
  ASSERT_TRUE(GetClimateViewer(seen));
  ExpectNearVec(seen.velocity, vec3(4, 0, -2), "velocity of the carrier");

  ShowWeather("PrecipitationEffect=@Effects/Rain;PrecipitationEffectVelocityScale=2;");
  climate->Evaluate(0.5f);
  EffectInstance* rain = Running(Layer().precipitation.handle);
  ASSERT_NE(rain, nullptr);
  // The lead is (4, 0, -2) * 0.5 * 2 = (4, 0, -2), added to (10, 2, -3).
  ExpectNearVec(PlacedAt(rain), vec3(14, 2, -5), "P = pos + v * step * scale");
  // Undone by hand so that TearDown may delete the viewer, the carrier and the body in its usual
  // order without one still referring to another.
  viewer->GetComponent<CoTransform>()->SetParent(nullptr);
  carrierPhysics->SetBody(nullptr);
}

TEST_F(WeatherEffectsTest, RandomEffectFiresOnTheFirstLoadedStepThenAfterItsIntervalAndStopsWhenOverriddenWithNone) {
  const RsRef<Effect> spark = AddEffect("Spark");
  // Equal bounds in the distance and interval ranges take the chance out of both. Only the
  // direction around the viewer stays random, so the test checks the distance and not the exact
  // place.
  ShowWeather(
      "RandomEffect=@Effects/Spark;RandomEffectDistance=<5,5>;RandomEffectInterval=<2,2>;"
      "RandomEffectColor=<1,0,0,0.5>;");
  ClimateLayer& layer = Layer();
  EXPECT_EQ(layer.randomEffect, spark);
  EXPECT_NE(layer.randomClump, nullptr);
  EXPECT_EQ(effects->GetStats().played, 0u);
  EXPECT_EQ(layer.randomTimer, 0.0f);
  FinishLoads();
  ASSERT_TRUE(spark.IsLoaded());

  // The timer already stood at 0 and was just waiting for the load, so any step fires it. It is
  // then set to the full interval of 2, with nothing taken off for this step.
  climate->Evaluate(0.25f);
  ASSERT_EQ(effects->GetStats().played, 1u);
  const EffectInstance* played = Newest(spark);
  ASSERT_NE(played, nullptr);
  EXPECT_EQ(played->GetScale(), 1.0f);
  EXPECT_EQ(played->GetOwner(), nullptr);
  EXPECT_NEAR(PlacedAt(played).y, 2.0f, kWeatherFxTolerance);
  EXPECT_EQ(Probe(const_cast<EffectInstance*>(played))->color.r, 1.0f);
  EXPECT_NEAR(Probe(const_cast<EffectInstance*>(played))->color.a, 0.5f, 1e-6f);
  // Offsets from the viewer at x = 10 and z = -3, which must lie on a circle of radius 5.
  const f32 dx = PlacedAt(played).x - 10.0f, dz = PlacedAt(played).z + 3.0f;
  EXPECT_NEAR(dx * dx + dz * dz, 25.0f, 1e-2f);
  EXPECT_EQ(layer.randomTimer, 2.0f);
  // The fired instance is not tracked, only coloured.
  EXPECT_EQ(effects->GetInstanceCount(), 1u);

  // 2 - 1.5 leaves 0.5, so nothing fires yet. The next 0.5 brings the timer to exactly 0, which
  // counts as due.
  climate->Evaluate(1.5f);
  EXPECT_EQ(effects->GetStats().played, 1u);
  climate->Evaluate(0.5f);
  EXPECT_EQ(effects->GetStats().played, 2u);

  // Just the flag is set. The override reference was never filled, so the random effect becomes
  // none, and a step of 5, longer than the interval of 2, still fires nothing.
  climate->overrideRandomEffect = true;
  climate->Evaluate(5.0f);
  EXPECT_FALSE(layer.randomEffect.IsValid());
  EXPECT_EQ(layer.randomClump, nullptr);
  EXPECT_EQ(effects->GetStats().played, 2u);
}

TEST_F(WeatherEffectsTest, WorldSpaceEntryWithAZeroIntervalFiresOnEveryStepAtItsPlace) {
  const RsRef<Effect> flare = AddEffect("Flare");
  LoadNow(flare);
  ShowWeather(
      "WorldSpaceEffects=[WSWeatherEffect{Effect=@Effects/Flare;TriggerInterval=<0,0>;Position=<1,2,3>;"
      "Orientation=<0,90,0>;Color=<0,1,0,0.5>;}];");
  // The evaluation of SetDefaultClimate had no step time: the timer stood at 0.
  EXPECT_EQ(effects->GetStats().played, 0u);
  // An interval of 0 is due again on the next step and fires once per step, whatever the step's
  // length.
  for (u32 step = 1; step <= 3; ++step) {
    climate->Evaluate(0.1f);
    EXPECT_EQ(effects->GetStats().played, step);
  }
  // All three instances stand at the same place, so it does not matter which one is found. The
  // place is the entry's own and not relative to the viewer at (10, 2, -3).
  const EffectInstance* played = Newest(flare);
  ASSERT_NE(played, nullptr);
  ExpectNearVec(PlacedAt(played), vec3(1, 2, 3), "at the entry's position");
  const quat expected = quat::FromEulerDegrees(Euler(0, 90, 0));
  // The dot product of two unit quaternions is 1 when they are equal. The opposite sign would give
  // -1 and fail, although it is the same rotation.
  EXPECT_NEAR(quat::Dot(played->GetTransform().rotation, expected), 1.0f, 1e-5f);
}

TEST_F(WeatherEffectsTest, EffectsStandStillWithoutAViewerAndTheViewerNeedsALivePlayerEntity) {
  LoadNow(AddEffect("Sky"));
  ShowWeather("SkyEffect=@Effects/Sky;");
  EffectInstance* sky = Running(Layer().sky.handle);
  ASSERT_NE(sky, nullptr);
  const vec3 before = PlacedAt(sky);

  struct Case {
    const char* what;
    bool hasLocal;
    u32 humans;
    bool hasPlayer;
    bool queueDelete;
  };
  // Each row breaks one condition and keeps the others, so a missing check shows under its own
  // name. The empty list also relies on the session double, which fails the test if a player is
  // read anyway.
  const Case cases[] = {
      {"no local player", false, 1, true, false},
      {"no human player", true, 0, true, false},
      {"player list still empty while the level loads", true, 1, false, false},
      {"player entity being deleted", true, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stands far from the viewer, so an effect that followed the entity being deleted would
    // visibly leave its place.
    Entity* gone = NewEntity(vec3(50, 0, 50));
    session.hasLocal = c.hasLocal;
    session.humans = c.humans;
    session.players.clear();
    if (c.hasPlayer) session.players.push_back(c.queueDelete ? gone : viewer);
    if (c.queueDelete) gone->QueueDelete();
    ClimateViewer out;
    EXPECT_FALSE(GetClimateViewer(out));
    // The viewer moves while it does not count, so an effect that still followed it would be seen
    // at (40, 0, 40). It is moved back at the end of the round for the next case.
    MoveViewer(vec3(40, 0, 40));
    climate->Evaluate(0.1f);
    ExpectNearVec(PlacedAt(sky), before, "the effect stands still");
    MoveViewer(vec3(10, 2, -3));
  }
  session.hasLocal = true;
  session.humans = 1;
  session.players = {viewer};

  // A viewer with a camera is seen from the camera.
  Entity* camera = NewEntity(vec3(7, 8, 9));
  cameras->RegisterViewer(viewer);
  ASSERT_NE(cameras->FindViewerStack(viewer), nullptr);
  // A custom camera on the viewer's stack takes precedence over the viewer's own position until it
  // is cleared, after which the entity's position counts again.
  cameras->FindViewerStack(viewer)->SetCustomCamera(camera);
  ClimateViewer out;
  ASSERT_TRUE(GetClimateViewer(out));
  ExpectNearVec(out.position, vec3(7, 8, 9), "camera position");
  ExpectNearVec(out.velocity, vec3(0, 0, 0), "no physical transform");
  climate->Evaluate(0.1f);
  ExpectNearVec(PlacedAt(sky), vec3(7, 8, 9), "sky at the camera");
  cameras->FindViewerStack(viewer)->ClearCustomCamera();
  ASSERT_TRUE(GetClimateViewer(out));
  ExpectNearVec(out.position, vec3(10, 2, -3), "viewer entity position");
}

namespace {

// A headless game simulation whose game world has a static slab under the
// viewer, its top at y = -4 (no terrain).
class WeatherEffectsOnGroundTest : public WeatherEffectsTest {
protected:
  // The physics hooks go in before the simulation starts, and the bounds before the worlds are
  // created. No workers are used for the game world, and TearDown sets the count to 2 again.
  void SetUp() override {
    WeatherEffectsTest::SetUp();
    SimWorld::SetGameWorldWorkerCount(0);
    InstallPhysicsHooks();
    simulation.Init();
    const f32 boundsMin[3] = {-2000, -2000, -2000};
    const f32 boundsMax[3] = {2000, 2000, 2000};
    simulation.SetPhysicsBounds(boundsMin, boundsMax);
    simulation.CreateWorlds();
    SimulationManager::SetGlobal(&simulation);
    physics = simulation.GetWorld(0)->GetPhysicsWorld();
    ASSERT_NE(physics, nullptr);
    btTransform at;
    at.setIdentity();
    // Without terrain tiles the ground is looked for down to 0: the slab's
    // top is at 1.
    at.setOrigin(btVector3(10, 0, -3));
    // Placed before it is added, so the world takes the slab in at its final position.
    slab.setWorldTransform(at);
    ASSERT_TRUE(physics->AddRigidBody(&slab, 0, kLAYER_Fixed));
  }
  // The slab is a member of the fixture and not owned by the world, so it has to leave before
  // Shutdown destroys that world. The base teardown runs while the simulation is still global, as
  // entities and components go there.
  void TearDown() override {
    if (physics != nullptr) physics->RemoveRigidBody(&slab);
    WeatherEffectsTest::TearDown();
    SimulationManager::SetGlobal(nullptr);
    simulation.Shutdown();
    RemovePhysicsHooks();
    SimWorld::SetGameWorldWorkerCount(2);
  }

  LvSimulationManager simulation;
  PhysicsWorld* physics = nullptr;
  // Bullet takes half extents, so a slab centred at y = 0 has its top at y = 1. The shape is
  // declared before the body because the body's initializer points at it.
  btBoxShape slabShape{btVector3(100, 1, 100)};
  // Mass 0 makes the body static in Bullet.
  btRigidBody slab{btRigidBody::btRigidBodyConstructionInfo(0.0f, nullptr, &slabShape)};
};

}  // namespace

TEST_F(WeatherEffectsOnGroundTest, PrecipitationSnapsOntoAnyStaticGroundButRandomEffectsOnlyOntoTerrain) {
  LoadNow(AddEffect("Rain"));
  const RsRef<Effect> spark = AddEffect("Spark");
  LoadNow(spark);
  ShowWeather(
      "PrecipitationEffect=@Effects/Rain;SnapPrecipitationToGround=1;"
      "RandomEffect=@Effects/Spark;RandomEffectDistance=<1,1>;RandomEffectInterval=<9,9>;");
  EffectInstance* rain = Running(Layer().precipitation.handle);
  ASSERT_NE(rain, nullptr);
  ExpectNearVec(PlacedAt(rain), vec3(10, 1, -3), "rain on the slab");
  // Both plays come from the evaluation inside ShowWeather: the rain's slot and the random effect,
  // whose effect was loaded and whose timer stood at 0. The interval of 9 keeps a second spark
  // away.
  ASSERT_EQ(effects->GetStats().played, 2u);
  ASSERT_NE(Newest(spark), nullptr);
  // The slab lies under the spark too, but it is not terrain, so the spark keeps the viewer's
  // height of 2 while the rain went down to 1.
  EXPECT_NEAR(PlacedAt(Newest(spark)).y, 2.0f, kWeatherFxTolerance);
}
