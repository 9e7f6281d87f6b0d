// RTTIObject: the root of every reflected class that has a dispatch table,
// and AbstractPrototypeBase, the default parent of prototype types.
//
// A reflected object knows its type record (Type, set by the class's
// factory after construction) and receives messages. Its attribute base,
// from which attribute offsets are measured, is the address of Type: the
// first word after the dispatch pointer.
//
// Declaring a reflected class:
//     class Message : public RTTIObject {
//     public:
//       static constexpr const char* kTypeName = "Message";
//       static RTTIType* GetStaticType() {
//         return StaticTypeRecord<Message>(&RTTIObject::GetStaticType,
//                                          &ClassFactory<Message>,
//                                          &Message::GetAttributes, kMEMTAG_Object);
//       }
//     };
// Without a factory of its own (null) a class uses its parent's.
//
// Ownership: objects are allocated from the engine allocator with their
// class's memory tag and deleted with delete (the class's delete form
// returns the block to the allocator).
// Threads: an object belongs to whoever created it; records are shared.
// Failures: a factory whose allocation fails returns null.
#pragma once

#include <cstddef>
#include <new>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "object/reflection/rtti_type.h"

class InputDataStream;
class Message;
class OutputDataStream;

class RTTIObject {
public:
  static constexpr const char* kTypeName = "RTTIObject";

  RTTIObject() = default;
  virtual ~RTTIObject();

  virtual RTTIType* GetType() const { return Type; }
  // The name of the prototype the object was built from (its type is that
  // prototype's own record), or the empty Name for an object of a plain
  // class. Defined with the prototype table.
  Name GetPrototypeName() const;
  // A message sent to the object; the root ignores it.
  virtual void HandleMessage(Message* message);
  // Data the object keeps outside its attributes, written after its
  // attribute block and read back by ReadExtraData; the root has none.
  virtual void WriteExtraData(OutputDataStream& stream);
  virtual void ReadExtraData(InputDataStream& stream);

  // The root record: "RTTIObject", no parent, no factory, tag 41 "Object".
  static RTTIType* GetStaticType();
  // The root attribute list: empty; every class list starts from it.
  static Array<Attribute*>* GetAttributes();

  void* AttributeBase() { return &Type; }
  const void* AttributeBase() const { return &Type; }
  // The object whose attribute base this is (the inverse of AttributeBase;
  // reflected classes derive from RTTIObject alone, so it starts the
  // object).
  static RTTIObject* FromAttributeBase(void* base) {
    return base != nullptr ? reinterpret_cast<RTTIObject*>(static_cast<char*>(base) - TypeOffset()) : nullptr;
  }

  // Objects live in the engine allocator; a failed allocation gives null.
  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Object); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* block) { MemDelete(block); }
  static void operator delete(void*, void*) {}

  RTTIType* Type = nullptr;

private:
  static size_t TypeOffset();
};

// The factory of a class T: an object of sizeof(T) bytes with T's memory
// tag, default-constructed, its Type set to the record it was asked for
// (which may be a subclass record that inherited this factory).
template <class T>
RTTIObject* ClassFactory(RTTIType* type) {
  void* memory = MemNew(sizeof(T), T::GetStaticType()->MemTag);
  if (memory == nullptr) return nullptr;
  T* object = ::new (memory) T();
  object->Type = type;
  return object;
}

// The default parent of prototype types: "AbstractPrototypeBase", parent
// RTTIObject, no factory, the root's empty attribute list, tag 41.
class AbstractPrototypeBase : public RTTIObject {
public:
  static constexpr const char* kTypeName = "AbstractPrototypeBase";
  static RTTIType* GetStaticType();
};
