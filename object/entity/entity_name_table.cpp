#include "object/entity/entity_name_table.h"

#include <cstdio>

#include "core/memory/memory.h"
#include "object/entity/entity.h"

NamedEntityTable::NamedEntityTable() : m_table(MemTag(kMEMTAG_Entity)), m_counter(0) {}

bool NamedEntityTable::Set(const Name& name, const EntityRef& ref) {
  return m_table.Set(name, ref);
}

Entity* NamedEntityTable::Find(const Name& name) {
  EntityRef* ref = m_table.Find(name);
  return ref == nullptr ? nullptr : ref->Get();
}

bool NamedEntityTable::Remove(const Name& name) { return m_table.Remove(name); }

bool NamedEntityTable::RemoveEntry(const Name& name, const Entity* entity) {
  EntityRef* ref = m_table.Find(name);
  if (ref == nullptr || ref->GetHandle() != entity->GetHandle()) return false;
  return m_table.Remove(name);
}

void NamedEntityTable::CollectEntities(Array<Entity*>& out) {
  for (u32 i = 0, n = m_table.Capacity(); i < n; ++i) {
    if (!m_table.IsUsed(i)) continue;
    if (Entity* entity = m_table.ValueAt(i).Get()) out.PushBack(entity);
  }
}

void NamedEntityTable::QueueDeleteAll() {
  for (u32 i = 0, n = m_table.Capacity(); i < n; ++i) {
    if (!m_table.IsUsed(i)) continue;
    Entity* entity = m_table.ValueAt(i).Get();
    if (entity == nullptr) continue;
    entity->SetReleased(true);
    entity->QueueDelete();
  }
}

void NamedEntityTable::MakeUniqueName(const Name& prototypeName, Name& out) {
  char text[256];
  const char* prefix = prototypeName.Text();
  std::snprintf(text, sizeof text, "%s_%04X", prefix != nullptr ? prefix : "", m_counter);
  ++m_counter;
  out = Name::Intern(text, kNAME_Copy);
}

void NamedEntityTable::Add(Entity* entity) {
  if (entity->IsUnnamed()) {
    // Each attempt uses up a counter value, so a name taken by a named
    // entity is skipped rather than shared.
    do {
      MakeUniqueName(entity->GetPrototypeName(), entity->m_name);
      // A full name table (reported where the name was refused) gives the
      // empty name: the entity stays unlisted instead of the search going
      // on for ever once one empty name is listed.
      if (entity->m_name.IsEmpty()) return;
    } while (Contains(entity->m_name));
  }
  EntityRef ref = EntityRef::FromEntity(entity);
  Set(entity->m_name, ref);
}
