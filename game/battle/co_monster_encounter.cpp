#include "game/battle/co_monster_encounter.h"

#include "object/reflection/attribute.h"

namespace {

template <class T, class Parent>
RTTIType* MonsterStateType() {
  return StaticTypeRecord<T>(&Parent::GetStaticType, &ClassFactory<T>, &KW::State::GetAttributes, kMEMTAG_Entity);
}

bool CurrentIs(const Component* component, RTTIType* type) {
  const StateMachine* machine = component->GetStateMachine();
  const KW::State* current = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return current != nullptr && IsA(current->GetType(), type);
}

}  // namespace

RTTIType* MonsterIdle::GetStaticType() { return MonsterStateType<MonsterIdle, KW::State>(); }
RTTIType* MonsterPassive::GetStaticType() { return MonsterStateType<MonsterPassive, KW::State>(); }
RTTIType* MonsterPassiveNoMove::GetStaticType() { return MonsterStateType<MonsterPassiveNoMove, MonsterPassive>(); }
RTTIType* MonsterTruce::GetStaticType() { return MonsterStateType<MonsterTruce, MonsterPassiveNoMove>(); }

RTTIType* CoMonsterEncounter::GetStaticType() {
  return StaticTypeRecord<CoMonsterEncounter>(&Component::GetStaticType, &ClassFactory<CoMonsterEncounter>,
                                              &CoMonsterEncounter::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoMonsterEncounter::GetAttributes() { return Component::GetAttributes(); }

CoMonsterEncounter::CoMonsterEncounter() {
  Type = GetStaticType();
  AddState(new MonsterIdle);
  AddState(new MonsterPassive);
  AddState(new MonsterPassiveNoMove);
  AddState(new MonsterTruce);
  SwitchTo(MonsterIdle::kTypeName);
}

bool CoMonsterEncounter::IsIdle() const { return CurrentIs(this, MonsterIdle::GetStaticType()); }

bool CoMonsterEncounter::IsPassive() const { return CurrentIs(this, MonsterPassive::GetStaticType()); }

void CoMonsterEncounter::SwitchTo(const char* stateClass) {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateClass));
}

bool CoMonsterEncounter::IsInTruce() const { return CurrentIs(this, MonsterTruce::GetStaticType()); }

void CoMonsterEncounter::SetTruceTime(f32 seconds) {
  m_truceTime = seconds;
  if (seconds > 0.0f && !IsInTruce()) SwitchTo(MonsterTruce::kTypeName);
}

void CoMonsterEncounter::Update(f32 dt) {
  if (!IsInTruce()) return;
  m_truceTime -= dt;
  if (m_truceTime <= 0.0f) {
    m_truceTime = 0.0f;
    SwitchTo(MonsterIdle::kTypeName);
  }
}
