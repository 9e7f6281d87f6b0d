// CoPlayerCelebration: the player's short celebrations: getting an item
// (kind 0), a level-up (1) and the fanfare of a new costume (2). Each turns
// the player to face the camera on the horizontal plane, plays its
// animation on the cinematic layer and its effect on the player, and ends
// with CelebrationDoneMessage to the player's own entity on the update
// after it stopped (carrying the celebration id, which is emptied after
// every message).
//
// The component is an interaction whose interactor is its own entity, so
// the player's controller treats a celebration as any other interaction.
// A request plays at once only when no cutscene plays, no battle runs or is
// requested and the player is in no interaction; otherwise it waits, and
// waiting kinds play in request order, at most one started per update.
//
// Requests: RequestCelebration (the campaign rules ask for a level-up with
// it), RequestZuzirezFanfare (the inventory, on a new costume) and the
// "game" script functions "PlayerGetsItem" (entity, effect name, optional
// id) and "PlayerGetsZuzirez" (entity).
//
// Record "CoPlayerCelebration" (parent "CoInteraction", factory) with
// "GetItemAnimation", "GetItemEffect", "LevelUpAnimation", "LevelUpEffect",
// "ZuzirezFanfareAnimation" and "ZuzirezFanfareEffect"; the states
// "CoPlayerCelebration::BaseState", "::Idle", "::PlaySequence",
// "::GettingItem", "::LevelUp" and "::ZuzirezFanfare".
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds and runs the main script state. Failures: none reported; a
// request that cannot play now is kept, never lost.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "game/interaction/co_interaction.h"

class AnimResource;
class Effect;
struct lua_State;

class CoPlayerCelebration : public CoInteraction {
public:
  static constexpr const char* kTypeName = "CoPlayerCelebration";
  static constexpr s32 kKindItem = 0;
  static constexpr s32 kKindLevelUp = 1;
  static constexpr s32 kKindZuzirez = 2;
  static constexpr s32 kKindNone = 3;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class Idle;
  class PlaySequence;
  class GettingItem;
  class LevelUp;
  class ZuzirezFanfare;

  CoPlayerCelebration();
  ~CoPlayerCelebration() override;

  void OnAttached() override;
  // Sends the done message of a finished celebration, then starts the
  // oldest waiting one when the way is clear.
  void Update(f32 dt) override;
  void OnInteract() override;
  void OnStartInteracting() override;
  void OnStopInteracting(s32 reason) override;

  // No cutscene, no battle running or requested, and the owner's player
  // controller in no interaction.
  bool CanStartCelebration();
  // Plays `kind` now when it can, else keeps it waiting.
  void RequestCelebration(s32 kind);
  void RequestZuzirezFanfare() { RequestCelebration(kKindZuzirez); }

  s32 GetCelebrationKind() const { return m_kind; }
  const Array<s32>& GetPendingKinds() const { return m_pending; }
  const Name& GetCelebrationId() const { return m_celebrationId; }
  void SetCelebrationId(const Name& id) { m_celebrationId = id; }
  bool IsDonePending() const { return m_donePending; }
  // The current state's class name, or the empty name.
  Name GetStateName() const;

  RsRef<AnimResource> GetItemAnimation;
  RsRef<AnimResource> LevelUpAnimation;
  RsRef<AnimResource> ZuzirezFanfareAnimation;
  RsRef<Effect> GetItemEffect;
  RsRef<Effect> LevelUpEffect;
  RsRef<Effect> ZuzirezFanfareEffect;

private:
  void SwitchTo(const char* stateClass);

  bool m_donePending = false;
  s32 m_kind = kKindNone;
  Array<s32> m_pending{kMEMTAG_Gameplay};
  Name m_celebrationId;
};

// Registers the records and the "game" functions "PlayerGetsItem" and
// "PlayerGetsZuzirez" (once).
void RegisterPlayerCelebrationTypes();
void RegisterPlayerCelebrationScriptFunctions();

int Game_PlayerGetsItem(lua_State* state);
int Game_PlayerGetsZuzirez(lua_State* state);
