// CompanionGait: the sample round's locomotion of the companion
// ("CorrumCompanion"), built from the animation nodes character
// locomotion will use: a motion node over Vessa's Walk, Jog and Run cycles
// whose speed rises and falls over the run, a foot IK node on his two legs
// (probing the tile ground through the game world's physics) and a look-at
// of his head toward the player. It counts each leg's footfalls and keeps
// where the foot came down last.
//
// The leg descriptions are the companion's (kCompanionLegs, the text form
// of a LegSetup array) until his prototype carries the locomotion
// component that holds them.
//
// Threads: the main thread, between the world's steps. Ownership: the
// nodes belong to the companion's blend stack once added; the gait keeps
// pointers to them while the companion lives (an entity reference tells).
// Failures: without the companion, his skeleton or a clip, nothing is
// added and the report says so.
#pragma once

#include <string>

#include "core/types.h"
#include "object/entity/entity_ref.h"

class BlendNode_FootIK;
class BlendNode_LookAt;
class BlendNode_Motion;
class Entity;

class CompanionGait {
public:
  // The companion's legs on Vessa's rig.
  static const char* const kCompanionLegs;

  // Adds the nodes to the companion's blend stack; false when it cannot.
  bool Start(Entity* companion);
  // Once per frame: the speed of this moment of the run, the head's target
  // (the player's head) and the footfalls since the last call.
  void Update(Entity* player);
  // ", footfalls LeftFoot n at (x, y, z), RightFoot m at (...)", or "" when
  // the gait did not start.
  std::string Report() const;
  void Stop();

private:
  bool Alive() const;

  mutable EntityRef m_companion;  // Get clears a stale reference
  BlendNode_Motion* m_motion = nullptr;
  BlendNode_FootIK* m_feet = nullptr;
  BlendNode_LookAt* m_look = nullptr;
  u32 m_frames = 0;
  u32 m_footfalls[2] = {0, 0};
};
