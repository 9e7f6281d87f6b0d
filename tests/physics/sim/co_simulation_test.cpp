/*
 * Exercises CoSimulation through a small subclass that turns a list of requests into chains when
 * it is attached, and through CoSimulation_D23_Tall with its single pendulum. The fixture makes
 * worlds and puts characters on a ten-joint rig; ticks move the chains, and the tests read solver
 * state, the blend node and the chain records. Some tests set the level of detail, step or joint
 * count by hand and call Simulate directly. The order matters: rig first, then world and
 * configured component, then Character, since attachment builds the chains at once.
 */
#include "physics/sim/co_simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "anim/blend/blend_node_adjust.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "core/math/scalar.h"
#include "core/random/random.h"
#include "object/entity/co_transform.h"
#include "object/simulation/simulation_world.h"
#include "physics/sim/blend_node_simulation.h"
#include "physics/sim/co_simulation_d23_tall.h"
#include "physics/sim/hair_sim.h"
#include "physics/sim/verlet_sim.h"
#include "tests/anim/blend/anim_runtime_fixture.h"

namespace {

constexpr f32 kStep = 1.0f / 30.0f;

const RTTIType* const g_skeletonType = CoSkeleton::GetStaticType();
const RTTIType* const g_simulationType = CoSimulation::GetStaticType();

// The first name becomes the root and the others its children, so a joint's index is its place in
// the list; the expected joints below rely on that.
animtest::RigPtr NamedRig(const std::vector<std::string>& names) {
  RigLayout layout;
  for (size_t i = 0; i < names.size(); ++i)
    layout.joints.push_back({names[i], i == 0 ? -1 : 0, animtest::Joint(0, f32(i), 0), 0});
  return animtest::MakeRig(layout);
}

TEST(CoSimulation, NumberedJointsKeepTheFirstStyleThatFindsOne) {
  auto rig = NamedRig({"Root", "Hair1", "Hair2", "Hair01", "Hair02", "Hair10", "HairA", "HairB", "Strap1", "Strap02"});
  // Style is read and written. Passing 0 leaves it open, and the one that matched comes back: 1
  // for a plain number (Hair2), 2 for two digits (Hair02), 3 for a letter (HairB); Hair10 reports
  // 2. A style already chosen is binding, so with style 1 Strap 2 misses Strap02 and gives 255, no
  // joint, with the style unchanged. The search begins at joint `start`: from 2 it passes over
  // Hair1 and finds Hair01. Number 27 has no letter left.
  struct Case {
    const char* base;
    s32 n;
    u8 start;
    s32 style;
    u8 joint;
    s32 styleAfter;
  } cases[] = {
      {"Hair", 1, 0, 0, 1, 1},      {"Hair", 2, 0, 1, 2, 1},   {"Hair", 1, 0, 2, 3, 2},
      {"Hair", 10, 0, 0, 5, 2},     {"Hair", 2, 0, 3, 7, 3},   {"Hair", 1, 2, 0, 3, 2},
      {"Strap", 2, 0, 1, 255, 1},   {"Strap", 2, 0, 0, 9, 2},  {"Hair", 1, 0, 4, 255, 4},
      {"Hair", 27, 0, 3, 255, 3},
  };
  for (const Case& c : cases) {
    s32 style = c.style;
    EXPECT_EQ(CoSimulation::FindNumberedJoint(Name::Intern(c.base), rig.get(), c.n, c.start, style), c.joint)
        << c.base << c.n << " style " << c.style;
    EXPECT_EQ(style, c.styleAfter) << c.base << c.n;
  }
}

// A simulation that builds its chains when attached, as the subclasses do.
class ChainSimulation : public CoSimulation {
public:
  struct ChainRequest {
    const char* base;
    s32 first, last;
    s32 minSteps = 0;
    s32 groundMode = 0;
  };
  std::vector<ChainRequest> requests;
  // One entry per request in order, the hair last; -1 where no chain was made.
  std::vector<s32> built;
  bool hair = false;
  void OnAttached() override {
    CoSimulation::OnAttached();
    for (const ChainRequest& request : requests) {
      const s32 index = AddChain(Name::Intern(request.base), request.first, request.last, 0.25f, 0.5f, 0.2f, 0.75f);
      built.push_back(index);
      if (index >= 0) {
        chains[u32(index)].minSteps = request.minSteps;
        chains[u32(index)].groundMode = request.groundMode;
      }
    }
    if (hair) {
      Array<Name> strands;
      strands.PushBack(Name::Intern("Fringe"));
      built.push_back(AddHairChain(Name::Intern("Head"), strands, 0.25f, 1.0f, 1.0f));
    }
    // Comes last so that it covers every chain added above, with its settings already written.
    Reset();
  }
};

// Root(0) ─ Spine(1) ─ Head(2) ─ Tail1(3) ─ Tail2(4) ─ Tail3(5)
//                             ├ Bow(6) ─ BowTip(7)
//                             └ Fringe1(8) ─ Fringe2(9)
// Levels of detail: 10, 6 and 3 joints.
RigLayout TailLayout() {
  RigLayout layout;
  layout.joints = {
      {"Root", -1, animtest::Joint(0, 0, 0), 0},      {"Spine", 0, animtest::Joint(0, 1, 0), 0},
      {"Head", 1, animtest::Joint(0, 0.5f, 0), 0},    {"Tail1", 2, animtest::Joint(0, 0, -0.2f), 0},
      {"Tail2", 3, animtest::Joint(0, -0.3f, 0), 0},  {"Tail3", 4, animtest::Joint(0, -0.3f, 0), 0},
      {"Bow", 2, animtest::Joint(0.1f, 0.1f, 0), 0},  {"BowTip", 6, animtest::Joint(0.2f, 0, 0), 0},
      {"Fringe1", 2, animtest::Joint(0, 0, 0.1f), 0}, {"Fringe2", 8, animtest::Joint(0, -0.1f, 0), 0},
  };
  // Each level keeps a prefix of the joints: six end at Tail3, so bow and fringe fall out, and
  // three leave just Root, Spine and Head.
  layout.levels = {10, 6, 3};
  return layout;
}

class SimulationComponent : public animtest::AnimRuntimeTest {
protected:
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    InstallPoseHooks();
    rig = AddRig(TailLayout());
  }
  void TearDown() override {
    worlds.clear();
    RemovePoseHooks();
    AnimRuntimeTest::TearDown();
  }
  SimWorld* NewWorld(s32 workers) {
    // In force for this world's Init and then put back to 2, so one test can make worlds with
    // different counts.
    SimWorld::SetGameWorldWorkerCount(workers);
    worlds.push_back(std::make_unique<SimWorld>(WORLD_Game, nullptr));
    worlds.back()->Init();
    SimWorld::SetGameWorldWorkerCount(2);
    return worlds.back().get();
  }
  Entity* Character(SimWorld* world, Component* simulation) {
    auto* entity = new Entity();
    entity->SetWorld(world);
    entity->AddComponent(new CoTransform());
    auto* skeleton = new CoSkeleton();
    // Uses whatever `rig` holds now, so a test with its own rig must assign it before this call.
    // The simulation is added last because its OnAttached needs the skeleton.
    skeleton->Rig = rig;
    entity->AddComponent(skeleton);
    entity->AddComponent(simulation);
    return entity;
  }
  ChainSimulation* Tail(std::vector<ChainSimulation::ChainRequest> requests, bool hair = false) {
    auto* simulation = new ChainSimulation();
    simulation->requests = std::move(requests);
    simulation->hair = hair;
    return simulation;
  }

  RsRef<Rig> rig;
  std::vector<std::unique_ptr<SimWorld>> worlds;
};

TEST_F(SimulationComponent, ChainsAreBuiltFromNumberedJointsOrABaseAndItsTip) {
  SimWorld* world = NewWorld(0);
  ChainSimulation* simulation =
      Tail({{"Tail", 1, 3}, {"Bow", 1, 1}, {"Head", 1, 1}, {"Tail", 1, 4}, {"Fringe", 2, 1}}, true);
  Character(world, simulation);
  // Bow has no numbered joints and falls back on Bow and BowTip. Head has no tip, Tail has no
  // fourth joint, and Fringe from 2 to 1 runs backwards, so these give -1 and use up no index; the
  // hair after them is chain 2.
  EXPECT_EQ(simulation->built, (std::vector<s32>{0, 1, -1, -1, -1, 2}));
  ASSERT_EQ(simulation->chains.Count(), 3u);
  const CoSimulation::Chain& tail = simulation->chains[0];
  EXPECT_EQ(tail.rootJoint, 3);
  EXPECT_EQ(tail.lowestJoint, 3);
  EXPECT_EQ(tail.particleJoints.Count(), 3u);
  EXPECT_NEAR(tail.totalLength, 0.6f, 1e-6f);
  EXPECT_EQ(tail.steps, 5);
  EXPECT_EQ(simulation->chains[1].particleJoints[1], 7);
  const CoSimulation::Chain& fringe = simulation->chains[2];
  EXPECT_EQ(fringe.rootJoint, 2);
  EXPECT_EQ(fringe.lowestJoint, 8);
  EXPECT_TRUE(fringe.sim->HasStrands());
  EXPECT_NEAR(fringe.totalLength, 0.1f, 1e-6f);
  EXPECT_EQ(simulation->highestParticleJoint, 9);
  // The component's range includes Head, the hair's root, whereas the fringe's own lowestJoint is
  // 8.
  EXPECT_EQ(simulation->lowestParticleJoint, 2);
  EXPECT_FALSE(simulation->inactive);
  // The blend node reserves every chain joint but each chain's first.
  BlendNode_Simulation* node = simulation->GetBlendNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->priority, 16);
  world->Tick(kStep);
  // Joints 4, 5, 7, 8 and 9 are reserved; the chains' first joints 3, 6 and 2 are not.
  ASSERT_EQ(node->jointCount, 5);
  EXPECT_EQ(node->joints[0], 4);
  EXPECT_EQ(node->joints[2], 7);
  EXPECT_EQ(node->joints[3], 8);
  EXPECT_EQ(node->jointShares.Count(), 5u);
}

TEST_F(SimulationComponent, IterationsDropByTwoPerLevelOfDetailDownToMinSteps) {
  SimWorld* world = NewWorld(0);
  ChainSimulation* simulation = Tail({{"Tail", 1, 3}, {"Tail", 2, 3, 2}});
  Character(world, simulation);
  // A chain starts from 5 iterations. Each level takes off 2, and so do each 8 pending steps, so
  // level 1 or 8 pending gives 3. Level 3 would give 5 - 6 = -1, which is raised to 1, or to 2 for
  // the chain with minSteps 2.
  struct Case {
    s32 level;
    s32 pending;
    u32 iterations;
    u32 withMinimum;
  } cases[] = {{0, 0, 5, 5}, {1, 0, 3, 3}, {3, 0, 1, 2}, {0, 8, 3, 3}, {0, 16, 1, 2}};
  for (const Case& c : cases) {
    simulation->levelOfDetail = c.level;
    simulation->pendingSteps = c.pending;
    simulation->jointCountAtLod = 10;
    simulation->Simulate();
    EXPECT_EQ(simulation->chains[0].sim->iterations, c.iterations) << c.level << " " << c.pending;
    EXPECT_EQ(simulation->chains[1].sim->iterations, c.withMinimum) << c.level << " " << c.pending;
  }
}

TEST_F(SimulationComponent, ChainsBeyondTheLevelOfDetailRestUnlessTheyHaveMinSteps) {
  SimWorld* world = NewWorld(0);
  ChainSimulation* simulation = Tail({{"Tail", 1, 3}, {"Tail", 2, 3, 1}});
  Character(world, simulation);
  // With three joints evaluated, both tails lie beyond the level. Simulate is called without a
  // tick, so the time step has to be set by hand too.
  simulation->jointCountAtLod = 3;
  simulation->dt = kStep;
  simulation->Simulate();
  EXPECT_EQ(simulation->chains[0].sim->elapsed, 0.0f);
  EXPECT_GT(simulation->chains[1].sim->elapsed, 0.0f);
}

TEST_F(SimulationComponent, TheRestartCounterFallsAfterEachSimulationAndIdleUpdateAndStopsInertia) {
  SimWorld* world = NewWorld(0);
  ChainSimulation* simulation = Tail({{"Tail", 1, 3}});
  Entity* e = Character(world, simulation);
  simulation->restartCounter = 2;
  // Moving the owner would normally feed the chain's inertia; while the restart counter runs,
  // filteredMotion has to stay zero.
  e->GetComponent<CoTransform>()->SetLocalPosition(vec3(0.5f, 0, 0));
  world->Tick(kStep);
  EXPECT_EQ(simulation->restartCounter, 1);
  EXPECT_EQ(simulation->chains[0].sim->filteredMotion, vec3());
  EXPECT_GT(simulation->chains[0].sim->GetLastSubSteps(), 0u) << "re-anchored with sub-steps";
  // With the node inactive the chains are not simulated, yet the idle update still counts down.
  simulation->SetBlendNodeActive(false);
  world->Tick(kStep);
  EXPECT_EQ(simulation->restartCounter, 0);
  world->Tick(kStep);
  EXPECT_EQ(simulation->restartCounter, 0) << "never negative";
}

TEST_F(SimulationComponent, GroundModesFakeTheGroundAtTheFeetOrSwitchItOffWhenNoneIsFound) {
  SimWorld* world = NewWorld(0);
  ChainSimulation* simulation = Tail({{"Tail", 1, 3, 0, 1}, {"Tail", 2, 3, 0, 3}});
  Character(world, simulation);
  world->Tick(kStep);
  EXPECT_TRUE(simulation->groundKnown);
  EXPECT_EQ(simulation->chains[0].sim->groundPlaneCount, 1u);
  EXPECT_NEAR(simulation->chains[0].sim->groundPlane.point.y, 0.01f, 1e-6f);
  // Known ground is shared by the whole component: the second chain, in mode 3, has a plane while
  // the first one's mode 1 fakes it at the feet, and loses it once the first goes to mode 0.
  EXPECT_EQ(simulation->chains[1].sim->groundPlaneCount, 1u);
  // Only the found ground left: no character, no physics world to cast in.
  simulation->chains[0].groundMode = 0;
  world->Tick(kStep);
  EXPECT_FALSE(simulation->groundKnown);
  EXPECT_EQ(simulation->chains[1].sim->groundPlaneCount, 0u);
}

TEST_F(SimulationComponent, RemovingTheNodeFromOutsideStopsTheSimulationButKeepsTheComponent) {
  SimWorld* world = NewWorld(0);
  ChainSimulation* simulation = Tail({{"Tail", 1, 3}});
  Entity* e = Character(world, simulation);
  world->Tick(kStep);
  const f32 elapsed = simulation->chains[0].sim->elapsed;
  EXPECT_GT(elapsed, 0.0f);
  e->GetComponent<CoSkeleton>()->GetRootSkeleton()->RemoveNode(simulation->GetBlendNode());
  // The stack deletes it once faded out, and tells the component.
  for (int step = 0; step < 5; ++step) world->Tick(kStep);
  // The component's pointer is cleared when the stack deletes the node, so nothing is left
  // dangling. Without a node, elapsed time stands still although the world ticks on.
  EXPECT_EQ(simulation->GetBlendNode(), nullptr);
  const f32 stopped = simulation->chains[0].sim->elapsed;
  world->Tick(kStep);
  world->Tick(kStep);
  EXPECT_EQ(simulation->chains[0].sim->elapsed, stopped);
  EXPECT_EQ(e->GetComponent<CoSimulation>(), simulation);
}

TEST_F(SimulationComponent, TheSameMotionGivesTheSameBitsWithAndWithoutWorkers) {
  std::vector<std::vector<vec4>> results;
  for (s32 workers : {0, 2}) {
    // Hair flutter phases come from the process-wide generator.
    GlobalRandom(0).Init(7);
    SimWorld* world = NewWorld(workers);
    std::vector<ChainSimulation*> simulations;
    std::vector<Entity*> entities;
    for (int k = 0; k < 3; ++k) {
      simulations.push_back(Tail({{"Tail", 1, 3}, {"Bow", 1, 1}}, true));
      entities.push_back(Character(world, simulations.back()));
    }
    for (int step = 0; step < 20; ++step) {
      for (int k = 0; k < 3; ++k) {
        CoTransform* transform = entities[size_t(k)]->GetComponent<CoTransform>();
        transform->SetLocalPosition(vec3(0.05f * f32(step * (k + 1)), 0, 0.02f * f32(step)));
        transform->SetLocalRotation(quat::FromAxisAngle(AxisAngle{vec3(0, 1, 0), 4.0f * f32(step)}));
      }
      world->Tick(kStep);
    }
    std::vector<vec4> positions;
    for (ChainSimulation* simulation : simulations)
      for (const CoSimulation::Chain& chain : simulation->chains)
        for (u32 i = 0; i < chain.sim->particleCount; ++i) positions.push_back(chain.sim->positions[i]);
    results.push_back(positions);
  }
  // The sizes must agree first, as memcmp reads results[0].size() elements from both. Comparing
  // bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(vec4)), 0);
  // The chains did move.
  EXPECT_NE(results[0][1].x, 0.0f);
}

TEST_F(SimulationComponent, TheChainRecordsCarryTheParticlesForSkinning) {
  SimWorld* world = NewWorld(0);
  ChainSimulation* simulation = Tail({{"Tail", 1, 3}}, true);
  Character(world, simulation);
  world->Tick(kStep);
  const Array<ChainRecord>* records = simulation->GetChainRecords();
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(records->Count(), 2u);
  const ChainRecord& tail = (*records)[0];
  EXPECT_EQ(tail.firstJoint, 3);
  EXPECT_EQ(tail.joints.Count(), 3u);
  EXPECT_EQ(tail.jointed, 1);
  ASSERT_NE(tail.state, nullptr);
  EXPECT_EQ(tail.state->positions[2], simulation->chains[0].sim->positions[2]);
  EXPECT_EQ((*records)[1].state->subChainCount, 1u);
  simulation->inactive = true;
  EXPECT_EQ(simulation->GetChainRecords(), nullptr);
}

// The node's weight sharing walks its joints in chain order and stops at
// the first one the level does not evaluate.
TEST_F(SimulationComponent, WeightSharingStopsAtTheFirstJointBeyondTheEvaluatedCount) {
  SimWorld* world = NewWorld(0);
  ChainSimulation* simulation = Tail({{"Tail", 1, 3}, {"Bow", 1, 1}});
  Entity* e = Character(world, simulation);
  world->Tick(kStep);
  BlendNode_Simulation* node = simulation->GetBlendNode();
  ASSERT_NE(node, nullptr);
  // Joints 4, 5, 7; the middle level evaluates 6 joints.
  Skeleton* skeleton = e->GetComponent<CoSkeleton>()->GetSkeleton();
  skeleton->SetRequestedLevel(1);
  world->Tick(kStep);
  ASSERT_EQ(skeleton->GetCurrentLevelJointCount(), 6u);
  std::vector<f32> claimed(10, 0.0f);
  // jointWeights follows the node's own joint order, while claimed is indexed by rig joint. Apply
  // turns the claims on joints 4 and 5 into shares and clears them; joint 7 is past the six
  // evaluated ones, so its share is 0 and its claim stays.
  node->jointWeights[0] = node->jointWeights[1] = node->jointWeights[2] = 0.5f;
  claimed[4] = claimed[5] = claimed[7] = 0.5f;
  node->Apply(claimed.data(), skeleton);
  EXPECT_FLOAT_EQ(node->jointShares[0], 0.5f);
  EXPECT_FLOAT_EQ(node->jointShares[1], 0.5f);
  EXPECT_EQ(node->jointShares[2], 0.0f);
  EXPECT_EQ(claimed[7], 0.5f) << "untouched beyond the level";
  EXPECT_EQ(claimed[4], 0.0f);
}

TEST_F(SimulationComponent, ChainsWithOnlyARootGiveANodeWithoutJoints) {
  BlendNode_Simulation node(nullptr);
  node.Bind(nullptr);
  EXPECT_EQ(node.jointCount, 0);
  // With no joints to walk, Apply has no use for its arguments, so null is accepted.
  node.Apply(nullptr, nullptr);
  node.Unbind();
}

TEST_F(SimulationComponent, TheTallPropSwingsWithinItsConeAndTurnsTheCage) {
  RigLayout layout;
  layout.joints = {{"Root", -1, animtest::Joint(0, 0, 0), 0},
                   {"Hand", 0, animtest::Joint(0.3f, 1.0f, 0), 0},
                   {"Cage", 1, animtest::Joint(0, 0.8f, 0.2f), 0},
                   {"Cage_Prop", 2, animtest::Joint(0, -0.3f, 0), 0}};
  rig = AddRig(layout);
  SimWorld* world = NewWorld(0);
  auto* tall = new CoSimulation_D23_Tall();
  Entity* e = Character(world, tall);
  ASSERT_NE(tall->sim, nullptr);
  ASSERT_NE(tall->adjustNode, nullptr);
  EXPECT_EQ(tall->sim->gravityScale, 1.5f);
  EXPECT_EQ(tall->sim->damping, 0.998f);
  EXPECT_EQ(tall->sim->thickness, 1.0f);
  EXPECT_EQ(tall->sim->rootDamping, vec3());
  ASSERT_EQ(tall->sim->coneLimits.Count(), 1u);
  // The unit direction from Cage to Cage_Prop, whose offset is (0, -0.3, 0).
  EXPECT_EQ(tall->restAxis, vec3(0, -1, 0));
  CoTransform* transform = e->GetComponent<CoTransform>();
  f32 widest = 0;
  for (int step = 0; step < 60; ++step) {
    // Walk forward, then stop short: the cage swings.
    transform->SetLocalPosition(vec3(0, 0, step < 20 ? 0.15f * f32(step) : 3.0f));
    world->Tick(kStep);
    // The pendulum must stay within 38 degrees of its rest axis, a dot product of at least about
    // 0.788. The widest swing is recorded because a pendulum that hung still would pass this check
    // too.
    const vec3 d = (tall->sim->positions[1].Xyz() - tall->sim->positions[0].Xyz()).Normalized();
    widest = std::max(widest, tall->GetSwingAngle());
    EXPECT_GE(vec3::Dot(d, tall->restAxis), std::cos(38.0f * Math::kDegToRad)) << step;
  }
  EXPECT_GT(widest, 1.0f);
  EXPECT_NE(tall->adjustRotation, quat::Identity());
  // Fetched before the component goes, since the node outlives it; the component's destruction
  // waits for the flush.
  BlendNode_Adjust* node = tall->adjustNode;
  e->DestroyComponent(tall);
  FlushDestroyedComponents();
  EXPECT_EQ(e->GetComponent<CoSkeleton>()->GetRootSkeleton()->GetNodeWeight(node) > 0.0f, true)
      << "the node stays after detachment";
}

// Degenerate rigs and owners: coincident joints (zero rest lengths) and an
// owner placed at not-a-number; nothing that leaves the chains is not a
// number.
TEST_F(SimulationComponent, DegenerateRigsAndOwnersLeaveNoNaNInTheChains) {
  struct Case {
    const char* name;
    bool coincident;
    bool nanOwner;
  } cases[] = {{"coincident joints", true, false}, {"not-a-number owner", false, true}, {"both", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigLayout layout = TailLayout();
    // Puts joints 3 to 7, Tail1 to BowTip, on their parents, so tail and bow have zero length
    // while the fringe keeps its offsets.
    if (c.coincident)
      for (u32 j = 3; j < 8; ++j) layout.joints[j].bindLocal = animtest::Joint(0, 0, 0);
    rig = AddRig(layout);
    SimWorld* world = NewWorld(0);
    ChainSimulation* simulation = Tail({{"Tail", 1, 3, 0, 1}, {"Bow", 1, 1}}, true);
    Entity* e = Character(world, simulation);
    ASSERT_EQ(simulation->chains.Count(), 3u);
    CoTransform* transform = e->GetComponent<CoTransform>();
    for (int step = 0; step < 6; ++step) {
      // Two good ticks come first, so the not-a-number position meets chains that already hold
      // valid state and must not spoil it.
      const f32 x = c.nanOwner && step >= 2 ? std::numeric_limits<f32>::quiet_NaN() : 0.1f * f32(step);
      transform->SetLocalPosition(vec3(x, 0, 0));
      world->Tick(kStep);
    }
    for (const CoSimulation::Chain& chain : simulation->chains)
      for (u32 i = 0; i < chain.sim->particleCount; ++i) {
        const vec4& p = chain.sim->positions[i];
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
        // Directions are checked as well, since normalizing a zero-length segment would divide by
        // zero.
        const vec4& d = chain.sim->directions[i];
        EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) << i;
      }
  }
}

TEST_F(SimulationComponent, ARigWithoutTheCageJointsGetsNoPendulum) {
  SimWorld* world = NewWorld(0);
  auto* tall = new CoSimulation_D23_Tall();
  Character(world, tall);
  EXPECT_EQ(tall->sim, nullptr);
  // Ticking must also work for a component that has no solver.
  world->Tick(kStep);
}

}  // namespace
