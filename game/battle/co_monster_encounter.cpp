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
  SwitchTo(MonsterIdle::kTypeName);
}

bool CoMonsterEncounter::IsIdle() const { return CurrentIs(this, MonsterIdle::GetStaticType()); }

bool CoMonsterEncounter::IsPassive() const { return CurrentIs(this, MonsterPassive::GetStaticType()); }

void CoMonsterEncounter::SwitchTo(const char* stateClass) {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateClass));
}
