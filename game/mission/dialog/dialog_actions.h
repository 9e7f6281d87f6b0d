// The two actions that put speech into an action queue.
//
// SayLineAction makes one character say one line through its voice, with
// the line's body, transition and face animations. A line that waits for
// input lasts until the player it listens to presses a button; any other
// line lasts max(0.075 s per character of its text, 1.5 s), or 3.5 s when
// its code is not in the string table (a sound-cue line has no text). The
// transition animation plays once and hands over to the body animation,
// which loops; stopping the action fades body and transition out over
// 0.5 s unless the line leaves its body animation running. The face
// animation plays as the node "Head", held to the skeleton's face joints
// when it lists any.
//
// PlayDialogSetAction makes a character play a whole dialogue set and
// waits until that set reports that it is complete: status 2 then, 1 while
// it waits, 3 when the set could not be found, loaded or started.
//
// Both fail (status 3) when the speaker is gone or has no voice.
//
// Records "SayLineAction" and "PlayDialogSetAction" (parent Action, a
// factory each; no attributes of their own). Ownership: the action queue
// that holds an action deletes it; the actions hold counted references on
// their speaker and listening player, and keep the blend nodes they
// started only while those live (each node is told to forget the action
// when the action lets go of it). Threads: the thread that steps the
// worlds. Failures: a status, never a report.
#pragma once

#include "anim/blend/blend_node.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "game/mission/completion_listeners.h"
#include "game/player/player_input_listener.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"
#include "object/values/sound_cue.h"
#include "ui/say_line_placement_hint.h"

class AnimResource;
class BlendNode_Control;
class BlendStack;
class CoVoice;
class DialogSets;
class Entity;

class SayLineAction : public Action,
                      public BlendNode::DeleteListener,
                      public BlendNode::CompleteListener,
                      public PlayerInputListener {
public:
  static constexpr const char* kTypeName = "SayLineAction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // Blend times of the line's animations.
  static constexpr f32 kBlendTime = 0.1f;
  static constexpr f32 kStopBlendOutTime = 0.5f;
  // The pause of a line that does not wait: per character, at least, and
  // when the line has no text in the string table.
  static constexpr f32 kSecondsPerCharacter = 0.075f;
  static constexpr f32 kMinimumPause = 1.5f;
  static constexpr f32 kNoTextPause = 3.5f;

  // What the factory makes: no speaker, so it fails at its first update.
  SayLineAction();
  // A localised line by its code.
  SayLineAction(Entity* speaker, LineCode lineCode, s32 priority, const Name& bubbleName,
                SayLinePlacementHint bubblePlacement, const vec2& bubbleOffset, bool waitForInput, RsRef<AnimResource> transitionBodyAnim,
                RsRef<AnimResource> bodyAnim, RsRef<AnimResource> faceAnim, bool faceLoops, bool localSpeakerOnly,
                bool leaveBodyAnim, s32 faceLayer, s32 bodyLayer);
  // A line played from a sound cue alone (no code, never waits for input).
  SayLineAction(Entity* speaker, const SoundCue& soundCue, s32 priority, const Name& bubbleName,
                SayLinePlacementHint bubblePlacement, const vec2& bubbleOffset, RsRef<AnimResource> transitionBodyAnim, RsRef<AnimResource> bodyAnim,
                RsRef<AnimResource> faceAnim, bool faceLoops, bool localSpeakerOnly, bool leaveBodyAnim,
                s32 faceLayer, s32 bodyLayer);
  ~SayLineAction() override;

  void Start() override;
  void Stop() override;
  // 1 while the voice took the line, else 3.
  s32 Update(f32 dt) override;
  // 2 once the line may end, else 1.
  s32 OnChildrenDone(f32 dt) override;

  bool OnDelete(BlendNode* node) override;
  void OnComplete(BlendNode* node) override;
  // Any button that went down on the listening player's pad ends a line
  // that waits for input.
  void HandlePlayerInput(const VirtualGamepad& pad) override;

  // The pause of a line that does not wait for input.
  static f32 PauseForLine(LineCode lineCode);

  bool IsStarted() const { return started; }
  bool IsDone() const { return done; }
  BlendNode_Control* GetBodyNode() const { return bodyNode; }
  BlendNode_Control* GetFaceNode() const { return faceNode; }
  BlendNode_Control* GetTransitionNode() const { return transitionNode; }
  Entity* GetSpeaker() { return speaker.Get(); }

  EntityRef speaker;
  LineCode lineCode;
  SoundCue soundCue;
  s32 priority = 0;
  Name bubbleName;
  SayLinePlacementHint bubblePlacement = kSLPH_NONE;
  vec2 bubbleOffset{0.0f, 0.0f};
  bool started = false;
  bool faceLoops = false;
  bool leaveBodyAnim = false;
  bool done = false;
  bool localSpeakerOnly = false;
  bool waitForInput = false;
  RsRef<AnimResource> bodyAnim;
  RsRef<AnimResource> faceAnim;
  RsRef<AnimResource> transitionBodyAnim;
  s32 bodyLayer = 0;
  s32 faceLayer = 0;
  BlendNode_Control* faceNode = nullptr;
  BlendNode_Control* bodyNode = nullptr;
  BlendNode_Control* transitionNode = nullptr;
  EntityRef listeningPlayer;

private:
  // The speaker's blend stack, or null when it has no skeleton.
  BlendStack* SpeakerStack();
  // Adds a clip node named "Root" to `layer`, blending in from 0, held in
  // `slot`; this action hears of its deletion (and completion when asked).
  void PlayNode(BlendNode_Control** slot, BlendStack* stack, RsRef<AnimResource> animation, s32 layer, bool looping,
                bool listenComplete);
  void RegisterInputListener();
  void UnregisterInputListener();
  // Lets go of every node still held, without touching the stack.
  void DetachNodes();
  // Forgets the node held in `slot` and stops listening to it; the node,
  // or null when the slot was empty.
  static BlendNode_Control* TakeNode(BlendNode_Control*& slot);

  bool m_inputRegistered = false;
};

class PlayDialogSetAction : public Action, public DialogSetCompletedListener {
public:
  static constexpr const char* kTypeName = "PlayDialogSetAction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // What the factory makes: no set, so it fails at its first update.
  PlayDialogSetAction();
  PlayDialogSetAction(Entity* speaker, RsRef<DialogSets> setsResource, const Name& setName);
  ~PlayDialogSetAction() override;

  void Start() override;
  void Stop() override;
  // 2 once the set completed, 1 while it plays, 3 when it never started.
  s32 Update(f32 dt) override;
  // 1: the update alone decides.
  s32 OnChildrenDone(f32 dt) override;
  void OnDialogSetCompleted(const Name& setName) override;

  bool IsCompleted() const { return completed; }
  bool IsOk() const { return ok; }

  EntityRef speaker;
  RsRef<DialogSets> setsResource;
  Name setName;
  bool completed = false;
  bool ok = true;

private:
  // Takes this action off the speaker's voice, when it was put there.
  void Unregister();

  bool m_registered = false;
};

// The voice of an entity that is alive (not queued for deletion), or null.
CoVoice* LiveVoiceOf(Entity* entity);
