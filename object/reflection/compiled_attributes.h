// CompiledAttributes: an attribute block compiled once from text and applied
// to objects any number of times, as prototypes do.
//
// A record keeps the descriptors the block sets (in text order, a name set
// twice listed twice), the counted parts of the values (Values: names,
// nested records) and their plain parts (Bytes: concatenated with no
// alignment or tags, little-endian). Applying walks the descriptors with
// one cursor over each; every descriptor takes exactly what its Compile
// appended.
//
// Ownership: the record owns its arrays and one reference of each value;
// nested records are held in Anys of CompiledAttributes. Threads: a record
// is filled once by Compile on one thread; Apply only reads it and may run
// on several threads at once. Failures: Compile reports through the
// stream's error count and answers false (what was appended stays); Apply
// answers false, having written nothing, when remapping onto the target
// class fails, and stops with false when the record holds less than its
// descriptors take.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "object/reflection/any.h"
#include "object/reflection/type_identity.h"

class Attribute;
class InputDataStream;
class RTTIType;
class String;

class CompiledAttributes {
public:
  static constexpr const char* kTypeName = "CompiledAttributes";

  CompiledAttributes();
  ~CompiledAttributes();
  CompiledAttributes(const CompiledAttributes& other);
  CompiledAttributes& operator=(const CompiledAttributes& other);

  // Compiles one block "TypeName{attr=value;...}" (or nothing, when no
  // value stands here: the record stays empty and true). expectedType (a
  // record) or, without it, typeInfo (a plain type) says what the block must
  // be: a subclass of expectedType, or exactly typeInfo's type.
  bool Compile(InputDataStream& stream, const TypeIdentity* typeInfo, RTTIType* expectedType);
  // Writes the values into an object at its attribute base. targetType: the
  // object's record, or null to apply without any check. A record compiled
  // for another class is remapped onto targetType's descriptors by name and
  // value type first.
  bool Apply(void* base, RTTIType* targetType) const;

  bool IsEmpty() const { return ObjectTypeInfo == nullptr && ObjectType == nullptr; }

  const TypeIdentity* ObjectTypeInfo = nullptr;
  RTTIType* ObjectType = nullptr;
  Array<Attribute*> Attributes;
  Array<Any> Values;
  Array<u8> Bytes;
};

// Compares a type identity's name with a text, byte for byte; `stripped`
// (when given) receives the name for messages.
bool MatchTypeName(const TypeIdentity* typeInfo, const char* text, const char** stripped);
