/*
 * Checks when a candy pickup is collected and what collecting it sets off: a rumble, sounds, the
 * candy count, the record of destroyed placements and the deletion of its entity. The fixture puts
 * a player at (10, 0, 10) and spawns candies at offsets from there. Some tests advance the whole
 * world with Step, while the one on side effects updates the candy directly so that its entity can
 * still be examined afterwards.
 */
#include "game/interaction/co_candy_pickup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/sound_service.h"
#include "tests/audio/test_audio.h"
#include "camera/camera_shake_data.h"
#include "game/interaction/prop_choice_types.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "tests/game/interaction/world_object_fixture.h"
#include "ui/lv_hud.h"

namespace {

using worldobjecttest::WorldObjectFixture;

struct CandyRumble {
  Entity* entity;
  f32 low;
  f32 high;
  f32 duration;
  f32 priority;
};
// Global because the rumble starter is installed as a plain function, which can't carry a pointer
// to the test. SetUp clears it so that counts start from zero in each test.
std::vector<CandyRumble> g_candyRumbles;

void RecordCandyRumble(Entity* entity, f32 low, f32 high, f32 duration, f32 priority) {
  g_candyRumbles.push_back(CandyRumble{entity, low, high, duration, priority});
}

class CandyPickupTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // setup would carry on with a half-built fixture.
    if (HasFatalFailure()) return;
    RegisterPropAndChoiceTypes();
    ResetSoundService();
    g_candyRumbles.clear();
    SetRumbleStarter(&RecordCandyRumble);
    // The amount of 4 differs from the component's default of 1, so the counts below also show
    // that the prototype's value is the one used.
    DefinePrototypes("Prototype CandyTestCorn : BaseEntity { Add CoTransform { } Add CoCandyPickup { CandyAmount=4; } }");
    hero = Player(vec3(10, 0, 10));
    controller->CreateHUD();
  }
  void TearDown() override {
    // Takes the recorder out again so that rumbles started after this test don't end up in its
    // list.
    SetRumbleStarter(nullptr);
    ResetSoundService();
    WorldObjectFixture::TearDown();
  }
  // The offset is relative to the hero's position. The result is null when the spawn fails or the
  // entity has no candy component, so callers assert on it before use.
  CoCandyPickup* Candy(const vec3& offset, Entity** entity = nullptr) {
    Entity* made = Spawn("CandyTestCorn", vec3(10, 0, 10) + offset);
    if (entity != nullptr) *entity = made;
    return made != nullptr ? made->GetComponent<CoCandyPickup>() : nullptr;
  }

  Entity* hero = nullptr;
};

TEST_F(CandyPickupTest, DefaultsAndAttributes) {
  CoCandyPickup fresh;
  EXPECT_EQ(fresh.CandyAmount, 1u);
  EXPECT_FLOAT_EQ(fresh.CollectDistance, 0.5f);
  for (const char* name : {"CandyAmount", "CollectDistance"})
    EXPECT_NE(FindAttribute(Name::Intern(name), *CoCandyPickup::GetAttributes()), nullptr) << name;
}

TEST_F(CandyPickupTest, ReachIsBelowTheCollectDistanceAcrossAndBelowThreeUpOrDown) {
  struct Case {
    const char* what;
    vec3 offset;
    bool collected;
  };
  // Horizontal and vertical distance are limited separately, and both limits are exclusive. The
  // diagonal case is about 0.42 away across, inside 0.5, although its two offsets add up to 0.6.
  // At 2.9 above, a plain 3D distance would be far out of reach, yet the candy is collected.
  const Case cases[] = {
      {"right at the player", vec3(0, 0, 0), true},
      {"just inside the distance", vec3(0.49f, 0, 0), true},
      {"exactly at the distance", vec3(0.5f, 0, 0), false},
      {"diagonally inside", vec3(0.3f, 0, 0.3f), true},
      {"2.9 above", vec3(0, 2.9f, 0), true},
      {"exactly 3 above", vec3(0, 3.0f, 0), false},
      {"exactly 3 below", vec3(0, -3.0f, 0), false},
      {"far below, however close across", vec3(0, -10.0f, 0), false},
  };
  for (const Case& c : cases) {
    CoCandyPickup* candy = Candy(c.offset);
    ASSERT_NE(candy, nullptr);
    EXPECT_EQ(candy->IsWithinReach(vec3(10, 0, 10), vec3(10, 0, 10) + c.offset), c.collected) << c.what;
    // The step may delete the entity, so it is tracked through a reference that can be asked
    // afterwards whether the entity still exists; the candy pointer must not be used after Step.
    EntityRef ref = EntityRef::FromEntity(candy->GetOwner());
    // Read anew for each case, because the count keeps growing as earlier cases collect their
    // candy.
    const u32 before = rules->CandyAmount;
    Step();
    // A collected candy's entity goes with the step's deletions.
    Entity* left = ref.Get();
    EXPECT_EQ(left == nullptr || left->IsDeleteQueued(), c.collected) << c.what;
    EXPECT_EQ(rules->CandyAmount, c.collected ? before + 4 : before) << c.what;
    // A candy that stayed would still be in the world during the next case and could disturb its
    // count.
    if (left != nullptr) left->QueueDelete();
    Game()->FlushDeletions();
  }
}

TEST_F(CandyPickupTest, CollectingRumblesSoundsCountsShowsRecordsAndGoesOnce) {
  TestAudio audio({{"SFX/UI/Experience/GotCandy"}, {"SFX/UI/Experience/CandyCollection1"}});
  Entity* entity = nullptr;
  CoCandyPickup* candy = Candy(vec3(0.1f, 0, 0), &entity);
  ASSERT_NE(candy, nullptr);
  // The id and the level name set next are what the record is checked against: 77 must appear
  // under that level.
  entity->SetPlacementId(77);
  rules->CurrentLevelName = String("CandyTestLevel");
  const u32 before = rules->CandyAmount;
  // The candy's own update, so that its entity is still there to look at.
  candy->Update(1.0f / 30.0f);
  ASSERT_TRUE(candy->IsCollected());
  ASSERT_EQ(g_candyRumbles.size(), 1u);
  EXPECT_EQ(g_candyRumbles[0].entity, hero);
  EXPECT_FLOAT_EQ(g_candyRumbles[0].duration, 0.2f);
  EXPECT_FLOAT_EQ(g_candyRumbles[0].low, 0.0f);
  EXPECT_FLOAT_EQ(g_candyRumbles[0].high, 0.35f);
  EXPECT_FLOAT_EQ(g_candyRumbles[0].priority, 0.1f);
  EXPECT_EQ(GetLiveSoundCount(Name::Intern("SFX/UI/Experience/GotCandy")), 1u);
  EXPECT_EQ(rules->CandyAmount, before + 4);
  ASSERT_NE(GetLocalPlayerHUD(), nullptr);
  EXPECT_EQ(GetLiveSoundCount(Name::Intern("SFX/UI/Experience/CandyCollection1")), 1u)
      << "the HUD's candy cue of level 0";
  const Array<u32>* destroyed = rules->DestroyedPlacements.Find(String("CandyTestLevel"));
  ASSERT_NE(destroyed, nullptr);
  ASSERT_EQ(destroyed->Count(), 1u);
  EXPECT_EQ((*destroyed)[0], 77u);
  EXPECT_TRUE(entity->IsDeleteQueued());

  // Updated again before the deletion is carried out: nothing twice.
  candy->Update(1.0f / 30.0f);
  EXPECT_EQ(rules->CandyAmount, before + 4);
  EXPECT_EQ(g_candyRumbles.size(), 1u);
  EXPECT_EQ(destroyed->Count(), 1u);
  // Carries out the queued deletion, so the first candy is gone before the second is spawned.
  Step();

  // Candy without a placement id is not recorded.
  CoCandyPickup* loose = Candy(vec3(0, 0, 0.2f));
  ASSERT_NE(loose, nullptr);
  loose->Update(1.0f / 30.0f);
  EXPECT_TRUE(loose->IsCollected());
  // Two candies of 4 each have now been counted, while the list of destroyed placements still
  // holds only the first one.
  EXPECT_EQ(rules->CandyAmount, before + 8);
  EXPECT_EQ(rules->DestroyedPlacements.Find(String("CandyTestLevel"))->Count(), 1u);
}

TEST_F(CandyPickupTest, NobodyCollectsWithoutALocalPlayer) {
  EXPECT_EQ(CoCandyPickup::FindCollector(rules, -1), nullptr) << "the list is never read at -1";
  EXPECT_EQ(CoCandyPickup::FindCollector(nullptr, 0), nullptr);
  EXPECT_EQ(CoCandyPickup::FindCollector(rules, manager->GetLocalSlot()), hero);

  // The local slot without a player entity: the candy stays.
  rules->SetPlayer(manager->GetLocalSlot(), -1);
  const u32 before = rules->CandyAmount;
  CoCandyPickup* candy = Candy(vec3(0, 0, 0));
  ASSERT_NE(candy, nullptr);
  // Several steps with the candy right at the hero's position show that it is the missing player
  // entry, not distance or timing, that keeps it from being collected.
  Step(3);
  EXPECT_FALSE(candy->IsCollected());
  EXPECT_EQ(rules->CandyAmount, before);
}

}  // namespace
