/*
 * Implements the counted sharing behind Any and the walk up the type records that answers whether
 * a held value belongs to a class.
 */
#include "object/reflection/any.h"

#include "core/text/name.h"
#include "core/text/string.h"
#include "object/reflection/rtti_type.h"

Any::_Holder::_Holder(const TypeIdentity* typeInfo, const TypeIdentity* constTypeInfo,
                      bool isPointer)
    : TypeInfo(typeInfo),
      ConstTypeInfo(constTypeInfo),
      // Records are registered under their pointer identity too, so a held
      // X* finds X's record here.
      Type(RTTIType::FindByIdentity(typeInfo)),
      IsPointer(isPointer) {}

void Any::_Holder::Release() {
  if (RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void Any::Assign(Any& target, const Any& source) {
  _Holder* incoming = source.m_holder;
  if (incoming != nullptr) incoming->AddRef();
  _Holder* old = target.m_holder;
  // The old holder goes last, when target already has its final value, so a destructor run by that
  // release does not find target pointing at a dying holder.
  target.m_holder = incoming;
  if (old != nullptr) old->Release();
}

void Any::Reset() {
  _Holder* old = m_holder;
  // Emptied before the release for the same reason.
  m_holder = nullptr;
  if (old != nullptr) old->Release();
}

bool Any::IsDerivedFrom(const TypeIdentity* identity) const {
  if (m_holder == nullptr) return false;
  // For a held pointer to a class whose parent is B, the second step matches B's identity or that
  // of a pointer to B. A holder without a record ends at once with false.
  for (const RTTIType* type = m_holder->Type; type != nullptr; type = type->Parent) {
    if (type->PointerTypeInfo == identity || type->TypeInfo == identity) return true;
  }
  return false;
}

Any Any::FromUInt(u32 value, u32 tag) { return From<u32>(value, tag); }
Any Any::FromBool(bool value, u32 tag) { return From<bool>(value, tag); }
Any Any::FromFloat(f32 value, u32 tag) { return From<f32>(value, tag); }
Any Any::FromName(const Name& name) { return From<Name>(name, kMEMTAG_Object); }
Any Any::FromString(const String& text) { return From<String>(text, kMEMTAG_Object); }
