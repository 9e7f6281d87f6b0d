/*
 * Checks when an ability target runs its targetable effect and when its targeted one. Each test
 * builds a target beside a player who wears the "Zuzirez_Cat" costume, then drives it through
 * UpdateTargetable, the hide and unhide messages, or ShowTargeted and EndTargeted, and asks which
 * effect is running. An empty costume name passed to UpdateTargetable means the costume the player
 * wears now. The effect manager must exist before a target is made and is destroyed before the
 * world fixture goes.
 */
#include "game/interaction/co_ability_target.h"

#include <gtest/gtest.h>

#include "effects/effect_manager.h"
#include "object/entity/message.h"
#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

class AbilityTargetTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    // A fatal failure in the base class only ends the base class's function, so it is checked
    // before anything is built on that world.
    if (HasFatalFailure()) return;
    EffectManager::Create();
    Player(vec3(20, 0, 0), "Zuzirez_Cat");
  }
  void TearDown() override {
    EffectManager::Destroy();
    WorldObjectFixture::TearDown();
  }
  CoAbilityTarget* Target(const char* alias) {
    Entity* entity = Thing("TargetTestCreature", vec3(2, 0, 0));
    auto* target = static_cast<CoAbilityTarget*>(entity->AddComponentOfType(CoAbilityTarget::GetStaticType()));
    target->TargetableEffect = LastingEffect("Fx/Targetable");
    target->TargetedEffect = LastingEffect("Fx/Targeted");
    // Without an alias the field is left as it is, which is how a test gets a target that accepts
    // every costume.
    if (alias != nullptr) target->ZuzirezAlias = Name::Intern(alias);
    return target;
  }
  static void Send(Message* message, CoAbilityTarget* target) { SendMessage(&message, target->GetOwner()); }
};

TEST_F(AbilityTargetTest, AnEmptyAliasIsTargetableWhateverTheCostume) {
  CoAbilityTarget* target = Target(nullptr);
  target->UpdateTargetable(true, Name());
  EXPECT_TRUE(target->IsTargetableEffectRunning());
}

TEST_F(AbilityTargetTest, TheTargetableEffectFollowsAMatchingCostumeButANonMatchingChangeLeavesItRunning) {
  CoAbilityTarget* target = Target("Zuzirez_Robot");
  target->UpdateTargetable(true, Name());
  EXPECT_FALSE(target->IsTargetableEffectRunning()) << "the player wears the cat";
  target->UpdateTargetable(true, Name::Intern("Zuzirez_Robot"));
  EXPECT_TRUE(target->IsTargetableEffectRunning());
  // Naming a costume that does not match only fails to start the effect; it does not stop one
  // already running. It takes a false first argument, or hiding, to end it.
  target->UpdateTargetable(true, Name::Intern("Zuzirez_Cat"));
  EXPECT_TRUE(target->IsTargetableEffectRunning());
  target->UpdateTargetable(false, Name());
  EXPECT_FALSE(target->IsTargetableEffectRunning());
}

TEST_F(AbilityTargetTest, HidingReleasesTheTargetableEffectAndUnhidingBringsItBack) {
  CoAbilityTarget* target = Target("Zuzirez_Cat");
  target->UpdateTargetable(true, Name());
  ASSERT_TRUE(target->IsTargetableEffectRunning());
  Send(new HideMessage(), target);
  EXPECT_FALSE(target->IsTargetableEffectRunning());
  // While the target is hidden a matching update starts nothing. Unhiding then brings the effect
  // back without a further update.
  target->UpdateTargetable(true, Name());
  EXPECT_FALSE(target->IsTargetableEffectRunning()) << "hidden";
  Send(new UnhideMessage(), target);
  EXPECT_TRUE(target->IsTargetableEffectRunning());
}

TEST_F(AbilityTargetTest, TargetingSwapsTheEffectsUntilItEnds) {
  CoAbilityTarget* target = Target("Zuzirez_Cat");
  target->UpdateTargetable(true, Name());
  target->ShowTargeted();
  EXPECT_TRUE(target->IsTargeted());
  EXPECT_TRUE(target->IsTargetedEffectRunning());
  EXPECT_FALSE(target->IsTargetableEffectRunning()) << "stopped at once";
  target->EndTargeted();
  EXPECT_FALSE(target->IsTargetedEffectRunning());
  EXPECT_TRUE(target->IsTargetableEffectRunning());
}

}  // namespace
