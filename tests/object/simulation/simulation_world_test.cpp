/*
 * Checks a single simulation world: the order of the phases inside a step, the clock that decides
 * when a step is due, the lists that hold components, the points where deletions happen, the task
 * pools and the teardown. One recorder stands in for all the hook interfaces, and it and the probe
 * components write to the same log, so the log shows how hooks and component updates interleave. A
 * test makes a world, adds probes, calls Advance with the frame time and then Step. Later tests
 * delete entities that make new ones, to exercise a shutdown that runs out of rounds.
 */
#include "object/simulation/simulation_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "object/simulation/hooks/pose_hooks.h"
#include "core/threads/task_dispatcher.h"
#include "core/threads/worker_pool.h"
#include "object/simulation/hooks/cutscene_hooks.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/hooks/navigation_hooks.h"
#include "object/simulation/hooks/input_gateway_hooks.h"
#include "object/entity/entity_handle_table.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_hooks.h"
#include "tests/object/object_test_support.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "platform/thread.h"
#include "object/simulation/hooks/scene_hooks.h"

namespace {

using objtest::RecordingComponent;

// Global because the probes are made by their type records and have no pointer to the test. SetUp
// clears it.
std::vector<std::string> g_worldLog;

// Every hook a step calls, logged in order; a few answers set by the test.
class StepRecorder : public InputGatewayHooks,
                     public SessionHooks,
                     public PhysicsHooks,
                     public PoseHooks,
                     public NavigationHooks,
                     public SceneHooks,
                     public CutsceneHooks {
public:
  static std::string NameOf(Component* c) { return c->GetType()->Name.Text(); }

  void BeginGameStep() override { g_worldLog.push_back("input.begin"); }
  void EndGameStep() override { g_worldLog.push_back("input.end"); }

  bool IsInputReady(s32) override { return inputReady; }
  void ApplyInput(s32 world, f32) override { g_worldLog.push_back("session.applyInput:" + std::to_string(world)); }
  bool HasLocalPlayer() override { return true; }
  // Logs first and then calls back, so a test can queue a deletion at exactly this point of the
  // step.
  void TickRules(f32) override {
    g_worldLog.push_back("session.rules");
    if (onRules) onRules();
  }

  void StepWorld(PhysicsWorld*, f32) override { g_worldLog.push_back("physics.step"); }
  void EndStepUpdate(PhysicsWorld*) override { g_worldLog.push_back("physics.endStep"); }
  void ApplyPendingChanges(Component* c) override { g_worldLog.push_back("physics.apply:" + NameOf(c)); }
  void CharacterStep(Component* c, f32) override { g_worldLog.push_back("physics.character:" + NameOf(c)); }
  void RunListenersPreStep() override { g_worldLog.push_back("physics.preStep"); }
  void RunListenersPostStep() override { g_worldLog.push_back("physics.postStep"); }
  // Coordinates are cut to int to keep the log text short and exact. The address returned is a
  // mere non-null handle, which the recorder's other partition methods ignore.
  EntityPartition* CreatePartition(f32 x, f32 z, f32 side) override {
    g_worldLog.push_back("physics.createPartition:" + std::to_string(int(x)) + "," + std::to_string(int(z)) + "," +
                    std::to_string(int(side)));
    return reinterpret_cast<EntityPartition*>(&partitionStorage);
  }
  void RecentrePartition(EntityPartition*, f32 x, f32 y, f32 z) override {
    g_worldLog.push_back("physics.recentre:" + std::to_string(int(x)) + "," + std::to_string(int(y)) + "," +
                    std::to_string(int(z)));
  }
  void QueuePartitionUpdate(EntityPartition*, TaskDispatcher*) override { g_worldLog.push_back("physics.partition"); }

  // The answer is false on pass 0 and true on pass 1. The expected logs show both passes for the
  // skeleton, followed by FinishPose.
  bool UpdatePose(Component* c, TaskDispatcher*, s32 pass, f32) override {
    g_worldLog.push_back("pose.pass" + std::to_string(pass) + ":" + NameOf(c));
    return pass == 1;
  }
  void FinishPose(Component* c) override { g_worldLog.push_back("pose.finish:" + NameOf(c)); }
  bool HasActiveJointAttachments(Component*) override { return true; }
  void UpdateJointAttachments(Component* c) override { g_worldLog.push_back("pose.attach:" + NameOf(c)); }

  void BeginStep(s32, f32) override { g_worldLog.push_back("nav.begin"); }
  void PrepareObstacleAvoidance(s32, TaskDispatcher*) override { g_worldLog.push_back("nav.prepareOA"); }
  void CompleteObstacleAvoidance(s32, TaskDispatcher*) override { g_worldLog.push_back("nav.completeOA"); }
  void RunMovementTasks(s32, f32, const Array<Component*>&, TaskDispatcher*) override {
    g_worldLog.push_back("nav.tasks");
  }
  void EndOfTick() override {
    g_worldLog.push_back("nav.endOfTick");
    if (onEndOfTick) onEndOfTick();
  }
  void UpdatePathing() override { g_worldLog.push_back("nav.pathing"); }

  void ClearDrawLists(s32 channel) override { g_worldLog.push_back("scene.clear:" + std::to_string(channel)); }
  void SetSimulationFrameProduced() override { g_worldLog.push_back("scene.produced"); }
  void ScheduleParticleUpdates(f32, bool releasedPass) override {
    g_worldLog.push_back(releasedPass ? "scene.particles.released" : "scene.particles");
  }

  bool HasManager() override { return true; }
  void Tick(f32 dt) override {
    g_worldLog.push_back("cutscene.tick");
    // Kept so that a test can see the time a step hands out after scaling; -1 means no tick has
    // come yet.
    tickDt = dt;
  }

  bool inputReady = true;
  f32 tickDt = -1;
  std::function<void()> onRules;
  std::function<void()> onEndOfTick;
  int partitionStorage = 0;
};

// A component that logs its class name when updated and runs `onUpdate`.
#define SIM_PROBE(Class, Base, TypeName)                                                           \
  class Class : public Base {                                                                      \
  public:                                                                                          \
    static constexpr const char* kTypeName = TypeName;                                             \
    static RTTIType* GetStaticType() {                                                             \
      return StaticTypeRecord<Class>(&Base::GetStaticType, &ClassFactory<Class>,                   \
                                     &RTTIObject::GetAttributes, kMEMTAG_Object);                  \
    }                                                                                              \
    void Update(f32) override {                                                                    \
      g_worldLog.push_back(kTypeName);                                                                  \
      if (onUpdate) onUpdate();                                                                    \
    }                                                                                              \
    std::function<void()> onUpdate;                                                                \
  };

// The type names decide where a probe lands. A name such as CoCamera matches a list's own class,
// while a SimTest name finds its list through the base class: SimTestPhysics goes into the physics
// list because it derives from TestPhysics. Probes over RecordingComponent with a SimTest name
// match no list.
SIM_PROBE(ProbeRigidBody, objtest::TestPhysics, "CoPhysicsRigidBody")
SIM_PROBE(ProbePhysics, objtest::TestPhysics, "SimTestPhysics")
SIM_PROBE(ProbeSkeleton, objtest::TestSkeleton, "SimTestSkeleton")
SIM_PROBE(ProbeCameraController, RecordingComponent, "CoCameraController")
SIM_PROBE(ProbeCamera, objtest::TestTransform, "CoCamera")
SIM_PROBE(ProbeTrigger, RecordingComponent, "CoTriggerVolume")
SIM_PROBE(ProbeSimulation, RecordingComponent, "CoSimulation")
SIM_PROBE(ProbeController, objtest::TestController, "SimTestController")
SIM_PROBE(ProbeInteraction, RecordingComponent, "CoInteraction")
SIM_PROBE(ProbeDamageable, RecordingComponent, "CoDamageableBase")
SIM_PROBE(ProbeNavigation, RecordingComponent, "CoNavigation")
SIM_PROBE(ProbeObstacleAvoidance, RecordingComponent, "CoObstacleAvoidance")
SIM_PROBE(ProbeLocomotion, RecordingComponent, "CoLocomotion")
SIM_PROBE(ProbeOther, RecordingComponent, "SimTestGameplay")
SIM_PROBE(ProbeTransform, objtest::TestTransform, "SimTestTransform")
SIM_PROBE(ProbeTeam, objtest::TestTeam, "SimTestTeam")

template <class T>
T* MakeProbe() {
  // The object comes from the type record, whose factory is ClassFactory<T>, so the downcast
  // holds.
  return static_cast<T*>(T::GetStaticType()->CreateObject());
}

// The address of a static int serves as a physics world that is not null. It must not be
// dereferenced, so it can be used just with hooks that ignore the pointer.
PhysicsWorld* FakePhysicsWorld() {
  static int storage;
  return reinterpret_cast<PhysicsWorld*>(&storage);
}

// Holds one world at a time and routes all hooks to one recorder.
class SimWorldTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_worldLog.clear();
    objtest::Events().clear();
    SetInputGatewayHooks(&recorder);
    SetSessionHooks(&recorder);
    SetPhysicsHooks(&recorder);
    SetPoseHooks(&recorder);
    SetNavigationHooks(&recorder);
    SetSceneHooks(&recorder);
    SetCutsceneHooks(&recorder);
    // NewEntity puts its entities into a known domain, so the domains have to exist before the
    // first one is made.
    CreateKnownDomains();
  }
  void TearDown() override {
    // The world goes first, while the domains of its entities and the hooks it calls are still
    // there. The domains follow, then the components waiting for destruction, and the hooks last.
    // Deleting null is harmless, so a test may have deleted the world and cleared the pointer
    // itself.
    delete world;
    world = nullptr;
    FlushReleasedDomains();
    ShutdownKnownDomains();
    FlushDestroyedComponents();
    SetInputGatewayHooks(nullptr);
    SetSessionHooks(nullptr);
    SetPhysicsHooks(nullptr);
    SetPoseHooks(nullptr);
    SetNavigationHooks(nullptr);
    SetSceneHooks(nullptr);
    SetCutsceneHooks(nullptr);
  }

  // Overwrites the pointer without deleting the old world, so a test that calls this twice deletes
  // the first world itself.
  SimWorld* MakeWorld(WorldType type, PhysicsWorld* physics = nullptr) {
    world = new SimWorld(type, physics);
    world->Init();
    return world;
  }
  Entity* NewEntity(const char* prototype = "SimTest") {
    return Entity::Create(objtest::N(prototype), world, GetKnownDomain(kKD_Player));
  }
  // The returned pointer is for setting onUpdate and for lookups. The probe belongs to the entity
  // unless a test detaches it, in which case the test queues its destruction.
  template <class T>
  T* AddProbe(Entity* entity) {
    T* probe = MakeProbe<T>();
    entity->AddComponent(probe);
    return probe;
  }
  // One of every probe on one entity, added in an order unlike the lists'.
  void AddEveryProbe() {
    Entity* e = NewEntity();
    AddProbe<ProbeTeam>(e);
    AddProbe<ProbeTransform>(e);
    AddProbe<ProbeOther>(e);
    AddProbe<ProbeLocomotion>(e);
    AddProbe<ProbeObstacleAvoidance>(e);
    AddProbe<ProbeNavigation>(e);
    AddProbe<ProbeDamageable>(e);
    AddProbe<ProbeInteraction>(e);
    AddProbe<ProbeController>(e);
    AddProbe<ProbeSimulation>(e);
    AddProbe<ProbeTrigger>(e);
    AddProbe<ProbeCamera>(e);
    AddProbe<ProbeCameraController>(e);
    AddProbe<ProbeSkeleton>(e);
    AddProbe<ProbePhysics>(e);
    // This one is no probe and writes nothing when updated; the log knows it from the physics
    // hooks, as physics.apply and physics.character.
    e->AddComponent(objtest::Make<objtest::TestPhysicsCharacter>("character"));
    AddProbe<ProbeRigidBody>(e);
  }

  StepRecorder recorder;
  SimWorld* world = nullptr;
};

TEST_F(SimWorldTest, AGameStepRunsItsFixedSequenceAndTicksTheListsInTheirOrder) {
  MakeWorld(WORLD_Game, FakePhysicsWorld());
  // Gives the step a partition to update, which is where "physics.partition" in the expected log
  // comes from. The log is cleared afterwards to drop the creation itself.
  world->CreatePartition(0, 0, 0, 1, 1.0f);
  AddEveryProbe();
  g_worldLog.clear();
  world->Advance(1.0f / 30);
  ASSERT_TRUE(world->StepDue());
  world->Step();
  // With one component for almost every list, the order of the names is the order of the lists.
  // SimTestTeam and SimTestTransform are on the entity too but do not appear, as the step does not
  // update them. Moving a phase in Step means moving its entry here and in the test below.
  const std::vector<std::string> expected = {
      "input.begin", "session.applyInput:0", "scene.clear:1", "scene.produced", "cutscene.tick",
      "physics.apply:SimTestPhysics", "physics.apply:CoPhysicsCharacter", "physics.apply:CoPhysicsRigidBody",
      "physics.preStep", "physics.step", "pose.pass0:SimTestSkeleton", "pose.pass1:SimTestSkeleton",
      "pose.finish:SimTestSkeleton", "physics.character:CoPhysicsCharacter", "SimTestPhysics",
      "CoPhysicsRigidBody", "physics.postStep", "pose.attach:SimTestSkeleton", "CoCameraController",
      "CoCamera", "CoTriggerVolume", "scene.particles", "physics.partition", "CoSimulation",
      "SimTestController", "CoInteraction", "CoDamageableBase", "nav.begin", "CoNavigation",
      "nav.prepareOA", "CoObstacleAvoidance", "nav.completeOA", "nav.tasks", "CoLocomotion",
      "SimTestGameplay", "session.rules", "nav.endOfTick", "physics.endStep", "nav.pathing", "input.end"};
  EXPECT_EQ(g_worldLog, expected);
  EXPECT_EQ(world->GetStepCount(), 1u);
  // The step length is a float, so the expected value is the float quotient widened to double; 1.0
  // / 30 would differ in the later digits.
  EXPECT_DOUBLE_EQ(world->GetSimulatedTime(), double(1.0f / 30));
}

TEST_F(SimWorldTest, OtherWorldsLeaveOutTheGameWorldsPhases) {
  MakeWorld(WORLD_Anvilworks, FakePhysicsWorld());
  AddEveryProbe();
  g_worldLog.clear();
  world->Advance(1.0f / 30);
  world->Step();
  // Gone are the input bracket, the scene and cutscene calls, the physics listeners, the
  // particles, the rules, the navigation's end of tick and the pathing. The 3 after applyInput is
  // the index of this world. The partition update is missing too, but no partition was created
  // here.
  const std::vector<std::string> expected = {
      "session.applyInput:3", "physics.apply:SimTestPhysics", "physics.apply:CoPhysicsCharacter",
      "physics.apply:CoPhysicsRigidBody", "physics.step", "pose.pass0:SimTestSkeleton",
      "pose.pass1:SimTestSkeleton", "pose.finish:SimTestSkeleton", "physics.character:CoPhysicsCharacter",
      "SimTestPhysics", "CoPhysicsRigidBody", "pose.attach:SimTestSkeleton", "CoCameraController", "CoCamera",
      "CoTriggerVolume", "CoSimulation", "SimTestController", "CoInteraction", "CoDamageableBase", "nav.begin",
      "CoNavigation", "nav.prepareOA", "CoObstacleAvoidance", "nav.completeOA", "nav.tasks", "CoLocomotion",
      "SimTestGameplay", "physics.endStep"};
  EXPECT_EQ(g_worldLog, expected);
}

TEST_F(SimWorldTest, ComponentsLandInTheFirstListOfTheirClassOrABase) {
  MakeWorld(WORLD_FX);
  Entity* e = NewEntity();
  auto* rigid = AddProbe<ProbeRigidBody>(e);
  auto* physics = AddProbe<ProbePhysics>(e);
  auto* character = objtest::Make<objtest::TestPhysicsCharacter>("character");
  e->AddComponent(character);
  auto* camera = AddProbe<ProbeCamera>(e);
  auto* other = AddProbe<ProbeOther>(e);

  // A rigid body is also a CoPhysics by its base, yet the list of its own class takes it. The
  // character has no list of its own and goes to that of its base. A class that matches nowhere
  // gives -1 and lands among the other components.
  EXPECT_EQ(world->FindTypeListIndex(rigid->GetType()), SimWorld::kLIST_PhysicsRigidBody);
  EXPECT_EQ(world->FindTypeListIndex(character->GetType()), SimWorld::kLIST_Physics);
  EXPECT_EQ(world->FindTypeListIndex(camera->GetType()), SimWorld::kLIST_Camera);
  EXPECT_EQ(world->FindTypeListIndex(other->GetType()), -1);
  EXPECT_EQ(world->GetOtherComponents().Find(other), 0);

  struct Case {
    const char* name;
    RTTIType* type;
    std::vector<Component*> expected;
  };
  // Put into the output before each call, it tells replacing from appending: it is gone when a
  // list was copied over the array and still in front when matches were added.
  Component* marker = other;
  // The rigid body is missing from the CoPhysics result although it derives from that class,
  // because it is held in its own list and the copy takes the physics list alone.
  const Case cases[] = {
      // The list's own class: the list is copied over what was there.
      {"CoPhysics", objtest::TestPhysics::GetStaticType(), {physics, character}},
      // A subclass of a list's class: matching members appended.
      {"CoPhysicsCharacter", objtest::TestPhysicsCharacter::GetStaticType(), {marker, character}},
      // No list: the other components are scanned and appended.
      {"SimTestGameplay", ProbeOther::GetStaticType(), {marker, other}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array<Component*> out(kMEMTAG_Entity);
    out.PushBack(marker);
    world->GetComponentsOfType(c.type, out);
    EXPECT_EQ(std::vector<Component*>(out.begin(), out.end()), c.expected);
  }

  // Detaching takes the component out of the world's list at once; Find gives a negative index for
  // what is not there. The entity no longer owns it, so the test queues its destruction.
  e->RemoveComponent(physics);
  EXPECT_LT(world->GetTypeList(SimWorld::kLIST_Physics).Find(physics), 0);
  physics->QueueDestroy();
}

TEST_F(SimWorldTest, AttachedPhysicsComponentsApplyTheirChangesAfterTheOnesTheyHangOn) {
  MakeWorld(WORLD_FX);
  Entity* a = NewEntity();
  Entity* b = NewEntity();
  Entity* c = NewEntity();
  Entity* d = NewEntity();
  // Entered child first: d hangs on c, c on b.
  auto* pd = AddProbe<ProbePhysics>(d);
  auto* pc = AddProbe<ProbePhysics>(c);
  auto* pa = AddProbe<ProbePhysics>(a);
  auto* pb = AddProbe<ProbePhysics>(b);
  // Makes the chain d on c on b, with a unattached. The physics list was filled in the order d, c,
  // a, b, so running it as entered would update the children before their parents.
  pd->SetParent(pc);
  pc->SetParent(pb);
  std::vector<Component*> order;
  for (Component* p : {static_cast<Component*>(pa), static_cast<Component*>(pb), static_cast<Component*>(pc),
                       static_cast<Component*>(pd)})
    static_cast<ProbePhysics*>(p)->onUpdate = [&order, p] { order.push_back(p); };
  world->Advance(1.0f / 30);
  world->Step();
  // Gives the position at which a component was updated, or the size of the vector if it was not.
  auto at = [&](Component* p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
  ASSERT_EQ(order.size(), 4u);
  // Parents come before children, and a, which has no parent, comes before the attached c. An
  // order such as a, b, c, d meets all three checks; the order of a and b is left open.
  EXPECT_LT(at(pb), at(pc));
  EXPECT_LT(at(pc), at(pd));
  EXPECT_LT(at(pa), at(pc));
}

TEST_F(SimWorldTest, ThePartitionIsCreatedOnceAndThenRecentred) {
  MakeWorld(WORLD_Game);
  // Creation passes x 1 and z 3 on and drops the y of 2, while recentring passes all of 4, 5, 6.
  // The second call creates nothing, because the world already holds the handle that the recorder
  // returned.
  world->CreatePartition(1, 2, 3, 2, 10.0f);
  world->CreatePartition(4, 5, 6, 2, 10.0f);
  EXPECT_EQ(g_worldLog, (std::vector<std::string>{"physics.createPartition:1,3,50", "physics.recentre:4,5,6"}));
}

TEST_F(SimWorldTest, TheClockStepsAsTheFrameTimeAllows) {
  struct Case {
    const char* name;
    f32 dt;
    bool locked;
    bool input;
    f32 multiplier;
    std::vector<u32> steps;  // per frame
  };
  // With 0.1 s per frame three steps would fit, but the default limit is 2. With 1/60 s the first
  // frame already steps and the second does not. At a multiplier of 2, the first frame advances
  // 0.2 s and gives 6 steps, the change being applied in the first of them; later frames stand for
  // 0.4 s, or 12 steps, and are cut to 8.
  const Case cases[] = {
      {"1/30 s frames step once", 1.0f / 30, false, true, 1.0f, {1, 1, 1, 1}},
      {"1/60 s frames step every second frame", 1.0f / 60, false, true, 1.0f, {1, 0, 1, 0, 1, 0}},
      {"0.1 s frames step twice", 0.1f, false, true, 1.0f, {2, 2, 2, 2}},
      {"a 0.6 s frame steps once", 0.6f, false, true, 1.0f, {1, 1}},
      {"locked to the frame rate steps once", 0.1f, true, true, 1.0f, {1, 1, 1}},
      {"no input, no step", 1.0f / 30, false, false, 1.0f, {0, 0, 0}},
      {"a multiplier above 1 allows 8", 0.2f, false, true, 2.0f, {6, 8, 8}},
      {"a multiplier of exactly 1.00001 keeps 2", 0.2f, false, true, 1.00001f, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Time left in the accumulator would carry over into the next case, so each case gets a new
    // world.
    delete world;
    MakeWorld(WORLD_FX);
    recorder.inputReady = c.input;
    world->SetLockedToFrameRate(c.locked);
    // Asking for 1 would still leave a change pending, so the cases without a multiplier ask for
    // nothing.
    if (c.multiplier != 1.0f) world->RequestTimeMultiplier(c.multiplier);
    std::vector<u32> steps;
    for (size_t frame = 0; frame < c.steps.size(); ++frame) {
      // The bound checked next, for 0.2 s frames at a time scale of 2: 1.5 / 30 = 0.05 s of debt
      // plus 0.4 s of new time, 0.45 s in all. The 1e-6 allows for float rounding.
      world->Advance(c.dt);
      // At most 1.5 steps of debt come into a frame.
      EXPECT_LE(world->GetAccumulator(), 1.5f * world->GetStepLength() + world->GetTimeScale() * c.dt + 1e-6f);
      while (world->StepDue()) world->Step();
      steps.push_back(world->GetStepsThisFrame());
    }
    EXPECT_EQ(steps, c.steps);
  }
}

TEST_F(SimWorldTest, APendingTimeChangeReplacesTheStepLimitAndScalesTheStep) {
  MakeWorld(WORLD_Game);
  // Sets no limit at first, so that the 2 found after the step must come from applying the time
  // change.
  world->SetMaxStepsPerFrame(-1);
  world->RequestStepScale(0.5f);
  world->Advance(1.0f / 30);
  world->Step();
  EXPECT_EQ(world->GetMaxStepsPerFrame(), 2);
  // Halving the step length to 0.5 / 30 s doubles the rate from 30 to 60 steps per second. The
  // change waits for the step and is no longer pending once that has run.
  EXPECT_FLOAT_EQ(world->GetStepLength(), 0.5f / 30);
  EXPECT_FLOAT_EQ(world->GetStepsPerSecond(), 60.0f);
  EXPECT_FLOAT_EQ(world->GetTimeScale(), 0.5f);
  EXPECT_FALSE(world->IsTimeChangePending());
}

TEST_F(SimWorldTest, DeletionsHappenOnlyAtTheStartAndEndOfAStepAndAfterTheRules) {
  MakeWorld(WORLD_Game);
  Entity* victim = NewEntity("Victim");
  auto* killer = AddProbe<ProbeController>(victim);
  // A reference gives null once its entity is deleted, so it can be asked after the raw pointer
  // has become useless.
  EntityRef victimRef = EntityRef::FromEntity(victim);
  Entity* watcher = NewEntity("Watcher");
  auto* watch = AddProbe<ProbeLocomotion>(watcher);
  std::vector<bool> alive;

  // Queued by a component during the step: still there for later lists.
  killer->onUpdate = [&] { victim->QueueDelete(); };
  // The locomotion list is updated after the controllers, so this sees the victim after it was
  // queued in the same step. The true shows that queueing does not delete in the middle of a step.
  watch->onUpdate = [&] { alive.push_back(victimRef.Get() != nullptr); };
  world->Advance(1.0f / 30);
  world->Step();
  EXPECT_EQ(alive, std::vector<bool>{true});
  EXPECT_EQ(victimRef.Get(), nullptr);

  // Queued between steps: gone before the first component update.
  Entity* second = NewEntity("Second");
  EntityRef secondRef = EntityRef::FromEntity(second);
  second->QueueDelete();
  watch->onUpdate = [&] { alive.push_back(secondRef.Get() != nullptr); };
  world->Advance(1.0f / 30);
  world->Step();
  EXPECT_EQ(alive, (std::vector<bool>{true, false}));

  // Queued by the rules: gone before the navigation's end-of-tick work.
  Entity* third = NewEntity("Third");
  EntityRef thirdRef = EntityRef::FromEntity(third);
  // Keeps the watcher from adding an entry, so the third one comes from the end-of-tick hook
  // alone.
  watch->onUpdate = nullptr;
  recorder.onRules = [&] { third->QueueDelete(); };
  recorder.onEndOfTick = [&] { alive.push_back(thirdRef.Get() != nullptr); };
  world->Advance(1.0f / 30);
  world->Step();
  EXPECT_EQ(alive, (std::vector<bool>{true, false, false}));
}

TEST_F(SimWorldTest, TheSimulationTimeScaleScalesTheTickButNotTheClock) {
  MakeWorld(WORLD_Game);
  SimulationTimeScale = 0.25f;
  world->Advance(1.0f / 30);
  world->Step();
  // The scale is global, so it is set back right after the step that needs it.
  SimulationTimeScale = 1.0f;
  EXPECT_FLOAT_EQ(recorder.tickDt, 0.25f / 30);
  EXPECT_DOUBLE_EQ(world->GetSimulatedTime(), double(1.0f / 30));
  world->Advance(1.0f / 30);
  world->Step();
  // Exact equality is fair here, since multiplying by 1 leaves a float unchanged.
  EXPECT_EQ(recorder.tickDt, 1.0f / 30);
}

TEST_F(SimWorldTest, AnEntityMarkedForRemovalIsListedOnceAndDeletedAtTheNextFlush) {
  MakeWorld(WORLD_Game);
  Entity* marked = NewEntity("Marked");
  EntityRef markedRef = EntityRef::FromEntity(marked);
  marked->MarkForRemoval();
  marked->MarkForRemoval();
  EXPECT_TRUE(marked->IsMarkedForRemoval());
  // Marking is idempotent: the second call adds no entry, as a second one would mean deleting the
  // entity twice.
  EXPECT_EQ(world->GetPendingRemovals().Count(), 1u);
  // Marked and queued: deleted once.
  Entity* both = NewEntity("Both");
  EntityRef bothRef = EntityRef::FromEntity(both);
  both->MarkForRemoval();
  both->QueueDelete();
  // Deleted directly while marked: it leaves the list.
  Entity* direct = NewEntity("Direct");
  direct->MarkForRemoval();
  // The destructor has to take the entity out of the list, or the flush below would delete a freed
  // pointer. That leaves "marked" and "both", hence 2.
  delete direct;
  EXPECT_EQ(world->GetPendingRemovals().Count(), 2u);
  world->FlushDeletions();
  EXPECT_EQ(markedRef.Get(), nullptr);
  EXPECT_EQ(bothRef.Get(), nullptr);
  EXPECT_TRUE(world->GetPendingRemovals().IsEmpty());
  // The entity that was marked and queued stood in both lists, so both have to be empty after one
  // flush.
  EXPECT_TRUE(world->GetPendingDeletions().IsEmpty());
}

TEST_F(SimWorldTest, ClearingTheNonActorTypesEmptiesTheList) {
  Array<Name> types(kMEMTAG_Entity);
  types.PushBack(objtest::N("Unit"));
  types.PushBack(objtest::N("NPC"));
  SimWorld::ClearNonActorTypes(types);
  EXPECT_TRUE(types.IsEmpty());
}

TEST_F(SimWorldTest, ComponentUpdatesRunWithTheOutsideFlagClearedAndSkipDetachedComponents) {
  MakeWorld(WORLD_FX);
  Entity* e = NewEntity();
  auto* first = AddProbe<ProbeOther>(e);
  Entity* f = NewEntity();
  auto* second = AddProbe<ProbeOther>(f);
  std::vector<bool> outside;
  int secondUpdates = 0;
  first->onUpdate = [&] {
    outside.push_back(IsOutsideComponentUpdates());
    // Shrinks the list while the world is going through it. The entity's component must be skipped
    // from here on, even though it was in the list when the updates began.
    f->RemoveComponent(second);  // detached during the list's update
  };
  second->onUpdate = [&] { ++secondUpdates; };
  world->Advance(1.0f / 30);
  world->Step();
  EXPECT_EQ(outside, std::vector<bool>{false});
  // The flag is false inside an update and true again once the step is over.
  EXPECT_TRUE(IsOutsideComponentUpdates());
  EXPECT_EQ(secondUpdates, 0);
  second->QueueDestroy();
}

// Records where and when it ran.
class RecordingTask : public TaskDispatcher::ThreadTask {
public:
  void Run(ThreadPool* pool) override {
    thread = plat::CurrentThreadId();
    // Waits (bounded) until `partners` tasks have started, so that two of
    // them can only finish when two threads run them together.
    int started = ++*startedCount;
    // The five seconds keep a test from hanging when one thread runs both tasks. The first task
    // then gives up waiting and records met as false.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (*startedCount < partners && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    met = started > 0 && *startedCount >= partners;
    // Runs before the done flag is set, because the owner may let the task go as soon as it reads
    // done. The release store makes thread and met visible to a thread that reads the flag with
    // acquire.
    ReleaseDependents(pool);
    done.store(1, std::memory_order_release);
  }
  void Complete(TaskDispatcher*) override { dispatcher = nullptr; }

  std::atomic<int>* startedCount = nullptr;
  // A task counts itself, so with 1 it finds enough partners at once and does not wait.
  int partners = 1;
  plat::ThreadId thread = 0;
  bool met = false;
};

TEST_F(SimWorldTest, TheGameWorldsSimPoolRunsComponentTasksAndNoTaskOutlivesTheStep) {
  MakeWorld(WORLD_Game);
  ASSERT_NE(world->GetWorkerPool(), nullptr);
  // This fixture leaves the worker count alone, so 2 is the count that the manager tests restore
  // in their TearDown.
  EXPECT_EQ(world->GetWorkerPool()->WorkerCount(), 2);
  EXPECT_STREQ(world->GetWorkerPool()->Name(), "Sim");
  std::atomic<int> started{0};
  RecordingTask jobs[2];
  RecordingTask deferred;
  for (RecordingTask& t : jobs) {
    t.startedCount = &started;
    t.partners = 2;
  }
  // A counter of its own keeps the deferred task from being counted as a partner of the two jobs.
  std::atomic<int> deferredStarted{0};
  deferred.startedCount = &deferredStarted;
  Entity* e = NewEntity();
  auto* probe = AddProbe<ProbeController>(e);
  probe->onUpdate = [&] {
    // The tasks are objects of a derived class in an array, so the dispatcher needs their real
    // size to step from one to the next.
    world->GetJobDispatcher()->AddTasks(2, &jobs[0], sizeof(RecordingTask));
    world->GetDeferredDispatcher()->AddTask(&deferred);
  };
  world->Advance(1.0f / 30);
  world->Step();
  // The test does not wait for the tasks, so Step itself must have. They live on the test's stack
  // and would be left dangling if a worker still held one afterwards.
  for (RecordingTask& t : jobs) {
    EXPECT_TRUE(t.IsDone());
    EXPECT_TRUE(t.met);
  }
  // Both jobs met while running, which takes two threads. The ids confirm it.
  EXPECT_NE(jobs[0].thread, jobs[1].thread);
  EXPECT_TRUE(deferred.IsDone());
  EXPECT_EQ(world->GetJobDispatcher()->TaskCount(), 0u);
  EXPECT_EQ(world->GetDeferredDispatcher()->TaskCount(), 0u);
}

TEST_F(SimWorldTest, OtherWorldsRunTheirTasksInlineOnTheSteppingThread) {
  MakeWorld(WORLD_FX);
  EXPECT_EQ(world->GetWorkerPool()->WorkerCount(), 0);
  std::atomic<int> started{0};
  RecordingTask task;
  // Leaves partners at 1: with 2, a task run inline would wait the full five seconds for one that
  // cannot start.
  task.startedCount = &started;
  Entity* e = NewEntity();
  auto* probe = AddProbe<ProbeOther>(e);
  probe->onUpdate = [&] { world->GetJobDispatcher()->AddTask(&task); };
  world->Advance(1.0f / 30);
  world->Step();
  EXPECT_TRUE(task.IsDone());
  EXPECT_EQ(task.thread, plat::CurrentThreadId());
}

// Two entities of one world renamed to the same name: the second takes the
// name entry over, so only the handle table still leads to the first.
struct SameNamedPair {
  EntityRef first, second;
};

SameNamedPair MakeSameNamedPair(SimWorld* world, Domain* domain, const char* name) {
  Entity* first = Entity::Create(objtest::N("Twin"), world, domain);
  Entity* second = Entity::Create(objtest::N("Twin"), world, domain);
  // The order of the renames matters: the second SetName takes the entry from the first entity,
  // which callers rely on to have "first" out of the name table.
  first->SetName(objtest::N(name));
  second->SetName(objtest::N(name));
  return {EntityRef::FromEntity(first), EntityRef::FromEntity(second)};
}

// Creates a new entity in its world from its destructor, while `budget`
// lasts: deleting the world's entities keeps making new ones. With `twins`
// each deletion makes two entities of the same name, the first of them
// carrying the spawner on.
class Spawner : public RecordingComponent {
public:
  static constexpr const char* kTypeName = "SimTestSpawner";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<Spawner>(&Component::GetStaticType, &ClassFactory<Spawner>,
                                     &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
  // Puts a spawner on `carrier` and records the carrier in `made`.
  static void Attach(Entity* carrier, int* budget, SimWorld* world, std::vector<EntityRef>* made, bool twins) {
    auto* spawner = static_cast<Spawner*>(GetStaticType()->CreateObject());
    spawner->budget = budget;
    spawner->world = world;
    spawner->made = made;
    spawner->twins = twins;
    carrier->AddComponent(spawner);
    made->push_back(EntityRef::FromEntity(carrier));
  }
  ~Spawner() override {
    if (budget == nullptr || *budget <= 0) return;
    // Counted down before the new carrier exists, so the chain ends after as many deletions as the
    // budget allows.
    --*budget;
    if (!twins) {
      Attach(Entity::Create(objtest::N("Spawned"), world, GetKnownDomain(kKD_Player)), budget, world, made, false);
      return;
    }
    SameNamedPair pair = MakeSameNamedPair(world, GetKnownDomain(kKD_Player), "SimTestTwinSpawned");
    // The spawner goes on the entity whose name was taken over. If teardown missed that one, the
    // chain would stop and the budget would stay above 0.
    Attach(pair.first.Get(), budget, world, made, true);
    made->push_back(pair.second);
  }
  int* budget = nullptr;
  SimWorld* world = nullptr;
  std::vector<EntityRef>* made = nullptr;
  bool twins = false;
};

TEST_F(SimWorldTest, ShutdownThatGivesUpDetachesAndDeletesTheSurvivors) {
  MakeWorld(WORLD_FX);
  int budget = 8;  // more than the five rounds of the shutdown
  std::vector<EntityRef> made;
  Spawner::Attach(NewEntity("Spawned"), &budget, world, &made, false);

  world->Shutdown();
  // Five rounds cannot use up eight generations made one after the other, so 0 shows that the
  // deletion of the survivors let the remaining spawners run out too.
  EXPECT_EQ(budget, 0);
  EXPECT_EQ(world->GetNameTable().Count(), 0u);
  EXPECT_TRUE(world->GetPendingDeletions().IsEmpty());
  // The first carrier plus one for each unit of the budget: 1 + 8 = 9.
  ASSERT_EQ(made.size(), 9u);
  for (EntityRef& ref : made) EXPECT_EQ(ref.Get(), nullptr);
}

TEST_F(SimWorldTest, ShutdownDeletesEveryEntityAndEndsThePhysicsWorld) {
  struct ShutdownRecorder : StepRecorder {
    void ShutdownWorld(PhysicsWorld*) override { g_worldLog.push_back("physics.shutdown"); }
    void DestroyWorld(PhysicsWorld*) override { g_worldLog.push_back("physics.destroy"); }
  } shutdownRecorder;
  // Replaces the physics hooks alone; the others stay with the fixture's recorder. It is a local
  // object, so the fixture's recorder is put back before the test ends.
  SetPhysicsHooks(&shutdownRecorder);
  MakeWorld(WORLD_Anvilworks, FakePhysicsWorld());
  EntityRef a = EntityRef::FromEntity(NewEntity("A"));
  EntityRef b = EntityRef::FromEntity(NewEntity("B"));
  world->Shutdown();
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_EQ(b.Get(), nullptr);
  // Shutdown ends the physics world but does not destroy it; that follows in the destructor of the
  // world, as the second log shows.
  EXPECT_EQ(g_worldLog, std::vector<std::string>{"physics.shutdown"});
  delete world;
  world = nullptr;
  EXPECT_EQ(g_worldLog, (std::vector<std::string>{"physics.shutdown", "physics.destroy"}));
  SetPhysicsHooks(&recorder);
}

TEST_F(SimWorldTest, TeardownDeletesBothOfTwoSameNamedEntities) {
  const struct {
    const char* path;
    bool shutDownFirst;
  } cases[] = {{"destructor", false}, {"Shutdown", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    MakeWorld(WORLD_FX);
    SameNamedPair pair = MakeSameNamedPair(world, GetKnownDomain(kKD_Player), "SimTestTwin");
    // Confirms the premise of the test: the name leads to the second entity, so teardown must find
    // the first by another way.
    ASSERT_EQ(world->GetNameTable().Find(objtest::N("SimTestTwin")), pair.second.Get());
    if (c.shutDownFirst) {
      world->Shutdown();
      EXPECT_EQ(pair.first.Get(), nullptr);
      EXPECT_EQ(pair.second.Get(), nullptr);
    }
    // In the second case this deletes a world that has been shut down already, so the destructor
    // has to cope with there being nothing left.
    delete world;
    world = nullptr;
    EXPECT_EQ(pair.first.Get(), nullptr);
    EXPECT_EQ(pair.second.Get(), nullptr);
    // A later bulk deletion must find nothing that points at the freed world.
    GetKnownDomain(kKD_Player)->DeleteEntities();
    // Both bulk deletions go through tables that outlive the world. An entity left in one of them
    // would be queued in a world that no longer exists.
    EntityHandleTable::Get().QueueDeleteAll();
  }
}

TEST_F(SimWorldTest, ShutdownThatGivesUpAlsoDeletesSurvivorsWhoseNameWasTakenOver) {
  MakeWorld(WORLD_FX);
  int budget = 8;  // more than the five rounds of the shutdown
  std::vector<EntityRef> made;
  Spawner::Attach(NewEntity("Twin"), &budget, world, &made, true);

  world->Shutdown();
  EXPECT_EQ(budget, 0);
  // The first carrier plus a pair for each unit of the budget: 1 + 8 * 2 = 17. Attach records the
  // first of a pair and the destructor the second.
  ASSERT_EQ(made.size(), 17u);
  for (EntityRef& ref : made) EXPECT_EQ(ref.Get(), nullptr);
}

}  // namespace
