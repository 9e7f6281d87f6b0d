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

using Encounter = CoMonsterEncounter;

RTTIType* Encounter::Idle::GetStaticType() { return MonsterStateType<Idle, KW::State>(); }
RTTIType* Encounter::Passive::GetStaticType() { return MonsterStateType<Passive, KW::State>(); }
RTTIType* Encounter::PassiveNoMove::GetStaticType() { return MonsterStateType<PassiveNoMove, Passive>(); }
RTTIType* Encounter::Truce::GetStaticType() { return MonsterStateType<Truce, PassiveNoMove>(); }

RTTIType* CoMonsterEncounter::GetStaticType() {
  return StaticTypeRecord<CoMonsterEncounter>(&Component::GetStaticType, &ClassFactory<CoMonsterEncounter>,
                                              &CoMonsterEncounter::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoMonsterEncounter::GetAttributes() { return Component::GetAttributes(); }

CoMonsterEncounter::CoMonsterEncounter() {
  Type = GetStaticType();
  AddState(new Idle);
  AddState(new Passive);
  AddState(new PassiveNoMove);
  AddState(new Truce);
  SwitchTo(Idle::kTypeName);
}

bool CoMonsterEncounter::IsIdle() const { return CurrentIs(this, Idle::GetStaticType()); }

bool CoMonsterEncounter::IsPassive() const { return CurrentIs(this, Passive::GetStaticType()); }

void CoMonsterEncounter::SwitchTo(const char* stateClass) {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateClass));
}

bool CoMonsterEncounter::IsInTruce() const { return CurrentIs(this, Truce::GetStaticType()); }

void CoMonsterEncounter::SetTruceTime(f32 seconds) {
  m_truceTime = seconds;
  if (seconds > 0.0f && !IsInTruce()) SwitchTo(Truce::kTypeName);
}

void CoMonsterEncounter::Update(f32 dt) {
  if (!IsInTruce()) return;
  m_truceTime -= dt;
  if (m_truceTime <= 0.0f) {
    m_truceTime = 0.0f;
    SwitchTo(Idle::kTypeName);
  }
}
