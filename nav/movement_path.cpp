#include "nav/movement_path.h"

namespace {

f32 FlatDistanceSquared(const vec3& a, const vec3& b) {
  const f32 dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

}  // namespace

SpecificPath::SpecificPath(CoNavigation* owner, const Array<vec3>& points) : MovementPath(owner) {
  m_points.Assign(points);
}

void SpecificPath::UpdateProgress(const vec3& position) {
  while (m_current + 1 < m_points.Count() &&
         FlatDistanceSquared(m_points[m_current], position) <= kPointReach * kPointReach)
    ++m_current;
}

bool SpecificPath::GetSteeringPoint(vec3& out) const {
  if (m_points.IsEmpty()) return false;
  out = m_points[m_current];
  return true;
}

bool SpecificPath::GetEndPoint(vec3& out) const {
  if (m_points.IsEmpty()) return false;
  out = m_points[m_points.Count() - 1];
  return true;
}
