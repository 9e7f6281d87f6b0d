// CoTeleportVolume: a player trigger that moves the player to the locator
// entity named LocatorName when the player walks in. Without cutscenes the
// move is immediate (every entering player, in order), hidden by a screen
// fade; with an enter or emerge cutscene the volume turns the player to its
// own heading (keeping the player's pitch and roll), plays the enter
// cutscene, moves the player and plays the emerge cutscene.
//
// Only players with a CoControllerWispPlayer and a transform without a
// parent are moved (a rider carried by a vehicle is not). The locator is
// the first live entity of that name in any world; without one nothing
// happens on entry, and a sequence under way waits for it. The move is the
// player controller's Teleport with a 0.3 s fade delay: the screen is black
// at the move and clears at 0.8 per second after at least 0.3 s.
//
// Record "CoTeleportVolume" (parent "CoPlayerTrigger", a factory) with the
// attributes LocatorName, EmergeCutscene, EnterCutscene; states
// "CoTeleportVolume::BaseState" (no factory), "::Idle", "::PlayIntro",
// "::PlayOuttro".
//
// Ownership: the entity owns the component; the teleported player is a
// counted reference. Threads: the thread that steps the worlds. Failures:
// a player that has gone ends the sequence (back to Idle).
#pragma once

#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "game/interaction/co_player_trigger.h"
#include "object/entity/entity_ref.h"

struct Cutscene;

class CoTeleportVolume : public CoPlayerTrigger {
public:
  static constexpr const char* kTypeName = "CoTeleportVolume";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  // The fade delay of every move.
  static constexpr f32 kFadeDelay = 0.3f;

  class BaseState;
  class Idle;
  class PlayIntro;
  class PlayOuttro;

  CoTeleportVolume();
  ~CoTeleportVolume() override;

  void OnAttached() override;
  void NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) override;
  // Queues a PlayCutsceneAction of the cutscene at the teleported player's
  // place on the current state.
  virtual void PlayCutscene(RsRef<Cutscene> cutscene);

  // The live entity named LocatorName with a transform, or null.
  Entity* FindLocator();
  // Moves the entity to the locator; false when either is missing.
  bool TeleportToLocator(Entity* entity, Entity* locator);
  Entity* GetTeleportedEntity() { return m_teleported.Get(); }
  const char* GetStateName() const;

  Name LocatorName;
  RsRef<Cutscene> EnterCutscene;
  RsRef<Cutscene> EmergeCutscene;

private:
  EntityRef m_teleported;
};
