/*
 * Turns campaign progress into the presence or absence of an entity's components. An evaluation
 * gathers a Round, asks IsWanted for the desired state and compares it with m_present; a
 * difference leads to Strip or Rebuild, a match does nothing. Strip stores the owner's place in
 * this component and leaves the component as the sole survivor, so it can be evaluated again
 * later. Rebuild applies the prototype to the same owner at the stored place and hands the
 * prototype on to the new CoRequirements.
 */
#include "game/interaction/co_requirements.h"

#include "effects/co_render_mesh.h"
#include "game/interaction/co_interaction.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/session/wisp_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "physics/co_physics_rigid_body.h"

namespace {

// Either record is enough, so one requirement list may mix mission names and accomplishment names.
bool RequirementReached(WispRules* rules, const Name& name) {
  return rules->IsMissionCompleted(name) || rules->HasVividAccomplishment(name);
}

}  // namespace

RTTIType* CoRequirements::GetStaticType() {
  return StaticTypeRecord<CoRequirements>(&Component::GetStaticType, &ClassFactory<CoRequirements>,
                                          &CoRequirements::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoRequirements::GetAttributes() {
  return ClassAttributeList<CoRequirements, Component>([](Array<Attribute*>& list) {
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(CoRequirements, PreRequisites), "PreRequisites");
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(CoRequirements, PostRequisites), "PostRequisites");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(CoRequirements, DisableOnZuzirezPower),
                                "DisableOnZuzirezPower");
  });
}

CoRequirements::CoRequirements() {
  Type = GetStaticType();
  // The prototype is known here just while it is being applied; a component made in another way
  // holds null, and Rebuild then looks the prototype up by the owner's type name.
  HoldPrototype(GetPrototypeBeingApplied());
}

CoRequirements::~CoRequirements() { HoldPrototype(nullptr); }

RTTIType* CoRequirements::GetType() const { return Type != nullptr ? Type : GetStaticType(); }

// The new reference is taken before the old one is dropped, so passing the prototype already held
// cannot bring its count to zero in between. Null simply lets go, as the destructor does.
void CoRequirements::HoldPrototype(RTTIPrototype* prototype) {
  if (prototype != nullptr) prototype->AddRef();
  if (m_prototype != nullptr) m_prototype->Release();
  m_prototype = prototype;
}

// What every requirement of one evaluation round asks: the rules, and the
// costume whose power the local player uses (empty: none).
struct CoRequirements::Round {
  WispRules* rules = nullptr;
  Name powerInUse;
};

CoRequirements::Round CoRequirements::CurrentRound() {
  Round round;
  round.rules = GetCurrentWispRules();
  Entity* player = round.rules != nullptr ? round.rules->GetLocalPlayerEntity() : nullptr;
  auto* controller = player != nullptr ? player->GetComponent<CoControllerWispPlayer>() : nullptr;
  CoInventory* inventory = player != nullptr ? player->GetComponent<CoInventory>() : nullptr;
  // The costume alias is read just while its power is active; wearing the costume alone leaves
  // powerInUse empty and disables nothing.
  if (controller != nullptr && controller->costumePowerActive && inventory != nullptr)
    round.powerInUse = inventory->GetEquippedZuzirezAlias();
  return round;
}

bool CoRequirements::IsWanted(const Round& round) const {
  // Without rules there is nothing to judge by, so the present state is returned and Evaluate sees
  // no change.
  if (round.rules == nullptr) return m_present;
  // Empty lists pass, so a component with no names and no costume set is wanted whenever rules
  // exist. With PreRequisites {A, B} and only A reached, the second pass of the loop returns
  // false.
  for (const Name& name : PreRequisites)
    if (!RequirementReached(round.rules, name)) return false;
  for (const Name& name : PostRequisites)
    if (RequirementReached(round.rules, name)) return false;
  // The costume matters when both names are set and equal: with "X" set here, "Y" in use keeps the
  // entity and "X" in use takes it away.
  return DisableOnZuzirezPower.IsEmpty() || round.powerInUse.IsEmpty() || DisableOnZuzirezPower != round.powerInUse;
}

void CoRequirements::Evaluate() { Evaluate(CurrentRound()); }

void CoRequirements::EvaluateAll(const Array<Component*>& requirements) {
  const Round round = CurrentRound();
  // The cast is unchecked, so the caller must pass a list that holds nothing but CoRequirements.
  for (Component* component : requirements) static_cast<CoRequirements*>(component)->Evaluate(round);
}

void CoRequirements::Evaluate(const Round& round) {
  Entity* owner = GetOwner();
  if (owner == nullptr) return;
  const bool wanted = IsWanted(round);
  // Acting on a change alone keeps a stripped owner from being stripped again, which would
  // overwrite the saved place after its transform is gone.
  if (wanted == m_present) return;
  if (wanted)
    Rebuild();
  else
    Strip();
}

void CoRequirements::Rebuild() {
  Entity* owner = GetOwner();
  RTTIPrototype* prototype = m_prototype;
  if (prototype == nullptr) prototype = FindPrototype(owner->GetType()->Name);
  if (prototype == nullptr) {
    owner->QueueDelete();
    // Marks the state as settled, so later rounds that still want the entity do not queue the
    // deletion again.
    m_present = true;
    return;
  }
  // The prototype must outlive this component, which goes first.
  prototype->AddRef();
  owner->DestroyComponent(this);
  owner->EndConstruction(true);
  prototype->Apply(owner, true, m_savedPosition, m_savedRotation, m_savedScale);
  owner->EndConstruction(false);
  // The prototype may bring no CoRequirements, in which case there is nobody to hand it to. The
  // test against this keeps the old component from being taken for the new one.
  if (auto* rebuilt = owner->GetComponent<CoRequirements>(); rebuilt != nullptr && rebuilt != this)
    rebuilt->HoldPrototype(prototype);
  prototype->Release();
  m_present = true;
}

void CoRequirements::Strip() {
  Entity* owner = GetOwner();
  // Must come before the components are removed: StopInteracting needs the owner's CoInteraction,
  // which is about to go. It concerns the player in slot 0, and just when that player is
  // interacting with this owner.
  if (WispRules* rules = GetCurrentWispRules(); rules != nullptr && rules->GetPlayerSlotCount() > 0) {
    Entity* player = rules->GetPlayerEntity(0);
    auto* controller = player != nullptr ? player->GetComponent<CoControllerWispPlayer>() : nullptr;
    if (controller != nullptr && controller->GetInteractor() == owner)
      if (auto* interaction = owner->GetComponent<CoInteraction>()) interaction->StopInteracting();
  }
  if (CoTransform* transform = owner->GetComponent<CoTransform>()) {
    // A dirty transform has a stale world position and rotation, which would otherwise be saved as
    // the place to rebuild at.
    if (transform->IsDirty()) transform->UpdateWorldTransform();
    m_savedPosition = transform->GetWorldPosition();
    m_savedRotation = transform->GetWorldRotation();
  }
  // The rigid body is read second and wins: a mesh scale of 2 and a body scale of 1.5 save 1.5.
  // With neither component the earlier value stays, which is 1 at first.
  if (auto* mesh = owner->GetComponent<CoRenderMesh>()) m_savedScale = mesh->instance.scale;
  if (auto* body = owner->GetComponent<CoPhysicsRigidBody>()) m_savedScale = body->GetUniformScale();
  owner->RemoveAllComponentsExcept(this);
  m_present = false;
}
