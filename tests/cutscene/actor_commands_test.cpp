// The actor commands of a play: attach and detach (queued and at the end
// of the play), placement at once and eased, end locations, taking over a
// bound actor and putting it on the ground, killing, and the warning that
// keeps values that are not finite out of transforms. Actors are plain
// entities with transforms in one game world; the play is a hand-made
// Cutscene set as the service's current one.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/math/quat.h"
#include "cutscene/actors/actor_creation_commands.h"
#include "cutscene/actors/actor_placement_commands.h"
#include "cutscene/actors/attach_actions.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "nav/actions/co_action_queue.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "physics/character/co_physics_character.h"
#include "physics/collision_filter.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/physics_world.h"
#include "physics/sim/co_simulation.h"
#include "tests/support/collision_matrix_environment.h"

namespace {

Name N(const char* text) { return Name::Intern(text, kNAME_Copy); }

vec3 Turn(const quat& q, const vec3& v) { return quat::Rotate(q, v); }

// Compares axis by axis, so the tolerance applies to each coordinate and not to the distance.
void ExpectNear(const vec3& got, const vec3& want, const char* what, f32 tolerance = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// Collects the warnings printed while it lives.
class WarningLog {
public:
  WarningLog() { Log::AddListener(&Collect, this); }
  // The log holds a pointer to this object, so it must be unregistered before the object goes.
  ~WarningLog() { Log::RemoveListener(this, &Collect); }
  std::vector<std::string> lines;

private:
  // Static because the log takes a plain function; the context it hands back is the object that
  // registered. Other channels and severities are dropped, so a test can count the exact number of
  // lines.
  static void Collect(void* context, int channel, int severity, const char* text) {
    if (channel == kLOGCHAN_Game && severity == kLOG_Warning)
      static_cast<WarningLog*>(context)->lines.push_back(text);
  }
};

class ActorCommands : public ::testing::Test {
protected:
  // The world goes into the simulation, and the simulation becomes the global one, before the
  // cutscene service is created. The play is made current last, because commands are handed no
  // play and have to reach it through the service.
  void SetUp() override {
    RegisterCutsceneCommandTypes();
    CoTransform::GetStaticType();
    CoActionQueue::GetStaticType();
    CoActionQueue::Default::GetStaticType();
    world = MakeWorld();
    simulation.AddWorld(world);
    SimulationManager::SetGlobal(&simulation);
    CutsceneManager::Create();
    helpers = CutsceneHelpers::Get();
    ASSERT_NE(helpers, nullptr);
    play.worldIndex = WORLD_Game;
    helpers->SetCurrentCutscene(&play);
  }
  // Undoes SetUp in reverse. The play and the simulation are members of the fixture, so the global
  // pointers to them must be cleared before it is destroyed.
  void TearDown() override {
    helpers->SetCurrentCutscene(nullptr);
    CutsceneManager::Destroy();
    SimulationManager::SetGlobal(nullptr);
    FlushDestroyedComponents();
  }

  // Called from SetUp and not from a constructor, so a derived fixture's override takes effect and
  // can supply a world of its own.
  virtual SimWorld* MakeWorld() { return new SimWorld(WORLD_Game); }

  // A bound actor with a transform at the place.
  Entity* Actor(const char* name, const vec3& at = vec3(0, 0, 0), const quat& rotation = quat::Identity()) {
    Entity* entity = Entity::Create(N("ActorTestThing"), world, &domain);
    auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
    transform->SetWorldTransform(at, rotation);
    // The name is bound in the play only. Tests that need an entity found by its own name in the
    // world call SetName as well.
    play.AddNamedEntity(entity, N(name));
    return entity;
  }
  static CoTransform& TransformOf(Entity* entity) { return *entity->GetComponent<CoTransform>(); }
  static vec3 At(Entity* entity) { return TransformOf(entity).GetWorldPosition(); }

  template <class C>
  static void Run(C& command) {
    // Nothing steps the play here, so starting is done by hand and time passes only through the
    // Update calls a test makes. The end of the play is the destruction of the command, which is
    // why many tests put the command in a block of its own and check the result after it.
    command.started = true;
    command.Start();
  }

  // Members are destroyed in reverse order: the play goes first, and the domain the entities were
  // created with outlives the simulation that holds their world.
  Domain domain;
  SimulationManager simulation;
  SimWorld* world = nullptr;
  CutsceneHelpers* helpers = nullptr;
  Cutscene play;
};

}  // namespace

// Pitch and roll are dropped and only the turn about y remains. Pitching by 180 degrees flips
// forward to -z, and that heading is kept, while a roll by 180 leaves forward at z. Facing
// straight up has no horizontal part at all, and the result then faces world z.
TEST(UprightWithHeading, KeepsTheHorizontalHeadingAndStandsUp) {
  // Forward after the result, and up: (0, 1, 0) whatever the input.
  struct Case {
    const char* what;
    Euler input;
    vec3 forward;
  } cases[] = {
      {"facing world z", Euler(0, 0, 0), vec3(0, 0, 1)},
      {"turned a quarter", Euler(0, 90, 0), vec3(1, 0, 0)},
      {"turned back", Euler(0, 180, 0), vec3(0, 0, -1)},
      {"upside down", Euler(0, 0, 180), vec3(0, 0, 1)},
      {"upside down, turned", Euler(180, 0, 0), vec3(0, 0, -1)},
      {"facing straight up", Euler(-90, 0, 0), vec3(0, 0, 1)},
  };
  for (const Case& c : cases) {
    const quat q = UprightWithHeading(quat::FromEulerDegrees(c.input));
    ExpectNear(Turn(q, vec3(0, 1, 0)), vec3(0, 1, 0), c.what);
    ExpectNear(Turn(q, vec3(0, 0, 1)), c.forward, c.what);
    // A rotation purely about y has x and z of zero, checked exactly rather than within a
    // tolerance.
    EXPECT_EQ(q.x, 0.0f) << c.what;
    EXPECT_EQ(q.z, 0.0f) << c.what;
  }
}

TEST_F(ActorCommands, AttachParentsToTheTargetWithTheOffsetAndTheEndOfThePlayDetachesWhereItStands) {
  Entity* target = Actor("Post", vec3(10, 0, 0), quat::FromEulerDegrees(Euler(0, 90, 0)));
  Entity* lamp = Actor("Lamp", vec3(1, 2, 3));
  {
    // Destroying this command at the end of the block is what detaches the lamp.
    CcActorAttachToJoint attach;
    attach.ActorName = N("Lamp");
    attach.ActorToAttachTo = N("Post");
    // The post has no skeleton: the joint name falls back to its transform.
    attach.JointToAttachTo = N("RightHand");
    attach.AttachmentOffset = vec3(0, 1, 2);
    attach.AttachmentRotation = vec3(0, 90, 0);
    Run(attach);
    EXPECT_EQ(TransformOf(lamp).GetParent(), &TransformOf(target)) << "attached in the step the command starts";
    ExpectNear(TransformOf(lamp).GetLocalPosition(), vec3(0, 1, 2), "local offset");
    // (0, 1, 2) turned a quarter about y lands at (2, 1, 0) from the post.
    ExpectNear(At(lamp), vec3(12, 1, 0), "world place");
    EXPECT_NE(lamp->GetComponent<CoActionQueue>(), nullptr) << "the cutscene gave it a queue";
    // Moving the post by 10 along x must carry the lamp from 12 to 22. The same place is expected
    // after the detach, so the lamp must not fall back to its old local offset or to where it
    // stood before the attach.
    TransformOf(target).SetWorldPosition(vec3(20, 0, 0));
    ExpectNear(At(lamp), vec3(22, 1, 0), "follows the target");
  }
  EXPECT_EQ(TransformOf(lamp).GetParent(), nullptr) << "detached when the play ends";
  ExpectNear(At(lamp), vec3(22, 1, 0), "where it stood");
  // A prop keeps its world rotation: two quarters, about y.
  ExpectNear(Turn(TransformOf(lamp).GetWorldRotation(), vec3(0, 0, 1)), vec3(0, 0, -1), "rotation kept");
  EXPECT_EQ(lamp->GetComponent<CoActionQueue>(), nullptr) << "the queue the cutscene added is gone";
}

TEST_F(ActorCommands, AKeptAttachmentOutlivesThePlayAndADetachCommandEndsIt) {
  Entity* target = Actor("Post", vec3(5, 0, 0));
  Entity* lamp = Actor("Lamp");
  {
    CcActorAttachToJoint attach;
    attach.ActorName = N("Lamp");
    attach.ActorToAttachTo = N("Post");
    // With this set, destroying the command leaves the parent in place, and only an explicit
    // detach ends it.
    attach.KeepAttachedAfterCutscene = true;
    Run(attach);
  }
  EXPECT_EQ(TransformOf(lamp).GetParent(), &TransformOf(target));
  CcActorDetachFromJoint detach;
  detach.ActorName = N("Lamp");
  Run(detach);
  EXPECT_EQ(TransformOf(lamp).GetParent(), nullptr);
  // The lamp began at the origin, so the 5 shows both that the attach moved it onto the post and
  // that the detach left it there.
  ExpectNear(At(lamp), vec3(5, 0, 0), "unparented in place");
}

TEST_F(ActorCommands, NamesThatResolveToNothingLeaveEverythingAsItWas) {
  Entity* lamp = Actor("Lamp", vec3(1, 0, 0));
  {
    CcActorAttachToJoint attach;
    attach.ActorName = N("Lamp");
    attach.ActorToAttachTo = N("Nobody");
    Run(attach);
    // No queue was added, so the command gave up before it changed anything on the lamp.
    EXPECT_EQ(lamp->GetComponent<CoActionQueue>(), nullptr);
  }
  // A queued attach whose target is gone by its update does nothing.
  AttachAction orphan(nullptr, Name(), vec3(1, 1, 1), vec3(0, 0, 0));
  // Calls the action directly with a null target, the state a queued attach is in when its target
  // has gone.
  orphan.Attach(&TransformOf(lamp));
  EXPECT_EQ(TransformOf(lamp).GetParent(), nullptr);

  CcActorSetTransform move;
  move.ActorName = N("Lamp");
  move.Locator = N("NoSuchLocator");
  // A place far from the lamp, so that using the position without its locator would show.
  move.Position = vec3(9, 9, 9);
  Run(move);
  ExpectNear(At(lamp), vec3(1, 0, 0), "a missing locator moves nothing");

  CcActorTraverse walk;
  walk.ActorName = N("Nobody");
  Run(walk);
  EXPECT_TRUE(walk.IsDone()) << "a walk of nobody ends at once";
}

TEST_F(ActorCommands, SetTransformEasesOverItsDurationAndEndsAfterIt) {
  Entity* lamp = Actor("Lamp");
  CcActorSetTransform move;
  move.ActorName = N("Lamp");
  move.Position = vec3(4, 0, 2);
  move.Orientation = vec3(0, 90, 0);
  move.Duration = 1.0f;
  Run(move);
  ExpectNear(At(lamp), vec3(0, 0, 0), "not moved at the start");
  // Half of the second has passed, so the position is half of (4, 0, 2) and the turn is 45
  // degrees, whose forward has sqrt(0.5) on both x and z.
  for (int step = 0; step < 15; ++step) move.Update(1.0f / 30.0f);
  ExpectNear(At(lamp), vec3(2, 0, 1), "halfway after 15 steps", 1e-3f);
  const vec3 forward = Turn(TransformOf(lamp).GetWorldRotation(), vec3(0, 0, 1));
  ExpectNear(forward, vec3(std::sqrt(0.5f), 0, std::sqrt(0.5f)), "turned halfway", 1e-3f);
  int steps = 15;
  // The limit of 100 steps makes a move that never ends fail the count below instead of hanging.
  while (!move.IsDone() && steps < 100) {
    move.Update(1.0f / 30.0f);
    ++steps;
  }
  // Thirty steps of 1/30 s in floats add up to just above 1 s.
  EXPECT_EQ(steps, 30) << "done in the step whose time passes 1 s";
  ExpectNear(At(lamp), vec3(4, 0, 2), "exactly at the target");
}

TEST_F(ActorCommands, SetTransformPlacesAtOnceRelativelyOrOnALocator) {
  Entity* locator = Entity::Create(N("Marker"), world, &domain);
  static_cast<CoTransform*>(locator->AddComponentOfType(CoTransform::GetStaticType()))
      ->SetWorldTransform(vec3(10, 0, 5), quat::FromEulerDegrees(Euler(0, 90, 0)));
  // The locator is not bound in the play; it is found by its entity name, so it needs one.
  locator->SetName(N("Marker"));
  // An origin away from zero tells the cases apart: only the plain cutscene space case may gain
  // the 100 on x.
  play.origin = mat4::FromQuatPosition(quat::Identity(), vec3(100, 0, 0));

  struct Case {
    const char* what;
    bool relative;
    const char* locator;
    vec3 position;
    vec3 want;
    vec3 forward;
  } cases[] = {
      // Cutscene space: through the origin.
      {"cutscene space", false, "", vec3(1, 2, 3), vec3(101, 2, 3), vec3(1, 0, 0)},
      // From the start (3, 0, 0) facing x: the offset in world axes.
      {"relative", true, "", vec3(0, 0, 2), vec3(3, 0, 2), vec3(0, 0, -1)},
      {"on the locator", false, "Marker", vec3(7, 7, 7), vec3(10, 0, 5), vec3(1, 0, 0)},
      // Position added unrotated, orientation turned after the locator's.
      {"relative to the locator", true, "Marker", vec3(0, 0, 2), vec3(10, 0, 7), vec3(0, 0, -1)},
  };
  // The orientation is a quarter turn in each case. Added to the lamp's own or the locator's
  // quarter turn it makes 180 degrees, facing -z; taken alone it faces x. On a locator without
  // Relative both position and orientation are ignored: a turn that was added would show as -z,
  // and the (7, 7, 7) in the place.
  for (const Case& c : cases) {
    Entity* lamp = Actor("Lamp", vec3(3, 0, 0), quat::FromEulerDegrees(Euler(0, 90, 0)));
    CcActorSetTransform move;
    move.ActorName = N("Lamp");
    move.Relative = c.relative;
    move.Locator = N(c.locator);
    move.Position = c.position;
    move.Orientation = vec3(0, 90, 0);
    Run(move);
    ExpectNear(At(lamp), c.want, c.what);
    ExpectNear(Turn(TransformOf(lamp).GetWorldRotation(), vec3(0, 0, 1)), c.forward, c.what);
    EXPECT_FALSE(move.IsDone()) << c.what;
    // The move is made in Start, but the command reports done only after an Update, even with no
    // duration.
    move.Update(1.0f / 30.0f);
    EXPECT_TRUE(move.IsDone()) << c.what << ": a cut ends one step later";
    // Frees the name for the next round's lamp. The old entity stays in the world, unbound.
    play.namedActors.Remove(N("Lamp"));
  }
  play.origin = mat4::Identity();
}

TEST_F(ActorCommands, ValuesThatAreNotFiniteMoveNothingAndWarnOnce) {
  Entity* lamp = Actor("Lamp", vec3(1, 1, 1));
  WarningLog log;
  CcActorSetTransform move;
  move.ActorName = N("Lamp");
  move.Position = vec3(NAN, 0, 0);
  Run(move);
  // A second chance to warn. The total of four lines below allows each of the four commands just
  // one.
  move.Update(1.0f / 30.0f);
  EXPECT_TRUE(move.IsDone());

  CcActorSetTransform slow;
  slow.ActorName = N("Lamp");
  // The position is fine here; the duration alone is enough to have the move refused. It is done
  // without an Update, unlike an ordinary cut.
  slow.Duration = INFINITY;
  Run(slow);
  EXPECT_TRUE(slow.IsDone()) << "a refused move does not hold the play";

  CcActorAttachToJoint attach;
  attach.ActorName = N("Lamp");
  // The lamp is named as its own target, so the null parent checked below also shows that the
  // refusal comes before any parenting.
  attach.ActorToAttachTo = N("Lamp");
  attach.AttachmentRotation = vec3(0, INFINITY, 0);
  Run(attach);

  CcCreateEntity create;
  create.ActorName = N("^Lamp");
  create.Orientation = vec3(0, NAN, 0);
  Run(create);
  EXPECT_EQ(create.GetActor(), nullptr);

  ExpectNear(At(lamp), vec3(1, 1, 1), "not moved");
  EXPECT_EQ(TransformOf(lamp).GetParent(), nullptr);
  // Fatal, because the lines below index into the list. The lines come in the order the commands
  // ran; the second one belongs to the infinite duration and is not looked at.
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_NE(log.lines[0].find("CcActorSetTransform"), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[2].find("CcActorAttachToJoint"), std::string::npos) << log.lines[2];
  EXPECT_NE(log.lines[3].find("CcCreateEntity"), std::string::npos) << log.lines[3];
}

TEST_F(ActorCommands, ACaretNameTakesOverTheBoundActorAndBindsItsDollarFormToo) {
  Entity* hero = Actor("^Hero", vec3(9, 9, 9));
  // The placement goes through the origin: (1, 0, 0) moved by 10 along z is (1, 0, 10).
  play.origin = mat4::FromQuatPosition(quat::Identity(), vec3(0, 0, 10));
  {
    CcCreateEntity create;
    create.ActorName = N("^Hero");
    create.Position = vec3(1, 0, 0);
    // Snapping is on unless switched off, as the next test relies on. Left on, it would move the
    // actor when the block ends.
    create.SnapToGround = false;
    Run(create);
    EXPECT_EQ(create.GetActor(), hero);
    // The command may destroy only an actor it created itself. One it found belongs to somebody
    // else and has to survive the command, which is checked after the block.
    EXPECT_FALSE(create.WillDestroyAtEnd()) << "found, not created";
    EXPECT_EQ(play.FindNamedEntity(N("$Hero")), hero);
    ExpectNear(At(hero), vec3(1, 0, 10), "moved to the placement in cutscene space");
    EXPECT_FALSE(create.IsDone()) << "active until the timeline goes";
  }
  EXPECT_FALSE(hero->IsDeleteQueued()) << "a found actor stays";
  ExpectNear(At(hero), vec3(1, 0, 10), "not snapped: stays where the play left it");
  play.origin = mat4::Identity();
}

// This world has no physics, so the search for ground finds nothing. The search starts half a
// metre above the actor, and the actor is left at that height: 3 + 0.5 = 3.5. Nothing happens
// until the command is destroyed at the end of the block.
TEST_F(ActorCommands, AKeptActorSnapsToTheGroundAndWithoutGroundRisesByHalfAMetre) {
  Entity* hero = Actor("^Hero");
  {
    CcCreateEntity create;
    create.ActorName = N("^Hero");
    create.Position = vec3(2, 3, 4);
    Run(create);
  }
  ExpectNear(At(hero), vec3(2, 3.5f, 4), "the probe's own height");
}

// These names are only looked up. When nothing is bound to them no actor is made in their place,
// and the command still stays active rather than ending early.
TEST_F(ActorCommands, PlayerOneOrADollarNameThatResolvesToNothingLeavesTheCommandIdle) {
  for (const char* name : {"PlayerOne", "$Nobody"}) {
    CcCreateEntity create;
    create.ActorName = N(name);
    Run(create);
    EXPECT_EQ(create.GetActor(), nullptr) << name;
    EXPECT_FALSE(create.IsDone()) << name;
  }
}

TEST_F(ActorCommands, KillQueuesAnEntityWithoutADamageableOnceAndIgnoresUnknownNames) {
  Entity* crate = Entity::Create(N("Crate"), world, &domain);
  // The crate is not bound in the play, so the kill has to find it by its entity name.
  crate->SetName(N("Crate_03"));
  for (const char* name : {"", "NoSuchCrate"}) {
    CcKillEntity kill;
    kill.EntityName = N(name);
    Run(kill);
    EXPECT_FALSE(crate->IsDeleteQueued()) << name;
  }
  // The second command meets an entity that is already queued and must not queue it again, or the
  // flush would delete it twice.
  for (int i = 0; i < 2; ++i) {
    CcKillEntity kill;
    kill.EntityName = N("Crate_03");
    Run(kill);
    EXPECT_TRUE(kill.IsDone());
  }
  EXPECT_TRUE(crate->IsDeleteQueued());
  // Killing only queues; the entity is freed here. The crate pointer is invalid from this line on,
  // which is why the check goes by name.
  world->FlushDeletions();
  EXPECT_EQ(simulation.FindEntityByName(N("Crate_03")), nullptr) << "deleted once, no double free";
}

// Unlike the attach command, which falls back to the target's transform when there is no skeleton,
// a warp without a joint leaves the actor alone.
TEST_F(ActorCommands, WarpToJointWithoutASkeletonDoesNothing) {
  Entity* lamp = Actor("Lamp", vec3(1, 0, 0));
  Actor("Post", vec3(5, 0, 0));
  CcActorSetTransformToJoint warp;
  warp.ActorName = N("Lamp");
  warp.ActorToAttachTo = N("Post");
  warp.JointToAttachTo = N("RightHand");
  Run(warp);
  ExpectNear(At(lamp), vec3(1, 0, 0), "not moved");
}

TEST_F(ActorCommands, ClonesCopyTheAttributesAndNotTheRunState) {
  Entity* lamp = Actor("Lamp");
  CcActorSetTransform move;
  move.ActorName = N("Lamp");
  move.Position = vec3(1, 2, 3);
  move.Duration = 2.0f;
  move.Relative = true;
  Run(move);
  // Gives the original some run state, with time elapsed, an actor found and the started flag set,
  // so that a clone copying any of it would be caught.
  move.Update(0.5f);
  CutsceneCommand* copy = move.Clone();
  ASSERT_NE(copy, nullptr);
  auto* clone = static_cast<CcActorSetTransform*>(copy);
  EXPECT_EQ(clone->ActorName, move.ActorName);
  ExpectNear(clone->Position, move.Position, "position");
  EXPECT_EQ(clone->Duration, 2.0f);
  EXPECT_TRUE(clone->Relative);
  EXPECT_EQ(clone->elapsed, 0.0f);
  EXPECT_EQ(clone->actor.Get(), nullptr);
  EXPECT_FALSE(clone->started);
  (void)lamp;
  // The clone belongs to the caller. The typed pointer above refers to the same object and must
  // not be deleted as well.
  delete copy;
}

namespace {

// The same play over a game world with a Bullet physics world whose ground
// is a slab with its top at y = 1 over x and z in [-20, 20] (without
// terrain tiles the ground query looks down to y = 0 only).
class ActorCommandsOnGround : public ActorCommands {
protected:
  // The base SetUp comes last because it calls MakeWorld, which hands over the world built here.
  void SetUp() override {
    InstallPhysicsHooks();
    physics = new PhysicsWorld(vec3(-50, -50, -50), vec3(50, 50, 50), 0);
    groundWorld = new SimWorld(WORLD_Game, physics);
    groundWorld->Init();
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(0, 0, 0));
    // A mass of zero makes the body static in Bullet. The box takes half extents, so (20, 1, 20)
    // around the origin puts the top at y = 1.
    ground = std::make_unique<btRigidBody>(0.0f, nullptr, &groundShape);
    ground->setWorldTransform(t);
    physics->AddRigidBody(ground.get(), 0, s32(kLAYER_Fixed));
    ActorCommands::SetUp();
  }
  // The simulation manager deletes the world (and its physics) after this;
  // the hooks stay installed for it.
  void TearDown() override {
    ActorCommands::TearDown();
    // The ground is a member of this class and is destroyed before the base class's simulation,
    // and so before the physics world. It must be taken out here, or the physics world would keep
    // a pointer to a freed body.
    physics->RemoveRigidBody(ground.get());
  }
  SimWorld* MakeWorld() override { return groundWorld; }

  // A bound character standing in the world.
  Entity* Character(const char* name, const vec3& at, const quat& rotation = quat::Identity()) {
    // The character component serves as the entity's transform too, so no separate one is added.
    // Its initial state and place are set before it joins the entity.
    auto* entity = new Entity();
    entity->SetWorld(groundWorld);
    auto* character = new CoPhysicsCharacter();
    character->InitialState = Name::Intern("PhysOnGround", kNAME_Copy);
    character->SetWorldTransform(at, rotation);
    entity->AddComponent(character);
    play.AddNamedEntity(entity, N(name));
    return entity;
  }
  // Gives a readable text when there is no machine or no state, so a comparison fails with a
  // message instead of a null pointer.
  static const char* StateOf(Entity* entity) {
    StateMachine* machine = entity->GetComponent<CoPhysicsCharacter>()->GetStateMachine();
    KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
    return state != nullptr ? state->GetType()->Name.Text() : "(none)";
  }

  PhysicsWorld* physics = nullptr;
  SimWorld* groundWorld = nullptr;
  // Declared before the body that points to it, so that it is destroyed after it.
  btBoxShape groundShape{btVector3(20, 1, 20)};
  std::unique_ptr<btRigidBody> ground;
};

}  // namespace

TEST_F(ActorCommandsOnGround, AKeptActorIsPutOnTheGroundUnderAProbeHalfAMetreAboveIt) {
  const struct {
    const char* what;
    vec3 at;
    f32 y;
  } cases[] = {
      {"hovering", vec3(1, 3, 1), 1.0f},
      {"sunk a little", vec3(1, 0.7f, 1), 1.0f},
      {"off the ground", vec3(30, 3, 30), 3.5f},
  };
  for (const auto& c : cases) {
    Entity* hero = Actor("^Hero");
    {
      CcCreateEntity create;
      create.ActorName = N("^Hero");
      create.Position = c.at;
      Run(create);
    }
    EXPECT_NEAR(At(hero).y, c.y, 1e-3f) << c.what;
    // The command bound the dollar form as well, so both names must go before the next round binds
    // a new actor.
    play.namedActors.Remove(N("^Hero"));
    play.namedActors.Remove(N("$Hero"));
  }
}

TEST_F(ActorCommandsOnGround, AnAttachedCharacterIsStaticAndADetachedOneFallsStandingUpWithItsHeading) {
  Actor("Post", vec3(0, 3, 0), quat::FromEulerDegrees(Euler(0, 0, 180)));
  Entity* hero = Character("Hero", vec3(2, 1.9f, 0));
  vec3 heading;
  {
    CcActorAttachToJoint attach;
    attach.ActorName = N("Hero");
    attach.ActorToAttachTo = N("Post");
    attach.AttachmentRotation = vec3(0, 60, 0);
    Run(attach);
    EXPECT_STREQ(StateOf(hero), "PhysStatic");
    // Hanging from the upside-down post, the character is upside down too.
    ExpectNear(Turn(TransformOf(hero).GetWorldRotation(), vec3(0, 1, 0)), vec3(0, -1, 0), "upside down");
    // Read while still attached, since the detach stands the character up. The height is removed
    // and the length brought back to 1 so that it compares with the forward of an upright
    // rotation. A turn of 60 degrees under the rolled post gives about (-0.87, 0, 0.5).
    heading = Turn(TransformOf(hero).GetWorldRotation(), vec3(0, 0, 1));
    heading.y = 0.0f;
    heading = heading * (1.0f / heading.Length());
  }
  // Once released the character is handed back to the physics. Its rotation is also changed, where
  // a prop keeps the one it had.
  EXPECT_STREQ(StateOf(hero), "PhysFalling");
  EXPECT_EQ(TransformOf(hero).GetParent(), nullptr);
  const quat upright = TransformOf(hero).GetWorldRotation();
  ExpectNear(Turn(upright, vec3(0, 1, 0)), vec3(0, 1, 0), "standing up");
  ExpectNear(Turn(upright, vec3(0, 0, 1)), heading, "facing as it did");
}

TEST_F(ActorCommandsOnGround, EndLocationsAreAppliedWhenThePlayEndsAndRaiseTheResetCounter) {
  Entity* hero = Character("Hero", vec3(2, 1.9f, 0));
  // This local hides the fixture's simulation member for the rest of the test.
  auto* simulation = static_cast<CoSimulation*>(hero->AddComponentOfType(CoSimulation::GetStaticType()));
  ASSERT_NE(simulation, nullptr);
  // Zeroed so that the value checked later comes from the end placement alone.
  simulation->restartCounter = 0;
  play.origin = mat4::FromQuatPosition(quat::Identity(), vec3(0, 0, 5));
  {
    CcActorSetEndLocation end;
    end.ActorName = N("Hero");
    end.Position = vec3(1, 1.9f, 0);
    end.Orientation = vec3(0, 90, 0);
    // Ignored without RelativeToStart.
    end.Locator = N("Post");
    Run(end);
    EXPECT_FALSE(end.IsDone());
    ExpectNear(At(hero), vec3(2, 1.9f, 0), "nothing until the end");
  }
  // The origin adds 5 along z to (1, 1.9, 0).
  ExpectNear(At(hero), vec3(1, 1.9f, 5), "cutscene space at the end");
  EXPECT_EQ(simulation->restartCounter, 2);
  {
    CcActorSetEndLocation end;
    end.ActorName = N("Hero");
    end.RelativeToStart = true;
    end.Position = vec3(0, 0, 1);
    Run(end);
  }
  // The start was (1, 1.9, 5), and the step adds 1 along z. The origin is not applied again, which
  // would add another 5.
  ExpectNear(At(hero), vec3(1, 1.9f, 6), "a step from where it stood at the start");
  play.origin = mat4::Identity();
}
