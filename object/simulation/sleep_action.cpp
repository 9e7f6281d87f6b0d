/*
 * Counts a sleep down once per OnChildrenDone call, in seconds, in runs or in both, and the first
 * limit to pass below zero ends it with success.
 */
#include "object/simulation/sleep_action.h"

#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"

RTTIType* SleepAction::GetStaticType() {
  return StaticTypeRecord<SleepAction>(&Action::GetStaticType, &ClassFactory<SleepAction>,
                                       &SleepAction::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* SleepAction::GetAttributes() {
  return ClassAttributeList<SleepAction, Action>([](Array<Attribute*>& list) {
    using C = SleepAction;
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, m_timeLeft), "Time")
        ->SetDescription("Amount of time to sleep, in seconds.  -1 for infinite");
    AddReferenceAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(C, m_ticksLeft), "Frames")
        ->SetDescription("Amount of time to sleep, in frames.  -1 for infinite");
  });
}

SleepAction::SleepAction() : m_timeLeft(0.0f), m_ticksLeft(0) { Type = GetStaticType(); }

// The tick count starts at -1 because 0 would end the sleep on its first run, whatever the time.
SleepAction::SleepAction(f32 seconds) : m_timeLeft(seconds), m_ticksLeft(-1) { Type = GetStaticType(); }

s32 SleepAction::OnChildrenDone(f32 dt) {
  if (m_timeLeft >= 0.0f) {
    m_timeLeft -= dt;
    if (m_timeLeft < 0.0f) return kSTATUS_Succeeded;
  }
  if (m_ticksLeft < 0) return kSTATUS_Running;
  // The test follows the decrement: with no time limit, Frames 2 goes to 1, 0 and -1 and succeeds
  // on the third run.
  --m_ticksLeft;
  return m_ticksLeft < 0 ? kSTATUS_Succeeded : kSTATUS_Running;
}
