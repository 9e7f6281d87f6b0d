// CoIncluder: a region the level marks to be drawn. While the worlds being
// rendered hold at least one includer, only objects (and lights) whose
// bounds meet the box of some includer are drawn; without any, nothing is
// restricted.
//
// The box (`OBB`: rotation rows and centre as a 4x4 matrix relative to the
// entity, half extents) starts as a unit cube centred on the entity.
// `Active` is kept for scripts; the frame's gathering does not consult it.
//
// While attached it is registered with the includer registry (the scene
// graph installs itself; without one nothing is registered).
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

#include "core/math/bounds.h"
#include "core/types.h"
#include "object/entity/component.h"

class CoIncluder;

class IncluderRegistry {
public:
  virtual ~IncluderRegistry() = default;
  virtual void AddIncluder(CoIncluder* includer) = 0;
  virtual void RemoveIncluder(CoIncluder* includer) = 0;
};
void SetIncluderRegistry(IncluderRegistry* registry);

class CoIncluder : public Component {
public:
  static constexpr const char* kTypeName = "CoIncluder";
  // "CoIncluder": parent Component, a factory, tag 40 "Entity"; attributes
  // "OBB" and "Active".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoIncluder();
  void OnAttached() override;
  void OnDetached() override;

  // The box in the world: the entity's world matrix applied after the
  // box's own, as an axis-aligned box.
  Box3 WorldBox(const mat4& entityWorld) const;

  OrientedBox3 OBB;
  bool Active = true;
};
