/*
 * Follows a breakable prop through a hit: whether the hit is accepted, the delayed destruction and
 * candy drop, and the ways it can end. Props are spawned from prototype texts near a player at
 * (100, 0, 100), hit by CanInteract followed by Interact, and then carried on by world steps until
 * they stop reacting. Results are read from recorded rumbles, delivered messages, the candy in the
 * world and the rules' table of destroyed placements. TakeDelivered removes what it returns, so
 * each check sees only messages since the last one.
 */
#include "game/interaction/co_destructable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anim/resource/anim_resource.h"
#include "camera/camera_shake_data.h"
#include "effects/co_fade_out.h"
#include "game/interaction/co_candy_pickup.h"
#include "game/interaction/prop_choice_types.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "object/simulation/state_machine.h"
#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

struct PropRumble {
  Entity* entity;
  f32 low;
  f32 high;
  f32 duration;
  f32 priority;
};
// Global because the rumble starter is a plain function pointer and cannot carry a fixture with
// it. SetUp empties the list for each test.
std::vector<PropRumble> g_propRumbles;

void RecordPropRumble(Entity* entity, f32 low, f32 high, f32 duration, f32 priority) {
  g_propRumbles.push_back(PropRumble{entity, low, high, duration, priority});
}

class DestructableTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    // Stops here if the base SetUp failed, since the prototypes and the player need its world.
    if (HasFatalFailure()) return;
    // Comes before DefinePrototypes, whose texts name these component types.
    RegisterPropAndChoiceTypes();
    g_propRumbles.clear();
    SetRumbleStarter(&RecordPropRumble);
    // The pumpkin's data asks for an interaction distance of 5 on purpose: the first test shows
    // that the component replaces it with its own.
    DefinePrototypes(
        "Prototype PropTestCandy : BaseEntity { Add CoTransform { } Add CoCandyPickup { CandyAmount=3; } }\n"
        "Prototype PropTestPumpkin : BaseEntity { Add CoTransform { } "
        "Add CoDestructable { InteractionDistance=5; DroppingProtoNames=[PropTestCandy]; } }\n");
    hero = Player(vec3(100, 0, 100));
  }
  void TearDown() override {
    // Takes the recorder out again, so that rumbles started after this test do not end up in its
    // list.
    SetRumbleStarter(nullptr);
    WorldObjectFixture::TearDown();
  }

  // A pumpkin in front of the hitter (who faces +Z). By default it stands
  // on a ledge 5 units up, so that the candy it drops is out of the
  // player's reach and stays to be counted.
  CoDestructable* Pumpkin(Entity** entity = nullptr, const vec3& offset = vec3(0, 5, 1)) {
    Entity* prop = Spawn("PropTestPumpkin", vec3(100, 0, 100) + offset);
    if (entity != nullptr) *entity = prop;
    return prop != nullptr ? prop->GetComponent<CoDestructable>() : nullptr;
  }
  bool Hit(CoDestructable* prop) {
    // The squared distance is passed in as 1, so a prop on the 5-unit ledge is still within reach.
    // Interact is called only after CanInteract agrees, as the prop's rules on repeated hits are
    // checked there.
    if (!prop->CanInteract(hero, 1.0f, true)) return false;
    prop->Interact(hero);
    return true;
  }
  // Steps until the prop is out of React (at most `limit` steps); the
  // number of steps taken.
  int RunHit(CoDestructable* prop, int limit = 60) {
    int steps = 0;
    // A prop removed at the end of its hit goes with the step's deletions.
    EntityRef alive = EntityRef::FromEntity(prop->GetOwner());
    // The handle is tested first: once the entity is deleted, prop points to freed memory and
    // IsReacting must not be called on it.
    while (alive.Get() != nullptr && prop->IsReacting() && steps < limit) {
      Step();
      ++steps;
    }
    return steps;
  }
  u32 CandyCount() {
    Array<Component*> found;
    Game()->GetComponentsOfType(CoCandyPickup::GetStaticType(), found);
    return found.Count();
  }

  Entity* hero = nullptr;
};

TEST_F(DestructableTest, RecordDefaultsAndTheForcedHitDistance) {
  // The list is kept sorted for look-ups: each attribute is checked by name.
  const char* const own[] = {"DestructionAnims",  "DestructionAnimStart", "ProtoDropStart", "DestructionEffect",
                             "DestroySound",      "DroppingProtoNames",   "bDisableOnDestroy", "bFadeOnDestroy"};
  // Finding each name shows that it is registered, wherever sorting has placed it.
  for (const char* name : own) {
    Attribute* attribute = FindAttribute(Name::Intern(name), *CoDestructable::GetAttributes());
    ASSERT_NE(attribute, nullptr) << name;
    EXPECT_NE(attribute->Description, nullptr) << name;
  }
  EXPECT_NE(FindAttribute(Name::Intern("InteractionDistance"), *CoDestructable::GetAttributes()), nullptr);

  // Built without any prototype, so these are the values a prop has before its data is applied.
  CoDestructable fresh;
  EXPECT_TRUE(fresh.AllowEnemy);
  EXPECT_TRUE(fresh.Hittable);
  EXPECT_EQ(fresh.HUDAnimationName, Name::Intern("PailBash"));
  EXPECT_TRUE(fresh.bDisableOnDestroy);
  EXPECT_TRUE(fresh.bFadeOnDestroy);
  EXPECT_FLOAT_EQ(fresh.DestructionAnimStart, 0.2f);
  EXPECT_FLOAT_EQ(fresh.ProtoDropStart, 0.5f);
  EXPECT_EQ(fresh.DestructionAnims.Count(), 0u);

  CoDestructable* prop = Pumpkin();
  ASSERT_NE(prop, nullptr);
  EXPECT_FLOAT_EQ(prop->GetInteractionDistance(), 1.6f) << "the data's 5 is overridden";
  // The square is kept beside the distance and must follow the override: 1.6 · 1.6 = 2.56.
  EXPECT_FLOAT_EQ(prop->GetInteractionDistanceSquared(), 2.56f);
  EXPECT_STREQ(prop->GetStateName(), "CoDestructable::Idle");
}

TEST_F(DestructableTest, OnlyAHitFromInFrontWithinReachIsAccepted) {
  struct Case {
    const char* what;
    // Measured in the ground plane: 0 is straight ahead and 180 directly behind.
    f32 degrees;  // of the prop around the hitter, from its +Z
    f32 distanceSquared;
    bool byHit;
    bool expected;
  };
  const Case cases[] = {
      {"a hit straight ahead", 0.0f, 1.0f, true, true},
      {"the interact button", 0.0f, 1.0f, false, false},
      {"119 degrees off", 119.0f, 1.0f, true, true},
      {"121 degrees off", 121.0f, 1.0f, true, false},
      {"from behind", 180.0f, 1.0f, true, false},
      {"exactly at the hit distance", 0.0f, 2.56f, true, true},
      {"beyond the hit distance", 0.0f, 2.6f, true, false},
  };
  // The limit lies between 119 and 121 degrees to the side. The distance limit is inclusive, as
  // 2.56 passes and 2.6 does not.
  for (const Case& c : cases) {
    const f32 radians = c.degrees * 3.14159265f / 180.0f;
    // Sine goes to x and cosine to z, so 0 degrees gives (0, 0, 1), the way the player faces, and
    // 180 degrees gives (0, 0, -1). The prop is always 1 unit away; the distance under test is
    // passed separately.
    CoDestructable* prop = Pumpkin(nullptr, vec3(std::sin(radians), 0, std::cos(radians)));
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->CanInteract(hero, c.distanceSquared, c.byHit), c.expected) << c.what;
  }
}

TEST_F(DestructableTest, AHitSwingsRumblesDropsCandyOnceAndDestroysThePropForGood) {
  Entity* entity = nullptr;
  CoDestructable* prop = Pumpkin(&entity);
  ASSERT_NE(prop, nullptr);
  // The record of destroyed props is a list of placement ids for each level name, so both are set
  // before the hit.
  entity->SetPlacementId(42);
  rules->CurrentLevelName = String("PropTestLevel");
  ASSERT_TRUE(Hit(prop));
  EXPECT_TRUE(prop->IsReacting());
  EXPECT_EQ(controller->GetInteractor(), entity) << "the player is bound to the prop";
  EXPECT_FALSE(prop->CanInteract(hero, 1.0f, true)) << "no second hit while one runs";
  // The timer starts with the hit and not at its end, so the time spent reacting counts towards
  // the wait.
  EXPECT_FLOAT_EQ(prop->GetRehitTimer(), 0.5f);

  Step();
  EXPECT_EQ(controller->GetInteractor(), nullptr) << "no swing to wait for: released at once";
  EXPECT_TRUE(prop->IsReacting());

  // The destruction starts once 0.2 s have passed (the seventh step).
  Step(5);
  // Six steps have run since the hit, one short of the destruction, so there is neither rumble nor
  // candy yet.
  EXPECT_TRUE(g_propRumbles.empty());
  EXPECT_EQ(CandyCount(), 0u);
  Step();
  ASSERT_EQ(g_propRumbles.size(), 1u);
  EXPECT_EQ(g_propRumbles[0].entity, hero);
  EXPECT_FLOAT_EQ(g_propRumbles[0].low, 0.8f);
  EXPECT_FLOAT_EQ(g_propRumbles[0].high, 0.2f);
  EXPECT_FLOAT_EQ(g_propRumbles[0].duration, 0.2f);
  EXPECT_FLOAT_EQ(g_propRumbles[0].priority, 0.5f);
  // Without a destruction animation to wait for, the drop comes with it.
  EXPECT_EQ(CandyCount(), 1u);
  EXPECT_TRUE(prop->HasDropped());
  Array<Component*> candy;
  Game()->GetComponentsOfType(CoCandyPickup::GetStaticType(), candy);
  ASSERT_EQ(candy.Count(), 1u);
  // The amount of 3 is from the prototype text, which sets no collect distance.
  EXPECT_FLOAT_EQ(static_cast<CoCandyPickup*>(candy[0])->CollectDistance, 20.0f);
  EXPECT_EQ(static_cast<CoCandyPickup*>(candy[0])->CandyAmount, 3u);

  RunHit(prop);
  EXPECT_FALSE(prop->IsReacting());
  EXPECT_TRUE(prop->IsDestroyed());
  // Taking the message also removes it, so the empty result at the end of the test proves that no
  // second one was sent.
  const std::vector<std::string> done = TakeDelivered("DestructionDoneMessage");
  ASSERT_EQ(done.size(), 1u);
  // A recorded line is the message class, a space and the name of the receiving entity.
  EXPECT_EQ(done[0], std::string("DestructionDoneMessage ") + entity->GetName().Text()) << "sent to the prop";
  EXPECT_NE(entity->GetComponent<CoFadeOut>(), nullptr);
  const Array<u32>* destroyed = rules->DestroyedPlacements.Find(String("PropTestLevel"));
  ASSERT_NE(destroyed, nullptr);
  ASSERT_EQ(destroyed->Count(), 1u);
  EXPECT_EQ((*destroyed)[0], 42u);

  // The prop is still fading and has not been deleted, so its pointer can be used after these
  // steps.
  Step(20);
  EXPECT_FALSE(prop->CanInteract(hero, 1.0f, true)) << "a fading prop is gone for the game";
  EXPECT_EQ(CandyCount(), 1u) << "one drop in a life";
  EXPECT_TRUE(TakeDelivered("DestructionDoneMessage").empty());
}

TEST_F(DestructableTest, HowTheHitEnds) {
  struct Case {
    const char* what;
    bool disable;
    bool fade;
    bool expectFade;
    bool expectDeleted;
    bool expectRecorded;
  };
  const Case cases[] = {
      {"destroyed and faded", true, true, true, false, true},
      {"destroyed and removed at once", true, false, false, true, true},
      {"hittable again", false, true, false, false, false},
  };
  for (const Case& c : cases) {
    // Starts every case with an empty table, so that a record left by an earlier one cannot pass
    // for its own.
    rules->DestroyedPlacements = DestroyedPlacementTable();
    Entity* entity = nullptr;
    CoDestructable* prop = Pumpkin(&entity);
    ASSERT_NE(prop, nullptr);
    entity->SetPlacementId(5);
    // bFadeOnDestroy matters only together with bDisableOnDestroy: the third case has fade on but
    // disable off, and the prop neither fades nor is recorded.
    prop->bDisableOnDestroy = c.disable;
    prop->bFadeOnDestroy = c.fade;
    ASSERT_TRUE(Hit(prop)) << c.what;
    // Taken before the hit runs, as the handle is the only way to ask afterwards whether the
    // entity still exists.
    EntityRef alive = EntityRef::FromEntity(entity);
    RunHit(prop);
    EXPECT_EQ(alive.Get() == nullptr, c.expectDeleted) << c.what;
    // In the case that removes the prop at once, prop and entity are dangling by now and must not
    // be read.
    if (!c.expectDeleted) {
      EXPECT_STREQ(prop->GetStateName(), "CoDestructable::Idle") << c.what;
      EXPECT_EQ(entity->GetComponent<CoFadeOut>() != nullptr, c.expectFade) << c.what;
    }
    EXPECT_EQ(rules->DestroyedPlacements.Count() != 0, c.expectRecorded) << c.what;
    EXPECT_EQ(TakeDelivered("DestructionDoneMessage").size(), 1u) << c.what;
    EXPECT_EQ(controller->GetInteractor(), nullptr) << c.what;
    Game()->FlushDeletions();
  }
}

TEST_F(DestructableTest, AReusablePropWaitsHalfASecondNeverDropsTwiceAndShowsNoIconAfterItsDrop) {
  CoDestructable* prop = Pumpkin();
  ASSERT_NE(prop, nullptr);
  prop->bDisableOnDestroy = false;
  EXPECT_TRUE(prop->ShouldShowIcon(hero, 1.0f, true));
  ASSERT_TRUE(Hit(prop));
  const int steps = RunHit(prop);
  ASSERT_GT(steps, 0);
  ASSERT_FALSE(prop->IsReacting());
  EXPECT_EQ(CandyCount(), 1u);
  // The wait of 0.5 s runs from the start of the hit, so 16 steps after its end are more than
  // enough.
  Step(16);
  EXPECT_TRUE(prop->CanInteract(hero, 1.0f, true)) << "0.5 s after the start of the hit";
  // Icon and hit have separate rules: the prop can be hit again but no longer advertises itself
  // once its candy is gone.
  EXPECT_FALSE(prop->ShouldShowIcon(hero, 1.0f, true)) << "its candy is out";
  ASSERT_TRUE(Hit(prop));
  RunHit(prop);
  // The limit belongs to the prop and not to the hit, so the second hit sends its done message but
  // adds no candy.
  EXPECT_EQ(CandyCount(), 1u) << "at most one drop in a life";
  EXPECT_EQ(TakeDelivered("DestructionDoneMessage").size(), 2u);
  Step(16);

  // A hit starting within 0.5 s of the previous start is refused.
  prop->bDisableOnDestroy = false;
  ASSERT_TRUE(Hit(prop));
  // Ends the hit at once but leaves the timer running, so what refuses the next hit is the wait
  // and not a hit in progress.
  prop->StopInteracting();
  EXPECT_FALSE(prop->IsReacting());
  EXPECT_FALSE(prop->CanInteract(hero, 1.0f, true));
  // Fourteen steps are just short of 0.5 s and sixteen are just past it, which pins the wait from
  // both sides.
  Step(14);
  EXPECT_FALSE(prop->CanInteract(hero, 1.0f, true));
  Step(2);
  EXPECT_TRUE(prop->CanInteract(hero, 1.0f, true));
}

TEST_F(DestructableTest, AShortDropDelayDropsBeforeTheDestructionStarts) {
  CoDestructable* prop = Pumpkin();
  ASSERT_NE(prop, nullptr);
  prop->ProtoDropStart = 0.1f;
  ASSERT_TRUE(Hit(prop));
  // Four steps pass the drop delay of 0.1 s but not the 0.2 s of the destruction, which comes on
  // the seventh step, 4 + 3.
  Step(4);
  EXPECT_EQ(CandyCount(), 1u);
  EXPECT_TRUE(g_propRumbles.empty()) << "the destruction has not started";
  Step(3);
  EXPECT_EQ(g_propRumbles.size(), 1u);
}

TEST_F(DestructableTest, AHitterThatGoesDuringTheHitEndsIt) {
  Entity* entity = nullptr;
  CoDestructable* prop = Pumpkin(&entity);
  ASSERT_NE(prop, nullptr);
  entity->SetPlacementId(9);
  ASSERT_TRUE(Hit(prop));
  Step(2);
  // The entity is really gone only after the flush. The fixture's pointer is then cleared, so that
  // nothing uses the deleted player.
  hero->QueueDelete();
  Game()->FlushDeletions();
  hero = nullptr;
  Step(2);
  EXPECT_FALSE(prop->IsReacting());
  EXPECT_FALSE(prop->IsDestroyed()) << "the prop stays";
  EXPECT_EQ(prop->GetInteractor(), nullptr);
  // The done message goes out even for a hit cut short, though the prop was not destroyed and its
  // placement 9 is not recorded.
  EXPECT_EQ(TakeDelivered("DestructionDoneMessage").size(), 1u);
  EXPECT_EQ(rules->DestroyedPlacements.Count(), 0u);
  // Goes well past both delays, to show that the abandoned hit does not start again.
  Step(30);
  EXPECT_FALSE(prop->IsReacting());
}

// Props whose data is missing or wrong: every step that needs the missing
// piece is skipped and the hit still ends.
TEST_F(DestructableTest, BadPropDataSkipsStepsAndTheHitStillEnds) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*setup)(CoDestructable* prop);
    u32 expectedCandy;
  };
  const Case cases[] = {
      {"no drop list", [](CoDestructable* p) { p->DroppingProtoNames.SetCount(0); }, 0},
      {"a drop that names no prototype",
       [](CoDestructable* p) {
         p->DroppingProtoNames.SetCount(0);
         p->DroppingProtoNames.PushBack(Name::Intern("PropTestNoSuchThing"));
       },
       0},
      {"an animation table without the player's bag",
       [](CoDestructable* p) { *p->DestructionAnims.FindOrInsert(Name::Intern("NoSuchBag"), RsRef<AnimResource>()) = RsRef<AnimResource>(); },
       1},
      {"unset effect and sound", [](CoDestructable* p) { p->DestructionEffect.Reset(); p->DestroySound = SoundCue(); }, 1},
      {"negative delays", [](CoDestructable* p) { p->DestructionAnimStart = -1.0f; p->ProtoDropStart = -1.0f; }, 1},
  };
  for (const Case& c : cases) {
    Game()->FlushDeletions();
    Array<Component*> before;
    Game()->GetComponentsOfType(CoCandyPickup::GetStaticType(), before);
    // Candy left by earlier cases is removed so that the expected count belongs to this case
    // alone. The flush before the search clears deletions still waiting, and the one after it
    // carries out these.
    for (Component* candy : before) candy->GetOwner()->QueueDelete();
    Game()->FlushDeletions();
    CoDestructable* prop = Pumpkin();
    ASSERT_NE(prop, nullptr);
    c.setup(prop);
    ASSERT_TRUE(Hit(prop)) << c.what;
    // RunHit gives up after 60 steps, so a hit that never ends fails the next check and does not
    // hang the test.
    RunHit(prop);
    EXPECT_FALSE(prop->IsReacting()) << c.what;
    // The drop counts as used even when its name leads to no prototype and no candy appears; only
    // an empty list leaves it unmarked.
    EXPECT_TRUE(prop->HasDropped() || prop->DroppingProtoNames.Count() == 0) << c.what;
    EXPECT_EQ(CandyCount(), c.expectedCandy) << c.what;
    EXPECT_EQ(TakeDelivered("DestructionDoneMessage").size(), 1u) << c.what;
  }
  // A prop without an owner refuses every hit.
  CoDestructable loose;
  // This prop has no entity, and so no position or world: the hit is refused and DropPrototype
  // returns null.
  EXPECT_FALSE(loose.CanInteract(hero, 1.0f, true));
  EXPECT_EQ(loose.DropPrototype(), nullptr);
}

}  // namespace

namespace {

// Props built from prototype texts with unset handles, unknown names and
// empty lists: the hit runs through, drops what can be made and ends.
TEST_F(DestructableTest, PropsFromBadDataTextsStillBreakCleanly) {
  // The same kinds of bad data as before, but passed through the prototype parser, so that unknown
  // names in the text must still give a prop that can be spawned.
  DefinePrototypes(
      "Prototype PropBadEmptyLists : BaseEntity { Add CoTransform { } "
      "Add CoDestructable { DroppingProtoNames=[]; DestructionAnims={}; } }\n"
      "Prototype PropBadUnknownNames : BaseEntity { Add CoTransform { } "
      "Add CoDestructable { DroppingProtoNames=[PropNoSuchProto]; DestructionEffect=Effects/NoSuchPoof; "
      "DestructionAnims={CandyBag_Plastic=Anims/NoSuchSmash;}; } }\n"
      "Prototype PropBadMixedDrops : BaseEntity { Add CoTransform { } "
      "Add CoDestructable { DroppingProtoNames=[PropNoSuchProto,PropTestCandy]; bFadeOnDestroy=false; } }\n");
  struct Case {
    const char* prototype;
    bool mayDrop;
  };
  const Case cases[] = {{"PropBadEmptyLists", false}, {"PropBadUnknownNames", false}, {"PropBadMixedDrops", true}};
  for (const Case& c : cases) {
    // The same spot on the ledge that Pumpkin uses, 5 up and 1 ahead of the player, so dropped
    // candy stays uncollected.
    Entity* entity = Spawn(c.prototype, vec3(100, 5, 101));
    ASSERT_NE(entity, nullptr) << c.prototype;
    auto* prop = entity->GetComponent<CoDestructable>();
    ASSERT_NE(prop, nullptr) << c.prototype;
    // Candy from earlier cases is not cleared here, so each case compares with the count before
    // its own hit.
    const u32 before = CandyCount();
    ASSERT_TRUE(Hit(prop)) << c.prototype;
    RunHit(prop);
    EXPECT_EQ(TakeDelivered("DestructionDoneMessage").size(), 1u) << c.prototype;
    // An upper bound only: the mixed list has one unknown and one valid name, so a hit may leave
    // one candy or none, while the other two props may not add any.
    EXPECT_LE(CandyCount(), before + (c.mayDrop ? 1u : 0u)) << c.prototype;
    EXPECT_EQ(controller->GetInteractor(), nullptr) << c.prototype;
  }
}

}  // namespace
