// The sample data's travel prototypes (the block of data/Data/All.proto
// from "Prototype ZiplineTop" on) read as the game reads them: the zipline
// names its end point, the portal its locator, and the two stations send a
// cart of their own prototype to each other's dock; the locator and the
// docks tell who arrives.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "game/interaction/co_teleport_volume.h"
#include "game/interaction/co_transport_station_volume.h"
#include "game/interaction/co_zipline.h"
#include "object/prototype/rtti_prototype.h"
#include "physics/co_physics_rigid_body.h"
#include "resource/types/prototype_resource.h"
#include "tests/game/interaction/travel_test_world.h"

namespace {

// Prototypes name resources by their names, as the game's do.
class TravelSampleData : public traveltest::TravelWorld {
protected:
  void SetUp() override {
    TravelWorld::SetUp();
    InstallPrototypeResourceHooks();
  }
  void TearDown() override {
    RemovePrototypeResourceHooks();
    TravelWorld::TearDown();
  }
};

TEST_F(TravelSampleData, TheSampleTravelPrototypesNameEachOther) {
  std::ifstream file(std::string(KW_DATA_FOLDER) + "/Data/All.proto");
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  const size_t from = all.find("Prototype ZiplineTop");
  ASSERT_NE(from, std::string::npos);
  const size_t to = all.find("\nPrototype ", all.find("Prototype CartStationB"));
  // The cutscenes the stations name, as the pack holds them.
  CutsceneResource("CartMount");
  CutsceneResource("CartDismount");
  CoPhysicsRigidBody::GetStaticType();
  DefinePrototypes(all.substr(from, to == std::string::npos ? std::string::npos : to - from).c_str());

  auto* zipline = Spawn("ZiplineTop")->GetComponent<CoZipline>();
  ASSERT_NE(zipline, nullptr);
  EXPECT_EQ(zipline->EndPointName, Name::Intern("Zipline_End"));
  auto* portal = Spawn("TeleportPortal")->GetComponent<CoTeleportVolume>();
  ASSERT_NE(portal, nullptr);
  EXPECT_EQ(portal->LocatorName, Name::Intern("Teleport_Locator"));
  const char* stations[][3] = {{"CartStationA", "Station_A_Dock", "Station_B"},
                               {"CartStationB", "Station_B_Dock", "Station_A"}};
  for (const auto& s : stations) {
    auto* station = Spawn(s[0])->GetComponent<CoTransportStationVolume>();
    ASSERT_NE(station, nullptr) << s[0];
    EXPECT_EQ(station->TransportVehicleProto.Get(), FindPrototypeByName("TravelCart")) << s[0];
    EXPECT_EQ(station->ArriveAnimLocator, Name::Intern(s[1])) << s[0];
    EXPECT_EQ(station->NextStationName, Name::Intern(s[2])) << s[0];
    EXPECT_TRUE(station->MountCutscene.IsValid()) << s[0];
    EXPECT_TRUE(station->DismountCutscene.IsValid()) << s[0];
  }
  Entity* cart = Spawn("TravelCart");
  ASSERT_NE(cart->GetComponent<CoInteraction>(), nullptr);
  EXPECT_TRUE(cart->GetComponent<CoInteraction>()->DisableInteraction);
  // The cart belongs to no team: without this a player could never board
  // it with the interact button.
  EXPECT_TRUE(cart->GetComponent<CoInteraction>()->AllowEnemy);
  // Its body is how the world's queries, and the player's interaction
  // search, find it.
  EXPECT_NE(cart->GetComponent<CoPhysicsRigidBody>(), nullptr);
  // Arrivals at the locator and at the docks are told to the missions.
  for (const char* arrival : {"TeleportLocator", "CartDock"})
    EXPECT_NE(Spawn(arrival)->GetComponent<CoPlayerTrigger>(), nullptr) << arrival;
}

}  // namespace
