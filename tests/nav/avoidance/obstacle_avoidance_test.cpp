// Obstacle avoidance on a Bullet ground with character bodies: the
// neighbour classification, the steering rules on hand-made neighbour
// lists, the target-place test, giving way, the batches on the world's
// workers, and a seeded crowd that must play the same on 0, 2 and 8
// workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/random/random.h"
#include "core/threads/task_dispatcher.h"
#include "core/threads/worker_pool.h"
#include "game/player/co_controller_ai.h"
#include "game/player/co_team.h"
#include "game/player/locomotion/co_locomotion.h"
#include "nav/avoidance/co_obstacle.h"
#include "nav/avoidance/co_obstacle_avoidance.h"
#include "nav/co_navigation.h"
#include "nav/path_requests.h"
#include "nav/path_system_hooks.h"
#include "object/reflection/attribute.h"
#include "object/entity/co_transform.h"
#include "object/simulation/simulation_world.h"
#include "physics/character/co_physics_character.h"
#include "physics/collision_filter.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace {

using locomotiontest::LocomotionWorld;

// A locomotion with a type of its own, so that tests can fetch it from an entity and read its move
// input. Its top speed of 4 at full throttle also enters the expected neighbour radius.
class AvoidWalker : public CoLocomotion {
public:
  static constexpr const char* kTypeName = "AvoidWalker";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<AvoidWalker>(&CoLocomotion::GetStaticType, &ClassFactory<AvoidWalker>,
                                         &CoLocomotion::GetAttributes, kMEMTAG_Gameplay);
  }
  AvoidWalker() : CoLocomotion(360.0f) { Type = GetStaticType(); }
  f32 GetMaxSpeed(f32 throttle) override { return 4.0f * throttle; }
};

// False as soon as one component is NaN or infinite. Comparisons such as EXPECT_LT do not tell the
// two apart, so results are tested with this directly.
bool Finite(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// SetUp makes no world: a test first calls MakeWorld with the worker count it wants. Until then
// ground is null, and the helpers that go through it cannot be used.
class AvoidanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // With path finding disabled a navigation goes straight to its point, so bends in a walker's
    // way come from avoidance and not from a path.
    SetPathFindingDisabled(true);
    InstallNavigationHooks();
  }
  // The world goes first, while the hooks it ran with are still installed. The path finding switch
  // and the worker count are global and are put back for later tests.
  void TearDown() override {
    ground.reset();
    RemoveNavigationHooks();
    SetPathFindingDisabled(false);
    SimWorld::SetGameWorldWorkerCount(2);
  }
  // The worker count is a static setting, so it is set before the world is constructed. Assigning
  // to ground builds the new world before the old one is destroyed; tests that make several worlds
  // therefore reset ground at the end of each round.
  void MakeWorld(s32 workers) {
    SimWorld::SetGameWorldWorkerCount(workers);
    ground = std::make_unique<LocomotionWorld>();
    ground->world->CreatePartition(0, 0, 0, 4, 16.0f);
  }
  // A character body with a walker, a navigation and obstacle avoidance.
  CoObstacleAvoidance* Agent(const vec3& at, bool avoidance = true) {
    Entity* entity = ground->Character(at);
    entity->AddComponentOfType(AvoidWalker::GetStaticType());
    entity->AddComponentOfType(CoNavigation::GetStaticType());
    CoObstacleAvoidance* component = nullptr;
    if (avoidance)
      component = static_cast<CoObstacleAvoidance*>(entity->AddComponentOfType(CoObstacleAvoidance::GetStaticType()));
    entity->EndConstruction(false);
    return component;
  }
  // Builds a neighbour by hand, so a test can choose its kind and radius without Classify or a
  // rebuild. Category and weight are not set here: Steer works them out.
  static CoObstacleAvoidance::Neighbour Record(Entity* entity, s32 kind, f32 radius = 0.35f) {
    CoObstacleAvoidance::Neighbour record;
    record.entity.Assign(entity);
    record.kind = kind;
    record.radius = radius;
    record.bottom = -1.0f;
    record.top = 1.0f;
    return record;
  }
  // Writes position and velocity together. A call without a velocity stops the body, so no motion
  // is left over from an earlier case.
  static void Place(Entity* entity, const vec3& at, const vec3& velocity = vec3(0, 0, 0)) {
    auto* physics = entity->GetComponent<CoPhysics>();
    physics->SetWorldPosition(at);
    physics->SetVelocity(velocity);
  }
  Entity* Body(const vec3& at) { return ground->Character(at); }
  // One full world step: its step counter advances, so neighbour lists
  // are rebuilt on their phases (a bare tick leaves the counter alone).
  void Step() { ground->world->Step(); }
  // A body without a physics shape whose velocity reads back as set.
  Entity* Mover(const vec3& at, const vec3& velocity) {
    // The position and velocity are written to the physics component before it joins the entity.
    // The caller gets a plain pointer, and no test deletes it.
    auto* entity = new Entity();
    entity->SetWorld(ground->world.get());
    auto* physics = new CoPhysics();
    physics->SetWorldPosition(at);
    physics->SetVelocity(velocity);
    entity->AddComponent(physics);
    return entity;
  }
  // A layer whose bodies the agent's body collides with (or not).
  static CollisionLayer LayerThatCollides(CoObstacleAvoidance* agent, bool collides) {
    // The result is found by trying layers against the agent's own word, not by naming one, so the
    // tests keep their meaning when the collision matrix changes.
    const u32 own = agent->GetOwner()->GetComponent<CoPhysics>()->GetCollisionWord();
    for (s32 layer = 1; layer <= 20; ++layer) {
      // Classify turns debris away whatever it collides with, so a debris layer would not show
      // what the caller wants to test.
      if (layer == kLAYER_Debris) continue;
      // Clears the low five bits, which hold the layer, and puts the candidate there; the other
      // bits stay those of the agent. For layer 3 the low bits become 00011.
      const u32 word = (own & ~31u) | u32(layer);
      if (CollisionTest(word, own, GetCollisionMatrix()) == collides) return CollisionLayer(layer);
    }
    // Reached when none of the tried layers answers as asked.
    return kLAYER_All;
  }

  std::unique_ptr<LocomotionWorld> ground;
};

TEST_F(AvoidanceTest, AttributesCarryTheirDescriptionsAndAvoidanceDefaults) {
  MakeWorld(0);
  struct Case {
    const char* name;
    const char* description;
  };
  const Case cases[] = {
      {"StopForFriends", "If true, stop and wait for friends to move when they are blocking you."},
      {"UseStopOnlyAvoidance", "If true, never go around stuff, just stop when we get something in our way"},
      {"OnlyAvoidNonPhysical", "If true, only avoid non-physical obstacles"},
  };
  Array<Attribute*>* list = CoObstacleAvoidance::GetAttributes();
  // The list has to hold the attributes inherited from Component as well as the three of its own.
  EXPECT_EQ(list->Count(), Component::GetAttributes()->Count() + 3);
  for (const Case& c : cases) {
    const Attribute* found = nullptr;
    for (const Attribute* attribute : *list)
      if (std::string(attribute->Name.Text()) == c.name) found = attribute;
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_STREQ(found->Description, c.description);
  }
  CoObstacleAvoidance* small = Agent(vec3(0, 0, 0));
  EXPECT_TRUE(small->AvoidBreakables) << "a character thinner than 1 avoids what it would break";
  // The radius is the top speed of 4 times 3, plus the body's own radius, capped at 30. A body
  // radius of 0.35 would give 12.35, well below the cap.
  EXPECT_FLOAT_EQ(small->NeighbourRadius,
                  std::min(4.0f * 3.0f + small->GetOwner()->GetComponent<CoPhysics>()->GetCachedHorizontalRadius(),
                           30.0f));
  EXPECT_TRUE(small->IsNeighbourListActive());
}

TEST_F(AvoidanceTest, NoRequestGivesNoDirectionAndResetsTheFriendCounter) {
  MakeWorld(0);
  CoObstacleAvoidance* agent = Agent(vec3(0, 0, 0));
  // Values as an earlier step could have left them. An update without a request has to clear them,
  // or the walker would go on being steered by them.
  agent->FriendBlockCount = 12;
  agent->AvoidDirection = vec3(1, 0, 0);
  agent->AvoidStrength = 0.5f;
  agent->Update(locomotiontest::kDt);
  EXPECT_EQ(agent->FriendBlockCount, 0);
  EXPECT_EQ(agent->AvoidStrength, 0.0f);
  EXPECT_EQ(agent->AvoidDirection.x, 0.0f);
}

// Categories first, weight only within one: a light hard contact before a
// heavy soft one; far apart vertically never counts.
TEST_F(AvoidanceTest, ContributionsAreOrderedByCategoryThenWeightThenRadius) {
  MakeWorld(0);
  CoObstacleAvoidance* agent = Agent(vec3(0, 0, 0));
  Entity* softOverlap = Body(vec3(0.3f, 0, 0.3f));
  // The two movers mirror each other at x = 0.1 and -0.1 and come on at the same speed, so they
  // weigh the same and the radius, 0.35 against 0.5, has to decide. The agent wants 2 forward and
  // they come at 1, so a gap of 3 closes at 3: a contact predicted, not yet made.
  Entity* hardAhead = Mover(vec3(0.1f, 0, 3.0f), vec3(0, 0, -1.0f));
  Entity* hardAheadWide = Mover(vec3(-0.1f, 0, 3.0f), vec3(0, 0, -1.0f));
  Entity* high = Body(vec3(-0.3f, 20, 0.2f));
  Place(softOverlap, vec3(0.3f, 0, 0.3f));
  Place(high, vec3(-0.3f, 20, 0.2f));
  // The records go in nearly the reverse of the expected order, so the order checked below must
  // come from Steer.
  agent->Neighbours.clear();
  agent->Neighbours.push_back(Record(softOverlap, CoObstacleAvoidance::kKindSoft));
  agent->Neighbours.push_back(Record(hardAhead, CoObstacleAvoidance::kKindHard));
  agent->Neighbours.push_back(Record(hardAheadWide, CoObstacleAvoidance::kKindHard, 0.5f));
  agent->Neighbours.push_back(Record(high, CoObstacleAvoidance::kKindHard));
  // The target lies 40 ahead, far beyond all the neighbours, so it does not take part in the
  // result.
  agent->SetRequest(vec3(0, 0, 40), nullptr, vec3(0, 0, 1), 2.0f, false);
  agent->Steer(nullptr);
  // A fatal check, because the lines below index up to 2.
  ASSERT_EQ(agent->Contributions.size(), 3u);
  EXPECT_EQ(agent->Contributions[0]->entity.Get(), hardAheadWide) << "same weight: the wider first";
  EXPECT_EQ(agent->Contributions[1]->entity.Get(), hardAhead);
  EXPECT_EQ(agent->Contributions[2]->entity.Get(), softOverlap) << "soft after hard, even overlapping";
  EXPECT_EQ(agent->Contributions[0]->category, 1) << "hard predicted contact";
  EXPECT_EQ(agent->Contributions[2]->category, 3) << "soft overlap";
  // The soft overlap has the greater weight and still comes last, which shows that the category is
  // compared first.
  EXPECT_LT(agent->Contributions[1]->weight, agent->Contributions[2]->weight);
  EXPECT_EQ(agent->Neighbours[3].category, CoObstacleAvoidance::kNoCategory) << "20 above never counts";
  EXPECT_TRUE(agent->ResultReady);
}

TEST_F(AvoidanceTest, StrengthMovesAtMostAFiftiethPerStepTowardFourFifthsOfTheStrongest) {
  MakeWorld(0);
  CoObstacleAvoidance* agent = Agent(vec3(0, 0, 0));
  Entity* body = Body(vec3(0.4f, 0, 0.2f));
  Place(body, vec3(0.4f, 0, 0.2f));
  agent->Neighbours.push_back(Record(body, CoObstacleAvoidance::kKindHard));
  f32 last = 0.0f;
  for (int step = 0; step < 30; ++step) {
    // A request serves one pass, so it is made again for each step.
    agent->SetRequest(vec3(0, 0, 40), nullptr, vec3(0, 0, 1), 2.0f, false);
    agent->Steer(nullptr);
    agent->Apply(nullptr, nullptr);
    // The strength climbs to 0.8 by 0.05 a step: 0.8 / 0.05 = 16, so steps 0 to 15 add 0.05 each
    // and the steps from 16 on add nothing.
    EXPECT_NEAR(agent->AvoidStrength - last, step < 16 ? 0.05f : 0.0f, 1e-5f) << "step " << step;
    last = agent->AvoidStrength;
    // The direction keeps a length of 1 throughout, also while the strength is still small; how
    // hard to avoid is carried by the strength alone.
    EXPECT_NEAR(std::hypot(agent->AvoidDirection.x, agent->AvoidDirection.z), 1.0f, 1e-4f);
    EXPECT_LT(agent->AvoidDirection.x, 0.0f) << "away from the body on the right";
  }
  EXPECT_NEAR(agent->AvoidStrength, 0.8f, 1e-5f);
}

// A desired speed of 0 used to divide 0 by 0 at the target and poison the
// result with NaN.
TEST_F(AvoidanceTest, ZeroDesiredSpeedAtTheTargetGivesFiniteResults) {
  MakeWorld(0);
  CoObstacleAvoidance* agent = Agent(vec3(0, 0, 0));
  Entity* passing = Body(vec3(2, 0, 0));
  Place(passing, vec3(2, 0, 0.5f), vec3(-2, 0, 0));
  agent->Neighbours.push_back(Record(passing, CoObstacleAvoidance::kKindHard));
  // The target is the agent's own position, so the distance is 0 as well as the speed. The second
  // speed is not quite 0, so a test for exactly 0 would miss it.
  for (f32 speed : {0.0f, 1e-6f}) {
    agent->SetRequest(vec3(0, 0, 0), nullptr, vec3(0, 0, 1), speed, false);
    agent->Steer(nullptr);
    agent->Apply(nullptr, nullptr);
    EXPECT_TRUE(Finite(agent->AvoidDirection)) << speed;
    EXPECT_TRUE(std::isfinite(agent->AvoidStrength)) << speed;
  }
}

TEST_F(AvoidanceTest, StopOnlyAgentsIgnoreHostilesAndStopForAnythingElseInTheWay) {
  MakeWorld(0);
  CoObstacleAvoidance* agent = Agent(vec3(0, 0, 0));
  agent->UseStopOnlyAvoidance = true;
  Entity* body = Body(vec3(0, 0, 1.2f));
  // The second argument is the relation to the agent: 2 is hostile and is skipped by an agent that
  // only stops, while 0 gives a hard neighbour.
  EXPECT_EQ(agent->Classify(body, 2), 0) << "hostile";
  EXPECT_EQ(agent->Classify(body, 0), CoObstacleAvoidance::kKindHard);
  EXPECT_EQ(agent->Classify(agent->GetOwner(), 1), 0) << "itself";
  // Cleared for one check and set again, because the same body serves the cases below.
  body->GetComponent<CoPhysics>()->IsDOAObstacle = false;
  EXPECT_EQ(agent->Classify(body, 0), 0) << "not an obstacle";
  body->GetComponent<CoPhysics>()->IsDOAObstacle = true;
  struct Case {
    vec3 at;
    bool blocked;
  };
  // Blocking needs the body both near and in the way: 1.2 and 2.2 ahead block, 8 ahead is too far,
  // and 6 to the side is off the line. The free cases follow the blocked ones, so they also show
  // that Blocked is worked out anew by each Steer.
  const Case cases[] = {{vec3(0, 0, 1.2f), true}, {vec3(0, 0, 2.2f), true}, {vec3(0, 0, 8.0f), false},
                        {vec3(6, 0, 0), false}};
  for (const Case& c : cases) {
    Place(body, c.at);
    agent->Neighbours.clear();
    agent->Neighbours.push_back(Record(body, CoObstacleAvoidance::kKindHard));
    agent->SetRequest(vec3(0, 0, 40), nullptr, vec3(0, 0, 1), 2.0f, false);
    agent->Steer(nullptr);
    EXPECT_EQ(agent->Blocked, c.blocked) << c.at.z << "," << c.at.x;
  }
}

TEST_F(AvoidanceTest, ClassificationSkipsDebrisAndSoftensLayersThatDoNotCollide) {
  MakeWorld(0);
  CoObstacleAvoidance* agent = Agent(vec3(0, 0, 0));
  Entity* body = Body(vec3(3, 0, 0));
  CoPhysics* physics = body->GetComponent<CoPhysics>();
  // The same body changes its layer from check to check, so the layer is what makes the answers
  // differ.
  physics->SetCollisionLayer(LayerThatCollides(agent, true));
  EXPECT_EQ(agent->Classify(body, 0), CoObstacleAvoidance::kKindHard);
  physics->SetCollisionLayer(LayerThatCollides(agent, false));
  EXPECT_EQ(agent->Classify(body, 0), CoObstacleAvoidance::kKindSoft) << "layers that do not collide";
  physics->SetCollisionLayer(kLAYER_Debris);
  EXPECT_EQ(agent->Classify(body, 0), 0);
  // An entity with a transform but no physics component: there is no body to steer round, so it
  // has no kind.
  auto* marker = new Entity();
  marker->SetWorld(ground->world.get());
  marker->AddComponent(new CoTransform());
  EXPECT_EQ(agent->Classify(marker, 0), 0) << "no physics";
}

TEST_F(AvoidanceTest, RebuildFindsMovingBodiesAndObstaclesWithinTheRadius) {
  MakeWorld(0);
  CoObstacleAvoidance* agent = Agent(vec3(0, 0, 0));
  Entity* nearBody = Body(vec3(4, 0, 0));
  // At 25 this body lies outside the radius, which is 12 plus the agent's own radius.
  Body(vec3(25, 0, 0));
  Entity* fixed = Body(vec3(0, 0, -5));
  // With a CoObstacle as well as a body, this entity can be found in two ways, yet it must be
  // listed once.
  fixed->AddComponentOfType(CoObstacle::GetStaticType());
  fixed->GetComponent<CoPhysics>()->SetCollisionLayer(LayerThatCollides(agent, true));
  ground->Run(1);
  agent->RebuildNeighbours();
  std::vector<Entity*> found;
  for (auto& record : agent->Neighbours) found.push_back(record.entity.Get());
  EXPECT_EQ(found.size(), 2u);
  EXPECT_NE(std::find(found.begin(), found.end(), nearBody), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), fixed), found.end()) << "the obstacle once, not twice";
  // Now the plain body drops out and the entity with a CoObstacle stays. The size of 1 also shows
  // that a rebuild replaces the list and does not add to it.
  agent->OnlyAvoidNonPhysical = true;
  agent->RebuildNeighbours();
  ASSERT_EQ(agent->Neighbours.size(), 1u);
  EXPECT_EQ(agent->Neighbours[0].entity.Get(), fixed);
}

// The target is taken only when the agent's body placed there touches a
// still neighbour, not whenever a neighbour is near it.
TEST_F(AvoidanceTest, TargetIsTakenOnlyWhenTheBodyPlacedThereOverlapsAStillNeighbour) {
  MakeWorld(0);
  CoObstacleAvoidance* agent = Agent(vec3(0, 0, 0));
  Entity* standing = Body(vec3(0, 0, 1.0f));
  ground->Run(2);
  struct Case {
    vec3 target;
    bool free;
  };
  // Read after the two steps, not taken from the position the body was made at, so the targets are
  // relative to where it really stands.
  const vec3 at = standing->GetComponent<CoPhysics>()->GetWorldPosition();
  // The second target is 0.65 to the side: near enough for the neighbour to be listed as possibly
  // blocking, but the body placed there does not touch it.
  const Case cases[] = {{at, false}, {at + vec3(0.65f, 0, 0), true}};
  for (const Case& c : cases) {
    agent->Neighbours.clear();
    agent->Neighbours.push_back(Record(standing, CoObstacleAvoidance::kKindHard));
    agent->SetRequest(c.target, nullptr, vec3(0, 0, 1), 2.0f, false);
    agent->Steer(nullptr);
    // Steer lists the candidates, and here both cases look alike. The overlap test that tells them
    // apart belongs to Apply, so TargetFree is read after it.
    ASSERT_EQ(agent->BlockingNeighbours.size(), 1u) << c.target.x;
    agent->Apply(nullptr, nullptr);
    EXPECT_EQ(agent->TargetFree, c.free) << c.target.x;
  }
}

TEST_F(AvoidanceTest, GiveWayPointStepsAsideOnlyForAnAgentBehind) {
  MakeWorld(0);
  CoObstacleAvoidance* asker = Agent(vec3(0, 0, 0));
  Entity* ahead = Body(vec3(0.5f, 0, 3));
  Entity* behind = Body(vec3(0, 0, -8));
  vec3 point;
  EXPECT_FALSE(GiveWayPoint(behind, asker, &point));
  // Taken after the refused call, so the change seen below belongs to the accepted call alone.
  const u32 before = ground->world->GetRandom().GetIndex();
  ASSERT_TRUE(GiveWayPoint(ahead, asker, &point));
  EXPECT_NE(ground->world->GetRandom().GetIndex(), before) << "one draw from the world's generator";
  // The body stands at x = 0.5, to the right of the asker's line, and so steps aside to the right.
  EXPECT_GT(point.x, 2.0f) << "to the side it already stands on";
  EXPECT_GT(point.z, 2.0f);
}

// Steering may run on a worker: it only notes the friend in the way; the
// batch's apply, on the simulation thread, asks the friend to give way
// (which writes the friend's controller and draws from the world's
// generator).
TEST_F(AvoidanceTest, FriendsAreAskedToGiveWayByApplyNotBySteering) {
  MakeWorld(0);
  CoObstacleAvoidance* agent = Agent(vec3(0, 0, 0));
  agent->StopForFriends = true;
  Entity* friendEntity = Body(vec3(0.2f, 0, 1.6f));
  // The controller is where the request to give way is recorded, so the friend needs one.
  auto* controller = new CoControllerAI();
  friendEntity->AddComponent(controller);
  ground->Run(2);
  CoObstacleAvoidance::Neighbour record = Record(friendEntity, CoObstacleAvoidance::kKindHard);
  record.friendly = true;
  agent->Neighbours.clear();
  agent->Neighbours.push_back(std::move(record));
  // The count starts just past ten. Steer raises it to 12, and the Apply that follows asks the
  // friend in the same pass.
  agent->FriendBlockCount = 11;
  agent->SetRequest(vec3(0, 0, 30), nullptr, vec3(0, 0, 1), 2.0f, false);
  const u32 before = ground->world->GetRandom().GetIndex();
  agent->Steer(nullptr);
  EXPECT_TRUE(agent->FriendBlocking);
  EXPECT_EQ(agent->FriendBlockCount, 12);
  EXPECT_FALSE(controller->IsYieldingTo(agent->GetOwner())) << "steering writes no other agent";
  EXPECT_EQ(ground->world->GetRandom().GetIndex(), before) << "steering draws nothing";
  // The first moment at which the friend's controller and the generator may change: both were
  // checked to be untouched after Steer.
  agent->Apply(nullptr, nullptr);
  EXPECT_TRUE(controller->IsYieldingTo(agent->GetOwner()));
  EXPECT_NE(ground->world->GetRandom().GetIndex(), before);
  EXPECT_GT(controller->yieldPoint.x, 0.2f) << "steps aside on its own side";
}

// The last, partly filled batch is steered and applied before the world's
// movement tasks can read it.
TEST_F(AvoidanceTest, CompletingThePassFinishesEveryBatchAndItsApply) {
  ThreadPool pool(2, nullptr, nullptr, nullptr, "AvoidTest", 2, 3);
  // jobs works on pool and is declared after it, so it is destroyed before it. The world itself is
  // made without workers, which leaves this dispatcher as the one that steers.
  TaskDispatcher jobs(1, 1, 6, &pool);
  MakeWorld(0);
  std::vector<CoObstacleAvoidance*> agents;
  for (int i = 0; i < 13; ++i) agents.push_back(Agent(vec3(f32(i) * 2.0f, 0, 0)));
  // The pass has a fixed order: Prepare opens it, each Update adds an agent that has a request,
  // and Complete runs what is left and applies it.
  PrepareObstacleAvoidance(&jobs);
  for (CoObstacleAvoidance* agent : agents) {
    agent->SetRequest(vec3(0, 0, 30), nullptr, vec3(0, 0, 1), 2.0f, false);
    agent->Update(locomotiontest::kDt);
  }
  CompleteObstacleAvoidance(&jobs);
  // Nothing may remain queued once Complete returns. Each agent then has a result and its request
  // is used up, also those of the last batch.
  EXPECT_EQ(jobs.TaskCount(), 0u);
  for (CoObstacleAvoidance* agent : agents) {
    EXPECT_TRUE(agent->ResultReady);
    EXPECT_FALSE(agent->HasRequest);
  }
  pool.Shutdown();
}

// The whole chain through the world's pass: a walker that stops for
// friends walks straight at a still friendly agent, waits in front of it
// and, once it has waited more than ten steps, asks it to give way; the
// friend takes a side-step point clear of the walker's way. After 90
// blocked steps the walker stops waiting and steers past.
TEST_F(AvoidanceTest, AWalkerWaitingForAStillFriendAsksItToStepAsideThenGoesOn) {
  // The same walk has to give the same numbers on the stepping thread alone and with two workers.
  for (s32 workers : {0, 2}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    MakeWorld(workers);
    CoObstacleAvoidance* walker = Agent(vec3(0, 0, 0));
    walker->StopForFriends = true;
    CoObstacleAvoidance* standing = Agent(vec3(0.2f, 0, 5));
    auto* controller = new CoControllerAI();
    standing->GetOwner()->AddComponent(controller);
    for (CoObstacleAvoidance* agent : {walker, standing}) {
      auto* team = new CoTeam();
      // An equal team number makes the two agents friends; without it the walker would not wait
      // for the other.
      team->Team = 1;
      agent->GetOwner()->AddComponent(team);
    }
    Entity* self = walker->GetOwner();
    CoPhysics* body = self->GetComponent<CoPhysics>();
    // The loop below moves just the walker's body, so the friend's position can be read once.
    const vec3 friendAt = standing->GetOwner()->GetComponent<CoPhysics>()->GetWorldPosition();
    ASSERT_NE(self->GetComponent<CoNavigation>()->MoveToPoint(vec3(0, 0, 20), -1.0f, -1.0f, true, false, true),
              nullptr);
    constexpr f32 kSpeed = 2.0f;
    int blocked = 0;
    int askedAfter = -1;
    f32 closest = 1e9f;
    for (int step = 0; step < 200; ++step) {
      // The world's step computes the steering. The test then turns the move input into a velocity
      // and moves the body itself, so the next step starts from the new position.
      Step();
      if (walker->FriendBlocking) ++blocked;
      // blocked has already been raised for this step, so the step in which the friend is asked is
      // counted too.
      if (askedAfter < 0 && controller->IsYieldingTo(self)) askedAfter = blocked;
      const vec3 input = self->GetComponent<AvoidWalker>()->GetMoveInput();
      const vec3 velocity = vec3(input.x, 0, input.z) * kSpeed;
      body->SetWorldPosition(body->GetWorldPosition() + velocity * locomotiontest::kDt);
      body->SetVelocity(velocity);
      // Measured while the walker still waits. Later it goes past the friend and the difference
      // turns negative.
      if (blocked < CoObstacleAvoidance::kFriendBlockLimit)
        closest = std::min(closest, friendAt.z - body->GetWorldPosition().z);
    }
    EXPECT_GE(blocked, CoObstacleAvoidance::kFriendBlockLimit) << "the walker waited for its friend";
    EXPECT_GT(closest, 1.0f) << "and stopped short of it while waiting";
    ASSERT_TRUE(controller->IsYieldingTo(self)) << "the friend was asked to give way";
    EXPECT_EQ(askedAfter, 12) << "asked once the walker had waited more than ten steps";
    // The side-step point: on the friend's own side (+x), clear of the
    // walker's way by the walker's half width, the friend's radius and 2.
    const vec3 point = controller->yieldPoint;
    // The lower bound is 0.2 + 2 + 0.35 = 2.55 and the upper one 0.2 + 1.25 + 4 + 2 + 1 = 8.45. A
    // range and not a value, because the point includes a random draw.
    EXPECT_GT(point.x, 0.2f + 2.0f + 0.35f);
    EXPECT_LT(point.x, 0.2f + 0.25f * 5.0f + 4.0f + 2.0f + 1.0f);
    EXPECT_GT(point.z, 2.0f) << "beside the friend, ahead of the walker";
    EXPECT_GT(body->GetWorldPosition().z, friendAt.z) << "after waiting the walker went on past";
    EXPECT_TRUE(Finite(body->GetWorldPosition()));
    // Destroys the world before the next round makes its own, so the two do not exist side by
    // side.
    ground.reset();
  }
}

// Walkers and still controller agents of one side on one ground: random goals, speeds
// (0 among them) and radii, with deletions, played on 0, 2 and 8 workers;
// beside them walkers that stop for friends walk up to still friends
// standing in their way, so friends are asked to give way.
struct CrowdResult {
  std::vector<vec3> positions;
  u32 randomIndex = 0;
  u32 yields = 0;
  bool finite = true;
};

class CrowdTest : public AvoidanceTest {
protected:
  // Plays one crowd and returns its end state. The layout, goals, speeds and deletions are drawn
  // from a local generator with a fixed seed, in a fixed order and on this thread, so runs with
  // equal agents and steps get equal input whatever the worker count.
  CrowdResult Play(s32 workers, int agents, int steps) {
    MakeWorld(workers);
    Random seed;
    seed.Init(87);
    std::vector<Entity*> crowd;
    std::vector<CoControllerAI*> still;
    for (int i = 0; i < agents; ++i) {
      const vec3 at(seed.NextInRange(-30, 30), 0, seed.NextInRange(-30, 30));
      CoObstacleAvoidance* agent = Agent(at);
      agent->StopForFriends = (i % 3) == 0;
      Entity* entity = agent->GetOwner();
      entity->GetComponent<CoNavigation>()->MovementWidthOverride = seed.NextInRange(0.2f, 0.8f);
      // One side: the still controller agents are friends that can be
      // asked to give way.
      auto* team = new CoTeam();
      team->Team = 1;
      entity->AddComponent(team);
      // Each fifth agent gets a controller, stands still and is left out of crowd. Of 64 agents
      // these are 0, 5, up to 60, thus 13, and 51 walk.
      if (i % 5 == 0) {
        auto* controller = new CoControllerAI();
        entity->AddComponent(controller);
        still.push_back(controller);
        continue;
      }
      crowd.push_back(entity);
    }
    // Queues at the crowd's east and west edges: a walker behind a still
    // friend, walking through it.
    std::vector<Entity*> queued;
    for (int k = 0; k < 6; ++k) {
      const f32 x = (k % 2 == 0 ? -36.0f : 36.0f) + seed.NextInRange(-0.3f, 0.3f);
      // The integer division pairs the queues: k = 0 and 1 give z = -30, 2 and 3 give -20, 4 and 5
      // give -10, one on each side. At x = ±36 they stand outside the crowd's square of ±30.
      const f32 z = -30.0f + 10.0f * f32(k / 2);
      CoObstacleAvoidance* walker = Agent(vec3(x, 0, z));
      CoObstacleAvoidance* standing = Agent(vec3(x + seed.NextInRange(-0.4f, 0.4f), 0, z + 4.0f));
      walker->StopForFriends = true;
      auto* controller = new CoControllerAI();
      standing->GetOwner()->AddComponent(controller);
      still.push_back(controller);
      for (CoObstacleAvoidance* agent : {walker, standing}) {
        auto* team = new CoTeam();
        team->Team = 1;
        agent->GetOwner()->AddComponent(team);
      }
      // The goal is 9 ahead and the friend 4 ahead, so the walker has to get past the friend to
      // reach it.
      walker->GetOwner()->GetComponent<CoNavigation>()->MoveToPoint(vec3(x, 0, z + 9.0f), -1.0f, -1.0f, true, false,
                                                                     true);
      queued.push_back(walker->GetOwner());
    }
    // Both lists run parallel to crowd. A deleted walker therefore leaves a null in its place
    // instead of being erased, which would shift the indices.
    std::vector<vec3> goals(crowd.size());
    std::vector<f32> speeds(crowd.size());
    CrowdResult result;
    for (int step = 0; step < steps; ++step) {
      if (step % 60 == 0) {
        for (size_t i = 0; i < crowd.size(); ++i) {
          if (crowd[i] == nullptr) continue;
          goals[i] = vec3(seed.NextInRange(-30, 30), 0, seed.NextInRange(-30, 30));
          // The speed is 0 when the low three bits of the draw are 0, about one time in eight;
          // otherwise it lies between 0.5 and 4.
          speeds[i] = (seed.Next() & 7) == 0 ? 0.0f : seed.NextInRange(0.5f, 4.0f);
          crowd[i]->GetComponent<CoNavigation>()->MoveToPoint(goals[i], -1.0f, -1.0f, true, false, true);
        }
      }
      // True at steps 50, 147, 244 and 341 of 400. The victim may be a place that is already
      // empty, and then nothing is deleted.
      if (step % 97 == 50) {
        const size_t victim = seed.Next() % crowd.size();
        if (crowd[victim] != nullptr) crowd[victim]->QueueDelete();
        // The entity is only queued for deletion, but the pointer is dropped now, so the loops
        // after Step do not touch it.
        crowd[victim] = nullptr;
      }
      Step();
      // The bodies are moved here on the test's thread after Step has returned, so all agents of a
      // step are steered from the same positions.
      for (size_t i = 0; i < crowd.size(); ++i) {
        if (crowd[i] == nullptr) continue;
        CoPhysics* physics = crowd[i]->GetComponent<CoPhysics>();
        const vec3 input = crowd[i]->GetComponent<AvoidWalker>()->GetMoveInput();
        const vec3 velocity = vec3(input.x, 0, input.z) * std::min(speeds[i], 4.0f);
        physics->SetWorldPosition(physics->GetWorldPosition() + velocity * locomotiontest::kDt);
        physics->SetVelocity(velocity);
      }
      for (Entity* entity : queued) {
        CoPhysics* physics = entity->GetComponent<CoPhysics>();
        const vec3 input = entity->GetComponent<AvoidWalker>()->GetMoveInput();
        const vec3 velocity = vec3(input.x, 0, input.z) * 2.0f;
        physics->SetWorldPosition(physics->GetWorldPosition() + velocity * locomotiontest::kDt);
        physics->SetVelocity(velocity);
      }
    }
    // Added after the last step. Earlier they would have been given new goals or picked for
    // deletion.
    for (Entity* entity : queued) crowd.push_back(entity);
    for (Entity* entity : crowd) {
      if (entity == nullptr) continue;
      const vec3 at = entity->GetComponent<CoPhysics>()->GetWorldPosition();
      result.finite = result.finite && Finite(at) && Finite(entity->GetComponent<CoPhysics>()->GetVelocity());
      result.positions.push_back(at);
    }
    // Counts friends that were asked, not requests: a controller adds at most 1 however often it
    // was asked. A negative tick counts as not asked.
    for (CoControllerAI* controller : still) result.yields += controller->yieldTick >= 0 ? 1u : 0u;
    result.randomIndex = ground->world->GetRandom().GetIndex();
    ground.reset();
    return result;
  }
};

TEST_F(CrowdTest, CrowdPlaysTheSameOnZeroTwoAndEightWorkers) {
  const u32 before = GetAvoidanceSteeringSteps();
  // The run without workers is the measure for the others. The checks that follow make sure it
  // steered and asked friends to give way, as equal results from an idle crowd would prove
  // nothing.
  const CrowdResult serial = Play(0, 64, 400);
  EXPECT_GT(GetAvoidanceSteeringSteps(), before) << "the crowd steered";
  EXPECT_TRUE(serial.finite);
  EXPECT_GT(serial.yields, 0u) << "friends in the way were asked to give way";
  for (s32 workers : {2, 8}) {
    const CrowdResult threaded = Play(workers, 64, 400);
    EXPECT_TRUE(threaded.finite) << workers;
    EXPECT_EQ(threaded.randomIndex, serial.randomIndex) << workers;
    EXPECT_EQ(threaded.yields, serial.yields) << workers;
    // A fatal check, since the loop indexes both lists by the size of one.
    ASSERT_EQ(threaded.positions.size(), serial.positions.size());
    for (size_t i = 0; i < serial.positions.size(); ++i) {
      // Compared for exact equality and not within a tolerance: a sum taken in another order can
      // already change the last bit, and such a change would grow over the steps.
      EXPECT_EQ(threaded.positions[i].x, serial.positions[i].x) << workers << " agent " << i;
      EXPECT_EQ(threaded.positions[i].z, serial.positions[i].z) << workers << " agent " << i;
    }
  }
}

// The soak: 256 agents for thousands of steps, bounded; repeats itself.
TEST_F(CrowdTest, SeededSoakStaysFiniteAndRepeats) {
#if defined(KW_TSAN)
  // Under ThreadSanitizer the workers' sharing is what is checked: a tenth
  // of the soak shows it, the whole one would outlast the test's time.
  constexpr int kSteps = 200;
#else
  // In 2000 steps the goals are drawn 34 times and a deletion is tried 21 times.
  constexpr int kSteps = 2000;
#endif
  const CrowdResult first = Play(2, 256, kSteps);
  EXPECT_TRUE(first.finite);
  // The repeat uses 8 workers where the first run used 2, so it checks both that a run repeats and
  // that the worker count does not matter.
  const CrowdResult second = Play(8, 256, kSteps);
  EXPECT_TRUE(second.finite);
  EXPECT_EQ(first.randomIndex, second.randomIndex);
  ASSERT_EQ(first.positions.size(), second.positions.size());
  for (size_t i = 0; i < first.positions.size(); ++i) EXPECT_EQ(first.positions[i].x, second.positions[i].x) << i;
}

}  // namespace
