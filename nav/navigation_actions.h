// The movement action a controller state queues: PathToEntityAction walks
// the owner to a target entity through its CoNavigation and succeeds on
// arrival (fails when the target goes or the owner has no navigation).
//
// PathToEntityAction keeps the path parameters it is given; the first is
// the arrival distance, at least half a unit (an arrival distance of zero
// would never be reached by a walking character), handed to the
// navigation as its arrival tolerance (the success tolerance derived from
// it). The others are kept for a path search.
//
// Ownership, threads, failures: as Action; it holds only references.
#pragma once

#include "core/math/vector.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class CoNavigation;
class Entity;

class PathToEntityAction : public Action {
public:
  static constexpr const char* kTypeName = "PathToEntityAction";
  static RTTIType* GetStaticType();
  static constexpr f32 kMinimumArrival = 0.5f;

  PathToEntityAction(f32 arriveDistance, f32 repathDistance, f32 third, bool flag, Entity* target);

  void Start() override;
  void Stop() override;
  s32 OnChildrenDone(f32 dt) override;

  Entity* GetTarget() { return m_target.Get(); }

private:
  CoNavigation* Navigation() const;

  f32 m_arriveDistance;
  f32 m_repathDistance;
  f32 m_third;
  bool m_flag;
  EntityRef m_target;
};
