// The apple-bobbing station and its apples in a game world of the global
// simulation: a bucket with slots, a player with a body, a skeleton whose
// rig has a "Head" joint and the campaign's player controller, apples made
// from prototypes, and tool-made clips for the player's moves. The pad is
// handed to the station's state as the player's interacting state does.
#include "game/interaction/co_apple_bobbing_bucket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/stance.h"
#include "app/input/input_constants.h"
#include "app/input/virtual_gamepad.h"
#include "audio/sound_service.h"
#include "tests/audio/test_audio.h"
#include "camera/camera_manager.h"
#include "camera/camera_settings.h"
#include "camera/co_camera.h"
#include "camera/game_camera_controller.h"
#include "resource/types/rs_type_descriptor.h"
#include "game/interaction/apple_bobbed_listener.h"
#include "game/interaction/co_bobbing_apple.h"
#include "game/interaction/co_breadcrumb.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/inventory/co_inventory.h"
#include "nav/actions/play_anim_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "physics/co_physics.h"
#include "core/text/text_input_data_stream.h"
#include "object/values/record_value_kinds.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/object/prototype/defined_prototypes.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"

// A namespace of its own: unity batches put the interaction tests, with
// their own N and RecordingListener, in one unit.
namespace apple_bobbing_bucket_tests {

// The length of one update. The step counts in the tests follow from it: 3 steps are 0.1 s, 15 are
// 0.5 s and 30 are 1 s.
constexpr f32 kDt = 1.0f / 30.0f;

// The good apple sets its own FloatingTime of 3 so that a test can tell it from a time passed to
// AddApple. Neither prototype names a rise or sink clip, so the apples go through those two states
// without waiting.
constexpr const char* kApplePrototypes =
    "Prototype Bobbing_Good : BaseEntity { Add CoTransform { } "
    "Add CoBobbingApple { IsGoodApple = true; Score = 2; FloatingTime = 3; AttachPosOffset = <0, 0.5, 0>; } }\n"
    "Prototype Bobbing_Bad : BaseEntity { Add CoTransform { } Add CoBobbingApple { Score = -1; } }\n";

animtest::AnimRecipe Clip(f32 length) {
  animtest::AnimRecipe recipe;
  recipe.length = length;
  recipe.tracks = {0};
  return recipe;
}

Name N(const char* text) { return Name::Intern(text, kNAME_Copy); }

// Records the apples it is told about; may remove itself when told.
class RecordingListener : public AppleBobbedListener {
public:
  // The apple is recorded before the listener leaves. Leaving happens while the bucket is still
  // going through its listeners, which is the case the removal test is after.
  void OnAppleBobbed(Entity* apple, bool caught) override {
    heard.push_back({apple, caught});
    if (leaveWhenTold != nullptr) leaveWhenTold->RemoveListener(this);
  }
  struct Heard {
    // May point to an entity that has been deleted since, so it is only good for comparing, not
    // for reading.
    Entity* apple;
    bool caught;
  };
  std::vector<Heard> heard;
  // Null for a listener that stays. Otherwise it must be the bucket that is doing the telling.
  CoAppleBobbingBucket* leaveWhenTold = nullptr;
};

class AppleBobbingTest : public animtest::AnimRuntimeTest {
protected:
  void RegisterTypes() override {
    AnimRuntimeTest::RegisterTypes();
    RegisterStanceType();
    RegisterCameraSettingsTypes();
  }
  // The order matters: types and rig first, then the simulation and its world, then the
  // prototypes, whose text names component types, and the movie manager last. TearDown goes back
  // the other way.
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    RigLayout layout = animtest::RuntimeLayout();
    // The apple caught in a duck is attached to the joint of this name, so one joint of the shared
    // test layout is renamed.
    layout.joints[2].name = "Head";
    rig = AddRig(layout);
    // Both clips last 0.3 s, which is 9 updates. The tests wait 15 or more where a move has to be
    // over.
    duck = AddAnim(Clip(0.3f));
    step = AddAnim(Clip(0.3f));
    // This setting belongs to the class, not to this simulation. It is made before the world
    // exists and put back to 2 in TearDown, or later tests would inherit it.
    SimWorld::SetGameWorldWorkerCount(0);
    simulation.Init();
    simulation.AddWorld(new SimWorld(WORLD_Game));
    // The global points at a member of this fixture, so TearDown has to clear it before the
    // fixture goes away.
    SimulationManager::SetGlobal(&simulation);
    world = simulation.GetWorld(0);
    domain = GetKnownDomain(kKD_Player);
    RegisterBuiltinPrototypes();
    // These two results are dropped: the calls are made for their effect, before the parse whose
    // text names both components.
    CoTransform::GetStaticType();
    CoBobbingApple::GetStaticType();
    ASSERT_TRUE(ParsePrototypeText(kApplePrototypes, u32(std::strlen(kApplePrototypes)), defined, false,
                                   "bobbing_test.proto"));
    good = FindPrototypeByName("Bobbing_Good");
    bad = FindPrototypeByName("Bobbing_Bad");
    ASSERT_NE(good, nullptr);
    ASSERT_NE(bad, nullptr);
    FlashMovieManager::Initialize(nullptr);
  }
  // Deletions are carried out while the movie manager is already gone but the world and the
  // prototypes are still there. Only then are the prototypes released, the global cleared and the
  // simulation shut down.
  void TearDown() override {
    FlashMovieManager::Shutdown();
    world->FlushDeletions();
    ReleaseDefinedPrototypes(defined);
    defined.Free();
    SimulationManager::SetGlobal(nullptr);
    simulation.Shutdown();
    SimWorld::SetGameWorldWorkerCount(2);
    FlushDestroyedComponents();
    AnimRuntimeTest::TearDown();
  }

  // A bucket at `at` turned `yaw` degrees with `slots` slots one unit
  // apart along x: apples at z 0, the player's places at z -1.
  CoAppleBobbingBucket* MakeBucket(u32 slots, const vec3& at = vec3(0, 0, 0), f32 yaw = 0.0f) {
    // The member holds the bucket made last. A test that makes two buckets has to keep the first
    // one's pointer itself.
    bucketEntity = Entity::Create(N("Bucket_Test"), world, domain);
    auto* transform = static_cast<CoTransform*>(bucketEntity->AddComponentOfType(CoTransform::GetStaticType()));
    transform->SetWorldTransform(at, quat::FromEulerDegrees(Euler(0, yaw, 0)));
    // The HUD receives this name as appleBucketName.
    bucketEntity->SetName(N("Bucket_Test"));
    auto* bucket = static_cast<CoAppleBobbingBucket*>(
        bucketEntity->AddComponentOfType(CoAppleBobbingBucket::GetStaticType()));
    for (u32 i = 0; i < slots; ++i) {
      AppleBobbingSlotInfo slot;
      slot.AppleSlotPos = vec3(f32(i), 0, 0);
      slot.PlayerSlotPos = vec3(f32(i), 0, -1);
      bucket->SlotInfo.PushBack(slot);
    }
    // The three outcomes of a duck share one clip, so the clip tells that a duck plays but not
    // which outcome was chosen.
    bucket->GotAppleAnim = duck;
    bucket->GotBadAppleAnim = duck;
    bucket->GotNoAppleAnim = duck;
    bucket->ToLeftAnim = step;
    bucket->ToRightAnim = step;
    bucket->AllowEnemy = true;
    return bucket;
  }
  // The default position is away from every slot, so being moved to a seat, or not being moved,
  // can be seen from the position alone.
  void MakePlayer(const vec3& at = vec3(5, 0, 5)) {
    player = Entity::Create(N("Player"), world, domain);
    body = new CoPhysics();
    player->AddComponent(body);
    body->SetWorldPosition(at);
    auto* skeleton = new CoSkeleton();
    skeleton->Rig = rig;
    player->AddComponent(skeleton);
    controller =
        static_cast<CoControllerWispPlayer*>(player->AddComponentOfType(CoControllerWispPlayer::GetStaticType()));
  }
  // Seats the player at the bucket and starts a game of `seconds`.
  void StartGame(CoAppleBobbingBucket* bucket, f32 seconds = 20.0f) {
    bucket->Interact(player);
    // A failure here ends only this helper; the test that called it goes on.
    ASSERT_TRUE(bucket->IsBobbing());
    bucket->currentTime = bucket->maxTime = seconds;
    // Set only after the player is seated and the clock is filled, because the time starts to run
    // with the next update once the countdown is over.
    bucket->countdownEnded = true;
    // These updates carry the station from the countdown into the game. Pad input sent before the
    // game has started is ignored.
    Step(2);
  }
  // A one-slot bucket heard by `listener` whose game has started with the
  // player seated.
  CoAppleBobbingBucket* OneSlotGame(RecordingListener& listener) {
    // With a single slot every apple has to land in slot 0, so a test can name the apple without
    // searching for it.
    CoAppleBobbingBucket* bucket = MakeBucket(1);
    MakePlayer();
    // The listener is a local of the test while the bucket lives until TearDown. The test
    // therefore has to remove it from the bucket before it ends.
    bucket->AddListener(&listener);
    StartGame(bucket);
    return bucket;
  }
  KW::State* BucketState(CoAppleBobbingBucket* bucket) { return bucket->GetStateMachine()->GetCurrentState(); }
  KW::State* PlayerState() { return controller->GetStateMachine()->GetCurrentState(); }
  // A negative button presses nothing, which leaves a pad with only the stick moved. No time
  // passes in here: the state reacts at once, and what it started needs Step to move on.
  void Pad(CoAppleBobbingBucket* bucket, s32 button, f32 stickX = 0.0f) {
    VirtualGamepad pad;
    if (button >= 0) {
      // A button is marked both as just pressed and as held, as on the first frame of a real
      // press.
      pad.justPressed[button] = 1;
      pad.held[button] = 1;
    }
    pad.sticks[0].x = stickX;
    // The pad goes straight to whatever state the bucket is in. The cast holds only while that
    // state derives from CoInteraction::BaseState.
    static_cast<CoInteraction::BaseState*>(BucketState(bucket))->HandleInput(pad);
  }
  // Ticks the world first and then moves the player's clips on by the same time, since nothing
  // else in the fixture plays them. A test without a player only ticks the world. The pointer is
  // not cleared when a player is deleted, so a loop that deletes one makes the next before it
  // steps again.
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      world->Tick(kDt);
      if (BlendStack* stack = player != nullptr ? player->GetComponent<CoSkeleton>()->GetRootSkeleton() : nullptr)
        stack->StepLayers(kDt);
    }
  }
  // Null both for a slot that never had an apple and for one whose apple was deleted.
  Entity* SlotApple(CoAppleBobbingBucket* bucket, u32 slot) { return bucket->SlotInfo[slot].apple.Get(); }
  vec3 PlayerAt() { return body->GetWorldPosition(); }

  SimulationManager simulation;
  SimWorld* world = nullptr;
  Domain* domain = nullptr;
  Array<RTTIPrototype*> defined;
  RTTIPrototype* good = nullptr;
  RTTIPrototype* bad = nullptr;
  RsRef<Rig> rig;
  RsRef<AnimResource> duck, step;
  Entity* bucketEntity = nullptr;
  Entity* player = nullptr;
  CoPhysics* body = nullptr;
  CoControllerWispPlayer* controller = nullptr;
};

// Compares axis by axis, so the tolerance is per coordinate and not a distance.
bool Near(const vec3& a, const vec3& b, f32 tolerance = 1e-4f) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

TEST_F(AppleBobbingTest, FiveSlotsSeatThePlayerInTheMiddleAndOtherCountsAtTheFirstThroughTheBucketsTransform) {
  struct Case {
    u32 slots;
    u32 seat;
  };
  // Four and six stand on either side of five: both seat the player at slot 0, so the middle seat
  // belongs to the count of five and is not simply half of any count.
  for (const Case& c : {Case{5, 2}, Case{4, 0}, Case{6, 0}}) {
    SCOPED_TRACE(c.slots);
    CoAppleBobbingBucket* bucket = MakeBucket(c.slots, vec3(10, 0, 0), 90.0f);
    MakePlayer();
    bucket->Interact(player);
    EXPECT_EQ(bucket->currentSlot, c.seat);
    EXPECT_TRUE(bucket->IsBobbing());
    // The bucket turned a quarter to the right: its x runs along world -z,
    // its z along world x.
    const vec3 expected = bucket->SlotToWorld(vec3(f32(c.seat), 0, -1));
    EXPECT_TRUE(Near(PlayerAt(), expected));
    // The same point worked out by hand, so that a mistake in SlotToWorld itself would show. For
    // five slots the seat is 2 and its place (2, 0, -1): the x of 2 becomes world z -2, the z of
    // -1 becomes world x -1, and with the bucket at x 10 the player stands at (9, 0, -2).
    EXPECT_TRUE(Near(expected, vec3(10 - 1, 0, -f32(c.seat)))) << expected.x << " " << expected.z;
    const Euler facing = quat::ToEulerDegrees(body->GetWorldRotation());
    EXPECT_NEAR(facing.y, 90.0f, 1e-3f) << "no offset: the bucket's facing";
    bucket->StopInteracting();
    EXPECT_FALSE(bucket->IsBobbing());
    // The player and the bucket are deleted at once, so that the next case starts in a world
    // without them.
    player->QueueDelete();
    bucketEntity->QueueDelete();
    world->FlushDeletions();
  }
}

TEST_F(AppleBobbingTest, BobbingTakesTheDeployedCameraProfileAimedAtTheBucketAndGivesItBackAtTheEnd) {
  CoAppleBobbingBucket* bucket = MakeBucket(5);
  MakePlayer();
  const RsTypeDescriptor* type = RsTypeOf<CameraSettings>::Descriptor();
  auto* settings = static_cast<CameraSettings*>(type->Manager->CreateObject(type));
  bucket->BobbingCamSettings = RsRef<CameraSettings>::FromRow(table->AddExternalInstance(type, settings));
  bucket->BobbingCamSettings.AddRef();
  CameraManager* cameras = CameraManager::Create();
  ASSERT_NE(cameras, nullptr);
  // The player needs a viewer stack of its own, because the bucket changes the camera of whoever
  // interacts with it. The camera made below is put into that stack's first slot by hand.
  cameras->RegisterViewer(player);
  Entity* cameraEntity = Entity::Create(N("Camera"), world, domain);
  cameraEntity->AddComponent(static_cast<CoCamera*>(CoCamera::GetStaticType()->CreateObject()));
  auto* camera = static_cast<CoGameCameraController*>(
      cameraEntity->AddComponentOfType(CoGameCameraController::GetStaticType()));
  cameras->FindViewerStack(player)->slots[0].camera.Assign(cameraEntity);
  cameras->FindViewerStack(player)->slots[0].enabled = true;
  // Kept to show that leaving restores the profile that was active before, whichever it was.
  const s32 before = camera->GetCurrentProfileIndex();

  bucket->Interact(player);
  EXPECT_EQ(bucket->GetCameraProfileHandle(), s32(kCP_Deployed));
  EXPECT_EQ(camera->GetCurrentProfileIndex(), s32(kCP_Deployed));
  EXPECT_EQ(camera->GetProfile(kCP_Deployed).TargetEntities[kTARGET_Primary].Get(), bucketEntity)
      << "retargeted at the bucket";

  bucket->StopInteracting();
  // -1 means that the bucket holds no camera profile.
  EXPECT_EQ(bucket->GetCameraProfileHandle(), -1);
  EXPECT_EQ(camera->GetCurrentProfileIndex(), before);
  CameraManager::Destroy();
}

TEST_F(AppleBobbingTest, AStationWithoutSlotsNeverStartsAGameAndOneWithTooManyRefusesTheInteraction) {
  CoAppleBobbingBucket* empty = MakeBucket(0);
  MakePlayer(vec3(5, 0, 5));
  empty->Interact(player);
  EXPECT_FALSE(empty->IsBobbing());
  EXPECT_TRUE(Near(PlayerAt(), vec3(5, 0, 5))) << "no slot to be placed at";
  // The interaction is ended even though no game began, so the same player is free to try the
  // second station.
  empty->StopInteracting();

  CoAppleBobbingBucket* crowded = MakeBucket(256);
  EXPECT_FALSE(crowded->CanInteract(player, 0.0f, false));
  // CanInteract has already said no; calling Interact all the same shows that it refuses by itself
  // too and records no interactor.
  crowded->Interact(player);
  EXPECT_FALSE(crowded->IsBobbing());
  EXPECT_EQ(crowded->GetInteractor(), nullptr);
  // 255 is the largest count accepted. Only the count changes on the same bucket, so it alone was
  // the reason for the refusal.
  crowded->SlotInfo.SetCount(255);
  EXPECT_TRUE(crowded->CanInteract(player, 0.0f, false));
}

TEST_F(AppleBobbingTest, SeatingSavesAndRemovesTheCostumeAndTheEndPutsItBackAtTheExitWithAFreshTrail) {
  CoAppleBobbingBucket* bucket = MakeBucket(3);
  bucket->ExitLocName = N("Bobbing_Exit");
  // The bucket knows its exit only by name, so this entity is given the name set in ExitLocName.
  Entity* exit = Entity::Create(N("Exit"), world, domain);
  static_cast<CoTransform*>(exit->AddComponentOfType(CoTransform::GetStaticType()))
      ->SetWorldTransform(vec3(-4, 0, 7), quat::FromEulerDegrees(Euler(0, 45, 0)));
  exit->SetName(N("Bobbing_Exit"));
  MakePlayer();
  auto* crumbs = static_cast<CoBreadcrumb*>(player->AddComponentOfType(CoBreadcrumb::GetStaticType()));
  auto* inventory = static_cast<CoInventory*>(player->AddComponentOfType(CoInventory::GetStaticType()));
  Zuzirez costume;
  costume.ZuzirezAlias = N("Zuzirez_Bobbing");
  costume.Acquired = true;
  inventory->AddZuzirezRecord(costume);
  // The costume is put on before the player is seated, since seating is the moment at which the
  // bucket notes what is worn and takes it off.
  inventory->EquipZuzirez(costume.ZuzirezAlias);
  ASSERT_EQ(inventory->GetEquippedZuzirezAlias(), costume.ZuzirezAlias);
  // Leaves a crumb at the starting point, so that the trail has something old to lose when the
  // player jumps to the exit.
  crumbs->Update(0.0f);

  bucket->Interact(player);
  EXPECT_EQ(bucket->GetSavedZuzirez(), costume.ZuzirezAlias);
  EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty());
  Step(3);

  bucket->StopInteracting();
  EXPECT_TRUE(Near(PlayerAt(), vec3(-4, 0, 7)));
  EXPECT_NEAR(quat::ToEulerDegrees(body->GetWorldRotation()).y, 45.0f, 1e-3f);
  Array<vec3> trail;
  crumbs->GetTrail(trail);
  ASSERT_EQ(trail.Count(), 1u) << "the jump to the exit leaves only the landing point";
  EXPECT_TRUE(Near(trail[0], vec3(-4, 0, 7)));
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), costume.ZuzirezAlias);
  EXPECT_FALSE(bucket->IsBobbing());
}

TEST_F(AppleBobbingTest, TheHudIsLoadedHiddenShownOnEntryFedEveryUpdateAndDestroyedOnExit) {
  CoAppleBobbingBucket* bucket = MakeBucket(5);
  MakePlayer();
  FlashMovieManager* movies = FlashMovieManager::Get();
  ASSERT_NE(movies, nullptr);
  // The scores are set before the game to show that seating the player does not reset them. The
  // times are left at 0, which is why 0 is expected for both below.
  bucket->currentScore = 4;
  bucket->targetScore = 9;
  bucket->Interact(player);
  FlashMovie* movie = bucket->GetHudMovie();
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->GetName(), N("UI/Flash/BobbingHUD/BobbingHUD"));
  EXPECT_EQ(movies->FindMovie(movie->GetName()), movie);
  EXPECT_TRUE(movie->activeRequested);
  EXPECT_EQ(movie->GetBackgroundAlpha(), 0.0f);
  // The movie has been moved on by a single frame of 1/30 s on loading, before any update of the
  // world.
  EXPECT_NEAR(movie->GetAdvancedSeconds(), 1.0f / 30.0f, 1e-6f);
  ASSERT_NE(movie->GetVariable(N("appleBucketName")), nullptr);
  EXPECT_EQ(movie->GetVariable(N("appleBucketName"))->text, "Bucket_Test");
  // Only the bucket's name is handed over on entry. Scores, times and flags follow with each
  // update.
  EXPECT_EQ(movie->GetVariable(N("currentScore")), nullptr) << "nothing before the first update";

  Step();
  const char* numbers[] = {"currentScore", "targetScore", "currentTime", "maxTime"};
  const f64 values[] = {4, 9, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const FlashValue* value = movie->GetVariable(N(numbers[i]));
    ASSERT_NE(value, nullptr) << numbers[i];
    EXPECT_EQ(value->kind, FlashValue::kNumber);
    EXPECT_EQ(value->number, values[i]) << numbers[i];
  }
  for (const char* flag : {"gameCompleted", "gameWon"}) {
    const FlashValue* value = movie->GetVariable(N(flag));
    ASSERT_NE(value, nullptr) << flag;
    EXPECT_EQ(value->kind, FlashValue::kNumber) << "booleans go to a movie as 0 and 1";
  }

  bucket->StopInteracting();
  EXPECT_EQ(bucket->GetHudMovie(), nullptr);
  // The movie is gone from the manager as well, not just let go by the bucket.
  EXPECT_EQ(movies->FindMovie(N("UI/Flash/BobbingHUD/BobbingHUD")), nullptr);

  // A second game loads the movie again and keeps the old scores.
  bucket->gameWon = true;
  bucket->Interact(player);
  EXPECT_NE(bucket->GetHudMovie(), nullptr);
  // Set to true just before this second game, so it must have been cleared on entry, while the
  // scores are kept.
  EXPECT_FALSE(bucket->gameWon) << "the flags start clear";
  Step();
  EXPECT_EQ(bucket->GetHudMovie()->GetVariable(N("currentScore"))->number, 4.0);
}

TEST_F(AppleBobbingTest, TheGameStartsAfterTheCountdownAndTheWarningSoundsOnceNearTheEndOfTheDial) {
  TestAudio audio({{"SFX/Scripted/FallValley/BobbingTimerLoop", 1.0f, true},
                   {"SFX/Scripted/FallValley/BobbingTimerEndNear", 10.0f}});
  CoAppleBobbingBucket* bucket = MakeBucket(5);
  MakePlayer();
  bucket->Interact(player);
  // The clock is filled while countdownEnded is still false, so the three updates that follow must
  // leave it alone.
  bucket->currentTime = bucket->maxTime = 10.0f;
  Step(3);
  EXPECT_EQ(bucket->currentTime, 10.0f) << "the time waits for the countdown";
  EXPECT_FALSE(IsSoundPlaying(bucket->GetTimerLoopSound()));

  bucket->countdownEnded = true;
  Step();
  EXPECT_TRUE(IsSoundPlaying(bucket->GetTimerLoopSound())) << "the timer loop starts";
  // The update that sees the countdown ended already counts: it starts the loop and takes one step
  // off the clock.
  EXPECT_NEAR(bucket->currentTime, 10.0f - kDt, 1e-5f);

  // (10 - t) / 10 * 359 + 1 >= 330 from t = 0.83565 down.
  bucket->currentTime = 0.84f + kDt;
  // The step takes kDt off first, hence the kDt added above, and the dial is judged at 0.84: 9.16
  // / 10 * 359 + 1 = 329.84, just under 330.
  Step();
  EXPECT_FALSE(bucket->endNearPlayed) << "t = 0.84 is still short of the dial's 330";
  bucket->currentTime = 0.835f + kDt;
  // At 0.835 the dial reads 9.165 / 10 * 359 + 1 = 330.02, so the warning is due.
  Step();
  EXPECT_TRUE(bucket->endNearPlayed);
  EXPECT_TRUE(IsSoundPlaying(bucket->GetEndNearSound()));
  // 40 steps are 1.33 s, more than the 0.835 s left, so the clock would go below 0 if it were not
  // held there.
  Step(40);
  EXPECT_EQ(bucket->currentTime, 0.0f) << "the time stops at 0";

  // Completion comes from outside, as from the script function SetBobbingGameCompleted. Running
  // out of time did not set it here.
  bucket->gameCompleted = true;
  Step();
  EXPECT_FALSE(IsSoundPlaying(bucket->GetTimerLoopSound())) << "completion stops the sounds";
  EXPECT_FALSE(IsSoundPlaying(bucket->GetEndNearSound()));
}

TEST_F(AppleBobbingTest, AGameOfNoLengthNeverPlaysTheWarning) {
  CoAppleBobbingBucket* bucket = MakeBucket(5);
  MakePlayer();
  bucket->Interact(player);
  // Both times are still 0, so the dial's formula would divide 0 by 0. The warning must stay
  // silent although no time is left.
  bucket->countdownEnded = true;
  Step(5);
  EXPECT_FALSE(bucket->endNearPlayed);
  EXPECT_FALSE(IsSoundPlaying(bucket->GetEndNearSound()));
}

TEST_F(AppleBobbingTest, TheStickMovesOneSlotPastTheDeadZoneAndNotBeyondTheEdges) {
  struct Case {
    const char* what;
    u8 from;
    f32 x;
    u8 to;
    bool plays;
  };
  // The stick has to go past 0.2, not just reach it. At the first and last slot a push outwards
  // leaves the slot alone and plays no clip, where a wrap-around would have moved the player to
  // the other end.
  const Case cases[] = {
      {"exactly 0.2 right does nothing", 2, 0.2f, 2, false},
      {"exactly 0.2 left does nothing", 2, -0.2f, 2, false},
      {"0.21 moves right", 2, 0.21f, 3, true},
      {"full left moves left", 2, -1.0f, 1, true},
      {"left at the first slot stays", 0, -1.0f, 0, false},
      {"right at the last slot stays", 4, 1.0f, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoAppleBobbingBucket* bucket = MakeBucket(5);
    MakePlayer();
    StartGame(bucket);
    // The slot is written directly to reach the edges without a series of moves. The step gives
    // the station an update with the new slot before the pad arrives.
    bucket->currentSlot = c.from;
    Step();
    Pad(bucket, -1, c.x);
    EXPECT_EQ(bucket->currentSlot, c.to);
    EXPECT_EQ(PlayerState()->HasActiveAction(), c.plays);
    // The player follows once the move has played.
    Step(15);
    EXPECT_FALSE(PlayerState()->HasActiveAction());
    // This also holds in the cases where nothing played, although the player was first seated at
    // slot 2. The station therefore places the player by currentSlot and not only at the end of a
    // move.
    EXPECT_TRUE(Near(PlayerAt(), vec3(f32(c.to), 0, -1)));
    bucket->StopInteracting();
    player->QueueDelete();
    bucketEntity->QueueDelete();
    world->FlushDeletions();
  }
}

TEST_F(AppleBobbingTest, PadCommandsWaitForTimeLeftAndTheEndOfTheLastMove) {
  CoAppleBobbingBucket* bucket = MakeBucket(5);
  MakePlayer();
  bucket->Interact(player);
  bucket->currentTime = bucket->maxTime = 5.0f;
  // Time is left but the countdown is not over, so the push is dropped. It is not remembered
  // either: after the start the slot is still 2.
  Pad(bucket, -1, 1.0f);
  EXPECT_EQ(bucket->currentSlot, 2) << "no command before the game started";
  bucket->countdownEnded = true;
  Step(2);
  Pad(bucket, -1, 1.0f);
  EXPECT_EQ(bucket->currentSlot, 3);
  // No step lies between the two pushes, so the clip of the first is still at its beginning.
  Pad(bucket, -1, 1.0f);
  EXPECT_EQ(bucket->currentSlot, 3) << "the move is still playing";
  Step(15);
  // The clock is emptied only after the last move has ended, so the missing time is the only thing
  // that can refuse the push.
  bucket->currentTime = 0.0f;
  Pad(bucket, -1, 1.0f);
  EXPECT_EQ(bucket->currentSlot, 3) << "no time left";
}

TEST_F(AppleBobbingTest, DuckingAtACatchableAppleLiftsItOntoTheHeadAndTakesItAsCaught) {
  RecordingListener listener;
  CoAppleBobbingBucket* bucket = OneSlotGame(listener);
  // A floating time of 0 keeps the prototype's 3 s. The duck below takes 24 updates, or 0.8 s, so
  // the apple does not sink on its own meanwhile.
  ASSERT_TRUE(bucket->AddApple(good, domain, 0.0f));
  Entity* apple = SlotApple(bucket, 0);
  ASSERT_NE(apple, nullptr);
  // One update takes the apple from rising to floating, since it has no rise clip. Only a floating
  // apple can be caught.
  Step();
  ASSERT_TRUE(apple->GetComponent<CoBobbingApple>()->IsCatchable());

  Pad(bucket, BUTTON_A);
  // The player's move hangs as the first child under the root action of the state machine.
  auto* action = static_cast<PlayAnimAction*>(PlayerState()->GetMachine()->GetRootAction().GetFirstChild());
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->animation, duck);
  EXPECT_EQ(action->priority, 17);
  // 5 steps are 0.17 s, still short of the 0.2 s at which the apple is lifted. The 3 that follow
  // make 0.27 s.
  Step(5);
  EXPECT_EQ(apple->GetComponent<CoTransform>()->GetParent(), nullptr) << "not before 0.2 s";
  Step(3);
  EXPECT_NE(apple->GetComponent<CoTransform>()->GetParent(), nullptr) << "on the head";
  EXPECT_TRUE(listener.heard.empty());
  // The apple is only reported once the duck is through, not at the moment it reaches the head.
  Step(16);
  ASSERT_EQ(listener.heard.size(), 1u);
  // The entity is queued for deletion by now, so the pointers are compared and nothing is read
  // through them.
  EXPECT_EQ(listener.heard[0].apple, apple);
  EXPECT_TRUE(listener.heard[0].caught);
  EXPECT_EQ(SlotApple(bucket, 0), nullptr);
  world->FlushDeletions();
  bucket->RemoveListener(&listener);
}

TEST_F(AppleBobbingTest, DuckingAtAnEmptyOrSinkingSlotCatchesNothing) {
  RecordingListener listener;
  CoAppleBobbingBucket* bucket = OneSlotGame(listener);
  Pad(bucket, BUTTON_A);
  EXPECT_TRUE(PlayerState()->HasActiveAction()) << "the no-apple duck plays";
  // A full second, well past the 0.3 s clip, so a late report would have come by now. It also
  // leaves the player free for the second duck.
  Step(30);
  EXPECT_TRUE(listener.heard.empty());

  ASSERT_TRUE(bucket->AddApple(bad, domain, 0.0f));
  Entity* apple = SlotApple(bucket, 0);
  // The state is forced, as otherwise the apple would have to float for its whole time first.
  apple->GetComponent<CoBobbingApple>()->SwitchTo("CoBobbingApple::Sinking");
  // Without a sink clip the apple asks to be removed as soon as it is updated. That removal is the
  // single report expected below, and it would come without any duck.
  apple->GetComponent<CoBobbingApple>()->SinkAnim = RsRef<AnimResource>();
  ASSERT_FALSE(apple->GetComponent<CoBobbingApple>()->IsCatchable());
  Pad(bucket, BUTTON_A);
  Step(30);
  ASSERT_EQ(listener.heard.size(), 1u) << "only the sinking apple, as not caught";
  EXPECT_FALSE(listener.heard[0].caught);
  bucket->RemoveListener(&listener);
}

TEST_F(AppleBobbingTest, AnAppleThatSinksOnTheHeadEndsTheHoldWithoutTakingTheNextAppleInTheSlot) {
  RecordingListener listener;
  CoAppleBobbingBucket* bucket = OneSlotGame(listener);
  ASSERT_TRUE(bucket->AddApple(good, domain, 0.0f));
  Entity* first = SlotApple(bucket, 0);
  Step();
  Pad(bucket, BUTTON_A);
  // 8 steps are 0.27 s, past the 0.2 s mark, so the apple hangs on the head but has not been taken
  // yet.
  Step(8);
  ASSERT_NE(first->GetComponent<CoTransform>()->GetParent(), nullptr);
  // The apple sinks on the head before it is taken.
  bucket->RemoveApple(first, false);
  // Carries the deletion out while the duck is still playing, so the player's hold now refers to
  // an apple that no longer exists. The next apple goes into the same slot.
  world->FlushDeletions();
  ASSERT_TRUE(bucket->AddApple(good, domain, 0.0f));
  Entity* second = SlotApple(bucket, 0);
  // Together with the 8 steps before, this is more than the 24 updates in which a catch is
  // completed. A hold that looked at the slot instead of its own apple would have taken the second
  // one by now.
  Step(20);
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_FALSE(listener.heard[0].caught);
  EXPECT_EQ(SlotApple(bucket, 0), second) << "the next apple was never ducked for";
  bucket->RemoveListener(&listener);
}

TEST_F(AppleBobbingTest, RemovingAnAppleTellsTheListenersInOrderEvenWhenOneLeavesAndClearingTellsNobody) {
  CoAppleBobbingBucket* bucket = MakeBucket(3);
  RecordingListener leaving, staying;
  leaving.leaveWhenTold = bucket;
  bucket->AddListener(&leaving);
  bucket->AddListener(&staying);
  ASSERT_TRUE(bucket->AddApple(good, domain, 0.0f));
  ASSERT_TRUE(bucket->AddApple(bad, domain, 0.0f));
  Entity* apple = nullptr;
  // Which slots the apples went into is not fixed, so the first one in use is searched for.
  for (u32 i = 0; i < 3 && apple == nullptr; ++i) apple = SlotApple(bucket, i);
  ASSERT_NE(apple, nullptr);

  bucket->RemoveApple(apple, true);
  EXPECT_EQ(leaving.heard.size(), 1u);
  EXPECT_EQ(bucket->GetListenerCount(), 1u);
  EXPECT_TRUE(apple->IsDeleteQueued());
  bucket->RemoveApple(apple, true);
  EXPECT_EQ(leaving.heard.size() + staying.heard.size(), 1u) << "an apple in no slot: nothing happens";

  bucket->ClearApples();
  EXPECT_EQ(staying.heard.size(), 0u);
  // The deletions have to be carried out before the slots are counted, so that the count does not
  // depend on apples still waiting to be deleted.
  world->FlushDeletions();
  u32 live = 0;
  for (u32 i = 0; i < 3; ++i) live += SlotApple(bucket, i) != nullptr ? 1 : 0;
  EXPECT_EQ(live, 0u);
  bucket->RemoveListener(&staying);
}

TEST_F(AppleBobbingTest, ApplesFillFreeSlotsUntilNoneIsLeftAndAPositiveFloatingTimeReplacesThePrototypes) {
  CoAppleBobbingBucket* bucket = MakeBucket(2, vec3(3, 0, 0));
  // -1 is not a positive time, so the prototype's 3 s stay. The 7 of the next apple replaces them.
  ASSERT_TRUE(bucket->AddApple(good, domain, -1.0f));
  ASSERT_TRUE(bucket->AddApple(good, domain, 7.0f));
  EXPECT_FALSE(bucket->AddApple(good, domain, 0.0f)) << "every slot holds a live apple";
  std::vector<f32> times;
  for (u32 i = 0; i < 2; ++i) {
    Entity* apple = SlotApple(bucket, i);
    ASSERT_NE(apple, nullptr);
    // The bucket stands at x 3, so the apples belong at x 3 and 4. An apple placed by its slot
    // position alone would be at 0 or 1.
    EXPECT_TRUE(Near(apple->GetComponent<CoTransform>()->GetWorldPosition(), vec3(3 + f32(i), 0, 0)));
    auto* bobbing = apple->GetComponent<CoBobbingApple>();
    EXPECT_EQ(bobbing->GetBucket(), bucketEntity);
    // No update has run yet, so the apple is still in the state it was started in.
    EXPECT_STREQ(bobbing->GetStateName(), "CoBobbingApple::Rising");
    times.push_back(bobbing->FloatingTime);
  }
  // Sorted because either apple may have gone into either slot; only the pair of times is certain.
  std::sort(times.begin(), times.end());
  EXPECT_EQ(times, (std::vector<f32>{3.0f, 7.0f}));
  // An apple deleted by other means leaves a stale reference: a free slot.
  SlotApple(bucket, 0)->QueueDelete();
  // The slot counts as free only once the deletion is carried out and its reference finds no
  // entity any more.
  world->FlushDeletions();
  EXPECT_TRUE(bucket->AddApple(bad, domain, 0.0f));
  EXPECT_FALSE(bucket->AddApple(nullptr, domain, 0.0f));
}

TEST_F(AppleBobbingTest, AnAppleRisesFloatsForItsTimeSinksAndAsksItsBucketToRemoveIt) {
  CoAppleBobbingBucket* bucket = MakeBucket(1);
  RecordingListener listener;
  bucket->AddListener(&listener);
  ASSERT_TRUE(bucket->AddApple(bad, domain, 0.5f));
  Entity* apple = SlotApple(bucket, 0);
  // The bucket deletes the apple during the steps below, so the raw pointer must not be used after
  // that. The reference turns null instead, which is what the test checks.
  EntityRef held = EntityRef::FromEntity(apple);
  auto* bobbing = apple->GetComponent<CoBobbingApple>();
  Step();
  EXPECT_STREQ(bobbing->GetStateName(), "CoBobbingApple::Bobbing") << "no rise clip: it floats at once";
  EXPECT_TRUE(bobbing->IsCatchable());
  // 14 updates of floating are 0.47 s, just short of the 0.5 s passed to AddApple. The 3 further
  // ones bring it to 0.57 s.
  Step(14);
  EXPECT_STREQ(bobbing->GetStateName(), "CoBobbingApple::Bobbing");
  EXPECT_TRUE(listener.heard.empty());
  Step(3);
  ASSERT_EQ(listener.heard.size(), 1u) << "no sink clip: removed as soon as it sinks";
  EXPECT_FALSE(listener.heard[0].caught);
  EXPECT_EQ(held.Get(), nullptr) << "the bucket deleted it";
  EXPECT_EQ(SlotApple(bucket, 0), nullptr);
  bucket->RemoveListener(&listener);
}

TEST_F(AppleBobbingTest, AnAppleWhoseBucketIsGoneStaysIdleInTheWorldAfterSinking) {
  CoAppleBobbingBucket* bucket = MakeBucket(1);
  ASSERT_TRUE(bucket->AddApple(bad, domain, 0.1f));
  EntityRef apple = EntityRef::FromEntity(SlotApple(bucket, 0));
  // Only the bucket goes. Its apple is an entity of its own in the world and outlives it.
  bucketEntity->QueueDelete();
  world->FlushDeletions();
  // 10 updates are 0.33 s, more than the 0.1 s of floating, so the apple has sunk and found no
  // bucket to ask. It goes idle instead of deleting itself.
  Step(10);
  ASSERT_NE(apple.Get(), nullptr);
  EXPECT_STREQ(apple.Get()->GetComponent<CoBobbingApple>()->GetStateName(), "CoBobbingApple::Idle");
  EXPECT_FALSE(apple.Get()->IsDeleteQueued());
}

TEST(AppleBobbingSlotInfo, TheSlotListIsReadAsABracketedListOfBlocksAndAnythingElseIsReported) {
  Array<AppleBobbingSlotInfo> slots;
  TextInputDataStream text(
      "[AppleBobbingSlotInfo{AppleSlotPos=<1,2,3>;PlayerSlotRotOffset=<0,90,0>;},AppleBobbingSlotInfo{}]");
  RecordListKind<AppleBobbingSlotInfo>::Read(text, slots);
  EXPECT_FALSE(text.HasErrors());
  ASSERT_EQ(slots.Count(), 2u);
  EXPECT_TRUE(Near(slots[0].AppleSlotPos, vec3(1, 2, 3)));
  EXPECT_TRUE(Near(slots[0].PlayerSlotRotOffset, vec3(0, 90, 0)));
  // The empty block still makes a slot with default values, and a handle of -1 means that it holds
  // no apple.
  EXPECT_EQ(slots[1].apple.GetHandle(), -1);

  // The prototype compiler's form of the same attribute.
  LogCapture reports;
  Array<Any> values;
  Array<u8> bytes;
  // A block without the brackets around it, so the very first token is wrong. The failure has to
  // show both in the result and as a single report, which the capture above collects.
  TextInputDataStream wrong("AppleBobbingSlotInfo{}");
  EXPECT_FALSE(RecordListKind<AppleBobbingSlotInfo>::Compile(values, bytes, wrong));
  EXPECT_EQ(reports.CountContaining("expected token '[', got something else"), 1);
}

}  // namespace apple_bobbing_bucket_tests
