// The intro's fake hero: dressed and standing like the character it copies.
#include <gtest/gtest.h>

#include <memory>

#include "anim/resource/stance.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/player/outfit/co_outfit.h"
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
  kid->GetComponent<CoLocomotionAnimation>()->SetOverrideStance(&stance, 0.0f);
  Entity* hero = CreateFakeHero(kid);
  ASSERT_NE(hero, nullptr);
  EXPECT_EQ(hero->GetName(), Name::Intern("FakeHero"));
  EXPECT_EQ(hero->GetWorld(), simulation.GetWorld(WORLD_Anvilworks));
  EXPECT_EQ(hero->GetComponent<CoOutfit>()->FakeOwnerClass, kid->GetPrototypeName());
  EXPECT_EQ(hero->GetComponent<CoLocomotionAnimation>()->GetOverrideStance(), &stance);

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
  // The fake heroes go before the stance does.
  for (Entity* entity : {hero, other, alone}) entity->GetComponent<CoLocomotionAnimation>()->SetOverrideStance(nullptr, 0.0f);
}

}  // namespace
}  // namespace battletest
