// The intro's fake hero: dressed and standing like the character it copies.
#include <gtest/gtest.h>

#include <memory>

#include "anim/resource/stance.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/player/outfit/co_outfit.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_world.h"
#include "tests/game/battle/battle_fixture.h"

namespace battletest {
namespace {

class FakeHeroBattle : public BattleFixture {
protected:
  void SetUp() override {
    BattleFixture::SetUp();
    if (HasFatalFailure()) return;
    CoOutfit::GetStaticType();
    CoLocomotionSimpleAnimation::GetStaticType();
    DefinePrototypes(
        "Prototype FakeHero : BaseEntity { Add CoTransform { } Add CoOutfit { } Add CoLocomotionSimpleAnimation { } }\n"
        "Prototype FakeHeroTestKid : BaseEntity { Add CoTransform { } Add CoOutfit { } "
        "Add CoLocomotionSimpleAnimation { } }\n"
        "Prototype FakeHeroTestPlain : BaseEntity { Add CoTransform { } Add CoLocomotionSimpleAnimation { } }\n");
  }
  Stance stance;
};

TEST_F(FakeHeroBattle, TheFakeHeroTakesTheStanceTheCharacterPlaysOnlyWhenBothWearOutfits) {
  Entity* kid = Spawn("FakeHeroTestKid");
  ASSERT_NE(kid, nullptr);
  stance.StartEndJoint = Name::Intern("Pelvis");
  kid->GetComponent<CoLocomotionAnimation>()->SetOverrideStance(&stance, 0.0f);
  Entity* hero = CreateFakeHero(kid);
  ASSERT_NE(hero, nullptr);
  EXPECT_EQ(hero->GetName(), Name::Intern("FakeHero"));
  EXPECT_EQ(hero->GetWorld(), simulation.GetWorld(WORLD_Anvilworks));
  EXPECT_EQ(hero->GetComponent<CoOutfit>()->FakeOwnerClass, kid->GetPrototypeName());
  const Stance* copied = hero->GetComponent<CoLocomotionAnimation>()->GetOverrideStance();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->StartEndJoint, Name::Intern("Pelvis"));

  // A character without an outfit is not copied at all.
  Entity* plain = Spawn("FakeHeroTestPlain");
  ASSERT_NE(plain, nullptr);
  plain->GetComponent<CoLocomotionAnimation>()->SetOverrideStance(&stance, 0.0f);
  Entity* other = CreateFakeHero(plain);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->GetComponent<CoLocomotionAnimation>()->GetOverrideStance(), nullptr);
  // Without a character nothing is copied either.
  Entity* alone = CreateFakeHero(nullptr);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->GetComponent<CoLocomotionAnimation>()->GetOverrideStance(), nullptr);
  for (Entity* entity : {other, alone}) entity->GetComponent<CoLocomotionAnimation>()->SetOverrideStance(nullptr, 0.0f);
}

TEST_F(FakeHeroBattle, TheFakeHeroStandsOnAfterTheStanceItCopiedIsGone) {
  // A pail stance lives as long as its pail: the character may drop it
  // while the intro's fake hero still stands in it.
  Entity* kid = Spawn("FakeHeroTestKid");
  ASSERT_NE(kid, nullptr);
  auto pail = std::make_unique<Stance>();
  pail->StartEndJoint = Name::Intern("Pelvis");
  auto* kidLocomotion = kid->GetComponent<CoLocomotionAnimation>();
  kidLocomotion->SetOverrideStance(pail.get(), 0.0f);
  Entity* hero = CreateFakeHero(kid);
  ASSERT_NE(hero, nullptr);
  kidLocomotion->SetOverrideStance(nullptr, 0.0f);
  pail.reset();

  auto* heroLocomotion = hero->GetComponent<CoLocomotionAnimation>();
  const Stance* held = heroLocomotion->GetOverrideStance();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->StartEndJoint, Name::Intern("Pelvis"));  // read after the pail's stance was freed
  heroLocomotion->RefreshStance(0.0f);
  heroLocomotion->Update(1.0f / 30.0f);
  EXPECT_EQ(heroLocomotion->GetOverrideStance(), held);
  // Clearing the override lets the copy go; the fake hero plays its own.
  heroLocomotion->SetOverrideStance(nullptr, 0.0f);
  EXPECT_EQ(heroLocomotion->GetOverrideStance(), nullptr);
}

TEST_F(FakeHeroBattle, ABattleWhoseArenaNeverLoadedRemovesTheFakeHeroItMadeWhenItEnds) {
  // Kept past the battle, the arena's reference would outlive the handle
  // table and later take a count from another entity's row.
  ASSERT_FALSE(IsBattleArenaLoaded());
  Entity* hero = CreateFakeHero(nullptr);
  ASSERT_NE(hero, nullptr);
  EntityRef watch = EntityRef::FromEntity(hero);
  EndBattle();
  simulation.GetWorld(WORLD_Anvilworks)->FlushDeletions();
  EXPECT_EQ(watch.Get(), nullptr);
}

}  // namespace
}  // namespace battletest
