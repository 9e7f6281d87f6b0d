/*
 * Moves references to entities, prototypes and resources between text, compiled values and the
 * members that hold them. Entities are resolved while the text is read or compiled, and the
 * compiled value holds the reference itself. Prototypes are compiled as a Name and looked up on
 * each apply, so the result depends on what is registered at that moment. Resource handles are
 * resolved from names through the prototype resource hooks. The compiled readers for entities and
 * prototypes rewind when the value is of another type, leaving the reader where it started.
 */
#include "object/values/reference_value_kinds.h"

#include "core/text/name.h"
#include "core/text/string.h"
#include "object/entity/entity.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/prototype_resource_hooks.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "object/simulation/hooks/level_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"

bool ReadEntityReference(InputDataStream& stream, EntityRef& out) {
  // The missing value is tested first: at the end of the text the "@"
  // test would count an error for a value that is simply absent.
  if (stream.ReadNull()) {
    out.Release();
    return true;
  }
  Name name;
  if (stream.ReadNameReference(name)) {
    Entity* entity = nullptr;
    // A lone "@" gives an empty name, skips both lookups and so assigns no entity. The level hook
    // may report success with a null entity, which also falls through to the simulation manager.
    if (!name.IsEmpty() && (!GetLevelHooks().FindLevelObjectEntity(name, entity) || entity == nullptr)) {
      SimulationManager* manager = SimulationManager::Get();
      entity = manager != nullptr ? manager->FindEntityByName(name) : nullptr;
    }
    out.Assign(entity);
    return true;
  }
  RTTIObject* object = nullptr;
  // Returning before the assignment lets callers tell a failed inline object from an empty
  // reference and keep their old value.
  if (!ReadObjectOfType(stream, object, Entity::GetStaticType())) return false;
  out.Assign(static_cast<Entity*>(object));
  return true;
}

void WriteEntityReference(OutputDataStream& stream, EntityRef& value) {
  if (Entity* entity = value.Get())
    WriteObjectText(stream, entity, 0x4);
  else
    stream.WriteNull();
}

bool ValueKind<EntityRef>::Compile(Array<Any>& values, Array<u8>&, InputDataStream& stream) {
  EntityRef read;
  // The result is ignored on purpose of the layout: a failed read still appends an empty
  // reference, so Apply finds one value for this attribute.
  ReadEntityReference(stream, read);
  values.PushBack(Any::From<EntityRef>(read));
  return true;
}

bool ValueKind<EntityRef>::Apply(EntityRef& value, CompiledReader& reader) {
  const CompiledConsumed start = reader.Consumed();
  const Any* held = reader.TakeValue();
  const EntityRef* compiled = held != nullptr ? held->GetExact<EntityRef>() : nullptr;
  if (compiled == nullptr) {
    reader.Rewind(start);
    return false;
  }
  if (*compiled != value) value = *compiled;
  return true;
}

// --- Prototypes ------------------------------------------------------------

void WritePrototypeValue(OutputDataStream& stream, const RTTIPrototype* prototype) {
  WritePrototypeReference(prototype, stream);
}

void ReadPrototypeValue(InputDataStream& stream, RTTIPrototype*& slot) {
  ReadPrototypeReference(stream, slot);
}

bool CompilePrototypeName(Array<Any>& values, InputDataStream& stream) {
  Name name;
  stream.ReadNameWord(name);
  // The word "Prototype" in place of a name opens an inline body, which a compiled Name cannot
  // carry.
  if (name == Name::Intern("Prototype", kNAME_Static)) {
    ReportAttributeError(stream, "anonymous inline prototype is not allowed here");
    return false;
  }
  if (!stream.AtEnd()) stream.ReadNull();
  values.PushBack(Any::FromName(name));
  return true;
}

bool TakeCompiledPrototype(CompiledReader& reader, RTTIPrototype*& found) {
  const CompiledConsumed start = reader.Consumed();
  const Any* held = reader.TakeValue();
  const Name* name = held != nullptr ? held->GetExact<Name>() : nullptr;
  if (name == nullptr) {
    reader.Rewind(start);
    return false;
  }
  // An empty name is a valid value meaning no prototype; it returns true with null, so the caller
  // clears its member.
  found = name->IsEmpty() ? nullptr : FindPrototype(*name);
  return true;
}

RTTIType* EntityPrototypeClass() { return Prototype::GetStaticType(); }

namespace {
// A prototype of another class than the member takes is dropped.
void KeepIfOfClass(RTTIPrototype*& slot, RTTIType* required) {
  // A null required class accepts every prototype.
  if (slot == nullptr || required == nullptr || IsA(slot->GetType(), required)) return;
  // Gives back the count that the read or apply has just taken for the slot.
  slot->Release();
  slot = nullptr;
}
}  // namespace

void ReadPrototypePointer(InputDataStream& stream, RTTIPrototype*& slot, RTTIType* required) {
  ReadPrototypeReference(stream, slot);
  KeepIfOfClass(slot, required);
}

bool ApplyPrototypePointer(CompiledReader& reader, RTTIPrototype*& slot, RTTIType* required) {
  RTTIPrototype* found = nullptr;
  if (!TakeCompiledPrototype(reader, found)) return false;
  // Counted before the old one is released: if both are the same prototype and the slot holds its
  // last count, releasing first would destroy it.
  if (found != nullptr) found->AddRef();
  if (slot != nullptr) slot->Release();
  slot = found;
  // The old prototype is already gone here, so a wrong class leaves the slot null, not at its
  // former value.
  KeepIfOfClass(slot, required);
  return true;
}

// --- Resources -------------------------------------------------------------

s32 ReadResourceHandle(InputDataStream& stream, const RsTypeDescriptor* type) {
  if (stream.ReadNull()) return RsRef<void>::kNull;
  String name;
  if (!stream.ReadStringReference(name) || name.Length() == 0) return RsRef<void>::kNull;
  return GetPrototypeResourceHooks().ResolveResourceName(name.CStr(), type);
}

// Only handles with the low bit set are looked up; the null handle -16 is even, so it goes
// straight to the empty name.
void WriteResourceHandle(OutputDataStream& stream, s32 handle) {
  // A row that no file owns is written as the null handle: writing
  // nothing would leave the attribute without a value, and the next one
  // would be read in its place.
  const char* name = (handle & 1) != 0 ? GetPrototypeResourceHooks().GetResourceName(handle) : nullptr;
  stream.WriteReference(name != nullptr ? name : "");
}
