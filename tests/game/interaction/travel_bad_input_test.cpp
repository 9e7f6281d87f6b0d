// Zipline, teleport and station data that is incomplete: unset names,
// missing locators and end points, prototypes without the components the
// pieces need. Each piece waits or skips; nothing breaks.
#include <gtest/gtest.h>

#include <string>

#include "game/interaction/co_interaction.h"
#include "game/interaction/co_teleport_volume.h"
#include "game/interaction/co_transport_station_volume.h"
#include "game/interaction/co_zipline.h"
#include "game/player/outfit/co_outfit.h"
#include "tests/game/interaction/travel_test_world.h"

namespace {


// The fixtures declare these helpers protected, while the table's cases are lambdas outside the
// class. The using-declarations make them public here, so a case can reach them through a
// TravelBadInput reference. A new case that needs another fixture helper has to have it listed
// here as well.
class TravelBadInput : public traveltest::TravelWorld {
public:
  // What the table's cases use.
  using TravelWorld::At;
  using TravelWorld::Companion;
  using TravelWorld::CutsceneResource;
  using TravelWorld::Hero;
  using TravelWorld::Near;
  using WispRulesFixture::DefinePrototypes;
  using WorldObjectFixture::Game;
  using WorldObjectFixture::Step;
  using WorldObjectFixture::Thing;

  // Unlike Thing, this adds no CoTransform of its own: the entity gets the one component C and is
  // placed through it. C therefore has to offer SetWorldPosition itself, as the two volume types
  // used below do.
  template <class C>
  C* Piece(const char* name, const vec3& at) {
    Entity* entity = Entity::Create(Name::Intern(name), Game(), GetKnownDomain(kKD_Debug));
    entity->SetName(Name::Intern(name));
    auto* piece = static_cast<C*>(entity->AddComponentOfType(C::GetStaticType()));
    piece->SetWorldPosition(at);
    return piece;
  }
  // The end point is stored by name and not looked up here, so a case may name an entity that does
  // not exist, or create the end before or after the zipline.
  CoZipline* Zipline(const char* endPoint) {
    Entity* top = Thing("ZipTop", vec3(0, 0, 0));
    auto* zipline = static_cast<CoZipline*>(top->AddComponentOfType(CoZipline::GetStaticType()));
    zipline->EndPointName = Name::Intern(endPoint);
    return zipline;
  }
  // The costume is written straight into CoOutfit, with no inventory record behind it.
  // GetComponent cannot come back null here, because the TravelHero prototype adds a CoOutfit.
  Entity* Pirate(const vec3& at) {
    Entity* hero = Hero(at);
    hero->GetComponent<CoOutfit>()->CostumeAlias = Name::Intern("Zuzirez_Pirate");
    return hero;
  }
};

struct BadTravelCase {
  // Printed when the case fails. Since run folds all its checks into one bool, this sentence is
  // the failure's whole explanation.
  const char* what;
  // A plain function pointer, so the lambdas can capture nothing; whatever a case needs has to
  // come through the fixture argument.
  bool (*run)(TravelBadInput&);  // true when the piece behaved
};

// One fresh game per case.
class TravelBadInputCase : public TravelBadInput, public ::testing::WithParamInterface<BadTravelCase> {};

TEST_P(TravelBadInputCase, WaitsOrSkipsWithoutBreaking) {
  EXPECT_TRUE(GetParam().run(*this)) << GetParam().what;
}

const BadTravelCase kBadTravelCases[] = {
      {"zipline without an end-point name refuses riders",
       [](TravelBadInput& t) {
         CoZipline* zipline = t.Zipline("");
         Entity* hero = t.Pirate(vec3(0, 0, 0));
         t.Step(2);
         // Interact is called without asking CanInteract first, so the refusal has to come from
         // Interact itself: no interactor is kept and the state stays Idle.
         zipline->Interact(hero);
         return zipline->GetInteractor() == nullptr && traveltest::TravelStateOf(zipline) == "CoZipline::Idle";
       }},
      {"zipline whose end point is named but absent refuses riders",
       [](TravelBadInput& t) {
         CoZipline* zipline = t.Zipline("NoSuchEnd");
         Entity* hero = t.Pirate(vec3(0, 0, 0));
         t.Step(2);
         return !zipline->CanInteract(hero, 0.0f, false);
       }},
      {"zipline whose end point goes mid-ride lets the started rides end",
       [](TravelBadInput& t) {
         Entity* end = t.Thing("ZipEnd", vec3(10, 0, 0));
         CoZipline* zipline = t.Zipline("ZipEnd");
         // No game step has run since the two ends were created and Interact follows before the
         // first one, so the end point is looked up by hand here.
         zipline->FindEndPoint();
         Entity* hero = t.Pirate(vec3(0, 0, 0));
         Entity* goat = t.Companion("Goat", vec3(-1, 0, 0));
         zipline->Interact(hero);
         t.Step(2);
         // The deletion is queued two steps after Interact, so the end point goes while the ride
         // is under way and the steps below have to cope with its absence.
         end->QueueDelete();
         // Stops at the first step that finds the zipline idle. The limit of 300 steps turns a
         // ride that never ends into a failed check instead of a hang.
         for (int i = 0; i < 300 && traveltest::TravelStateOf(zipline) != "CoZipline::Idle"; ++i) t.Step();
         // Idle alone is not enough: the goat must also stand where it was spawned, and its
         // controller must not be left in the do-nothing state.
         return traveltest::TravelStateOf(zipline) == "CoZipline::Idle" && t.Near(t.At(goat), vec3(-1, 0, 0)) &&
                traveltest::TravelStateOf(goat->GetComponent<CoControllerAI>()) != "CoControllerAI::AIDoNothing";
       }},
      {"teleport volume without a locator name moves nobody",
       [](TravelBadInput& t) {
         auto* volume = t.Piece<CoTeleportVolume>("Portal", vec3(0, 0, 0));
         volume->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
         Entity* hero = t.Hero(vec3(10, 0, 0));
         t.Step(3);
         // The hero spent three steps at x = 10, outside the box that reaches from -2 to 2, and is
         // now put at its centre. The volume thus meets a player who enters, not one who was
         // inside from the start.
         hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
         t.Step(2);
         return t.Near(t.At(hero), vec3(0, 0, 0));
       }},
      {"teleport volume whose locator has no transform moves nobody",
       [](TravelBadInput& t) {
         // Created without Thing, which would add a CoTransform. The name can be found, but the
         // entity has no position to send anyone to.
         Entity* bare = Entity::Create(Name::Intern("Bare"), t.Game(), GetKnownDomain(kKD_Debug));
         bare->SetName(Name::Intern("Bare"));
         auto* volume = t.Piece<CoTeleportVolume>("Portal", vec3(0, 0, 0));
         volume->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
         volume->LocatorName = Name::Intern("Bare");
         // With an enter cutscene set, the volume has something to play before it moves anyone, so
         // the case checks for the Idle state as well as for the hero's position.
         volume->EnterCutscene = t.CutsceneResource("PortalIn");
         Entity* hero = t.Hero(vec3(10, 0, 0));
         t.Step(3);
         hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
         t.Step(2);
         return t.Near(t.At(hero), vec3(0, 0, 0)) && traveltest::TravelStateOf(volume) == "CoTeleportVolume::Idle";
       }},
      {"station without a vehicle prototype summons nothing",
       [](TravelBadInput& t) {
         auto* station = t.Piece<CoTransportStationVolume>("Station_A", vec3(0, 0, 0));
         station->CallTransport();
         station->SetTransportWaiting(true);
         t.Step(3);
         return station->GetVehicle() == nullptr;
       }},
      {"station whose vehicle cannot be boarded summons nothing",
       [](TravelBadInput& t) {
         // Boulder differs from the Wagon of the next case in one thing: it has no CoInteraction.
         // The prototype is found, yet no vehicle may come of it.
         t.DefinePrototypes("Prototype Boulder : BaseEntity { Add CoTransform { } }\n");
         auto* station = t.Piece<CoTransportStationVolume>("Station_A", vec3(0, 0, 0));
         station->TransportVehicleProto.Set(FindPrototypeByName("Boulder"));
         station->CallTransport();
         t.Step(3);
         return station->GetVehicle() == nullptr;
       }},
      {"station whose vehicle is deleted goes idle",
       [](TravelBadInput& t) {
         t.DefinePrototypes("Prototype Wagon : BaseEntity { Add CoTransform { } Add CoInteraction { } }\n");
         auto* station = t.Piece<CoTransportStationVolume>("Station_A", vec3(0, 0, 0));
         station->TransportVehicleProto.Set(FindPrototypeByName("Wagon"));
         station->CallTransport();
         Entity* vehicle = station->GetVehicle();
         // The vehicle is expected as soon as CallTransport returns, with no step between. A null
         // one fails the case here, before it is dereferenced; the ASSERT macros return void and
         // so cannot be used in a lambda that returns bool.
         if (vehicle == nullptr) return false;
         vehicle->QueueDelete();
         t.Step(3);
         return station->GetVehicle() == nullptr && !station->GetTransportWaiting();
       }},
};

// Tests are numbered by their row, from 0, so a row inserted in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(Data, TravelBadInputCase, ::testing::ValuesIn(kBadTravelCases));

}  // namespace
