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

// The effect system's resource type is not built here: a bare text type
// registered under its name stands in, so that effect references resolve
// and load like any resource.
struct WeatherFxTestEffect {
  u32 unused = 0;
};
RsObjectManager<WeatherFxTestEffect> g_weatherFxEffectManager;
RsTypeDescriptor g_weatherFxEffectType{"Effect", "Effct", "test: effect", 4, kRSC_Render, 0, 0, kRSK_Text,
                                       &g_weatherFxEffectManager};

void ReadWeatherFxEffect(void** object, InputDataStream& stream) {
  stream.SkipValue();
  if (*object == nullptr) *object = g_weatherFxEffectManager.CreateObject(&g_weatherFxEffectType);
}

void WriteWeatherFxEffect(const void*, OutputDataStream& stream) { stream.WriteNull(); }

// Who the session says is playing.
class WeatherFxSession : public SessionHooks {
public:
  bool HasLocalPlayer() override { return hasLocal; }
  u32 GetNumHumanPlayers() override { return humans; }
  u32 GetPlayerCount() override { return u32(players.size()); }
  Entity* GetPlayerEntity(u32 index) override {
    if (index < players.size()) return players[index];
    ADD_FAILURE() << "read past the player list at " << index;
    return nullptr;
  }

  bool hasLocal = true;
  u32 humans = 1;
  std::vector<Entity*> players;
};

constexpr f32 kWeatherFxTolerance = 1e-3f;

void ExpectNearVec(const vec3& actual, const vec3& expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, kWeatherFxTolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, kWeatherFxTolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, kWeatherFxTolerance) << what;
}

class WeatherEffectsTest : public ClimateWorldTest {
protected:
  void RegisterTypes() override {
    ClimateWorldTest::RegisterTypes();
    if (g_weatherFxEffectType.TypeIndex == kRsNoType)
      Rs_DescriptorRegistry::Register(&g_weatherFxEffectType, nullptr, &WriteWeatherFxEffect, &ReadWeatherFxEffect);
  }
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
    return RsRef<Effect>::FromRow(AddTextResource("Effects/" + name + ".Effct", "Effect", "", &g_weatherFxEffectType));
  }
  // Loads and references the effect now, as a finished request would.
  static void LoadNow(RsRef<Effect> effect) {
    RequestAndWait(effect);
    ASSERT_TRUE(effect.IsLoaded());
  }
  static void RequestAndWait(RsRef<Effect> effect) {
    GetResourceInstance(Rs_InstanceMgr::Get(), effect.Row(), &g_weatherFxEffectType, kRsPriority_Blocking, false,
                        true, false);
  }
  void FinishLoads() { table->WaitForAllPending(true, nullptr); }

  // The default climate shows the weather of that text all day.
  void ShowWeather(const std::string& body) {
    AddWeather("Shown", body);
    climate->SetDefaultClimate(AddClimate(
        "AllDay", Period("0:0:0", "0:0:0", "PossibleWeather=[" + Ref("Shown") + "];WeatherChances=[1];")));
  }
  ClimateLayer& Layer() { return *climate->GetDefaultLayer(); }
  static EffectInstance* Running(const PoolHandle& handle) { return EffectInstance::Resolve(handle); }

  EffectManager* effects = nullptr;
  CameraManager* cameras = nullptr;
  WeatherFxSession session;
  Entity* viewer = nullptr;
  std::vector<Entity*> entities;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
};

}  // namespace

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
  EXPECT_EQ(instance->effect, rain);
  EXPECT_EQ(instance->worldIndex, 0);
  EXPECT_EQ(effects->GetLastPlayed().owner, nullptr);
  ExpectNearVec(instance->position, vec3(10, 2, -3), "precipitation at the viewer");
  EXPECT_EQ(instance->colour.r, 0.5f);
  EXPECT_EQ(instance->colour.b, 1.0f);
  EXPECT_NEAR(instance->colour.a, 0.8f, 1e-6f);
  const u64 version = instance->transformVersion;

  // A running effect is not started twice; it is moved each step.
  MoveViewer(vec3(11, 2, -3));
  climate->Evaluate(0.1f);
  EXPECT_EQ(effects->GetInstanceCount(), 1u);
  ExpectNearVec(instance->position, vec3(11, 2, -3), "followed the viewer");
  EXPECT_GT(instance->transformVersion, version);

  // An effect that ended restarts on the next step.
  effects->EndInstance(layer.precipitation.handle);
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
  const PoolHandle rainHandle = layer.precipitation.handle;
  ASSERT_NE(Running(rainHandle), nullptr);

  // A valid override replaces the weather's effect.
  climate->overridePrecipitation = true;
  climate->precipitationOverride = snow;
  MoveViewer(vec3(20, 2, -3));
  climate->Evaluate(0.1f);
  EffectInstance* fading = Running(rainHandle);
  ASSERT_NE(fading, nullptr);
  EXPECT_TRUE(fading->released);
  ASSERT_EQ(layer.fadingEffects.Count(), 1u);
  ExpectNearVec(layer.fadingEffects[0].offset, vec3(-10, 0, 0), "offset from the new point");
  EXPECT_EQ(layer.precipitation.effect, snow);
  ASSERT_NE(Running(layer.precipitation.handle), nullptr);
  EXPECT_EQ(Running(layer.precipitation.handle)->effect, snow);

  MoveViewer(vec3(30, 5, 0));
  climate->Evaluate(0.1f);
  ExpectNearVec(fading->position, vec3(20, 5, 0), "fading effect keeps its offset");
  EXPECT_NEAR(fading->colour.a, 0.5f, 1e-6f);

  // The override none fades the snow too and starts nothing.
  climate->precipitationOverride = RsRef<Effect>();
  climate->Evaluate(0.1f);
  EXPECT_FALSE(layer.precipitation.effect.IsValid());
  EXPECT_EQ(layer.fadingEffects.Count(), 2u);

  // Ended effects leave the list, the last taking the place of the first.
  const PoolHandle snowHandle = layer.fadingEffects[1].handle;
  effects->EndInstance(rainHandle);
  climate->Evaluate(0.1f);
  ASSERT_EQ(layer.fadingEffects.Count(), 1u);
  EXPECT_EQ(layer.fadingEffects[0].handle.index, snowHandle.index);
  effects->Update(0.1f);
  climate->Evaluate(0.1f);
  EXPECT_EQ(layer.fadingEffects.Count(), 0u);
  EXPECT_EQ(effects->GetInstanceCount(), 0u);
}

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
  const PoolHandle running[] = {layer.fadingEffects[0].handle, layer.precipitation.handle, layer.sky.handle};
  for (const PoolHandle& handle : running) ASSERT_NE(Running(handle), nullptr);

  // A pushed climate of weight 1 takes all the blend; the default layer's
  // effects stop on its next evaluation.
  AddWeather("Plain");
  PoolHandle pushed;
  climate->PushClimate(
      pushed, AddClimate("Plain", Period("0:0:0", "0:0:0", "PossibleWeather=[" + Ref("Plain") + "];WeatherChances=[1];")),
      1.0f);
  climate->Evaluate(0.1f);
  EXPECT_EQ(layer.effectiveWeight, 0.0f);
  const u32 before = effects->GetInstanceCount();
  climate->Evaluate(0.1f);
  // Stopped at once, the released one too (the pushed layer runs its own
  // precipitation).
  for (const PoolHandle& handle : running) EXPECT_EQ(Running(handle), nullptr);
  EXPECT_EQ(effects->GetInstanceCount(), before - 3u);
  EXPECT_EQ(layer.fadingEffects.Count(), 0u);
  EXPECT_FALSE(layer.precipitation.effect.IsValid());
  EXPECT_FALSE(layer.sky.effect.IsValid());

  climate->RemoveClimate(pushed);
  climate->Evaluate(0.1f);
  climate->Evaluate(0.1f);
  ASSERT_NE(Running(layer.precipitation.handle), nullptr);
  EXPECT_EQ(Running(layer.precipitation.handle)->effect, snow);
  ASSERT_NE(Running(layer.sky.handle), nullptr);
  EXPECT_EQ(layer.fadingEffects.Count(), 0u);
}

TEST_F(WeatherEffectsTest, EachSkyEffectStartTakesTheNextOfFourVariations) {
  const RsRef<Effect> sky = AddEffect("Sky");
  LoadNow(sky);
  ShowWeather("SkyEffect=@Effects/Sky;");
  ClimateLayer& layer = Layer();
  std::vector<f32> seen;
  for (int i = 0; i < 5; ++i) {
    EffectInstance* instance = Running(layer.sky.handle);
    ASSERT_NE(instance, nullptr);
    seen.push_back(instance->variation);
    effects->EndInstance(layer.sky.handle);
    climate->Evaluate(0.1f);
  }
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
    ExpectNearVec(solar->position, pos + c.sun * 100.0f, "solar");
    ExpectNearVec(lunar->position, pos - c.sun * 50.0f, "lunar");
    // Their forward axes point back at the viewer.
    ExpectNearVec(quat::Rotate(solar->orientation, vec3(0, 0, 1)), -c.sun, "solar faces the viewer");
    ExpectNearVec(quat::Rotate(lunar->orientation, vec3(0, 0, 1)), c.sun, "lunar faces the viewer");
  }
}

TEST_F(WeatherEffectsTest, PrecipitationRunsAheadOfTheViewerByTheOutermostPhysicalVelocity) {
  LoadNow(AddEffect("Rain"));
  // The viewer rides on a carrier whose body moves at (4, 0, -2).
  Entity* carrier = entities.emplace_back(new Entity());
  auto* carrierPhysics = new CoPhysics();
  carrier->AddComponent(carrierPhysics);
  btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, nullptr);
  bodies.push_back(std::make_unique<btRigidBody>(info));
  bodies.back()->setLinearVelocity(btVector3(4, 0, -2));
  carrierPhysics->SetBody(bodies.back().get());
  // The component reports the velocity it holds: what its body reported at
  // the last read-back, or what game code set since.
  carrierPhysics->SetVelocity(vec3(4, 0, -2));
  viewer->GetComponent<CoTransform>()->SetParent(carrierPhysics);
  MoveViewer(vec3(10, 2, -3));

  ClimateViewer seen;
  ASSERT_TRUE(GetClimateViewer(seen));
  ExpectNearVec(seen.velocity, vec3(4, 0, -2), "velocity of the carrier");

  ShowWeather("PrecipitationEffect=@Effects/Rain;PrecipitationEffectVelocityScale=2;");
  climate->Evaluate(0.5f);
  EffectInstance* rain = Running(Layer().precipitation.handle);
  ASSERT_NE(rain, nullptr);
  ExpectNearVec(rain->position, vec3(14, 2, -5), "P = pos + v * step * scale");
  viewer->GetComponent<CoTransform>()->SetParent(nullptr);
  carrierPhysics->SetBody(nullptr);
}

TEST_F(WeatherEffectsTest, RandomEffectFiresOnTheFirstLoadedStepThenAfterItsIntervalAndStopsWhenOverriddenWithNone) {
  const RsRef<Effect> spark = AddEffect("Spark");
  ShowWeather(
      "RandomEffect=@Effects/Spark;RandomEffectDistance=<5,5>;RandomEffectInterval=<2,2>;"
      "RandomEffectColor=<1,0,0,0.5>;");
  ClimateLayer& layer = Layer();
  EXPECT_EQ(layer.randomEffect, spark);
  EXPECT_NE(layer.randomClump, nullptr);
  EXPECT_EQ(effects->GetPlayCount(), 0u);
  EXPECT_EQ(layer.randomTimer, 0.0f);
  FinishLoads();
  ASSERT_TRUE(spark.IsLoaded());

  climate->Evaluate(0.25f);
  ASSERT_EQ(effects->GetPlayCount(), 1u);
  const PlayedEffect& played = effects->GetLastPlayed();
  EXPECT_EQ(played.effect, spark.Handle());
  EXPECT_EQ(played.scale, 1.0f);
  EXPECT_EQ(played.owner, nullptr);
  EXPECT_NEAR(played.position.y, 2.0f, kWeatherFxTolerance);
  const f32 dx = played.position.x - 10.0f, dz = played.position.z + 3.0f;
  EXPECT_NEAR(dx * dx + dz * dz, 25.0f, 1e-2f);
  EXPECT_EQ(layer.randomTimer, 2.0f);
  // The fired instance is not tracked, only coloured.
  EXPECT_EQ(effects->GetInstanceCount(), 1u);

  climate->Evaluate(1.5f);
  EXPECT_EQ(effects->GetPlayCount(), 1u);
  climate->Evaluate(0.5f);
  EXPECT_EQ(effects->GetPlayCount(), 2u);

  climate->overrideRandomEffect = true;
  climate->Evaluate(5.0f);
  EXPECT_FALSE(layer.randomEffect.IsValid());
  EXPECT_EQ(layer.randomClump, nullptr);
  EXPECT_EQ(effects->GetPlayCount(), 2u);
}

TEST_F(WeatherEffectsTest, WorldSpaceEntryWithAZeroIntervalFiresOnEveryStepAtItsPlace) {
  const RsRef<Effect> flare = AddEffect("Flare");
  LoadNow(flare);
  ShowWeather(
      "WorldSpaceEffects=[WSWeatherEffect{Effect=@Effects/Flare;TriggerInterval=<0,0>;Position=<1,2,3>;"
      "Orientation=<0,90,0>;Color=<0,1,0,0.5>;}];");
  // The evaluation of SetDefaultClimate had no step time: the timer stood at 0.
  EXPECT_EQ(effects->GetPlayCount(), 0u);
  for (u32 step = 1; step <= 3; ++step) {
    climate->Evaluate(0.1f);
    EXPECT_EQ(effects->GetPlayCount(), step);
  }
  const PlayedEffect& played = effects->GetLastPlayed();
  ExpectNearVec(played.position, vec3(1, 2, 3), "at the entry's position");
  const quat expected = quat::FromEulerDegrees(Euler(0, 90, 0));
  EXPECT_NEAR(quat::Dot(played.rotation, expected), 1.0f, 1e-5f);
}

TEST_F(WeatherEffectsTest, EffectsStandStillWithoutAViewerAndTheViewerNeedsALivePlayerEntity) {
  LoadNow(AddEffect("Sky"));
  ShowWeather("SkyEffect=@Effects/Sky;");
  EffectInstance* sky = Running(Layer().sky.handle);
  ASSERT_NE(sky, nullptr);
  const vec3 before = sky->position;

  struct Case {
    const char* what;
    bool hasLocal;
    u32 humans;
    bool hasPlayer;
    bool queueDelete;
  };
  const Case cases[] = {
      {"no local player", false, 1, true, false},
      {"no human player", true, 0, true, false},
      {"player list still empty while the level loads", true, 1, false, false},
      {"player entity being deleted", true, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entity* gone = NewEntity(vec3(50, 0, 50));
    session.hasLocal = c.hasLocal;
    session.humans = c.humans;
    session.players.clear();
    if (c.hasPlayer) session.players.push_back(c.queueDelete ? gone : viewer);
    if (c.queueDelete) gone->QueueDelete();
    ClimateViewer out;
    EXPECT_FALSE(GetClimateViewer(out));
    MoveViewer(vec3(40, 0, 40));
    climate->Evaluate(0.1f);
    ExpectNearVec(sky->position, before, "the effect stands still");
    MoveViewer(vec3(10, 2, -3));
  }
  session.hasLocal = true;
  session.humans = 1;
  session.players = {viewer};

  // A viewer with a camera is seen from the camera.
  Entity* camera = NewEntity(vec3(7, 8, 9));
  cameras->RegisterViewer(viewer);
  ASSERT_NE(cameras->FindViewerStack(viewer), nullptr);
  cameras->FindViewerStack(viewer)->SetCustomCamera(camera);
  ClimateViewer out;
  ASSERT_TRUE(GetClimateViewer(out));
  ExpectNearVec(out.position, vec3(7, 8, 9), "camera position");
  ExpectNearVec(out.velocity, vec3(0, 0, 0), "no physical transform");
  climate->Evaluate(0.1f);
  ExpectNearVec(sky->position, vec3(7, 8, 9), "sky at the camera");
  cameras->FindViewerStack(viewer)->ClearCustomCamera();
  ASSERT_TRUE(GetClimateViewer(out));
  ExpectNearVec(out.position, vec3(10, 2, -3), "viewer entity position");
}

namespace {

// A headless game simulation whose game world has a static slab under the
// viewer, its top at y = -4 (no terrain).
class WeatherEffectsOnGroundTest : public WeatherEffectsTest {
protected:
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
    slab.setWorldTransform(at);
    ASSERT_TRUE(physics->AddRigidBody(&slab, 0, kLAYER_Fixed));
  }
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
  btBoxShape slabShape{btVector3(100, 1, 100)};
  btRigidBody slab{btRigidBody::btRigidBodyConstructionInfo(0.0f, nullptr, &slabShape)};
};

}  // namespace

TEST_F(WeatherEffectsOnGroundTest, PrecipitationSnapsOntoAnyStaticGroundButRandomEffectsOnlyOntoTerrain) {
  LoadNow(AddEffect("Rain"));
  LoadNow(AddEffect("Spark"));
  ShowWeather(
      "PrecipitationEffect=@Effects/Rain;SnapPrecipitationToGround=1;"
      "RandomEffect=@Effects/Spark;RandomEffectDistance=<1,1>;RandomEffectInterval=<9,9>;");
  EffectInstance* rain = Running(Layer().precipitation.handle);
  ASSERT_NE(rain, nullptr);
  ExpectNearVec(rain->position, vec3(10, 1, -3), "rain on the slab");
  ASSERT_EQ(effects->GetPlayCount(), 2u);
  EXPECT_NEAR(effects->GetLastPlayed().position.y, 2.0f, kWeatherFxTolerance);
}
