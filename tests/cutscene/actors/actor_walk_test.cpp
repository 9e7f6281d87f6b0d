// A cutscene walks an actor by path finding: the traverse command queues a
// path-to-point walk on the actor's action queue, the actor's navigation
// finds the route over one tile of open ground and its locomotion carries
// it there, and the command ends once the queue has nothing left to do.
// The ground is the path tiles of the navigation tests; the walker moves
// its own transform by its move input, as a character body would.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "cutscene/actors/actor_placement_commands.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "game/player/locomotion/co_locomotion.h"
#include "nav/actions/co_action_queue.h"
#include "nav/co_navigation.h"
#include "nav/path_requests.h"
#include "nav/path_system_hooks.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "tests/game/player/locomotion/locomotion_world.h"
#include "tests/nav/route_fixtures.h"

namespace {

// Top speed 4 m/s; the test moves its body by the move input.
class CutsceneWalker : public CoLocomotion {
public:
  static constexpr const char* kTypeName = "CutsceneTestWalker";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<CutsceneWalker>(&CoLocomotion::GetStaticType, &ClassFactory<CutsceneWalker>,
                                            &CoLocomotion::GetAttributes, kMEMTAG_Gameplay);
  }
  CutsceneWalker() : CoLocomotion(360.0f) { Type = GetStaticType(); }
  f32 GetMaxSpeed(f32 throttle) override { return 4.0f * throttle; }
};

class CutsceneWalk : public ::testing::Test {
protected:
  void SetUp() override {
    SetPathFindingDisabled(false);
    StartPathSystem(0);
    InstallNavigationHooks();
    RegisterCutsceneCommandTypes();
    CoActionQueue::GetStaticType();
    CoActionQueue::Default::GetStaticType();
    CutsceneManager::Create();
    helpers = CutsceneHelpers::Get();
    ASSERT_NE(helpers, nullptr);
    helpers->SetCurrentCutscene(&play);
  }
  void TearDown() override {
    helpers->SetCurrentCutscene(nullptr);
    CutsceneManager::Destroy();
    RemoveNavigationHooks();
    StopPathSystem();
  }

  // A bound actor with navigation and a walker at the place.
  Entity* Walker(const char* name, const vec3& at) {
    auto* entity = new Entity();
    entity->SetWorld(ground.world.get());
    auto* transform = new CoTransform();
    transform->SetWorldPosition(at);
    entity->AddComponent(transform);
    walker = static_cast<CutsceneWalker*>(entity->AddComponentOfType(CutsceneWalker::GetStaticType()));
    entity->AddComponentOfType(CoNavigation::GetStaticType());
    play.AddNamedEntity(entity, Name::Intern(name, kNAME_Copy));
    return entity;
  }
  // One world step, then the walker moves by its input.
  void Step() {
    ground.world->Step();
    CoTransform* transform = walker->GetOwner()->GetComponent<CoTransform>();
    const vec3 input = walker->GetMoveInput();
    transform->SetWorldPosition(transform->GetWorldPosition() +
                                vec3(input.x, 0, input.z) * (4.0f * locomotiontest::kDt));
  }
  static vec3 At(Entity* entity) { return entity->GetComponent<CoTransform>()->GetWorldPosition(); }

  RouteWorld tiles{1};
  locomotiontest::LocomotionWorld ground;
  CutsceneWalker* walker = nullptr;
  CutsceneHelpers* helpers = nullptr;
  Cutscene play;
};

}  // namespace

TEST_F(CutsceneWalk, ATraverseWalksTheActorToItsPointByPathFindingAndEndsWhenTheQueueIsDone) {
  Entity* companion = Walker("Companion", tiles.Cell(6, 6));
  const vec3 goal = tiles.Cell(24, 14);
  // The goal in cutscene space, which the command takes to the world's.
  play.origin = mat4::FromQuatPosition(quat::Identity(), vec3(1, 0, 2));
  CcActorTraverse walk;
  walk.ActorName = Name::Intern("Companion", kNAME_Copy);
  walk.Position = goal - vec3(1, 0, 2);
  walk.started = true;
  walk.Start();
  ASSERT_FALSE(walk.IsDone());
  CoNavigation* navigation = companion->GetComponent<CoNavigation>();
  EXPECT_TRUE(navigation->DrivesLocomotion);
  ASSERT_NE(companion->GetComponent<CoActionQueue>(), nullptr) << "the walk goes on the actor's action queue";
  int steps = 0;
  for (; steps < 1500 && !walk.IsDone(); ++steps) {
    Step();
    walk.Update(locomotiontest::kDt);
  }
  ASSERT_TRUE(walk.IsDone()) << "still walking after " << steps << " steps, at " << At(companion).x << ", "
                             << At(companion).z;
  const vec3 at = At(companion);
  EXPECT_LT(std::hypot(at.x - goal.x, at.z - goal.z), 0.6f) << at.x << ", " << at.z;
  EXPECT_GT(steps, 30) << "it walked there, it did not jump";
  EXPECT_FALSE(navigation->DrivesLocomotion) << "the navigation gives the body back";
  play.origin = mat4::Identity();
  companion->QueueDelete();
  ground.world->FlushDeletions();
}
