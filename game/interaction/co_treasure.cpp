#include "game/interaction/co_treasure.h"

#include "game/player/inventory/co_inventory.h"
#include "game/session/wisp_rules.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"

namespace {

// Seconds a chest refuses a new request after one started.
constexpr f32 kReuseDelay = 1.0f;

template <class State>
RTTIType* TreasureStateRecord() {
  return StaticTypeRecord<State>(&CoInteraction::BaseState::GetStaticType, &ClassFactory<State>,
                                 &KW::State::GetAttributes, kMEMTAG_Entity);
}

}  // namespace

class CoTreasure::Closed : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoTreasure::Closed";
  static RTTIType* GetStaticType() { return TreasureStateRecord<Closed>(); }
  Closed() { Type = GetStaticType(); }
};

class CoTreasure::Opening : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoTreasure::Opening";
  static RTTIType* GetStaticType() { return TreasureStateRecord<Opening>(); }
  Opening() { Type = GetStaticType(); }
};

class CoTreasure::Opened : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoTreasure::Opened";
  static RTTIType* GetStaticType() { return TreasureStateRecord<Opened>(); }
  Opened() { Type = GetStaticType(); }
};

RTTIType* CoTreasure::GetStaticType() {
  return StaticTypeRecord<CoTreasure>(&CoInteraction::GetStaticType, &ClassFactory<CoTreasure>,
                                      &CoTreasure::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoTreasure::GetAttributes() {
  return ClassAttributeList<CoTreasure, CoInteraction>([](Array<Attribute*>& list) {
    AddReferenceAttribute<RsRef<InventoryItemResource>>(list, KW_ATTRIBUTE_OFFSET(CoTreasure, Prize), "Prize")
        ->SetDescription("The prize you get for opening the chest.");
  });
}

CoTreasure::CoTreasure() {
  Type = GetStaticType();
  AllowEnemy = true;
  HUDAnimationName = Name::Intern("Pickup");
}

void CoTreasure::OnAttached() {
  AddStateOnce<Opened>();
  AddStateOnce<Closed>();
  AddStateOnce<Opening>();
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(Closed::kTypeName));
}

bool CoTreasure::InState(const char* stateClass) const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr && state->GetType()->Name == Name::Intern(stateClass);
}

bool CoTreasure::IsOpened() const { return InState(Opened::kTypeName); }

bool CoTreasure::CanInteract(Entity* who, f32 distanceSquared, bool pailBash) {
  return !pailBash && CoInteraction::CanInteract(who, distanceSquared, false) && m_reuseTimer <= 0.0f &&
         InState(Closed::kTypeName);
}

void CoTreasure::OnInteract() {
  m_reuseTimer = kReuseDelay;
  StartInteracting();
}

void CoTreasure::OnStartInteracting() {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(Opening::kTypeName));
}

void CoTreasure::Update(f32 dt) {
  CoInteraction::Update(dt);
  m_reuseTimer -= dt;
  Entity* owner = GetOwner();
  WispRules* rules = GetCurrentWispRules();
  StateMachine* machine = GetStateMachine();
  if (owner == nullptr || machine == nullptr) return;
  const Name opened = Name::Intern(Opened::kTypeName);
  if (InState(Opening::kTypeName)) {
    Entity* interactor = GetInteractor();
    CoInventory* inventory = interactor != nullptr ? interactor->GetComponent<CoInventory>() : nullptr;
    if (inventory != nullptr && Prize.IsValid()) inventory->AddItem(Prize, true);
    if (rules != nullptr) rules->AddVividAccomplishment(owner->GetName());
    machine->SetState(opened);
    StopInteracting();
    return;
  }
  if (!IsOpened() && rules != nullptr && rules->HasVividAccomplishment(owner->GetName())) machine->SetState(opened);
}
