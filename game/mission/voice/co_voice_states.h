// The states of a voice's machine. CoVoice::Idle holds nothing: entering
// it clears the voice's current set. CoVoice::PlaySequence plays the
// voice's current set line by line: for each line it queues, on the
// machine's action queue, an optional pause, a SayLineAction for the
// line's speaker and a pause after it; when the queue runs dry it picks the
// next line, goes back to chatter or ends the set (see co_voice_sequence.cpp).
//
// Ownership: the voice's machine owns its states. Threads: the thread that
// steps the worlds.
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "game/mission/voice/co_voice.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/state_machine.h"

class CoVoice::BaseState : public KW::State {
public:
  static constexpr const char* kTypeName = "CoVoice::BaseState";
  // Parent KW::State, no factory.
  static RTTIType* GetStaticType();

  CoVoice* GetVoice() const;
};

class CoVoice::Idle : public CoVoice::BaseState {
public:
  static constexpr const char* kTypeName = "CoVoice::Idle";
  static RTTIType* GetStaticType();
  Idle();
  void Enter() override;
};

class CoVoice::PlaySequence : public CoVoice::BaseState {
public:
  static constexpr const char* kTypeName = "CoVoice::PlaySequence";
  static RTTIType* GetStaticType();
  PlaySequence();
  ~PlaySequence() override;

  void Enter() override;
  void Exit() override;
  void Update(f32 dt) override;
  void PostUpdate(f32 dt) override;

  const Name& GetSet() const { return m_set; }
  bool IsDone() const { return m_done; }
  const Array<EntityRef>& GetSpeakers() const { return m_speakers; }

private:
  // The queue has nothing running: next line, chatter or the end.
  void OnQueueIdle();
  void PlayNextLine(DialogSetState* state);
  void QueueLine(DialogSetState* state, s32 lineIndex);
  // min + (max - min) x r x 2^-32, r the voice's next random number.
  f32 DrawFromRange(f32 minimum, f32 maximum);
  // Queues a sleep of a drawn length, when it is worth one.
  void QueuePause(f32 minimum, f32 maximum);
  void TakeSet(const Name& set);

  Name m_set;
  bool m_done = false;
  Array<EntityRef> m_speakers;
};
