/*
 * Checks how a physics component gathers changes and hands them on, and how its body enters,
 * leaves and queries a world. Setters store values and raise dirty flags; ApplyPendingChanges
 * passes them to virtual hooks, which a recording subclass turns into a list of calls that can be
 * compared as one string. The later tests attach such components to entities in small worlds with
 * real library bodies, mostly destroying each component before its entity is released. Where a
 * tile client is installed, a test sets its answers by hand, so being inside the world depends on
 * a flag and not on coordinates.
 */
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/math/mat4.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "physics/co_physics.h"
#include "physics/entity_partition.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/physics_tile_client.h"
#include "physics/physics_world.h"
#include "tests/support/log_capture.h"

namespace {

// Returns null when no attribute has this name. The attribute test asserts on that, while the
// other callers use the result directly and rely on the name existing.
const Attribute* CoPhysicsAttribute(const char* name) {
  for (Attribute* attribute : *CoPhysics::GetAttributes())
    if (std::strcmp(attribute->Name.Text(), name) == 0) return attribute;
  return nullptr;
}

// Records the flush's calls in order, with the values handed over.
class SpyPhysics : public CoPhysics {
public:
  std::vector<std::string> calls;
  vec3 lastValue;
  // The flags given to the last teleport, telling whether position, rotation or both had changed.
  u32 lastWhich = 0;
  // Extra objects the kind casts with beside its body.
  std::vector<btCollisionObject*> phantoms;
  // The base adds its objects first and the phantoms follow. The count returned covers the whole
  // array, including anything the caller had already put in it.
  u32 CollectCastObjects(Array<btCollisionObject*>& objects) const override {
    CoPhysics::CollectCastObjects(objects);
    for (btCollisionObject* phantom : phantoms) objects.PushBack(phantom);
    return objects.Count();
  }
  // A kind of body that turns velocities into something else of its own.
  void SetVelocity(const vec3&) override { calls.push_back("override"); }
  using CoPhysics::Update;
  // Through the "Velocity" attribute: the base operation.
  void SetVelocityAttribute(const vec3& v) {
    // A plain SetVelocity on this class only records a call. Going through the attribute stores
    // the value and raises the flag, which tests of velocity need.
    static_cast<const TypedAttribute<vec3>*>(CoPhysicsAttribute("Velocity"))->SetValue(AttributeBase(), v);
  }

protected:
  // These hooks record and do not call the base, so a flush shows its order here without handing
  // the values to a library body.
  void PreApplyPendingChanges() override { calls.push_back("pre"); }
  void SyncToParent() override { calls.push_back("parent"); }
  void SyncFromBody() override { calls.push_back("sync"); }
  void Teleport(u32 which, const vec3& position, const quat&) override {
    lastWhich = which;
    Note("teleport", position);
  }
  void ApplyVelocity(const vec3& v) override { Note("velocity", v); }
  void ApplyAngularVelocity(const vec3& v) override { Note("angular", v); }
  void ApplyImpulse(const vec3& v) override { Note("impulse", v); }
  void ApplyTorqueImpulse(const vec3& v) override { Note("torque", v); }
  void ApplyCollisionFilter() override { calls.push_back("filter"); }

private:
  // Each component is cut to a whole number to keep the strings short, so 0.7 would read as 0.
  // Tests that compare the strings use whole values.
  void Note(const char* what, const vec3& v) {
    calls.push_back(what + (" " + std::to_string(int(v.x)) + "," + std::to_string(int(v.y)) + "," +
                            std::to_string(int(v.z))));
    lastValue = v;
  }
};

// Entries are separated by a bar, as in "pre|parent". An empty list gives an empty string, which
// is how a test states that no call was made.
std::string Joined(const std::vector<std::string>& calls) {
  std::string out;
  for (const std::string& call : calls) out += (out.empty() ? "" : "|") + call;
  return out;
}

// The tile manager as the physics layer sees it: boxes inside while
// `inside` says so; what it is asked, in order.
struct CoPhysicsTestClient : PhysicsTileClient {
  // One answer for every box, whatever its bounds. A test flips this before moving a body to
  // decide which side of the border the move ends on.
  bool inside = true;
  // The answer of CheckTrackedObjects: true claims that the client held the object and has put it
  // back, though this client only records the question.
  bool returnsTracked = false;
  std::vector<std::string> calls;
  // World and local coordinates are the same here, so positions in the tests need no conversion.
  vec3 WorldToLocal(const vec3& p) const override { return p; }
  vec3 LocalToWorld(const vec3& p) const override { return p; }
  bool IsBoxInsideWorld(const vec3&, const vec3&) const override { return inside; }
  void TrackObject(btCollisionObject*, const vec3&, const vec3&, PhysicsWorld*) override { calls.push_back("track"); }
  void SleepEntity(Entity*, btCollisionObject*, const vec3&, const vec3&, PhysicsWorld*) override {
    calls.push_back("sleep");
  }
  bool UntrackObject(const void*) override {
    calls.push_back("untrack");
    return false;
  }
  bool CheckTrackedObjects(btCollisionObject*) override {
    calls.push_back("check");
    return returnsTracked;
  }
};

}  // namespace

TEST(CoPhysics, IsATransformWithoutFactoryOfItsOwnTaggedObjectWithItsTwelveAttributes) {
  RTTIType* type = CoPhysics::GetStaticType();
  EXPECT_TRUE(type->NoFactory);
  EXPECT_EQ(type->MemTag, 41u);
  EXPECT_EQ(type->Parent, CoTransform::GetStaticType());
  struct Case {
    const char* name;
    const char* description;
  } cases[] = {
      {"Velocity", nullptr},
      {"AngularVelocity", nullptr},
      {"CollisionLayer", "Collision Layer"},
      {"CollisionTeam", "Team used for collision. Adding CoTeam will trump this value"},
      {"CollisionTeamMode", "Controls collision behavior based on team"},
      {"IsDOAObstacle", "Whether or not characters will consider this as an obstacle when using DOA."},
      {"LookAtHeightExtentMultiplier", "Percentage up the body that characters should look at"},
      {"Material", nullptr},
      {"PhysicalMaterial", "The type of material for this object."},
      {"WaterEffects", "Resource describing what effects to use in different water types."},
      {"AllowOutsideBroadphase", nullptr},
      {"IncludePhantomsInCasts", "If true, include all extra phantoms in casts/overlap checks."},
  };
  for (const Case& c : cases) {
    const Attribute* attribute = CoPhysicsAttribute(c.name);
    ASSERT_NE(attribute, nullptr) << c.name;
    // A null entry means that the attribute has no description at all, which is checked apart from
    // comparing text.
    if (c.description == nullptr)
      EXPECT_EQ(attribute->Description, nullptr) << c.name;
    else
      EXPECT_STREQ(attribute->Description, c.description) << c.name;
  }
  // Two names for one field: both attributes point at the same offset, so a value written under
  // either name is read under the other.
  EXPECT_EQ(CoPhysicsAttribute("Material")->Offset, CoPhysicsAttribute("PhysicalMaterial")->Offset);

  SpyPhysics physics;
  EXPECT_TRUE(physics.IsDOAObstacle);
  EXPECT_FLOAT_EQ(physics.LookAtHeightExtentMultiplier, 0.85f);
  EXPECT_FALSE(physics.WaterEffects.IsValid());
  EXPECT_EQ(physics.GetDirtyFlags(), 0u);
}

TEST(CoPhysics, VelocityAttributesAreTheBaseOperationsEvenWhenAKindOverridesSetVelocity) {
  SpyPhysics physics;
  auto* velocity = static_cast<const TypedAttribute<vec3>*>(CoPhysicsAttribute("Velocity"));
  velocity->SetValue(physics.AttributeBase(), vec3(1, 2, 3));
  // The comparison is with the whole flag word, so it also shows that no other change was marked.
  // Setting the angular velocity below then adds its bit to this one.
  EXPECT_EQ(physics.GetDirtyFlags(), u32(kPHYSDIRTY_Velocity));
  EXPECT_TRUE(physics.calls.empty()) << "the override was not asked";
  EXPECT_EQ(velocity->GetValue(physics.AttributeBase()).y, 2.0f);
  auto* angular = static_cast<const TypedAttribute<vec3>*>(CoPhysicsAttribute("AngularVelocity"));
  angular->SetValue(physics.AttributeBase(), vec3(0, 4, 0));
  EXPECT_EQ(physics.GetDirtyFlags(), u32(kPHYSDIRTY_Velocity | kPHYSDIRTY_AngularVelocity));
}

TEST(CoPhysics, LayerTeamAndModeMarkTheWordOnlyWhenItChanges) {
  SpyPhysics physics;
  const u32 start = physics.GetCollisionWord();
  // The layer sits in the low five bits of the word. This and the next two calls set the values
  // the component already has, so none of them may raise a flag.
  physics.SetCollisionLayer(CollisionLayer(start & 31u));
  physics.SetCollisionTeam(0);
  physics.SetCollisionTeamMode(physics.GetCollisionTeamMode());
  EXPECT_EQ(physics.GetDirtyFlags(), 0u);
  physics.SetCollisionTeam(3);
  EXPECT_EQ(physics.GetDirtyFlags(), u32(kPHYSDIRTY_CollisionWord));
  // The team starts at bit 17. Since the team was 0, or-ing 3 shifted by 17 into the old word
  // gives the full expected value.
  EXPECT_EQ(physics.GetCollisionWord(), start | (3u << 17));
  // Clears the flag raised by the team, so that the check at the end sees only what the mode and
  // the layer raise.
  physics.ApplyPendingChanges();
  physics.SetCollisionTeamMode(2);
  EXPECT_EQ((physics.GetCollisionWord() >> 15) & 3u, 2u);
  physics.SetCollisionLayer(kLAYER_Debris);
  EXPECT_EQ(physics.GetCollisionWord() & 31u, u32(kLAYER_Debris));
  EXPECT_EQ(physics.GetDirtyFlags(), u32(kPHYSDIRTY_CollisionWord));
}

TEST(CoPhysics, ACollisionTeamThatDoesNotFitTheWordIsRefusedWithAWarning) {
  SpyPhysics physics;
  physics.SetCollisionTeam(5);
  // Flushed so that the flags start at 0 and a refused team that still marked the word would be
  // seen.
  physics.ApplyPendingChanges();
  LogCapture log;
  // The team has the four bits from 17 to 20. A team of 16 would carry into bit 21, where the
  // group field begins, and a negative one would set bits far above it.
  for (s32 team : {-2, 16, 1000}) physics.SetCollisionTeam(team);
  EXPECT_EQ(physics.GetCollisionTeam(), 5);
  EXPECT_EQ(physics.GetDirtyFlags(), 0u);
  EXPECT_EQ(log.CountContaining("collision team"), 3);
}

TEST(CoPhysics, SetCollisionGroupKeepsLayerTeamAndModeAndSaysWhetherTheWordChanged) {
  SpyPhysics physics;
  // With every bit set, a field that was not cleared before being written would show. The kept
  // mask 0x1f801f covers the layer in bits 0 to 4 and the mode and team in bits 15 to 20, so the
  // result is 0x5f8c3f.
  physics.SetCollisionWord(0xffffffffu);
  physics.ApplyPendingChanges();
  EXPECT_TRUE(physics.SetCollisionGroup(2, 1, 3));
  EXPECT_EQ(physics.GetCollisionWord(), (2u << 21) | (3u << 10) | (1u << 5) | 0x1f801fu);
  EXPECT_EQ(physics.GetDirtyFlags(), u32(kPHYSDIRTY_CollisionWord));
  physics.ApplyPendingChanges();
  // The same three values again leave the word as it is, so the call returns false and marks
  // nothing.
  EXPECT_FALSE(physics.SetCollisionGroup(2, 1, 3));
  EXPECT_EQ(physics.GetDirtyFlags(), 0u);
}

TEST(CoPhysics, TheFlushHandsEachChangeOverOnceInItsOrderWithTheLastValue) {
  SpyPhysics physics;
  btCollisionObject body;
  btBoxShape shape(btVector3(0.5f, 0.5f, 0.5f));
  body.setCollisionShape(&shape);
  // Moved before it has a body: a body outside any world would be
  // flushed at once to go back in.
  physics.SetWorldPosition(vec3(5, 0, 0));
  physics.SetWorldRotation(quat::FromEulerDegrees(Euler(0, 90, 0)));
  physics.SetBody(&body);
  physics.SetCollisionTeam(1);
  physics.AddImpulse(vec3(1, 0, 0));
  // The point is in world space and the body is at x = 5, so the lever is (-4, 0, 0). Crossed with
  // (0, 1, 0) it gives the torque (0, 0, -4), while the impulse adds to the earlier one and makes
  // (1, 1, 0).
  physics.AddImpulseAtPoint(vec3(0, 1, 0), vec3(1, 0, 0));
  physics.SetAngularVelocity(vec3(0, 9, 0));
  physics.SetAngularVelocity(vec3(0, 7, 0));
  // Drops whatever the setup recorded, so the list holds the flush alone.
  physics.calls.clear();
  auto* velocity = static_cast<const TypedAttribute<vec3>*>(CoPhysicsAttribute("Velocity"));
  velocity->SetValue(physics.AttributeBase(), vec3(4, 0, 0));
  velocity->SetValue(physics.AttributeBase(), vec3(2, 0, 0));

  physics.ApplyPendingChanges();
  EXPECT_EQ(Joined(physics.calls),
            "pre|teleport 5,0,0|velocity 2,0,0|angular 0,7,0|impulse 1,1,0|torque 0,0,-4|filter");
  // Position and rotation were both changed, yet they arrive in a single teleport that carries
  // both flags.
  EXPECT_EQ(physics.lastWhich, 0u + (kPHYSDIRTY_Position | kPHYSDIRTY_Rotation));
  EXPECT_EQ(physics.GetDirtyFlags(), 0u);
  EXPECT_EQ(physics.GetVelocity().x, 0.0f) << "zero until read back";
  EXPECT_EQ(physics.GetPendingImpulse().x, 0.0f);

  physics.calls.clear();
  physics.ApplyPendingChanges();
  EXPECT_EQ(Joined(physics.calls), "pre") << "nothing is handed over twice";
  // The body and its shape were declared after the component and are destroyed before it, so the
  // component must let go of them here.
  physics.SetBody(nullptr);
}

TEST(CoPhysics, WithAParentTheFlushSyncsToTheParentEvenWithNothingPending) {
  CoTransform parent;
  SpyPhysics physics;
  physics.SetParent(&parent);
  // The first flush takes care of whatever setting the parent left pending. The second one then
  // runs with nothing to hand over and still syncs to the parent.
  physics.ApplyPendingChanges();
  physics.calls.clear();
  physics.ApplyPendingChanges();
  EXPECT_EQ(Joined(physics.calls), "pre|parent");
  physics.SetParent(nullptr);
}

TEST(CoPhysics, UpdateLetsWhatGameCodeSetWinOverTheReadBack) {
  SpyPhysics physics;
  physics.Update(0.1f);
  EXPECT_EQ(Joined(physics.calls), "sync");
  physics.SetWorldPosition(vec3(3, 0, 0));
  physics.SetAngularVelocity(vec3(0, 2, 0));
  physics.calls.clear();
  // Update is no flush: it asks for the read-back only, so neither a teleport nor an angular call
  // is recorded and both flags wait for ApplyPendingChanges.
  physics.Update(0.1f);
  EXPECT_EQ(Joined(physics.calls), "sync");
  EXPECT_EQ(physics.GetLocalPosition().x, 3.0f);
  EXPECT_EQ(physics.GetAngularVelocity().y, 2.0f);
  EXPECT_EQ(physics.GetDirtyFlags(), u32(kPHYSDIRTY_Position | kPHYSDIRTY_AngularVelocity)) << "still pending";
}

TEST(CoPhysics, AnImpulseAtTheCentreOfMassAddsNoTorque) {
  // The component is at the origin, so the point is also the lever. The second point is off by
  // 0.000009 on each axis, about 0.0000156 in length, and still counts as the centre; 0.00002 on a
  // single axis does not.
  struct Case {
    vec3 point;
    bool torque;
  } cases[] = {
      {vec3(0, 0, 0), false},
      {vec3(0.000009f, -0.000009f, 0.000009f), false},
      {vec3(0, 0.00002f, 0), true},
      {vec3(-1, 0, 0), true},
  };
  for (const Case& c : cases) {
    SpyPhysics physics;
    physics.AddImpulseAtPoint(vec3(0, 0, 1), c.point);
    EXPECT_EQ((physics.GetDirtyFlags() & kPHYSDIRTY_TorqueImpulse) != 0, c.torque) << c.point.x << "," << c.point.y;
    // The linear part is pending in each case, with or without a torque.
    EXPECT_TRUE(physics.GetDirtyFlags() & kPHYSDIRTY_Impulse);
  }
}

TEST(CoPhysics, MovingStartsAboveOneUnitPerSecondAndStopsBelowATenth) {
  // Between the two limits the earlier state decides, so 0.5 gives both answers. Speed is a
  // length: 0.8 on x and z makes about 1.13 and starts movement, while 0.05 on both makes about
  // 0.07 and ends it. The last case shows that vertical speed does not count.
  struct Case {
    bool wasMoving;
    vec3 velocity;
    bool moving;
  } cases[] = {
      {false, vec3(0.5f, 0, 0), false}, {true, vec3(0.5f, 0, 0), true}, {false, vec3(0.8f, 0, 0.8f), true},
      {true, vec3(0.05f, 0, 0.05f), false}, {false, vec3(0, 50, 0), false},
  };
  for (const Case& c : cases) {
    SpyPhysics physics;
    physics.SetVelocityAttribute(c.wasMoving ? vec3(2, 0, 0) : vec3(0, 0, 0));
    // Stores the earlier state from a speed of 2 or 0. It is not called again after the second
    // velocity, so IsMoving has to weigh that velocity against the stored state by itself.
    physics.UpdateMoving();
    physics.SetVelocityAttribute(c.velocity);
    EXPECT_EQ(physics.IsMoving(), c.moving) << c.wasMoving << " " << c.velocity.x;
  }
}

TEST(CoPhysics, NonFiniteVelocitiesAndImpulsesAreRefusedWithAWarningEach) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  SpyPhysics physics;
  LogCapture log;
  physics.SetVelocityAttribute(vec3(nan, 0, 0));
  physics.SetAngularVelocity(vec3(0, inf, 0));
  physics.AddImpulse(vec3(0, 0, -inf));
  // The impulse is finite and only the point is not. The whole call is refused, since no flag may
  // remain afterwards, so the linear half is not applied alone either.
  physics.AddImpulseAtPoint(vec3(1, 0, 0), vec3(nan, 0, 0));
  physics.AddTorqueImpulse(vec3(nan, nan, nan));
  EXPECT_EQ(physics.GetDirtyFlags(), 0u);
  // One warning for each call, not for each component: the last vector has three bad values and
  // still counts once.
  EXPECT_EQ(log.CountContaining("non-finite"), 5);
}

namespace {

// A game or tool world with a physics world 20 units wide, its tile
// client, and entities carried by generic bodies.
struct AttachScene {
  CoPhysicsTestClient client;
  PhysicsWorld* physics;
  std::unique_ptr<SimWorld> world;
  btBoxShape shape{btVector3(0.5f, 0.5f, 0.5f)};
  // The scene owns the library bodies, not the components, so a test can still read a body after
  // its component has been destroyed.
  std::vector<std::unique_ptr<btRigidBody>> bodies;

  explicit AttachScene(WorldType type, bool withClient = true) {
    InstallPhysicsHooks();
    physics = new PhysicsWorld(vec3(-10, -10, -10), vec3(10, 10, 10), 0);
    if (withClient) physics->SetTileClient(&client);
    world = std::make_unique<SimWorld>(type, physics);
    // Only a game world gets a partition, which is why the tests check the pointer for null before
    // asking it anything.
    if (type == WORLD_Game) world->CreatePartition(0, 0, 0, 2, 10);
  }
  // A broadphase handle means that a body is still in the library's world, so it is taken out
  // before it is freed. The client is detached before the world goes down, so that the teardown no
  // longer calls it.
  ~AttachScene() {
    for (auto& body : bodies)
      if (body->getBroadphaseHandle() != nullptr) physics->GetDynamicsWorld()->removeRigidBody(body.get());
    physics->SetTileClient(nullptr);
    world.reset();
    RemovePhysicsHooks();
  }
  // An entity refused for its place may be queued already, so it is queued only if needed. The two
  // flushes then complete the deletion at once instead of leaving it for a later tick.
  void Release(Entity* entity) {
    if (!entity->IsDeleteQueued()) entity->QueueDelete();
    world->FlushDeletions();
    FlushDestroyedComponents();
  }
  // An entity of the world whose physics component (with a body) is
  // attached at `at`.
  Entity* Attach(const vec3& at, bool persistent, bool allowOutside, CoPhysics** out) {
    auto* entity = new Entity();
    entity->SetPersistent(persistent);
    entity->SetWorld(world.get());
    auto* component = new SpyPhysics();
    // The permission, the position and the body must be in place before AddComponent, because
    // attaching is what decides between adding the body, putting it to sleep and deleting the
    // entity.
    component->AllowOutsideBroadphase = allowOutside;
    component->SetWorldPosition(at);
    bodies.push_back(std::make_unique<btRigidBody>(1.0f, nullptr, &shape));
    component->SetBody(bodies.back().get());
    entity->AddComponent(component);
    *out = component;
    return entity;
  }
};

}  // namespace

TEST(CoPhysics, AttachAddsTheBodyTracksItOrDeletesTheEntityByWorldAndPlace) {
  struct Case {
    const char* what;
    WorldType type;
    bool inside, persistent, allowOutside;
    bool added, queued;
    const char* calls;
  } cases[] = {
      {"inside", WORLD_Game, true, false, false, true, false, ""},
      {"tool world", WORLD_Anvilworks, true, false, false, false, false, ""},
      {"outside, may not live there", WORLD_Game, false, false, false, false, true, ""},
      {"outside, kept", WORLD_Game, false, true, false, false, false, "sleep"},
      {"outside, allowed", WORLD_Game, false, false, true, true, false, ""},
  };
  for (const Case& c : cases) {
    AttachScene scene(c.type);
    scene.client.inside = c.inside;
    CoPhysics* component = nullptr;
    Entity* entity = scene.Attach(vec3(1, 1, 1), c.persistent, c.allowOutside, &component);
    EXPECT_EQ(component->IsBodyInWorld(), c.added) << c.what;
    // A persistent entity outside keeps its link to the physics world although its body is not in
    // it, which lets the body come back later. In a tool world, or when the entity is deleted,
    // there is no link.
    EXPECT_EQ(component->GetPhysicsWorld() != nullptr, c.added || c.persistent) << c.what;
    EXPECT_EQ(entity->IsDeleteQueued(), c.queued) << c.what;
    EXPECT_EQ(Joined(scene.client.calls), c.calls) << c.what;
    // The permission is mirrored as bit 0x8000 of the body's own flags, so code that holds only
    // the library object can read it.
    EXPECT_EQ((PhysicsWorld::GetObjectFlags(component->GetBody()) & 0x8000u) != 0, c.allowOutside) << c.what;
    EntityPartition* partition = scene.world->GetEntityPartition();
    if (partition != nullptr) {
      EXPECT_TRUE(partition->Contains(entity)) << c.what;
    }
    EXPECT_EQ(component->GetCachedHalfHeight(), 0.0f);
    // Half the diagonal of a cube with half extents of 0.5: the root of 3 x 0.25.
    EXPECT_FLOAT_EQ(component->GetCachedBoundingRadius(), std::sqrt(0.75f)) << c.what;
    // Destroying the component takes the body out of the world and the entity out of the
    // partition, while the entity itself lives on until Release.
    entity->DestroyComponent(component);
    if (partition != nullptr) {
      EXPECT_FALSE(partition->Contains(entity)) << c.what;
    }
    EXPECT_EQ(scene.bodies[0]->getBroadphaseHandle(), nullptr);
    scene.Release(entity);
  }
}

TEST(CoPhysics, ABodyBackInsideReturnsThroughTheTileManagerOrIsAddedWhenItHeldNothing) {
  for (bool returnsTracked : {false, true}) {
    AttachScene scene(WORLD_Game);
    scene.client.inside = false;
    CoPhysics* component = nullptr;
    Entity* entity = scene.Attach(vec3(1, 1, 1), true, false, &component);
    ASSERT_FALSE(component->IsBodyInWorld());
    scene.client.inside = true;
    scene.client.returnsTracked = returnsTracked;
    // Removes the "sleep" recorded by the attach outside, so that only the return is compared.
    scene.client.calls.clear();
    // The move alone brings the body back: no flush is called here, and yet nothing may be pending
    // afterwards.
    component->SetWorldPosition(vec3(2, 1, 1));
    EXPECT_EQ(Joined(scene.client.calls), "check");
    // When the client says that it held the object, the component must not add the body a second
    // time. This client puts nothing back, so the body then stays out.
    EXPECT_EQ(component->IsBodyInWorld(), !returnsTracked) << "the tile manager puts back what it held";
    EXPECT_EQ(component->GetDirtyFlags(), 0u);
    entity->DestroyComponent(component);
    scene.Release(entity);
  }
}

TEST(CoPhysics, ABodyMovedOutOfTheWorldIsTrackedAtTheFlushOrItsEntityDeleted) {
  for (bool persistent : {false, true}) {
    AttachScene scene(WORLD_Game);
    CoPhysics* component = nullptr;
    Entity* entity = scene.Attach(vec3(1, 1, 1), persistent, false, &component);
    ASSERT_TRUE(component->IsBodyInWorld());
    scene.client.inside = false;
    component->SetWorldPosition(vec3(50, 1, 1));
    EXPECT_EQ(entity->IsDeleteQueued(), !persistent);
    // A persistent entity only gets a flag, and the client hears of it at the next flush. Another
    // entity is queued for deletion by the move itself, so it needs neither the flag nor the
    // client.
    EXPECT_EQ((component->GetDirtyFlags() & kPHYSDIRTY_LeftWorld) != 0, persistent);
    component->ApplyPendingChanges();
    EXPECT_EQ(Joined(scene.client.calls), persistent ? "sleep" : "");
    entity->DestroyComponent(component);
    scene.Release(entity);
  }
}

TEST(CoPhysics, ARayAgainstTheOwnBodyIgnoresTheCollisionFilter) {
  AttachScene scene(WORLD_Game, false);
  CoPhysics* component = nullptr;
  Entity* entity = scene.Attach(vec3(0, 0, 0), false, false, &component);
  component->SetCollisionWord(0);  // a word that sees nothing and nobody sees
  component->ApplyPendingChanges();
  CastResult hit;
  ASSERT_TRUE(component->RayCastAgainst(vec3(-5, 0, 0), vec3(5, 0, 0), &hit));
  // The cube reaches 0.5 from the origin, so a ray from x = -5 meets the face at x = -0.5, whose
  // normal points back along the ray. The second ray passes at a height of 3, clear of the top.
  EXPECT_NEAR(hit.point.x, -0.5f, 1e-4f);
  EXPECT_NEAR(hit.normal.x, -1.0f, 1e-4f);
  EXPECT_EQ(hit.entity.Get(), entity);
  CastResult miss;
  EXPECT_FALSE(component->RayCastAgainst(vec3(-5, 3, 0), vec3(5, 3, 0), &miss));
  entity->DestroyComponent(component);
  scene.Release(entity);
}

TEST(CoPhysics, TouchesObjectAsksTheNarrowPhaseForTheBodyOrWithPhantomsForEveryCastObject) {
  AttachScene scene(WORLD_Game, false);
  CoPhysics* a = nullptr;
  CoPhysics* near = nullptr;
  CoPhysics* far = nullptr;
  Entity* first = scene.Attach(vec3(0, 0, 0), false, false, &a);
  // The half widths add up to 1, so at a distance of 0.9 the two cubes overlap by 0.1. The third
  // cube, at 4, is well clear.
  Entity* second = scene.Attach(vec3(0.9f, 0, 0), false, false, &near);
  Entity* third = scene.Attach(vec3(4, 0, 0), false, false, &far);
  EXPECT_TRUE(a->TouchesObject(near->GetBody()));
  EXPECT_TRUE(near->TouchesObject(a->GetBody()));
  EXPECT_FALSE(a->TouchesObject(far->GetBody()));
  EXPECT_FALSE(a->TouchesObject(a->GetBody())) << "an object does not touch itself";
  EXPECT_FALSE(a->TouchesObject(nullptr));

  // A phantom of the first beside the far one counts only when phantoms
  // take part in casts.
  btCollisionObject phantom;
  phantom.setCollisionShape(&scene.shape);
  // The phantom covers x from 3 to 4 and the far cube from 3.5 to 4.5, so they overlap by half a
  // unit even though the first body is nowhere near.
  phantom.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(3.5f, 0, 0)));
  static_cast<SpyPhysics*>(a)->phantoms.push_back(&phantom);
  EXPECT_FALSE(a->TouchesObject(far->GetBody()));
  a->IncludePhantomsInCasts = true;
  EXPECT_TRUE(a->TouchesObject(far->GetBody()));

  // Out of the library's world, the body touches nothing.
  Array<btCollisionObject*> removed(kMEMTAG_PhysicsRuntime);
  // The two cubes still overlap in space, so the refusal below comes from the body having left the
  // world and not from its place.
  near->RemoveBodiesFromWorld(removed);
  EXPECT_FALSE(near->TouchesObject(a->GetBody()));
  for (Entity* entity : {first, second, third}) {
    entity->DestroyComponent(entity->GetComponent<CoPhysics>());
    scene.Release(entity);
  }
}

TEST(CoPhysics, WouldTouchAtPlacesTheMoversShapeWhereAsked) {
  AttachScene scene(WORLD_Game, false);
  CoPhysics* mover = nullptr;
  CoPhysics* other = nullptr;
  Entity* first = scene.Attach(vec3(0, 0, 0), false, false, &mover);
  Entity* second = scene.Attach(vec3(3, 0, 0), false, false, &other);
  // The other cube covers x from 2.5 to 3.5. Placed at 2.5 the mover reaches 3 and touches it.
  // Placed at 5 it begins at 4.5 and does not, although a path from the start would cross it: the
  // shape is placed, not swept.
  struct Case {
    const char* what;
    bool placed;
    vec3 position;
    quat rotation;
    bool touches;
  } cases[] = {
      {"where it is", false, vec3(), quat(), false},
      {"beside the other", true, vec3(2.5f, 0, 0), quat(), true},
      // Half a turn about y, not unit length: normalised first.
      {"turned, beside the other", true, vec3(2.5f, 0, 0), quat(0, 2, 0, 0), true},
      {"past the other", true, vec3(5, 0, 0), quat(), false},
  };
  for (const Case& c : cases) {
    Transform at{c.position, c.rotation};
    // A null transform asks about the place where the mover stands now.
    EXPECT_EQ(CoPhysics::WouldTouchAt(mover, c.placed ? &at : nullptr, other), c.touches) << c.what;
  }
  EXPECT_EQ(mover->GetWorldPosition(), vec3(0, 0, 0)) << "the mover stays where it is";
  for (Entity* entity : {first, second}) {
    entity->DestroyComponent(entity->GetComponent<CoPhysics>());
    scene.Release(entity);
  }
}

TEST(CoPhysics, SnapToGroundPutsTheEntityOnTheStaticObjectBelowOrLeavesItWithoutGround) {
  AttachScene scene(WORLD_Game, false);
  // A slab whose top is at height 2, over x and z from -5 to 5.
  btBoxShape slab(btVector3(5, 0.5f, 5));
  // A mass of 0 makes the slab static, the kind of object that the snap looks for.
  btRigidBody ground(0.0f, nullptr, &slab);
  ground.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, 1.5f, 0)));
  scene.physics->AddRigidBody(&ground, CollisionWordGroupHalf(kLAYER_Fixed), CollisionWordMaskHalf(kLAYER_Fixed));
  // The first point is above the slab and drops from 6 to its top at 2. The second is at x = 8,
  // past the slab's edge at 5, so it finds no ground and keeps its height.
  struct Case {
    vec3 at;
    f32 height;
  } cases[] = {{vec3(1, 6, 1), 2.0f}, {vec3(8, 6, 1), 6.0f}};
  for (const Case& c : cases) {
    auto* entity = new Entity();
    entity->SetWorld(scene.world.get());
    auto* component = new SpyPhysics();  // no body of its own
    component->SetWorldPosition(c.at);
    entity->AddComponent(component);
    // Clears the flag raised by placing the component, so the one checked below can only come from
    // the snap.
    component->ApplyPendingChanges();
    component->SnapToGround();
    EXPECT_NEAR(component->GetWorldPosition().y, c.height, 1e-3f) << c.at.x;
    EXPECT_EQ(component->GetWorldPosition().x, c.at.x);
    if (c.height != c.at.y) {
      EXPECT_NE(component->GetDirtyFlags() & kPHYSDIRTY_Position, 0u) << "the body follows at the next flush";
    }
    entity->DestroyComponent(component);
    scene.Release(entity);
  }
  // The slab is a local declared after the scene and is destroyed first, so the world must give it
  // up here.
  scene.physics->RemoveRigidBody(&ground);
  // Without a physics world nothing moves.
  SpyPhysics alone;
  // This component was never attached to an entity, so it has no world to cast in and keeps its
  // height of 6.
  alone.SetWorldPosition(vec3(0, 6, 0));
  alone.SnapToGround();
  EXPECT_EQ(alone.GetWorldPosition().y, 6.0f);
}
