/*
 * Drives one turn from the navigation side to the locomotion component: with the action types
 * registered and the facing hook installed, the root action is ticked once over a queued turn,
 * which must put a direction request on the component, and clearing the queue must take it down
 * again.
 */
#include "game/player/locomotion/locomotion_facing_requests.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/player/locomotion/co_locomotion_simple.h"
#include "nav/actions/action_types.h"
#include "nav/actions/co_action_queue.h"
#include "nav/actions/facing_requests.h"
#include "nav/actions/turn_to_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"

namespace {

TEST(LocomotionFacingRequests, ATurnKeepsABodyFacingRequestUpUntilItStops) {
  RegisterNavigationActionTypes();
  InstallLocomotionFacingRequests();
  auto entity = std::make_unique<Entity>();
  entity->AddComponentOfType(CoTransform::GetStaticType());
  auto* locomotion =
      static_cast<CoLocomotion*>(entity->AddComponentOfType(CoLocomotionSimple::GetStaticType()));
  ASSERT_NE(locomotion, nullptr);
  ASSERT_EQ(FacingLocomotionOf(entity.get()), locomotion);
  auto* queue = static_cast<CoActionQueue*>(entity->AddComponentOfType(CoActionQueue::GetStaticType()));
  Action& root = queue->GetStateMachine()->GetRootAction();
  queue->GetStateMachine()->GetCurrentState()->QueueAction(new TurnToAction(quat::Identity(), vec3(-1, 0, 0)));
  EXPECT_EQ(root.Tick(1.0f / 30), Action::kSTATUS_Running);
  ASSERT_EQ(locomotion->GetRequestCount(), 1u);
  const LocomotionRequest* request = locomotion->GetRequest(0);
  EXPECT_EQ(request->active, 1);
  EXPECT_EQ(request->kind, kLOCOREQ_Direction);
  EXPECT_EQ(request->channels, kLOCO_Facing);
  EXPECT_EQ(request->priority, 7);
  EXPECT_NEAR(request->vector.x, -1.0f, 1e-6f);
  root.ClearQueue();
  // The record is still read at index 0 after the clear, so release shows as the active flag
  // dropping to 0.
  EXPECT_EQ(locomotion->GetRequest(0)->active, 0) << "stopping the turn frees the request";
  // The hook is global state that outlives the entity, so it is cleared before the entity goes.
  SetFacingRequests(nullptr);
  entity.reset();
  FlushDestroyedComponents();
}

}  // namespace
