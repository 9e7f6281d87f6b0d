#include "object/entity/entity_ref.h"

#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"

// A handle that took no count (out of range or free) is not kept: the
// reference would otherwise later drop a count it never owned.
EntityRef::EntityRef(const EntityRef& other) : m_handle(-1) {
  if (other.m_handle != -1 && EntityHandleTable::Get().Reassign(other.m_handle, -1))
    m_handle = other.m_handle;
}

EntityRef& EntityRef::operator=(const EntityRef& other) {
  if (other.m_handle != m_handle) {
    bool counted = EntityHandleTable::Get().Reassign(other.m_handle, m_handle);
    m_handle = counted ? other.m_handle : -1;
  }
  return *this;
}

EntityRef& EntityRef::operator=(EntityRef&& other) noexcept {
  if (this != &other) {
    Release();
    m_handle = other.m_handle;
    other.m_handle = -1;
  }
  return *this;
}

EntityRef EntityRef::FromEntity(Entity* entity) {
  EntityRef ref;
  ref.Assign(entity);
  return ref;
}

void EntityRef::Assign(Entity* entity) {
  s32 handle = entity != nullptr ? entity->GetHandle() : -1;
  if (handle == m_handle) return;
  bool counted = EntityHandleTable::Get().Reassign(handle, m_handle);
  m_handle = counted ? handle : -1;
}

void EntityRef::Release() {
  if (m_handle == -1) return;
  EntityHandleTable::Get().Reassign(-1, m_handle);
  m_handle = -1;
}

Entity* EntityRef::Get() {
  if (m_handle == -1) return nullptr;
  EntityHandleTable& table = EntityHandleTable::Get();
  EntityHandleRow* row = table.GetRow(m_handle);
  if (row == nullptr || row->count.load(std::memory_order_acquire) <= 0) {
    // Out of range or free: not ours to count down.
    m_handle = -1;
    return nullptr;
  }
  Entity* entity = row->entity.load(std::memory_order_acquire);
  if (entity != nullptr) return entity;
  Release();
  return nullptr;
}
