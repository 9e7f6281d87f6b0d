// Ziplines in a running campaign game: the pirate-costumed player and the
// companions ride to the end point one after another, each landing at its
// own spot, and the zipline waits for every rider.
#include "game/interaction/co_zipline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/interaction/travel_types.h"
#include "game/player/co_controller_ai.h"
#include "game/player/outfit/co_outfit.h"
#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

// Hero and Companion spawn these by name. ZipHero carries a CoOutfit because Hero writes the
// costume through it without a null check, and the two companions carry AI controllers, whose
// state Held reads.
constexpr const char* kRiders =
    "Prototype ZipHero : BaseEntity { Add CoTransform { } Add CoInventory { } Add CoOutfit { }"
    "  Add CoControllerWispPlayer { } }\n"
    "Prototype Goat : BaseEntity { Add CoTransform { } Add CoNavigation { } Add CoControllerWispAI { } }\n"
    "Prototype Owl : BaseEntity { Add CoTransform { } Add CoNavigation { } Add CoControllerWispAI { } }\n";

// A null component, a missing state machine and a machine with no current state all give an empty
// string, so a comparison with a state name simply fails instead of crashing the test.
std::string ZiplineStateOf(Component* component) {
  StateMachine* machine = component != nullptr ? component->GetStateMachine() : nullptr;
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name.Text() : "";
}

// A test builds the line first, then the hero, then any companions, calls Interact and steps the
// world. The riders have no physics body, so where they are is read from their CoTransform alone.
class ZiplineTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so this one has to stop
    // by itself before it uses a world that was not built.
    if (HasFatalFailure()) return;
    RegisterFollowerTypes();
    RegisterTravelTypes();
    DefinePrototypes(kRiders);
  }

  // The end point at (20, 0, 0) facing +z, and the zipline 5 units up at
  // the origin, riding at `speed`.
  CoZipline* Line(f32 speed = 10.0f, const vec3& end = vec3(20, 0, 0)) {
    endPoint = Thing("ZipEnd", end);
    Entity* top = Thing("ZipTop", vec3(0, 5, 0));
    auto* zipline = static_cast<CoZipline*>(top->AddComponentOfType(CoZipline::GetStaticType()));
    zipline->EndPointName = Name::Intern("ZipEnd");
    zipline->ZipSpeed = speed;
    // The name is assigned after the component was added, so the lookup is run by hand. The end
    // point already exists by then, which lets a test call Interact without stepping first.
    zipline->FindEndPoint();
    return zipline;
  }
  Entity* Hero(const vec3& at, const char* costume = "Zuzirez_Pirate") {
    Entity* hero = Spawn("ZipHero", at);
    hero->GetComponent<CoOutfit>()->CostumeAlias = Name::Intern(costume);
    // Being the local slot's player is what ties this entity to the rules; the costume set above
    // is what CanInteract tests for it.
    rules->SetPlayer(manager->GetLocalSlot(), hero->GetHandle());
    return hero;
  }
  Entity* Companion(const char* name, const vec3& at) {
    // The one name serves both as the rules' companion entry and as the prototype to spawn, so it
    // must be one defined in kRiders.
    rules->AddCompanion(Name::Intern(name));
    return Spawn(name, at);
  }
  static vec3 At(Entity* entity) { return entity->GetComponent<CoTransform>()->GetWorldPosition(); }
  static bool Near(const vec3& a, const vec3& b) {
    // The tolerance applies to each axis separately, not to the straight-line distance.
    return std::fabs(a.x - b.x) < 1e-3f && std::fabs(a.y - b.y) < 1e-3f && std::fabs(a.z - b.z) < 1e-3f;
  }
  static bool Held(Entity* companion) {
    // A companion without an AI controller also reads as not held, because the state name is then
    // empty.
    return ZiplineStateOf(companion->GetComponent<CoControllerAI>()) == "CoControllerAI::AIDoNothing";
  }
  // Steps until the zipline is idle again; the steps taken, or -1.
  int RideOut(CoZipline* zipline, int limit = 400) {
    // The step comes before the check, so the smallest result is 1, even for a zipline that was
    // idle all along. Callers test for a result above 0, which rules out the -1 of a ride that
    // outlasts the limit.
    for (int i = 1; i <= limit; ++i) {
      Step();
      if (ZiplineStateOf(zipline) == "CoZipline::Idle") return i;
    }
    return -1;
  }

  Entity* endPoint = nullptr;
};

TEST_F(ZiplineTest, ANewZiplineHasItsDefaultsAndItsPrompt) {
  // Built without an entity, so the values checked are those the constructor leaves.
  CoZipline zipline;
  EXPECT_EQ(zipline.ZipSpeed, 10.0f);
  EXPECT_EQ(zipline.RampUpWindow, 0.2f);
  EXPECT_EQ(zipline.AttachAlignWindow.min, 0.0f);
  EXPECT_EQ(zipline.AttachAlignWindow.max, 1.0f);
  EXPECT_EQ(zipline.HUDAnimationName, Name::Intern("Zipline"));
  EXPECT_TRUE(zipline.AllowEnemy);
}

TEST_F(ZiplineTest, WhoMayRideIsDecidedOnTheHorizontalDistanceAndThePlayersCostume) {
  CoZipline* zipline = Line();
  // The zipline hangs at (0, 5, 0). The pirate is 45 units below it but only 1 away in x and z,
  // and the goat is 25 above and also 1 away, so both may ride. The owl is at the same height but
  // 3 away in x, and is refused even with a distance of 0 handed in.
  Entity* pirate = Hero(vec3(1, -40, 0));
  Entity* goat = Companion("Goat", vec3(0, 30, 1));
  Entity* farGoat = Companion("Owl", vec3(3, 5, 0));
  // The distance handed in is ignored: the zipline measures x and z only.
  EXPECT_TRUE(zipline->CanInteract(pirate, 1e6f, false));
  EXPECT_TRUE(zipline->ShouldShowIcon(pirate, 1e6f, false));
  EXPECT_TRUE(zipline->CanInteract(goat, 1e6f, false));
  EXPECT_FALSE(zipline->CanInteract(farGoat, 0.0f, false));
  pirate->GetComponent<CoOutfit>()->CostumeAlias = Name::Intern("Zuzirez_Robot");
  EXPECT_FALSE(zipline->CanInteract(pirate, 0.0f, false));
  zipline->ShowIcon = false;
  // The goat was accepted above from this same spot, so the refusal comes from ShowIcon and not
  // from its distance.
  EXPECT_FALSE(zipline->ShouldShowIcon(goat, 0.0f, false));
}

TEST_F(ZiplineTest, AloneThePlayerLandsOnTheEndPointAndIsFreedWhenTheRideEnds) {
  CoZipline* zipline = Line();
  Entity* hero = Hero(vec3(0, 0, 0));
  zipline->Interact(hero);
  EXPECT_EQ(ZiplineStateOf(zipline), "CoZipline::Zip");
  // Interact links both sides at once, before any step: the controller holds the zipline's owner.
  // The checks after the ride make sure that both links are cleared.
  EXPECT_EQ(hero->GetComponent<CoControllerWispPlayer>()->GetInteractor(), zipline->GetOwner());
  EXPECT_GT(RideOut(zipline), 0);
  EXPECT_TRUE(Near(At(hero), vec3(20, 0, 0)));
  EXPECT_EQ(zipline->GetInteractor(), nullptr);
  EXPECT_EQ(hero->GetComponent<CoControllerWispPlayer>()->GetInteractor(), nullptr);
  EXPECT_EQ(ZiplineStateOf(hero->GetComponent<CoControllerWispPlayer>()), "CoControllerWispPlayer::Moving");
}

TEST_F(ZiplineTest, CompanionsStartAboutAThirdOfASecondApartAndEachLandsOneUnitCloserToTheEndPoint) {
  CoZipline* zipline = Line();
  Entity* hero = Hero(vec3(0, 0, 0));
  Entity* goat = Companion("Goat", vec3(-1, 0, 0));
  Entity* owl = Companion("Owl", vec3(-2, 0, 0));
  zipline->Interact(hero);
  // Steps add up across the checks: after 8 the goat is still free, after 11 it is held while the
  // owl is free, and after 21 the owl is held too.
  Step(8);
  EXPECT_FALSE(Held(goat));
  Step(3);
  EXPECT_TRUE(Held(goat));
  EXPECT_FALSE(Held(owl));
  Step(10);
  EXPECT_TRUE(Held(owl));
  EXPECT_GT(RideOut(zipline), 0);
  // Landing spots are spread along the end point's +z, by the number of riders still to follow:
  // with two companions the player lands at z = 2, the goat at 1 and the owl at 0.
  EXPECT_TRUE(Near(At(hero), vec3(20, 0, 2)));
  EXPECT_TRUE(Near(At(goat), vec3(20, 0, 1)));
  EXPECT_TRUE(Near(At(owl), vec3(20, 0, 0)));
  EXPECT_FALSE(Held(goat));
  EXPECT_FALSE(Held(owl));
}

// A player's ride over before the first companion's turn (here cut short
// by the player's controller dropping it) must not end the zipline's wait:
// the companion still rides.
TEST_F(ZiplineTest, APlayersRideThatEndsBeforeTheFirstCompanionsTurnStillLetsTheCompanionRide) {
  CoZipline* zipline = Line();
  Entity* hero = Hero(vec3(0, 0, 0));
  Entity* goat = Companion("Goat", vec3(-1, 0, 0));
  zipline->Interact(hero);
  Step(2);
  // Only 2 steps have passed, well before the goat's turn, which comes after step 8. Emptying the
  // queue ends the player's part while no companion is riding yet.
  hero->GetComponent<CoControllerWispPlayer>()->GetStateMachine()->GetRootAction().ClearQueue();
  Step(2);
  EXPECT_EQ(ZiplineStateOf(zipline), "CoZipline::Zip");
  EXPECT_GT(RideOut(zipline), 0);
  // The goat is the last rider, so it lands on the end point itself with no offset.
  EXPECT_TRUE(Near(At(goat), vec3(20, 0, 0)));
  EXPECT_FALSE(Held(goat));
}

TEST_F(ZiplineTest, LeavingTheRideEarlyReleasesEveryCompanion) {
  CoZipline* zipline = Line();
  Entity* hero = Hero(vec3(0, 0, 0));
  Entity* goat = Companion("Goat", vec3(-1, 0, 0));
  zipline->Interact(hero);
  // Twelve steps are past the goat's turn, so there is a held companion to release.
  Step(12);
  ASSERT_TRUE(Held(goat));
  zipline->GetStateMachine()->SetState(Name::Intern("CoZipline::Idle"));
  // No step is taken after SetState, so the release has to happen within the state change and not
  // on a later tick.
  EXPECT_FALSE(Held(goat));
}

TEST_F(ZiplineTest, RidingTheSameZiplineTwiceCountsItOnce) {
  CoZipline* zipline = Line();
  Entity* hero = Hero(vec3(0, 0, 0));
  const u32 before = rules->ZiplinesUsed;
  for (int ride = 0; ride < 2; ++ride) {
    // The first ride leaves the hero at x = 20, far outside the riding distance, so it is put back
    // under the line before each ride.
    hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
    zipline->Interact(hero);
    ASSERT_GT(RideOut(zipline), 0) << ride;
  }
  // The count is compared with its value before the rides, and the accomplishment is looked up
  // under the name of the zipline's entity.
  EXPECT_EQ(rules->ZiplinesUsed, before + 1);
  EXPECT_TRUE(rules->HasVividAccomplishment(Name::Intern("ZipTop")));
}

// Without its end point a ride would have no target: the zipline refuses
// until the end point turns up, which it looks for every tick.
TEST_F(ZiplineTest, TheZiplineRefusesRidersUntilItsEndPointTurnsUp) {
  // Built without Line, which would create an end point and look it up straight away; here the
  // name matches no entity yet.
  Entity* top = Thing("ZipTop", vec3(0, 5, 0));
  auto* zipline = static_cast<CoZipline*>(top->AddComponentOfType(CoZipline::GetStaticType()));
  zipline->EndPointName = Name::Intern("LateEnd");
  Entity* hero = Hero(vec3(0, 0, 0));
  Step();
  EXPECT_FALSE(zipline->CanInteract(hero, 0.0f, false));
  // Interact has to refuse by itself, not just through CanInteract: the zipline stays idle and
  // takes no interactor.
  zipline->Interact(hero);
  EXPECT_EQ(ZiplineStateOf(zipline), "CoZipline::Idle");
  EXPECT_EQ(zipline->GetInteractor(), nullptr);
  Thing("LateEnd", vec3(5, 0, 0));
  // FindEndPoint is not called here, so this step's tick is what finds the new entity.
  Step();
  EXPECT_NE(zipline->GetEndPoint(), nullptr);
  EXPECT_TRUE(zipline->CanInteract(hero, 0.0f, false));
}

}  // namespace
