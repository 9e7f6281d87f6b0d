/*
 * Keeps an entity's components and tells its world, its domain and the handle table about its
 * life. Attaching a component updates three views of the same set: the list, the cached slots of
 * well-known classes and a lookup sorted by type; detaching takes it out of all three. Most
 * component changes are also reported to the current world, so the world pointer has to be valid
 * before components are added and has to outlast their removal. Messages pass through listeners
 * first, then through each component and its state machine. Reading from text follows the same
 * route: world first, then components.
 */
#include "object/entity/entity.h"

#include <atomic>
#include <cstdint>

#include "object/simulation/action.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity_handle_table.h"
#include "object/prototype/rtti_prototype.h"
#include "core/text/data_stream.h"
#include "core/text/string.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"

namespace {

// The well-known component classes in the order in which a component is
// tested against them; the first match decides its slot.
struct WellKnownClass {
  // Classes are matched by their registered name, so one that is never registered simply fills no
  // slot.
  const char* name;
  EntitySlot slot;
};

// The order matters: CoPhysics stands before CoTransform, so a component that is both takes the
// physics branch, which fills both slots.
constexpr WellKnownClass kWellKnownClasses[] = {
    {"CoPhysics", kSLOT_Physics},       {"CoTransform", kSLOT_Transform},
    {"CoDamageableBase", kSLOT_Damageable}, {"CoSkeleton", kSLOT_Skeleton},
    {"CoController", kSLOT_Controller}, {"CoLocomotion", kSLOT_Locomotion},
    {"CoNavigation", kSLOT_Navigation}, {"CoTeam", kSLOT_Team},
    {"CoRenderMesh", kSLOT_RenderMesh}, {"CoInventory", kSLOT_Inventory},
};
constexpr int kWellKnownCount = sizeof(kWellKnownClasses) / sizeof(kWellKnownClasses[0]);

// The well-known classes' type records. A class registered after the first
// component was attached (a long process registers subsystems as it goes)
// must still fill its slot, so records not found yet are looked up again
// whenever more classes have been registered since the last look.
class WellKnownTypes {
public:
  WellKnownTypes() {
    // The transform is the object model's own class: it is registered here.
    CoTransform::GetStaticType();
  }
  RTTIType* operator[](int i) const { return m_types[i].load(std::memory_order_acquire); }
  void ResolveMissing() {
    // The count is read before the lookups. A class registered while the loop runs makes the
    // stored count differ at the next call, so it is looked for again then.
    const u32 registered = RTTIType::GetRegistrationCount();
    if (m_seenRegistrations.load(std::memory_order_acquire) == registered) return;
    for (int i = 0; i < kWellKnownCount; ++i)
      if (m_types[i].load(std::memory_order_relaxed) == nullptr)
        m_types[i].store(RTTIType::FindByName(Name::Intern(kWellKnownClasses[i].name, kNAME_Find)),
                         std::memory_order_release);
    // Stored last with release order, so a thread that sees the new count also sees the records
    // found for it.
    m_seenRegistrations.store(registered, std::memory_order_release);
  }

private:
  std::atomic<RTTIType*> m_types[kWellKnownCount] = {};
  // Starts at a value no real count will equal, so the first call does the lookups.
  std::atomic<u32> m_seenRegistrations{~0u};
};

WellKnownTypes& GetWellKnownTypes() {
  // Built on first use, so it is ready even when a component is attached during static
  // initialisation.
  static WellKnownTypes types;
  return types;
}

bool Below(const RTTIType* a, const RTTIType* b) {
  // Comparing unrelated pointers with < has no guaranteed order, so the addresses are compared as
  // integers. Insertion and binary search both rely on this order; it can differ between runs and
  // must not be saved.
  return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
}

}  // namespace

RTTIType* Entity::GetStaticType() {
  return StaticTypeRecord<Entity>(&RTTIObject::GetStaticType, &ClassFactory<Entity>,
                                  &Entity::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* Entity::GetAttributes() {
  return ClassAttributeList<Entity, RTTIObject>(nullptr);
}

Entity::Entity()
    : m_world(nullptr),
      m_domain(nullptr),
      m_handle(-1),
      m_slots{},
      m_typeLookup(kMEMTAG_Entity),
      m_components(kMEMTAG_Entity),
      m_listeners(kMEMTAG_Entity),
      m_prototypeName(Name::Intern(kTypeName, kNAME_Static)),
      m_unnamed(1),
      m_deleteQueued(0),
      m_removalMarked(0),
      m_persistent(1),
      m_simulationSuspended(0),
      m_released(1),
      m_underConstruction(0),
      m_placementId(-1),
      m_entryStep(0) {
  Type = GetStaticType();
  // From here on the handle table refers to this entity; the destructor gives the handle back.
  m_handle = EntityHandleTable::Get().Allocate(this);
}

Entity::~Entity() {
  // All state machines stop before the first component leaves, so each one stops while its peers
  // are still attached.
  for (Component* component : m_components) StopStateMachine(component);
  // The loop ends only because RemoveComponent takes the component out of the list, which it does
  // as long as the owner is this entity.
  while (!m_components.IsEmpty()) {
    Component* component = m_components.Back();
    RemoveComponent(component);
    component->QueueDestroy();
  }
  if (m_domain != nullptr) m_domain->RemoveEntity(this);
  // The world pointer has to last until here, because RemoveComponent above reports each component
  // to it.
  if (m_world != nullptr) {
    m_world->GetNameTable().RemoveEntry(m_name, this);
    // An entity deleted directly while queued must not stay in the list
    // its world will flush.
    if (m_deleteQueued) m_world->GetPendingDeletions().RemoveValueSwap(this);
    if (m_removalMarked) m_world->GetPendingRemovals().RemoveValue(this);
    m_world = nullptr;
  }
  EntityHandleTable::Get().ReleaseEntity(m_handle, this);
}

Entity* Entity::Create(const Name& prototypeName, SimWorld* world, Domain* domain) {
  // Refused before anything is allocated: the domain holds the counted reference to the new
  // entity.
  if (domain == nullptr) return nullptr;
  auto* entity = static_cast<Entity*>(GetStaticType()->CreateObject());
  if (entity == nullptr) return nullptr;
  entity->m_prototypeName = prototypeName;
  entity->m_unnamed = 1;
  entity->SetWorld(world);
  // Joining the domain also replaces the entity's persistent flag with the domain's.
  domain->AddEntity(entity);
  return entity;
}

RTTIType* Entity::TypeOfComponent(const Component* component) { return component->GetType(); }

void Entity::StopStateMachine(Component* component) {
  if (component->m_stateMachine != nullptr) component->m_stateMachine->Stop();
}

// Called with the component itself as value to fill its slot and with null to clear it. Records
// are resolved on each call, so classes registered late are still recognised.
void Entity::SetCachedSlots(Component* component, Component* value) {
  WellKnownTypes& known = GetWellKnownTypes();
  known.ResolveMissing();
  RTTIType* type = component->GetType();
  for (int i = 0; i < kWellKnownCount; ++i) {
    if (known[i] == nullptr || !IsA(type, known[i])) continue;
    EntitySlot slot = kWellKnownClasses[i].slot;
    // On removal a slot is cleared only when it still holds this
    // component: a later component of the same kind keeps its slot.
    if (value != nullptr || m_slots[slot] == component) m_slots[slot] = value;
    // A physics component is a transform as well.
    if (slot == kSLOT_Physics && (value != nullptr || m_slots[kSLOT_Transform] == component))
      m_slots[kSLOT_Transform] = value;
    // The first match ends the search, so a component takes one slot, or two when it is a physics
    // component.
    return;
  }
}

void Entity::AddComponent(Component* component) {
  // A component that is attached elsewhere or waits for destruction
  // cannot be attached again.
  if (component == nullptr || component->m_owner != nullptr || component->m_destroyQueued) return;

  // Slots, list, type lookup and owner are all set before any callback runs, so OnAttached and
  // OnPeerAdded can already find the component through the entity.
  SetCachedSlots(component, component);
  m_components.PushBack(component);

  RTTIType* componentRoot = Component::GetStaticType();
  // Adds one entry for each class from the component's own up to, but not including, Component. A
  // component of class B derived from A gets entries for both, so a lookup by A finds it.
  for (RTTIType* type = component->GetType(); type != nullptr && type != componentRoot;
       type = type->Parent) {
    u32 at = 0;
    u32 count = m_typeLookup.Count();
    while (at < count && Below(m_typeLookup[at].type, type)) ++at;
    ComponentTypePair pair{type, component};
    // The push only makes room at the end; the entries then shift up from the back. With types at
    // 10, 20 and 30 and a new 20, at is 1 and last is 3: 30 and the old 20 move up one place and
    // the new pair goes to index 1.
    u32 last = m_typeLookup.PushBack(pair);
    if (last + 1 != m_typeLookup.Count()) continue;  // no room
    for (u32 k = last; k > at; --k) m_typeLookup[k] = m_typeLookup[k - 1];
    m_typeLookup[at] = pair;
  }

  component->m_owner = this;
  component->OnAttached();
  OnComponentAdded(component);

  // Both sides are told: each peer about the newcomer and the newcomer about each peer. The count
  // is read afresh each round because a callback may attach further components.
  for (u32 i = 0; i < m_components.Count(); ++i) {
    Component* peer = m_components[i];
    if (peer == component) continue;
    peer->OnPeerAdded(component);
    component->OnPeerAdded(peer);
  }

  // Outside construction, OnPostConstruction runs on all components and not just the new one, so
  // implementations must cope with repeated calls. During construction it waits for
  // EndConstruction.
  if (!m_underConstruction) {
    for (u32 i = 0; i < m_components.Count(); ++i) m_components[i]->OnPostConstruction();
  }
}

Component* Entity::AddComponentOfType(RTTIType* type) {
  // The type is checked before an object is made, so nothing has to be destroyed on refusal and
  // the cast below holds.
  if (type == nullptr || !IsA(type, Component::GetStaticType())) return nullptr;
  RTTIObject* object = type->CreateObject();
  if (object == nullptr) return nullptr;
  auto* component = static_cast<Component*>(object);
  AddComponent(component);
  return component;
}

Component* CreateComponentByName(const Name& className) {
  RTTIType* type = RTTIType::FindByName(className);
  if (type == nullptr || !IsA(type, Component::GetStaticType())) return nullptr;
  // The component is not attached here; that is left to the caller.
  return static_cast<Component*>(type->CreateObject());
}

void Entity::RemoveComponent(Component* component) {
  if (component == nullptr || component->m_owner != this) return;

  // Peers are told first, while the component is still in the list, the slots and the type lookup.
  for (u32 i = 0; i < m_components.Count(); ++i) {
    Component* peer = m_components[i];
    if (peer == component) continue;
    peer->OnPeerRemoved(component);
    component->OnPeerRemoved(peer);
  }

  SetCachedSlots(component, nullptr);
  m_components.RemoveValueSwap(component);
  // A component has one entry per class level, so the whole table is scanned. The index stays put
  // after a removal because the next entry moves into the gap, and the table stays sorted for the
  // binary search.
  for (u32 i = 0; i < m_typeLookup.Count();) {
    if (m_typeLookup[i].component == component)
      m_typeLookup.RemoveAt(i);
    else
      ++i;
  }

  // Both notifications run while the owner still points here. It is cleared last, which also
  // allows the component to be attached again.
  component->OnDetached();
  OnComponentRemoved(component);
  component->m_owner = nullptr;
}

void Entity::DestroyComponent(Component* component) {
  if (component == nullptr || component->m_owner != this) return;
  // Stopped while still attached, in the same order as in the destructor.
  StopStateMachine(component);
  RemoveComponent(component);
  component->QueueDestroy();
}

void Entity::RemoveAllComponentsExcept(Component* keep) {
  for (Component* component : m_components)
    if (component != keep) StopStateMachine(component);
  u32 kept = 0;
  // The kept component moves to the front so that the loop can take the others from the back. With
  // A, B, C, D and C kept, the list becomes C, B, A, D, and D leaves first. When keep is null or
  // not in the list, every component goes.
  s32 at = keep != nullptr ? m_components.Find(keep) : -1;
  if (at >= 0) {
    m_components[u32(at)] = m_components[0];
    m_components[0] = keep;
    kept = 1;
  }
  while (m_components.Count() > kept) {
    Component* component = m_components.Back();
    RemoveComponent(component);
    component->QueueDestroy();
  }
}

Component* Entity::GetComponentOfType(const RTTIType* type) const {
  s32 lo = 0;
  // Signed on purpose: an empty table gives -1 and the loop never starts.
  s32 hi = s32(m_typeLookup.Count()) - 1;
  while (lo <= hi) {
    s32 mid = (lo + hi) / 2;
    const ComponentTypePair& pair = m_typeLookup[u32(mid)];
    // An exact match is enough to find derived components, since AddComponent enters their base
    // classes too. Component itself is never entered, so asking for it gives null.
    if (pair.type == type) return pair.component;
    if (Below(type, pair.type))
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}

Component* Entity::GetComponentByName(const Name& className) const {
  RTTIType* type = RTTIType::FindByName(className);
  return type != nullptr ? GetComponentOfType(type) : nullptr;
}

bool Entity::CanAddComponentOfType(const RTTIType* type) {
  const RTTIType* componentRoot = Component::GetStaticType();
  // Null, Component itself and classes that are no components answer true, so this does not tell
  // whether a type is valid. AddComponent does not call it.
  if (type == nullptr || type == componentRoot || !IsA(type, componentRoot)) return true;
  // Climbs to the ancestor directly below Component. If Component has depth 1, a type of depth 4
  // climbs two levels to depth 2; any attached component sharing that ancestor blocks the
  // addition.
  const RTTIType* top = type;
  while (top->Depth > componentRoot->Depth + 1) top = top->Parent;
  return GetComponentOfType(top) == nullptr;
}

void Entity::OnComponentAdded(Component* component) {
  if (m_world != nullptr && !m_simulationSuspended) m_world->OnComponentAdded(component);
}

void Entity::OnComponentRemoved(Component* component) {
  // Reported even while the simulation is suspended, so the world may hear of the removal of a
  // component whose addition was held back.
  if (m_world != nullptr) m_world->OnComponentRemoved(component);
}

void Entity::RegisterComponentsWithWorld() {
  // Needs a world: SetWorld calls this only after storing a non-null one.
  for (u32 i = 0; i < m_components.Count(); ++i) m_world->OnComponentAdded(m_components[i]);
}

void Entity::UnregisterComponentsFromWorld() {
  for (u32 i = 0; i < m_components.Count(); ++i) m_world->OnComponentRemoved(m_components[i]);
}

void Entity::SetWorld(SimWorld* world) {
  if (world == m_world) return;
  if (m_world != nullptr) {
    // Has to run before m_world changes, since both the components and the name entry belong to
    // the old world.
    UnregisterComponentsFromWorld();
    m_world->GetNameTable().RemoveEntry(m_name, this);
  }
  m_world = world;
  if (world != nullptr) {
    // An entity that enters at world step 120 keeps 120 here; leaving for no world sets it back to
    // 0.
    m_entryStep = world->GetStepCount();
    world->GetNameTable().Add(this);
    RegisterComponentsWithWorld();
  } else {
    m_entryStep = 0;
  }
}

void Entity::SetName(const Name& name) {
  // Without a world the call changes nothing, so an entity has to enter its world before it can be
  // named.
  if (m_world == nullptr) return;
  if (name.IsEmpty() && m_unnamed) return;
  NamedEntityTable& table = m_world->GetNameTable();
  // The entry is removed under the old name, so this must come before m_name changes.
  table.RemoveEntry(m_name, this);
  m_name = name;
  m_unnamed = name.IsEmpty() ? 1 : 0;
  table.Add(this);
}

void Entity::QueueDelete() {
  // The flag keeps the entity from entering the pending list twice, and tells the destructor
  // whether to take it out.
  if (m_deleteQueued) return;
  if (m_world != nullptr) m_world->GetPendingDeletions().PushBack(this);
  m_deleteQueued = 1;
}

void Entity::MarkForRemoval() {
  if (m_removalMarked) return;
  if (m_world != nullptr) m_world->GetPendingRemovals().PushBack(this);
  m_removalMarked = 1;
}

bool Entity::IsOfPrototype(const Name& prototype) const {
  if (prototype.IsEmpty()) return false;
  if (prototype == m_prototypeName) return true;
  // The chain is the registered prototype's parents; an entity whose
  // prototype is no longer registered answers for its own name only.
  const RTTIPrototype* own = FindPrototype(m_prototypeName);
  // For an entity of prototype C, whose parent is B, whose parent is A, the names C, B and A all
  // answer true. C is settled by the comparison above, so the walk starts at the parent.
  for (const RTTIPrototype* p = own != nullptr ? own->ParentPrototype : nullptr; p != nullptr; p = p->ParentPrototype) {
    if (p->OwnType != nullptr && p->OwnType->Name == prototype) return true;
  }
  return false;
}

void Entity::EndConstruction(bool underConstruction) {
  bool was = m_underConstruction != 0;
  m_underConstruction = underConstruction ? 1 : 0;
  // Passing true opens construction and passing false closes it. Only the change from true to
  // false runs the post-construction step, so a repeated false does nothing.
  if (was && !underConstruction) {
    for (u32 i = 0; i < m_components.Count(); ++i) m_components[i]->OnPostConstruction();
  }
}

void Entity::AddListener(RTTIObject* listener) {
  // A listener added twice is kept once and so gets each message once.
  if (m_listeners.Find(listener) < 0) m_listeners.PushBack(listener);
}

void Entity::RemoveListener(RTTIObject* listener) { m_listeners.RemoveValueSwap(listener); }

void Entity::HandleMessage(Message* message) {
  // Listeners that come or go during the delivery do not change it.
  InlineArray<RTTIObject*, 16> listeners(kMEMTAG_Entity);
  listeners.Assign(m_listeners);
  for (RTTIObject* listener : listeners) listener->HandleMessage(message);

  // The count is read again after each component: one added during the
  // delivery is reached in the same delivery.
  for (u32 i = 0; i < m_components.Count(); ++i) {
    Component* component = m_components[i];
    component->HandleMessage(message);
    // Read after the component has handled the message, so a state machine it gained or lost in
    // response is taken into account.
    StateMachine* machine = component->m_stateMachine;
    if (machine == nullptr || machine->GetCurrentState() == nullptr) continue;
    machine->GetCurrentState()->HandleMessage(message);
    Action& root = machine->GetRootAction();
    root.HandleMessage(message);
    ActionChainHandleMessage(root.GetFirstChild(), message);
  }
}

namespace {
struct EntityTypeRegistration {
  // Runs during static initialisation, so these classes are registered before anything looks them
  // up by name at run time.
  EntityTypeRegistration() {
    Entity::GetStaticType();
    KW::State::GetStaticType();
    Component::GetStaticType();
    Action::GetStaticType();
    // Prototype bodies add transforms by class name.
    CoTransform::GetStaticType();
  }
} s_entityTypeRegistration;
}  // namespace

// --- Text ------------------------------------------------------------------

void Entity::WriteExtraData(OutputDataStream& stream) {
  // The world goes first because ReadExtraData accepts the keys only in this order. An entity
  // without a world writes no such key.
  if (m_world != nullptr) {
    stream.WriteText("World");
    stream.WriteToken(kTOKEN_Equals);
    WriteEnumValue(stream, WorldTypeEnum(), m_world->GetWorldType());
  }
  stream.WriteText("Components");
  stream.WriteToken(kTOKEN_Equals);
  // A copy: writing a component must not see the array change under it.
  const Array<Component*> components(m_components);
  ValueKind<Array<Component*>>::Write(stream, components);
}

void Entity::ReadExtraData(InputDataStream& stream) {
  if (stream.AtEnd() || stream.IsBlockEnd()) return;
  InlineString<32> key;
  stream.ReadStringKey(key);
  if (key.EqualsText("World")) {
    const s32 index = EnumRegistry::ReadValue(stream, WorldTypeEnum());
    SimulationManager* manager = SimulationManager::Get();
    SimWorld* world = manager != nullptr ? manager->GetWorld(index) : nullptr;
    // Set before the components are read, so that AddComponent can report each one to this world.
    // An index without a world leaves the entity where it is.
    if (world != nullptr) SetWorld(world);
    if (stream.AtEnd() || stream.IsBlockEnd()) return;
    stream.ReadStringKey(key);
  }
  // Any other key has its value skipped and reading ends there.
  if (!key.EqualsText("Components")) {
    stream.SkipValue();
    return;
  }
  // Read into a local array and attached one by one, because only AddComponent fills the slots and
  // the type lookup and sets the owner.
  Array<Component*> read(kMEMTAG_Entity);
  ValueKind<Array<Component*>>::Read(stream, read);
  for (Component* component : read)
    if (component != nullptr) AddComponent(component);
}
