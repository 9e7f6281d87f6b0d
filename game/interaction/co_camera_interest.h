// CoCameraInterest: a sphere around a point of interest within which the
// player's camera narrows its view: full strength inside InnerRadius,
// fading out towards OuterRadius along a curve of power CurvePower. The
// player controller reads every interest of the game world each tick.
//
// Record "CoCameraInterest" (parent Component, factory) with the
// attributes "PositionOffset" (added to the owner's world position, not
// rotated), "InnerRadius", "OuterRadius", "FieldOfView" (degrees) and
// "CurvePower".
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

#include "core/math/vector.h"
#include "object/entity/component.h"

class CoCameraInterest : public Component {
public:
  static constexpr const char* kTypeName = "CoCameraInterest";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoCameraInterest() { Type = GetStaticType(); }

  vec3 PositionOffset{0.0f, 0.0f, 0.0f};
  f32 InnerRadius = 1.5f;
  f32 OuterRadius = 9.0f;
  f32 FieldOfView = 10.0f;
  f32 CurvePower = 2.0f;
};
