// EntityRef: a counted reference to an entity through its row of the
// EntityHandleTable.
//
// A reference is one 32-bit row index; -1 is the empty reference. A
// non-empty reference owns one count of its row, so the row (and the name it
// remembers) outlives the entity until the last reference goes. Copying adds
// a count, overwriting or destroying drops one. Resolving a reference whose
// entity is gone answers null, drops the count and empties the reference;
// so does resolving a handle that is out of the table's range or names a
// free row (handles also arrive from scripts and text).
//
// Threads: references may be copied and released on any thread (counts are
// atomic); resolving one reads the row's entity without a lock, so the
// entity itself may only be used on the thread that steps the worlds.
#pragma once

#include "core/types.h"

class Entity;

class EntityRef {
public:
  EntityRef() : m_handle(-1) {}
  EntityRef(const EntityRef& other);
  EntityRef(EntityRef&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }
  EntityRef& operator=(const EntityRef& other);
  EntityRef& operator=(EntityRef&& other) noexcept;
  ~EntityRef() { Release(); }

  // -1 for no entity; otherwise the entity's row with one count added.
  static EntityRef FromEntity(Entity* entity);
  // Takes over a handle word that already carries its count (one stored as
  // bytes, or handed over by a script or a text reader). Nothing is
  // checked here: a handle out of range or on a free row resolves to null.
  static EntityRef AdoptHandle(s32 handle) {
    EntityRef ref;
    ref.m_handle = handle;
    return ref;
  }

  // Points the reference at the entity's row (empty for null); nothing when
  // it points there already.
  void Assign(Entity* entity);
  // Drops the count (freeing the row at zero) and empties the reference.
  void Release();
  // The entity, or null; a reference that finds no entity empties itself.
  Entity* Get();
  bool IsValid() { return m_handle != -1 && Get() != nullptr; }

  s32 GetHandle() const { return m_handle; }
  bool operator==(const EntityRef& o) const { return m_handle == o.m_handle; }
  bool operator!=(const EntityRef& o) const { return m_handle != o.m_handle; }

private:
  s32 m_handle;
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<EntityRef> {
  static constexpr bool value = true;
};
