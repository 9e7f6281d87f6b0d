// CoOccluder: a visibility occluder placed in the level: an oriented box
// (`OBB`: rotation rows and centre as a 4x4 matrix relative to the entity,
// then the half extents; a unit cube centred on the entity to start with)
// that hides the objects behind it from the camera (`ObjectOccluder`, on
// by default), the shadow casters behind it from the sun
// (`ShadowOccluder`, off by default), or both. One with neither flag set
// hides in both views.
//
// While attached it is registered with the occluder registry (the scene
// graph, which picks the occluders of each frame's views: object occluders
// for the camera's view, shadow occluders for the shadow view).
// Detaching takes the first entry of it off the list; the others keep
// their order.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

#include "core/math/bounds.h"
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
  // "CoOccluder": parent Component, a factory, tag 40 "Entity"; attributes
  // "OBB", "ObjectOccluder" and "ShadowOccluder" (the flags with their
  // descriptions and default holders).
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoOccluder();
  void OnAttached() override;
  void OnDetached() override;

  // Copies the box: 16 floats (rotation rows, centre) and 3 half extents.
  void SetBox(const f32 matrix[16], const f32 halfExtents[3]);

  OrientedBox3 OBB;
  bool ObjectOccluder = true;
  bool ShadowOccluder = false;
};
