// CoVoiceBase and CoVoice: the voice of a character.
//
// A voice says one line at a time (a VoiceLine, voice_line.h), chosen by
// priority: a line of equal or higher priority replaces the active one, a
// lower one is refused. A line's sound is started in 2D or at the speaker's
// head in 3D; nobody in earshot makes it silent, but it still runs its full
// length so that whoever waits for it finishes on time. Lines are shown in
// the local player's talk bubble. Whole dialogue sets play through the
// voice's state machine (CoVoice::PlaySequence, co_voice_states.h): one set
// is current at a time, chatter repeats in the background whenever nothing
// else is said, and dialogue types ("DT_Cheer", "DT_PailBash", ...) map to
// reaction sets.
//
// CoVoiceBase is the abstract face callers reach a voice through; CoVoice
// is its one implementation.
//
// Process-wide state, shared by every voice and never freed before exit:
// ActiveVoiceLines (voice_line.h), NonScriptedDialogPaused (while set,
// dialogue-type reactions are refused) and AmbientTalkBubblesEnabled (while
// clear, bubbles show only when forced or for cutscene lines).
//
// Ownership: the entity owns the component; the component owns its active
// line record and its dialogue library. Listeners are neither owned nor
// told when the voice goes (they unregister themselves).
// Threads: the thread that steps the worlds; no lock guards the shared
// state, so voices must not be updated in parallel.
// Failures: every refusal is a false answer without a report.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "object/entity/component.h"
#include "object/values/sound_cue.h"
#include "ui/say_line_placement_hint.h"

class AnimResource;
class DialogReactionSets;
class DialogSetCompletedListener;
class DialogSetLibrary;
class DialogSetState;
class DialogSets;
class Message;
struct VoiceLine;

// Set while scripts hold back the voices' own reactions.
extern bool NonScriptedDialogPaused;
// Cleared while a talk or quest-contact conversation runs.
extern bool AmbientTalkBubblesEnabled;

class CoVoiceBase : public Component {
public:
  static constexpr const char* kTypeName = "CoVoiceBase";
  // "CoVoiceBase": parent Component, no factory, no attributes of its own.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // Says one line by line code at a priority (a SayLinePriority value).
  // `silent`, when given, is told whether nobody could hear it.
  virtual bool SayLine(LineCode line, s32 priority, SayLinePlacementHint hint, const Name& bubbleName,
                       const vec2& bubbleOffset, bool localSpeakerOnly, bool* silent = nullptr) = 0;
  // Ends the active line (stopping its sound when asked), takes this
  // speaker's bubble off the local HUD and goes idle: the playing set ends
  // without its listeners being told.
  virtual void StopTalking(bool stopSound) = 0;
  // Plays the set mapped to a dialogue type ("DT_Cheer", ...).
  virtual bool SayDialogType(const Name& type) = 0;
  // Plays a named set of a DialogSets resource.
  virtual bool PlayDialogSet(const RsRef<DialogSets>& resource, const Name& setName) = 0;
};

class CoVoice : public CoVoiceBase {
public:
  static constexpr const char* kTypeName = "CoVoice";
  // "CoVoice": parent CoVoiceBase, a factory.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The states of the voice's machine (co_voice_states.h).
  class BaseState;
  class Idle;
  class PlaySequence;

  CoVoice();
  ~CoVoice() override;

  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  void HandleMessage(Message* message) override;

  bool SayLine(LineCode line, s32 priority, SayLinePlacementHint hint, const Name& bubbleName,
               const vec2& bubbleOffset, bool localSpeakerOnly, bool* silent = nullptr) override;
  void StopTalking(bool stopSound) override;
  bool SayDialogType(const Name& type) override;
  bool PlayDialogSet(const RsRef<DialogSets>& resource, const Name& setName) override;

  // SayLine, then, when it was accepted and is not a cutscene line, the
  // talk bubble (with the button shown when asked).
  bool SayLineWithBubble(LineCode line, s32 priority, SayLinePlacementHint hint, const Name& bubbleName,
                         const vec2& bubbleOffset, bool showButton, bool localSpeakerOnly, bool* silent = nullptr);
  // Plays a line from a cue: what SayLine does once it has the line's cue
  // and volume; a cue-only line passes the invalid line code.
  bool PlayVoiceLine(const SoundCue& cue, LineCode line, s32 priority, f32 volume, bool localSpeakerOnly,
                     bool* silent = nullptr);
  void ShowTalkBubble(LineCode line, bool showButton, s32 priority, SayLinePlacementHint hint,
                      const Name& bubbleName, const vec2& bubbleOffset);
  // The name a talk bubble shows for a line database character name,
  // before the character-name map: "Sibling" is the other of the two
  // player characters, and "Vessa" is Corrum when the player is not Vessa.
  static const char* SpeakerDisplayName(const char* characterName, bool playerIsVessa);
  // Whether a line's bubble shows: while ambient bubbles are enabled, with
  // the button, or for a cutscene line.
  static bool TalkBubbleAllowed(bool showButton, s32 priority);
  // Whether the voice is saying something above kSLP_DamageHigh: its
  // current set when that is not chatter, else its active line.
  bool IsSayingImportantLine() const;
  // Every voiced member of the rules' team `team` cheers ("DT_Cheer").
  static void CheerTeam(s32 team);

  // ---- Dialogue sets ----------------------------------------------------------
  // Starts the set when the priority rules allow it (see co_voice.cpp).
  bool TryPlaySet(DialogSetState* state, const Name& name, bool reaction);
  // The state of a set of the resource, added to the library (loading the
  // resource with blocking priority); null when the resource or the set is
  // not there, or a state of that name from the same resource exists.
  DialogSetState* LoadSetByName(const RsRef<DialogSets>& resource, const Name& setName);
  // The library's state of that set name, or LoadSetByName's.
  DialogSetState* FindOrLoadSet(const RsRef<DialogSets>& resource, const Name& setName);
  void StartChatter();
  void StopChatter();
  void SetChatterSet(const Name& setName);
  void AddSetCompletedListener(const Name& setName, DialogSetCompletedListener* listener);
  void RemoveSetCompletedListener(const Name& setName, DialogSetCompletedListener* listener);

  bool HasActiveVoiceLine() const { return m_activeLine != nullptr; }
  VoiceLine* GetActiveLine() const { return m_activeLine; }
  const RsRef<AnimResource>& GetGenericLipsyncAnim() const { return GenericLipsyncAnim; }
  DialogSetLibrary& GetLibrary() { return *m_library; }
  const Name& GetCurrentSet() const { return m_currentSet; }
  const Name& GetChatterSet() const { return m_chatterSet; }
  const Name& GetPendingChatterSet() const { return m_pendingChatterSet; }
  bool IsChatterStopped() const { return m_chatterStopped; }
  // Whether the machine's current state is CoVoice::PlaySequence.
  bool IsPlayingSequence() const;
  // The set the PlaySequence state is playing (empty when idle).
  Name GetPlayingSet() const;

  // Ends the playing set without telling its listeners; the active line
  // goes on.
  void EnterIdle();

  // Every live voice's set cool-downs start over (a new game).
  static void ResetVoiceReactionTimes();

  // Attributes.
  bool AllowDelayedReactionLoad = true;
  RsRef<DialogReactionSets> ReactionsResource;
  Array<RsRef<DialogReactionSets>> PickAReactionsResource;
  RsRef<AnimResource> GenericLipsyncAnim;
  Name DefaultSet;
  RsRef<DialogSets> DefaultSetResource;
  Array<Name> DisabledDialogTypes;
  SoundCue TextBubbleSound;

private:
  friend class PlaySequence;
  void FinishLine(bool stopSound);
  void FollowLine(f32 dt);
  void ApplyPendingChatter();
  void EnterState(const char* stateClass);
  // The simulated time of the voice's world (0 without one).
  f32 GetWorldTime() const;

  VoiceLine* m_activeLine = nullptr;
  Name m_chatterSet;
  Name m_currentSet;
  Name m_pendingChatterSet;
  bool m_chatterStopped = true;
  DialogSetLibrary* m_library = nullptr;
};
