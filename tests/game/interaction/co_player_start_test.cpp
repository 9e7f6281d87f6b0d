#include "game/interaction/co_player_start.h"

#include <gtest/gtest.h>

#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"

namespace {

// The level looks for its player starts through the world's list of them.
TEST(CoPlayerStart, AWorldListsItsPlayerStartsUnderTheirOwnClass) {
  CoPlayerStart::GetStaticType();
  auto* domain = new Domain(Name::Intern("PlayerStartTest"));
  auto* world = new SimWorld(WORLD_Game);
  world->Init();
  Entity* entity = Entity::Create(Name::Intern("StartMarker"), world, domain);
  auto* start = static_cast<CoPlayerStart*>(CoPlayerStart::GetStaticType()->CreateObject());
  ASSERT_NE(start, nullptr);
  start->Team = 2;
  entity->AddComponent(start);

  Array<Component*> found;
  world->GetComponentsOfType(CoPlayerStart::GetStaticType(), found);
  EXPECT_EQ(found.Count(), 1u);
  EXPECT_EQ(found.Count() == 1 ? found[0] : nullptr, start);
  EXPECT_EQ(world->FindTypeListIndex(CoPlayerStart::GetStaticType()), s32(SimWorld::kLIST_PlayerStart));
  delete world;
  delete domain;
  FlushDestroyedComponents();
}

}  // namespace
