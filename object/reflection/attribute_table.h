// Small helpers for class attribute tables: Described and Defaulted set the
// description or the default of a freshly added descriptor and hand it
// back, so that they nest around the Add call:
//   Described(Defaulted(AddReferenceAttribute<f32>(list, offset, "Speed"), 1.0f), "How fast.");
// A null descriptor passes through untouched.
//
// Ownership, threads and failures: as attribute.h (tables run once, at
// type registration).
#pragma once

#include "object/reflection/any.h"
#include "object/reflection/attribute.h"

inline Attribute* Described(Attribute* attribute, const char* text) {
  if (attribute != nullptr) attribute->SetDescription(text);
  return attribute;
}

template <class T>
Attribute* Defaulted(Attribute* attribute, T value) {
  if (attribute != nullptr) attribute->Default = Any::From<T>(value);
  return attribute;
}
