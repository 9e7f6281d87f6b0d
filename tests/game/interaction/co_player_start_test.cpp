/*
 * Checks three sides of a player start: the world files it in a list of its own, attaching it
 * lifts its entity out of the ground, and its team is read and written as text by name. The
 * terrain case runs against FlatTerrain, a tile client that answers each height query with zero.
 */
#include "game/interaction/co_player_start.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/object_text.h"

#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "object/simulation/simulation_world.h"
#include "physics/physics_tile_client.h"
#include "tests/game/player/locomotion/locomotion_world.h"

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
  start->Team = kTEAM_Player1;
  entity->AddComponent(start);

  Array<Component*> found;
  world->GetComponentsOfType(CoPlayerStart::GetStaticType(), found);
  EXPECT_EQ(found.Count(), 1u);
  // EXPECT_EQ does not stop the test, so the element is read only when the count makes index 0
  // valid.
  EXPECT_EQ(found.Count() == 1 ? found[0] : nullptr, start);
  EXPECT_EQ(world->FindTypeListIndex(CoPlayerStart::GetStaticType()), s32(SimWorld::kLIST_PlayerStart));
  // The world goes before the domain its entity was created with, and the components destroyed on
  // the way are flushed last.
  delete world;
  delete domain;
  FlushDestroyedComponents();
}

// Terrain at y = 0 everywhere, in an unshifted frame.
struct FlatTerrain : PhysicsTileClient {
  // Its address serves as a non-null tile handle. GetTileHeight ignores the handle, so it is not
  // read as a real TerrainTile here.
  char tile = 0;
  vec3 WorldToLocal(const vec3& p) const override { return p; }
  vec3 LocalToWorld(const vec3& p) const override { return p; }
  bool IsBoxInsideWorld(const vec3&, const vec3&) const override { return true; }
  void TrackObject(btCollisionObject*, const vec3&, const vec3&, PhysicsWorld*) override {}
  void SleepEntity(Entity*, btCollisionObject*, const vec3&, const vec3&, PhysicsWorld*) override {}
  bool UntrackObject(const void*) override { return false; }
  bool CheckTrackedObjects(btCollisionObject*) override { return false; }
  // The grid starts at -64 and is 128 wide in x and z, so it reaches to 64 and the tested spot at
  // x 4, z 2 lies well inside.
  bool GetTileGrid(vec3* origin, vec3* offset, vec3* size) const override {
    *origin = vec3(-64, 0, -64);
    *offset = vec3(0, 0, 0);
    *size = vec3(128, 0, 128);
    return true;
  }
  TerrainTile* GetTileObject(s32, s32) const override {
    return reinterpret_cast<TerrainTile*>(const_cast<char*>(&tile));
  }
  bool GetTileHeight(TerrainTile*, const vec3&, f32* height) override {
    *height = 0;
    return true;
  }
};

// The lift needs both the start and the transform, so the buried case runs with either one
// attached first. A start at y -3 ends at 0 in both orders, and one at y 1 keeps its height.
TEST(CoPlayerStart, AStartBelowTheTerrainIsLiftedOntoItAndOneAboveStays) {
  CoPlayerStart::GetStaticType();
  locomotiontest::LocomotionWorld ground;
  FlatTerrain terrain;
  ground.physics->SetTileClient(&terrain);
  struct Case {
    f32 y;
    f32 expected;
    bool transformFirst;
  } cases[] = {{-3, 0, true}, {-3, 0, false}, {1, 1, true}};
  for (const Case& c : cases) {
    auto* entity = new Entity();
    entity->SetWorld(ground.world.get());
    auto* transform = new CoTransform();
    transform->SetWorldPosition(vec3(4, c.y, 2));
    if (c.transformFirst) entity->AddComponent(transform);
    entity->AddComponentOfType(CoPlayerStart::GetStaticType());
    if (!c.transformFirst) entity->AddComponent(transform);
    const vec3 at = transform->GetWorldPosition();
    EXPECT_NEAR(at.y, c.expected, 1e-3f) << c.y << " " << c.transformFirst;
    // The lift may change the height alone, so x and z are compared exactly.
    EXPECT_EQ(at.x, 4.0f);
    EXPECT_EQ(at.z, 2.0f);
  }
  // The terrain is declared after the ground and is destroyed before it, so the physics must let
  // go of the pointer first.
  ground.physics->SetTileClient(nullptr);
}

TEST(CoPlayerStart, TheTeamTravelsAsItsName) {
  Attribute* team = FindAttribute(Name::Intern("Team"), *CoPlayerStart::GetAttributes());
  ASSERT_NE(team, nullptr);
  CoPlayerStart start;
  // The default differs from the value read below, so a read that did nothing would be noticed.
  EXPECT_EQ(start.Team, kTEAM_Neutral);
  TextInputDataStream in("{Team=kTEAM_Hostile;}");
  ReadAttributes(start.AttributeBase(), *CoPlayerStart::GetAttributes(), in, &start);
  EXPECT_EQ(start.Team, kTEAM_Hostile);
  TextOutputDataStream out;
  team->WriteValue(start.AttributeBase(), out);
  // Searching for the name leaves the rest of the written format open.
  EXPECT_NE(std::string(out.CopyText().CStr()).find("kTEAM_Hostile"), std::string::npos);
}

}  // namespace
