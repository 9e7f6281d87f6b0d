// CoPlayerCelebration: the player's celebration (the little show after a
// level-up and similar moments). A celebration has a kind (1 = level up);
// one that cannot play now waits in the pending list.
//
// A celebration can start only when no cutscene plays, no battle runs and
// nobody is interacting with the player through it. Starting one counts it
// and remembers its kind; the animation and effects belong to the
// interaction code that will drive it, so a celebration ends as it starts:
// the next update sends CelebrationDoneMessage (carrying celebrationId and
// the owner) to the owner entity and clears the id.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none reported.
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"

class CoPlayerCelebration : public Component {
public:
  static constexpr const char* kTypeName = "CoPlayerCelebration";
  static constexpr s32 kKindLevelUp = 1;
  static constexpr s32 kKindZuzirez = 2;
  static RTTIType* GetStaticType();

  CoPlayerCelebration();

  // No cutscene, no battle, no current interactor.
  bool CanCelebrateNow();
  // Starts the celebration of `celebrationKind` at once.
  void Start();
  // Makes `kind` the celebration to play: started now when it can be,
  // else kept pending.
  void Request(s32 kind);
  // Sends the done message of a celebration that ended.
  void Update(f32 dt) override;

  // The kind of the celebration to play (or playing).
  s32 celebrationKind = 0;
  // Kinds waiting for a moment they can play in, oldest first.
  Array<s32> pending{kMEMTAG_Container};
  // Whoever interacts with the player through this celebration, if anyone.
  EntityRef interactor;
  // How many celebrations started, and the kind of the last one.
  u32 startCount = 0;
  s32 lastStartedKind = 0;
  // Carried by the next CelebrationDoneMessage.
  Name celebrationId;
  // Set when a celebration stops; the next update sends the message.
  bool donePending = false;
};
