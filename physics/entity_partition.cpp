#include "physics/entity_partition.h"

void EntityPartition::Update() {
  if (m_suspended) {
    // Entries move while the origin shifts; re-inserting them half way
    // would file them under the old frame.
    m_updatePending = true;
    return;
  }
  UpdateSerial();
}

void EntityPartition::UpdateSerial() {
  m_updatePending = false;
  ++m_updateCount;
}

bool EntityPartition::Contains(const Entity* entity) const {
  for (u32 i = 0; i < m_entities.Count(); ++i)
    if (m_entities[i] == entity) return true;
  return false;
}

void EntityPartition::Add(Entity* entity) {
  if (entity == nullptr || Contains(entity)) return;
  m_entities.PushBack(entity);
}

void EntityPartition::Remove(Entity* entity) {
  for (u32 i = 0; i < m_entities.Count(); ++i) {
    if (m_entities[i] != entity) continue;
    m_entities[i] = m_entities[m_entities.Count() - 1];
    m_entities.SetCount(m_entities.Count() - 1);
    return;
  }
}
