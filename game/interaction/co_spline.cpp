/*
 * Keeps a component's curve in step with its control points and lets effects look that curve up.
 * The attribute setter and the one-time shift in OnPeerAdded both go through Rebuild, which starts
 * m_path afresh. After a shift, reading ControlPoints gives the shifted positions, not the ones
 * that were set.
 */
#include "game/interaction/co_spline.h"

#include "effects/co_effect.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"

namespace {

const Spline* PathOfSplineComponent(Component* component) {
  return component != nullptr && IsA(component->GetType(), CoSpline::GetStaticType())
             ? &static_cast<CoSpline*>(component)->GetPath()
             : nullptr;
}

}  // namespace

void InstallEffectSplineLookup() { SetEffectSplineLookup(&PathOfSplineComponent); }

RTTIType* CoSpline::GetStaticType() {
  return StaticTypeRecord<CoSpline>(&Component::GetStaticType, &ClassFactory<CoSpline>, &CoSpline::GetAttributes,
                                    kMEMTAG_Gameplay);
}

Array<Attribute*>* CoSpline::GetAttributes() {
  return ClassAttributeList<CoSpline, Component>([](Array<Attribute*>& list) {
    using C = CoSpline;
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<vec3>, C>("ControlPoints", &C::GetControlPoints,
                                                                                  &C::SetControlPoints));
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(CoSpline, PointsAreRelative), "PointsAreRelative");
  });
}

Array<vec3> CoSpline::GetControlPoints() const {
  Array<vec3> out(kMEMTAG_Gameplay);
  for (const SplinePoint& point : m_path.Points()) out.PushBack(point.position);
  return out;
}

void CoSpline::SetControlPoints(const Array<vec3>& points) { Rebuild(points, vec3(0, 0, 0)); }

// The point count is read back after each append, so the segment numbers stay right even when a
// point was left out. With a third point, last is 2: segment 1 is built, then segment 0 again.
void CoSpline::Rebuild(const Array<vec3>& points, const vec3& shift) {
  m_path.Clear();
  for (const vec3& point : points) {
    m_path.AddPoint(point + shift);
    const s32 last = s32(m_path.Points().Count()) - 1;
    // Segment i runs from point i to i + 1: the newest point closes the
    // segment before it, and that one's neighbour needs new tangents too.
    if (last >= 1) m_path.RebuildSegment(last - 1);
    if (last >= 2) m_path.RebuildSegment(last - 2);
  }
}

void CoSpline::OnPeerAdded(Component* peer) {
  Component::OnPeerAdded(peer);
  // PointsAreRelative has to be set by now: setting it later does not shift points for a transform
  // that has already joined.
  if (peer == nullptr || !PointsAreRelative || !IsA(peer->GetType(), CoTransform::GetStaticType())) return;
  // Rebuild clears m_path before it reads its input, so it must work from a copy.
  const Array<vec3> points = GetControlPoints();
  Rebuild(points, static_cast<CoTransform*>(peer)->GetWorldPosition());
}
