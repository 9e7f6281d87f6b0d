// Any: the engine's type-erased value. A counted pointer to a holder that
// keeps one value of some type together with that type's identity.
//
// Attribute descriptors keep their defaults and limits in Anys, ToAny and
// ReadValue produce them, compiled attribute records keep their counted
// parts (names, nested records) in a list of them, and overrides and script
// bindings pass attribute values around in them.
//
// Ownership: copying an Any shares its holder and adds a reference;
// destroying it releases one; the last release runs the held value's
// destructor once and frees the holder. A holder's value is filled by its
// creator and not changed afterwards.
//
// Type questions (Is<T>) are answered by exact identity, then, for a held
// pointer, by the identity of the pointer to const, then by the type
// records: a held reflected value or pointer answers for its class and
// every ancestor. Plain types match only themselves (int is not unsigned
// int).
//
// Threads: reference counts change with atomic operations, so Anys sharing
// a holder may be copied and released on different threads.
//
// Failures: a holder that cannot be allocated gives the empty Any (the
// out-of-memory handler ran).
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

class CompiledAttributes;
class Name;
class RTTIType;
class String;

class Any {
public:
  class _Holder {
  public:
    virtual ~_Holder() = default;
    // The held value's address; for a held pointer, the pointer itself.
    virtual void* ValuePointer() = 0;

    void AddRef() { RefCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one destroys the holder.
    void Release();

    static void* operator new(size_t size, u32 tag) noexcept { return MemNew(size, tag); }
    static void operator delete(void* block) { MemDelete(block); }
    static void operator delete(void* block, u32) { MemDelete(block); }

    std::atomic<s32> RefCount{1};
    const TypeIdentity* TypeInfo = nullptr;
    // For a held X*: the identity of const X*; null otherwise.
    const TypeIdentity* ConstTypeInfo = nullptr;
    // The record registered under TypeInfo when the holder was made, or null.
    RTTIType* Type = nullptr;
    bool IsPointer = false;

  protected:
    _Holder(const TypeIdentity* typeInfo, const TypeIdentity* constTypeInfo, bool isPointer);
  };

  template <class T>
  class _TypedHolder final : public _Holder {
  public:
    _TypedHolder()
        : _Holder(TypeIdentityOf<T>(), ConstIdentity(), std::is_pointer_v<T>), Value() {}
    void* ValuePointer() override {
      if constexpr (std::is_pointer_v<T>)
        return const_cast<void*>(static_cast<const void*>(Value));
      else
        return &Value;
    }
    alignas(std::is_pointer_v<T> ? alignof(T) : 16) T Value;

  private:
    static const TypeIdentity* ConstIdentity() {
      if constexpr (std::is_pointer_v<T> && std::is_class_v<std::remove_pointer_t<T>>)
        return TypeIdentityOf<const std::remove_cv_t<std::remove_pointer_t<T>>*>();
      else if constexpr (std::is_pointer_v<T>)
        return TypeIdentityOf<T>();
      else
        return nullptr;
    }
  };

  Any() = default;
  Any(const Any& other) : m_holder(other.m_holder) {
    if (m_holder != nullptr) m_holder->AddRef();
  }
  Any(Any&& other) noexcept : m_holder(other.m_holder) { other.m_holder = nullptr; }
  Any& operator=(const Any& other) {
    Assign(*this, other);
    return *this;
  }
  Any& operator=(Any&& other) noexcept {
    if (this != &other) {
      _Holder* old = m_holder;
      m_holder = other.m_holder;
      other.m_holder = nullptr;
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  ~Any() {
    if (m_holder != nullptr) m_holder->Release();
  }

  // Takes over the creation reference of a holder (null gives the empty Any).
  static Any Adopt(_Holder* holder) {
    Any any;
    any.m_holder = holder;
    return any;
  }
  // target shares source's holder: a reference is added to source's holder
  // before target's old one is released, so assigning an Any to itself
  // keeps its holder and its count.
  static void Assign(Any& target, const Any& source);
  // Drops the holder; the Any becomes empty.
  void Reset();

  // A new holder of T with a default value and one reference, for readers
  // that fill the value in place; null when it could not be allocated.
  template <class T>
  static _TypedHolder<T>* NewHolder(u32 tag = kMEMTAG_Object) {
    return new (tag) _TypedHolder<T>();
  }
  // A holder with a copy of value.
  template <class T>
  static Any From(const T& value, u32 tag = kMEMTAG_Object) {
    _TypedHolder<T>* holder = NewHolder<T>(tag);
    if (holder != nullptr) holder->Value = value;
    return Adopt(holder);
  }
  // The one factory of holders for compiled nested values: a holder (tag
  // Object, one reference) of an empty CompiledAttributes is placed in
  // `slot` and `value` points at the held record, which the caller then
  // compiles into. When the holder cannot be allocated the out-of-memory
  // handler has run, `slot` is left empty and `value` is null. A holder the
  // slot held before is released.
  static Any& NewCompiledAttributesHolder(Any& slot, CompiledAttributes*& value);

  static Any FromUInt(u32 value, u32 tag);
  static Any FromBool(bool value, u32 tag);
  static Any FromFloat(f32 value, u32 tag);
  static Any FromName(const Name& name);
  static Any FromString(const String& text);

  bool IsEmpty() const { return m_holder == nullptr; }
  _Holder* GetHolder() const { return m_holder; }
  const TypeIdentity* GetTypeInfo() const { return m_holder ? m_holder->TypeInfo : nullptr; }
  // Null for the empty Any; the held object for a held pointer; otherwise
  // the address of the held value.
  void* GetValuePointer() const { return m_holder ? m_holder->ValuePointer() : nullptr; }

  template <class T>
  bool Is() const {
    if (m_holder == nullptr) return false;
    const TypeIdentity* identity = TypeIdentityOf<T>();
    if (m_holder->TypeInfo == identity) return true;
    if (m_holder->IsPointer && m_holder->ConstTypeInfo == identity) return true;
    if (m_holder->Type != nullptr) return IsDerivedFrom(identity);
    return false;
  }
  // True when a record on the chain from the holder's record carries the
  // identity as its own or as its pointer identity.
  bool IsDerivedFrom(const TypeIdentity* identity) const;

  // The held value when the holder's type is exactly T, else null.
  template <class T>
  const T* GetExact() const {
    if (m_holder == nullptr || m_holder->TypeInfo != TypeIdentityOf<T>()) return nullptr;
    return &static_cast<_TypedHolder<T>*>(m_holder)->Value;
  }

private:
  _Holder* m_holder = nullptr;
};

template <>
struct IsRelocatable<Any> : std::true_type {};
