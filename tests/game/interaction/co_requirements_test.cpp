/*
 * Checks how a requirements component strips its owner down to itself and later builds it up again
 * from its prototype. Each test spawns an entity, changes accomplishments, missions or costume
 * power, and calls Evaluate, which runs one update of the rules; nothing is stripped or rebuilt
 * until then. Whether the owner is whole is read from a timer that each fixture prototype carries.
 * After a rebuild the owner has a new requirements component, so it must be fetched again.
 */
#include "game/interaction/co_requirements.h"

#include <gtest/gtest.h>

#include "core/math/quat.h"
#include "game/interaction/co_interaction.h"
#include "game/interaction/co_treasure.h"
#include "game/interaction/co_timer.h"
#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

class RequirementsTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    if (HasFatalFailure()) return;
    // Each prototype differs in its conditions alone. The names in the lists are plain text,
    // matched against what a test later marks as reached.
    DefinePrototypes(
        "Prototype ReqTestAlways : BaseEntity { Add CoTransform { } Add CoTimer { } Add CoRequirements { } }\n"
        "Prototype ReqTestAfterBridge : BaseEntity { Add CoTransform { } Add CoTimer { } "
        "Add CoRequirements { PreRequisites=[ReqTestBridge]; } }\n"
        "Prototype ReqTestUntilBridge : BaseEntity { Add CoTransform { } Add CoTimer { } "
        "Add CoRequirements { PostRequisites=[ReqTestBridge]; } }\n"
        "Prototype ReqTestBoth : BaseEntity { Add CoTransform { } Add CoTimer { } "
        "Add CoRequirements { PreRequisites=[ReqTestBridge]; PostRequisites=[ReqTestBridge]; } }\n"
        "Prototype ReqTestRobotShy : BaseEntity { Add CoTransform { } Add CoTimer { } "
        "Add CoRequirements { DisableOnZuzirezPower=Zuzirez_Robot; } }\n");
  }
  // Evaluates every requirement of the game world, as the rules do.
  void Evaluate() { rules->Update(1.0f / 30.0f); }
  // The timer has no part in the conditions. It is one of the components that stripping takes
  // away, so its presence tells a whole owner from a stripped one.
  static bool Full(Entity* entity) { return entity->GetComponent<CoTimer>() != nullptr; }
  static CoRequirements* Req(Entity* entity) { return entity->GetComponent<CoRequirements>(); }
};

TEST_F(RequirementsTest, EmptyListsKeepTheOwnerForEver) {
  Entity* entity = Spawn("ReqTestAlways");
  for (int i = 0; i < 3; ++i) Evaluate();
  EXPECT_TRUE(Full(entity));
  EXPECT_TRUE(Req(entity)->IsPresent());
  EXPECT_NE(Req(entity)->GetPrototype(), nullptr) << "the prototype that made it";
}

// Follows one owner through stripping, an evaluation without change, and the rebuild.
TEST_F(RequirementsTest, TheOwnerIsStrippedUntilItsPrerequisiteIsReachedAndRebuiltWhereItLastStood) {
  Entity* entity = Spawn("ReqTestAfterBridge", vec3(1, 0, 1));
  const quat turned = quat::FromEulerDegrees(Euler(0, 90, 0));
  // Moves the owner away from its spawn point at (1, 0, 1), so the rebuild can be seen to use the
  // last position and rotation and not the first.
  entity->GetComponent<CoTransform>()->SetWorldPositionRotation(turned, vec3(5, 0, 2));
  CoRequirements* first = Req(entity);
  Evaluate();
  EXPECT_FALSE(first->IsPresent());
  // Even the transform is gone, so the position must be kept in the requirements component until
  // the rebuild.
  EXPECT_EQ(entity->GetComponentCount(), 1u);
  EXPECT_EQ(entity->GetComponentAt(0), first) << "itself, at the front";
  EXPECT_EQ(first->GetSavedPosition(), vec3(5, 0, 2));
  Evaluate();
  EXPECT_FALSE(Full(entity)) << "nothing changed: nothing happens";

  rules->AddVividAccomplishment(Name::Intern("ReqTestBridge"));
  Evaluate();
  ASSERT_TRUE(Full(entity));
  CoRequirements* rebuilt = Req(entity);
  // The rebuild runs the prototype again and thereby makes a second requirements component, while
  // the first one is marked present again.
  ASSERT_NE(rebuilt, first);
  EXPECT_TRUE(first->IsPresent());
  EXPECT_TRUE(rebuilt->IsPresent());
  EXPECT_EQ(rebuilt->GetPrototype(), first->GetPrototype());
  CoTransform* transform = entity->GetComponent<CoTransform>();
  EXPECT_NEAR(transform->GetWorldPosition().x, 5.0f, 1e-5f);
  EXPECT_NEAR(transform->GetWorldPosition().z, 2.0f, 1e-5f);
  const Euler angles = quat::ToEulerDegrees(transform->GetWorldRotation());
  EXPECT_NEAR(angles.y, 90.0f, 1e-3f);
  Evaluate();
  EXPECT_EQ(Req(entity), rebuilt) << "the rebuilt owner stays";
}

// The same name would also match as an accomplishment; here it is recorded as a mission alone, and
// the postrequisite still takes effect.
TEST_F(RequirementsTest, ACompletedMissionSatisfiesANameAsWellAsAnAccomplishment) {
  Entity* until = Spawn("ReqTestUntilBridge");
  Evaluate();
  EXPECT_TRUE(Full(until));
  rules->MarkMissionCompleted(Name::Intern("ReqTestBridge"), false);
  Evaluate();
  EXPECT_FALSE(Full(until));
}

// No state satisfies both lists: before the name is reached the prerequisite fails, and afterwards
// the postrequisite blocks. Repeated evaluations show that the owner does not flicker back.
TEST_F(RequirementsTest, ANameInBothListsStripsTheOwnerForGoodOnceReached) {
  Entity* both = Spawn("ReqTestBoth");
  Evaluate();
  EXPECT_FALSE(Full(both)) << "not reached yet: the prerequisite fails";
  rules->AddVividAccomplishment(Name::Intern("ReqTestBridge"));
  for (int i = 0; i < 3; ++i) Evaluate();
  EXPECT_FALSE(Full(both)) << "reached: the postrequisite blocks";
}

// Wearing the costume is not enough; the power must be on. Switching it off brings the owner back,
// so this condition can be undone, unlike a reached name.
TEST_F(RequirementsTest, TheOwnerIsAwayOnlyWhileTheLocalPlayerUsesThatCostumesPower) {
  Player(vec3(20, 0, 20), "Zuzirez_Robot");
  Entity* shy = Spawn("ReqTestRobotShy");
  Evaluate();
  EXPECT_TRUE(Full(shy)) << "costume worn, power off";
  SetPower(true);
  Evaluate();
  EXPECT_FALSE(Full(shy));
  SetPower(false);
  Evaluate();
  EXPECT_TRUE(Full(shy));
}

TEST_F(RequirementsTest, AnOwnerWithoutAPrototypeIsDeletedInsteadOfRebuilt) {
  Entity* bare = Thing("ReqTestBare");
  auto* requirements = static_cast<CoRequirements*>(bare->AddComponentOfType(CoRequirements::GetStaticType()));
  ASSERT_EQ(requirements->GetPrototype(), nullptr);
  // Added after attaching, which still works because the list is read at evaluation.
  requirements->PreRequisites.PushBack(Name::Intern("ReqTestBridge"));
  Evaluate();
  EXPECT_FALSE(requirements->IsPresent());
  rules->AddVividAccomplishment(Name::Intern("ReqTestBridge"));
  // The condition now holds but there is no prototype to build from, so the entity is queued for
  // deletion and the component still counts itself as present.
  Evaluate();
  EXPECT_TRUE(bare->IsDeleteQueued());
  EXPECT_TRUE(requirements->IsPresent());
}

TEST_F(RequirementsTest, StrippingEndsThePlayersInteractionWithTheOwnerFirst) {
  Entity* hero = Player(vec3(0, 0, 0));
  CoTreasure::GetStaticType();
  DefinePrototypes(
      "Prototype ReqTestMailbox : BaseEntity { Add CoTransform { } Add CoTreasure { } "
      "Add CoRequirements { PostRequisites=[ReqTestBridge]; } }\n");
  Entity* mailbox = Spawn("ReqTestMailbox", vec3(1, 0, 0));
  // The prototype adds a CoTreasure and no CoInteraction by that name, so the lookup finds it
  // through its base class.
  auto* interaction = mailbox->GetComponent<CoInteraction>();
  ASSERT_NE(interaction, nullptr);
  interaction->Interact(hero);  // a chest starts its interaction at once
  ASSERT_EQ(controller->GetInteractor(), mailbox);
  // Reaching the postrequisite during the interaction makes the next evaluation strip an owner
  // that the controller still refers to.
  rules->AddVividAccomplishment(Name::Intern("ReqTestBridge"));
  Evaluate();
  EXPECT_EQ(mailbox->GetComponentCount(), 1u);
  EXPECT_EQ(controller->GetInteractor(), nullptr) << "the interaction was ended, not left dangling";
  EXPECT_FALSE(interaction->IsInteracting());
}

}  // namespace
