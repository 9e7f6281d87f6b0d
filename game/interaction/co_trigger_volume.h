// CoTriggerVolume: a region of the world that notices the entities inside
// it. Its shape is a box of half extents around its entity's position,
// axis-aligned in the volume entity's space.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: an entity or volume without a transform is never
// inside.
#pragma once

#include "core/math/vector.h"
#include "object/entity/component.h"

class CoTriggerVolume : public Component {
public:
  static constexpr const char* kTypeName = "CoTriggerVolume";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoTriggerVolume();

  bool IsInside(Entity* entity);
  // Whether the world position lies in the box (false without a transform).
  bool ContainsPoint(const vec3& position);

  vec3 HalfExtents{1.0f, 1.0f, 1.0f};
};
