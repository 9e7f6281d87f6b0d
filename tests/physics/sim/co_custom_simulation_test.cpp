/*
 * Exercises CoCustomSimulation from setup text to solver state. Setups reach a component as
 * attribute text, as a SimulationData resource or by hand; attaching it to a character on a shared
 * 15-joint rig builds the chains, whose pins, sticks and settings the tests then read. Setups
 * meant to become chains have to be in place before the component joins its entity, because the
 * build happens at that moment from the skeleton already there. Later tests queue other data,
 * which takes effect in a world tick or an explicit apply, drive a world pin from a second entity,
 * and clone setups onto a smaller rig.
 */
#include "physics/sim/co_custom_simulation.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "anim/skeleton.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/entity/co_transform.h"
#include "object/simulation/simulation_world.h"
#include "physics/sim/blend_node_simulation.h"
#include "physics/sim/hair_sim.h"
#include "physics/sim/simulation_data.h"
#include "physics/sim/verlet_sim.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/physics/sim/simulation_data_files.h"
#include "tests/support/log_capture.h"

namespace {

constexpr f32 kTick = 1.0f / 30.0f;

// Root(0) ─ Spine(1) ─ Head(2) ─ Pony1(3) ─ Pony2(4) ─ Pony3(5) ─ Pony4(6)
//        │         ├ CapeA1(10) ─ CapeA2(11)
//        │         └ CapeB1(12) ─ CapeB2(13) ─ CapeB3(14)
//        └ Tail1(7) ─ Tail2(8) ─ Tail3(9)
RigLayout PonyLayout() {
  RigLayout layout;
  // Each entry names its parent by index, so the order here fixes the joint numbers the tests
  // compare. The joint values are offsets from the parent: Head stands 1 + 0.5 = 1.5 above Root,
  // and CapeA2 and CapeB2 end up level with each other, 0.2 apart in x.
  layout.joints = {
      {"Root", -1, animtest::Joint(0, 0, 0), 0},       {"Spine", 0, animtest::Joint(0, 1, 0), 0},
      {"Head", 1, animtest::Joint(0, 0.5f, 0), 0},     {"Pony1", 2, animtest::Joint(0, 0, -0.1f), 0},
      {"Pony2", 3, animtest::Joint(0, -0.1f, 0), 0},   {"Pony3", 4, animtest::Joint(0, -0.1f, 0), 0},
      {"Pony4", 5, animtest::Joint(0, -0.1f, 0), 0},   {"Tail1", 0, animtest::Joint(0, 0.5f, -0.2f), 0},
      {"Tail2", 7, animtest::Joint(0, -0.2f, 0), 0},   {"Tail3", 8, animtest::Joint(0, -0.2f, 0), 0},
      {"CapeA1", 1, animtest::Joint(-0.1f, 0.3f, -0.1f), 0}, {"CapeA2", 10, animtest::Joint(0, -0.3f, 0), 0},
      {"CapeB1", 1, animtest::Joint(0.1f, 0.3f, -0.1f), 0},  {"CapeB2", 12, animtest::Joint(0, -0.3f, 0), 0},
      {"CapeB3", 13, animtest::Joint(0, -0.3f, 0), 0},
  };
  layout.levels = {15};
  return layout;
}

// The strand hangs from Head, which is particle 0, so the chain has five particles and world
// constraint 4 names the last of them, Pony4.
const char* const kPonyHair =
    "SimulationData{AnimPriority=kAP_Gesture;RagdollCollision=false;RagdollExcluded=[Spine];Setups=["
    "CoCustomSimulation::HairSetup{HairRoot=Head;HairStrands=[Pony];WorldConstraints=[4];}];}";
// Shares Pony2 to Pony4 with the hair, adds the tail.
const char* const kPonyAndTail =
    "SimulationData{Setups=[CoCustomSimulation::Setup{BaseJoint=Pony;FirstJoint=2;LastJoint=4;},"
    "CoCustomSimulation::Setup{BaseJoint=Tail;FirstJoint=1;LastJoint=3;}];}";

class CustomSimulation : public animtest::AnimRuntimeTest {
protected:
  void RegisterTypes() override {
    AnimRuntimeTest::RegisterTypes();
    RegisterCustomSimulationTypes();
  }
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    InstallPoseHooks();
    rig = AddRig(PonyLayout());
    world = std::make_unique<SimWorld>(WORLD_Game, nullptr);
    // The worker count is a static setting, so zero is in force just around Init, and 2 is put
    // back for whatever world comes next.
    SimWorld::SetGameWorldWorkerCount(0);
    world->Init();
    SimWorld::SetGameWorldWorkerCount(2);
  }
  void TearDown() override {
    // The world goes first, while the pose hooks and the runtime its entities were set up with are
    // still there.
    world.reset();
    RemovePoseHooks();
    AnimRuntimeTest::TearDown();
  }
  RsRef<SimulationData> Data(const std::string& name, const char* text) {
    return simtest::PutSimulationData(m_root, name, text);
  }
  // Adds the component last, because attachment looks for the skeleton and its rig at once. A null
  // component gives a plain character to serve as another entity, and skeleton = false leaves out
  // CoSkeleton.
  Entity* Character(Component* component, bool skeleton = true) {
    auto* entity = new Entity();
    entity->SetWorld(world.get());
    entity->AddComponent(new CoTransform());
    if (skeleton) {
      auto* co = new CoSkeleton();
      co->Rig = rig;
      entity->AddComponent(co);
    }
    if (component != nullptr) entity->AddComponent(component);
    return entity;
  }
  // A component whose own setups are read from `setups` (the attribute's
  // text), attached to a new character.
  CoCustomSimulation* WithSetups(const std::string& setups, RsRef<SimulationData> data = RsRef<SimulationData>()) {
    auto* simulation = new CoCustomSimulation();
    for (Attribute* attribute : *CoCustomSimulation::GetAttributes()) {
      if (attribute->Name != Name::Intern("Setups")) continue;
      TextInputDataStream in(setups.c_str());
      attribute->ReadMember(simulation->AttributeBase(), in);
    }
    // Must be set before Character attaches the component: the chains are built then, and valid
    // data replaces the setups read above.
    simulation->SimData = data;
    Character(simulation);
    return simulation;
  }

  RsRef<Rig> rig;
  std::unique_ptr<SimWorld> world;
};

// The component starts with a tail setup of its own, yet after attachment its one setup is the
// hair from the data. The chain's five particles are Head and Pony1 to Pony4, and the excluded
// Spine has been resolved to joint 1.
TEST_F(CustomSimulation, DataReplacesOwnSetupsRagdollSettingsAndLayer) {
  const RsRef<SimulationData> hair = Data("Sim/Hair", kPonyHair);
  CoCustomSimulation* simulation =
      WithSetups("[CoCustomSimulation::Setup{BaseJoint=Tail;FirstJoint=1;LastJoint=3;}]", hair);
  ASSERT_EQ(simulation->Setups.Count(), 1u);
  EXPECT_TRUE(simulation->Setups[0]->IsHair());
  EXPECT_FALSE(simulation->RagdollCollision);
  EXPECT_FALSE(simulation->rigCollision);
  ASSERT_EQ(simulation->RagdollExcluded.Count(), 1u);
  EXPECT_EQ(simulation->blendLayer, s32(kAP_Gesture));
  ASSERT_EQ(simulation->chains.Count(), 1u);
  EXPECT_EQ(simulation->chains[0].particleJoints.Count(), 5u);
  EXPECT_EQ(simulation->chains[0].excludedJoints.Count(), 1u);
  EXPECT_EQ(simulation->chains[0].excludedJoints[0], 1);
  ASSERT_NE(simulation->GetBlendNode(), nullptr);
  EXPECT_EQ(simulation->GetBlendNode()->priority, s32(kAP_Gesture));
}

// Every case adds its fields to the same chain over Tail1 to Tail3, whose particles are 0 to 2 and
// whose pins[0] is the root's own pin. Zero steps, a negative speed or damping, a zero motion
// filter and a zero root damping vector leave the solver's default in place.
TEST_F(CustomSimulation, EachSetupValueReachesTheSolverOnlyUnderItsRule) {
  const Verlet defaults;
  // Some values change on their way in: a speed of 2 is kept as its square, 4, and a particle
  // radius of 0.1 widens the 0.2 sphere to 0.3. Ground mode is 1 for the fake ground alone and 3
  // for both flags. A loop also pins the last particle, 2, but not when a taut constraint of 0.5
  // is given.
  struct Case {
    const char* fields;
    std::function<bool(const CoSimulation::Chain&, const VerletSim&)> check;
  } cases[] = {
      {"Steps=7;", [](auto&, auto& s) { return s.iterations == 7; }},
      {"Steps=0;", [&](auto&, auto& s) { return s.iterations == defaults.iterations; }},
      {"MaxParticleSpeed=2;", [](auto&, auto& s) { return s.speedLimitSq == 4.0f; }},
      {"MaxParticleSpeed=-1;", [&](auto&, auto& s) { return s.speedLimitSq == defaults.speedLimitSq; }},
      {"Damping=0.5;MotionFilter=0.25;", [](auto&, auto& s) { return s.damping == 0.5f && s.motionFilter == 0.25f; }},
      {"Damping=-1;MotionFilter=0;",
       [&](auto&, auto& s) { return s.damping == defaults.damping && s.motionFilter == defaults.motionFilter; }},
      {"ParticleRadius=0.1;SphereColliders=[<<<0,0,0>,0.2>,\"\">];",
       [](auto&, auto& s) { return s.thickness == 0.1f && std::fabs(s.sphereColliders[0].radius - 0.3f) < 1e-6f; }},
      {"RootDamping=<1,2,3>;",
       [](auto&, auto& s) { return s.rootDamping == vec3(1, 2, 3) && s.rootRotationDamping == vec3(1, 2, 3); }},
      {"RootDamping=<1,2,3>;RootRotationDamping=<0,0,4>;",
       [](auto&, auto& s) { return s.rootDamping == vec3(1, 2, 3) && s.rootRotationDamping == vec3(0, 0, 4); }},
      {"RootDamping=<0,0,0>;TransDamping=<0,1,0>;RotationDamping=<0,0,2>;",
       [&](auto&, auto& s) {
         return s.rootDamping == defaults.rootDamping && s.transDamping == vec3(0, 1, 0) &&
                s.rotationDamping == vec3(0, 0, 2);
       }},
      {"GroundCollision=true;FakeGroundCollision=true;", [](auto& c, auto&) { return c.groundMode == 3; }},
      {"FakeGroundCollision=true;", [](auto& c, auto&) { return c.groundMode == 1; }},
      {"MinSteps=3;PoseRootJoint=true;UsePrecisePose=false;GroundRadius=0.2;LocalGravity=0.5;Worldspace=0.7;",
       [](auto& c, auto& s) {
         return c.minSteps == 3 && c.poseRootJoint && !c.usePrecisePose && c.groundRadius == 0.2f &&
                c.localGravity == 0.5f && s.worldspace == 0.7f && s.gravity == vec3(0, -9.8f, 0);
       }},
      {"IsLoop=true;", [](auto&, auto& s) { return s.pins.Count() == 2 && s.pins[1].particle == 2; }},
      {"IsLoop=true;TautConstraint=0.5;", [](auto&, auto& s) { return s.pins.Count() == 1; }},
      {"RagdollExcluded=[Head,Nowhere];RagdollIncluded=[Spine];",
       [](auto& c, auto&) {
         return c.excludedJoints.Count() == 1 && c.excludedJoints[0] == 2 && c.includedJoints.Count() == 1 &&
                c.includedJoints[0] == 1;
       }},
      {"PlaneColliders=[<<<0,3,4>,0.5>,Spine>,<<<0,0,0>,0>,\"\">,<<<1,0,0>,0>,Nowhere>];",
       [](auto&, auto& s) {
         // Three planes go in and two come out, the one on the unknown joint being dropped. The
         // normal (0, 3, 4) has length 5, so its y becomes 3 / 5 = 0.6, and a zero normal stays
         // zero instead of being divided by its length.
         return s.planeColliders.Count() == 2 && std::fabs(s.planeColliders[0].normal.y - 0.6f) < 1e-6f &&
                s.planeColliders[1].normal == vec3(0, 0, 0);
       }},
      {"FixedConstraints=[<1,<0,0,0>,1,Head>,<2,<0,0,0>,1,Nowhere>,<2,<0,0,0>,0.5,\"\">];WorldConstraints=[2];"
       "StickConstraints=[<0,2,0.4,1>];DistanceConstraints=[<2,<0,0,0>,0.3,0>];PlaneConstraints=[<1,<0,1,0,0>,1>];",
       [](auto&, auto& s) {
         // Three fixed constraints add two pins to the root's, because the one naming Nowhere is
         // dropped. World constraints have a list of their own and do not raise the pin count.
         return s.pins.Count() == 3 && s.pins[1].frame > 0 && s.pins[2].frame == 0 && s.worldPins.Count() == 1 &&
                s.sticks.Count() == 1 && s.tethers.Count() == 1 && s.planeConstraints.Count() == 1;
       }},
  };
  for (const Case& c : cases) {
    CoCustomSimulation* simulation =
        WithSetups(std::string("[CoCustomSimulation::Setup{BaseJoint=Tail;FirstJoint=1;LastJoint=3;") + c.fields +
                   "}]");
    ASSERT_EQ(simulation->chains.Count(), 1u) << c.fields;
    EXPECT_TRUE(c.check(simulation->chains[0], *simulation->chains[0].sim)) << c.fields;
  }
}

// The tail's valid particles are 0 to 2, so 3, -1 and 9 all miss it. 3000000000 is above
// 2147483647 and would turn negative in a signed 32-bit index, which a check against the upper end
// alone would let through. A bad record costs only itself: both chains are still built.
TEST_F(CustomSimulation, RecordsNamingParticlesOutsideTheirChainAreDroppedWithAWarning) {
  LogCapture log;
  CoCustomSimulation* simulation = WithSetups(
      "[CoCustomSimulation::Setup{BaseJoint=Tail;FirstJoint=1;LastJoint=3;StickConstraints=[<0,3,1,1>,<-1,1,1,1>];"
      "RestPosConstraints=[<9,1,<0,0,0>>];WorldConstraints=[3000000000];DistanceConstraints=[<3,<0,0,0>,1,0>];},"
      "CoCustomSimulation::HairSetup{HairRoot=Head;HairStrands=[Pony];HairRestConstraints=[[1,1,1,1]];}]");
  ASSERT_EQ(simulation->chains.Count(), 2u);
  const VerletSim& tail = *simulation->chains[0].sim;
  EXPECT_EQ(tail.sticks.Count(), 0u);
  EXPECT_EQ(tail.pins.Count(), 1u);  // the chain's own root pin
  EXPECT_TRUE(tail.worldPins.IsEmpty());
  EXPECT_TRUE(tail.tethers.IsEmpty());
  // Four weights for a strand of four: the last would pin the next strand.
  CoCustomSimulation* bare = WithSetups("[CoCustomSimulation::HairSetup{HairRoot=Head;HairStrands=[Pony];}]");
  // Equal pin counts show that the overlong list is refused as a whole, not just its last weight.
  EXPECT_EQ(simulation->chains[1].sim->pins.Count(), bare->chains[0].sim->pins.Count());
  // One warning per bad record: two sticks, one rest position, one world constraint, one distance
  // constraint and one hair list.
  EXPECT_EQ(log.CountContaining("CoCustomSimulation:"), 6);
}

TEST_F(CustomSimulation, HairPinsNeedOneListPerStrandAndClothPanelsTwoStrands) {
  // What the setup's fields add to the chain the same setup without them
  // builds (the hair solver pins its roots itself).
  struct Case {
    // The setup text has no closing brace, so that count can run it bare or with the fields
    // appended. A weight of 0 makes no pin, so [0.5,0,1] gives two. An empty list, or two lists
    // for one strand, gives none. A panel needs two strands and a stiffness that is not next to
    // nothing: 0.00001 makes no stick.
    const char* setup;
    const char* fields;
    u32 restPins, posedPins, sticks;
  } cases[] = {
      {"HairSetup{HairRoot=Head;HairStrands=[Pony];", "HairRestConstraints=[[0.5,0,1]];HairPosedConstraints=[[1]];",
       2, 1, 0},
      {"HairSetup{HairRoot=Head;HairStrands=[Pony];", "HairRestConstraints=[];HairPosedConstraints=[[1],[1]];", 0, 0,
       0},
      {"ClothSetup{ClothRoot=Spine;ClothStrands=[CapeA,CapeB];", "PanelStiff=2;", 0, 0, 1},
      {"ClothSetup{ClothRoot=Spine;ClothStrands=[CapeA,CapeB];", "PanelStiff=0.00001;", 0, 0, 0},
      {"ClothSetup{ClothRoot=Spine;ClothStrands=[CapeB];", "PanelStiff=2;", 0, 0, 0},
  };
  // Results come back through references because ASSERT_EQ needs a function returning void. When
  // it fails it leaves just this lambda, with the caller's counts still at zero, and the test goes
  // on.
  auto count = [&](const std::string& setup, u32& rest, u32& posed, u32& sticks) {
    CoCustomSimulation* simulation = WithSetups("[CoCustomSimulation::" + setup + "}]");
    ASSERT_EQ(simulation->chains.Count(), 1u) << setup;
    const VerletSim& sim = *simulation->chains[0].sim;
    rest = posed = 0;
    for (const Verlet::Pin& pin : sim.pins) (pin.frame > 0 ? posed : rest) += 1;
    sticks = sim.sticks.Count();
  };
  for (const Case& c : cases) {
    u32 rest0 = 0, posed0 = 0, sticks0 = 0, rest = 0, posed = 0, sticks = 0;
    count(c.setup, rest0, posed0, sticks0);
    count(std::string(c.setup) + c.fields, rest, posed, sticks);
    EXPECT_EQ(rest - rest0, c.restPins) << c.setup << c.fields;
    EXPECT_EQ(posed - posed0, c.posedPins) << c.setup << c.fields;
    EXPECT_EQ(sticks - sticks0, c.sticks) << c.setup << c.fields;
  }
  // The panel links particle 1 of each strand: CapeA2 and CapeB2.
  CoCustomSimulation* cloth =
      WithSetups("[CoCustomSimulation::ClothSetup{ClothRoot=Spine;ClothStrands=[CapeA,CapeB];PanelStiff=2;}]");
  const VerletSim& sim = *cloth->chains[0].sim;
  ASSERT_EQ(sim.sticks.Count(), 1u);
  // Particles are numbered root first and then strand by strand: Spine 0, CapeA1 1, CapeA2 2,
  // CapeB1 3, CapeB2 4, CapeB3 5.
  EXPECT_EQ(sim.sticks[0].a, 2);
  EXPECT_EQ(sim.sticks[0].b, 4);
  EXPECT_NEAR(sim.sticks[0].restLength, 0.2f, 1e-5f);
  EXPECT_EQ(sim.sticks[0].stiffness, 2.0f);
}

// The hair runs from Head through Pony1 to Pony4, while the new data's first chain starts at
// Pony2. The same joint thus has another particle index on each side, Pony2 being particle 2
// before and 0 after, so state has to be carried over by joint and not by index.
TEST_F(CustomSimulation, ASwitchKeepsBothStatesOfParticlesOnSharedJoints) {
  const RsRef<SimulationData> hair = Data("Sim/Hair", kPonyHair);
  const RsRef<SimulationData> tail = Data("Sim/Tail", kPonyAndTail);
  auto* simulation = new CoCustomSimulation();
  simulation->SimData = hair;
  Entity* entity = Character(simulation);
  for (int i = 0; i < 5; ++i) {
    entity->GetComponent<CoTransform>()->SetWorldPosition(vec3(0.2f * f32(i), 0, 0));
    world->Tick(kTick);
  }
  // Where the hair's particles stand, by joint.
  std::vector<vec4> positions(15), previous(15);
  // The values are copied out now because the switch rebuilds the chains; `old` must not be read
  // after it.
  const CoSimulation::Chain& old = simulation->chains[0];
  for (u32 k = 0; k < old.particleJoints.Count(); ++k) {
    positions[old.particleJoints[k]] = old.sim->positions[k];
    previous[old.particleJoints[k]] = old.sim->previousPositions[k];
  }
  simulation->restartCounter = 5;
  // This merely queues the data. The effective data is the queued one at once, but SimData and the
  // chains follow when the switch is applied, here by hand and further down by a tick.
  simulation->SetSimulationData(tail);
  EXPECT_EQ(simulation->GetEffectiveSimulationData(), tail);
  ASSERT_TRUE(simulation->ApplyPendingSimulationData());
  EXPECT_EQ(simulation->SimData, tail);
  EXPECT_EQ(simulation->InitialSimData, hair);
  EXPECT_EQ(simulation->restartCounter, 5);
  EXPECT_EQ(simulation->blendLayer, s32(kAP_Simulation));
  ASSERT_EQ(simulation->chains.Count(), 2u);
  const CoSimulation::Chain& pony = simulation->chains[0];
  for (u32 k = 0; k < pony.particleJoints.Count(); ++k) {
    const u8 joint = pony.particleJoints[k];
    EXPECT_TRUE(pony.sim->positions[k].Xyz() == positions[joint].Xyz()) << int(joint);
    EXPECT_TRUE(pony.sim->previousPositions[k].Xyz() == previous[joint].Xyz()) << int(joint);
    EXPECT_EQ(pony.sim->settleSteps, 20u);
  }
  // The tail starts from the pose: its first particle on the Tail1 joint.
  const vec3 tail1 = simulation->chains[1].sim->positions[0].Xyz();
  EXPECT_NEAR(tail1.y, 0.5f, 1e-4f);
  EXPECT_NEAR(tail1.z, -0.2f, 1e-4f);
  EXPECT_NE(simulation->GetBlendNode(), nullptr);
  EXPECT_FALSE(simulation->ApplyPendingSimulationData());  // nothing new pending

  // Back and forth: the first data stays the initial one.
  simulation->restartCounter = 0;
  simulation->SetSimulationData(hair);
  world->Tick(kTick);
  EXPECT_EQ(simulation->SimData, hair);
  EXPECT_EQ(simulation->InitialSimData, hair);
  simulation->SetSimulationData(tail);
  // Restoring overwrites the queued tail with the initial hair, which is also the current data.
  // The tick then has nothing to change, and the count stays at the two switches already made.
  simulation->RestoreInitialSimulationData();
  EXPECT_EQ(simulation->PendingSimData, hair);
  EXPECT_EQ(simulation->GetSwitchCount(), 2u);
  world->Tick(kTick);
  EXPECT_EQ(simulation->GetSwitchCount(), 2u);
}

TEST_F(CustomSimulation, PendingDataNeedsCurrentDataAndALoadableHandle) {
  const RsRef<SimulationData> hair = Data("Sim/Hair", kPonyHair);
  CoCustomSimulation* own = WithSetups("[CoCustomSimulation::Setup{BaseJoint=Tail;FirstJoint=1;LastJoint=3;}]");
  own->SetSimulationData(hair);
  EXPECT_FALSE(own->PendingSimData.IsValid());

  auto* simulation = new CoCustomSimulation();
  simulation->SimData = hair;
  Character(simulation);
  simulation->SetSimulationData(RsRef<SimulationData>(0x7FF1));
  EXPECT_FALSE(simulation->PendingSimData.IsValid());
  // Restoring before any switch cancels what is pending.
  const RsRef<SimulationData> tail = Data("Sim/Tail", kPonyAndTail);
  simulation->SetSimulationData(tail);
  simulation->RestoreInitialSimulationData();
  EXPECT_FALSE(simulation->PendingSimData.IsValid());
  // A pending handle that no longer loads is cleared at the switch.
  {
    LogCapture quiet;
    // The field is written directly because SetSimulationData refuses such a handle, as shown
    // above. The failed switch must leave the hair data current.
    simulation->PendingSimData = RsRef<SimulationData>(0x7FF1);
    EXPECT_FALSE(simulation->ApplyPendingSimulationData());
  }
  EXPECT_FALSE(simulation->PendingSimData.IsValid());
  EXPECT_EQ(simulation->SimData, hair);
}

TEST_F(CustomSimulation, WithoutASkeletonNothingIsBuiltAndOneWarningSaysSo) {
  LogCapture log;
  auto* simulation = new CoCustomSimulation();
  auto* setup = new CoCustomSimulation::Setup();
  setup->BaseJoint = Name::Intern("Tail");
  setup->FirstJoint = 1;
  setup->LastJoint = 3;
  simulation->Setups.Add(setup);
  Character(simulation, false);
  EXPECT_TRUE(simulation->chains.IsEmpty());
  EXPECT_EQ(log.CountContaining("no chains built"), 1);
}

TEST_F(CustomSimulation, AnExternalConstraintDrivesTheWorldPinWhileItsEntityLives) {
  // Chain 0 has two world pins and a fixed pin that also holds particle 2. Chain 1 has no world
  // pin, which one of the refusals below relies on.
  CoCustomSimulation* simulation = WithSetups(
      "[CoCustomSimulation::Setup{BaseJoint=Tail;FirstJoint=1;LastJoint=3;WorldConstraints=[2,1];"
      "FixedConstraints=[<2,<0,0,0>,1,Head>];},CoCustomSimulation::Setup{BaseJoint=Pony;FirstJoint=1;LastJoint=2;}]");
  Entity* other = Character(nullptr);
  other->GetComponent<CoTransform>()->SetWorldPosition(vec3(1, 0, 0));
  other->GetComponent<CoSkeleton>()->ForcePoseUpdate(false);
  Entity* bare = Character(nullptr, false);
  const Name head = Name::Intern("Head");
  // Refused: no entity, no such chain, a chain without world pin, no
  // skeleton, no such joint.
  simulation->AddExternalConstraint(0, nullptr, head, vec3());
  simulation->AddExternalConstraint(2, other, head, vec3());
  simulation->AddExternalConstraint(1, other, head, vec3());
  simulation->AddExternalConstraint(0, bare, head, vec3());
  simulation->AddExternalConstraint(0, other, Name::Intern("Nowhere"), vec3());
  EXPECT_TRUE(simulation->GetExternalConstraints().IsEmpty());

  simulation->AddExternalConstraint(0, other, head, vec3(0, 0.5f, 0));
  ASSERT_EQ(simulation->GetExternalConstraints().Count(), 1u);
  const VerletSim& sim = *simulation->chains[0].sim;
  const Verlet::Pin& worldPin = sim.worldPins[0];
  // The constraint takes the chain's first world pin, for particle 2 as that is listed first.
  // Weight and complement add up to 1, so 1 and 0 mean the pin holds the particle completely.
  EXPECT_EQ(worldPin.particle, 2);
  EXPECT_EQ(worldPin.weight, 1.0f);
  EXPECT_EQ(worldPin.complement, 0.0f);
  // Head of the other rig at (0, 1.5, 0), raised by the offset, seen from
  // the owner at the origin.
  EXPECT_NEAR(worldPin.point.x, 1.0f, 1e-5f);
  EXPECT_NEAR(worldPin.point.y, 2.0f, 1e-5f);
  const Verlet::Pin& fixed = sim.pins[1];
  // While the external constraint is in force, the fixed pin on the same particle is turned down
  // to 0, or the two would pull it to different places.
  EXPECT_EQ(fixed.particle, 2);
  EXPECT_EQ(fixed.weight, 0.0f);
  EXPECT_EQ(fixed.complement, 1.0f);

  other->QueueDelete();
  // Deletion is queued, so it takes ticks until the entity is gone and the constraint lets go. The
  // world pin then falls to 0 and the fixed pin gets its weight of 1 back.
  world->Tick(kTick);
  world->Tick(kTick);
  EXPECT_EQ(sim.worldPins[0].weight, 0.0f);
  EXPECT_EQ(sim.pins[1].weight, 1.0f);
  EXPECT_EQ(sim.pins[1].complement, 0.0f);
}

TEST_F(CustomSimulation, ACloneForAnotherRigKeepsTheSetupsWhoseFirstJointsItHas) {
  const RsRef<SimulationData> hair = Data("Sim/Hair", kPonyHair);
  auto* simulation = new CoCustomSimulation();
  simulation->SimData = hair;
  Character(simulation);
  // Added after attachment, because valid data replaces whatever setups the component held before
  // it.
  auto* tail = new CoCustomSimulation::Setup();
  tail->BaseJoint = Name::Intern("Tail");
  tail->FirstJoint = 1;
  tail->LastJoint = 3;
  simulation->Setups.Add(tail);
  auto* fin = new CoCustomSimulation::Setup();
  fin->BaseJoint = Name::Intern("Fin");
  fin->FirstJoint = 1;
  fin->LastJoint = 2;
  simulation->Setups.Add(fin);

  RigLayout other;
  // This rig has Pony1 and Tail1 but no Fin1, Head or Tail2. Cloning looks at first joints, so
  // hair and tail are kept and the fin is dropped, even though the tail cannot be built here.
  other.joints = {{"Root", -1, animtest::Joint(0, 0, 0), 0},
                  {"Pony1", 0, animtest::Joint(0, 1, 0), 0},
                  {"Tail1", 0, animtest::Joint(0, 1, 0), 0}};
  other.levels = {3};
  const RsRef<Rig> otherRig = AddRig(other);
  auto* skeleton = new CoSkeleton();
  skeleton->Rig = otherRig;
  auto* target = new Entity();
  target->SetWorld(world.get());
  target->AddComponent(new CoTransform());
  target->AddComponent(skeleton);
  CoCustomSimulation* clone = simulation->CloneForRig(skeleton->GetSkeleton());
  ASSERT_NE(clone, nullptr);
  ASSERT_EQ(clone->Setups.Count(), 2u);
  EXPECT_TRUE(clone->Setups[0]->IsHair());
  EXPECT_EQ(clone->Setups[1]->BaseJoint, Name::Intern("Tail"));
  EXPECT_FALSE(clone->RagdollCollision);  // from the data
  // The clone carries the setups and settings as its own and has no handle to the data; with one,
  // attachment would replace the filtered setups again.
  EXPECT_FALSE(clone->SimData.IsValid());
  EXPECT_TRUE(clone->chains.IsEmpty());
  EXPECT_EQ(clone->blendLayer, 16);
  // Its own build: the strand's one joint hangs from the rig's root, the
  // tail lacks its second joint.
  target->AddComponent(clone);
  EXPECT_EQ(clone->chains.Count(), 1u);
}

}  // namespace
