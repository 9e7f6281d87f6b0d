/*
 * Groups entities into named domains and keeps the process-wide records of them: a table by name,
 * a list of live domains, a release queue and a slot for each known domain. A domain joins the
 * live list when constructed and the table if its name is still free. Release takes it out of the
 * table and queues it, and FlushReleasedDomains deletes it; the destructor then removes it from
 * every record. CreateKnownDomains sets the ready flag, without which a dying domain lets its
 * entities go instead of queueing them for deletion.
 */
#include "object/entity/domain.h"

#include "core/containers/hash_table.h"
#include "core/text/enum_registry.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/reflection/attribute.h"
#include "object/reflection/type_identity.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"

namespace {

struct DomainGlobals {
  // Holds one domain per name. A second domain of the same name exists in the live list but cannot
  // be found by name.
  HashTable<Name, Domain*> table{MemTag(kMEMTAG_Object)};
  Array<Domain*> releaseQueue{kMEMTAG_Object};
  // Every domain that exists, so that pointers coming back from scripts
  // can be checked before they are used.
  Array<Domain*> live{kMEMTAG_Object};
  Domain* known[kKD_Count] = {};
  // True from CreateKnownDomains to the end of ShutdownKnownDomains.
  bool ready = false;
  CutsceneDomainHook cutsceneHook = nullptr;
};

DomainGlobals& Globals() {
  static DomainGlobals globals;
  return globals;
}

}  // namespace

const Name& DefaultDomainName() {
  static const Name name = Name::Intern("DefaultDomain", kNAME_Static);
  return name;
}

RTTIType* Domain::GetStaticType() {
  return StaticTypeRecord<Domain>(&RTTIObject::GetStaticType, &ClassFactory<Domain>,
                                  &Domain::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* Domain::GetAttributes() {
  return ClassAttributeList<Domain, RTTIObject>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Name>(
                           KW_ATTRIBUTE_OFFSET(Domain, m_name), "DomainName"));
    static_assert(sizeof(bool) == sizeof(u8), "the flag is read and written as a bool");
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<bool>(
                           KW_ATTRIBUTE_OFFSET(Domain, m_containsPersistentEntities),
                           "ContainsPersistentEntities"));
  });
}

Domain::Domain()
    : m_name(DefaultDomainName()),
      m_entities(kMEMTAG_Entity),
      m_parent(nullptr),
      m_children(kMEMTAG_Entity),
      m_released(0),
      m_containsPersistentEntities(1) {
  Type = GetStaticType();
  // Live, but not yet in the table: the default constructor does not call Enter, the one with a
  // name does.
  Globals().live.PushBack(this);
}

Domain::Domain(const Name& name) : Domain() {
  m_name = name;
  Enter();
}

Domain::~Domain() {
  DomainGlobals& g = Globals();
  // Runs first, while the domain still has its entities, children, name and records.
  if (g.cutsceneHook != nullptr) g.cutsceneHook(this);

  DeleteEntities();
  // Outside the known domains' lifetime the members are not deleted, but
  // they must not keep pointing at this domain.
  for (EntityRef& ref : m_entities) {
    Entity* entity = ref.Get();
    if (entity != nullptr && entity->m_domain == this) entity->m_domain = nullptr;
  }
  m_entities.Free();

  while (!m_children.IsEmpty()) {
    // Children are not deleted with their parent; they go on without one.
    Domain* child = m_children.Back();
    child->m_parent = nullptr;
    m_children.PopBack();
  }
  if (m_parent != nullptr) {
    m_parent->m_children.RemoveValueSwap(this);
    m_parent = nullptr;
  }

  // Out of the table, and out of every list that could still reach it: a
  // domain deleted directly while it waits in the release queue is not
  // deleted a second time, and a known-domain slot does not dangle.
  s32 index = g.table.FindIndex(m_name);
  // The entry may belong to another domain of the same name, which must stay findable.
  if (index >= 0 && g.table.ValueAt(u32(index)) == this) g.table.Remove(m_name);
  g.releaseQueue.RemoveValue(this);
  for (Domain*& known : g.known)
    if (known == this) known = nullptr;
  g.live.RemoveValueSwap(this);
}

void Domain::Enter() {
  DomainGlobals& g = Globals();
  // The first domain keeps the name. A later one is not entered when the first goes away, unless
  // Enter runs for it again.
  if (g.table.FindIndex(m_name) < 0) g.table.Set(m_name, this);
}

void Domain::SetName(const Name& name) {
  if (name == m_name) return;
  // Must come before the new name is stored, because the table entry is looked up by m_name.
  UnregisterDomain(this);
  m_name = name;
  Enter();
}

void Domain::AddEntity(Entity* entity) {
  if (entity == nullptr) return;
  // Taken before the old domain drops its reference, so the entity is held throughout the change.
  // Adding an entity to the domain it is already in moves it to the end and makes no second entry.
  EntityRef held = EntityRef::FromEntity(entity);
  if (entity->m_domain != nullptr) entity->m_domain->RemoveEntity(entity);
  m_entities.PushBack(held);
  // Copied once on joining; a later change of the domain's flag does not reach its members.
  entity->m_persistent = m_containsPersistentEntities;
  entity->m_domain = this;
}

void Domain::RemoveEntity(Entity* entity) {
  if (entity == nullptr) return;
  for (u32 i = 0; i < m_entities.Count(); ++i) {
    if (m_entities[i].GetHandle() != entity->GetHandle()) continue;
    m_entities[i].Release();
    // The last entry fills the gap, so the order of the entities is not kept.
    m_entities.RemoveAtSwap(i);
    break;
  }
  if (entity->m_domain == this) entity->m_domain = nullptr;
}

void Domain::DeleteEntities() {
  if (!Globals().ready) return;
  for (EntityRef& ref : m_entities) {
    Entity* entity = ref.Get();
    if (entity == nullptr) continue;
    // Cleared before queueing, so that the entity no longer points to a domain that may be gone
    // when its deletion is carried out.
    entity->m_domain = nullptr;
    entity->m_released = 1;
    entity->QueueDelete();
  }
  m_entities.Free();
}

void Domain::SetParent(Domain* parent) {
  if (m_parent != nullptr) m_parent->m_children.RemoveValueSwap(this);
  m_parent = parent;
  if (parent != nullptr) parent->AddChild(this);
}

// Does only the list half of the link. SetParent also sets m_parent and leaves the old parent, so
// children are attached through it.
void Domain::AddChild(Domain* child) { m_children.PushBack(child); }

void Domain::Release() {
  if (m_released) return;
  // Has to be set before the call below, which queues a domain for deletion only if it is marked
  // as released.
  m_released = 1;
  UnregisterDomain(this);
}

s32 FindDomainEntry(const Name& name) { return Globals().table.FindIndex(name); }

void RegisterKnownDomainEnum() {
  const EnumTypeKey type = TypeIdentityOf<KnownDomain>();
  EnumRegistry::Register(type, "kKD_Player", kKD_Player);
  EnumRegistry::Register(type, "kKD_Terrain", kKD_Terrain);
  EnumRegistry::Register(type, "kKD_WorldState", kKD_WorldState);
  EnumRegistry::Register(type, "kKD_GameMission", kKD_GameMission);
  EnumRegistry::Register(type, "kKD_Debug", kKD_Debug);
}

void RegisterWorldTypeEnum() { WorldTypeEnum(); }

// Serves both renaming and release: a domain that is not released just leaves the table. The
// search in the queue keeps a released one from being entered, and so deleted, twice.
void UnregisterDomain(Domain* domain) {
  DomainGlobals& g = Globals();
  s32 index = FindDomainEntry(domain->m_name);
  if (index >= 0 && g.table.ValueAt(u32(index)) == domain) g.table.Remove(domain->m_name);
  if (domain->m_released && g.releaseQueue.Find(domain) < 0) g.releaseQueue.PushBack(domain);
}

bool FlushReleasedDomains() {
  DomainGlobals& g = Globals();
  bool any = false;
  // Each domain takes itself out of the queue as it is deleted, so domains
  // released meanwhile are deleted in the same flush.
  while (!g.releaseQueue.IsEmpty()) {
    // The destructor removes the entry, so the next domain moves to index 0. With A and B queued,
    // and C released while A is deleted, the queue becomes B, C.
    delete g.releaseQueue[0];
    any = true;
  }
  return any;
}

Domain* FindDomain(const Name& name) {
  Domain** found = Globals().table.Find(name);
  return found != nullptr ? *found : nullptr;
}

// Null is a normal answer: a slot may not be filled yet, or its domain may have been deleted.
Domain* GetKnownDomain(s32 index) {
  if (index < 0 || index >= kKD_Count) return nullptr;
  return Globals().known[index];
}

void SetKnownDomain(s32 index, Domain* domain) {
  // The domain that was in the slot is not deleted. The one stored here is deleted by
  // ShutdownKnownDomains if it is still in the slot then.
  if (index >= 0 && index < kKD_Count) Globals().known[index] = domain;
}

// Compares addresses only and does not read through the pointer, so it can be asked about a domain
// that is already deleted.
bool IsLiveDomain(const void* pointer) {
  if (pointer == nullptr) return false;
  const Array<Domain*>& live = Globals().live;
  for (Domain* domain : live)
    if (domain == pointer) return true;
  return false;
}

bool AreDomainsReady() { return Globals().ready; }

u32 GetReleaseQueueCount() { return Globals().releaseQueue.Count(); }

void CreateKnownDomains() {
  DomainGlobals& g = Globals();
  g.ready = true;
  g.known[kKD_Player] = new Domain(Name::Intern("Player", kNAME_Static));
  g.known[kKD_Terrain] = new Domain(Name::Intern("Terrain", kNAME_Static));
  g.known[kKD_WorldState] = new Domain(Name::Intern("WorldState", kNAME_Static));
  // Stays empty until SetKnownDomain fills it.
  g.known[kKD_GameMission] = nullptr;
  g.known[kKD_Debug] = new Domain(Name::Intern("Debug", kNAME_Static));
  EntityHandleTable::Get().Grow(EntityHandleTable::kInitialCapacity);
}

void ShutdownKnownDomains() {
  DomainGlobals& g = Globals();
  for (Domain*& known : g.known) {
    Domain* domain = known;
    known = nullptr;
    // The slot is cleared first, so nobody gets the dying domain from GetKnownDomain. Deleting the
    // null of an empty slot does nothing.
    delete domain;
  }
  g.table.Clear();
  g.releaseQueue.Free();
  EntityHandleTable::Get().QueueDeleteAll();
  EntityHandleTable::Get().Clear();
  // Comes last: the destructors above need the flag to queue their entities for deletion.
  g.ready = false;
}

void SetCutsceneDomainHook(CutsceneDomainHook hook) { Globals().cutsceneHook = hook; }

CutsceneDomainHook GetCutsceneDomainHook() { return Globals().cutsceneHook; }

