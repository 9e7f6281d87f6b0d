// CompanionGait: the sample round's driver of the companion
// ("CorrumCompanion"). His CoLocomotionCharacter walks him by his clips'
// root motion; the gait hands it, every frame, a move input along his
// facing whose speed rises and falls over the run and a head-look request
// at the player. His locomotion's foot IK counts each leg's footfalls and
// keeps where the foot came down last; the gait reports them.
//
// Threads: the main thread, between the world's steps. Ownership: the
// gait holds an entity reference to the companion only. Failures: without
// the companion or his locomotion nothing is driven and the report is
// empty.
#pragma once

#include <string>

#include "core/types.h"
#include "object/entity/entity_ref.h"

class CoLocomotionCharacter;
class Entity;

class CompanionGait {
public:
  // Starts driving the companion's locomotion; false when it cannot.
  bool Start(Entity* companion);
  // Once per frame: the speed of this moment of the run and the head's
  // target (the player).
  void Update(Entity* player);
  // ", footfalls LeftFoot n at (x, y, z), RightFoot m at (...)", or "" when
  // the gait did not start or his feet have no IK.
  std::string Report() const;
  void Stop();

private:
  CoLocomotionCharacter* Locomotion() const;

  mutable EntityRef m_companion;  // Get clears a stale reference
  u32 m_frames = 0;
  s32 m_lookSlot = -1;
};
