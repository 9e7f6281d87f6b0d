// CoNavigation: moves its entity to a target, an entity (with an offset)
// or the points of a list in turn, and tells the entity when the move ends
// (OnMoveCompletedMessage). The entity's current target is none while the
// navigation is inactive, else the second target reference when it
// resolves, else the first.
//
// This form walks straight at the target, with no path search: every
// update it hands the owner's mover (installed by the character code, see
// NavigationMover) the horizontal direction to the target, and it arrives
// within the move's distance (the first of the two an entity move is given;
// 0.5 units for each point of a list). A target entity that has gone ends
// the move with OnMoveFailedMessage. It steps on the world thread in the
// world's fixed order, so lockstep peers move alike.
//
// Record "CoNavigation" (parent Component, factory); entities cache it in
// their navigation slot and the world keeps it in its navigation list.
//
// Ownership: the entity owns the component; the target references are
// counted. Threads: the thread that steps the worlds. Failures: without a
// mover or a transform nothing moves; the move stays active.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"

// What makes a character walk: installed by the character code, which owns
// the locomotion the navigation drives.
class NavigationMover {
public:
  virtual ~NavigationMover() = default;
  // Walk along the horizontal direction (unit length) this tick; the zero
  // vector stops.
  virtual void Move(Entity* entity, const vec3& direction) = 0;
};
void SetNavigationMover(NavigationMover* mover);

// The entity's world position; false for a null entity or one without a
// transform.
bool PositionOf(Entity* entity, vec3& out);
NavigationMover* GetNavigationMover();

class CoNavigation : public Component {
public:
  static constexpr const char* kTypeName = "CoNavigation";
  static constexpr EntitySlot kEntitySlot = kSLOT_Navigation;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  // Within this of a point of a followed list, the next point is taken.
  static constexpr f32 kPointArrival = 0.5f;

  CoNavigation() { Type = GetStaticType(); }

  void Update(f32 dt) override;

  // Ends the move without a message; the owner stops.
  void Stop();
  // Walks to the entity's position plus the offset; arrives within
  // `arriveDistance`. `repathDistance` is kept for a path search.
  void MoveToEntity(Entity* target, const vec3& offset, f32 arriveDistance, f32 repathDistance);
  // Walks through the points in order (fewer than one: nothing happens).
  void FollowPoints(const Array<vec3>& points);

  bool IsActive() const { return m_active; }
  Entity* GetCurrentTargetEntity();
  u32 GetPointIndex() const { return m_pointIndex; }
  u32 GetPointCount() const { return m_points.Count(); }

private:
  void Finish(bool arrived);

  bool m_active = false;
  EntityRef m_target;
  EntityRef m_secondTarget;
  vec3 m_offset{0, 0, 0};
  f32 m_arriveDistance = 0.0f;
  f32 m_repathDistance = 0.0f;
  Array<vec3> m_points{kMEMTAG_Gameplay};
  u32 m_pointIndex = 0;
};
