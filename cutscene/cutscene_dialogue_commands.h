// The cutscene's dialogue commands, which speak through an actor's voice
// (CoVoiceBase) at the cutscene priority, the one a voice takes while a
// cutscene holds the game and the one that shows the line's subtitle:
//   CcPlayLineCode           the actor says one line, its subtitle placed
//                            by the hint, joint and screen offset; the line
//                            is cut at the next shot change (or when the
//                            timeline is torn down). Without a line code it
//                            silences the actor. Its voice wave is asked
//                            for from the wave cache within the last 5 s
//                            before it starts (at once when the timeline
//                            waits for its first frame);
//   CcPlayLineFromDialogSet  the actor says the next line of a dialogue set
//                            (the voice's own set of that name, else the
//                            resource's); it is never cut;
//   CcStopAllVoices          every voice of the play's world stops talking,
//                            also while the cutscene is skipped.
// All three are instant: the timeline never waits for a line. The line
// commands say nothing while their cutscene is skipped.
//
// Threads: main thread. Failures: an actor that is not found or has no
// voice makes a line command do nothing; a line the voice refuses is not
// reported (the speaker is still recorded, so whatever it says is cut at
// the shot change).
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "cutscene/cutscene_command.h"
#include "object/entity/entity_ref.h"
#include "ui/say_line_placement_hint.h"

class DialogSets;

class CcStopAllVoices : public CutsceneCommandClass<CcStopAllVoices, kCC_StopAllVoices> {
public:
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;
  // Voices stopped by the last Start.
  u32 stoppedCount = 0;
};

class CcPlayLineCode : public CutsceneCommandClass<CcPlayLineCode, kCC_PlayLineCode> {
public:
  // Seconds before its start from which the line's wave is asked for.
  static constexpr f32 kWaveLeadTime = 5.0f;

  static void OwnAttributes(Array<Attribute*>& list);
  CcPlayLineCode() = default;
  // Copies the attributes; the copy has no speaker.
  CcPlayLineCode(const CcPlayLineCode& other);
  ~CcPlayLineCode() override { m_speaker.Release(); }

  bool Preload(f32 timeUntilStart, bool blocking) override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;
  void LeaveShot() override;

  EntityRef& GetSpeaker() { return m_speaker; }

  ::LineCode LineCode;
  Name ActorToSpeak;
  SayLinePlacementHint PlacementHint = kSLPH_NONE;
  Name AttachJoint;
  vec2 ScreenOffset{0.0f, 0.0f};

private:
  EntityRef m_speaker;
};

class CcPlayLineFromDialogSet : public CutsceneCommandClass<CcPlayLineFromDialogSet, kCC_PlayLineFromDialogSet> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcPlayLineFromDialogSet() = default;
  CcPlayLineFromDialogSet(const CcPlayLineFromDialogSet& other);
  ~CcPlayLineFromDialogSet() override { m_speaker.Release(); }

  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  EntityRef& GetSpeaker() { return m_speaker; }

  Name DialogSetName;
  Name ActorToSpeak;
  RsRef<DialogSets> DialogSet;

private:
  EntityRef m_speaker;
};
