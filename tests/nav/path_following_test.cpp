// The path-following actions on one tile of open ground (64 x 64 cells
// from (-32, -32)), with the path service running in the game world's tick
// and a walker locomotion that moves its own transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "game/player/locomotion/co_locomotion.h"
#include "nav/co_navigation.h"
#include "nav/movement_path.h"
#include "nav/nav_core_actions.h"
#include "nav/nav_resource_refs.h"
#include "core/memory/memory.h"
#include "nav/navigation_states.h"
#include "nav/path_obstruction.h"
#include "nav/path_queries.h"
#include "nav/path_requests.h"
#include "nav/path_system_hooks.h"
#include "object/entity/co_transform.h"
#include "object/entity/message.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "resource/handles/rs_handle.h"
#include "tests/game/player/locomotion/locomotion_world.h"
#include "tests/nav/route_fixtures.h"

namespace {

using locomotiontest::LocomotionWorld;

// A locomotion whose top speed is 4; Step moves its body by the move input
// (throttle times top speed), as a character body would.
class RouteWalker : public CoLocomotion {
public:
  static constexpr const char* kTypeName = "NavRouteWalker";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<RouteWalker>(&CoLocomotion::GetStaticType, &ClassFactory<RouteWalker>,
                                         &CoLocomotion::GetAttributes, kMEMTAG_Gameplay);
  }
  RouteWalker() : CoLocomotion(360.0f) { Type = GetStaticType(); }
  // The 4.0 here and the one in the fixture's Step must agree, or bodies would move at another
  // speed than the one reported to navigation.
  f32 GetMaxSpeed(f32 throttle) override { return 4.0f * throttle; }
};

std::vector<std::string> g_heard;

// Keeps the names that contain Move or Stuck, whichever entity the message is for. Tests compare
// the whole list, so one more message of that kind fails them. SetUp empties the list, and a test
// with several cases must empty it between them.
void Hear(Message* message, RTTIObject*) {
  const std::string name = message->GetType()->Name.Text();
  if (name.find("Move") != std::string::npos || name.find("Stuck") != std::string::npos) g_heard.push_back(name);
}

bool g_seen = false;
// The view test is a plain function that holds no state, so the answer is kept in a global the
// test sets beforehand.
bool SeenWhenAsked(Entity*) { return g_seen; }

class PathFollowingTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetPathFindingDisabled(false);
    StartPathSystem(0);
    InstallNavigationHooks();
    g_heard.clear();
    SetMessageHook(&Hear);
  }
  void TearDown() override {
    // Hooks are taken out before the path system stops. The threading switch is set back because
    // it outlasts the fixture and one test turns it on. World and tiles are members and still
    // exist until this function has returned.
    SetMessageHook(nullptr);
    NavCore::SetEntityViewTest(nullptr);
    RemoveNavigationHooks();
    SetNavigationTasksThreaded(false);
    StopPathSystem();
  }

  // Puts the entity together from the bottom up: world, placed transform, locomotion if wanted,
  // navigation last. Without a walker the agent has nothing to move it, which lets a test hold it
  // on one spot.
  CoNavigation* Agent(const vec3& at, bool walker = true) {
    auto* entity = new Entity();
    entity->SetWorld(ground.world.get());
    auto* transform = new CoTransform();
    transform->SetWorldPosition(at);
    entity->AddComponent(transform);
    if (walker) walkers.push_back(static_cast<RouteWalker*>(entity->AddComponentOfType(RouteWalker::GetStaticType())));
    return static_cast<CoNavigation*>(entity->AddComponentOfType(CoNavigation::GetStaticType()));
  }
  static vec3 At(CoNavigation* navigation) { return navigation->GetOwnPosition(); }
  // One world step (its simulated time advances: deadlines read it), then
  // every walker moves by its input.
  void Step(int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      // The world goes first, so walkers move by the input this step has just produced and
      // navigation sees the new position in the next one. The input's height is dropped, which
      // keeps bodies on their plane.
      ground.world->Step();
      for (RouteWalker* walker : walkers) {
        CoTransform* transform = walker->GetOwner()->GetComponent<CoTransform>();
        const vec3 input = walker->GetMoveInput();
        transform->SetWorldPosition(transform->GetWorldPosition() +
                                    vec3(input.x, 0, input.z) * (4.0f * locomotiontest::kDt));
      }
    }
  }
  // The walker leaves the list first, because Step goes through the plain pointers there. The
  // deletion is only queued; FlushDeletions carries it out. For an agent without a walker nothing
  // is erased.
  void Forget(CoNavigation* agent) {
    std::erase(walkers, static_cast<RouteWalker*>(agent->GetOwner()->GetComponent<RouteWalker>()));
    agent->GetOwner()->QueueDelete();
  }
  static void Place(CoNavigation* navigation, const vec3& at) {
    navigation->GetOwner()->GetComponent<CoTransform>()->SetWorldPosition(at);
  }
  static Action* First(CoNavigation* navigation) {
    return navigation->GetStateMachine()->GetRootAction().GetActiveChild();
  }
  static bool Is(const Action* action, RTTIType* type) { return action != nullptr && IsA(action->GetType(), type); }
  // Queues the action on the navigation's root queue.
  static void Queue(CoNavigation* navigation, Action* action) {
    navigation->GetStateMachine()->GetRootAction().QueueChild(action);
  }
  static std::string StateOf(CoNavigation* navigation) {
    return navigation->GetStateMachine()->GetCurrentState()->GetType()->Name.Text();
  }

  // Declared before the world and so destroyed after it: entities go while the path data they
  // stand on still exists.
  RouteWorld tiles{1};
  LocomotionWorld ground;
  std::vector<RouteWalker*> walkers;
};

struct Walk {
  vec3 end;
  int steps = 0;
  bool followed = false;
};

// Checks on the way that progress along the route never decreases and that
// a built route is committed and ready to its end.
TEST_F(PathFollowingTest, PathToPointFollowsItsRouteToTheGoalWithProgressNeverGoingBack) {
  CoNavigation* agent = Agent(tiles.Cell(3, 3));
  const vec3 goal = tiles.Cell(22, 14);
  ASSERT_NE(agent->PathToPoint(goal, -1.0f, -1.0f), nullptr);
  Walk walk;
  const MovementPath* path = nullptr;
  f32 progress = 0.0f;
  // PathToPoint leaves Idle at once, so the loop runs from the start and ends on the return to
  // Idle; 1500 steps is the cap if that does not come.
  for (; walk.steps < 1500 && StateOf(agent) != "CoNavigation::Idle"; ++walk.steps) {
    Step();
    const MovementPath* current = agent->GetCurrentPath();
    if (current == nullptr) continue;
    walk.followed = true;
    // Progress is measured along one path. A replacement counts from its own beginning, so
    // comparing across the two would fail without anyone having gone back.
    if (current != path) {
      path = current;
      progress = 0.0f;
    }
    EXPECT_GE(current->GetCurrentDistance(), progress) << "step " << walk.steps;
    progress = current->GetCurrentDistance();
    if (current->IsBuilt()) {
      for (const PathNode* node = current->GetFirst(); node != nullptr; node = node->next)
        ASSERT_TRUE(node->committed && node->ready);
    }
  }
  EXPECT_TRUE(walk.followed) << "the route arrived and was followed " << walk.steps << " " << StateOf(agent) << " " << ground.world->GetSimulatedTime();
  // One completion and nothing else: a Stuck message or a second completion would make the lists
  // differ.
  EXPECT_EQ(g_heard, std::vector<std::string>{"OnMoveCompletedMessage"});
  const vec3 at = At(agent);
  EXPECT_LT(std::hypot(at.x - goal.x, at.z - goal.z), 0.5f);
}

TEST_F(PathFollowingTest, InlineAndThreadedWalksWithAndWithoutPathWorkersEndBitForBitTheSame) {
  std::vector<f32> ends[3];
  const struct {
    bool threaded;
    s32 workers;
  } modes[] = {{false, 0}, {true, 0}, {true, 2}};
  for (int m = 0; m < 3; ++m) {
    StopPathSystem();
    StartPathSystem(modes[m].workers);
    SetNavigationTasksThreaded(modes[m].threaded);
    std::vector<CoNavigation*> agents;
    for (int i = 0; i < 3; ++i) {
      agents.push_back(Agent(tiles.Cell(4 + 3 * i, 4)));
      agents.back()->PathToPoint(tiles.Cell(50 - 4 * i, 55), -1.0f, -1.0f);
    }
    for (int step = 0; step < 200; ++step) {
      Step();
      // Waiting after each step makes routes arrive at the same step in all three modes. Without
      // it the workers' speed would decide when an agent turns, and the end positions could
      // differ.
      WaitForPathJobs();
    }
    for (CoNavigation* agent : agents) {
      ends[m].push_back(At(agent).x);
      ends[m].push_back(At(agent).z);
      Forget(agent);
    }
    ground.world->FlushDeletions();
  }
  // The floats are compared exactly, with no tolerance. The last check keeps agents that stood
  // still from passing as equal.
  EXPECT_EQ(ends[0], ends[1]);
  EXPECT_EQ(ends[0], ends[2]);
  EXPECT_NE(ends[0][0], tiles.Cell(4, 4).x) << "the agents moved";
}

TEST_F(PathFollowingTest, APathMoveWalksStraightWhileSearchingOnlyWhenItWasNotIdle) {
  for (bool wasIdle : {true, false}) {
    CoNavigation* agent = Agent(tiles.Cell(10, 10));
    agent->WasIdle = wasIdle;
    auto* action = new NavCore::PathToPointAction(true, tiles.Cell(40, 10));
    Queue(agent, action);
    // Runs the queue once by hand, without a world step, so the action is seen just after asking
    // for its route. With WasIdle false it has a straight-line child to move by meanwhile; with
    // WasIdle true it waits without one.
    agent->GetStateMachine()->GetRootAction().RunChildren(locomotiontest::kDt);
    EXPECT_TRUE(action->routeRequested) << wasIdle;
    EXPECT_EQ(Is(action->GetActiveChild(), NavCore::MoveToPointAction::GetStaticType()), !wasIdle) << wasIdle;
    Forget(agent);
    ground.world->FlushDeletions();
  }
}

TEST_F(PathFollowingTest, FollowPathEndsAndFailsAsItsPathAllows) {
  struct Case {
    const char* what;
    std::vector<vec3> points;
    vec3 start;
    bool swapPath;
    s32 status;
  };
  const Case cases[] = {
      {"one point makes no path: fails at once", {vec3(0, 0, 3)}, vec3(0, 0, 0), false, Action::kSTATUS_Failed},
      {"another current path fails it", {vec3(0, 0, 0), vec3(0, 0, 9)}, vec3(0, 0, 0), true, Action::kSTATUS_Failed},
      // Exactly at the success tolerance (0.25) succeeds.
      {"at the tolerance succeeds", {vec3(0, 0, 0), vec3(0, 0, 9)}, vec3(0, 0, 8.75f), false,
       Action::kSTATUS_Succeeded},
      {"far from the end walks", {vec3(0, 0, 0), vec3(0, 0, 9)}, vec3(0, 0, 1), false, Action::kSTATUS_Running},
  };
  for (const Case& c : cases) {
    CoNavigation* agent = Agent(c.start);
    // 8.75 and 0.25 are exact in binary, so 9 - 8.75 equals the tolerance without rounding and the
    // case shows that the limit itself counts as reached.
    agent->SuccessTolerance = 0.25f;
    Array<vec3> points(kMEMTAG_Navigation);
    for (const vec3& p : c.points) points.PushBack(p);
    auto* path = new SpecificPath(agent, points);
    auto* other = new SpecificPath(agent, points);
    auto* follow = new NavCore::FollowPathAction(nullptr, true, path, false, false);
    Queue(agent, follow);
    // Started and stepped by hand, so the status comes from a single OnChildrenDone call. The path
    // is swapped after Start, when the action is already following its own.
    follow->SetStatus(Action::kSTATUS_Running);
    follow->Start();
    if (c.swapPath) agent->SetCurrentPath(other);
    EXPECT_EQ(follow->OnChildrenDone(locomotiontest::kDt), c.status) << c.what;
    // The queue is emptied before the paths are deleted, because the action holds a pointer to its
    // path. In the swapped case it is the deletion of the other path that has to clear the agent's
    // current one.
    agent->GetStateMachine()->GetRootAction().ClearQueue();
    delete path;
    delete other;
    EXPECT_EQ(agent->GetCurrentPath(), nullptr) << "a deleted path is no longer followed";
    Forget(agent);
    ground.world->FlushDeletions();
  }
}

TEST_F(PathFollowingTest, TheLookAheadNeverMovesBackAndStepsOnWhenTooClose) {
  CoNavigation* agent = Agent(vec3(0, 0, 0));
  Array<vec3> points(kMEMTAG_Navigation);
  for (const vec3& p : {vec3(0, 0, 0), vec3(0, 0, 10), vec3(0, 0, 20)}) points.PushBack(p);
  SpecificPath path(agent, points);
  NavCore::FollowPathAction follow(nullptr, true, &path, false, false);
  follow.SetOwner(agent);
  follow.Start();
  // Standing on the path: the point 0.2 ahead is closer than 0.5, so
  // the follower steers one unit further on.
  ASSERT_EQ(follow.OnChildrenDone(locomotiontest::kDt), Action::kSTATUS_Running);
  // 0 + 0.2 ahead + 1 further = 1.2. At z 6 the same sum gives 7.2.
  EXPECT_NEAR(follow.lookAheadDistance, 1.2f, 1e-4f);
  Place(agent, vec3(0, 0, 6));
  path.SetPosition(At(agent));
  follow.OnChildrenDone(locomotiontest::kDt);
  EXPECT_NEAR(follow.lookAheadDistance, 7.2f, 1e-3f);
  // Pushed back along the path: neither progress nor the look-ahead
  // follows.
  Place(agent, vec3(0, 0, 2));
  // No world step runs here, so the path is told the position by hand. From z 2 the sum would be
  // 3.2, yet 7.2 is kept and the agent is steered forward, towards +z.
  path.SetPosition(At(agent));
  follow.OnChildrenDone(locomotiontest::kDt);
  EXPECT_NEAR(follow.lookAheadDistance, 7.2f, 1e-3f);
  EXPECT_GT(follow.moveDirection.z, 0.99f);
  follow.Stop();
}

TEST_F(PathFollowingTest, AMoveOffThePathDataInsertsAGetBackOnTheFifteenthStepUnlessDirect) {
  for (bool direct : {false, true}) {
    // Beyond the tile's edge: no path data under the agent.
    CoNavigation* agent = Agent(vec3(36, 0, 0), false);
    // The ground ends at x = 32 and the agent stands at 36 with no locomotion, so each call finds
    // it off the path data. The fifteenth such call inserts the way back. A direct move does not
    // count them: its stuckTicks stays 0.
    NavCore::MoveToPointAction move(true, vec3(36, 0, 30), false, direct, false);
    move.SetOwner(agent);
    move.SetStatus(Action::kSTATUS_Running);
    for (int step = 1; step <= 15; ++step) {
      EXPECT_EQ(move.OnChildrenDone(locomotiontest::kDt), Action::kSTATUS_Running);
      const bool inserted = Is(move.GetFirstChild(), NavCore::GetBackOnPathAction::GetStaticType());
      EXPECT_EQ(inserted, !direct && step == 15) << "step " << step << " direct " << direct;
    }
    EXPECT_EQ(move.stuckTicks, direct ? 0 : 15);
    move.ClearQueue();
    Forget(agent);
    ground.world->FlushDeletions();
  }
}

TEST_F(PathFollowingTest, GetBackSweepsItsEscapeDirectionsThenReportsStuckOrTeleports) {
  struct Case {
    const char* what;
    bool teleport;
    bool seen;
    f32 seconds;
    const char* outcome;
  };
  const Case cases[] = {
      {"unseen: placed on a free spot", true, false, 6.5f, "placed"},
      {"always seen: keeps sweeping", true, true, 25.5f, "sweeping"},
      {"no teleport: stuck at the deadline", false, false, 6.5f, "stuck"},
  };
  for (const Case& c : cases) {
    g_heard.clear();
    g_seen = c.seen;
    NavCore::SetEntityViewTest(&SeenWhenAsked);
    // Without a locomotion the agent never moves by itself.
    const vec3 start(37, 0, 5);
    CoNavigation* agent = Agent(start, false);
    agent->AllowTeleportBackToPath = c.teleport;
    auto* back = new NavCore::GetBackOnPathAction(tiles.Cell(60, 37));
    Queue(agent, back);
    // Taken before the step that starts the action, so the six seconds can look one step longer.
    // The step that notices the deadline may add another, hence the allowance of two below.
    const f64 began = ground.world->GetSimulatedTime();
    Step();
    ASSERT_EQ(First(agent), back);
    const vec3 firstDirection = back->directions[0];
    const f32 clearRadius = back->clearRadius;
    std::vector<f32> sweeps{back->sweepAngle};
    // Deadlines read the world's simulated time.
    const f64 until = ground.world->GetSimulatedTime() + f64(c.seconds);
    f64 ended = -1.0;
    // Simulated time ends the wait, with 3000 steps as a second bound. Once the action has ended,
    // back is just an address to compare and is no longer read; that is why its clear radius was
    // copied above.
    for (int i = 1; i < 3000 && ground.world->GetSimulatedTime() < until && First(agent) == back; ++i) {
      Step();
      if (First(agent) == back && sweeps.back() != back->sweepAngle) sweeps.push_back(back->sweepAngle);
      if (First(agent) != back) ended = ground.world->GetSimulatedTime();
    }
    // When the action has finished, the messages tell the endings apart: a heard one means it gave
    // up, silence that it placed the agent.
    const std::string outcome = First(agent) == back ? "sweeping" : g_heard.empty() ? "placed" : "stuck";
    EXPECT_EQ(outcome, c.outcome) << c.what;
    if (outcome == "stuck") {
      EXPECT_EQ(g_heard, std::vector<std::string>{"StuckEntityMessage"});
      EXPECT_EQ(At(agent).x, start.x);
      // Six seconds of simulated time after the action started, to the step.
      EXPECT_GE(ended - began, 6.0);
      EXPECT_LE(ended - began, 6.0 + 2.0 * f64(locomotiontest::kDt)) << "a step past the deadline at most";
    }
    if (outcome == "placed") {
      EXPECT_TRUE(IsPositionPathable(At(agent), clearRadius));
    }
    if (outcome == "sweeping") {
      ASSERT_GE(sweeps.size(), 3u);
      EXPECT_EQ(std::vector<f32>(sweeps.begin(), sweeps.begin() + 3), (std::vector<f32>{45.0f, 35.0f, 25.0f}))
          << "narrows by 10 after each cycle of six";
      // After 45, 35 and 25 comes 15; the next step would be 5 and is held at 10.
      EXPECT_EQ(sweeps.back(), 10.0f) << "down to 10 at most";
      // Each cycle turned every direction by 45 degrees: a whole number
      // of eighths of a turn from where it started.
      const vec3 turned = back->directions[0];
      // The angles run from +z. Wrapping can put their difference off by a full turn, but that is
      // 8 eighths, so the whole-number check still holds.
      const f32 angle = std::atan2(turned.x, turned.z) - std::atan2(firstDirection.x, firstDirection.z);
      const f32 eighths = angle / 0.7853982f;
      EXPECT_NEAR(eighths, std::round(eighths), 1e-3f);
    }
    agent->GetStateMachine()->GetRootAction().ClearQueue();
    Forget(agent);
    ground.world->FlushDeletions();
  }
}


// Agents sent to random goals while an obstruction comes and goes, the
// tile's path data is unloaded and loaded again under them, and agents are
// destroyed mid-walk: nothing crashes or goes non-finite,
// progress along a path never goes back, a built path is committed and
// ready to its end, a destroyed agent leaves no request behind and the
// path nodes' memory returns to where it started. Failures name the seed.
TEST_F(PathFollowingTest, RandomGoalsWithObstructionsAndDestroyedAgentsKeepPathsSound) {
  constexpr s32 kAgents = 4;
  constexpr int kSteps = 240;
  // The first round grows storage the obstruction set keeps for reuse;
  // memory is compared from the second round on.
  bool warm = false;
  for (const u32 seed : {1u, 7u, 2024u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Keeps starts, goals and obstruction centres at least four cells from the edges of the
    // 64-cell tile.
    std::uniform_int_distribution<s32> cell(4, 59);
    auto anywhere = [&] { return tiles.Cell(cell(random), cell(random)); };
    const MemTagSnapshot before = TakeMemTagSnapshot();
    PathObstructionSet& obstructions = GetPathObstructionSet();
    PoolHandle obstruction;
    bool obstructed = false;

    std::vector<CoNavigation*> agents;
    struct Seen {
      const MovementPath* path = nullptr;
      f32 progress = 0.0f;
    };
    std::vector<Seen> seen(kAgents);
    for (s32 i = 0; i < kAgents; ++i) agents.push_back(Agent(anywhere()));
    // The tile leaves for a few steps and comes back as the tile manager
    // brings it (its resource stays loaded meanwhile).
    TileNavData* tile = tiles.tiles[0];
    // This extra reference keeps the resource loaded while the tile's data is out, so the same ref
    // can bring it back. The Release after the loop pairs with it.
    tiles.refs[0].AddRef();
    bool tileOut = false;
    int reloads = 0;
    int builtSteps = 0;
    for (int step = 0; step < kSteps; ++step) {
      // The tile leaves at steps 35, 85, 135, 185 and 235 and returns three steps later, which
      // makes five reloads. Removal and return each happen inside one rebuild. The tile gets a new
      // pointer on return, so the fixture's entry has to be updated.
      if (step % 50 == 35 && !tileOut) {
        HighLevelGraph::BeginRebuild();
        tile->Detach();
        RemoveTilePathData(tile);
        HighLevelGraph::EndRebuild();
        tileOut = true;
      } else if (tileOut && step % 50 == 38) {
        HighLevelGraph::BeginRebuild();
        tile = AddTilePathData(0.0f, 0.0f, tiles.refs[0], tiles.TileOrigin(0, 0));
        ASSERT_NE(tile, nullptr);
        tile->Attach();
        HighLevelGraph::EndRebuild();
        tiles.tiles[0] = tile;
        tileOut = false;
        ++reloads;
      }
      for (s32 i = 0; i < kAgents; ++i)
        if (!agents[size_t(i)]->IsMoving()) agents[size_t(i)]->PathToPoint(anywhere(), -1.0f, -1.0f);
      // Toggles every 40 steps from step 20: registered at 20, removed at 60, and so on, with the
      // last toggle, at 220, a removal. The check after the loop covers other step counts.
      if (step % 40 == 20) {
        if (obstructed) {
          obstructions.Unregister(obstruction);
        } else {
          const vec3 centre = anywhere();
          const vec3 square[4] = {centre + vec3(-3, 0, -3), centre + vec3(3, 0, -3), centre + vec3(3, 0, 3),
                                  centre + vec3(-3, 0, 3)};
          obstruction = obstructions.Register(square, 4, true);
        }
        obstructed = !obstructed;
      }
      if (step % 60 == 30) {
        // One agent goes mid-walk; its paths' requests go with them.
        const size_t gone = size_t(random() % kAgents);
        Forget(agents[gone]);
        ground.world->FlushDeletions();
        agents[gone] = Agent(anywhere());
        // Cleared along with the agent: a new path may get the address of a deleted one and would
        // then be held to the old progress.
        seen[gone] = Seen();
      }
      Step();
      for (s32 i = 0; i < kAgents; ++i) {
        CoNavigation* agent = agents[size_t(i)];
        const vec3 at = At(agent);
        ASSERT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z)) << "step " << step;
        const MovementPath* path = agent->GetCurrentPath();
        if (path == nullptr) continue;
        Seen& last = seen[size_t(i)];
        if (path != last.path) last = Seen{path, 0.0f};
        EXPECT_GE(path->GetCurrentDistance(), last.progress) << "step " << step << " agent " << i;
        last.progress = path->GetCurrentDistance();
        if (path->IsBuilt()) {
          ++builtSteps;
          for (const PathNode* node = path->GetFirst(); node != nullptr; node = node->next)
            ASSERT_TRUE(node->committed && node->ready) << "step " << step << " agent " << i;
        }
      }
    }

    // builtSteps counts once per agent and step, at most 4 x 240 = 960, so passing 240 takes more
    // than a quarter of them on built routes.
    EXPECT_GT(builtSteps, kSteps) << "the agents followed built routes";
    EXPECT_GT(reloads, 3);
    tiles.refs[0].Release();
    for (CoNavigation* agent : agents) Forget(agent);
    ground.world->FlushDeletions();
    if (obstructed) obstructions.Unregister(obstruction);
    // Destroying the agents cancels their requests; these steps let the path service drop them
    // from its queues before they are counted.
    Step(2);
    EXPECT_EQ(GetQueuedGraphRequestCount(), 0u) << "requests of destroyed paths are cancelled and dropped";
    EXPECT_EQ(GetQueuedHighLevelRequestCount(), 0u);
    EXPECT_EQ(obstructions.LiveCount(), 0);
    const MemTagSnapshot after = TakeMemTagSnapshot();
    // The first snapshot was taken before the agents existed, so path nodes must be back at that
    // count even in the first round, unlike the storage compared from the second round on.
    EXPECT_EQ(after.count[kMEMTAG_TitleMisc], before.count[kMEMTAG_TitleMisc]) << "path nodes";
    if (warm) {
      EXPECT_EQ(after.count[kMEMTAG_HLG], before.count[kMEMTAG_HLG]) << "route legs and obstructions";
    }
    warm = true;
  }
}

}  // namespace
