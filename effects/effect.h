// Effect: the resource type of authored effects ("Effect", extension
// "Effct"), which clips, weather and impact tables name through
// RsRef<Effect> (effects/effect_ref.h). Effects carry no events yet: an
// effect resource is an empty record, read from and written as the text
// "Effect{}", so that references to it resolve to a packed row and playing
// one starts an instance the manager records.
//
// Ownership: loaded effects belong to the resource system. Threads: the
// resource system's. Failures: an allocation that fails leaves the slot
// empty.
#pragma once

#include "core/containers/array.h"
#include "effects/effect_ref.h"

class Attribute;

class Effect {
public:
  static constexpr const char* kTypeName = "Effect";
  static Array<Attribute*>* GetAttributes();
};

// Registers the resource type; a second call does nothing.
void RegisterEffectType();
