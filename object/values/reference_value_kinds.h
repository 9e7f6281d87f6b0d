// The value kinds of attributes that refer to something living outside the
// object that holds them: entities (EntityRef, and Entity* for read-only
// accessors), prototypes (PrototypeRef
// and pointers to RTTIPrototype or Prototype) and resources (RsRef<T>).
// Pointers to other reflected objects are object_kinds.h's.
//
// Entities: a reference is written as the whole entity (its object text)
// while the entity lives, else as a missing value, which also empties a
// stale member. It is read as "@Name" (the current level's object of that
// name, else the first world entity registered under that unique name, else
// none), "@" or a missing value (none), or an entity object written inline,
// which is made through its class's factory. Writing and reading are
// therefore not symmetric: what was written reads back as a new entity.
// Compiled: one Any holding an EntityRef, resolved (or made) at compile
// time; a compiled record keeps that row counted while it lives.
//
// Prototypes: a registered prototype is written as its name, an anonymous
// one as "Prototype : Parent" and its body; read back as the registered
// prototype of that name (one reference more) or a new anonymous prototype.
// Compiled: one Any holding the prototype's Name, looked up when applied;
// an anonymous prototype cannot be compiled ("anonymous inline prototype is
// not allowed here"). The pointer forms (RTTIPrototype*, Prototype*) read
// and apply as PrototypeRef does (release the old, count the new) but copy
// their pointer plainly through GetValue, SetValue and Any.
//
// Resources: "@" and the name the owning file records for the handle's
// row, or "@" alone for the null handle (-16) and for a row no file owns.
// Read by name for T's type descriptor through the resource hooks (-16
// when empty or unknown). Compiled: the 4 bytes of the handle.
//
// Every copy these kinds make of an EntityRef or a PrototypeRef is counted;
// RsRef<T> words are copied plain and never move a resource's count.
//
// Include only in files that declare attributes.
// Threads: the thread that reads or compiles the text.
// Failures: unknown names give the empty value without a message; inline
// objects of a class that is no entity are reported and skipped, and the
// member keeps its value.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/text/data_stream.h"
#include "object/entity/entity_ref.h"
#include "object/prototype/prototype_ref.h"
#include "object/reflection/value_kind.h"
#include "object/values/resource_handle_name.h"

class Prototype;
class RTTIPrototype;

KW_TYPE_NAME(EntityRef, "EntityRef");

// The entity reference reader: `out` becomes the referenced entity (one
// count) or the empty reference. False, with `out` untouched, when an
// inline object is of a class that is no entity, unknown or cannot be made
// (the value skipped, the first two reported).
bool ReadEntityReference(InputDataStream& stream, EntityRef& out);
// The entity's object text while it lives (mask 4), else a missing value;
// a reference whose entity is gone is emptied by the test.
void WriteEntityReference(OutputDataStream& stream, EntityRef& value);

template <>
struct ValueKind<EntityRef> {
  static constexpr u32 kKind = 0;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, const EntityRef& value) {
    EntityRef copy(value);
    WriteEntityReference(stream, copy);
  }
  // The member form writes the member itself, so that a stale one empties.
  static void WriteInPlace(OutputDataStream& stream, EntityRef& value) {
    WriteEntityReference(stream, value);
  }
  static void Read(InputDataStream& stream, EntityRef& value) {
    EntityRef read;
    if (ReadEntityReference(stream, read) && read != value) value = read;
  }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream);
  static bool Apply(EntityRef& value, CompiledReader& reader);
  static bool Equal(const EntityRef&, const EntityRef&) { return false; }
};

// Entity pointers (read-only accessors such as a controller's interactor):
// the entity travels as EntityRef does, written as the entity's object text
// and read or compiled as a reference that the pointer takes the entity of.
// The pointer holds no count.
template <>
struct ValueKind<Entity*> {
  static constexpr u32 kKind = 4;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, Entity* const& value) {
    EntityRef ref = EntityRef::FromEntity(value);
    WriteEntityReference(stream, ref);
  }
  static void Read(InputDataStream& stream, Entity*& value) {
    EntityRef read;
    if (ReadEntityReference(stream, read)) value = read.Get();
  }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
    return ValueKind<EntityRef>::Compile(values, bytes, stream);
  }
  static bool Apply(Entity*& value, CompiledReader& reader) {
    EntityRef applied;
    if (!ValueKind<EntityRef>::Apply(applied, reader)) return false;
    value = applied.Get();
    return true;
  }
  static bool Equal(Entity* const& a, Entity* const& b) { return a == b; }
};

// --- Prototypes ------------------------------------------------------------

// The compile of every prototype form: one Any holding the Name read.
bool CompilePrototypeName(Array<Any>& values, InputDataStream& stream);
// The registered prototype of the compiled Name (null when none), or
// false when the reader holds no Name.
bool TakeCompiledPrototype(CompiledReader& reader, RTTIPrototype*& found);
void WritePrototypeValue(OutputDataStream& stream, const RTTIPrototype* prototype);
// Releases `slot` and reads a new one (counted).
void ReadPrototypeValue(InputDataStream& stream, RTTIPrototype*& slot);

template <>
struct ValueKind<PrototypeRef> {
  static constexpr u32 kKind = 0;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;
  static void Write(OutputDataStream& stream, const PrototypeRef& value) {
    WritePrototypeValue(stream, value.Get());
  }
  static void Read(InputDataStream& stream, PrototypeRef& value) {
    ReadPrototypeValue(stream, value.Slot());
  }
  static bool Compile(Array<Any>& values, Array<u8>&, InputDataStream& stream) {
    return CompilePrototypeName(values, stream);
  }
  static bool Apply(PrototypeRef& value, CompiledReader& reader) {
    RTTIPrototype* found = nullptr;
    if (!TakeCompiledPrototype(reader, found)) return false;
    value.Set(found);
    return true;
  }
  static bool Equal(const PrototypeRef&, const PrototypeRef&) { return false; }
};

// Members of type RTTIPrototype* or Prototype*: counted by reading and
// applying (the member's old prototype released, the new one referenced),
// copied plainly otherwise. A Prototype* member takes only prototypes of
// that class.
void ReadPrototypePointer(InputDataStream& stream, RTTIPrototype*& slot, RTTIType* required);
bool ApplyPrototypePointer(CompiledReader& reader, RTTIPrototype*& slot, RTTIType* required);
RTTIType* EntityPrototypeClass();

template <class P>
struct PrototypePointerKind {
  static constexpr u32 kKind = 0;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;
  static RTTIType* Required() {
    if constexpr (std::is_same_v<P, RTTIPrototype>)
      return nullptr;
    else
      return EntityPrototypeClass();
  }
  static void Write(OutputDataStream& stream, P* const& value) {
    WritePrototypeValue(stream, reinterpret_cast<const RTTIPrototype*>(value));
  }
  static void Read(InputDataStream& stream, P*& value) {
    RTTIPrototype* slot = reinterpret_cast<RTTIPrototype*>(value);
    ReadPrototypePointer(stream, slot, Required());
    value = reinterpret_cast<P*>(slot);
  }
  static bool Compile(Array<Any>& values, Array<u8>&, InputDataStream& stream) {
    return CompilePrototypeName(values, stream);
  }
  static bool Apply(P*& value, CompiledReader& reader) {
    RTTIPrototype* slot = reinterpret_cast<RTTIPrototype*>(value);
    if (!ApplyPrototypePointer(reader, slot, Required())) return false;
    value = reinterpret_cast<P*>(slot);
    return true;
  }
  static bool Equal(P* const&, P* const&) { return false; }
};

template <>
struct ValueKind<RTTIPrototype*> : PrototypePointerKind<RTTIPrototype> {};
template <>
struct ValueKind<Prototype*> : PrototypePointerKind<Prototype> {};

// --- Resources -------------------------------------------------------------

// A handle read for the type descriptor: -16 for a missing value, a value
// without "@", an empty or an unknown name.
s32 ReadResourceHandle(InputDataStream& stream, const RsTypeDescriptor* type);
// "@" and the row's name for a valid handle whose row a file owns, else "@"
// alone (the form that reads back as -16).
void WriteResourceHandle(OutputDataStream& stream, s32 handle);

template <class T>
struct ValueKind<RsRef<T>> {
  static constexpr u32 kKind = 0;
  static constexpr bool kFixedSize = true;
  static constexpr bool kHasDefaultTest = false;
  static void Write(OutputDataStream& stream, const RsRef<T>& value) {
    WriteResourceHandle(stream, value.Handle());
  }
  static void Read(InputDataStream& stream, RsRef<T>& value) {
    value = RsRef<T>(ReadResourceHandle(stream, RsTypeOf<T>::Descriptor()));
  }
  static bool Compile(Array<Any>&, Array<u8>& bytes, InputDataStream& stream) {
    AppendPlainBytes(bytes, ReadResourceHandle(stream, RsTypeOf<T>::Descriptor()));
    return true;
  }
  // The 4 compiled bytes as they are, -16 included.
  static bool Apply(RsRef<T>& value, CompiledReader& reader) {
    s32 handle = 0;
    if (!reader.TakePlain(handle)) return false;
    value = RsRef<T>(handle);
    return true;
  }
  static bool Equal(const RsRef<T>&, const RsRef<T>&) { return false; }
};
