/*
 * Calls the record getter of each listed class and drops the result, because making the call is
 * what enters the record. The movement actions are entered through a registration function of
 * their own, called last. A class that is neither listed here nor reached from that function gets
 * no record from this start-up step, so a new action or state needs a line here.
 */
#include "nav/actions/action_types.h"

#include "nav/actions/align_action.h"
#include "nav/actions/co_action_queue.h"
#include "nav/actions/co_ambient_animator.h"
#include "nav/actions/movement_actions.h"
#include "nav/actions/orient_with_action.h"
#include "nav/actions/play_anim_action.h"
#include "nav/actions/turn_to_action.h"
#include "nav/actions/wait_for_component_action.h"
#include "nav/co_controller.h"
#include "nav/nav_messages.h"
#include "object/simulation/sleep_action.h"

void RegisterNavigationActionTypes() {
  PlayAnimAction::GetStaticType();
  SleepAction::GetStaticType();
  SleepAction::GetAttributes();
  CoController::GetStaticType();
  CoController::BaseState::GetStaticType();
  CoActionQueue::GetStaticType();
  CoActionQueue::BaseState::GetStaticType();
  CoActionQueue::Default::GetStaticType();
  CoAmbientAnimator::GetStaticType();
  CoAmbientAnimator::GetAttributes();
  CoAmbientAnimator::BaseState::GetStaticType();
  CoAmbientAnimator::Idle::GetStaticType();
  AlignAction::GetStaticType();
  TurnToAction::GetStaticType();
  OrientWithAction::GetStaticType();
  WaitForComponentAction::GetStaticType();
  UpdateFormationMessage::GetStaticType();
  RegisterMovementActionTypes();
}
