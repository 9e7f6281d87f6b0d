/*
 * Runs the debug-shape functions against a simulation manager with its four worlds. The functions
 * take no manager, so the fixture installs its own as the global one before a test and removes it
 * afterwards. Spawned shapes are also kept in one shared list, which has to be emptied between
 * tests. The tests do not step a world, so queued deletions can still be counted.
 */
#include "render/environment/debug_shapes.h"

#include <gtest/gtest.h>

#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/co_debug_render.h"

namespace {

// The four worlds of the game and the known domains.
class DebugShapesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The worker count is static state, so it is set before the first world is created.
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    for (WorldType type : {WORLD_Game, WORLD_FX, WORLD_Debug, WORLD_Anvilworks}) manager.AddWorld(new SimWorld(type));
    SimulationManager::SetGlobal(&manager);
  }
  void TearDown() override {
    // The shapes are queued for deletion while the manager is still global and its worlds exist.
    // Shutdown comes next, and the flush follows it to take the components destroyed on the way.
    ClearDebugEntities();
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    FlushDestroyedComponents();
    // This setting outlives the fixture, so it is put to 2 for the tests that follow.
    SimWorld::SetGameWorldWorkerCount(2);
  }
  SimulationManager manager;
};

}  // namespace

TEST_F(DebugShapesTest, SpawnEntityInDomainMakesAPlainEntityCarryingTheNameWhateverItNames) {
  // One name is made up and the other is the one the shape functions give their entities. Neither
  // brings components along, so the name is just a label here.
  for (const char* name : {"NoSuchPrototypeAnywhere", "DebugRenderEntity"}) {
    Entity* entity = SpawnEntityInDomain(Name::Intern(name, kNAME_Copy), WORLD_FX, kKD_Terrain);
    ASSERT_NE(entity, nullptr) << name;
    EXPECT_EQ(entity->GetPrototypeName(), Name::Intern(name)) << name;
    EXPECT_EQ(entity->GetComponentCount(), 0u) << name;
    EXPECT_EQ(entity->GetWorld(), manager.GetWorld(WORLD_FX)) << name;
    EXPECT_EQ(entity->GetDomain(), GetKnownDomain(kKD_Terrain)) << name;
  }
  // World 9 is not among those added and 7 is not a known domain; either one gives null.
  EXPECT_EQ(SpawnEntityInDomain(Name::Intern("Lost", kNAME_Copy), 9, kKD_Terrain), nullptr);
  EXPECT_EQ(SpawnEntityInDomain(Name::Intern("Lost", kNAME_Copy), WORLD_Game, 7), nullptr);
}

TEST_F(DebugShapesTest, ALineSitsAtItsStartWithItsEndRelativeToIt) {
  const f32 red[3] = {1.0f, 0.0f, 0.0f};
  // The entity sits at the start, so the stored end is (4,6,3) - (1,2,3) = (3,4,0) and the stored
  // start is zero.
  Entity* line = SpawnDebugLine(vec3(1, 2, 3), vec3(4, 6, 3), red);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->GetPrototypeName(), Name::Intern("DebugRenderEntity"));
  EXPECT_EQ(line->GetWorld(), manager.GetWorld(WORLD_Debug));
  EXPECT_EQ(line->GetDomain(), GetKnownDomain(kKD_Debug));
  ASSERT_EQ(line->GetComponentCount(), 2u);
  auto* transform = line->GetComponent<CoTransform>();
  auto* shape = line->GetComponent<CoDebugRender>();
  ASSERT_NE(transform, nullptr);
  ASSERT_NE(shape, nullptr);
  const vec3 at = transform->GetWorldPosition();
  EXPECT_EQ(at.x, 1.0f);
  EXPECT_EQ(at.y, 2.0f);
  EXPECT_EQ(at.z, 3.0f);
  EXPECT_EQ(shape->renderType, RT_Line);
  EXPECT_EQ(shape->LineStart.x, 0.0f);
  EXPECT_EQ(shape->LineEnd.x, 3.0f);
  EXPECT_EQ(shape->LineEnd.y, 4.0f);
  EXPECT_EQ(shape->LineEnd.z, 0.0f);
  EXPECT_EQ(shape->color.r, 1.0f);
  EXPECT_EQ(shape->color.g, 0.0f);
  // The colour passed in has three floats, so the alpha of 1 cannot come from the array.
  EXPECT_EQ(shape->color.a, 1.0f);
}

TEST_F(DebugShapesTest, ASphereTakesItsRadiusAndAlphaFromTheFourthFloats) {
  const f32 centre[4] = {5.0f, 6.0f, 7.0f, 2.5f};
  const f32 colour[4] = {0.0f, 1.0f, 0.5f, 0.25f};
  Entity* sphere = SpawnDebugSphere(centre, colour);
  ASSERT_NE(sphere, nullptr);
  auto* shape = sphere->GetComponent<CoDebugRender>();
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->renderType, RT_Sphere);
  EXPECT_EQ(shape->Radius, 2.5f);
  EXPECT_EQ(shape->color.b, 0.5f);
  EXPECT_EQ(shape->color.a, 0.25f);
  EXPECT_EQ(sphere->GetComponent<CoTransform>()->GetWorldPosition().y, 6.0f);
}

TEST_F(DebugShapesTest, ClearingTwiceInOneStepQueuesEachShapeOnceAndEmptiesTheList) {
  ClearDebugEntities();  // an empty list: nothing happens
  const f32 white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const f32 centre[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  SpawnDebugLine(vec3(0, 0, 0), vec3(1, 0, 0), white);
  SpawnDebugSphere(centre, white);
  EXPECT_EQ(GetDebugEntities().Count(), 2u);
  ClearDebugEntities();
  EXPECT_EQ(GetDebugEntities().Count(), 0u);
  SpawnDebugLine(vec3(0, 0, 0), vec3(0, 1, 0), white);
  // Taken before the clears because they empty the list. The pointer stays usable since the entity
  // is queued, not yet destroyed.
  Entity* again = GetDebugEntities()[0].Get();
  ClearDebugEntities();
  ClearDebugEntities();
  EXPECT_TRUE(again->IsDeleteQueued());
  // The first clear queued the line and the sphere, a later one the second line: 2 + 1 = 3. The
  // final clear found an empty list and added nothing.
  EXPECT_EQ(manager.GetWorld(WORLD_Debug)->GetPendingDeletions().Count(), 3u);
}
