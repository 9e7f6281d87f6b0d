// CoVoice: the voice of a character, which says reaction lines when game
// code names a trigger ("DT_Idle1" when an idle starts, and the like).
//
// This is the least voice: no voice sets or sequences are loaded yet, so a
// reaction that would play is only recorded (in order, with its world
// time also kept in the process-wide reaction-time table), for callers and
// tests to read back. A muted voice, or any voice while voices are
// blocked, plays nothing. The names of the requested and the playing
// sequence are kept for those who stop a voice; entering the idle state
// ends the playing one.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none; the empty trigger plays nothing.
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "cutscene/cutscene_manager.h"
#include "object/entity/component.h"

class CoVoice : public Component {
public:
  static constexpr const char* kTypeName = "CoVoice";
  // "CoVoice": parent Component, a factory.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoVoice();

  // Plays the reaction of that trigger type.
  void PlayReaction(const Name& triggerType);
  // Plays the reaction for the trigger unless the voice is muted or
  // voices are blocked; whether it played.
  bool PlayReactionTrigger(const Name& trigger);

  // Every reaction played, oldest first.
  const Array<Name>& GetPlayedReactions() const { return m_played; }
  // Ends the playing sequence (the voice's idle state).
  void SwitchToIdle();
  bool IsIdle() const { return currentSequence.IsEmpty(); }
  u32 GetIdleSwitches() const { return m_idleSwitches; }
  void SetMuted(bool muted) { m_muted = muted; }
  bool IsMuted() const { return m_muted; }
  // Process-wide: no voice plays while blocked.
  static void SetVoicesBlocked(bool blocked);
  static bool AreVoicesBlocked();

  Name requestedSequence;
  Name currentSequence;
  // The voice stops once the line it is on ends.
  bool stopAfterCurrent = false;

private:
  void Record(const Name& reaction);

  Array<Name> m_played;
  bool m_muted = false;
  u32 m_idleSwitches = 0;
};

// CutsceneRunning (set while a cutscene plays) is the cutscene manager's;
// voices read it to refuse lines that a cutscene would talk over.
