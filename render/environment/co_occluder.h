// CoOccluder: a visibility occluder placed in the level: an oriented box
// (rotation rows and centre as a 4x4 matrix, three half extents) that hides
// the objects behind it, shadow casters behind it, or both.
//
// The renderer that culls with it is not built yet: the component only
// holds the box and the two switches that the culling will read.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

#include "core/types.h"
#include "object/entity/component.h"

class CoOccluder : public Component {
public:
  static constexpr const char* kTypeName = "CoOccluder";
  // "CoOccluder": parent Component, a factory, tag 40 "Entity".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoOccluder();

  // Copies the box: 16 floats (rotation rows, centre) and 3 half extents.
  void SetBox(const f32 matrix[16], const f32 halfExtents[3]);

  f32 OBB[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 HalfExtents[3] = {0, 0, 0};
  u8 ObjectOccluder = 0;
  u8 ShadowOccluder = 0;
};
