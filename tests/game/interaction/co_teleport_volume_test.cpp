// Teleport volumes: players who walk in are moved to the locator, at once
// behind a fade or between the enter and emerge cutscenes.
#include "game/interaction/co_teleport_volume.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/math/mat4.h"
#include "tests/game/interaction/travel_test_world.h"

namespace {


class TeleportTest : public traveltest::TravelWorld {
protected:
  // A volume of half size 2 around (0, 0, 0) (turned `yaw` degrees),
  // sending players to "Beyond".
  CoTeleportVolume* Volume(f32 yaw = 0.0f) {
    Entity* entity = Entity::Create(Name::Intern("Portal"), Game(), GetKnownDomain(kKD_Debug));
    entity->SetName(Name::Intern("Portal"));
    auto* volume = static_cast<CoTeleportVolume*>(entity->AddComponentOfType(CoTeleportVolume::GetStaticType()));
    volume->SetWorldRotation(quat::FromEulerDegrees(Euler(0, yaw, 0)));
    volume->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
    volume->LocatorName = Name::Intern("Beyond");
    return volume;
  }
  Entity* Locator() { return Thing("Beyond", vec3(50, 0, 50)); }
  // Steps until the volume is back in Idle; the steps taken or -1.
  int UntilIdle(CoTeleportVolume* volume, int limit = 100) {
    for (int i = 1; i <= limit; ++i) {
      Step();
      if (traveltest::TravelStateOf(volume) == "CoTeleportVolume::Idle") return i;
    }
    return -1;
  }
};

TEST_F(TeleportTest, WithoutCutscenesEveryPlayerWhoEntersIsMovedAtOnceBehindAFade) {
  Locator();
  CoTeleportVolume* volume = Volume();
  Entity* hero = Hero(vec3(10, 0, 0));
  // A second player-controlled character the volume watches.
  Entity* twin = Spawn("TravelHero", vec3(10, 0, 1));
  volume->AddWatchedEntity(twin);
  Step(3);
  EXPECT_TRUE(Near(At(hero), vec3(10, 0, 0)));
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  twin->GetComponent<CoTransform>()->SetWorldPosition(vec3(1, 0, 0));
  Step();
  EXPECT_TRUE(Near(At(hero), vec3(50, 0, 50)));
  EXPECT_TRUE(Near(At(twin), vec3(50, 0, 50)));
  // The screen is black at the move and clears at 0.8 per second after at
  // least 0.3 s.
  EXPECT_EQ(Fade().GetAlpha(), 1.0f);
  EXPECT_GE(Fade().GetHold(), 0.3f - 1e-6f);
  EXPECT_EQ(Fade().GetRate(), SceneTargets::kFadeInRate);
  EXPECT_FALSE(Fade().IsFadeOn());
}

// Who is not moved, and a volume without its locator.
TEST_F(TeleportTest, RidersNonPlayersAndVolumesWithoutALocatorMoveNobody) {
  CoTeleportVolume* volume = Volume();
  Entity* hero = Hero(vec3(10, 0, 0));
  Entity* cart = Thing("Cart", vec3(0, 0, 0));
  Entity* rider = Spawn("TravelHero", vec3(10, 0, 0));
  Entity* walker = Thing("Walker", vec3(10, 0, 0));
  volume->AddWatchedEntity(rider);
  volume->AddWatchedEntity(walker);
  Step(3);
  // No "Beyond" yet: nobody moves.
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  Step();
  EXPECT_TRUE(Near(At(hero), vec3(0, 0, 0)));
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(10, 0, 0));
  Step();
  // With the locator, of three coming in together only the player moves:
  // the rider hangs on the cart, the walker is no player.
  Locator();
  rider->GetComponent<CoTransform>()->SetParent(cart->GetComponent<CoTransform>());
  rider->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  walker->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  Step();
  EXPECT_TRUE(Near(At(hero), vec3(50, 0, 50)));
  EXPECT_TRUE(Near(At(rider), vec3(0, 0, 0)));
  EXPECT_TRUE(Near(At(walker), vec3(0, 0, 0)));
  EXPECT_EQ(traveltest::TravelStateOf(volume), "CoTeleportVolume::Idle");
}

TEST_F(TeleportTest, WithCutscenesThePlayerFacesTheVolumeSeesTheEnterCutsceneIsMovedThenSeesTheEmergeCutscene) {
  Locator();
  CoTeleportVolume* volume = Volume(90.0f);
  volume->EnterCutscene = CutsceneResource("PortalIn");
  volume->EmergeCutscene = CutsceneResource("PortalOut");
  Entity* hero = Hero(vec3(10, 0, 0));
  hero->GetComponent<CoTransform>()->SetWorldRotation(quat::FromEulerDegrees(Euler(10, 0, 0)));
  Step(3);
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  Step();
  EXPECT_EQ(traveltest::TravelStateOf(volume), "CoTeleportVolume::PlayIntro");
  const Euler facing =
      mat4::ToEulerDegrees(mat4::FromQuatPosition(hero->GetComponent<CoTransform>()->GetWorldRotation(), vec3()));
  EXPECT_NEAR(facing.x, 10.0f, 1e-3f);
  EXPECT_NEAR(facing.y, 90.0f, 1e-3f);
  ASSERT_EQ(cutscenes->GetPlayListCount(), 1u);
  EXPECT_EQ(cutscenes->GetPlayListRef(0)->GetName(), Name::Intern("PortalIn"));
  EXPECT_TRUE(Near(At(hero), vec3(0, 0, 0)));
  FinishCutscenes();
  Step(2);
  EXPECT_TRUE(Near(At(hero), vec3(50, 0, 50)));
  EXPECT_EQ(traveltest::TravelStateOf(volume), "CoTeleportVolume::PlayOuttro");
  CutsceneRef* emerge = nullptr;
  for (u32 i = 0; i < cutscenes->GetPlayListCount(); ++i)
    if (CutsceneRef* ref = cutscenes->GetPlayListRef(i)) emerge = ref;
  ASSERT_NE(emerge, nullptr);
  EXPECT_EQ(emerge->GetName(), Name::Intern("PortalOut"));
  FinishCutscenes();
  EXPECT_GT(UntilIdle(volume), 0);
}

TEST_F(TeleportTest, WithOnlyAnEmergeCutsceneTheMoveComesAtOnce) {
  Locator();
  CoTeleportVolume* volume = Volume();
  volume->EmergeCutscene = CutsceneResource("PortalOut");
  Entity* hero = Hero(vec3(10, 0, 0));
  Step(3);
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  Step(2);
  EXPECT_TRUE(Near(At(hero), vec3(50, 0, 50)));
  EXPECT_EQ(traveltest::TravelStateOf(volume), "CoTeleportVolume::PlayOuttro");
}

TEST_F(TeleportTest, ASequenceWaitsForItsLocatorAndEndsWhenThePlayerIsGone) {
  CoTeleportVolume* volume = Volume();
  volume->EnterCutscene = CutsceneResource("PortalIn");
  Entity* hero = Hero(vec3(10, 0, 0));
  Step(3);
  Entity* locator = Locator();
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  Step();
  ASSERT_EQ(traveltest::TravelStateOf(volume), "CoTeleportVolume::PlayIntro");
  locator->QueueDelete();
  FinishCutscenes();
  Step(3);
  EXPECT_EQ(traveltest::TravelStateOf(volume), "CoTeleportVolume::PlayIntro");
  EXPECT_TRUE(Near(At(hero), vec3(0, 0, 0)));
  Locator();
  Step(2);
  EXPECT_TRUE(Near(At(hero), vec3(50, 0, 50)));
  EXPECT_EQ(traveltest::TravelStateOf(volume), "CoTeleportVolume::Idle");
  // A player deleted during the enter cutscene ends the sequence.
  Entity* other = Spawn("TravelHero", vec3(10, 0, 0));
  volume->AddWatchedEntity(other);
  Step();
  other->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  Step();
  ASSERT_EQ(traveltest::TravelStateOf(volume), "CoTeleportVolume::PlayIntro");
  other->QueueDelete();
  FinishCutscenes();
  EXPECT_GT(UntilIdle(volume, 5), 0);
}

}  // namespace
