// Walking characters on a Bullet ground (walking_character.h). The tests
// step the game world (locomotion, blend stack, pose, root motion, physics)
// and read the blend stack, the body and what was played.
#include "game/player/locomotion/co_locomotion_character.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/audio/test_audio.h"
#include "anim/blend/blend_node_adjust.h"
#include "anim/blend/blend_node_blend_base.h"
#include "anim/blend/blend_node_look_at.h"
#include "anim/blend/blend_node_motion.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/ik/blend_node_foot_ik.h"
#include "anim/pose_hooks_adapter.h"
#include "anim/pose_mixer.h"
#include "anim/resource/stance.h"
#include "audio/sound_service.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/events/camera_shake_event.h"
#include "effects/effect_table.h"
#include "object/entity/co_transform.h"
#include "object/entity/message.h"
#include "physics/collision_filter.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/game/player/locomotion/locomotion_world.h"
#include "tests/game/player/locomotion/walking_character.h"
#include "tests/support/log_capture.h"

namespace {

using locomotiontest::kDt;
using locomotiontest::Flat;
using locomotiontest::WalkingCharacter;
using locomotiontest::YawOf;

}  // namespace

// Follows one move input from the node setup through the fade and the choice of clips to the
// distance the body covers.
TEST_F(WalkingCharacter, AMoveInputFadesTheWalkInAtTheWantedSpeedAndItsRootMotionMovesTheBody) {
  Stance* stance = WalkStance();
  stance->ForwardAnims.PushBack(RsRef<AnimResource>());
  CoLocomotionCharacter* character = Make(stance);
  BlendNode_CrossFade* movement = character->GetMovementNode();
  BlendNode_Motion* forward = character->GetForwardNode();
  ASSERT_NE(movement, nullptr);
  ASSERT_NE(forward, nullptr);
  EXPECT_EQ(movement->layerIndex, kAP_Movement);
  EXPECT_EQ(movement->inputs[0].node, forward);
  EXPECT_EQ(movement->deleteListener, character);
  ASSERT_EQ(forward->forward.Count(), 2u) << "a clip that does not load is passed over";
  EXPECT_FLOAT_EQ(forward->forward[0].speed, 1.5f) << "listed slowest first with its root speed";
  EXPECT_FLOAT_EQ(forward->forward[1].speed, 4.0f);
  EXPECT_FLOAT_EQ(character->GetCurrentSpeeds().forward, 4.0f) << "no ground speeds: the fastest cycle";
  EXPECT_EQ(character->GetStrafeNode(), nullptr) << "no strafe clips: the second part breathes";
  EXPECT_EQ(Weight(movement), 0.0f) << "a stance that breathes starts the walk at weight 0";

  // Half throttle: 2 units a second, between the walk and the run.
  character->SetMoveInput(vec3(0, 0, 0.5f));
  // The skeleton steps before the locomotion in a world step: the fade
  // the first step asks for shows from the second on.
  Run(1);
  // Taken as the base for the fade because its exact value depends on the order of systems within
  // the first step.
  const f32 first = Weight(movement);
  EXPECT_LT(first, 0.05f);
  for (int i = 1; i <= 4; ++i) {
    Run(1);
    // A tick is 1/30 s, so a fade of 0.1 s gains 1/3 per tick. The later passes reach the limit
    // and check that the weight stays at 1.
    EXPECT_NEAR(Weight(movement), std::min(first + f32(i) / 3.0f, 1.0f), 1e-4f)
        << "faded in over MovementBlendInTime 0.1 s";
    EXPECT_FLOAT_EQ(forward->speed, 2.0f);
    EXPECT_EQ(movement->inputs[0].weight, 1.0f) << "straight ahead: all forward";
    EXPECT_EQ(forward->primary, forward->forward[1].node) << "the run and the walk bracket 2";
    EXPECT_EQ(forward->secondary, forward->forward[0].node);
  }
  // Each clip's rate is the wanted speed over its own root speed: 2 / 4 for the run and 2 / 1.5
  // for the walk, so both cover ground equally fast while they are blended.
  EXPECT_NEAR(forward->primary->rate, 0.5f, 1e-5f) << "the run rate-matched to 2";
  EXPECT_NEAR(forward->secondary->rate, 2.0f / 1.5f, 1e-5f);

  const vec3 before = Position();
  Run(30);
  const vec3 after = Position();
  EXPECT_NEAR(after.z - before.z, 2.0f, 0.25f) << "a second at 2 units a second";
  EXPECT_NEAR(after.x, before.x, 0.05f);
  EXPECT_FALSE(character->WasStandingLastTick());
  EXPECT_FALSE(character->IsParked());
}

// The body starts out facing +Z and is sent along +X, a turn of 90 degrees. At 25 degrees a tick
// it passes 25, 50 and 75 and arrives on the fourth tick; the loop allows eight.
TEST_F(WalkingCharacter, AHardTurnTurnsTheBodyFirstThenWalksTheNewWay) {
  CoLocomotionCharacter* character = Make(WalkStance());
  character->SetMoveInput(vec3(1, 0, 0));
  const vec3 start = Position();
  f32 yaw = 0;
  for (int i = 0; i < 8 && yaw < 89.5f; ++i) {
    Run(1);
    const f32 now = YawOf(body->GetWorldRotation());
    EXPECT_LE(now - yaw, 25.01f) << "750 degrees a second at most";
    yaw = now;
    // Within MaxMovingTurnAngle (60) of the request it sets off, still
    // turning; before that it stands.
    if (yaw <= 25.01f) {
      // After the first tick 65 degrees are left, more than 60, so it must still stand. At 50
      // degrees only 40 are left and it may set off, so the check ends there.
      EXPECT_LT(Flat(Position() - start), 0.01f) << "no walk yet at " << yaw;
    }
  }
  EXPECT_NEAR(yaw, 90.0f, 0.5f);
  EXPECT_LT(Flat(Position() - start), 0.2f);
  Run(30);
  const vec3 walked = Position() - start;
  // The full speed is 4 units a second, so 3 in one second leaves room for the walk to fade in.
  EXPECT_GT(walked.x, 3.0f) << "the root motion follows the body's facing";
  EXPECT_NEAR(walked.z, 0.0f, 0.05f);
}

TEST_F(WalkingCharacter, StoppingPlaysTheStopClipOnlyInItsPhaseWindowAndTheBodyComesToRestAndParks) {
  Stance* stance = WalkStance();
  // The entry ties the stop clip to phase 0.5 of the walk cycle. After the input is gone the
  // character may have to walk on until the cycle gets there.
  stance->StopAnims.PushBack(Stance::TimedAnim{0.5f, stop});
  CoLocomotionCharacter* character = Make(stance);
  character->SetMoveInput(vec3(0, 0, 1));
  Run(20);
  character->SetMoveInput(vec3(0, 0, 0));
  f32 phaseAtStop = -1;
  // The phase is read before each step, because that is where the cycle stood when the step
  // decided to stop. The value stays at -1 if the stop clip never starts within 40 ticks, and the
  // assertion below catches that.
  for (int i = 0; i < 40 && phaseAtStop < 0; ++i) {
    const f32 phase = character->GetForwardNode()->GetPhase();
    Run(1);
    if (character->GetStopNode() != nullptr) phaseAtStop = phase;
  }
  ASSERT_GE(phaseAtStop, 0.0f) << "the cycle reached the stop entry";
  BlendNode_Control* stopping = character->GetStopNode();
  EXPECT_EQ(stopping->animation, stop);
  EXPECT_EQ(stopping->layerIndex, kAP_Turn);
  // Long enough for the stop clip to run out. The stack then deletes the node, so the pointer
  // taken above must not be used past this point.
  Run(30);
  EXPECT_EQ(Weight(character->GetMovementNode()), 0.0f);
  EXPECT_LT(body->GetVelocity().LengthSquared(), 1e-4f);
  EXPECT_TRUE(character->WasStandingLastTick());
  EXPECT_TRUE(character->IsParked()) << "nothing drives it";
  EXPECT_EQ(character->GetStopNode(), nullptr) << "the stack dropped the ended stop clip";
  // The component listens for the deletion of its nodes, and this must clear its pointer to the
  // stop node without removing the component itself.
  EXPECT_EQ(entity->GetComponent<CoLocomotionCharacter>(), character) << "without taking the component";
}

TEST_F(WalkingCharacter, BackwardClipsPlayAgainstAFixedFacingAndForwardOnesWhenTheFacingFollowsTheMovement) {
  Stance* stance = WalkStance();
  stance->BackwardAnims.PushBack(back);
  struct Case {
    const char* what;
    bool fixedFacing;
    f32 speed;
  };
  const Case cases[] = {
      {"facing held ahead: backward clips at -1", true, -1.0f},
      {"facing follows the movement: forward clips at 1", false, 1.0f},
  };
  for (const Case& c : cases) {
    // Both rows share the stance but get a new character, configured in the callback that Make
    // runs on the component.
    CoLocomotionCharacter* character = Make(stance, vec3(0, 0.01f, 0), [](CoLocomotionCharacter& l) {
      // Neither a hard turn nor a turn before setting off.
      l.SetMaxMovingTurnAngle(180.0f);
      // -1 stands for 180 degrees here, so no angle between facing and movement is too wide to set
      // off.
      l.SetMaxMovementAngle(-1.0f);
      l.GroundSpeeds[kDIRECTION_Forward] = 1.0f;
      // Half the forward speed. The clips are still chosen at speed 1, and the root motion is
      // scaled by 0.5 / 1, so the character backs away at the slower pace.
      l.GroundSpeeds[kDIRECTION_Backward] = 0.5f;
    });
    s32 slot = -1;
    // Only the first row holds the facing along +Z. Without a request the facing follows the
    // movement, so the character turns round and walks forwards.
    if (c.fixedFacing) character->PushDirectionRequest(slot, vec3(0, 0, 1), 1);
    character->SetMoveInput(vec3(0, 0, -1));
    Run(1);
    BlendNode_Motion* forward = character->GetForwardNode();
    EXPECT_NEAR(forward->speed, c.speed, 1e-4f) << c.what;
    ASSERT_EQ(forward->backward.Count(), 1u);
    EXPECT_FLOAT_EQ(forward->backward[0].node->rootTranslationScale.z, 0.5f)
        << "backward root motion scaled by the ground speeds' ratio";
    // The deletion is only queued, so one more step carries it out before the next row creates its
    // character.
    entity->QueueDelete();
    Run(1);
  }
}

// Tracks the weight of the head look node through a fade out, a fade in and a long release, then
// checks that the stance can switch the node off.
TEST_F(WalkingCharacter, HeadLookFadesInOverHalfASecondWithARequestAndOutOverTwoWithout) {
  Stance* stance = WalkStance();
  CoLocomotionCharacter* character = Make(stance, vec3(0, 0.01f, 0), [](CoLocomotionCharacter& l) {
    l.HeadJoint = Name::Intern("head");
    l.HeadAngleLimits = vec2(30, 50);
    l.HeadPitchClamp = 10;
  });
  auto* look = static_cast<BlendNode_LookAt*>(character->GetHeadLookNode());
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(look->layerIndex, kAP_HeadLook);
  EXPECT_EQ(look->pitchAcquire, 30.0f);
  EXPECT_EQ(look->yawAcquire, 50.0f);
  EXPECT_EQ(look->pitchClamp, 10.0f);
  EXPECT_EQ(look->yawClamp, 360.0f);
  EXPECT_TRUE(look->targetInWorld);
  EXPECT_FALSE(look->targetIsDirection);

  // Nothing to look at: out over 2 s; a request: in over 0.5 s.
  Run(1);
  const f32 first = Weight(look);
  Run(30);
  // 30 ticks are one second, half of the two-second fade, so the weight falls by 0.5.
  EXPECT_NEAR(Weight(look), first - 30.0f * kDt / 2.0f, 1e-4f);
  Entity* other = scene->Character(vec3(5, 0.01f, 5));
  s32 slot = -1;
  // The offset is purely vertical, so the other character's own facing has no influence on the
  // point.
  character->SetLookAtRequest(slot, other, kLOCO_HeadLook, 1, vec3(0, 1.5f, 0));
  Run(1);
  // Sampled one step after the request, because the fade in shows only from the following step.
  // The next three ticks add 1/30 / 0.5 each, 0.2 in all.
  const f32 turned = Weight(look);
  Run(3);
  EXPECT_NEAR(Weight(look), turned + 3.0f * kDt / 0.5f, 1e-4f);
  const vec3 head = other->GetComponent<CoTransform>()->GetWorldPosition() + vec3(0, 1.5f, 0);
  EXPECT_NEAR((look->target - head).Length(), 0.0f, 1e-3f) << "aimed at the request's point";
  Run(15);
  EXPECT_EQ(Weight(look), 1.0f);
  character->ReleaseRequest(slot);
  // Three seconds, longer than the whole fade, to show that the weight stops at 0 and that the
  // node stays in the stack afterwards.
  Run(90);
  EXPECT_EQ(Weight(look), 0.0f);
  EXPECT_EQ(character->GetHeadLookNode(), look) << "held at weight 0, never dropped";
  other->QueueDelete();

  // A stance without head tracking has no head look, whatever the joint.
  Stance* still = WalkStance();
  still->EnableHeadTracking = false;
  // A blend time of 0 makes the change immediate, so the node can be checked without stepping the
  // world.
  character->SetOverrideStance(still, 0.0f);
  EXPECT_EQ(character->GetHeadLookNode(), nullptr);
}

TEST_F(WalkingCharacter, TheEyesFollowTheLookTargetByATenthOfTheirClipPerTick) {
  const RsRef<AnimResource> eyes = AddAnim(Plain(1.0f));
  // The test skeleton has no eyes, so two other joints take their place; the head joint is the one
  // the gaze is measured against.
  CoLocomotionCharacter* character = Make(WalkStance(), vec3(0, 0.01f, 0), [&](CoLocomotionCharacter& l) {
    l.HeadJoint = Name::Intern("head");
    l.LeftEyeJoint = Name::Intern("hand");
    l.RightEyeJoint = Name::Intern("arm");
    l.EyeAnimation = eyes;
  });
  BlendNode_Control* left = character->GetEyeNode(0);
  BlendNode_Control* right = character->GetEyeNode(1);
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(left->layerIndex, kAP_LeftEye);
  EXPECT_EQ(right->layerIndex, kAP_RightEye);
  EXPECT_EQ(left->rate, 0.0f) << "frozen: the phase is the gaze";
  EXPECT_FLOAT_EQ(left->GetPhase(), 0.5f);

  // The eyes look straight out along the head's side axis (its +Z turned
  // a quarter about the vertical); a point far ahead along +Z is a quarter
  // turn from there: the wanted phase is 0.5 ± 0.25, reached in steps of
  // 0.1.
  s32 slot = -1;
  character->SetLookAtRequest(slot, nullptr, kLOCO_HeadLook, 1, vec3());
  character->GetRequest(slot)->kind = kLOCOREQ_Point;
  // The point is so far away that the height and offset of the head hardly change the direction to
  // it.
  character->GetRequest(slot)->vector = vec3(0, 1, 1000);
  std::vector<f32> phases;
  for (int i = 0; i < 4; ++i) {
    Run(1);
    phases.push_back(left->GetPhase());
    EXPECT_EQ(right->GetPhase(), left->GetPhase());
  }
  // The test accepts either direction of turn and takes it from the first step; all later steps
  // must then go the same way.
  const f32 sign = phases[0] > 0.5f ? 1.0f : -1.0f;
  // The third step is shortened to 0.05 because only that much is left, and the fourth must stay
  // put and not overshoot.
  const f32 expected[] = {0.6f, 0.7f, 0.75f, 0.75f};
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(phases[size_t(i)], 0.5f + sign * (expected[i] - 0.5f), 2e-3f) << "tick " << i;
}

// A blink is started and then left to the blend stack, so its whole life is watched from the layer
// and not from the component.
TEST_F(WalkingCharacter, EyesBlinkOnAnOverlapTheComponentDoesNotKeep) {
  const RsRef<AnimResource> blink = AddAnim(Plain(0.2f));
  CoLocomotionCharacter* character = Make(WalkStance(), vec3(0, 0.01f, 0), [&](CoLocomotionCharacter& l) {
    l.EyeBlinkJoints.PushBack(Name::Intern("head"));
    l.EyeBlinkJoints.PushBack(Name::Intern("hand"));
    l.EyeBlinkAnim = blink;
  });
  Run(2);
  BlendLayer* layer = Stack()->GetLayer(kAP_EyeBlink);
  ASSERT_NE(layer, nullptr) << "the first blink once the clock has started";
  ASSERT_EQ(layer->entries.Count(), 1u);
  auto* overlap = static_cast<BlendNode_BlendBase*>(layer->entries[0].node);
  ASSERT_EQ(overlap->inputs.Count(), 2u) << "one lid per blink joint";
  // No listener is told when the stack deletes the overlap, so the component must not hold on to
  // it.
  EXPECT_EQ(overlap->deleteListener, nullptr);
  for (const BlendNode_BlendBase::Input& lid : overlap->inputs) {
    EXPECT_EQ(lid.weight, 1.0f);
    EXPECT_FALSE(static_cast<BlendNode_Control*>(lid.node)->looping);
  }
  // The next blink comes 0.5 to 5 seconds later; the ended one goes
  // without taking the component along.
  Run(14);
  EXPECT_EQ(layer->entries.Count(), 0u);
  EXPECT_EQ(entity->GetComponent<CoLocomotionCharacter>(), character);
  bool again = false;
  // 150 ticks are five seconds, the longest pause. The layer itself outlives its entries, so the
  // pointer from above can still be polled.
  for (int i = 0; i < 150 && !again; ++i) {
    Run(1);
    again = layer->entries.Count() == 1u;
  }
  EXPECT_TRUE(again) << "a second blink within five seconds";
}

// Builds an effect table with a single material entry, then plants a foot by hand once while
// standing and once while walking.
TEST_F(WalkingCharacter, FootfallsWhileMovingPlayTheGroundMaterialsEffectAndTheFootstepSounds) {
  TestAudio audio({{"Footstep", 1.0f, false, true}});
  EffectManager::Create();
  const RsTypeDescriptor* type = RsTypeOf<EffectTable>::Descriptor();
  auto* footsteps = static_cast<EffectTable*>(type->Manager->CreateObject(type));
  // A character's body is flesh; its effect lasts until it is stopped.
  RegisterEffectType();
  const RsTypeDescriptor* effectType = RsTypeOf<Effect>::Descriptor();
  auto* stepEffect = static_cast<Effect*>(effectType->Manager->CreateObject(effectType));
  auto* waiting = static_cast<CameraShakeEvent*>(CameraShakeEvent::GetStaticType()->CreateObject());
  // An event 100 seconds away keeps the effect running for the whole test, so its instance is
  // still live when the pool is searched.
  waiting->StartTime = 100.0f;
  stepEffect->Timeline.PushBack(waiting);
  const RsRef<Effect> step = RsRef<Effect>::FromRow(table->AddExternalInstance(effectType, stepEffect));
  step.AddRef();
  footsteps->MaterialMap[kPMT_Flesh] = step;
  const RsRef<EffectTable> effects = RsRef<EffectTable>::FromRow(table->AddExternalInstance(type, footsteps));
  effects.AddRef();
  // The foot IK node is created for footstep detection as well: the leg setup gives it a foot to
  // watch even though the stance is not asked for solved legs.
  CoLocomotionCharacter* character = Make(WalkStance(), vec3(0, 0.01f, 0), [&](CoLocomotionCharacter& l) {
    l.DisableFootIK = false;
    LegSetup leg;
    leg.HipJoint = Name::Intern("Root");
    leg.KneeJoint = Name::Intern("leg");
    leg.AnkleJoint = Name::Intern("foot");
    l.LegIKs.PushBack(leg);
    l.FootstepEffects = effects;
    l.FootstepSound.Name = Name::Intern("Footstep");
  });
  BlendNode_FootIK* feet = character->GetFootIKNode();
  ASSERT_NE(feet, nullptr);
  EXPECT_EQ(feet->layerIndex, kAP_FootIK);
  EXPECT_FALSE(feet->probeGround) << "footsteps only: no solved legs";

  // Writes a plant into the first leg's state and runs the locomotion update directly. A full
  // world step would let the foot IK node evaluate first and replace the forged state.
  auto plant = [&](const vec3& at) {
    feet->legState[0].stateChanged = true;
    feet->legState[0].plantTrigger = true;
    feet->legState[0].plantPosition = at;
    character->Update(kDt);
  };
  LogCapture quiet;
  const u64 played = EffectManager::Get()->GetStats().played;
  const u32 sounds = GetLiveSoundCount();
  plant(vec3(0, 0, 0));
  EXPECT_EQ(EffectManager::Get()->GetStats().played, played) << "standing: a plant plays nothing";
  EXPECT_EQ(character->GetFootfalls(0), 0u);
  // The flag has to be cleared even though nothing played, or the same plant would count as a
  // footfall once the character moves.
  EXPECT_FALSE(feet->legState[0].stateChanged) << "but it is read";

  character->SetMoveInput(vec3(0, 0, 1));
  Run(10);
  // Read again after walking, because the walk cycle may have planted feet of its own during these
  // ten ticks.
  const u32 before = character->GetFootfalls(0);
  plant(vec3(0.25f, 0, 3));
  EXPECT_EQ(character->GetFootfalls(0), before + 1);
  ASSERT_GT(EffectManager::Get()->GetStats().played, played);
  EXPECT_EQ(EffectManager::Get()->GetPlayCount(step), 1);
  const HandlePool& pool = EffectManager::Get()->GetPool();
  s32 at = 0, generation = -1;
  // Finds the first live instance; the generation stays at -1 when the pool holds none, which the
  // next line rules out.
  pool.NextLive(at, generation);
  ASSERT_GE(generation, 0);
  const auto* instance = static_cast<const EffectInstance*>(pool.Object(at));
  EXPECT_EQ(instance->GetEffect(), step);
  // The z of the forged plant, which shows that the effect is placed at the foot and not at the
  // character's origin.
  EXPECT_EQ(instance->GetTransform().position.z, 3.0f);
  EXPECT_EQ(instance->GetOwner(), nullptr);
  EXPECT_GE(GetLiveSoundCount(), sounds + 1) << "the footstep sound at the foot";
  EffectManager::Destroy();
}

TEST_F(WalkingCharacter, TheStartSoundPlaysOnlyAfterEightStillTicks) {
  TestAudio audio({{"Start", 1.0f, false, true}});
  CoLocomotionCharacter* character = Make(WalkStance(), vec3(0, 0.01f, 0), [](CoLocomotionCharacter& l) {
    l.StartingMovementSoundCue.Name = Name::Intern("Start");
  });
  // Standing for ten ticks first satisfies the rule of eight, so that the very first start is
  // allowed to sound.
  Run(10);
  struct Phase {
    const char* what;
    bool move;
    int ticks;
    u32 started;
  };
  // The stops last 4 and 20 ticks, one well below the limit of eight and one well above it.
  const Phase phases[] = {
      {"setting off after standing", true, 20, 1},
      {"a short stop", false, 4, 0},
      {"moving on after fewer than 8 still ticks", true, 10, 0},
      {"a long stop", false, 20, 0},
      {"setting off again", true, 10, 1},
  };
  for (const Phase& p : phases) {
    character->SetMoveInput(p.move ? vec3(0, 0, 1) : vec3(0, 0, 0));
    // Starts are counted as the growth of the live sounds. Earlier sounds must still be live,
    // since one that ended during a phase would lower the count and make the unsigned difference
    // wrap.
    const u32 before = GetLiveSoundCount();
    Run(p.ticks);
    EXPECT_EQ(GetLiveSoundCount() - before, p.started) << p.what;
  }
}

TEST_F(WalkingCharacter, OnASlopeTheBodyTiltsToTheGroundByTheAlignmentScale) {
  // A plank tilted 15 degrees about Z, away from the flat ground.
  btBoxShape plankShape(btVector3(4, 0.5f, 4));
  btTransform placement;
  placement.setIdentity();
  placement.setRotation(btQuaternion(btVector3(0, 0, 1), 15.0f * 0.017453292f));
  placement.setOrigin(btVector3(20, 2, 0));
  // A mass of 0 makes the body static in Bullet.
  btRigidBody plank(0.0f, nullptr, &plankShape);
  plank.setWorldTransform(placement);
  scene->physics->AddRigidBody(&plank, 0, s32(kLAYER_Fixed));
  // Dropped from above the plank, whose centre is at height 2, so that the character lands on it
  // and picks up its normal from a real contact.
  CoLocomotionCharacter* character = Make(WalkStance(), vec3(20, 4, 0), [](CoLocomotionCharacter& l) {
    l.AlignToGround = true;
    l.AlignmentScale = 0.8f;
  });
  BlendNode_Adjust* adjust = character->GetGroundAdjustNode();
  ASSERT_NE(adjust, nullptr);
  EXPECT_EQ(adjust->layerIndex, kAP_RootAdjust);
  Run(60);
  ASSERT_TRUE(body->IsOnGround());
  vec3 n = character->GetGroundNormal();
  n.Normalize();
  // A tilt of 15 degrees about Z turns the up vector into (-sin 15°, cos 15°, 0), that is
  // (-0.2588, 0.9659, 0).
  EXPECT_NEAR(n.x, -0.2588f, 2e-3f);
  EXPECT_NEAR(n.y, 0.9659f, 2e-3f);
  const AxisAngle tilt = quat::ToAxisAngle(adjust->entries[0].rotation);
  // Angle and axis may both come out negated for the same rotation, so only their sizes are
  // compared.
  EXPECT_NEAR(std::fabs(tilt.angle), 12.0f, 0.1f) << "0.8 of 15 degrees";
  EXPECT_NEAR(std::fabs(tilt.axis.z), 1.0f, 1e-3f) << "a roll about the body's forward axis";
  EXPECT_TRUE(adjust->entries[0].localSpace);
  // The plank and its shape live on the stack, so the world must let go of them before the
  // function returns.
  scene->physics->RemoveRigidBody(&plank);
}

TEST_F(WalkingCharacter, AMessageToStopRootMotionClearsTheTranslationOfEveryWalkCycle) {
  Stance* stance = WalkStance();
  stance->BackwardAnims.PushBack(back);
  CoLocomotionCharacter* character = Make(stance);
  character->SetMoveInput(vec3(0, 0, 1));
  Run(5);
  BlendNode_Motion* forward = character->GetForwardNode();
  // Makes sure that the flag was set to begin with; otherwise the checks after the message would
  // pass without it having done anything.
  ASSERT_NE(forward->forward[0].node->rootMotionFlags & kRMF_Translation, 0u) << "walking moves the root";
  Message* message = new PhysicsStopRootMotion();
  SendMessage(&message, entity);
  // The backward cycles are not in use while walking ahead, but they have to be cleared too, or a
  // change of direction would bring the translation back.
  for (const BlendNode_Motion::CycleList* list : {&forward->forward, &forward->backward})
    for (const BlendNode_Motion::Cycle& cycle : *list) EXPECT_EQ(cycle.node->rootMotionFlags & kRMF_Translation, 0u);
}

// Starting to fall swaps the stance, which stops the foot IK of the walking
// stance between the skeleton's walk and its procedural pass: the stopped
// node must leave the skeleton's lists with it, and the character walks on
// once it has landed on the lower ground.
TEST_F(WalkingCharacter, ACharacterWithFootIKWalksOffAnEdgeFallsLandsAndWalksOn) {
  const RsTypeDescriptor* type = RsTypeOf<Stance>::Descriptor();
  // Creates a stance, puts it in the resource table and adds a reference so that it stays alive
  // for the character. Only the walking kind gets forward clips.
  auto addStance = [&](bool walking) {
    auto* stance = static_cast<Stance*>(type->Manager->CreateObject(type));
    stance->BreatheAnim = breathe;
    if (walking) {
      stance->ForwardAnims.PushBack(walk);
      stance->ForwardAnims.PushBack(run);
    } else {
      stance->EnableLegIK = false;  // as Vessa's falling stance
    }
    const RsRef<Stance> handle = RsRef<Stance>::FromRow(table->AddExternalInstance(type, stance));
    handle.AddRef();
    return handle;
  };
  const RsRef<Stance> ground = addStance(true);
  const RsRef<Stance> falling = addStance(false);
  // A lower slab past the upper one's edge at z = 40, its top at y = -20
  // (a drop long enough to fall rather than hop), taken out of the world
  // however the test ends.
  struct LowerSlab {
    PhysicsWorld* physics;
    // The shape is declared before the body because members are built in that order and the body
    // is given the shape's address.
    btBoxShape shape{btVector3(40, 1, 20)};
    btRigidBody body{0.0f, nullptr, &shape};
    explicit LowerSlab(PhysicsWorld* world) : physics(world) {
      btTransform at;
      at.setIdentity();
      // The box is 2 high, so its top lies at -20. Along z it covers 35 to 75 and so begins
      // beneath the upper ground, leaving no gap to fall through.
      at.setOrigin(btVector3(0, -21, 55));
      body.setWorldTransform(at);
      physics->AddRigidBody(&body, 0, s32(kLAYER_Fixed));
    }
    ~LowerSlab() { physics->RemoveRigidBody(&body); }
  } lower(scene->physics);

  // No stance is passed in, because the character has to choose between the two core stances by
  // its physics state. It starts 1.5 units before the edge.
  CoLocomotionCharacter* character = Make(nullptr, vec3(0, 0.01f, 38.5f), [&](CoLocomotionCharacter& l) {
    l.DisableFootIK = false;
    LegSetup leg;
    leg.HipJoint = Name::Intern("Root");
    leg.KneeJoint = Name::Intern("leg");
    leg.AnkleJoint = Name::Intern("foot");
    l.LegIKs.PushBack(leg);
    l.CoreStances.GroundStance = ground;
    l.CoreStances.FallingStance = falling;
  });
  // An override would hide the core stances, so it is cleared before the refresh picks the ground
  // stance, both without a blend.
  character->SetOverrideStance(nullptr, 0.0f);
  character->RefreshStance(0.0f);
  ASSERT_EQ(character->GetCurrentStance(), GetStance(ground));
  ASSERT_NE(character->GetFootIKNode(), nullptr);

  character->SetMoveInput(vec3(0, 0, 1));
  bool fell = false;
  bool landed = false;
  // Landing counts only after a fall has been seen; otherwise the first step on the upper ground
  // would already end the loop. Five seconds cover the walk to the edge and the drop.
  for (int i = 0; i < 150 && !landed; ++i) {
    Run(1);
    if (character->IsPhysicsFalling()) {
      fell = true;
      EXPECT_EQ(character->GetFootIKNode(), nullptr) << "the falling stance has no foot IK";
    } else if (fell) {
      landed = true;
    }
  }
  ASSERT_TRUE(fell) << "walked off the edge at z = 40; z = " << Position().z;
  ASSERT_TRUE(landed);
  EXPECT_LT(Position().y, -19.5f) << "on the lower slab";
  EXPECT_EQ(character->GetCurrentStance(), GetStance(ground));
  EXPECT_NE(character->GetFootIKNode(), nullptr) << "the walking stance's foot IK is back";
  // A few ticks let the walk fade in again under the restored stance before its progress is
  // measured.
  Run(5);
  const vec3 before = Position();
  Run(30);
  EXPECT_GT(Position().z - before.z, 1.0f) << "walks on after landing";
}
