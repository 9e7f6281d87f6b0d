/*
 * Tests the base locomotion component through a minimal subclass whose top speed is a plain
 * number, so that expected values can be worked out by hand. Move input and requests go in;
 * UpdateRequestChannels then picks a winning slot for each channel, and directions, look targets
 * and turns are read from those winners. Requests therefore have to be set before the update, and
 * the results read after it. The fixture owns the entities and the units are reached by bare
 * pointers into them. A second fixture adds a Lua state and drives the speed scaler through script
 * functions.
 */
#include "game/player/locomotion/co_locomotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "tests/game/player/locomotion/locomotion_script_state.h"
#include "physics/co_physics.h"

namespace {

// The least locomotion: its top speed is a plain number.
class LocomotionTestUnit : public CoLocomotion {
public:
  static constexpr const char* kTypeName = "LocomotionTestUnit";
  // Registers the unit beneath CoLocomotion with a factory and the base's attributes, which is
  // what lets AddComponentOfType build it from its type.
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<LocomotionTestUnit>(&CoLocomotion::GetStaticType, &ClassFactory<LocomotionTestUnit>,
                                                &CoLocomotion::GetAttributes, kMEMTAG_Gameplay);
  }
  // 750 degrees a second is 25 degrees in a tick of 1/30 s, the limit the turning test expects.
  LocomotionTestUnit() : CoLocomotion(750.0f) { Type = GetStaticType(); }
  // Linear in the throttle, so the share of the top speed that a wanted speed stands for is a
  // simple quotient.
  f32 GetMaxSpeed(f32 throttle) override { return throttle * topSpeed; }
  s32 GetDefaultRequestKind(s32 channel) override { return channel == kLOCO_Facing ? defaultFacingKind : 0; }
  f32 topSpeed = 4.0f;
  s32 defaultFacingKind = 0;
};

// A body whose full-throttle deceleration is a plain number.
class LocomotionTestBody : public CoPhysics {
public:
  // Negative values slow the body down. The arrival speed test also sets a positive one to reach
  // the case where the root's argument falls below zero.
  f32 GetLimitLow(f32 throttle) const override { return throttle * deceleration; }
  f32 deceleration = -2.0f;
};

// Prints three decimals so that vectors compare as text. Components below 0.0005 in size become a
// plain 0 first, because a value such as -0.0001 would otherwise print as "-0.000" and fail the
// comparison.
std::string Text(const vec3& v) {
  auto tidy = [](f32 x) { return std::fabs(x) < 5e-4f ? 0.0 : double(x); };
  char text[96];
  std::snprintf(text, sizeof(text), "%.3f,%.3f,%.3f", tidy(v.x), tidy(v.y), tidy(v.z));
  return text;
}

// Turns +Z by the rotation and measures the result about the vertical, in degrees: facing +Z is 0,
// +X is 90 and -X is -90.
f32 Yaw(const quat& q) {
  const vec3 f = quat::Rotate(q, vec3(0, 0, 1));
  return std::atan2(f.x, f.z) * 57.2957795f;
}

// Holds the entities of one test. A test asks for a unit, places other entities if it needs
// targets, and leaves the clean-up to TearDown.
class Locomotion : public ::testing::Test {
protected:
  // The entities go first and the flush comes last, so that components released with them are also
  // finished before the next test starts.
  void TearDown() override {
    others.clear();
    owner.reset();
    FlushDestroyedComponents();
  }
  // An entity with a transform at the position, turned by `yaw` degrees.
  std::unique_ptr<Entity> Placed(const vec3& position, f32 yaw = 0.0f) {
    auto entity = std::make_unique<Entity>();
    auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
    AxisAngle aa;
    aa.axis = vec3(0, 1, 0);
    aa.angle = yaw;
    transform->SetWorldTransform(position, quat::FromAxisAngle(aa));
    return entity;
  }
  // Replaces the owner, so an earlier unit of the same test is destroyed and its pointer must not
  // be used again. Loops over cases rely on this to start each row with an empty request table.
  LocomotionTestUnit* Unit(const vec3& position = vec3(), f32 yaw = 0.0f) {
    owner = Placed(position, yaw);
    return static_cast<LocomotionTestUnit*>(owner->AddComponentOfType(LocomotionTestUnit::GetStaticType()));
  }
  // The returned pointer stays valid while more entities are added, because the vector moves only
  // the owning pointers. It dies when the vector is cleared.
  Entity* Other(const vec3& position, f32 yaw = 0.0f) {
    others.push_back(Placed(position, yaw));
    return others.back().get();
  }

  std::unique_ptr<Entity> owner;
  std::vector<std::unique_ptr<Entity>> others;
};

}  // namespace

TEST_F(Locomotion, AnEntityReachesItsLocomotionThroughTheSlotOnlyForThatClassOrBelow) {
  LocomotionTestUnit* unit = Unit();
  EXPECT_EQ(owner->GetCachedComponent(kSLOT_Locomotion), unit);
  // The component is a subclass, yet a lookup by the base class finds it.
  EXPECT_EQ(owner->GetComponent<CoLocomotion>(), unit);
  // The base class is abstract: it cannot be made by name.
  EXPECT_EQ(CoLocomotion::GetStaticType()->CreateObject(), nullptr);
}

TEST_F(Locomotion, MoveInputIsScaledToUnitLengthOnlyFromLengthOne) {
  LocomotionTestUnit* unit = Unit();
  // Length 5, so the input becomes (3/5, 0, 4/5). The second input has length 0.5 and is compared
  // exactly, since it must be stored without any scaling.
  unit->SetMoveInput(vec3(3, 0, 4));
  EXPECT_NEAR(unit->GetMoveInput().x, 0.6f, 1e-5f);
  EXPECT_NEAR(unit->GetMoveInput().z, 0.8f, 1e-5f);
  unit->SetMoveInput(vec3(0.3f, 0, 0.4f));
  EXPECT_EQ(unit->GetMoveInput(), vec3(0.3f, 0, 0.4f));
  unit->Halt();
  EXPECT_EQ(unit->GetMoveInput(), vec3(0, 0, 0));
}

TEST_F(Locomotion, MoveVelocityIsADirectionTimesItsShareOfTheTopSpeedWithoutClamp) {
  struct Case {
    const char* what;
    vec3 direction;
    f32 speed, top;
    const char* input;
  };
  // The input is the unit direction times speed / top: 2 / 4 gives 0.5, and 8 / 4 gives 2, which
  // SetMoveInput would have cut to 1. With a top speed near zero the quotient would explode, so
  // the input is zero instead.
  const Case cases[] = {
      {"half the top speed", vec3(0, 0, 2), 2.0f, 4.0f, "0.000,0.000,0.500"},
      {"above the top speed", vec3(3, 0, 0), 8.0f, 4.0f, "2.000,0.000,0.000"},
      {"a direction too short to normalise", vec3(0, 0, 1e-6f), 4.0f, 4.0f, "0.000,0.000,0.000"},
      {"no top speed", vec3(0, 0, 1), 2.0f, 1e-6f, "0.000,0.000,0.000"},
  };
  for (const Case& c : cases) {
    LocomotionTestUnit* unit = Unit();
    unit->topSpeed = c.top;
    unit->SetMoveVelocity(c.direction, c.speed);
    EXPECT_EQ(Text(unit->GetMoveInput()), c.input) << c.what;
  }
  // Read as a raw number because Text prints anything this small as 0. The share is 4 / 4 = 1, so
  // the stored value equals the direction's own 1e-6.
  LocomotionTestUnit* unit = Unit();
  unit->SetMoveVelocity(vec3(0, 0, 1e-6f), 4.0f);
  EXPECT_FLOAT_EQ(unit->GetMoveInput().z, 1e-6f) << "the short direction is kept as it is";
}

TEST_F(Locomotion, FreedSlotsAreReusedAndTheTableNeverShrinks) {
  LocomotionTestUnit* unit = Unit();
  // An index of -1 asks for a slot, and the call writes the chosen index back for later changes or
  // release.
  s32 a = -1, b = -1;
  unit->SetLookAtRequest(a, nullptr, kLOCO_HeadLook, 1, vec3());
  unit->PushDirectionRequest(b, vec3(1, 0, 0), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(unit->AllocLookAtSlot(), 2) << "a full table grows by one";
  EXPECT_EQ(unit->GetRequestCount(), 3u);
  EXPECT_EQ(unit->GetRequest(2)->target.GetHandle(), -1);
  unit->ReleaseRequest(a);
  // Allocation looks for the lowest free index, so the released slot 0 comes before the still
  // unused slot 2.
  EXPECT_EQ(unit->AllocLookAtSlot(), 0);
  s32 c = -1;
  // Finding a slot does not reserve it: 0 was handed out just above but holds no request yet, so
  // this request gets 0 as well.
  unit->PushDirectionRequest(c, vec3(0, 0, 1), 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(unit->GetRequestCount(), 3u);
}

// The winner of a channel is the slot with the strictly highest priority, searched upwards from
// index 0, with -1 meaning that nobody won.
TEST_F(Locomotion, EachChannelIsWonByTheFirstActiveSlotOfTheHighestPriorityOfAtLeastZero) {
  struct Slot {
    // The channels are a bit mask: 1 is the head, 2 the second look and 4 the facing. A slot of 5
    // competes for head and facing at once, and 7 for all three.
    s32 channels, priority;
    bool active;
  };
  struct Case {
    const char* what;
    Slot slots[3];
    s32 head, second, facing;
  };
  // In the last row the head goes to slot 1 (priority 3 against 2), the second look to slot 2 as
  // its sole candidate, and the facing to slot 0 (priority 2 against 1).
  const Case cases[] = {
      {"equal priorities keep the lower index", {{4, 3, true}, {4, 3, true}, {0, 0, false}}, -1, -1, 0},
      {"a higher priority later wins", {{4, 1, true}, {4, 2, true}, {0, 0, false}}, -1, -1, 1},
      {"priority -1 never wins", {{4, -1, true}, {1, -1, true}, {0, 0, false}}, -1, -1, -1},
      {"priority 0 wins an empty channel", {{2, 0, true}, {0, 0, false}, {0, 0, false}}, -1, 0, -1},
      {"inactive slots are skipped", {{7, 9, false}, {7, 1, true}, {0, 0, false}}, 1, 1, 1},
      {"one slot may win several channels", {{5, 2, true}, {1, 3, true}, {6, 1, true}}, 1, 2, 0},
  };
  for (const Case& c : cases) {
    LocomotionTestUnit* unit = Unit();
    for (const Slot& slot : c.slots) {
      s32 index = -1;
      unit->SetLookAtRequest(index, nullptr, slot.channels, slot.priority, vec3());
    }
    // Slots are released only after all three are filled. Releasing one inside the first loop
    // would hand its index to the next request, and the rows would no longer match their slot
    // numbers.
    for (s32 i = 0; i < 3; ++i)
      if (!c.slots[i].active) unit->ReleaseRequest(i);
    unit->UpdateRequestChannels();
    EXPECT_EQ(unit->GetChannelWinner(kLOCO_HeadLook), c.head) << c.what;
    EXPECT_EQ(unit->GetChannelWinner(kLOCO_SecondLook), c.second) << c.what;
    EXPECT_EQ(unit->GetChannelWinner(kLOCO_Facing), c.facing) << c.what;
  }
}

TEST_F(Locomotion, ARequestDirectionFollowsItsKindAndFacingStaysHorizontal) {
  // The owner stands at (1, 0, 1) facing +X; the other entity at (1, 0, 5)
  // faces -X, so its local offset (0, 0, 2) lands at (-1, 0, 5).
  struct Case {
    const char* what;
    s32 kind;  // 0 none, 1 self, 2 point, 3 direction, 4 entity, 5 gone entity, -1 no request
    s32 channel;
    vec3 moveInput;
    const char* direction;
  };
  // From (1, 0, 1) to the point (1, 3, 5) is (0, 3, 4), which over its length 5 gives (0, 0.6,
  // 0.8); facing drops the height and leaves (0, 0, 1). To the entity's offset point it is (-2, 0,
  // 4), and dividing by the root of 20 gives (-0.447, 0, 0.894).
  const Case cases[] = {
      {"no request faces forward", -1, kLOCO_Facing, vec3(), "1.000,0.000,0.000"},
      {"a request without target faces forward", 0, kLOCO_HeadLook, vec3(), "1.000,0.000,0.000"},
      {"own movement follows the move input", 1, kLOCO_HeadLook, vec3(0, 0, 0.5f), "0.000,0.000,1.000"},
      {"own movement without input faces forward", 1, kLOCO_HeadLook, vec3(), "1.000,0.000,0.000"},
      {"a world point", 2, kLOCO_HeadLook, vec3(), "0.000,0.600,0.800"},
      {"a world point, flattened for facing", 2, kLOCO_Facing, vec3(), "0.000,0.000,1.000"},
      {"a direction", 3, kLOCO_Facing, vec3(), "-1.000,0.000,0.000"},
      {"an entity with an offset in its space", 4, kLOCO_HeadLook, vec3(), "-0.447,0.000,0.894"},
      {"an entity that has gone", 5, kLOCO_HeadLook, vec3(), "1.000,0.000,0.000"},
  };
  for (const Case& c : cases) {
    LocomotionTestUnit* unit = Unit(vec3(1, 0, 1), 90.0f);
    unit->SetMoveInput(c.moveInput);
    Entity* other = Other(vec3(1, 0, 5), -90.0f);
    s32 slot = -1;
    switch (c.kind) {
      case 0: unit->SetLookAtRequest(slot, nullptr, c.channel, 1, vec3()); break;
      case 1: unit->SetLookAtRequest(slot, owner.get(), c.channel, 1, vec3()); break;
      case 2:
        // The slot is created without a target and then rewritten in place as a world point.
        unit->SetLookAtRequest(slot, nullptr, c.channel, 1, vec3());
        unit->GetRequest(slot)->kind = kLOCOREQ_Point;
        unit->GetRequest(slot)->vector = vec3(1, 3, 5);
        break;
      case 3: unit->PushDirectionRequest(slot, vec3(-3, 0, 0), 1); break;
      case 4: unit->SetLookAtRequest(slot, other, c.channel, 1, vec3(0, 0, 2)); break;
      case 5:
        unit->SetLookAtRequest(slot, other, c.channel, 1, vec3(0, 0, 2));
        // Destroys the target while the request still refers to it. The request has to notice that
        // through its handle and fall back to the owner's forward direction; from here on the
        // local pointer is dangling.
        others.clear();
        break;
      default: break;
    }
    unit->UpdateRequestChannels();
    EXPECT_EQ(Text(unit->GetRequestDirection(c.channel)), c.direction) << c.what;
  }
}

TEST_F(Locomotion, TheLookTargetIsTheRequestedPointOrTenUnitsAlongTheHeadDirection) {
  LocomotionTestUnit* unit = Unit(vec3(1, 0, 1), 90.0f);
  unit->UpdateRequestChannels();
  // Turned by 90 degrees the owner faces +X, so ten units from x = 1 end at 11.
  EXPECT_EQ(Text(unit->GetLookTargetPosition()), "11.000,0.000,1.000");
  Entity* other = Other(vec3(1, 0, 5), -90.0f);
  s32 slot = -1;
  unit->SetLookAtRequest(slot, other, kLOCO_HeadLook, 1, vec3(0, 1, 2));
  unit->UpdateRequestChannels();
  // Facing -X turns the offset (0, 1, 2) into (-2, 1, 0), which added to (1, 0, 5) gives (-1, 1,
  // 5).
  EXPECT_EQ(Text(unit->GetLookTargetPosition()), "-1.000,1.000,5.000");
  // No channel update follows: the slot is still the winner, and the target is computed from its
  // present contents.
  unit->GetRequest(slot)->kind = kLOCOREQ_Point;
  unit->GetRequest(slot)->vector = vec3(7, 8, 9);
  EXPECT_EQ(Text(unit->GetLookTargetPosition()), "7.000,8.000,9.000");
  // The slot's reference follows a change of target and lets go of it.
  unit->SetLookAtRequest(slot, owner.get(), kLOCO_HeadLook, 1, vec3());
  EXPECT_EQ(unit->GetRequest(slot)->kind, kLOCOREQ_Self);
  EXPECT_EQ(unit->GetRequest(slot)->target.Get(), owner.get());
}

TEST_F(Locomotion, TurningIsLimitedByTheAngularVelocityAndTakesTheShorterSide) {
  struct Case {
    const char* what;
    f32 start, request;  // yaw degrees
    f32 turned;          // after one tick of 1/30 s
  };
  // In the last row the plain difference is -340 degrees; the other way round is 20, which is
  // below the limit of 25 and made in full.
  const Case cases[] = {
      {"a large turn to the left is cut at 25 degrees", 0.0f, 100.0f, 25.0f},
      {"a large turn to the right is cut at 25 degrees", 0.0f, -100.0f, -25.0f},
      {"a small turn is made at once", 30.0f, 40.0f, 10.0f},
      {"the shorter way round across 180", 170.0f, -170.0f, 20.0f},
  };
  for (const Case& c : cases) {
    LocomotionTestUnit* unit = Unit(vec3(), c.start);
    s32 slot = -1;
    const f32 r = c.request * 0.017453292f;
    unit->PushDirectionRequest(slot, vec3(std::sin(r), 0, std::cos(r)), 1);
    unit->UpdateRequestChannels();
    AxisAngle aa;
    aa.axis = vec3(0, 1, 0);
    aa.angle = c.start;
    quat rotation = quat::FromAxisAngle(aa);
    f32 turned = 0;
    EXPECT_TRUE(unit->TurnTowardsFacingRequest(rotation, 1.0f / 30.0f, turned)) << c.what;
    EXPECT_NEAR(turned, c.turned, 1e-3f) << c.what;
    // The remainder folds whole turns away. Starting at 170 and turning by 20 gives 190, which Yaw
    // reads as -170; -170 - 170 - 20 is -360 and folds to 0.
    const f32 yaw = std::remainder(Yaw(rotation) - c.start - c.turned, 360.0f);
    EXPECT_NEAR(yaw, 0.0f, 1e-3f) << c.what;
    EXPECT_NEAR(quat::Dot(rotation, rotation), 1.0f, 1e-5f) << c.what;
  }
  // Facing the request already: no turn, the rotation untouched.
  LocomotionTestUnit* unit = Unit();
  // Without a request the wanted direction is the owner's own forward, so there is no angle left
  // to turn.
  unit->UpdateRequestChannels();
  quat rotation = quat::Identity();
  f32 turned = 1;
  EXPECT_FALSE(unit->TurnTowardsFacingRequest(rotation, 1.0f / 30.0f, turned));
  EXPECT_EQ(rotation, quat::Identity());
}

// The result is the highest speed now from which the body can still slow to the wanted speed
// within the distance: the root of speed² + 2 · deceleration · multiplier · distance. The
// arguments are distance, speed and multiplier.
TEST_F(Locomotion, ArrivalSpeedComesFromTheBodysDecelerationCappedByTheMultiplier) {
  LocomotionTestUnit* unit = Unit();
  EXPECT_FLOAT_EQ(unit->GetArrivalSpeed(5.0f, 3.0f, 1.0f), 3.0f) << "without a body nothing slows it";
  auto* body = new LocomotionTestBody();
  // The entity takes the body over here; the test keeps the pointer only to change its
  // deceleration.
  owner->AddComponent(body);
  unit->DecelerationMultiplier = 0.5f;
  // sqrt(3² + 2·2·0.5·4) = sqrt(17): a larger multiplier is capped at 0.5.
  EXPECT_FLOAT_EQ(unit->GetArrivalSpeed(4.0f, 3.0f, 2.0f), std::sqrt(17.0f));
  // 0.25 is below the cap of 0.5 and is used as it is: 9 + 2·2·0.25·4 = 13.
  EXPECT_FLOAT_EQ(unit->GetArrivalSpeed(4.0f, 3.0f, 0.25f), std::sqrt(13.0f));
  EXPECT_FLOAT_EQ(unit->GetArrivalSpeed(-4.0f, 3.0f, 2.0f), 3.0f) << "a negative distance counts as 0";
  body->deceleration = 2.0f;
  // A body that would speed up makes the sum 9 - 2·2·0.5·5 = -1, which has to end as 0 and not as
  // NaN.
  EXPECT_FLOAT_EQ(unit->GetArrivalSpeed(5.0f, 3.0f, 2.0f), 0.0f) << "never the root of a negative number";
}

namespace {

// A script state with the locomotion functions installed under "game".
class LocomotionScript : public Locomotion {
protected:
  void SetUp() override {
    state = locomotiontest::OpenGameScriptState();
  }
  // The script state closes first because its globals hold bare pointers to the entities that the
  // base fixture then destroys.
  void TearDown() override {
    lua_close(state);
    Locomotion::TearDown();
  }
  // Light userdata carries only the address: Lua neither owns nor collects the entity, so it must
  // outlive every call that uses the global.
  void Bind(const char* global, const void* pointer) {
    lua_pushlightuserdata(state, const_cast<void*>(pointer));
    lua_setglobal(state, global);
  }
  // "#n" and the numbers the call returned.
  std::string Results(const std::string& call) {
    // Only values above this height belong to the call, and the stack is cut back to it
    // afterwards.
    const int top = lua_gettop(state);
    if (luaL_dostring(state, ("return " + call).c_str()) != 0) return std::string("error: ") + lua_tostring(state, -1);
    std::string out = "#" + std::to_string(lua_gettop(state) - top);
    for (int i = top + 1; i <= lua_gettop(state); ++i) {
      char text[32];
      std::snprintf(text, sizeof(text), ",%.3f", lua_tonumber(state, i));
      out += text;
    }
    lua_settop(state, top);
    return out;
  }
  lua_State* state = nullptr;
};

}  // namespace

// The total starts at 1 and runs through -1, 0 and 2, while the effective scaler is held between
// 0.25 and 1.25. Keeping the total unclamped lets an adjustment be taken back exactly by its
// opposite, even after the limit was reached.
TEST_F(LocomotionScript, TheSpeedScalerSumsEveryAdjustmentAndClampsOnlyTheEffectiveValue) {
  LocomotionTestUnit* unit = Unit();
  Bind("e", owner.get());
  Entity* bare = Other(vec3());
  Bind("bare", bare);
  EXPECT_EQ(Results("game.GetLocomotionSpeedScaler(e)"), "#1,1.000");
  EXPECT_EQ(Results("game.AdjustLocomotionSpeedScaler(e, -2)"), "#0");
  EXPECT_EQ(Results("game.GetLocomotionSpeedScaler(e)"), "#1,0.250");
  EXPECT_EQ(Results("game.AdjustLocomotionSpeedScaler(e, 1)"), "#0");
  EXPECT_FLOAT_EQ(unit->GetSpeedScalerTotal(), 0.0f);
  EXPECT_EQ(Results("game.GetLocomotionSpeedScaler(e)"), "#1,0.250");
  EXPECT_EQ(Results("game.AdjustLocomotionSpeedScaler(e, 2)"), "#0");
  EXPECT_EQ(Results("game.GetLocomotionSpeedScaler(e)"), "#1,1.250");
  EXPECT_FLOAT_EQ(unit->GetSpeedScalerTotal(), 2.0f);
  EXPECT_EQ(Results("game.GetLocomotionSpeedScaler(bare)"), "#1,0.000") << "no locomotion answers 0";

  // Besides bad counts and types these cover NaN, infinity and 1e300, which is finite in Lua but
  // too large for an f32. A query with bad arguments returns no value at all, unlike the bare
  // entity, for which it returns one zero.
  const char* refused[] = {
      "game.GetLocomotionSpeedScaler()",
      "game.GetLocomotionSpeedScaler(e, 1)",
      "game.GetLocomotionSpeedScaler(42)",
      "game.GetLocomotionSpeedScaler('nobody')",
      "game.AdjustLocomotionSpeedScaler(e)",
      "game.AdjustLocomotionSpeedScaler(e, 1, 2)",
      "game.AdjustLocomotionSpeedScaler(e, 'fast')",
      "game.AdjustLocomotionSpeedScaler(e, 0/0)",
      "game.AdjustLocomotionSpeedScaler(e, 1/0)",
      "game.AdjustLocomotionSpeedScaler(e, 1e300)",
      "game.AdjustLocomotionSpeedScaler(42, 1)",
      "game.AdjustLocomotionSpeedScaler(bare, 1)",
  };
  for (const char* call : refused) EXPECT_EQ(Results(call), "#0") << call;
  // The refused adjustments left the total at 2, so none of them was applied in part.
  EXPECT_FLOAT_EQ(unit->GetSpeedScalerTotal(), 2.0f);
  EXPECT_FLOAT_EQ(unit->GetSpeedScaler(), 1.25f);
}
