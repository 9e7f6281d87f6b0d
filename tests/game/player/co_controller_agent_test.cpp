/*
 * Checks the player controller against a real simulation world: its request slots, impact reflex,
 * interaction partner, nearby region, camera-relative stick input and script binding. The fixture
 * builds entities in a shared ground world, and each test attaches the components it needs and
 * calls the controller directly, by message or from Lua. Attaching and detaching matter most,
 * because the region and the locomotion requests depend on which other components the owner has.
 * The camera manager is global, so the test that creates one also has to destroy it.
 */
#include "game/player/co_controller_agent.h"

#include <gtest/gtest.h>

#include <cmath>

extern "C" {
#include <lua.h>
}

#include "app/input/virtual_gamepad.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "game/interaction/co_interaction.h"
#include "physics/region_listener.h"
#include "game/player/co_controller_player.h"
#include "game/player/locomotion/co_locomotion_simple.h"
#include "object/entity/co_transform.h"
#include "object/entity/message.h"
#include "tests/game/player/locomotion/locomotion_script_state.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace {

// Within the broadphase margin a region box carries.
bool Near(const vec3& a, const vec3& b) {
  // Compares each axis by itself and strictly, so a difference of 0.05 or more on one axis is
  // enough to fail.
  return std::fabs(a.x - b.x) < 0.05f && std::fabs(a.y - b.y) < 0.05f && std::fabs(a.z - b.z) < 0.05f;
}

using locomotiontest::LocomotionWorld;

// A message class below the impact reflex: recognised through its parent.
class StrongImpactReflexMessage : public BeginImpactReflexMessage {
public:
  static constexpr const char* kTypeName = "StrongImpactReflexMessage";
  static RTTIType* GetStaticType() {
    // Names the impact message's type as the parent. A receiver that compared types for equality
    // would miss this class, while one that walks the ancestry finds it.
    return StaticTypeRecord<StrongImpactReflexMessage>(&BeginImpactReflexMessage::GetStaticType,
                                                       &ClassFactory<StrongImpactReflexMessage>, nullptr,
                                                       kMEMTAG_Object);
  }
  // Replaces the Type that the base constructor set, so the message is sent as the derived class.
  StrongImpactReflexMessage() { Type = GetStaticType(); }
};

class ControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The last test calls game.GetInteractor from a script state, which needs the controller's
    // bindings registered first.
    RegisterControllerScriptBindings();
    CoCamera::GetStaticType();
    CoInteraction::GetStaticType();
  }

  Entity* Plain() {
    auto* entity = new Entity();
    entity->SetWorld(ground.world.get());
    return entity;
  }
  // An entity with a transform at `at` and a player controller.
  Entity* Player(const vec3& at, CoControllerPlayer** controller = nullptr) {
    Entity* entity = Plain();
    auto* transform = new CoTransform();
    // The position is set before the controller joins, so the region the controller creates is
    // placed around the right point.
    transform->SetWorldPosition(at);
    entity->AddComponent(transform);
    auto* added = static_cast<CoControllerPlayer*>(entity->AddComponentOfType(CoControllerPlayer::GetStaticType()));
    if (controller != nullptr) *controller = added;
    return entity;
  }
  Entity* Interactive() {
    Entity* entity = Plain();
    entity->AddComponentOfType(CoInteraction::GetStaticType());
    return entity;
  }

  LocomotionWorld ground;
};

Message* Make(RTTIType* type) { return static_cast<Message*>(type->CreateObject()); }

}  // namespace

TEST_F(ControllerTest, DetachingReleasesTheThreeRequestSlotsAndForgetsThem) {
  CoControllerPlayer* controller = nullptr;
  Entity* entity = Player(vec3(0, 0, 0), &controller);
  auto* locomotion = static_cast<CoLocomotion*>(entity->AddComponentOfType(CoLocomotionSimple::GetStaticType()));
  ASSERT_NE(locomotion, nullptr);
  // Two of the three slots are taken and the third is left at -1, so the detach has to handle both
  // kinds. The slot is passed in and receives the request's index.
  locomotion->SetLookAtRequest(controller->headLookRequest, nullptr, kLOCO_HeadLook, 1, vec3());
  locomotion->PushDirectionRequest(controller->facingRequest, vec3(1, 0, 0), 1);
  // Copied before the detach, which resets the controller's own fields to -1. The indices are
  // still needed to look the requests up afterwards.
  const s32 look = controller->headLookRequest, facing = controller->facingRequest;
  ASSERT_GE(look, 0);
  ASSERT_GE(facing, 0);
  ASSERT_EQ(controller->secondRequest, -1) << "never taken, skipped";

  entity->RemoveComponent(controller);

  EXPECT_EQ(controller->headLookRequest, -1);
  EXPECT_EQ(controller->secondRequest, -1);
  EXPECT_EQ(controller->facingRequest, -1);
  // The locomotion stays on the entity, so a request that was forgotten but not released would
  // keep steering it.
  EXPECT_EQ(locomotion->GetRequest(look)->active, 0);
  EXPECT_EQ(locomotion->GetRequest(facing)->active, 0);
  EXPECT_EQ(controller->GetNearbyRegion(), nullptr) << "the region goes with the detach";
  // Removing the component detaches it without destroying it, which is why its fields can be read
  // above and why the test deletes it here.
  delete controller;
}

TEST_F(ControllerTest, PostCutsceneStateIsTheAttributeOrTheClassDefault) {
  CoControllerPlayer* controller = nullptr;
  Player(vec3(), &controller);
  EXPECT_TRUE(controller->GetPostCutsceneStateName().IsEmpty()) << "the player's default is empty";
  // A name set on the instance wins over the class default, which applies only while the attribute
  // is empty.
  controller->PostCutsceneState = Name::Intern("Moving");
  EXPECT_EQ(controller->GetPostCutsceneStateName(), Name::Intern("Moving"));
}

TEST_F(ControllerTest, ImpactReflexMessagesAreRecognisedByClassAncestryAndOthersIgnored) {
  struct Case {
    const char* what;
    RTTIType* type;
    bool activeBefore;
    bool activeAfter;
  };
  const Case cases[] = {
      {"begin, strength 0", BeginImpactReflexMessage::GetStaticType(), false, true},
      {"a class derived from begin", StrongImpactReflexMessage::GetStaticType(), false, true},
      {"end", EndImpactReflexMessage::GetStaticType(), true, false},
      {"another class while active", DummyMessage::GetStaticType(), true, true},
      {"another class while inactive", InteractionMessage::GetStaticType(), false, false},
  };
  for (const Case& c : cases) {
    CoControllerPlayer* controller = nullptr;
    Entity* entity = Player(vec3(), &controller);
    // Puts the reflex on directly, so the end message has something to end and the unrelated
    // message has a state it could wrongly clear.
    if (c.activeBefore) controller->BeginImpactReflex(1.0f, false, false);
    Message* message = Make(c.type);
    // The message goes to the entity, not to the controller, so this also covers the route by
    // which components receive messages.
    SendMessage(&message, entity);
    EXPECT_EQ(controller->IsImpactReflexActive(), c.activeAfter) << c.what;
  }
}

TEST_F(ControllerTest, PlayerInteractsOnlyWithTargetsThatHaveAnInteractionAndAcceptsNoOne) {
  CoControllerPlayer* controller = nullptr;
  Entity* player = Player(vec3(), &controller);
  Entity* plain = Plain();
  Entity* box = Interactive();

  controller->BeginInteraction(plain);
  EXPECT_EQ(controller->GetInteractor(), nullptr) << "no CoInteraction";
  controller->BeginInteraction(box);
  EXPECT_EQ(controller->GetInteractor(), box);
  EXPECT_TRUE(controller->IsInteracting());
  // A refused target must leave the current partner in place: trying plain neither replaces nor
  // clears box.
  controller->BeginInteraction(plain);
  EXPECT_EQ(controller->GetInteractor(), box) << "unchanged";
  controller->EndInteraction(plain);
  EXPECT_EQ(controller->GetInteractor(), nullptr) << "dropped whatever the argument";
  EXPECT_FALSE(controller->AcceptsInteractionFrom(player));
  EXPECT_FALSE(controller->AcceptsInteractionFrom(box));

  controller->BeginInteraction(box);
  box->QueueDelete();
  // The queued entity is deleted first and its components are flushed after that. The controller
  // is not told, so its reference has to notice by itself that the target is gone.
  ground.world->FlushDeletions();
  FlushDestroyedComponents();
  EXPECT_EQ(controller->GetInteractor(), nullptr) << "a dead interactor resolves to null";
}

TEST_F(ControllerTest, TheNearbyRegionFollowsTheOwnerWhicheverComponentCameFirst) {
  // The region needs the owner's transform. Adding the controller first means it has to be created
  // later, when the transform arrives; both orders must end in the same state.
  for (bool controllerFirst : {false, true}) {
    Entity* entity = Plain();
    auto* transform = new CoTransform();
    transform->SetWorldPosition(vec3(3, 0, 4));
    if (controllerFirst) entity->AddComponentOfType(CoControllerPlayer::GetStaticType());
    entity->AddComponent(transform);
    if (!controllerFirst) entity->AddComponentOfType(CoControllerPlayer::GetStaticType());
    auto* controller = entity->GetComponent<CoControllerPlayer>();
    RegionListener* region = controller->GetNearbyRegion();
    ASSERT_NE(region, nullptr) << controllerFirst;
    EXPECT_EQ(region->GetFollowedEntity(), entity);
    vec3 lo, hi;
    region->GetRegionBox(lo, hi);
    // The box reaches 10 from the owner on each axis. Around (3, 0, 4) that gives -7 to 13, -10 to
    // 10 and -6 to 14.
    EXPECT_TRUE(Near(lo, vec3(-7, -10, -6))) << controllerFirst;
    EXPECT_TRUE(Near(hi, vec3(13, 10, 14))) << controllerFirst;
    transform->SetWorldPosition(vec3(-20, 1, 0));
    // Moving the transform alone is not relied on to move the region. Its step reads the owner's
    // position: -20, 1 and 0 less 10 give the corner below.
    region->PreStep();
    region->GetRegionBox(lo, hi);
    EXPECT_TRUE(Near(lo, vec3(-30, -9, -10))) << "follows the owner at its next step";
  }
  Entity* bare = Plain();
  bare->AddComponentOfType(CoControllerPlayer::GetStaticType());
  EXPECT_EQ(bare->GetComponent<CoControllerPlayer>()->GetNearbyRegion(), nullptr) << "no transform, no region";
}

TEST_F(ControllerTest, TheNearbyRegionListsTheEntitiesWithinTheSearchRadius) {
  Entity* player = Player(vec3(0, 1, 0));
  // The radius is 10, so a character at 6 lies inside and one at 14 lies outside with room to
  // spare for the width of its body.
  Entity* near = ground.Character(vec3(6, 0, 0));
  Entity* far = ground.Character(vec3(14, 0, 0));
  // One step of the world comes before the overlaps are asked for, so the new characters have
  // taken part in the simulation.
  ground.Run(1);
  const Array<EntityInfo>& list = player->GetComponent<CoControllerPlayer>()->GetNearbyRegion()->RefreshOverlaps();
  bool sawNear = false, sawFar = false;
  for (const EntityInfo& info : list) {
    // Compared by handle over the whole list. Other entries, such as the player itself, are
    // allowed and do not affect the result.
    sawNear = sawNear || info.entity.GetHandle() == near->GetHandle();
    sawFar = sawFar || info.entity.GetHandle() == far->GetHandle();
  }
  EXPECT_TRUE(sawNear);
  EXPECT_FALSE(sawFar);
}

TEST_F(ControllerTest, CameraRelativeMoveTurnsTheStickByTheActiveCamerasHeading) {
  CoControllerPlayer* controller = nullptr;
  Entity* player = Player(vec3(), &controller);
  VirtualGamepad pad;
  // The two sticks hold different values, so reading the wrong index cannot give the expected
  // direction.
  pad.sticks[0] = {0.5f, 1.0f};
  pad.sticks[1] = {-1.0f, 0.25f};
  EXPECT_EQ(controller->GetCameraRelativeMove(pad, 0), vec3(0, 0, 0)) << "no camera manager";

  CameraManager* cameras = CameraManager::Create();
  ASSERT_NE(cameras, nullptr);
  cameras->RegisterViewer(player);
  EXPECT_EQ(controller->GetCameraRelativeMove(pad, 0), vec3(0, 0, 0)) << "a stack without a camera";

  // Builds an entity whose camera is turned about the vertical axis by the given number of
  // degrees.
  auto camera = [&](f32 yawDegrees) {
    Entity* entity = Plain();
    auto* view = static_cast<CoCamera*>(CoCamera::GetStaticType()->CreateObject());
    entity->AddComponent(view);
    view->SetWorldRotation(quat::FromAxisAngle(AxisAngle{vec3(0, 1, 0), yawDegrees}));
    return entity;
  };
  Entity* chase = camera(0.0f);
  // Turned 90 degrees away from the chase camera, so the same stick gives a different world
  // direction and shows which camera was used.
  Entity* script = camera(90.0f);
  CameraStack* stack = cameras->FindViewerStack(player);
  ASSERT_NE(stack, nullptr);
  // The slot is filled by hand and needs both a camera and the enabled flag.
  stack->slots[0].camera.Assign(chase);
  stack->slots[0].enabled = true;
  CoCamera* chaseView = chase->GetComponent<CoCamera>();
  CoCamera* scriptView = script->GetComponent<CoCamera>();
  EXPECT_EQ(controller->GetGameCamera(), chase);

  // The expected value comes from the camera's own conversion, so this test fixes which stick and
  // which camera are used, not the conversion itself.
  EXPECT_EQ(controller->GetCameraRelativeMove(pad, 0), CoCamera::StickToWorldDirection(vec2(0.5f, 1.0f), chaseView));
  EXPECT_EQ(controller->GetCameraRelativeMove(pad, 1), CoCamera::StickToWorldDirection(vec2(-1.0f, 0.25f), chaseView));
  EXPECT_EQ(controller->GetCameraRelativeMove(pad, -1), vec3(0, 0, 0)) << "stick -1 reads (0, 0)";

  // Slot 1 now takes over from slot 0 for movement, while GetGameCamera goes on reading slot 0.
  stack->slots[1].camera.Assign(script);
  stack->slots[1].enabled = true;
  EXPECT_EQ(controller->GetCameraRelativeMove(pad, 0), CoCamera::StickToWorldDirection(vec2(0.5f, 1.0f), scriptView))
      << "the stack's active camera";
  EXPECT_EQ(controller->GetGameCamera(), chase) << "the game camera stays slot 0";
  cameras->SetOverrideFlag(true);
  EXPECT_EQ(controller->GetCameraRelativeMove(pad, 0), vec3(0, 0, 0)) << "an override without its camera";
  // The manager is global. Left alive, it would break the check at the top of this test that no
  // manager gives zero movement, should the test run again.
  CameraManager::Destroy();
}

TEST_F(ControllerTest, GetInteractorAnswersOnlyForOneEntityWithAPlayerController) {
  CoControllerPlayer* controller = nullptr;
  Entity* player = Player(vec3(), &controller);
  Entity* idle = Player(vec3());
  Entity* box = Interactive();
  controller->BeginInteraction(box);
  Entity* plain = Plain();
  lua_State* state = locomotiontest::OpenGameScriptState();
  struct Case {
    const char* what;
    int argc;
    // A null entry stands for an argument that is not an entity and is pushed as a number. The
    // other entries are pushed as light userdata.
    const void* args[2];
    int results;
    const void* interactor;
  };
  // Misuse returns no value at all, while a valid player without a partner returns one value that
  // reads as null. The result count is what separates the two.
  const Case cases[] = {
      {"no argument", 0, {}, 0, nullptr},
      {"two arguments", 2, {player, player}, 0, nullptr},
      {"not an entity", 1, {nullptr}, 0, nullptr},
      {"no controller", 1, {plain}, 0, nullptr},
      {"no interactor", 1, {idle}, 1, nullptr},
      {"interacting", 1, {player}, 1, box},
  };
  for (const Case& c : cases) {
    // Drops what the previous case left on the stack, so the count below starts from zero.
    lua_settop(state, 0);
    lua_getglobal(state, "game");
    lua_getfield(state, -1, "GetInteractor");
    for (int i = 0; i < c.argc; ++i) {
      if (c.args[i] == nullptr)
        lua_pushnumber(state, 3);
      else
        lua_pushlightuserdata(state, const_cast<void*>(c.args[i]));
    }
    ASSERT_EQ(lua_pcall(state, c.argc, LUA_MULTRET, 0), 0) << c.what;
    // The call removes the function and its arguments but leaves the game table at the bottom, so
    // that one entry is subtracted: with one result the top is 2, and 2 - 1 = 1.
    ASSERT_EQ(lua_gettop(state) - 1, c.results) << c.what;
    if (c.results == 1) {
      // A nil result also reads as a null pointer here, which is what the case without an
      // interactor expects.
      EXPECT_EQ(lua_touserdata(state, -1), c.interactor) << c.what;
    }
  }
  lua_close(state);
}
