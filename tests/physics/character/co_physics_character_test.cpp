/*
 * Runs the character physics component in two ways: inside a full simulation world that is ticked,
 * and on a bare entity whose state machine is updated by hand. World tests share g_changes, which
 * a message hook fills and the CharacterWorld constructor empties, so an expected state list
 * starts with the state entered at spawn. Values that attaching reads, such as the initial state,
 * position and phantoms, are set before the component is added to its entity. Tests that depend on
 * collision group numbers reset the global counter first, since it outlives a single test.
 */
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "anim/co_skeleton.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"
#include "resource/instances/rs_instance_mgr.h"
#include "core/text/text_input_data_stream.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "physics/character/character_physics_states.h"
#include "physics/character/co_physics_character.h"
#include "physics/character/kinematic_character.h"
#include "physics/collision_filter_bullet.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/physics_world.h"
#include "physics/shapes/collision_shapes.h"
#include "tests/anim/anim_test_rigs.h"
#include "tests/physics/character/character_scene.h"
#include "tests/support/collision_matrix_environment.h"
#include "tests/support/log_capture.h"

using charactertest::kDt;

namespace {

// Searches the class's attribute list linearly by exact, case-sensitive text. An unknown name
// gives null, so callers that go on to use the result must name an attribute that exists.
const Attribute* CharacterAttribute(const char* name) {
  for (Attribute* attribute : *CoPhysicsCharacter::GetAttributes())
    if (std::strcmp(attribute->Name.Text(), name) == 0) return attribute;
  return nullptr;
}

// Every PhysicsStateChanged delivered, as the name of the state the
// character is in when it arrives.
std::vector<std::string> g_changes;
// Installed as the global message hook, so it filters by message type before the cast of the
// target to Entity. The state name is read at delivery, which means the list shows the state
// already entered, not the one being left.
void NoteStateChange(Message* message, RTTIObject* target) {
  if (!IsA(message->GetType(), PhysicsStateChanged::GetStaticType())) return;
  auto* entity = static_cast<Entity*>(target);
  EXPECT_EQ(message->GetSender(), target);
  auto* character = entity->GetComponent<CoPhysicsCharacter>();
  // An entity without a character component is noted as "?", so an unexpected sender shows up in
  // the compared list instead of vanishing.
  g_changes.push_back(character != nullptr ? character->GetStateName().Text() : "?");
}

// A game world with dynamics over a box 100 wide, a ground slab whose top
// is y = 0 (a ledge when `ledge` is set: it ends at x = 1), and characters.
struct CharacterWorld {
  std::unique_ptr<SimWorld> world;
  // Handed to the SimWorld on construction and not deleted by this fixture. It must not be used
  // once world has been reset.
  PhysicsWorld* physics;
  // The ground body keeps a pointer to one of these two shapes. They are declared before it, so
  // they are destroyed after it.
  btBoxShape groundShape{btVector3(20, 1, 20)};
  btBoxShape ledgeShape{btVector3(1, 1, 5)};
  std::unique_ptr<btRigidBody> ground;

  // The order matters: the physics hooks go in before the physics world is created, and the
  // message hook is set before the caller can spawn anything, so that the first state change of a
  // new character is recorded.
  explicit CharacterWorld(bool ledge = false) {
    InstallPhysicsHooks();
    physics = new PhysicsWorld(vec3(-50, -50, -50), vec3(50, 50, 50), 0);
    world = std::make_unique<SimWorld>(WORLD_Game, physics);
    world->Init();
    btTransform t;
    t.setIdentity();
    // Both shapes have a half height of 1, so a centre at y = -1 puts the top at y = 0.
    t.setOrigin(btVector3(0, -1, 0));
    ground = std::make_unique<btRigidBody>(0.0f, nullptr, ledge ? &ledgeShape : &groundShape);
    ground->setWorldTransform(t);
    // The body is registered directly with the two filter halves, the group half being 0. It has
    // no owning component, unlike the boxes of CharacterScene.
    physics->AddRigidBody(ground.get(), 0, s32(kLAYER_Fixed));
    g_changes.clear();
    SetMessageHook(&NoteStateChange);
  }
  // Takes things down in reverse. The message hook goes first so that nothing sent during teardown
  // is noted, the ground body leaves while the physics world is still there, and the physics hooks
  // stay until the world is gone and the destroyed components are flushed.
  ~CharacterWorld() {
    SetMessageHook(nullptr);
    physics->RemoveRigidBody(ground.get());
    world.reset();
    FlushDestroyedComponents();
    RemovePhysicsHooks();
  }
  // Attaching builds the body at the current position and enters the initial state at once,
  // without a tick. The entity's world, the initial state and the position are therefore set
  // before AddComponent. With a null initialState the component's own default stands, which is
  // PhysInAir.
  CoPhysicsCharacter* Spawn(const vec3& at, const char* initialState = nullptr) {
    auto* entity = new Entity();
    entity->SetWorld(world.get());
    auto* character = new CoPhysicsCharacter();
    if (initialState != nullptr) character->InitialState = Name::Intern(initialState, kNAME_Copy);
    character->SetWorldPosition(at);
    entity->AddComponent(character);
    return character;
  }
  // Advances in fixed steps of 1/30 s, so 40 ticks are about 1.33 s of simulated time.
  void Run(int ticks) {
    for (int i = 0; i < ticks; ++i) world->Tick(kDt);
  }
};

// Joins the names with single spaces and none at the ends, so a whole sequence can be compared
// with one literal. An empty list gives an empty string.
std::string StateList(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : " ") + s;
  return out;
}

}  // namespace

TEST(CoPhysicsCharacter, IsAFleshCharacterBodyWithTheClampedBulkAttributes) {
  RTTIType* type = CoPhysicsCharacter::GetStaticType();
  EXPECT_EQ(type->Parent, CoPhysics::GetStaticType());
  EXPECT_FALSE(type->NoFactory);
  CoPhysicsCharacter character;
  EXPECT_EQ(character.GetCollisionWord(), u32(kLAYER_Character));
  EXPECT_EQ(character.GetPhysicalMaterial(), kPMT_Flesh);
  EXPECT_EQ(character.GetDefaultMaterial(), kPMT_Flesh);
  EXPECT_EQ(character.GetLimitHigh(0), 100.0f);
  EXPECT_EQ(character.GetLimitLow(1.0f), -100.0f);
  EXPECT_EQ(character.GetLimitLow2(0), -100.0f);
  EXPECT_FALSE(character.IsGroundState());

  // Mass has a floor of 0.5, so a zero mass cannot be stored.
  character.SetMass(0);
  EXPECT_EQ(character.GetMass(), 0.5f);
  character.SetStrength(-3);
  EXPECT_EQ(character.GetStrength(), 0.0f);
  character.SetStrength(700);
  // A negative resistance is stored as exactly -1 whatever its size: -5 becomes -1. The getter
  // then falls back to Strength, here 700, while a value of 20 is returned as it is.
  character.SetResistStrength(-5);
  EXPECT_EQ(character.ResistStrength, -1.0f);
  EXPECT_EQ(character.GetResistStrength(), 700.0f) << "a negative resistance reads as Strength";
  character.SetResistStrength(20);
  EXPECT_EQ(character.GetResistStrength(), 20.0f);

  // Through the attributes, with the accessors' clamps.
  static_cast<const TypedAttribute<f32>*>(CharacterAttribute("Mass"))->SetValue(character.AttributeBase(), 0.1f);
  EXPECT_EQ(character.GetMass(), 0.5f);
  // Only the presence of these names is checked. They are the keys by which the attributes are
  // looked up, so renaming one breaks this test.
  const char* names[] = {"MaxGroundSpeed", "MaxAirSpeed", "CapsuleHeight", "CapsuleRadius", "Mass", "Strength",
                         "ResistStrength", "ExtraGravity", "Immovable", "ImmovableThreshold", "KeepDistance",
                         "MaxSlope", "MaxDescent", "TickStep", "TeammateCollisionDisabled", "RefreshManifold",
                         "ExtraPhantoms", "PushStrength", "MinPushStrength", "AllowGroundSnap", "InitialState",
                         "IgnoreInsignificantObjects", "MaxSafeFallingDistance", "FallDamageRate", "Velocity"};
  for (const char* name : names) EXPECT_NE(CharacterAttribute(name), nullptr) << name;
}

TEST(CoPhysicsCharacter, RefusesNonFiniteValuesWithAWarning) {
  LogCapture log;
  CoPhysicsCharacter character;
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  character.SetMass(nan);
  character.SetStrength(std::numeric_limits<f32>::infinity());
  character.SetVelocity(vec3(nan, 0, 0));
  // A refused value leaves the old one in place, here the defaults of 100 for mass and 1000 for
  // strength. Infinity is refused just as NaN is, and each of the three calls logs one warning.
  EXPECT_EQ(character.GetMass(), 100.0f);
  EXPECT_EQ(character.GetStrength(), 1000.0f);
  EXPECT_EQ(character.m_requestedVelocity, vec3(0, 0, 0));
  EXPECT_EQ(log.CountContaining("non-finite"), 3);
}

TEST(CoPhysicsCharacter, BoundsAreThoseOfACapsuleStandingOnTheOrigin) {
  struct Case {
    f32 r, h;
    vec3 min, max;
  } cases[] = {
      {0.35f, 1.5f, vec3(-0.35f, 0, -0.35f), vec3(0.35f, 1.5f, 0.35f)},
      {0.5f, 0.6f, vec3(-0.5f, -0.4f, -0.5f), vec3(0.5f, 1.0f, 0.5f)},
  };
  // The bounds enclose two spheres, one centred at r and one at h - r. For r = 0.5 and h = 0.6 the
  // centres are at 0.5 and 0.1, so the box runs from 0.1 - 0.5 = -0.4 to 0.5 + 0.5 = 1.0. A
  // capsule shorter than its diameter thus reaches below the origin.
  for (const Case& c : cases) {
    CoPhysicsCharacter character;
    character.CapsuleRadius = c.r;
    character.CapsuleHeight = c.h;
    character.UpdateBounds();
    const Box3& box = character.GetLocalBoundsCached();
    EXPECT_FLOAT_EQ(box.min.x, c.min.x);
    EXPECT_FLOAT_EQ(box.min.y, c.min.y);
    EXPECT_FLOAT_EQ(box.max.y, c.max.y);
    EXPECT_FLOAT_EQ(box.max.z, c.max.z);
    EXPECT_EQ(character.GetCachedHorizontalRadius(), c.r);
    // This is half of CapsuleHeight, not half of the box: 0.3 in the second case, where the box is
    // 1.4 tall.
    EXPECT_EQ(character.GetCachedHalfHeight(), c.h / 2);
  }
}

TEST(CoPhysicsCharacter, AttachBuildsTheGhostRegistersTheSevenStatesAndStartsInAir) {
  CharacterWorld scene;
  CoPhysicsCharacter* character = scene.Spawn(vec3(1, 2, 3));
  ASSERT_NE(character->GetCollisionBody(), nullptr);
  btPairCachingGhostObject* ghost = character->GetCollisionBody()->GetGhost();
  EXPECT_EQ(character->GetBody(), ghost);
  EXPECT_TRUE(character->IsBodyInWorld());
  EXPECT_EQ(PhysicsWorld::GetObjectFlags(ghost) & 0x300u, 0x300u);
  // In Bullet's flags, 4 is no contact response and 16 is a character object: the ghost reports
  // overlaps but the solver does not push it.
  EXPECT_EQ(ghost->getCollisionFlags(), 4 | 16);
  EXPECT_EQ(ShapeWordMaterial(GetShapeUserWord(ghost->getCollisionShape())), u32(kPMT_Flesh));
  // The ghost's origin is not the character's position. The default radius of 0.35 is added to the
  // feet at y = 2, and GetBodyPosition takes it off again.
  const btVector3 origin = ghost->getWorldTransform().getOrigin();
  EXPECT_FLOAT_EQ(f32(origin.y()), 2.35f) << "the sphere's centre sits a radius above the feet";
  EXPECT_NEAR(character->GetBodyPosition().y, 2.0f, 1e-5f);
  ASSERT_NE(character->GetStateMachine(), nullptr);
  const auto& states = character->GetStateMachine()->GetStates();
  ASSERT_EQ(states.Count(), 7u);
  // The order of the states is checked too: index i must hold the state named at index i of the
  // shared name table.
  for (u32 i = 0; i < 7; ++i) EXPECT_STREQ(states[i]->GetType()->Name.Text(), kCharacterPhysicsStateNames[i]);
  EXPECT_EQ(StateList(g_changes), "PhysInAir");
  EXPECT_EQ(PhysicsWorld::GetObjectOwnerEntity(ghost), character->GetOwner());
}

TEST(CoPhysicsCharacter, ACapsuleRadiusOfZeroBuildsNoBodyAndNeverMoves) {
  CharacterWorld scene;
  // Capture starts after the scene is built, so the single error counted below comes from
  // attaching the character.
  LogCapture log;
  auto* entity = new Entity();
  entity->SetWorld(scene.world.get());
  auto* character = new CoPhysicsCharacter();
  // The radius has to be zero before AddComponent, where the body is built. Spawn offers no way to
  // set it, so the entity is put together by hand.
  character->CapsuleRadius = 0;
  character->SetWorldPosition(vec3(0, 1, 0));
  entity->AddComponent(character);
  EXPECT_EQ(character->GetCollisionBody(), nullptr);
  EXPECT_EQ(log.CountContaining("ERROR"), 1);
  EXPECT_FALSE(character->Tick(kDt));
  // The character hangs 1 above the ground with nothing under it, so any gravity applied over
  // these ticks would show in its height.
  scene.Run(5);
  EXPECT_EQ(character->GetWorldPosition(), vec3(0, 1, 0));
}

TEST(CoPhysicsCharacter, ADropLandsByTheFallRuleItsHeightCalls) {
  struct Case {
    f32 height;
    const char* states;
  } cases[] = {
      // Within the downward cast's reach (5 ticks of the predicted speed):
      // a hop that lands at once.
      {1.0f, "PhysInAir PhysOnGround"},
      // Beyond it: a real fall, landing at rest on the first ground update.
      {8.0f, "PhysInAir PhysFalling PhysOnGround"},
  };
  for (const Case& c : cases) {
    CharacterWorld scene;
    CoPhysicsCharacter* character = scene.Spawn(vec3(0, c.height, 0));
    // Long enough for the higher drop: 8 units at a gravity of 10 take about 1.26 s, and the run
    // lasts 1.33 s.
    scene.Run(40);
    EXPECT_EQ(StateList(g_changes), c.states) << c.height;
    EXPECT_NEAR(character->GetWorldPosition().y, 0.0f, 0.05f) << c.height;
    EXPECT_TRUE(character->IsOnGround());
    EXPECT_EQ(character->GetGroundNormal(), vec3(0, 1, 0));
  }
}

TEST(CoPhysicsCharacter, WalkingOffALedgeLeavesTheGroundState) {
  CharacterWorld scene(true);
  CoPhysicsCharacter* character = scene.Spawn(vec3(0, 0.01f, 0), "PhysOnGround");
  scene.Run(3);
  ASSERT_EQ(character->GetStateName(), Name::Intern("PhysOnGround", kNAME_Copy));
  // Written to the field directly because SetVelocity only stores a request and would not move the
  // character.
  character->m_velocity = vec3(4, 0, 0);
  // At 4 units a second the edge at x = 1 is 0.25 s away, about 8 ticks. The rest of the run lets
  // the hop turn into a fall.
  scene.Run(20);
  EXPECT_GT(character->GetWorldPosition().x, 1.5f);
  EXPECT_LT(character->GetWorldPosition().y, -0.3f);
  EXPECT_EQ(StateList(g_changes), "PhysOnGround PhysInAir PhysFalling");
}

TEST(CoPhysicsCharacter, RequestsAreStoredAndCappedImpulsesFeedOneMove) {
  CharacterWorld scene;
  CoPhysicsCharacter* character = scene.Spawn(vec3(0, 0.01f, 0), "PhysOnGround");
  scene.Run(2);
  // The cap measures the full length but scales only x and z. The length of (6, 8, 0) is 10 and
  // MaxGroundSpeed is 5, so the factor is 0.5 and x becomes 3.
  character->SetVelocity(vec3(6, 8, 0));
  scene.Run(1);
  // Capped in place at MaxGroundSpeed: x and z scaled, y kept.
  EXPECT_NEAR(character->m_requestedVelocity.x, 3.0f, 1e-3f);
  EXPECT_EQ(character->m_requestedVelocity.y, 8.0f);
  scene.Run(2);
  EXPECT_NEAR(character->GetWorldPosition().x, 0.0f, 1e-5f) << "a request does not move the character";

  // An impulse is divided by the mass, so one equal to the mass adds 1 unit a second. One tick at
  // that speed moves the character by kDt, about 0.033.
  character->AddImpulse(vec3(character->GetMass(), 0, 0));
  scene.Run(1);
  EXPECT_NEAR(character->GetWorldPosition().x, kDt, 1e-4f);
  scene.Run(3);
  EXPECT_NEAR(character->GetWorldPosition().x, kDt, 1e-4f) << "the impulse fed one move only";
}

TEST(CoPhysicsCharacter, RotationsLandAtTheNextTickAndTinyRootTurnsAreIgnored) {
  CharacterWorld scene;
  CoPhysicsCharacter* character = scene.Spawn(vec3(0, 0.01f, 0), "PhysOnGround");
  scene.Run(2);
  const quat turned = quat::FromAxisAngle(AxisAngle{vec3(0, 1, 0), 90.0f});
  // The new rotation is held back until the next tick, so the transform still reads identity right
  // after the call.
  character->SetRotation(turned);
  EXPECT_EQ(character->GetLocalRotation(), quat::Identity());
  scene.Run(1);
  EXPECT_NEAR(quat::Dot(character->GetLocalRotation(), turned), 1.0f, 1e-5f);

  const quat before = character->GetLocalRotation();
  // This quaternion turns by about 2 x 0.0004 = 0.0008 radians. The rotation must stay exactly
  // equal afterwards, so the turn is dropped and not merely small.
  character->ApplyRootMotion(vec3(0, 0, 0), quat::Normalize(quat{0, 0.0004f, 0, 1}));
  scene.Run(1);
  EXPECT_EQ(character->GetLocalRotation(), before);
}

TEST(CoPhysicsCharacter, AParentHoldsTheCharacterStillInPhysStatic) {
  CharacterWorld scene;
  CoPhysicsCharacter* character = scene.Spawn(vec3(0, 0.01f, 0), "PhysOnGround");
  scene.Run(2);
  auto* platform = new Entity();
  platform->SetWorld(scene.world.get());
  auto* carrier = new CoTransform();
  platform->AddComponent(carrier);
  character->m_velocity = vec3(2, 0, 0);
  character->ApplyRootMotion(vec3(0.1f, 0, 0), quat::Identity());
  // Clears the entry made at spawn, so that what follows holds only the change caused by the
  // parent.
  g_changes.clear();
  // Parenting takes effect at once, without a tick: the state changes, and both the velocity and
  // the pending root motion set above are zeroed. Otherwise they would still be there to move the
  // character later.
  character->SetParent(carrier);
  EXPECT_EQ(StateList(g_changes), "PhysStatic");
  EXPECT_EQ(character->m_velocity, vec3(0, 0, 0));
  EXPECT_EQ(character->m_rootMotionVelocity, vec3(0, 0, 0));
  auto* state = static_cast<PhysBaseState*>(character->GetStateMachine()->GetCurrentState());
  EXPECT_EQ(state->GetMaxSpeed(1.0f), 0.0f);
  EXPECT_FALSE(character->Tick(kDt));
  // The body follows the transform.
  carrier->SetWorldPosition(vec3(3, 0.5f, 0));
  // The character's own Tick returns false while it is parented, yet the body must still end up
  // where the carrier has taken the transform.
  scene.Run(2);
  EXPECT_NEAR(character->GetBodyPosition().x, 3.0f, 1e-4f);
  // Asking for the current state again sends nothing.
  character->GetStateMachine()->SetState(Name::Intern("PhysStatic", kNAME_Copy));
  EXPECT_EQ(StateList(g_changes), "PhysStatic");
}

TEST(CoPhysicsCharacter, GravityIsTheWorldsPlusExtraAndMoreInAir) {
  // Never attached, so there is no world to ask. A fallback of -16 along y is used and
  // ExtraGravity is added to it.
  CoPhysicsCharacter alone;
  alone.ExtraGravity = vec3(1, 0, 0);
  EXPECT_EQ(alone.GetGravity(), vec3(1, -16, 0)) << "without a physics world";
  CharacterWorld scene;
  CoPhysicsCharacter* character = scene.Spawn(vec3(0, 3, 0));
  EXPECT_EQ(character->GetGravity(), vec3(0, -15, 0)) << "in PhysInAir";
  // Passing true leaves out the increase that PhysInAir applies, giving the world's -10 instead of
  // -15.
  EXPECT_EQ(character->GetGravity(true), vec3(0, -10, 0));
}

TEST(CoPhysicsCharacter, PhantomGroupsRunFrom13To2047AndWrap) {
  // Characters in earlier tests may have drawn ids from this global counter, so it is reset before
  // the sequence is checked and again afterwards.
  CoPhysicsCharacter::ResetCollisionGroupCounter();
  EXPECT_EQ(CoPhysicsCharacter::NextCollisionGroupId(), 13u);
  u32 id = 0;
  // The first call has used 13, so these calls should return 14 up to 2047, and the one after them
  // wraps to 13.
  for (u32 i = 14; i <= 2047; ++i) id = CoPhysicsCharacter::NextCollisionGroupId();
  EXPECT_EQ(id, 2047u);
  EXPECT_EQ(CoPhysicsCharacter::NextCollisionGroupId(), 13u);
  CoPhysicsCharacter::ResetCollisionGroupCounter();
}

TEST(CoPhysicsCharacter, TeammateCollisionFollowsTheTeam) {
  CharacterWorld scene;
  CoPhysicsCharacter* character = scene.Spawn(vec3(0, 1, 0));
  character->SetCollisionTeam(3);
  // With teammate collision disabled, the team number goes into the word's group field, with part
  // and link at 1. With it enabled again, group and part are 0 and the team sits in its own field.
  character->SetTeammateCollisionDisabled(true);
  u32 word = character->GetCollisionWord();
  EXPECT_EQ(CollisionWordGroup(word), 3u);
  EXPECT_EQ(CollisionWordPart(word), 1u);
  EXPECT_EQ(CollisionWordLink(word), 1u);
  character->SetCollisionTeam(5);
  // The word is read again only once the owner has been told of the new team, so the group is
  // checked after the character has had the message.
  Message* changed = new TeamChangedMessage();
  SendMessage(&changed, character->GetOwner());
  word = character->GetCollisionWord();
  EXPECT_EQ(CollisionWordGroup(word), 5u);
  character->SetTeammateCollisionDisabled(false);
  word = character->GetCollisionWord();
  EXPECT_EQ(CollisionWordGroup(word), 0u);
  EXPECT_EQ(CollisionWordPart(word), 0u);
  EXPECT_EQ(CollisionWordTeam(word), 5u);
  scene.Run(1);
}

TEST(CoPhysicsCharacter, ExtraPhantomsReadAsABracketedListOnly) {
  LogCapture log;
  CoPhysicsCharacter character;
  const Attribute* attribute = CharacterAttribute("ExtraPhantoms");
  ASSERT_NE(attribute, nullptr);
  {
    // Members left out of the text keep their defaults: only the joint is given, and the layer
    // still reads kLAYER_Character.
    TextInputDataStream in("[CoPhysicsCharacter::ExtraPhantom{AttachJoint=hand;}]");
    attribute->ReadMember(character.AttributeBase(), in);
    EXPECT_FALSE(in.HasErrors());
    ASSERT_EQ(character.ExtraPhantoms.Count(), 1u);
    EXPECT_STREQ(character.ExtraPhantoms[0].AttachJoint.Text(), "hand");
    EXPECT_EQ(character.ExtraPhantoms[0].CollisionLayer, kLAYER_Character);
  }
  {
    Array<Any> values;
    Array<u8> bytes;
    // The same kind of element without brackets is not taken as a list of one. Compile fails and
    // logs one error.
    TextInputDataStream in("CoPhysicsCharacter::ExtraPhantom{}");
    EXPECT_FALSE(attribute->Compile(values, bytes, in));
    EXPECT_EQ(log.CountContaining("expected token '[', got something else"), 1);
  }
}

// One update per row, from a planted contact, timer and velocity. The timers sit on either side of
// a limit: sliding on walkable ground holds at 0.2 and ends at 0.3. A fall at rest lands at once,
// while one still moving at -5 stays falling on its first ground update.
TEST(CharacterPhysicsStates, TransitionsFollowGroundContactTimersAndSpeed) {
  constexpr s32 W = CoPhysicsCharacter::kGROUND_Walkable;
  constexpr s32 S = CoPhysicsCharacter::kGROUND_Steep;
  constexpr s32 A = CoPhysicsCharacter::kGROUND_None;
  struct Case {
    const char* from;
    s32 ground;
    f32 timer;
    vec3 velocity;
    const char* to;
  } cases[] = {
      {"PhysOnGround", W, 0, vec3(0, 0, 0), "PhysOnGround"},
      {"PhysOnGround", S, 0, vec3(0, 0, 0), "PhysInAir"},
      {"PhysOnGround", A, 0, vec3(0, 0, 0), "PhysInAir"},
      {"PhysSliding", S, 1, vec3(0, 0, 0), "PhysSliding"},
      {"PhysSliding", W, 0.2f, vec3(0, 0, 0), "PhysSliding"},
      {"PhysSliding", W, 0.3f, vec3(0, 0, 0), "PhysOnGround"},
      {"PhysSliding", A, 0.3f, vec3(0, 0, 0), "PhysInAir"},
      {"PhysKnockedDown", W, 5, vec3(0, 0, 0), "PhysKnockedDown"},
      {"PhysKnockedDown", A, 0, vec3(0, 0, 0), "PhysFalling"},
      {"PhysInAir", W, 0, vec3(0, 0, 0), "PhysOnGround"},
      {"PhysInAir", S, 0.2f, vec3(0, 0, 0), "PhysInAir"},
      {"PhysInAir", S, 0.3f, vec3(0, 0, 0), "PhysSliding"},
      {"PhysInAir", A, 0.3f, vec3(0, 0, 0), "PhysInAir"},
      // Past 0.35 s with nothing below (no physics world here): a fall;
      // rising fast enough, still a hop.
      {"PhysInAir", A, 0.4f, vec3(0, 0, 0), "PhysFalling"},
      {"PhysInAir", A, 0.4f, vec3(0, 30, 0), "PhysInAir"},
      {"PhysFalling", W, 0, vec3(0, 0, 0), "PhysOnGround"},
      {"PhysFalling", W, 0, vec3(0, -5, 0), "PhysFalling"},
      {"PhysFalling", S, 0, vec3(0, 0, 0), "PhysSliding"},
      {"PhysFalling", A, 0, vec3(0, -5, 0), "PhysFalling"},
      {"PhysStatic", A, 5, vec3(0, 0, 0), "PhysStatic"},
      {"PhysRootOnly", A, 5, vec3(0, 0, 0), "PhysRootOnly"},
  };
  for (const Case& c : cases) {
    Entity entity;
    auto* character = new CoPhysicsCharacter();
    entity.AddComponent(character);
    StateMachine* machine = character->GetStateMachine();
    // The state is set before the three fields are planted, so that nothing done on entering it
    // can overwrite the values the update is meant to judge.
    machine->SetState(Name::Intern(c.from, kNAME_Copy));
    character->m_groundContact = c.ground;
    character->m_stateTimer = c.timer;
    character->m_velocity = c.velocity;
    machine->Update(kDt);
    EXPECT_STREQ(character->GetStateName().Text(), c.to) << c.from << " ground " << c.ground << " timer " << c.timer;
    // The entity lives on the stack, so its component is destroyed explicitly before the entity
    // goes out of scope at the end of the pass.
    entity.DestroyComponent(character);
  }
  FlushDestroyedComponents();
}

TEST(CharacterPhysicsStates, AMovingFallLandsOnTheThirdGroundUpdateAndAirborneRestartsTheCount) {
  Entity entity;
  auto* character = new CoPhysicsCharacter();
  entity.AddComponent(character);
  StateMachine* machine = character->GetStateMachine();
  machine->SetState(Name::Intern("PhysFalling", kNAME_Copy));
  // The fall must be moving, because a fall at rest lands on its first ground update and would
  // never reach the count.
  character->m_velocity = vec3(0, -5, 0);
  // Two ground updates, one without ground, then two more. If the gap did not restart the count,
  // the fourth entry would be the third ground update and the character would land too early.
  const s32 sequence[] = {CoPhysicsCharacter::kGROUND_Walkable, CoPhysicsCharacter::kGROUND_Walkable,
                          CoPhysicsCharacter::kGROUND_None, CoPhysicsCharacter::kGROUND_Walkable,
                          CoPhysicsCharacter::kGROUND_Walkable};
  for (s32 ground : sequence) {
    character->m_groundContact = ground;
    machine->Update(kDt);
    EXPECT_STREQ(character->GetStateName().Text(), "PhysFalling");
  }
  // The contact is still walkable from the last pass of the loop, so this is the third ground
  // update in a row.
  machine->Update(kDt);
  EXPECT_STREQ(character->GetStateName().Text(), "PhysOnGround");
  // The falling state is no longer current, but the machine still holds it with the value it
  // tracked. The velocity of -5 along y is kept as a positive 5.
  auto* falling = static_cast<PhysBaseState*>(machine->FindState(Name::Intern("PhysFalling", kNAME_Copy)));
  EXPECT_EQ(falling->trackedValue, 5.0f) << "the largest downward speed seen";
  entity.DestroyComponent(character);
  FlushDestroyedComponents();
}

TEST(CharacterPhysicsStates, GroundVelocityIsLimitedAndAirVelocityOnlyHorizontally) {
  Entity entity;
  auto* character = new CoPhysicsCharacter();
  entity.AddComponent(character);
  StateMachine* machine = character->GetStateMachine();
  // Finds a state without entering it, so the velocity rules of several states can be compared on
  // one character.
  auto state = [&](const char* name) {
    return static_cast<PhysBaseState*>(machine->FindState(Name::Intern(name, kNAME_Copy)));
  };
  // The length is 10 and the limit is 1.5 x 5 = 7.5, so the whole vector is scaled down.
  character->m_velocity = vec3(6, 0, 8);
  const vec3 ground = state("PhysOnGround")->GetStateVelocity(kDt);
  EXPECT_NEAR(ground.Length(), 7.5f, 1e-4f) << "1.5 x MaxGroundSpeed";
  EXPECT_EQ(state("PhysKnockedDown")->GetStateVelocity(kDt), ground);
  character->MaxAirSpeed = 2;
  // The horizontal length is 5 and the limit 1.5 x 2 = 3, a factor of 0.6: x goes from 3 to 1.8
  // and z from 4 to 2.4, while the fall speed stays at -20.
  character->m_velocity = vec3(3, -20, 4);
  const vec3 air = state("PhysFalling")->GetStateVelocity(kDt);
  EXPECT_NEAR(air.x, 1.8f, 1e-4f);
  EXPECT_NEAR(air.z, 2.4f, 1e-4f);
  EXPECT_EQ(air.y, -20.0f);
  EXPECT_EQ(state("PhysStatic")->GetStateVelocity(kDt), vec3(0, 0, 0));
  EXPECT_EQ(state("PhysRootOnly")->GetStateVelocity(kDt), vec3(0, 0, 0));
  // GetMaxSpeed multiplies its argument by the attribute, 2 x 5 here, without the 1.5 margin that
  // GetStateVelocity allows.
  EXPECT_EQ(state("PhysOnGround")->GetMaxSpeed(2), 10.0f);
  EXPECT_EQ(state("PhysInAir")->GetMaxSpeed(1), 2.0f);
  entity.DestroyComponent(character);
  FlushDestroyedComponents();
}

// An instance table holding one rig of the named joints (a chain), for a
// skeleton component to name; it outlives the scene declared after it.
struct RigTable {
  RsRef<Rig> rig;
  // The rig type is registered before a row of that type is added. The table member is declared
  // further down, but its initializer has already run when this body starts.
  explicit RigTable(const std::vector<std::string>& joints) {
    RegisterRigType();
    table->Reset();
    const RigLayout layout = animtest::ChainLayout(joints);
    rig = RsRef<Rig>::FromRow(table->AddExternalInstance(RsTypeOf<Rig>::Descriptor(), BuildRig(layout)));
  }
  ~RigTable() {
    table->Shutdown();
    delete table;
  }
  Rs_InstanceMgr* table = new Rs_InstanceMgr();
};

TEST(CoPhysicsCharacter, ASkeletonBringsThePhantomsThatFollowTheBody) {
  CoPhysicsCharacter::ResetCollisionGroupCounter();
  // Declared before the scene so that it is destroyed after it, since the skeleton in the scene
  // refers to a rig held by this table.
  RigTable rigs({"root", "hand"});
  CharacterWorld scene;
  auto* entity = new Entity();
  entity->SetWorld(scene.world.get());
  auto* character = new CoPhysicsCharacter();
  character->InitialState = Name::Intern("PhysOnGround", kNAME_Copy);
  CoPhysicsCharacter::ExtraPhantom hand;
  hand.AttachJoint = Name::Intern("hand", kNAME_Copy);
  hand.AttachOffset = vec3(0, 1, 0);
  hand.Capsule.a = vec3(0, 0, 0);
  hand.Capsule.b = vec3(0, 0.5f, 0);
  hand.Capsule.radius = 0.1f;
  hand.CollisionLayer = kLAYER_ExtraCharacterPhantoms;
  // A copy that differs only in its joint, "tail", which the rig of "root" and "hand" does not
  // have.
  CoPhysicsCharacter::ExtraPhantom lost = hand;
  lost.AttachJoint = Name::Intern("tail", kNAME_Copy);
  character->ExtraPhantoms.PushBack(hand);
  character->ExtraPhantoms.PushBack(lost);
  character->SetWorldPosition(vec3(2, 0.01f, 1));
  entity->AddComponent(character);
  EXPECT_EQ(character->GetPhantomCount(), 0u) << "no skeleton yet";

  auto* skeleton = new CoSkeleton();
  skeleton->Rig = rigs.rig;
  // Adding the skeleton is what creates the phantoms, on a character that is already attached. The
  // one whose joint is missing is still built and counted, with 255 as its joint index.
  entity->AddComponent(skeleton);
  ASSERT_EQ(character->GetPhantomCount(), 2u);
  EXPECT_EQ(character->GetPhantomJointIndex(0), 1u);
  EXPECT_EQ(character->GetPhantomJointIndex(1), 255u) << "a joint the rig lacks";
  const u32 word = character->GetCollisionWord();
  EXPECT_EQ(CollisionWordGroup(word), 13u);
  EXPECT_EQ(CollisionWordPart(word), 26u);
  EXPECT_EQ(CollisionWordLink(word), 0u);
  EXPECT_EQ(CollisionWordIndex(word), u32(kLAYER_Character));

  btPairCachingGhostObject* phantom = character->GetPhantomGhost(0);
  ASSERT_NE(phantom->getBroadphaseHandle(), nullptr);
  // Read from the broadphase proxy, which is the word that filtering sees. The phantom shares the
  // body's group 13, has the next part number, 27, and its link holds the body's part, 26.
  const u32 phantomWord = GetProxyCollisionWord(phantom->getBroadphaseHandle());
  EXPECT_EQ(CollisionWordGroup(phantomWord), 13u);
  EXPECT_EQ(CollisionWordPart(phantomWord), 27u);
  EXPECT_EQ(CollisionWordLink(phantomWord), 26u);
  EXPECT_EQ(CollisionWordIndex(phantomWord), u32(kLAYER_ExtraCharacterPhantoms));
  EXPECT_NE(phantom->getCollisionFlags() & btCollisionObject::CF_KINEMATIC_OBJECT, 0);
  EXPECT_EQ(PhysicsWorld::GetObjectFlags(phantom) & 0x300u, 0x300u);
  const auto* capsule = static_cast<const btCapsuleShape*>(phantom->getCollisionShape());
  EXPECT_FLOAT_EQ(f32(capsule->getRadius()), 0.1f);
  // Bullet's half height covers only the straight part without the round caps, so twice that is
  // the distance from a to b.
  EXPECT_FLOAT_EQ(f32(capsule->getHalfHeight()) * 2, 0.5f);
  // The feet at 0.01 plus the attach offset of 1.
  EXPECT_NEAR(f32(phantom->getWorldTransform().getOrigin().y()), 1.01f, 1e-4f);

  Array<btCollisionObject*> casts(kMEMTAG_Container);
  // Both phantoms come first and the character's own body last, so the count is 2 + 1.
  EXPECT_EQ(character->CollectCastObjects(casts), 3u);
  EXPECT_EQ(casts[2], character->GetBody());

  character->m_velocity = vec3(3, 0, 0);
  // Ten ticks at 3 units a second cover about 1 unit from x = 2. The phantom must keep the body's
  // x and stay 1 above its feet.
  scene.Run(10);
  const vec3 feet = character->GetBodyPosition();
  EXPECT_GT(feet.x, 2.5f);
  EXPECT_NEAR(f32(phantom->getWorldTransform().getOrigin().x()), feet.x, 1e-4f);
  EXPECT_NEAR(f32(phantom->getWorldTransform().getOrigin().y()), feet.y + 1.0f, 1e-4f);
  CoPhysicsCharacter::ResetCollisionGroupCounter();
}

TEST(CoPhysicsCharacter, RootMotionMovesTheCharacterOnceAndIsTakenOutOfItsVelocity) {
  CharacterWorld scene;
  CoPhysicsCharacter* character = scene.Spawn(vec3(0, 0.01f, 0), "PhysOnGround");
  scene.Run(2);
  // Taken after two settling ticks, so the distances below count only the motion given from here
  // on.
  const f32 x0 = character->GetBodyPosition().x;
  character->m_velocity = vec3(3, 0, 0);
  // 0.1 a step at 30 steps a second: a root velocity of 3 along x.
  character->ApplyRootMotion(vec3(0.1f, 0, 0), quat::Identity());
  // GetVelocity adds the root velocity to the character's own: 3 + 3 = 6. The next step uses this
  // sum and covers 6 x kDt = 0.2.
  EXPECT_NEAR(character->GetVelocity().x, 6.0f, 1e-4f);
  scene.Run(1);
  EXPECT_NEAR(character->GetBodyPosition().x - x0, 6.0f * kDt, 1e-3f);
  EXPECT_NEAR(character->m_velocity.x, 0.0f, 1e-4f) << "the root motion's share is taken out";
  scene.Run(1);
  // The second step adds 3 x kDt = 0.1, for 0.3 in all, half of what the first step covered.
  EXPECT_NEAR(character->GetBodyPosition().x - x0, 9.0f * kDt, 1e-3f);
  EXPECT_NEAR(character->m_velocity.x, 0.0f, 1e-4f);
}
