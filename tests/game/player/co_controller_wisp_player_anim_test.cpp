// The player controller's animations on a real blend stack: a player of a
// physics world with a skeleton of a small rig, a character locomotion
// playing a stance made by the test, and a button mapping, clips and
// stances added to a fresh instance table. The pad is handed to the
// current state as the session does each tick.
#include "game/player/co_controller_wisp_player.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/stance.h"
#include "app/input/input_config.h"
#include "app/input/virtual_gamepad.h"
#include "camera/camera_manager.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "tests/effects/effect_resources.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "nav/actions/play_anim_action.h"
#include "nav/co_controller.h"
#include "object/entity/co_transform.h"
#include "object/simulation/action.h"
#include "object/simulation/state_machine.h"
#include "physics/character/co_physics_character.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace {

using locomotiontest::LocomotionWorld;

// The mapped pail-bash button (beside the fixed pad button 23).
constexpr s32 kMappedPailBash = BUTTON_X;

// A clip of the given length in seconds with the single track 0. At 30 ticks a second, 0.5 lasts
// 15 ticks.
animtest::AnimRecipe Clip(f32 length) {
  animtest::AnimRecipe recipe;
  recipe.length = length;
  recipe.tracks = {0};
  return recipe;
}

// Builds a player whose animation can be read directly from its blend stack. The instance table of
// the base fixture holds the clips and the rows for the controls and power stances, while plain
// stances are owned here.
class WispPlayerAnimTest : public animtest::AnimRuntimeTest {
protected:
  void RegisterTypes() override {
    AnimRuntimeTest::RegisterTypes();
    RegisterStanceType();
    RegisterInputResourceTypes();
  }
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    rig = AddRig();
    swing = AddAnim(Clip(0.5f));
    breathe = AddAnim(Clip(2.0f));
    walk = AddAnim(Clip(1.0f));
    ground = std::make_unique<LocomotionWorld>();
  }
  void TearDown() override {
    // The world goes first, while the animation runtime and the stances its characters point to
    // still exist.
    ground.reset();
    AnimRuntimeTest::TearDown();
  }

  // The player at `at` with a skeleton, a character locomotion playing
  // `stance` and the controller reading a mapping with the pail bash on
  // kMappedPailBash.
  void MakePlayer(const vec3& at, Stance* stance) {
    player = ground->Character(at, &body);
    auto* skeleton = new CoSkeleton();
    // The rig is set before the skeleton is attached, and the skeleton is attached before the
    // locomotion that plays on it.
    skeleton->Rig = rig;
    player->AddComponent(skeleton);
    locomotion =
        static_cast<CoLocomotionCharacter*>(player->AddComponentOfType(CoLocomotionCharacter::GetStaticType()));
    controller =
        static_cast<CoControllerWispPlayer*>(player->AddComponentOfType(CoControllerWispPlayer::GetStaticType()));
    const RsTypeDescriptor* type = RsTypeOf<ControllerConfig>::Descriptor();
    auto* config = static_cast<ControllerConfig*>(type->Manager->CreateObject(type));
    config->ButtonInputs[kBI_PailBash] = ButtonId(kMappedPailBash);
    // The controller refers to its mapping through a table handle, so the object is first added as
    // a row. The added reference keeps the row held while the controller uses it.
    controller->Controls = RsRef<ControllerConfig>::FromRow(table->AddExternalInstance(type, config));
    controller->Controls.AddRef();
    if (stance != nullptr) locomotion->SetStance(stance, 0.0f);
  }
  KW::State* State() { return controller->GetStateMachine()->GetCurrentState(); }
  // The pad of one tick with that button pressed, handed to the state.
  void Press(s32 button) {
    // A new pad for each call means that no other button is down and that the press counts as
    // fresh every time.
    VirtualGamepad pad;
    pad.justPressed[button] = 1;
    pad.held[button] = 1;
    // Goes straight to the current state without a tick, so a test can look at what was queued
    // before anything advances.
    static_cast<CoController::BaseState*>(State())->HandleInput(pad);
  }
  // One world tick and one step of the player's blend stack.
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // The world ticks first, so a clip started during the tick is advanced by the blend stack in
      // the same step.
      ground->Run(1);
      Stack()->StepLayers(locomotiontest::kDt);
    }
  }
  u32 QueuedActions() {
    u32 count = 0;
    // Counts the children of the root action, whether they are running or still waiting.
    for (Action* action = controller->GetStateMachine()->GetRootAction().GetFirstChild(); action != nullptr;
         action = action->GetNext())
      ++count;
    return count;
  }
  BlendStack* Stack() { return player->GetComponent<CoSkeleton>()->GetRootSkeleton(); }
  u32 NodesAt(s32 priority) {
    // A priority with no layer yet counts as empty rather than as an error.
    BlendLayer* layer = Stack()->GetLayer(priority);
    return layer != nullptr ? layer->entries.Count() : 0;
  }
  // A stance that breathes and walks, whose attack list starts with
  // `attack`.
  Stance* StanceWithAttack(RsRef<AnimResource> attack) {
    // Characters keep plain pointers to these stances. The vector holds owning pointers, so its
    // growth moves those and not the stances themselves.
    stances.push_back(std::make_unique<Stance>());
    Stance* stance = stances.back().get();
    stance->BreatheAnim = breathe;
    stance->ForwardAnims.PushBack(walk);
    // An invalid handle leaves the stance without an attack, which is the case where no swing may
    // start.
    if (attack.IsValid()) stance->SetAttackAnim(attack);
    return stance;
  }

  // A stance row of the instance table with those start and end clips.
  RsRef<Stance> AddStance(RsRef<AnimResource> start, RsRef<AnimResource> end, const char* joint) {
    const RsTypeDescriptor* type = RsTypeOf<Stance>::Descriptor();
    auto* stance = static_cast<Stance*>(type->Manager->CreateObject(type));
    stance->StartAnim = start;
    stance->EndAnim = end;
    stance->StartEndJoint = Name::Intern(joint);
    const RsRef<Stance> handle = RsRef<Stance>::FromRow(table->AddExternalInstance(type, stance));
    handle.AddRef();
    return handle;
  }
  // Wears a costume with that power and power stance.
  void Wear(ActivePowerType power, RsRef<Stance> powerStance) {
    // Adds a new inventory on each call, so it is meant to be called once per player. The record
    // has to be added before its alias can be equipped.
    auto* inventory = static_cast<CoInventory*>(player->AddComponentOfType(CoInventory::GetStaticType()));
    Zuzirez record;
    record.ZuzirezAlias = Name::Intern("Zuzirez_Test");
    record.Acquired = true;
    record.bHasActivePower = true;
    record.ActivePower = power;
    record.ZuzirezPowerStance = powerStance;
    inventory->AddZuzirezRecord(record);
    inventory->EquipZuzirez(record.ZuzirezAlias);
  }
  // The clips the nodes of a layer play, oldest first, with their joint
  // sets.
  std::vector<std::pair<RsRef<AnimResource>, Name>> ClipsAt(s32 priority) {
    std::vector<std::pair<RsRef<AnimResource>, Name>> out;
    BlendLayer* layer = Stack()->GetLayer(priority);
    if (layer == nullptr) return out;
    // Empty entries and nodes that do not play a clip are skipped, so the result can be shorter
    // than the count from NodesAt.
    for (const BlendEntry& entry : layer->entries)
      if (entry.node != nullptr && entry.node->IsClipPlayer()) {
        auto* clip = static_cast<BlendNode_Control*>(entry.node);
        out.emplace_back(clip->animation, clip->jointSetName);
      }
    return out;
  }

  RsRef<Rig> rig;
  RsRef<AnimResource> swing, breathe, walk;
  std::unique_ptr<LocomotionWorld> ground;
  std::vector<std::unique_ptr<Stance>> stances;
  Entity* player = nullptr;
  CoPhysicsCharacter* body = nullptr;
  CoLocomotionCharacter* locomotion = nullptr;
  CoControllerWispPlayer* controller = nullptr;
};

}  // namespace

TEST_F(WispPlayerAnimTest, APailSwingPlaysOnWalkableGroundAndBlocksFurtherSwingsUntilTheStateIsIdle) {
  struct Case {
    const char* what;
    f32 height;
    bool attack;
    s32 button;
    bool plays;
  };
  const Case cases[] = {
      {"on the ground by the fixed button", 0.0f, true, CoControllerWispPlayer::kPadPailBash, true},
      {"on the ground by the mapped button", 0.0f, true, kMappedPailBash, true},
      {"airborne: no swing", 6.0f, true, CoControllerWispPlayer::kPadPailBash, false},
      {"a stance without an attack: no swing", 0.0f, false, CoControllerWispPlayer::kPadPailBash, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakePlayer(vec3(0, c.height, 0), StanceWithAttack(c.attack ? swing : RsRef<AnimResource>()));
    // One step lets the body find the ground. The check after it makes sure that the row tests the
    // situation it names.
    Step();
    ASSERT_EQ(body->IsOnGround(), c.height == 0.0f);
    // The stance may already have nodes at this priority, so the swing is measured as one more
    // than before.
    const u32 before = NodesAt(7);

    Press(c.button);
    EXPECT_EQ(State()->HasActiveAction(), c.plays);
    // Pressed again before any step: the first swing must already count as active, or a second
    // action would be queued behind it.
    Press(c.button);
    EXPECT_EQ(QueuedActions(), c.plays ? 1u : 0u) << "a second press while swinging queues nothing";
    Step();
    EXPECT_EQ(NodesAt(7), before + (c.plays ? 1u : 0u)) << "the swing plays at priority 7";
    if (c.plays) {
      auto* action = static_cast<PlayAnimAction*>(State()->GetRunningAction());
      ASSERT_NE(action, nullptr);
      EXPECT_EQ(action->animation, swing);
      EXPECT_EQ(action->jointSet, Name::Intern("Root"));
      // Twenty steps are about 0.67 seconds, longer than the 0.5 second swing, so the action has
      // ended and a new press is free to act.
      Step(20);
      EXPECT_FALSE(State()->HasActiveAction()) << "the clip has ended";
      Press(c.button);
      EXPECT_TRUE(State()->HasActiveAction()) << "idle again: the next press swings";
    }
    player->QueueDelete();
    ground->world->FlushDeletions();
  }
}

TEST_F(WispPlayerAnimTest, ThePowerStanceStartsWithItsStartClipAndEndsWithItsEndClipOnlyWhenAsked) {
  const RsRef<AnimResource> start = AddAnim(Clip(0.5f));
  const RsRef<AnimResource> end = AddAnim(Clip(0.5f));
  struct Case {
    const char* what;
    const char* joint;
    bool playEnd;
    const char* expectedJoint;
  };
  const Case cases[] = {
      {"no joint named: Root, end clip asked", "", true, "Root"},
      {"a named joint, no end clip asked", "spine", false, "spine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakePlayer(vec3(0, 0, 0), StanceWithAttack(swing));
    const RsRef<Stance> powerStance = AddStance(start, end, c.joint);
    Wear(kAPT_Num, powerStance);
    Step();
    // Clips already on the layer are counted first, so the start clip is found as the single
    // addition at the end.
    const size_t before = ClipsAt(7).size();

    controller->StartZuzirezPower();
    ASSERT_TRUE(controller->powerStanceApplied);
    EXPECT_EQ(locomotion->GetOverrideStance(), GetStance(powerStance));
    // Read without a step in between, so starting the power must put the clip on the stack at
    // once.
    auto clips = ClipsAt(7);
    ASSERT_EQ(clips.size(), before + 1);
    EXPECT_EQ(clips.back().first, start);
    EXPECT_EQ(clips.back().second, Name::Intern(c.expectedJoint));

    controller->EndZuzirezPower(c.playEnd);
    EXPECT_EQ(locomotion->GetOverrideStance(), nullptr);
    clips = ClipsAt(7);
    // When no end clip is asked for, nothing newer joins the layer and the start clip is still the
    // last one, even though the override stance is already gone.
    EXPECT_EQ(clips.back().first, c.playEnd ? end : start);
    if (c.playEnd) {
      EXPECT_EQ(clips.back().second, Name::Intern(c.expectedJoint));
    }
    player->QueueDelete();
    ground->world->FlushDeletions();
  }
}

TEST_F(WispPlayerAnimTest, TheEyePowerPlaysItsClipAndEffectsUntilItEnds) {
  // The test creates both managers itself before the power starts and destroys them at the end in
  // reverse order.
  EffectManager* effects = EffectManager::Create();
  ASSERT_NE(effects, nullptr);
  CameraManager* cameras = CameraManager::Create();
  ASSERT_NE(cameras, nullptr);
  const RsRef<AnimResource> eye = AddAnim(Clip(0.5f));
  MakePlayer(vec3(1, 0, 2), StanceWithAttack(swing));
  Entity* camera = ground->Character(vec3(4, 3, -6));
  // Registers the player as a viewer and gives it an enabled camera in its first slot, so there is
  // a view for the camera effect to play on.
  cameras->RegisterViewer(player);
  cameras->FindViewerStack(player)->slots[0].camera.Assign(camera);
  cameras->FindViewerStack(player)->slots[0].enabled = true;
  // An empty stance handle leaves the eye clip and the two effects as what this power has to show.
  Wear(kAPT_Eye, RsRef<Stance>());
  controller->VessaEyeAnim = eye;
  EffectResources loaded;
  controller->VessaEyeEffect = loaded.Put("Fx/VessaEye", EffectResources::kLasting);
  controller->CameraEyeEffect = loaded.Put("Fx/CameraEye", EffectResources::kLasting);
  // The two phases add up to 0.5 seconds, or 15 ticks, so the 20 steps below outlast the whole
  // ability.
  controller->EyeAbilityTransitionToZoomTime = 0.25f;
  controller->EyeAbilityZoomTime = 0.25f;

  controller->StartZuzirezPower();
  ASSERT_EQ(std::string(State()->GetType()->Name.Text()), "CoControllerWispPlayer::EyeAbility");
  // The eye clip has priority 17, a layer apart from the swings and stance clips at 7, and is
  // expected to be alone there.
  auto clips = ClipsAt(17);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].first, eye);
  EXPECT_EQ(clips[0].second, Name::Intern("Root"));
  // One instance for the player's effect and one for the camera's; the play counts below show that
  // neither was started twice.
  ASSERT_EQ(effects->GetInstanceCount(), 2u);
  EXPECT_EQ(effects->GetPlayCount(controller->VessaEyeEffect), 1);
  EXPECT_EQ(effects->GetPlayCount(controller->CameraEyeEffect), 1);

  Step(20);
  EXPECT_EQ(std::string(State()->GetType()->Name.Text()), "CoControllerWispPlayer::Moving");
  // The lasting effects do not run out by themselves, so an empty pool shows that the end of the
  // ability stopped them without a fade.
  EXPECT_EQ(effects->GetPool().LiveCount(), 0) << "both effects stopped at once";
  EXPECT_EQ(effects->GetPlayCount(controller->VessaEyeEffect), 0);
  EXPECT_EQ(effects->GetPlayCount(controller->CameraEyeEffect), 0);
  // The clip may still be blending out when the state changes back, so it gets ten more steps
  // before the layer has to be empty.
  Step(10);
  EXPECT_TRUE(ClipsAt(17).empty()) << "the eye clip blended out";

  CameraManager::Destroy();
  EffectManager::Destroy();
}
