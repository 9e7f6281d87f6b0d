// AddMungeAttribute: one attribute of a munge-parameter record with its
// default value, as the render resource types declare them.
#pragma once

#include "core/memory/memory.h"
#include "object/reflection/typed_attribute.h"

template <class T>
Attribute* AddMungeAttribute(Array<Attribute*>& list, s32 offset, const char* name, const T& value) {
  Attribute* made = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
  if (made != nullptr) made->Default = Any::From<T>(value);
  return made;
}
