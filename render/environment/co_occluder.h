// CoOccluder: a visibility occluder placed in the level: an oriented box
// (rotation rows and centre as a 4x4 matrix, three half extents) that hides
// the objects behind it, shadow casters behind it, or both.
//
// While attached it is registered with the occluder registry (the scene
// graph, which picks the occluders of each frame's views: object occluders
// for the camera's view, shadow occluders for the shadow view).
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

#include "core/types.h"
#include "object/entity/component.h"

class CoOccluder;

// Where occluders go while attached: the scene graph installs itself (it
// lies above this layer); without one nothing is registered.
class OccluderRegistry {
public:
  virtual ~OccluderRegistry() = default;
  virtual void AddOccluder(CoOccluder* occluder) = 0;
  virtual void RemoveOccluder(CoOccluder* occluder) = 0;
};
void SetOccluderRegistry(OccluderRegistry* registry);

class CoOccluder : public Component {
public:
  static constexpr const char* kTypeName = "CoOccluder";
  // "CoOccluder": parent Component, a factory, tag 40 "Entity".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoOccluder();
  void OnAttached() override;
  void OnDetached() override;

  // Copies the box: 16 floats (rotation rows, centre) and 3 half extents.
  void SetBox(const f32 matrix[16], const f32 halfExtents[3]);

  f32 OBB[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 HalfExtents[3] = {0, 0, 0};
  u8 ObjectOccluder = 0;
  u8 ShadowOccluder = 0;
};
