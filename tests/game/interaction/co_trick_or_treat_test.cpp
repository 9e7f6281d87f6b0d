/*
 * Runs trick-or-treat doors through whole visits: the door decides whether to accept the
 * interactor, picks one of its cutscenes, hands it actors and an origin, and returns to Idle with
 * one message when the cutscene ends. The fixture supplies two short cutscenes, a few prototypes
 * and a hero in costume, and each test changes one of these conditions. A cutscene is available
 * only after a step has followed Interact, so the tests step once before reading it or waiting for
 * its end. Frame skips are counted against a value taken in SetUp.
 */
#include "game/interaction/co_trick_or_treat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/math/quat.h"
#include "core/random/random.h"
#include "cutscene/cutscene.h"
#include "effects/co_render_mesh.h"
#include "game/interaction/interaction_frame_skip.h"
#include "game/player/outfit/co_outfit.h"
#include "nav/co_navigation.h"
#include "object/reflection/attribute.h"
#include "render/scene/scene_graph.h"
#include "tests/game/interaction/world_object_fixture.h"
#include "tests/game/half_second_cutscene.h"


namespace {

using worldobjecttest::WorldObjectFixture;

// The skip counter is not reset between tests, so the tests look at the difference from this
// starting value.
unsigned g_skipsAtStart = 0;

class TrickOrTreatTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    if (HasFatalFailure()) return;
    UseAllAchievements();
    RegisterCutsceneType();
    // The results are not used. The calls are made so that the component types are known before
    // the prototype text below refers to them by name.
    CoRenderMesh::GetStaticType();
    CoOutfit::GetStaticType();
    CoNavigation::GetStaticType();
    for (const char* name : {"Knock", "Treat"})
      resources->PutTextResource(std::string("Cutscenes/") + name + ".Ctsn", RsTypeOf<Cutscene>::Descriptor(),
                                 std::string("Cutscene{Name=") + name + ";" + kHalfSecond + "}");
    CutsceneManager::Create();
    ASSERT_NE(CreateSceneGraph(0), nullptr);
    g_skipsAtStart = GetInteractionFrameSkipCount();
    // TotNeighbourKid derives from TotNeighbour so that a lookup by the parent can be tested on a
    // derived entity. TotGhost is the companion prototype without CoOutfit.
    DefinePrototypes(
        "Prototype TotDoorHouse : BaseEntity { Add CoTransform { } }\n"
        "Prototype TotNeighbour : BaseEntity { Add CoTransform { } Add CoRenderMesh { } }\n"
        "Prototype TotNeighbourKid : TotNeighbour { }\n"
        "Prototype TotGoat : BaseEntity { Add CoTransform { } Add CoNavigation { } Add CoOutfit { } }\n"
        "Prototype TotGhost : BaseEntity { Add CoTransform { } Add CoNavigation { } }\n");
    hero = Player(vec3(10, 0, 10));
    heroOutfit = static_cast<CoOutfit*>(hero->AddComponentOfType(CoOutfit::GetStaticType()));
    // With a costume by default, the costume check passes unless a test clears the alias.
    heroOutfit->CostumeAlias = Name::Intern("Zuzirez_Robot");
  }
  void TearDown() override {
    WorldObjectFixture::TearDown();
  }

  // A door of the house prototype at (4, 0, 2) turned to yaw 90, with both
  // cutscenes.
  CoTrickOrTreat* Door(const char* name = "TotTestDoor") {
    Entity* entity = Spawn("TotDoorHouse", vec3(4, 0, 2));
    entity->SetName(Name::Intern(name));
    entity->GetComponent<CoTransform>()->SetWorldRotation(quat::FromEulerDegrees(Euler(0, 90, 0)));
    auto* door = static_cast<CoTrickOrTreat*>(CoTrickOrTreat::GetStaticType()->CreateObject());
    door->AllowEnemy = true;
    // The order counts: index 0 is Knock and index 1 is Treat, and the test of the random pick
    // compares against the door's list by index.
    door->TrickOrTreatCutscenes.PushBack(Cutscene::FindByName("Cutscenes/Knock"));
    door->TrickOrTreatCutscenes.PushBack(Cutscene::FindByName("Cutscenes/Treat"));
    entity->AddComponent(door);
    return door;
  }
  void FinishCutscenes() {
    // The loop ends at once if nothing is playing, so a caller has to step once after Interact.
    // The limit of 60 steps, about two seconds, keeps a cutscene that never ends from hanging the
    // test.
    for (int i = 0; i < 60 && CutsceneManager::IsCutscenePlaying(); ++i) Step();
  }
  static std::string State(CoTrickOrTreat* door) { return door->GetStateName().Text(); }

  Entity* hero = nullptr;
  CoOutfit* heroOutfit = nullptr;
};

TEST_F(TrickOrTreatTest, TheDoorsDefaultsAndAttributes) {
  CoTrickOrTreat* door = Door();
  EXPECT_FALSE(door->KickOutDuringCS);
  EXPECT_TRUE(door->CameraFraming);
  EXPECT_TRUE(door->bPerformOutfitCheck);
  EXPECT_EQ(State(door), "CoTrickOrTreat::Idle");
  const Array<Attribute*>* own = CoTrickOrTreat::GetAttributes();
  const Array<Attribute*>* base = CoInteraction::GetAttributes();
  // As the list includes the inherited attributes, only the difference of three belongs to the
  // door. KickOutDuringCS and CameraFraming are checked above but are not among the three.
  ASSERT_EQ(own->Count(), base->Count() + 3);
  for (const char* name : {"TrickOrTreatCutscenes", "SupportingActors", "bPerformOutfitCheck"}) {
    bool found = false;
    for (const Attribute* attribute : *own) found = found || attribute->Name == Name::Intern(name);
    EXPECT_TRUE(found) << name;
  }
}

TEST_F(TrickOrTreatTest, HitsRecordedDoorsAndDoorsWithoutCutscenesAreRefused) {
  CoTrickOrTreat* door = Door();
  EXPECT_TRUE(door->CanInteract(hero, 1.0f, false));
  EXPECT_FALSE(door->CanInteract(hero, 1.0f, true)) << "a hit";
  EXPECT_FALSE(door->CanInteract(hero, 100.0f, false)) << "too far";
  // The record is looked up under the owner's name. The same call was accepted at the top of the
  // test, so the record is the one thing that changed the answer.
  rules->AddVividAccomplishment(door->GetOwner()->GetName());
  EXPECT_FALSE(door->CanInteract(hero, 1.0f, false)) << "a quest accomplishment";
  CoTrickOrTreat* empty = Door("TotEmptyDoor");
  // Emptied after the door was attached, which shows that the list is read at the time of the
  // question.
  empty->TrickOrTreatCutscenes.SetCount(0);
  EXPECT_FALSE(empty->CanInteract(hero, 1.0f, false)) << "nothing to pick from";
}

// Who may trick-or-treat: the player in costume and every live companion
// in costume, unless the door does not check.
TEST_F(TrickOrTreatTest, TheCostumeCheckAsksThePlayerAndEveryLiveCompanion) {
  struct Case {
    const char* what;
    bool check;
    bool heroCostume;
    const char* companion;  // a prototype, null: none
    bool spawnCompanion;
    bool companionCostume;
    bool nonPlayer;  // an interactor without a player controller
    bool starts;
  };
  const Case cases[] = {
      {"player in costume", true, true, nullptr, false, false, false, true},
      {"player without costume", true, false, nullptr, false, false, false, false},
      {"no check", false, false, nullptr, false, false, false, true},
      {"companion slot without an entity", true, true, "TotGhost", false, false, false, true},
      {"live companion without costume", true, true, "TotGoat", true, false, false, false},
      {"live companion in costume", true, true, "TotGoat", true, true, false, true},
      {"a non-player passes", true, false, nullptr, false, false, true, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a new door with its own name, so no state of an earlier visit carries over.
    CoTrickOrTreat* door = Door(("TotCheckDoor" + std::to_string(index++)).c_str());
    door->bPerformOutfitCheck = c.check;
    heroOutfit->CostumeAlias = c.heroCostume ? Name::Intern("Zuzirez_Robot") : Name();
    // Both lists must be emptied, or a companion from the case before would still be asked for its
    // costume.
    rules->Companions.SetCount(0);
    rules->CompanionEntities.SetCount(0);
    Entity* companion = nullptr;
    if (c.companion != nullptr) {
      // The slot is filled by prototype name and the entity is spawned separately. Leaving out the
      // spawn gives a slot with nobody behind it, which must not block the visit.
      rules->AddCompanion(Name::Intern(c.companion));
      if (c.spawnCompanion) companion = Spawn(c.companion, vec3(30, 0, 30));
      if (companion != nullptr && c.companionCostume)
        companion->GetComponent<CoOutfit>()->CostumeAlias = Name::Intern("Zuzirez_Cat");
    }
    Entity* who = c.nonPlayer ? Thing("TotVisitor", vec3(4, 0, 3)) : hero;
    worldobjecttest::g_delivered.clear();
    door->Interact(who);
    // Comparing with the expected flag tests both directions: a refused visit must leave the door
    // out of PlayCutscene and without an interactor.
    EXPECT_EQ(State(door) == "CoTrickOrTreat::PlayCutscene", c.starts);
    EXPECT_EQ(door->GetInteractor() == who, c.starts);
    if (!c.starts) {
      Step(2);
      EXPECT_TRUE(TakeDelivered("DoneTrickOrTreatMessage").empty()) << "a refused visit tells nobody";
    } else {
      Step();
      FinishCutscenes();
      Step(2);
      EXPECT_EQ(TakeDelivered("DoneTrickOrTreatMessage").size(), 1u);
    }
    // Removed so that the next case does not find an old TotGoat, perhaps without a costume, among
    // the live entities. The step at the end of the loop carries out the deletion.
    if (companion != nullptr) companion->QueueDelete();
    if (c.nonPlayer) who->QueueDelete();
    Step();
  }
}

TEST_F(TrickOrTreatTest, AVisitAlignsThePlayerPlaysAPickedCutsceneAndEndsWithOneMessageAndAFadeIn) {
  Entity* neighbour = Spawn("TotNeighbourKid", vec3(8, 0, 0));
  Entity* hidden = Spawn("TotNeighbour", vec3(9, 0, 0));
  // This one matches the prototype exactly but is on its way out, so the lookup has to pass over
  // it and settle on the derived neighbour.
  hidden->QueueDelete();
  CoTrickOrTreat* door = Door();
  // One variable is reused for three entries: a prototype with a live entity, a prototype nobody
  // has, and a valid prototype without an actor name.
  SupportingActorData actor;
  actor.SupportingActorName = Name::Intern("Neighbour");
  actor.SupportingActorPrototype = Name::Intern("TotNeighbour");
  door->SupportingActors.PushBack(actor);
  actor.SupportingActorName = Name::Intern("Stranger");
  actor.SupportingActorPrototype = Name::Intern("TotNobodyLikeThis");
  door->SupportingActors.PushBack(actor);
  actor.SupportingActorName = Name();
  actor.SupportingActorPrototype = Name::Intern("TotNeighbour");
  door->SupportingActors.PushBack(actor);

  GlobalRandom(0).Init(1234);
  // A copy of the freshly seeded generator, so drawing from it predicts the door's choice without
  // advancing the global one. The remainder by 2 matches the two cutscenes of the door.
  Random expected = GlobalRandom(0);
  const u32 pick = expected.Next() % 2;
  door->Interact(hero);
  ASSERT_EQ(State(door), "CoTrickOrTreat::PlayCutscene");
  Step();
  CutsceneRef* cutscene = door->GetCurrentCutscene();
  ASSERT_NE(cutscene, nullptr);
  EXPECT_EQ(cutscene->GetResource(), door->TrickOrTreatCutscenes[pick]) << "the global generator's pick";
  // The copy has drawn once, so equal indices mean that the door also drew exactly once. An extra
  // draw would shift every later random choice in the game.
  EXPECT_EQ(GlobalRandom(0).GetIndex(), expected.GetIndex()) << "one draw";
  EXPECT_EQ(cutscene->GetPlayCopy()->namedActors.Find(Name::Intern("Neighbour")), neighbour)
      << "the first live rendered entity of the prototype or one derived from it";
  // Find gives null both for a missing key and for a key with a null entity. Contains is needed to
  // show that the actor is listed although nobody was found.
  EXPECT_TRUE(cutscene->GetPlayCopy()->namedActors.Contains(Name::Intern("Stranger")));
  EXPECT_EQ(cutscene->GetPlayCopy()->namedActors.Find(Name::Intern("Stranger")), nullptr);
  EXPECT_EQ(cutscene->GetPlayCopy()->namedActors.Count(), 2u) << "an entry without a name is skipped";
  // The cutscene's local zero must land on the door at (4, 0, 2), and its rotation must be the
  // door's yaw of 90, so that the scene plays where the house stands.
  EXPECT_NEAR(mat4::TransformPoint3(cutscene->GetPlayCopy()->origin, vec3(0, 0, 0)).x, 4.0f, 1e-4f);
  EXPECT_NEAR(mat4::TransformPoint3(cutscene->GetPlayCopy()->origin, vec3(0, 0, 0)).z, 2.0f, 1e-4f);
  EXPECT_NEAR(quat::ToEulerDegrees(cutscene->GetPlayCopy()->originRotation).y, 90.0f, 1e-3f);
  ASSERT_GT(cutscene->GetPlayCopy()->hiddenTypes.Count(), 0u);
  // The door's own prototype is the last type added, after whatever the list held before.
  EXPECT_EQ(cutscene->GetPlayCopy()->hiddenTypes[cutscene->GetPlayCopy()->hiddenTypes.Count() - 1], Name::Intern("TotDoorHouse"));
  EXPECT_TRUE(cutscene->GetPlayCopy()->CutsceneMode);
  EXPECT_TRUE(CutsceneManager::IsCutscenePlaying());

  // The player stands at the door's matrix applied to (0.729, 0, 0.511),
  // facing the door.
  Step(10);
  mat4 matrix;
  door->GetOwner()->GetComponent<CoTransform>()->GetWorldMatrix(matrix);
  const vec3 spot = mat4::TransformPoint3(matrix, CoTrickOrTreat::kApproachOffset);
  const vec3 at = hero->GetComponent<CoTransform>()->GetWorldPosition();
  EXPECT_NEAR(at.x, spot.x, 1e-3f);
  EXPECT_NEAR(at.z, spot.z, 1e-3f);
  const f32 yaw = quat::ToEulerDegrees(hero->GetComponent<CoTransform>()->GetWorldRotation()).y;
  // The door has yaw 90, so a player facing it has 90 + 180 = 270. The angle may come back as -90,
  // and the remainder maps that difference of -360 to 0.
  EXPECT_NEAR(std::fabs(std::remainder(yaw - 270.0f, 360.0f)), 0.0f, 1e-2f);

  worldobjecttest::g_delivered.clear();
  FinishCutscenes();
  EXPECT_EQ(GetInteractionFrameSkipCount() - g_skipsAtStart, 1u);
  EXPECT_EQ(State(door), "CoTrickOrTreat::Idle");
  EXPECT_EQ(door->GetInteractor(), nullptr);
  Step(3);
  EXPECT_EQ(TakeDelivered("DoneTrickOrTreatMessage"), std::vector<std::string>{"DoneTrickOrTreatMessage TotTestDoor"});
  SceneTargets& targets = SceneGraph::Get()->GetTargets();
  // The fade is prepared but not finished: alpha is still full, a hold remains, and the negative
  // rate is what will bring alpha down.
  EXPECT_EQ(targets.GetAlpha(), 1.0f);
  EXPECT_FALSE(targets.IsFadeOn());
  EXPECT_GE(targets.GetHold(), 0.1f);
  EXPECT_EQ(targets.GetRate(), -2.0f);
  EXPECT_TRUE(door->CanInteract(hero, 1.0f, false)) << "usable again until a script records it";
}

TEST_F(TrickOrTreatTest, ADoorDetachedDuringItsCutsceneStopsListeningAndReleasesThePlayer) {
  CoTrickOrTreat* door = Door();
  door->Interact(hero);
  Step();
  ASSERT_NE(door->GetCurrentCutscene(), nullptr);
  // Taken while the door is listening, so a drop of exactly one shows that it removed itself and
  // nobody else.
  const u32 listeners = CutsceneManager::Get()->GetListenerCount();
  Entity* owner = door->GetOwner();
  ASSERT_EQ(controller->GetInteractor(), owner) << "the player is bound to the door";
  // The door pointer must not be used after this call, which is why the owner was fetched before
  // it.
  owner->DestroyComponent(door);
  EXPECT_EQ(CutsceneManager::Get()->GetListenerCount(), listeners - 1);
  EXPECT_EQ(controller->GetInteractor(), nullptr) << "the visit ended with the door: the player is free";
  worldobjecttest::g_delivered.clear();
  // The cutscene plays on without the door. Reaching its end is what would call the door if it
  // were still registered.
  FinishCutscenes();
  Step(2);
  EXPECT_EQ(GetInteractionFrameSkipCount() - g_skipsAtStart, 0u) << "no done call reached the door";
  EXPECT_TRUE(TakeDelivered("DoneTrickOrTreatMessage").empty());
}

TEST_F(TrickOrTreatTest, AVisitorWhoGoesDuringTheCutsceneStillEndsTheVisitWithOneMessage) {
  CoTrickOrTreat* door = Door();
  Entity* visitor = Thing("TotLeavingVisitor", vec3(4, 0, 3));
  door->Interact(visitor);
  Step();
  ASSERT_NE(door->GetCurrentCutscene(), nullptr);
  visitor->QueueDelete();
  // The visitor is gone well before the half-second cutscene ends, so the door finishes the visit
  // with no interactor to refer to.
  Step();
  worldobjecttest::g_delivered.clear();
  FinishCutscenes();
  Step(2);
  EXPECT_EQ(State(door), "CoTrickOrTreat::Idle");
  EXPECT_EQ(door->GetInteractor(), nullptr);
  EXPECT_EQ(TakeDelivered("DoneTrickOrTreatMessage").size(), 1u);
}

}  // namespace
