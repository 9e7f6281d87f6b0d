// Stances, idles and the override stance on a real blend stack: an entity
// of a game world with a skeleton of a small rig, clips added to a fresh
// instance table, and stances made by the test.
#include "game/player/locomotion/co_locomotion_animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/stance.h"
#include "game/mission/completion_listeners.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/voice/co_voice.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "object/entity/co_transform.h"
#include "object/entity/message.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "physics/character/co_physics_character.h"
#include "physics/sim/co_custom_simulation.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/physics/sim/simulation_data_files.h"

namespace {

// The time in seconds handed to the blend stack per step, and to the components that a test
// updates directly.
constexpr f32 kAnimStep = 1.0f / 30.0f;

// A clip of that length animating those joints, with loop windows.
animtest::AnimRecipe Clip(f32 length, std::vector<u8> tracks, std::vector<AnimLoopWindow> windows = {}) {
  // The tracks are joint indices. Without windows the clip has no part to loop in, which the idle
  // test relies on to tell its clip from the others.
  animtest::AnimRecipe recipe;
  recipe.length = length;
  recipe.tracks = std::move(tracks);
  recipe.windows = std::move(windows);
  return recipe;
}

// One line per stack entry: "layer:weight" with the node's role.
struct StackEntry {
  s32 layer;
  BlendNode* node;
  f32 weight;
};

class AnimatedLocomotion : public animtest::AnimRuntimeTest {
protected:
  void RegisterTypes() override {
    AnimRuntimeTest::RegisterTypes();
    RegisterStanceType();
    RegisterCustomSimulationTypes();
  }
  void SetUp() override {
    // AddRig and AddAnim belong to the base fixture and need what its SetUp prepares, so that runs
    // first.
    AnimRuntimeTest::SetUp();
    rig = AddRig();
    breathe = AddAnim(Clip(2.0f, {0}));
    overlay = AddAnim(Clip(1.0f, {1, 2}));
    // This is the one shared clip with a loop window, and it lies inside the clip's 1.5 seconds.
    idle = AddAnim(Clip(1.5f, {0}, {{0.5f, 1.0f}}));
    world = std::make_unique<SimWorld>(WORLD_Game);
    world->Init();
  }
  void TearDown() override {
    // The world goes before the base fixture's data, so components never outlive the resources
    // they play. Stances from NewStance are members and are freed later still, which keeps the
    // plain pointers to them valid throughout.
    world.reset();
    FlushDestroyedComponents();
    AnimRuntimeTest::TearDown();
  }

  // An entity under construction with a skeleton of the rig and the
  // locomotion class; construction ends when `finish` is set.
  template <class L>
  L* Make(bool finish = true) {
    // Create may return null, in which case a plain entity is made and given the world by hand, so
    // that the tests get an entity in the world either way.
    entity = Entity::Create(Name::Intern("LocomotionTest"), world.get(), nullptr);
    if (entity == nullptr) {
      entity = new Entity();
      entity->SetWorld(world.get());
    }
    // Passing true puts the entity under construction and false ends it. The components are added
    // in between, the skeleton with its rig already set, so the locomotion finds a usable blend
    // stack when construction ends. A test that calls Make(false) can add more components, and
    // must then end construction itself.
    entity->EndConstruction(true);
    entity->AddComponentOfType(CoTransform::GetStaticType());
    auto* skeleton = new CoSkeleton();
    skeleton->Rig = rig;
    entity->AddComponent(skeleton);
    auto* locomotion = static_cast<L*>(entity->AddComponentOfType(L::GetStaticType()));
    if (finish) entity->EndConstruction(false);
    return locomotion;
  }
  BlendStack* Stack() { return entity->GetComponent<CoSkeleton>()->GetRootSkeleton(); }
  std::vector<StackEntry> Entries() {
    std::vector<StackEntry> out;
    BlendStack::EntryIterator it(*Stack());
    BlendNode* node = nullptr;
    f32 weight = 0;
    s32 layer = 0;
    // The iterator can yield entries without a node. They are skipped, so the size of the result
    // counts nodes that are really on the stack.
    while (it.Next(node, weight, layer))
      if (node != nullptr) out.push_back({layer, node, weight});
    return out;
  }
  // One step of the world (which updates the locomotion and advances its
  // clock) and of the stack.
  void Step(int n = 1) {
    // The world steps first, so a node that the locomotion starts or stops in a step is advanced
    // by the stack in that same step. The stack is fetched anew each time, because a world step
    // may change the entity's components.
    for (int i = 0; i < n; ++i) {
      world->Step();
      if (BlendStack* stack = Stack()) stack->StepLayers(kAnimStep);
    }
  }
  // A stance row of the instance table (made by the stance type's manager,
  // which frees it with the table).
  RsRef<Stance> AddStance(RsRef<AnimResource> breathing) {
    const RsTypeDescriptor* type = RsTypeOf<Stance>::Descriptor();
    auto* stance = static_cast<Stance*>(type->Manager->CreateObject(type));
    stance->BreatheAnim = breathing;
    const RsRef<Stance> handle = RsRef<Stance>::FromRow(table->AddExternalInstance(type, stance));
    handle.AddRef();
    return handle;
  }
  // Each stance has its own allocation, so pointers handed out earlier stay valid when the vector
  // grows.
  Stance* NewStance() {
    stances.push_back(std::make_unique<Stance>());
    return stances.back().get();
  }

  RsRef<Rig> rig;
  RsRef<AnimResource> breathe, overlay, idle;
  std::unique_ptr<SimWorld> world;
  Entity* entity = nullptr;
  std::vector<std::unique_ptr<Stance>> stances;
};

}  // namespace

TEST_F(AnimatedLocomotion, AStancePlaysBreathingAndOverlayAtTheDrawnPhaseAndRateAndAChangeReleasesThemFirst) {
  auto* locomotion = Make<CoLocomotionSimpleAnimation>();
  Stance* first = NewStance();
  first->BreatheAnim = breathe;
  first->BreatheOffset = 0.5f;
  // The scale is the spread around 1: 0.2 allows rates from 0.8 to 1.2, the limits checked below.
  first->BreatheScale = 0.2f;
  first->OverlayAnim = overlay;
  first->OverlayJoint = Name::Intern("spine");
  first->OverlayAnimPriority = kAP_Gesture;
  locomotion->SetStance(first, 0.3f);
  ASSERT_EQ(locomotion->GetCurrentStance(), first);
  BlendNode_Control* breathing = locomotion->GetBreatheNode();
  BlendNode_Control* overlaid = locomotion->GetOverlayNode();
  ASSERT_NE(breathing, nullptr);
  ASSERT_NE(overlaid, nullptr);
  EXPECT_EQ(breathing->layerIndex, kAP_Breathe);
  EXPECT_EQ(overlaid->layerIndex, kAP_Gesture);
  EXPECT_GE(locomotion->GetBreatheRate(), 0.8f);
  EXPECT_LE(locomotion->GetBreatheRate(), 1.2f);
  EXPECT_NE(locomotion->GetBreatheRate(), 1.0f) << "the rate is drawn";
  EXPECT_EQ(breathing->rate, locomotion->GetBreatheRate());
  EXPECT_EQ(overlaid->rate, locomotion->GetBreatheRate());
  EXPECT_LE(breathing->GetPhase(), 0.5f) << "a phase drawn within BreatheOffset";
  EXPECT_FLOAT_EQ(breathing->GetPhase(), overlaid->GetPhase()) << "the same phase on both";
  EXPECT_TRUE(breathing->looping);
  EXPECT_EQ(breathing->deleteListener, locomotion);
  EXPECT_EQ(Stack()->GetNodeWeight(breathing), 0.0f) << "fading in over the blend time";

  // The same stance again changes nothing; another one replaces the nodes.
  locomotion->SetStance(first, 0.3f);
  // A stance that was started again would have a new node, so the same pointer shows that the
  // running one was left alone.
  EXPECT_EQ(locomotion->GetBreatheNode(), breathing);
  Stance* second = NewStance();
  second->BreatheAnim = breathe;
  locomotion->SetStance(second, 0.0f);
  EXPECT_NE(locomotion->GetBreatheNode(), breathing);
  EXPECT_EQ(locomotion->GetOverlayNode(), nullptr);
  // This matters beyond tidiness: a node that is dropped with its listener still set makes the
  // component remove itself, as a later test shows. The listener must therefore be cleared before
  // the node is released.
  EXPECT_EQ(breathing->deleteListener, nullptr) << "a node let go of first does not call back";
  EXPECT_EQ(locomotion->GetBreatheRate(), 1.0f) << "no scale: rate 1";
  // Six steps of 1/30 s make 0.2 s, twice the time the old breathing needs to fade.
  Step(6);
  std::vector<StackEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u) << "the old breathing faded out in 0.1 s, the overlay went at once";
  EXPECT_EQ(entries[0].node, locomotion->GetBreatheNode());
  EXPECT_EQ(entries[0].weight, 1.0f);
  locomotion->SetStance(nullptr, 0.0f);
  EXPECT_EQ(locomotion->GetCurrentStance(), second) << "a null stance changes nothing";
}

// A stance's SimOverride asks the owner's chain simulation for its data;
// leaving the stance asks for the data held before the first switch.
TEST_F(AnimatedLocomotion, AStancesSimulationOverrideSwitchesTheHairDataUntilAnotherStanceRestoresIt) {
  const RsRef<SimulationData> loose = simtest::PutSimulationData(m_root, "Sim/Loose", "SimulationData{}");
  const RsRef<SimulationData> calm =
      simtest::PutSimulationData(m_root, "Sim/Calm", "SimulationData{AnimPriority=kAP_Gesture;}");
  // Construction stays open so that the simulation, with its starting data, is in place before the
  // entity is finished.
  auto* locomotion = Make<CoLocomotionSimpleAnimation>(false);
  auto* simulation = new CoCustomSimulation();
  simulation->SimData = loose;
  entity->AddComponent(simulation);
  entity->EndConstruction(false);
  Stance* plain = NewStance();
  plain->BreatheAnim = breathe;
  Stance* calmStance = NewStance();
  calmStance->BreatheAnim = breathe;
  calmStance->SimOverride = calm;

  locomotion->SetStance(calmStance, 0.0f);
  // SetStance only files a request. The data in use changes during the next step, so the pending
  // and the active data are checked separately, here and on the way back.
  EXPECT_EQ(simulation->PendingSimData, calm);
  Step();
  EXPECT_EQ(simulation->SimData, calm);
  EXPECT_EQ(simulation->blendLayer, s32(kAP_Gesture));
  locomotion->SetStance(plain, 0.0f);
  EXPECT_EQ(simulation->PendingSimData, loose);
  Step();
  EXPECT_EQ(simulation->SimData, loose);
  // One switch to calm and one back to loose. Taking up the starting data is not counted.
  EXPECT_EQ(simulation->GetSwitchCount(), 2u);
}

TEST_F(AnimatedLocomotion, HidingFreezesBreathingAndShowingRestoresTheDrawnRate) {
  auto* locomotion = Make<CoLocomotionSimpleAnimation>();
  Stance* stance = NewStance();
  stance->BreatheAnim = breathe;
  stance->BreatheScale = 0.3f;
  locomotion->SetStance(stance, 0.0f);
  // The drawn rate is kept apart from the node's own rate. Hiding sets just the latter to 0, so
  // there is still a value to restore.
  const f32 drawn = locomotion->GetBreatheRate();
  Message* hide = new HideMessage();
  SendMessage(&hide, entity);
  EXPECT_EQ(locomotion->GetBreatheNode()->rate, 0.0f);
  Message* show = new UnhideMessage();
  SendMessage(&show, entity);
  EXPECT_EQ(locomotion->GetBreatheNode()->rate, drawn);
  // If the draw had been 1, resetting the node to a fixed rate of 1 would look the same as
  // restoring it.
  EXPECT_NE(drawn, 1.0f);
}

TEST_F(AnimatedLocomotion, ThePlaybackRateScalesTheDrawnRatesAndAHiddenCharacterStaysStill) {
  auto* locomotion = Make<CoLocomotionSimpleAnimation>();
  Stance* stance = NewStance();
  stance->BreatheAnim = breathe;
  stance->BreatheScale = 0.3f;
  locomotion->SetStance(stance, 0.0f);
  const f32 drawn = locomotion->GetBreatheRate();
  locomotion->SetPlaybackRate(0.5f);
  // The node's rate is the product of the two: a drawn rate of 1.2 at playback rate 0.5 gives 0.6.
  EXPECT_FLOAT_EQ(locomotion->GetBreatheNode()->rate, drawn * 0.5f);
  locomotion->SetPlaybackRate(0.0f);
  EXPECT_EQ(locomotion->GetBreatheNode()->rate, 0.0f);
  Message* hide = new HideMessage();
  SendMessage(&hide, entity);
  // While hidden, a new playback rate is remembered but not applied. Showing the entity then uses
  // it, and since it is 1 the node gets exactly the drawn rate, not the 0 that was set before
  // hiding.
  locomotion->SetPlaybackRate(1.0f);
  EXPECT_EQ(locomotion->GetBreatheNode()->rate, 0.0f) << "hidden: still";
  Message* show = new UnhideMessage();
  SendMessage(&show, entity);
  EXPECT_EQ(locomotion->GetBreatheNode()->rate, drawn);
  // A stance played at a reduced rate starts at it.
  locomotion->SetPlaybackRate(0.25f);
  locomotion->SetStance(stance, 0.0f);
  EXPECT_FLOAT_EQ(locomotion->GetBreatheNode()->rate, locomotion->GetBreatheRate() * 0.25f);
}

TEST_F(AnimatedLocomotion, AnOverrideSetDuringConstructionPlaysWhenConstructionEnds) {
  auto* locomotion = Make<CoLocomotionSimpleAnimation>(false);
  Stance* stance = NewStance();
  stance->BreatheAnim = breathe;
  locomotion->SetOverrideStance(stance, 0.1f);
  EXPECT_TRUE(locomotion->IsFirstStancePending());
  EXPECT_EQ(locomotion->GetCurrentStance(), nullptr) << "only stored while constructing";
  entity->EndConstruction(false);
  EXPECT_FALSE(locomotion->IsFirstStancePending());
  EXPECT_EQ(locomotion->GetCurrentStance(), stance);
  // The 0.1 s blend time given above is not used for the first stance: the weight is already 1
  // although no step has run.
  EXPECT_EQ(Stack()->GetNodeWeight(locomotion->GetBreatheNode()), 1.0f) << "the first stance comes in at once";
  // A null override clears the override, whereas a null stance passed to SetStance is ignored.
  locomotion->SetOverrideStance(nullptr, 0.1f);
  EXPECT_EQ(locomotion->GetOverrideStance(), nullptr);
}

TEST_F(AnimatedLocomotion, IdlesWaitTheInitialTimeAfterMovingPlayWithAVoiceLineAndStopWhenMoving) {
  auto* locomotion = Make<CoLocomotionSimpleAnimation>();
  auto* voice = static_cast<CoVoice*>(entity->AddComponentOfType(CoVoice::GetStaticType()));
  // The first idle variation's dialogue type names a set of the voice.
  struct Heard : DialogSetCompletedListener {
    // The name can be ignored because the listener is registered for a single set.
    void OnDialogSetCompleted(const Name&) override { ++count; }
    u32 count = 0;
  } heard;
  DialogSet idleSet;
  const Name idleSetName = Name::Intern("IdleMumble");
  // The set must be mapped to its dialogue type and watched before the idle starts, or the line it
  // triggers would go unnoticed.
  ASSERT_NE(voice->GetLibrary().AddSetState(RsRef<DialogSets>::kNull, &idleSet, idleSetName), nullptr);
  voice->GetLibrary().MapDialogType(idleSetName, Name::Intern("DT_Idle1"));
  voice->AddSetCompletedListener(idleSetName, &heard);
  locomotion->MinInitialIdleTime = 0.5f;
  locomotion->MinTimeBetweenIdles = 0.5f;
  locomotion->IdleSpeedRange = Range<f32>{0.5f, 0.6f};
  Stance* stance = NewStance();
  stance->BreatheAnim = breathe;
  // With a single variation, the idle picked is certain to be the first, whose dialogue type was
  // mapped above.
  stance->IdleAnims.PushBack(Stance::IdleAnim{1.0f, idle, false});
  locomotion->SetStance(stance, 0.0f);
  // The clock starts at 0, so the range is 0 + 0.5 + 0 up to 0 + 0.5 + 0.5.
  const f32 first = locomotion->GetNextIdleTime();
  EXPECT_GE(first, 0.5f);
  EXPECT_LE(first, 1.0f) << "now + MinInitialIdleTime + a draw up to MinTimeBetweenIdles";

  // The first check at or after that time only re-arms (the owner has
  // "moved" since the last idle); the one after plays.
  f32 rearmed = -1;
  // The bound on the steps keeps the test from hanging when no idle ever starts; the assertion
  // after the loop then reports it.
  for (int i = 0; i < 60 && locomotion->GetIdleNode() == nullptr; ++i) {
    Step();
    // The first change of the due time is recorded and later ones are ignored, since starting the
    // idle may move it again. The value -1 means that no change has been seen.
    if (rearmed < 0 && locomotion->GetNextIdleTime() != first) rearmed = locomotion->GetNextIdleTime();
  }
  ASSERT_NE(locomotion->GetIdleNode(), nullptr);
  EXPECT_GE(rearmed, first + 0.5f - 1e-4f);
  EXPECT_GE(f32(world->GetSimulatedTime()), rearmed - 1e-4f);
  BlendNode_Control* playing = locomotion->GetIdleNode();
  EXPECT_EQ(playing->layerIndex, kAP_Idle);
  EXPECT_GE(playing->rate, 0.5f);
  EXPECT_LT(playing->rate, 0.6f);
  EXPECT_TRUE(playing->loopInWindow) << "the clip has a loop window";
  EXPECT_GE(locomotion->GetIdleLoopsLeft(), 0);
  EXPECT_LT(locomotion->GetIdleLoopsLeft(), 5);
  EXPECT_EQ(playing->loopListener, locomotion);
  // The set may still be running or may already have finished by the time this is checked, so
  // either sign is accepted.
  EXPECT_TRUE(voice->GetCurrentSet() == idleSetName || heard.count == 1u) << "the idle's set played";
  // The listener is a local of this test, while the voice lives until the world goes in TearDown,
  // so it has to be removed before the test returns.
  voice->RemoveSetCompletedListener(idleSetName, &heard);
  EXPECT_EQ(locomotion->GetIdlesPlayed(), 1u);

  // Loop listener: counts down, then lets the clip end.
  const s32 loops = locomotion->GetIdleLoopsLeft();
  // With 3 loops left, for example, three calls return true and the fourth returns false. The
  // count is read beforehand because each call lowers it.
  for (s32 i = 0; i < loops; ++i) EXPECT_TRUE(locomotion->OnLoop(playing, 0.0f, true));
  EXPECT_FALSE(locomotion->OnLoop(playing, 0.0f, true));

  // Moving stops the idle layer; the stack drops the idle and the next one
  // waits MinTimeBetweenIdles, without taking the component away.
  locomotion->SetMoveInput(vec3(0, 0, 1));
  Step(8);
  EXPECT_EQ(locomotion->GetIdleNode(), nullptr);
  // Losing the idle node this way is expected, so unlike a node dropped by someone else it leaves
  // the component in place.
  EXPECT_EQ(entity->GetComponent<CoLocomotionAnimation>(), locomotion);
}

TEST_F(AnimatedLocomotion, ANodeTheStackDropsOnItsOwnTakesTheComponentAway) {
  auto* locomotion = Make<CoLocomotionSimpleAnimation>();
  Stance* stance = NewStance();
  stance->BreatheAnim = breathe;
  locomotion->SetStance(stance, 0.0f);
  // Stopped by someone else, the breathing still has this listener.
  Stack()->StopNode(locomotion->GetBreatheNode(), 0.0f);
  // The node pointer is cleared at once, but the component goes during the next step. After that
  // step the locomotion pointer must not be used, so the last check asks the entity.
  EXPECT_EQ(locomotion->GetBreatheNode(), nullptr);
  Step();
  EXPECT_EQ(entity->GetComponent<CoLocomotionAnimation>(), nullptr);
}

TEST_F(AnimatedLocomotion, WithoutASkeletonStancesWaitAndNothingPlays) {
  // Built by hand because Make always adds a skeleton. The fixture's own entity stays null here,
  // so Stack, Entries and Step cannot be used in this test.
  auto* plain = new Entity();
  plain->SetWorld(world.get());
  plain->EndConstruction(true);
  auto* locomotion =
      static_cast<CoLocomotionSimpleAnimation*>(plain->AddComponentOfType(CoLocomotionSimpleAnimation::GetStaticType()));
  Stance* stance = NewStance();
  stance->BreatheAnim = breathe;
  locomotion->SetStance(stance, 0.0f);
  EXPECT_EQ(locomotion->GetCurrentStance(), nullptr);
  plain->EndConstruction(false);
  EXPECT_TRUE(locomotion->IsFirstStancePending()) << "the first stance waits for a skeleton";
  // Updating without a blend stack has to be harmless, as the component may wait any number of
  // ticks for its skeleton.
  locomotion->Update(kAnimStep);
  plain->QueueDelete();
}

TEST_F(AnimatedLocomotion, ACharacterTurnsInPlaceWithTheFirstClipThatCoversTheAngleAtARateThatFitsTheTick) {
  // 1.5708 rad/s: 90 degrees a second; 1 s and 2 s long.
  const RsRef<AnimResource> quarter = AddAnim(Clip(1.0f, {0}));
  const RsRef<AnimResource> half = AddAnim(Clip(2.0f, {0}));
  // Turn rate times length gives the angle a clip covers: 1.5708 rad/s is 90 degrees in 1 s and
  // 180 degrees in 2 s.
  GetAnimResource(quarter)->turnRate = 1.5708f;
  GetAnimResource(half)->turnRate = 1.5708f;
  auto* character = Make<CoLocomotionCharacter>();
  Stance* stance = NewStance();
  stance->BreatheAnim = breathe;
  // The order of the list matters: the first clip that covers the angle is taken, so shorter turns
  // have to come before longer ones.
  stance->TurnLeftAnims.PushBack(quarter);
  stance->TurnLeftAnims.PushBack(half);
  stance->TurnRightAnims.PushBack(quarter);
  character->SetStance(stance, 0.0f);
  // Facing +Z; a request 120 degrees toward -X (the character's left: its
  // right is -X rotated, so left here is the +X side).
  struct Case {
    const char* what;
    f32 yaw;
    s32 side;
    RsRef<AnimResource> clip;
    f32 rate;
  };
  // The wanted rate finishes the turn within one tick, up to 750 degrees a second. 20 degrees in
  // 1/30 s is 600 degrees a second, which over the clip's 90 gives 6.67. 120 degrees would need
  // 3600 and 60 degrees 1800, so both are held to 750 / 90 = 8.33.
  const Case cases[] = {
      {"120 degrees left takes the half turn", 120.0f, CoLocomotionCharacter::kTURN_Left, half, 750.0f / 90.0f},
      {"a small turn plays at the rate the tick allows", 20.0f, CoLocomotionCharacter::kTURN_Left, quarter,
       600.0f / 90.0f},
      {"to the right", -60.0f, CoLocomotionCharacter::kTURN_Right, quarter, 750.0f / 90.0f},
  };
  s32 slot = -1;
  for (const Case& c : cases) {
    // Halting first keeps the turn of one case from carrying over into the next. Neither the world
    // nor the stack is stepped here, so the character still faces +Z in each case.
    character->Halt();
    // Degrees become radians, and yaw 0 points along +Z: sine goes to x and cosine to z, so a
    // positive yaw leans toward +X, the left side.
    const f32 r = c.yaw * 0.017453292f;
    character->PushDirectionRequest(slot, vec3(std::sin(r), 0, std::cos(r)), 1);
    // The pushed request has to pass through the channels before Update can act on it.
    character->UpdateRequestChannels();
    character->Update(kAnimStep);
    BlendNode_Control* turn = character->GetTurnNode();
    ASSERT_NE(turn, nullptr) << c.what;
    EXPECT_EQ(character->GetTurnState(), c.side) << c.what;
    EXPECT_EQ(turn->animation, c.clip) << c.what;
    EXPECT_NEAR(turn->rate, c.rate, 1e-2f) << c.what;
    EXPECT_EQ(turn->layerIndex, kAP_Turn) << c.what;
    EXPECT_EQ(turn->rootMotionFlags, 3u) << c.what;
  }
}

TEST_F(AnimatedLocomotion, TheCharactersStanceFollowsItsBodysPhysicsState) {
  const RsRef<Stance> ground = AddStance(breathe);
  const RsRef<Stance> falling = AddStance(breathe);
  const RsRef<Stance> sliding = AddStance(breathe);
  // The core stances and the body are set while construction is still open, so they are known when
  // the first stance is chosen.
  auto* character = Make<CoLocomotionCharacter>(false);
  character->CoreStances.GroundStance = ground;
  character->CoreStances.FallingStance = falling;
  auto* body = new CoPhysicsCharacter();
  entity->AddComponent(body);
  entity->EndConstruction(false);
  StateMachine* machine = body->GetStateMachine();
  ASSERT_NE(machine, nullptr);
  struct Case {
    const char* state;
    bool withSliding;
    RsRef<Stance> expected;
  };
  // Without a sliding stance, sliding falls back to the falling one. PhysInAir gives the ground
  // stance, and as the row before it leaves the sliding stance playing, that is a real change.
  // Neighbouring rows never repeat a state, so each SetState is a transition.
  const Case cases[] = {
      {"PhysOnGround", false, ground},   {"PhysFalling", false, falling}, {"PhysSliding", false, falling},
      {"PhysOnGround", true, ground},    {"PhysSliding", true, sliding},  {"PhysInAir", true, ground},
  };
  for (const Case& c : cases) {
    // The stance is picked when the state changes, so the sliding stance has to be set or cleared
    // before SetState.
    character->CoreStances.SlidingStance = c.withSliding ? sliding : RsRef<Stance>();
    machine->SetState(Name::Intern(c.state));
    EXPECT_EQ(character->GetCurrentStance(), GetStance(c.expected)) << c.state << " " << c.withSliding;
    // The flag follows the state and not the stance: sliding may play the falling stance without
    // counting as falling.
    EXPECT_EQ(character->IsPhysicsFalling(), std::string(c.state) == "PhysFalling") << c.state;
  }
  // An override stance holds against state changes.
  Stance* held = NewStance();
  held->BreatheAnim = breathe;
  character->SetOverrideStance(held, 0.0f);
  machine->SetState(Name::Intern("PhysFalling"));
  EXPECT_EQ(character->GetCurrentStance(), held);
}

// The candy bag's pail stance is the override: a copy of the bag's stance,
// played at once; a larger bag without one leaves it; detaching the
// inventory takes it away.
TEST_F(AnimatedLocomotion, TheCurrentCandyBagsPailStanceIsTheOverrideUntilTheInventoryGoes) {
  auto* locomotion = Make<CoLocomotionSimpleAnimation>();
  auto* inventory = static_cast<CoInventory*>(entity->AddComponentOfType(CoInventory::GetStaticType()));
  ASSERT_NE(inventory, nullptr);
  InventoryItem bag;
  bag.ItemType = kIIT_CandyBag;
  bag.MaxCandyAmount = 50;
  // The overlay clip is used so that this stance can be told from the ones that play the breathing
  // clip.
  bag.PailStance = AddStance(overlay);
  inventory->AddItemRecord(Name::Intern("Bag_Pail"), false, bag);
  ASSERT_NE(inventory->GetPailStance(), nullptr);
  EXPECT_NE(inventory->GetPailStance(), GetStance(bag.PailStance)) << "a copy of its own";
  EXPECT_EQ(inventory->GetPailStance()->BreatheAnim, overlay);
  EXPECT_EQ(locomotion->GetOverrideStance(), inventory->GetPailStance());
  EXPECT_EQ(locomotion->GetCurrentStance(), inventory->GetPailStance());

  InventoryItem plain;
  plain.ItemType = kIIT_CandyBag;
  // 80 is more than the first bag's 50, so this bag becomes the current one.
  plain.MaxCandyAmount = 80;
  inventory->AddItemRecord(Name::Intern("Bag_Plain"), false, plain);
  EXPECT_EQ(inventory->GetCandyBag(), Name::Intern("Bag_Plain"));
  EXPECT_EQ(locomotion->GetOverrideStance(), inventory->GetPailStance()) << "no pail stance: the override stays";

  // The override points at the inventory's own copy of the stance, so it has to be cleared when
  // the inventory goes, or the locomotion would keep a pointer to a stance whose owner is gone.
  entity->DestroyComponent(inventory);
  EXPECT_EQ(locomotion->GetOverrideStance(), nullptr);
}
