// Transport stations: the vehicle summoned, boarded in the mount cutscene,
// departing behind a fade, arriving at the next station and letting the
// heroes off; the data that leaves a station waiting or skipping.
#include "game/interaction/co_transport_station_volume.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstring>

#include "anim/blend/blend_node_control.h"
#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "anim/rig_builder.h"
#include "resource/handles/rs_handle.h"
#include "game/interaction/co_interaction.h"
#include "app/script/script_namespaces.h"
#include "object/script/script_binding_table.h"
#include "tests/anim/anim_test_rigs.h"
#include "tests/game/interaction/travel_test_world.h"

namespace {


// Fixture with two docks 100 units apart, a rig, and an arrival and a departure animation of 3 s
// each. Tests place their own stations and summon vehicles to them.
class StationTest : public traveltest::TravelWorld {
protected:
  void SetUp() override {
    TravelWorld::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here before the world is used.
    if (HasFatalFailure()) return;
    CoSkeleton::GetStaticType();
    InstallPoseHooks();
    // Only the Cart has a CoInteraction and can be boarded; the Crate stands for a vehicle that
    // cannot.
    DefinePrototypes(
        "Prototype Cart : BaseEntity { Add CoTransform { } Add CoInteraction { } }\n"
        "Prototype Crate : BaseEntity { Add CoTransform { } }\n");
    rig = RsRef<Rig>::FromRow(Rs_InstanceMgr::Get()->AddExternalInstance(RsTypeOf<Rig>::Descriptor(),
                                                                         BuildRig(animtest::BranchingLayout())));
    rig.AddRef();
    arrive = Anim(3.0f);
    depart = Anim(3.0f);
    Thing("Dock_A", vec3(0, 0, 0));
    Thing("Dock_B", vec3(100, 0, 0));
  }

  void TearDown() override {
    // The world goes first, so its skeletons are torn down while the pose hooks are still
    // installed.
    TravelWorld::TearDown();
    RemovePoseHooks();
  }

  // A clip-less animation of that length.
  static RsRef<AnimResource> Anim(f32 length) {
    void* block = MemAlloc(sizeof(AnimResource), 16, kMEMTAG_AnimData);
    auto* resource = new (block) AnimResource();
    resource->playLength = length;
    // The length must not be zero, since its inverse is stored beside it.
    resource->inverseLength = 1.0f / length;
    resource->tables = static_cast<u8*>(MemAlloc(AnimResource::MorphTableOffset(0) + 16, 16, kMEMTAG_AnimData));
    // The tables are raw memory with no clip data, so the whole block is cleared to make every
    // entry read as zero.
    std::memset(resource->tables, 0, AnimResource::MorphTableOffset(0) + 16);
    const RsRef<AnimResource> anim = RsRef<AnimResource>::FromRow(
        Rs_InstanceMgr::Get()->AddExternalInstance(RsTypeOf<AnimResource>::Descriptor(), resource));
    anim.AddRef();
    return anim;
  }

  // A station of half size 2 around `at`, docking at `dock`, going on to
  // `next`.
  CoTransportStationVolume* Station(const char* name, const vec3& at, const char* dock, const char* next,
                                    const char* vehicle = "Cart") {
    Entity* entity = Entity::Create(Name::Intern(name), Game(), GetKnownDomain(kKD_Debug));
    entity->SetName(Name::Intern(name));
    auto* station = static_cast<CoTransportStationVolume*>(
        entity->AddComponentOfType(CoTransportStationVolume::GetStaticType()));
    station->SetWorldPosition(at);
    station->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
    station->ArriveAnimLocator = Name::Intern(dock);
    station->NextStationName = Name::Intern(next);
    // A null `vehicle` leaves the prototype unset, which is how a test gets a station with nothing
    // to summon.
    if (vehicle != nullptr) station->TransportVehicleProto.Set(FindPrototypeByName(vehicle));
    station->ArriveAnim = arrive;
    // Takes whatever `arrive` and `depart` hold at this moment, so a test that wants another
    // length must replace them before it makes the station.
    station->DepartAnim = depart;
    return station;
  }
  // Calls the vehicle and gives it a skeleton (the test prototypes cannot
  // name a rig), then calls it again so that it animates.
  Entity* Summon(CoTransportStationVolume* station) {
    // The first call creates the vehicle, or gives none when the station cannot make one. Only the
    // second call finds a skeleton to animate and starts the arrival.
    station->CallTransport();
    Entity* vehicle = station->GetVehicle();
    if (vehicle == nullptr) return nullptr;
    if (vehicle->GetComponent<CoSkeleton>() == nullptr) {
      auto* skeleton = new CoSkeleton();
      skeleton->Rig = rig;
      vehicle->AddComponent(skeleton);
    }
    station->CallTransport();
    return vehicle;
  }
  // Live carts of the game world.
  u32 Carts() {
    // Found through their CoInteraction, then narrowed by prototype name. Carts already queued for
    // deletion are left out, as they can stay in the world until a later step.
    u32 count = 0;
    Array<Component*> interactions;
    Game()->GetComponentsOfType(CoInteraction::GetStaticType(), interactions);
    for (Component* c : interactions)
      if (c->GetOwner() != nullptr && !c->GetOwner()->IsDeleteQueued() &&
          c->GetOwner()->GetPrototypeName() == Name::Intern("Cart"))
        ++count;
    return count;
  }
  // Steps until the condition holds; the steps taken, or -1.
  template <class F>
  int StepUntil(F done, int limit = 300) {
    // The condition is tested after each step, so success returns at least 1 and callers can
    // assert a result above 0. The default limit of 300 steps of 1/30 s is 10 s.
    for (int i = 1; i <= limit; ++i) {
      Step();
      if (done()) return i;
    }
    return -1;
  }
  // The vehicle must have a CoInteraction, so this is for Carts, not Crates.
  static bool Boardable(Entity* vehicle) { return !vehicle->GetComponent<CoInteraction>()->DisableInteraction; }

  RsRef<Rig> rig;
  RsRef<AnimResource> arrive;
  RsRef<AnimResource> depart;
};

TEST_F(StationTest, EnteringAStationSummonsTheOneVehicleThereAndClearsEveryOtherStation) {
  CoTransportStationVolume* a = Station("Station_A", vec3(0, 0, 0), "Dock_A", "Station_B");
  CoTransportStationVolume* b = Station("Station_B", vec3(100, 0, 0), "Dock_B", "Station_A");
  Entity* hero = Hero(vec3(50, 0, 0));
  // Lets the stations run while the hero is 50 units from both, so that the move below counts as
  // an entry.
  Step(3);
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  Step();
  Entity* first = a->GetVehicle();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(Boardable(first));
  EXPECT_EQ(Carts(), 1u);
  // Calling the transport to one station clears the other, which keeps a single cart on the line.
  b->CallTransport();
  Step();
  EXPECT_EQ(a->GetVehicle(), nullptr);
  ASSERT_NE(b->GetVehicle(), nullptr);
  EXPECT_TRUE(Near(At(b->GetVehicle()), vec3(100, 0, 0)));
  EXPECT_EQ(Carts(), 1u);
}

TEST_F(StationTest, TheArrivalPlaysOnceAndLeavesTheVehicleWaitingBoardableOnlyWhileTheStationIsActive) {
  CoTransportStationVolume* a = Station("Station_A", vec3(0, 0, 0), "Dock_A", "Station_B");
  Station("Station_B", vec3(100, 0, 0), "Dock_B", "Station_A");
  Entity* vehicle = Summon(a);
  ASSERT_NE(vehicle, nullptr);
  ASSERT_NE(a->GetVehicleAnim(), nullptr);
  BlendNode_Control* arrival = a->GetVehicleAnim();
  // 30 steps are 1 s of the 3 s arrival, so the vehicle is still moving when the hero appears.
  Step(30);
  // Entering while the vehicle animates does not restart it.
  Entity* hero = Hero(vec3(0, 0, 0));
  Step(2);
  EXPECT_EQ(a->GetVehicleAnim(), arrival);
  // After 32 steps the time is a little over 1 s. An arrival started over would be near zero,
  // which the pointer comparison alone would miss if the control were reused.
  EXPECT_GT(arrival->time, 0.9f);
  a->SetActive(false);
  // The arrival finishes and the vehicle waits even at an inactive station; only boarding is held
  // back. Activating then opens it at once, without a step.
  ASSERT_GT(StepUntil([&] { return a->GetTransportWaiting(); }), 0);
  EXPECT_FALSE(Boardable(vehicle));
  a->SetActive(true);
  EXPECT_TRUE(Boardable(vehicle));
  (void)hero;
}

TEST_F(StationTest, WaitingSetTrueShowsTheVehicleAtItsEndPoseBoardableAtTheNextUpdate) {
  CoTransportStationVolume* a = Station("Station_A", vec3(0, 0, 0), "Dock_A", "Station_B");
  Summon(a);
  a->ClearStation();
  Step();
  Entity* vehicle = Summon(a);
  ASSERT_NE(vehicle, nullptr);
  a->ClearStation();
  // A fresh vehicle with a skeleton, then the flag.
  vehicle = Summon(a);
  a->SetTransportWaiting(true);
  ASSERT_NE(a->GetVehicleAnim(), nullptr);
  // The arrival is put straight at its end, the full 3 s, but the waiting flag still reads false
  // until the next update sees the finished animation.
  EXPECT_EQ(a->GetVehicleAnim()->time, 3.0f);
  EXPECT_FALSE(a->GetTransportWaiting());
  Step();
  EXPECT_TRUE(a->GetTransportWaiting());
  EXPECT_TRUE(Boardable(vehicle));
}

struct RideCase {
  f32 departLength;
  f32 departDuration;
  f32 departAt;   // seconds of departure animation before the vehicle leaves
  f32 fadeDelay;  // the fade's delay when the departure starts
};

class StationRide : public StationTest, public ::testing::WithParamInterface<RideCase> {};

TEST_P(StationRide, TheHeroesBoardRideToTheNextStationAndGetOff) {
  const RideCase c = GetParam();
  // Replaced before the stations are made, because Station copies the reference.
  depart = Anim(c.departLength);
  CoTransportStationVolume* a = Station("Station_A", vec3(0, 0, 0), "Dock_A", "Station_B");
  CoTransportStationVolume* b = Station("Station_B", vec3(100, 0, 0), "Dock_B", "Station_A");
  a->DepartDuration = c.departDuration;
  a->MountCutscene = CutsceneResource("Mount");
  b->DismountCutscene = CutsceneResource("Dismount");
  Entity* hero = Hero(vec3(1, 0, 0));
  Entity* goat = Companion("Goat", vec3(-1, 0, 0));
  Entity* vehicle = Summon(a);
  ASSERT_NE(vehicle, nullptr);
  ASSERT_GT(StepUntil([&] { return a->GetTransportWaiting(); }), 0);
  const quat heading = quat::FromEulerDegrees(Euler(0, 30, 0));
  hero->GetComponent<CoTransform>()->SetWorldRotation(heading);

  // The departure begins inside this call, so the checks that follow need no step.
  vehicle->GetComponent<CoInteraction>()->Interact(hero);
  ASSERT_TRUE(a->IsDeparting());
  CutsceneRef* mount = a->GetCurrentCutscene();
  ASSERT_NE(mount, nullptr);
  // Riders are bound by number, the hero first and the companion second; with two riders the third
  // name must be absent, not bound to null.
  EXPECT_EQ(mount->GetPlayCopy()->namedActors.Find(Name::Intern("$Heroes")), hero);
  EXPECT_EQ(mount->GetPlayCopy()->namedActors.Find(Name::Intern("$Heroes2")), goat);
  EXPECT_FALSE(mount->GetPlayCopy()->namedActors.Contains(Name::Intern("$Heroes3")));
  EXPECT_EQ(mount->GetPlayCopy()->hiddenTypes.Count(), 0u);
  EXPECT_TRUE(mount->GetPlayCopy()->CutsceneMode);
  EXPECT_FALSE(Boardable(vehicle));
  // The riders are attached to the vehicle once the mount cutscene ends, so from here they travel
  // with it.
  FinishCutscenes();
  EXPECT_NE(hero->GetComponent<CoTransform>()->GetParent(), nullptr);
  EXPECT_NE(goat->GetComponent<CoTransform>()->GetParent(), nullptr);

  // The departure animation and the fade to black start with this update, not when the cutscene
  // ends.
  Step();
  ASSERT_NE(a->GetVehicleAnim(), nullptr);
  EXPECT_NEAR(Fade().GetHold(), c.fadeDelay, 0.05f);
  EXPECT_TRUE(Fade().IsFadeOn());
  // The very same vehicle is handed to the next station. The step above already counts towards the
  // departure, hence the + 1 below: leaving at 2.0 s means 60 steps, about 59 of them taken here.
  const int departSteps = StepUntil([&] { return b->GetVehicle() == vehicle; });
  ASSERT_GT(departSteps, 0);
  // The station sees the animation time of the step before.
  EXPECT_NEAR((departSteps + 1) / 30.0f, c.departAt, 2.5f / 30.0f);
  EXPECT_EQ(a->GetVehicle(), nullptr);
  EXPECT_EQ(Carts(), 1u);
  // The next station plays the last 2 s of its arrival and fades in.
  ASSERT_NE(b->GetVehicleAnim(), nullptr);
  // The arrival lasts 3 s and only its last 2 s are played, so it starts at 3 - 2 = 1 s.
  EXPECT_NEAR(b->GetVehicleAnim()->time, 1.0f, 0.05f);
  EXPECT_FALSE(Fade().IsFadeOn());
  EXPECT_GE(Fade().GetHold(), 1.0f / 15.0f - 1e-3f);
  EXPECT_TRUE(Near(At(vehicle), vec3(100, 0, 0)));

  ASSERT_GT(StepUntil([&] { return b->GetCurrentCutscene() != nullptr; }), 0);
  EXPECT_EQ(b->GetCurrentCutscene()->GetName(), Name::Intern("Dismount"));
  FinishCutscenes();
  Step();
  // The heroes are let go only after the dismount cutscene has ended and the station has updated
  // once.
  EXPECT_EQ(hero->GetComponent<CoTransform>()->GetParent(), nullptr);
  EXPECT_EQ(goat->GetComponent<CoTransform>()->GetParent(), nullptr);
  EXPECT_FALSE(b->IsArriving());
  // The ride must release its interactor, or the cart would still count as taken at the new
  // station.
  EXPECT_EQ(vehicle->GetComponent<CoInteraction>()->GetInteractor(), nullptr);
  // At most three steps: the arrival is over, so the vehicle should be waiting almost at once.
  ASSERT_GT(StepUntil([&] { return b->GetTransportWaiting(); }, 3), 0);
  EXPECT_TRUE(Boardable(vehicle));
}

// The first case is limited by the duration, the second by a departure animation shorter than the
// duration.
INSTANTIATE_TEST_SUITE_P(Durations, StationRide,
                         ::testing::Values(RideCase{3.0f, 2.0f, 2.0f, 1.0f}, RideCase{1.5f, 2.0f, 1.5f, 0.5f},
                                           // A cut-off the 1/30 s steps never hit still departs.
                                           RideCase{3.0f, 1.01f, 1.01f, 0.01f}));

// Data that cannot make a usable line: the station waits or skips, and
// nothing breaks.
TEST_F(StationTest, StationsWithMissingPiecesSkipWhatTheyCannotDo) {
  // One incomplete station setup; `spawns` says whether a vehicle should still appear.
  struct Case {
    const char* what;
    const char* vehicle;  // prototype, null for none
    const char* dock;
    bool spawns;
  };
  const Case cases[] = {
      {"no vehicle prototype", nullptr, "Dock_A", false},
      {"a vehicle nobody can board", "Crate", "Dock_A", false},
      {"no locator", "Cart", "Nowhere", true},
      {"an unset locator", "Cart", "", true},
  };
  for (const Case& c : cases) {
    CoTransportStationVolume* s = Station("Lonely", vec3(0, 0, 0), c.dock, "", c.vehicle);
    s->CallTransport();
    // Asked for even where there is no vehicle, or one without a skeleton to pose; neither may
    // break the steps that follow.
    s->SetTransportWaiting(true);
    Step(3);
    EXPECT_EQ(s->GetVehicle() != nullptr, c.spawns) << c.what;
    if (Entity* vehicle = s->GetVehicle()) {
      // Dock_A and the station itself are both at the origin, so this position is right with or
      // without a usable locator.
      EXPECT_TRUE(Near(At(vehicle), vec3(0, 0, 0))) << c.what;
      // No next station: interacting does not start a ride.
      vehicle->GetComponent<CoInteraction>()->Interact(Hero(vec3(0, 0, 0)));
      EXPECT_FALSE(s->IsDeparting()) << c.what;
    }
    // The vehicle is cleared before its station is deleted, and the step lets the deletions
    // happen, so that the next case starts empty and no cart is left at the end.
    s->ClearStation();
    s->GetOwner()->QueueDelete();
    Step();
  }
  EXPECT_EQ(Carts(), 0u);
}

TEST_F(StationTest, MoveTransportToStationSummonsForOneStationEntityAndIgnoresAnythingElse) {
  RegisterTravelScriptFunctions();
  CoTransportStationVolume* a = Station("Station_A", vec3(0, 0, 0), "Dock_A", "Station_B");
  lua_State* state = luaL_newstate();
  // The bindings are applied to this state only, after the travel functions have been registered
  // with them.
  RegisterScriptTable(state, g_gameScriptBindings);
  // Entities reach Lua as light userdata: plain pointers that Lua does not own, so closing the
  // state leaves them alone.
  lua_pushlightuserdata(state, a->GetOwner());
  lua_setglobal(state, "station");
  lua_pushlightuserdata(state, Thing("Rock", vec3(0, 0, 0)));
  lua_setglobal(state, "rock");
  const char* ignored[] = {"game.MoveTransportToStation()", "game.MoveTransportToStation(station, 1)",
                           "game.MoveTransportToStation(rock)", "game.MoveTransportToStation('Nowhere')",
                           "game.MoveTransportToStation(nil)", "game.MoveTransportToStation({})"};
  // Wrong calls must be ignored, not raised as Lua errors, so each returns 0 and summons nothing.
  // They cover a missing, surplus, nil or table argument, an entity that is no station, and an
  // unknown name.
  for (const char* call : ignored) {
    EXPECT_EQ(luaL_dostring(state, call), 0) << call;
    EXPECT_EQ(a->GetVehicle(), nullptr) << call;
  }
  EXPECT_EQ(luaL_dostring(state, "game.MoveTransportToStation(station)"), 0);
  EXPECT_NE(a->GetVehicle(), nullptr);
  // The station named: the same.
  a->ClearStation();
  // The station was cleared just before, so a vehicle found afterwards can only come from this
  // call by name.
  EXPECT_EQ(luaL_dostring(state, "game.MoveTransportToStation('Station_A')"), 0);
  EXPECT_NE(a->GetVehicle(), nullptr);
  lua_close(state);
}

}  // namespace
