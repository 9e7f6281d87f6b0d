/*
 * Swaps counted references in one pointer, releasing the old prototype only after the member has
 * changed.
 */
#include "object/prototype/prototype_ref.h"

#include "object/prototype/rtti_prototype.h"

PrototypeRef::PrototypeRef(RTTIPrototype* prototype) : m_prototype(prototype) {
  if (m_prototype != nullptr) m_prototype->AddRef();
}

PrototypeRef& PrototypeRef::operator=(PrototypeRef&& other) noexcept {
  // Without this test a self-move would null the member and release its own reference.
  if (this != &other) {
    RTTIPrototype* old = m_prototype;
    m_prototype = std::exchange(other.m_prototype, nullptr);
    if (old != nullptr) old->Release();
  }
  return *this;
}

void PrototypeRef::Set(RTTIPrototype* prototype) {
  if (prototype != nullptr) prototype->AddRef();
  RTTIPrototype* old = m_prototype;
  m_prototype = prototype;
  if (old != nullptr) old->Release();
}

void PrototypeRef::Reset() {
  RTTIPrototype* old = m_prototype;
  // A second call, or the destructor, then releases nothing.
  m_prototype = nullptr;
  if (old != nullptr) old->Release();
}
