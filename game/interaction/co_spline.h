// CoSpline: a path through control points that level data places on an
// entity, held as a cubic Hermite curve (core/math/spline.h).
//
// Writing "ControlPoints" rebuilds the path from the given points; reading
// lists the path's points. With "PointsAreRelative" the points are shifted
// once, by the entity's world position, when a transform joins the entity:
// the path does not follow the entity afterwards.
//
// Record "CoSpline" (parent Component, factory).
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none reported; a point the path cannot append is
// left out (see spline.h).
#pragma once

#include "core/math/spline.h"
#include "object/entity/component.h"

// Lets effect components hand an entity's path to the effect they play
// (SetEffectSplineLookup): installed at start-up.
void InstallEffectSplineLookup();

class CoSpline : public Component {
public:
  static constexpr const char* kTypeName = "CoSpline";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoSpline() { Type = GetStaticType(); }

  void OnPeerAdded(Component* peer) override;

  Array<vec3> GetControlPoints() const;
  void SetControlPoints(const Array<vec3>& points);

  const Spline& GetPath() const { return m_path; }

  bool PointsAreRelative = false;

private:
  void Rebuild(const Array<vec3>& points, const vec3& shift);

  Spline m_path;
};
