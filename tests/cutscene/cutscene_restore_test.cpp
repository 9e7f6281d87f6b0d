// The restore actions of the engine base: what they change they undo, and
// only that.
#include "cutscene/cutscene_restore.h"

#include <gtest/gtest.h>

#include "cutscene/cutscene_command.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"

namespace {

class RestoreActions : public ::testing::Test {
protected:
  void SetUp() override {
    // The type is asked for before the entity is made, so it is in place for every test here.
    CoTransform::GetStaticType();
    entity = Entity::Create(Name::Intern("RestoreTestThing", kNAME_Copy), nullptr, &domain);
    ASSERT_NE(entity, nullptr);
  }
  void TearDown() override {
    delete entity;
    FlushDestroyedComponents();
  }

  // The entity is created in this domain and deleted in TearDown, so the domain, a fixture member,
  // outlives it.
  Domain domain;
  Entity* entity = nullptr;
};

}  // namespace

TEST_F(RestoreActions, AnAddedComponentGoesWithTheActionAndAnExistingOneStays) {
  RTTIType* type = CoTransform::GetStaticType();
  {
    // The braces are part of the test: the action undoes its change in its destructor, at the end
    // of this scope.
    CutsceneResource::AddComponentToEntity added(type, entity);
    EXPECT_TRUE(added.WasAdded());
    EXPECT_NE(entity->GetComponentOfType(type), nullptr);
    EXPECT_EQ(added.GetAdded(), entity->GetComponentOfType(type));
  }
  EXPECT_EQ(entity->GetComponentOfType(type), nullptr) << "the one the cutscene added is gone";

  Component* own = entity->AddComponentOfType(type);
  ASSERT_NE(own, nullptr);
  {
    // The component is already there, so the action records nothing as added and has nothing to
    // take away when it goes.
    CutsceneResource::AddComponentToEntity kept(type, entity);
    EXPECT_FALSE(kept.WasAdded());
    EXPECT_EQ(kept.GetAdded(), nullptr);
  }
  // Comparing with own, not just with null, also catches a component that was removed and then
  // replaced.
  EXPECT_EQ(entity->GetComponentOfType(type), own) << "an actor keeps the component it had";
  // A null entity or type changes nothing.
  CutsceneResource::AddComponentToEntity none(type, nullptr);
  EXPECT_FALSE(none.WasAdded());
}

TEST_F(RestoreActions, AComponentWithoutAStateMachineIsNotForced) {
  Component* component = entity->AddComponentOfType(CoTransform::GetStaticType());
  ASSERT_NE(component, nullptr);
  // The state name does not matter here, because the component has no state machine to take it.
  CutsceneResource::SetComponentState plain(entity, component, Name::Intern("AnyState", kNAME_Copy));
  EXPECT_FALSE(plain.IsApplied());
}
