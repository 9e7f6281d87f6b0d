/*
 * Checks the shared part of trigger volumes through a minimal concrete class whose occupant list
 * is filled by hand and whose hooks only count. Three areas are covered: the shape and the
 * geometry that follows from it, the occupant list, and the notification of listeners. Some tests
 * use a bare volume on the stack, which never receives the default box, while others attach one to
 * an entity so that its position and rotation take part. A volume stores its box, sphere and
 * oriented box side by side, and the one set last answers the questions.
 */
#include "game/interaction/co_trigger_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/text/text_input_data_stream.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/prototype.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "object/simulation/simulation_world.h"

namespace {

// The smallest concrete volume: an occupant list the test fills, and counts
// of the hooks.
class TestVolume : public CoTriggerVolume {
public:
  bool HasEntitiesInside() override { return occupants.Count() != 0; }
  const Array<EntityInfo>& GetEntitiesInside() override { return occupants; }
  void OnShapeChanged() override { ++shapeChanges; }
  void OnActiveChanged() override { ++activeChanges; }

  // Nothing fills this from the geometry. A test that adds an entity has to clear the list itself
  // before the world goes.
  Array<EntityInfo> occupants;
  // Attaching a shapeless volume already adds one, for the default box.
  int shapeChanges = 0;
  int activeChanges = 0;
};

// Records its calls by name into a shared log; may run an action inside.
struct RecordingListener : ITriggerVolumeListener {
  RecordingListener(const char* name_, std::vector<std::string>& log_) : name(name_), log(log_) {}
  void OnTriggerVolumeChanged(CoTriggerVolume*, const Array<EntityInfo>& entered,
                              const Array<EntityInfo>& exited) override {
    // The form is name:entered/exited, so "A:1/0" means that A was told of one arrival and no
    // departure.
    log.push_back(name + ":" + std::to_string(entered.Count()) + "/" + std::to_string(exited.Count()));
    // Runs after the entry is written, so a call that edits the listener list is itself still in
    // the log.
    if (action) action();
  }
  std::string name;
  // Held by reference and shared between listeners, which puts their calls in one sequence. The
  // vector must outlive every listener that writes to it.
  std::vector<std::string>& log;
  std::function<void()> action;
};

class TriggerVolumeTest : public ::testing::Test {
protected:
  void SetUp() override {
    world = new SimWorld(WORLD_Game);
    world->Init();
    domain = new Domain(Name::Intern("TriggerVolumeTest"));
  }
  void TearDown() override {
    // The entities were created in the world and with the domain, so the world goes first.
    // Components whose destruction was put off are flushed last.
    delete world;
    delete domain;
    FlushDestroyedComponents();
  }
  // A volume entity at the position and rotation; the volume is its
  // transform.
  TestVolume* MakeVolume(const vec3& position, const quat& rotation = quat::Identity()) {
    Entity* entity = Entity::Create(Name::Intern("Volume"), world, domain);
    auto* volume = new TestVolume();
    // Attaching comes before the transform is set, and it is this step that gives the volume its
    // default box.
    entity->AddComponent(volume);
    volume->SetWorldTransform(position, rotation);
    return volume;
  }
  Entity* MakeThing(const vec3& position) {
    Entity* entity = Entity::Create(Name::Intern("Thing"), world, domain);
    auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
    transform->SetWorldPosition(position);
    return entity;
  }
  // The single entry is blank. That is enough for the listener tests, which look only at the
  // counts.
  static Array<EntityInfo> OneEntry() {
    Array<EntityInfo> list;
    list.PushBack(EntityInfo());
    return list;
  }

  SimWorld* world = nullptr;
  Domain* domain = nullptr;
};

TEST_F(TriggerVolumeTest, TheBaseRecordIsAbstractAndSitsBelowTheTransform) {
  RTTIType* type = CoTriggerVolume::GetStaticType();
  EXPECT_STREQ(type->Name.Text(), "CoTriggerVolume");
  EXPECT_EQ(type->Parent, CoTransform::GetStaticType());
  EXPECT_EQ(type->MemTag, 41u);
  EXPECT_TRUE(type->NoFactory);
  // A prototype built on it is not concrete, as for every abstract record.
  auto* prototype = static_cast<RTTIPrototype*>(Prototype::GetStaticType()->CreateObject());
  ASSERT_NE(prototype, nullptr);
  prototype->ClassType = type;
  // Registration is what creates OwnType, the type record that must inherit NoFactory from the
  // abstract class.
  RegisterPrototypeType("TriggerVolumeTestVolume", prototype);
  ASSERT_NE(prototype->OwnType, nullptr);
  EXPECT_TRUE(prototype->OwnType->NoFactory);
  // Unregistered before the release, so that the registry does not keep a pointer to a freed
  // prototype.
  UnregisterPrototypeType(prototype);
  prototype->Release();
  std::vector<std::string> names;
  for (Attribute* attribute : *CoTriggerVolume::GetAttributes()) names.push_back(attribute->Name.Text());
  for (const char* name : {"AABB", "OBB", "Sphere", "Position", "Active"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST_F(TriggerVolumeTest, AShapelessVolumeTakesTheTwoUnitBoxWhenAttached) {
  TestVolume* volume = MakeVolume(vec3(5, 0, 0));
  EXPECT_EQ(volume->GetShapeKind(), kTSK_AABB);
  EXPECT_EQ(volume->GetAABB().min, vec3(-1, -1, -1));
  EXPECT_EQ(volume->GetAABB().max, vec3(1, 1, 1));
  EXPECT_EQ(volume->shapeChanges, 1);
  // The box is local, so around x = 5 it spans 4 to 6. The first point is exactly a corner and
  // counts as inside, while 3.9 is 0.1 short of the near face.
  EXPECT_TRUE(volume->IsPointInside(vec3(6, 1, -1)));
  EXPECT_FALSE(volume->IsPointInside(vec3(3.9f, 0, 0)));
}

TEST_F(TriggerVolumeTest, AVolumeWithoutAShapeContainsNothingAndHasNoSize) {
  TestVolume volume;  // never attached: no default box
  EXPECT_EQ(volume.GetShapeKind(), kTSK_None);
  // Without a shape the distance is a large positive number, and positive means outside. Callers
  // comparing distances therefore get a usable value and not an error.
  EXPECT_EQ(volume.GetSignedDistance(vec3(0, 0, 0)), 10000.0f);
  EXPECT_FALSE(volume.IsPointInside(vec3(0, 0, 0)));
  EXPECT_EQ(volume.GetBoundingRadius(), 0.0f);
  EXPECT_EQ(volume.GetInnerRadius(), 0.0f);
  EXPECT_EQ(volume.GetBounds().min, vec3(0, 0, 0));
  EXPECT_EQ(volume.GetBounds().max, vec3(0, 0, 0));
  EXPECT_EQ(volume.GetPosition(), vec3(0, 0, 0));
  // There is no shape to centre, yet the hook still runs, so its count rises without any change of
  // shape.
  volume.SetPosition(vec3(3, 3, 3));
  EXPECT_EQ(volume.GetShapeKind(), kTSK_None) << "nothing to move";
  EXPECT_EQ(volume.shapeChanges, 1) << "the hook runs all the same";
}

TEST_F(TriggerVolumeTest, PointsOnTheSurfaceOfEachShapeAreInside) {
  TestVolume* volume = MakeVolume(vec3(10, 0, 0));
  OrientedBox3 oriented;
  oriented.transform = mat4::Identity();
  oriented.halfExtents = vec3(1, 2, 3);
  struct Case {
    const char* shape;
    // Each shape is set by a function inside the loop, because setting one replaces the shape in
    // force. Setting all three up front would test only the last.
    std::function<void()> set;
    vec3 onSurface;
    vec3 justOutside;
  } cases[] = {
      {"box", [&] { volume->SetAABB(Box3(vec3(0, 0, 0), vec3(2, 4, 6))); }, vec3(12, 4, 3), vec3(12.01f, 4, 3)},
      {"sphere", [&] { volume->SetSphere(Sphere{vec3(0, 1, 0), 2}); }, vec3(10, 3, 0), vec3(10, 3.01f, 0)},
      {"oriented box", [&] { volume->SetOBB(oriented); }, vec3(11, -2, 3), vec3(11, -2, 3.01f)},
  };
  // The entity stands at x = 10, so the box spans x 10 to 12 and y 0 to 4. The sphere is centred
  // at (10, 1, 0) with its top at y = 3, and the oriented box has a corner at (11, -2, 3).
  for (const Case& c : cases) {
    c.set();
    EXPECT_TRUE(volume->IsPointInside(c.onSurface)) << c.shape;
    EXPECT_FALSE(volume->IsPointInside(c.justOutside)) << c.shape;
  }
}

TEST_F(TriggerVolumeTest, BoxesAndSpheresMoveWithTheEntityButOnlyTheOrientedBoxTurns) {
  // A quarter turn about the vertical axis.
  TestVolume* volume = MakeVolume(vec3(0, 0, 0), quat::FromEulerDegrees(Euler{0, 90, 0}));
  const Box3 longX(vec3(-5, -1, -1), vec3(5, 1, 1));
  OrientedBox3 oriented;
  oriented.transform = mat4::Identity();
  oriented.halfExtents = vec3(5, 1, 1);

  // The box keeps its world axes despite the quarter turn: x still spans -5 to 5 and z only -1 to
  // 1.
  volume->SetAABB(longX);
  EXPECT_TRUE(volume->IsPointInside(vec3(4, 0, 0)));
  EXPECT_FALSE(volume->IsPointInside(vec3(0, 0, 4)));
  // The same extents as an oriented box follow the turn, so the long side now lies along z and
  // both answers swap.
  volume->SetOBB(oriented);
  EXPECT_FALSE(volume->IsPointInside(vec3(4, 0, 0)));
  EXPECT_TRUE(volume->IsPointInside(vec3(0, 0, 4)));

  volume->SetWorldPosition(vec3(100, 0, 0));
  volume->SetSphere(Sphere{vec3(0, 0, 0), 1});
  EXPECT_TRUE(volume->IsPointInside(vec3(100.5f, 0, 0)));
  EXPECT_FALSE(volume->IsPointInside(vec3(0, 0, 0)));
}

TEST_F(TriggerVolumeTest, BoundsAndRadiiFollowTheShapeInForce) {
  TestVolume volume;
  volume.SetAABB(Box3(vec3(0, 0, 0), vec3(2, 4, 6)));
  // The box measures 2 by 4 by 6, so its half sizes are 1, 2 and 3. The bounding radius reaches a
  // corner, the root of 14 or about 3.74, and the inner radius is the smallest half size.
  EXPECT_FLOAT_EQ(volume.GetBoundingRadius(), std::sqrt(1.0f + 4.0f + 9.0f));
  EXPECT_FLOAT_EQ(volume.GetInnerRadius(), 1.0f);
  volume.SetSphere(Sphere{vec3(1, 2, 3), 2});
  // Centre minus and plus the radius on each axis: 1 - 2 = -1 and 1 + 2 = 3 on x.
  EXPECT_EQ(volume.GetBounds().min, vec3(-1, 0, 1));
  EXPECT_EQ(volume.GetBounds().max, vec3(3, 4, 5));
  EXPECT_EQ(volume.GetBoundingRadius(), 2.0f);
  EXPECT_EQ(volume.GetInnerRadius(), 2.0f);
  OrientedBox3 oriented;
  oriented.transform = mat4::Identity();
  oriented.halfExtents = vec3(1, 2, 3);
  volume.SetOBB(oriented);
  EXPECT_EQ(volume.GetBounds().min, vec3(-1, -2, -3));
  EXPECT_FLOAT_EQ(volume.GetInnerRadius(), 1.0f);
}

TEST_F(TriggerVolumeTest, SetPositionCentresTheShapeInForce) {
  TestVolume volume;
  volume.SetAABB(Box3(vec3(0, 0, 0), vec3(2, 4, 6)));
  volume.SetPosition(vec3(10, 10, 10));
  // The size is kept and the centre moves: half of 2, 4 and 6 around 10 gives 9 to 11, 8 to 12 and
  // 7 to 13.
  EXPECT_EQ(volume.GetAABB().min, vec3(9, 8, 7));
  EXPECT_EQ(volume.GetAABB().max, vec3(11, 12, 13));
  EXPECT_EQ(volume.GetPosition(), vec3(10, 10, 10));

  volume.SetSphere(Sphere{vec3(0, 0, 0), 3});
  volume.SetPosition(vec3(1, 2, 3));
  EXPECT_EQ(volume.GetSphere().centre, vec3(1, 2, 3));
  EXPECT_EQ(volume.GetSphere().radius, 3.0f);
  EXPECT_EQ(volume.GetAABB().min, vec3(9, 8, 7)) << "the stored box stays where it was";

  OrientedBox3 oriented;
  oriented.transform = mat4::Identity();
  oriented.halfExtents = vec3(1, 1, 1);
  volume.SetOBB(oriented);
  volume.SetPosition(vec3(4, 5, 6));
  // Row 3 holds the translation. Row 0 is checked as well because moving the box must leave its
  // axes alone.
  EXPECT_EQ(volume.GetOBB().transform.Row3(3), vec3(4, 5, 6));
  EXPECT_EQ(volume.GetOBB().transform.Row3(0), vec3(1, 0, 0));
  EXPECT_EQ(volume.GetPosition(), vec3(4, 5, 6));
  // Three shapes set and three calls of SetPosition, each running the hook once.
  EXPECT_EQ(volume.shapeChanges, 6);
}

TEST_F(TriggerVolumeTest, TheShapeWrittenLastIsInForceWhileTheOthersStayReadable) {
  TestVolume volume;
  // The sphere is written after the box, so it must be in force once the text has been read.
  TextInputDataStream in("{AABB=<<0,0,0>,<2,4,6>>;Sphere=<<0,1,0>,3>;}");
  ReadAttributes(volume.AttributeBase(), *CoTriggerVolume::GetAttributes(), in, &volume);
  EXPECT_EQ(volume.GetShapeKind(), kTSK_Sphere);
  EXPECT_EQ(volume.GetAABB().max, vec3(2, 4, 6)) << "the box is still stored";
  EXPECT_EQ(volume.GetSphere().radius, 3.0f);
  // The point is 2.5 from the centre (0, 1, 0), within the radius of 3, and lies below the box.
  // The next point is in the box but about 6.1 from the centre.
  EXPECT_TRUE(volume.IsPointInside(vec3(0, -1.5f, 0)));
  EXPECT_FALSE(volume.IsPointInside(vec3(2, 3.9f, 5))) << "inside the box, outside the sphere";
}

TEST_F(TriggerVolumeTest, OnlyAChangeOfActiveCallsTheHook) {
  TestVolume volume;
  // A new volume is already active, so this call changes nothing and must not reach the hook.
  volume.SetActive(true);
  EXPECT_EQ(volume.activeChanges, 0);
  volume.SetActive(false);
  volume.SetActive(false);
  EXPECT_EQ(volume.activeChanges, 1);
  EXPECT_FALSE(volume.GetActive());
}

TEST_F(TriggerVolumeTest, ContainsEntityAsksTheOccupantList) {
  TestVolume* volume = MakeVolume(vec3(0, 0, 0));
  // The two entities are placed against expectation: the listed one is 50 units away, and the
  // unlisted one stands at the centre.
  Entity* inside = MakeThing(vec3(50, 0, 0));
  Entity* near = MakeThing(vec3(0, 0, 0));
  EntityInfo info;
  info.entity.Assign(inside);
  volume->occupants.PushBack(info);
  EXPECT_TRUE(volume->ContainsEntity(inside)) << "the list, not the geometry";
  EXPECT_FALSE(volume->ContainsEntity(near));
  EXPECT_FALSE(volume->ContainsEntity(nullptr));
  // The static function goes the other way and uses the geometry, so it accepts the entity that
  // the list does not hold.
  EXPECT_TRUE(CoTriggerVolume::IsEntityInsideVolume(near, volume));
  EXPECT_FALSE(CoTriggerVolume::IsEntityInsideVolume(nullptr, volume));
  // The entry refers to an entity that TearDown destroys, so the list is emptied while that entity
  // is still alive.
  ClearEntityInfos(&volume->occupants);
}

TEST_F(TriggerVolumeTest, ListenersRemovedDuringANotificationAreSkippedAndAddedOnesWaitForTheNext) {
  TestVolume volume;
  std::vector<std::string> log;
  RecordingListener a("A", log), b("B", log), c("C", log);
  volume.AddListener(&a);
  volume.AddListener(&b);
  // Runs during A's own call, before B's turn. B must then be skipped although it was registered
  // when the notification began, and C must wait although it is now in the list.
  a.action = [&] {
    volume.RemoveListener(&b);
    volume.AddListener(&c);
    a.action = nullptr;
  };
  const Array<EntityInfo> entered = OneEntry(), none;
  volume.NotifyListeners(entered, none);
  EXPECT_EQ(log, (std::vector<std::string>{"A:1/0"}));
  log.clear();
  // The arguments are swapped, so this round's entries read 0/1 and cannot be confused with those
  // of the first.
  volume.NotifyListeners(none, entered);
  EXPECT_EQ(log, (std::vector<std::string>{"A:0/1", "C:0/1"}));
}

TEST_F(TriggerVolumeTest, ATwiceRegisteredListenerIsCalledTwiceAndOneRemovalLeavesOne) {
  TestVolume volume;
  std::vector<std::string> log;
  RecordingListener a("A", log), stranger("S", log);
  volume.AddListener(&a);
  volume.AddListener(&a);
  const Array<EntityInfo> entered = OneEntry(), none;
  volume.NotifyListeners(entered, none);
  EXPECT_EQ(log.size(), 2u);
  volume.RemoveListener(&stranger);
  EXPECT_EQ(volume.GetListenerCount(), 2u) << "an unknown listener changes nothing";
  // Removal takes off one registration and not every match, so a listener added twice must be
  // removed twice.
  volume.RemoveListener(&a);
  log.clear();
  volume.NotifyListeners(entered, none);
  EXPECT_EQ(log.size(), 1u);
  log.clear();
  volume.NotifyListeners(none, none);
  EXPECT_TRUE(log.empty()) << "two empty lists call nobody";
}

TEST_F(TriggerVolumeTest, DetachingForgetsTheListenersWithoutCallingThem) {
  TestVolume* volume = MakeVolume(vec3(0, 0, 0));
  std::vector<std::string> log;
  RecordingListener a("A", log);
  volume->AddListener(&a);
  // The volume is only detached here and not destroyed, so it can still be queried below, and the
  // test has to delete it itself.
  volume->GetOwner()->RemoveComponent(volume);
  EXPECT_EQ(volume->GetListenerCount(), 0u);
  EXPECT_TRUE(log.empty());
  delete volume;
}

}  // namespace
