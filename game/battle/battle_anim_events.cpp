/*
 * Gives four battle animation events their type records, attribute lists and copies. Two templates
 * do the common work: one builds a record with AnimEvent as parent, the other copies what every
 * marker shares. The attribute getters add each class's own fields to AnimEvent's, and each Clone
 * adds the same fields by hand, so a new field has to be entered in both places.
 * RegisterBattleAnimEventTypes calls all the getters once so that the records and lists exist.
 */
#include "game/battle/battle_anim_events.h"

#include "object/reflection/attribute_table.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"

namespace battle_anim_event_detail {

// T needs a default constructor for the factory and a static GetAttributes; the getters are passed
// as functions, not called here.
template <class T>
RTTIType* BattleMarkerType() {
  return StaticTypeRecord<T>(&AnimEvent::GetStaticType, &ClassFactory<T>, &T::GetAttributes, kMEMTAG_Object);
}

// Copies the type pointer and AnimEvent's part only. T's own fields stay at their defaults until
// the caller sets them: without its extra line, a Duration of 0.6 in ActivateQTE would come back
// as 0.4.
template <class T>
T* CloneBattleMarker(const T& source) {
  T* copy = new T;
  if (copy == nullptr) return nullptr;
  copy->Type = source.Type;
  AnimEvent::CopyFrom(*copy, source);
  return copy;
}

}  // namespace battle_anim_event_detail

RTTIType* AnimEvent_PrepareQTE::GetStaticType() { return battle_anim_event_detail::BattleMarkerType<AnimEvent_PrepareQTE>(); }
RTTIType* AnimEvent_ActivateQTE::GetStaticType() { return battle_anim_event_detail::BattleMarkerType<AnimEvent_ActivateQTE>(); }
RTTIType* AnimEvent_BattleThreaten::GetStaticType() { return battle_anim_event_detail::BattleMarkerType<AnimEvent_BattleThreaten>(); }
RTTIType* AnimEvent_BattleTrigger::GetStaticType() { return battle_anim_event_detail::BattleMarkerType<AnimEvent_BattleTrigger>(); }

Array<Attribute*>* AnimEvent_PrepareQTE::GetAttributes() {
  return ClassAttributeList<AnimEvent_PrepareQTE, AnimEvent>([](Array<Attribute*>& list) {
    Defaulted(AddReferenceAttribute<BattlePrompt>(list, KW_ATTRIBUTE_OFFSET(AnimEvent_PrepareQTE, PromptType), "PromptType"),
              kBATTLEPROMPT_PressA);
  });
}

Array<Attribute*>* AnimEvent_ActivateQTE::GetAttributes() {
  return ClassAttributeList<AnimEvent_ActivateQTE, AnimEvent>([](Array<Attribute*>& list) {
    // The default repeats the member's initialiser in the header and must change with it.
    // BattleThreaten's Duration has the same name but defaults to 1.0.
    Defaulted(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(AnimEvent_ActivateQTE, Duration), "Duration"), 0.4f);
  });
}

Array<Attribute*>* AnimEvent_BattleThreaten::GetAttributes() {
  return ClassAttributeList<AnimEvent_BattleThreaten, AnimEvent>([](Array<Attribute*>& list) {
    Defaulted(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(AnimEvent_BattleThreaten, Duration), "Duration"),
              1.0f);
  });
}

Array<Attribute*>* AnimEvent_BattleTrigger::GetAttributes() {
  // Null because this marker has no fields beyond AnimEvent's.
  return ClassAttributeList<AnimEvent_BattleTrigger, AnimEvent>(nullptr);
}

AnimEvent* AnimEvent_PrepareQTE::Clone() const {
  AnimEvent_PrepareQTE* copy = battle_anim_event_detail::CloneBattleMarker(*this);
  if (copy != nullptr) copy->PromptType = PromptType;
  return copy;
}

AnimEvent* AnimEvent_ActivateQTE::Clone() const {
  AnimEvent_ActivateQTE* copy = battle_anim_event_detail::CloneBattleMarker(*this);
  if (copy != nullptr) copy->Duration = Duration;
  return copy;
}

AnimEvent* AnimEvent_BattleThreaten::Clone() const {
  AnimEvent_BattleThreaten* copy = battle_anim_event_detail::CloneBattleMarker(*this);
  if (copy != nullptr) copy->Duration = Duration;
  return copy;
}

// With no fields of its own, the shared copy is already complete.
AnimEvent* AnimEvent_BattleTrigger::Clone() const { return battle_anim_event_detail::CloneBattleMarker(*this); }

void RegisterBattleAnimEventTypes() {
  AnimEvent_PrepareQTE::GetStaticType();
  AnimEvent_ActivateQTE::GetStaticType();
  AnimEvent_BattleThreaten::GetStaticType();
  AnimEvent_BattleTrigger::GetStaticType();
  AnimEvent_PrepareQTE::GetAttributes();
  AnimEvent_ActivateQTE::GetAttributes();
  AnimEvent_BattleThreaten::GetAttributes();
  AnimEvent_BattleTrigger::GetAttributes();
}
