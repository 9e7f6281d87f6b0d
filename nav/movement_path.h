// MovementPath: the path an agent's navigation follows; SpecificPath: one
// made from a list of points given up front (the navigation's
// follow-specific-path state builds it).
//
// This form keeps the points as they are, without a smoothing curve:
// UpdateProgress takes the next point once the agent is within
// kPointReach of the current one, and the path's followers steer at the
// current point until the last one.
//
// Ownership: whoever creates a path deletes it (the state or action that
// built it); the owner navigation only points at the one it follows.
// Threads: the thread that steps the worlds; a movement task only reads.
// Failures: a path without points has no end point (GetEndPoint false).
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/memory/memory.h"
#include "core/types.h"

class CoNavigation;

class MovementPath {
public:
  virtual ~MovementPath() = default;
  // The agent stands at `position`: progress along the path is updated.
  virtual void UpdateProgress(const vec3& position) = 0;
  // The point to steer at now; false when the path has none.
  virtual bool GetSteeringPoint(vec3& out) const = 0;
  // The path's last point; false when it has none.
  virtual bool GetEndPoint(vec3& out) const = 0;

  CoNavigation* GetOwner() const { return m_owner; }

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Navigation); }
  static void operator delete(void* block) { MemDelete(block); }

protected:
  explicit MovementPath(CoNavigation* owner) : m_owner(owner) {}

private:
  CoNavigation* m_owner;
};

class SpecificPath : public MovementPath {
public:
  // Within this (horizontally) of a point, the next one is taken.
  static constexpr f32 kPointReach = 0.5f;

  SpecificPath(CoNavigation* owner, const Array<vec3>& points);

  void UpdateProgress(const vec3& position) override;
  bool GetSteeringPoint(vec3& out) const override;
  bool GetEndPoint(vec3& out) const override;

  u32 GetPointCount() const { return m_points.Count(); }
  u32 GetCurrentIndex() const { return m_current; }
  const vec3& GetPoint(u32 i) const { return m_points[i]; }

private:
  Array<vec3> m_points{kMEMTAG_Navigation};
  u32 m_current = 0;
};
