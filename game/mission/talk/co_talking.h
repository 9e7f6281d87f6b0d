// CoTalking: the interaction of a character the player can talk to, and
// CoSavePoint, a talking character that also saves the game.
//
// Pressing the interact button next to the character sends
// AboutToTalkMessage to its entity, silences both voices, halts its
// waypoint walk, frames the camera (after a 0.3 s pause) and plays its
// first set and then, when it has a different one, its second set through
// PlayDialogSetAction; the interaction then stops and the next update
// sends DoneTalkingMessage. Speaker1SetNameReplacements, when not empty,
// rotates the first set through its entries, one per talk. bNoTalking
// runs the messages without a set. Hitting the character with the candy
// pail runs the pail-bash reaction instead (talk_support.h): no messages,
// no framing. Ambient talk bubbles are off while a talk runs.
//
// A save point (CoSavePoint) records its prototype name among the quest
// accomplishments and writes the autosave every time an interaction ends,
// while the session has a local player.
//
// Records "CoTalking" and "CoSavePoint" (parents CoInteraction and
// CoTalking, factories); states "CoTalking::BaseState" (no factory),
// "CoTalking::Idle", "CoTalking::SayStuff" and "CoTalking::PailBash".
//
// Ownership: the entity owns the component. Threads: the thread that
// steps the worlds. Failures: a conversation whose interactor or
// character goes away ends; a set that cannot be played ends the talk at
// once; nothing is reported.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "game/interaction/co_interaction.h"
#include "object/values/sound_cue.h"

class DialogSets;

class CoTalking : public CoInteraction {
public:
  static constexpr const char* kTypeName = "CoTalking";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class Idle;
  class SayStuff;
  class PailBash;

  CoTalking();
  ~CoTalking() override;

  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  bool CanInteract(Entity* who, f32 distanceSquared, bool pailBash) override;
  void OnInteract() override;
  void OnStartInteracting() override;
  void OnStopInteracting(s32 reason) override;

  // The set SayStuff plays first: the next rotation entry when there are
  // any (advancing the rotation), else Speaker1SetName.
  const Name& TakeFirstSet();

  RsRef<DialogSets> ResponseResource;
  Name Speaker1SetName;
  Name Speaker2SetName;
  Array<Name> Speaker1SetNameReplacements;
  u32 rotationIndex = 0;
  f32 cooldown = 0.0f;
  f32 cooldownLength = 0.1f;
  bool donePending = false;
  bool pailBash = false;
  bool bNoTalking = false;
  bool bNoZoom = false;
  SoundCue impactSound;
};

class CoSavePoint : public CoTalking {
public:
  static constexpr const char* kTypeName = "CoSavePoint";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoSavePoint();

  void OnStopInteracting(s32 reason) override;
};
