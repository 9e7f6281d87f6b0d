// A pail bash at a destructible prop on a real blend stack: the player's
// swing plays on the cinematic layer, the player stays bound to the prop
// while it plays and is released as soon as it has ended, before the hit
// itself is over.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "anim/anim_enums.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/stance.h"
#include "game/interaction/co_destructable.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "object/entity/co_transform.h"
#include "object/simulation/state_machine.h"
#include "physics/character/co_physics_character.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace {

// A clip on track 0 alone; the test cares only about how long it lasts.
animtest::AnimRecipe PropSwingClip(f32 length) {
  animtest::AnimRecipe recipe;
  recipe.length = length;
  recipe.tracks = {0};
  return recipe;
}

class DestructableSwingTest : public animtest::AnimRuntimeTest {
protected:
  void RegisterTypes() override {
    AnimRuntimeTest::RegisterTypes();
    RegisterStanceType();
  }
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    rig = AddRig();
    swing = AddAnim(PropSwingClip(0.5f));
    breathe = AddAnim(PropSwingClip(2.0f));
    ground = std::make_unique<locomotiontest::LocomotionWorld>();
    player = ground->Character(vec3(0, 0, 0));
    auto* skeleton = new CoSkeleton();
    // The rig is set before the skeleton joins the player, and the skeleton is added before the
    // locomotion that plays the stance on it.
    skeleton->Rig = rig;
    player->AddComponent(skeleton);
    auto* locomotion =
        static_cast<CoLocomotionCharacter*>(player->AddComponentOfType(CoLocomotionCharacter::GetStaticType()));
    controller =
        static_cast<CoControllerWispPlayer*>(player->AddComponentOfType(CoControllerWispPlayer::GetStaticType()));
    stance = std::make_unique<Stance>();
    stance->BreatheAnim = breathe;
    stance->SetAttackAnim(swing);
    // Locomotion receives a plain pointer, so the fixture has to keep the stance alive for as long
    // as the player exists.
    locomotion->SetStance(stance.get(), 0.0f);
  }
  void TearDown() override {
    // The world goes first, while the stance, clips and rig that its player uses still exist.
    ground.reset();
    AnimRuntimeTest::TearDown();
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      ground->Run(1);
      // The blend layers are advanced by hand after each world step. Without this the swing would
      // never progress and the player would stay bound to the prop.
      player->GetComponent<CoSkeleton>()->GetRootSkeleton()->StepLayers(locomotiontest::kDt);
    }
  }
  u32 NodesAt(s32 priority) {
    BlendLayer* layer = player->GetComponent<CoSkeleton>()->GetRootSkeleton()->GetLayer(priority);
    // A layer that does not exist yet counts as having no nodes, so the count can be taken before
    // anything has played there.
    return layer != nullptr ? layer->entries.Count() : 0;
  }

  RsRef<Rig> rig;
  RsRef<AnimResource> swing, breathe;
  std::unique_ptr<locomotiontest::LocomotionWorld> ground;
  std::unique_ptr<Stance> stance;
  Entity* player = nullptr;
  CoControllerWispPlayer* controller = nullptr;
};

}  // namespace

TEST_F(DestructableSwingTest, ThePlayerSwingsOnTheCinematicLayerAndIsReleasedWhenTheSwingEnds) {
  Step();
  auto* prop = new Entity();
  prop->SetWorld(ground->world.get());
  prop->AddComponentOfType(CoTransform::GetStaticType());
  prop->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 1));
  auto* destructable = static_cast<CoDestructable*>(prop->AddComponentOfType(CoDestructable::GetStaticType()));
  // A long destruction delay keeps the hit running past the swing.
  destructable->DestructionAnimStart = 2.0f;
  ASSERT_TRUE(destructable->CanInteract(player, 1.0f, true));
  // Set by hand in place of the attack that would lead to the hit, so that Interact is treated as
  // a pail bash.
  controller->pailBashInteraction = true;
  destructable->Interact(player);
  ASSERT_TRUE(destructable->IsReacting());
  EXPECT_EQ(controller->GetInteractor(), prop);
  // Taken after Interact but before the next step, so that the swing shows up as exactly one more
  // node whatever the layer already holds.
  const u32 before = NodesAt(s32(kAP_Cinematic));
  Step();
  EXPECT_EQ(NodesAt(s32(kAP_Cinematic)), before + 1) << "the swing plays on the cinematic layer";
  Step(5);
  EXPECT_EQ(controller->GetInteractor(), prop) << "still swinging: still bound";
  // Starts at 6 because one step and then five have already run since the hit.
  int steps = 6;
  // The limit of 40 keeps the loop finite if the player is never released; the check after it then
  // fails.
  while (controller->GetInteractor() != nullptr && steps < 40) {
    Step();
    ++steps;
  }
  EXPECT_EQ(controller->GetInteractor(), nullptr);
  // The release has to fall between 15 and 24 steps after the hit. The lower bound ties it to the
  // length of the swing and the upper one to the swing's end, well before the destruction delay of
  // 2 s is over.
  EXPECT_GE(steps, 15) << "not before the 0.5 s swing has played";
  EXPECT_LT(steps, 25);
  EXPECT_TRUE(destructable->IsReacting()) << "the hit itself goes on";
  // Long enough for the delayed destruction to run and the hit to finish, which must not touch the
  // player's binding again.
  Step(60);
  EXPECT_FALSE(destructable->IsReacting());
  EXPECT_EQ(controller->GetInteractor(), nullptr) << "released once only";
}
