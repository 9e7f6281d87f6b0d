// NamedEntityTable: entities by Name, held through counted EntityRefs.
//
// Every simulation world keeps one for all its entities: each entity of the
// world is in it under its own name or under a generated unique name
// ("<prototype>_%04X" from the table's counter, which starts at 0, is never
// reset and is shared by all prototypes). Cutscenes and a few components
// keep tables of the same kind for their actor names. Because the table
// holds references, a name whose entity was deleted resolves to null; the
// entry stays until it is removed or overwritten.
//
// A named entity's name is not checked for uniqueness: the entity that
// entered (or was renamed) last takes the entry over.
//
// Threads: the thread that steps the worlds only.
// Failures: a slot that cannot be allocated drops the entry (the
// out-of-memory handler has been called); lookups answer null or false.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class Entity;

class NamedEntityTable {
public:
  NamedEntityTable();

  // Points the entry of `name` at the reference's entity: true for a new
  // entry, false when the name was a key already (or the entry could not be
  // made).
  bool Set(const Name& name, const EntityRef& ref);
  // The entity of the entry, or null (no entry, or its entity is gone).
  Entity* Find(const Name& name);
  // Takes the entry out; false when the name is not a key.
  bool Remove(const Name& name);
  // Takes the entry out only when it refers to `entity`: an entity that
  // leaves does not take along the entry another entity of the same name
  // has taken over.
  bool RemoveEntry(const Name& name, const Entity* entity);
  // Appends every entity that an entry still resolves to, in slot order.
  void CollectEntities(Array<Entity*>& out);
  // Marks every entity of the table released and queues it for deletion.
  void QueueDeleteAll();

  // Enters an entity under its name; an unnamed entity first gets a
  // generated name that is not yet a key.
  void Add(Entity* entity);
  // "%s_%04X" with the prototype name and the counter (cut at 255
  // characters); uses up one counter value.
  void MakeUniqueName(const Name& prototypeName, Name& out);

  u32 Count() const { return m_table.Count(); }
  bool Contains(const Name& name) const { return m_table.FindIndex(name) >= 0; }
  u32 GetCounter() const { return m_counter; }
  void SetCounter(u32 counter) { m_counter = counter; }

private:
  HashTable<Name, EntityRef> m_table;
  u32 m_counter;
};
