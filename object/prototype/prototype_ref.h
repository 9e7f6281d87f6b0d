// PrototypeRef: a counted reference to a prototype, the value of attributes
// that name one (spawners, battle data, accessories).
//
// It holds one reference on its prototype (null for none). Copying adds a
// reference; storing a new prototype adds its reference before the old one
// is released, so assigning a reference to itself keeps the prototype
// alive; destruction releases. The last release destroys the prototype.
//
// Threads: counts are interlocked; the prototype itself is used on the
// thread that builds objects.
#pragma once

#include <type_traits>
#include <utility>

#include "object/reflection/type_identity.h"

class RTTIPrototype;

class PrototypeRef {
public:
  PrototypeRef() = default;
  // Adds a reference to the prototype (none for null).
  explicit PrototypeRef(RTTIPrototype* prototype);
  PrototypeRef(const PrototypeRef& other) : PrototypeRef(other.m_prototype) {}
  PrototypeRef(PrototypeRef&& other) noexcept : m_prototype(std::exchange(other.m_prototype, nullptr)) {}
  PrototypeRef& operator=(const PrototypeRef& other) {
    Set(other.m_prototype);
    return *this;
  }
  PrototypeRef& operator=(PrototypeRef&& other) noexcept;
  ~PrototypeRef() { Reset(); }

  // Takes over a reference the caller already holds.
  static PrototypeRef Adopt(RTTIPrototype* prototype) {
    PrototypeRef ref;
    ref.m_prototype = prototype;
    return ref;
  }

  // Adds a reference to the new prototype, then releases the old one.
  void Set(RTTIPrototype* prototype);
  void Reset();
  RTTIPrototype* Get() const { return m_prototype; }
  // The held pointer itself, for readers that release and replace it.
  RTTIPrototype*& Slot() { return m_prototype; }

  bool operator==(const PrototypeRef& o) const { return m_prototype == o.m_prototype; }
  bool operator!=(const PrototypeRef& o) const { return m_prototype != o.m_prototype; }

private:
  RTTIPrototype* m_prototype = nullptr;
};

KW_TYPE_NAME(PrototypeRef, "PrototypeRef");

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<PrototypeRef> : std::true_type {};
