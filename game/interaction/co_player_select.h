// CoPlayerSelect: the choice of the player character at the start of the
// game, between Vessa and Corrum. Only a direct Interact starts it (every
// ordinary request is refused, so the interact button never does). The
// intro cutscene plays, then one of two looping views, the first drawn
// from the global generator (odd: the left loop, even: the right). While
// it runs the player's controller hands the pad to the current state:
// pushing the stick right leaves the left loop, left leaves the right one,
// through the transition cutscene to the other loop; input is ignored
// while a transition plays. Confirming chooses Vessa on the right loop and
// Corrum on the left: the rules record and apply the choice, the cutscene
// manager's tick counter is raised to at least 30, the chosen child's
// cutscene plays, the interaction stops and the next update sends
// SetPlayerMessage to the component's entity.
//
// While attached it keeps "Environments/Climates/Town/Interior" preloaded
// and its render resources pinned.
//
// Records: "CoPlayerSelect" (parent "CoInteraction", factory) with the
// attributes "LeftLoopCutscene", "RightLoopCutscene",
// "LeftToRightCutscene", "RightToLeftCutscene", "IntroCutscene",
// "VessaChosen", "CorrumChosen"; the states "CoPlayerSelect::Idle",
// "::Intro", "::Select" and "::Outtro" (derived from
// "CoPlayerSelect::BaseState"; Intro and Outtro through
// "CoPlayerSelect::PlayOne"); "SetPlayerMessage".
//
// Ownership: the entity owns the component; the component owns its climate
// clump; the cutscene manager owns the cutscenes. Threads: the thread that
// steps the worlds. Failures: a cutscene that cannot be made counts as
// finished at once (an unset loop shows nothing and can still be
// confirmed); without a controller configuration the pad does nothing;
// without rules the choice is not recorded.
#pragma once

#include "core/containers/rs_ref.h"
#include "cutscene/cutscene_manager.h"
#include "game/interaction/co_interaction.h"
#include "object/entity/message.h"

class Clump;
struct Cutscene;

class SetPlayerMessage : public Message {
public:
  static constexpr const char* kTypeName = "SetPlayerMessage";
  static RTTIType* GetStaticType();
  SetPlayerMessage() { Type = GetStaticType(); }
};

class CoPlayerSelect : public CoInteraction, public CutsceneManager::CutsceneListener {
public:
  static constexpr const char* kTypeName = "CoPlayerSelect";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class Idle;
  class PlayOne;
  class Intro;
  class Select;
  class Outtro;

  // The climate kept ready while the choice is attached.
  static constexpr const char* kInteriorClimate = "Environments/Climates/Town/Interior";
  // The least the cutscene manager's input cooldown holds after a choice.
  static constexpr s32 kChoiceTickHold = 30;
  // Stick values below this on both axes count as no push.
  static constexpr f32 kStickDeadZone = 0.00001f;

  CoPlayerSelect();
  ~CoPlayerSelect() override;
  CoPlayerSelect(const CoPlayerSelect&) = delete;
  CoPlayerSelect& operator=(const CoPlayerSelect&) = delete;

  void OnAttached() override;
  void OnDetached() override;
  // Sends SetPlayerMessage when the interaction has stopped.
  void Update(f32 dt) override;
  bool CanInteract(Entity* who, f32 distanceSquared, bool pailBash) override;
  void OnInteract() override;
  void OnStartInteracting() override;
  void OnStopInteracting(s32 reason) override;
  // The current cutscene has ended: the frame is dropped, the cutscene
  // forgotten, and the component and its machine updated with dt 0.
  void OnCutsceneDone() override;

  // Creates, starts and listens to the cutscene as the current one; the
  // frame being built is dropped. No cutscene when it cannot be made.
  void PlayCurrent(RsRef<Cutscene> cutscene);

  // The current state's class name, or null.
  const char* GetStateName() const;
  CutsceneRef* GetCurrentCutscene() const { return m_cutscene; }
  // The loop shown by Select (invalid outside Select), and whether a
  // transition plays.
  RsRef<Cutscene> GetShownLoop() const;
  bool IsInTransition() const;
  bool IsSetPlayerPending() const { return m_setPlayerPending; }
  Clump* GetClimateClump() const { return m_climateClump; }

  RsRef<Cutscene> IntroCutscene;
  RsRef<Cutscene> VessaChosen;
  RsRef<Cutscene> CorrumChosen;
  RsRef<Cutscene> LeftLoopCutscene;
  RsRef<Cutscene> RightLoopCutscene;
  RsRef<Cutscene> LeftToRightCutscene;
  RsRef<Cutscene> RightToLeftCutscene;

private:
  void SwitchTo(const char* stateClass);
  void ReleaseClimate();

  bool m_setPlayerPending = false;
  Clump* m_climateClump = nullptr;
};

