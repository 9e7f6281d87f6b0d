// Test fixtures define prototypes of their own; at tear-down each gives up
// the type it registered and its reference.
#pragma once

#include "core/containers/array.h"
#include "object/prototype/rtti_prototype.h"

inline void ReleaseDefinedPrototypes(const Array<RTTIPrototype*>& defined) {
  for (RTTIPrototype* prototype : defined) {
    if (prototype->OwnType != nullptr) UnregisterPrototypeType(prototype);
    prototype->Release();
  }
}
