// CoInteraction: the base of every component the player can press a button
// at (characters to talk to, save points, chests, ...). It holds what they
// share: who is interacting (the interactor), whether a character may
// interact now (CanInteract: availability, pail bash, the owner's
// controller, falling, a busy object, teams, distance), the start and stop
// of an interaction (the interactor's controller told, the interaction
// sound played at the object and kept there, the player's game camera
// framing the object when CameraFraming is set), the prompt data the HUD
// shows, and the forwarding of the player's pad while an interaction runs.
//
// A request goes through Interact: the owner receives an
// InteractionMessage, then the subclass (its current state's OnInteract,
// then its own) decides whether the interaction starts
// (StartInteracting); a request nothing started leaves no interactor. The
// interaction runs while the interactor resolves and ends with
// StopInteracting, which releases the interactor.
//
// Record "CoInteraction" (parent Component, factory, attributes); its states
// derive from CoInteraction::BaseState ("CoInteraction::BaseState", parent
// KW::State, no factory).
//
// Ownership: the entity owns the component; the component holds counted
// references to the interactor and the input target and a weak handle to
// its sound. Threads: the thread that steps the worlds. Failures: an
// interactor that has gone makes StopInteracting do nothing; a missing
// sound leaves the handle empty.
#pragma once

#include "audio/sound_service.h"
#include "core/math/vector.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/state_machine.h"
#include "object/values/sound_cue.h"

struct VirtualGamepad;

class CoInteraction : public Component {
public:
  static constexpr const char* kTypeName = "CoInteraction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState : public KW::State {
  public:
    static constexpr const char* kTypeName = "CoInteraction::BaseState";
    static RTTIType* GetStaticType();

    BaseState() { Type = GetStaticType(); }
    virtual void HandleInput(const VirtualGamepad& pad) { (void)pad; }
    virtual void OnInteract() {}
    virtual void OnStartInteracting() {}
    virtual void OnStopInteracting() {}
  };

  CoInteraction();
  ~CoInteraction() override;

  // A BeginImpactReflexMessage (or derived) with its second flag set stops
  // a busy interaction; everything else is ignored.
  void HandleMessage(Message* message) override;
  // Keeps the interaction sound at the owner.
  void Update(f32 dt) override;

  void SetInputTarget(Entity* target);
  Entity* GetInputTarget() { return m_inputTarget.Get(); }
  // The checks in order, the first failing one answering false.
  virtual bool CanInteract(Entity* who, f32 distanceSquared, bool pailBash);
  // CanInteract, and the prompt may be shown.
  virtual bool ShouldShowIcon(Entity* who, f32 distanceSquared, bool pailBash);
  virtual bool IsInteracting() { return m_interactor.Get() != nullptr; }
  virtual bool IsBusy() { return IsInteracting(); }
  virtual Entity* GetInteractor() { return m_interactor.Get(); }
  virtual bool KicksOutDuringCutscene() { return KickOutDuringCS; }
  virtual void HandleInput(const VirtualGamepad& pad) { (void)pad; }
  virtual void OnInteract() {}
  virtual void ReleaseInteractor() { m_interactor.Release(); }
  virtual void OnStartInteracting() {}
  virtual void OnStopInteracting(s32 reason) { (void)reason; }

  // The request of `who`; see the header comment.
  void Interact(Entity* who);
  void StartInteracting();
  void StopInteracting();
  // The pad goes to the input target's controller (its state first) when
  // the target is live, else to this component's state and own handler.
  void ForwardInput(const VirtualGamepad& pad);

  f32 GetInteractionDistance() const { return InteractionDistance; }
  // Stores the distance and its square.
  void SetInteractionDistance(f32 distance);
  f32 GetInteractionDistanceSquared() const { return m_interactionDistanceSquared; }
  const PoolHandle& GetInteractionSound() const { return m_sound; }
  bool IsStarted() const { return started; }

  LineCode HintLineCode;
  Name HUDAnimationName;
  SoundCue InteractionSoundCue;
  bool LoopInteractionSound = false;
  f32 InteractionDistance = 2.0f;
  // Set by a subclass that already ended the interactor controller's
  // interaction, so that the next stop does not end it again.
  bool controllerReleased = false;
  bool AllowZTargeting = false;
  bool AllowEnemy = false;
  bool started = false;
  bool DisableInteraction = false;
  bool KickOutDuringCS = true;
  bool CameraFraming = false;
  f32 CameraFramingFOV = 12.0f;
  vec2 CameraFramingOffset{0.0f, 0.0f};
  bool Hittable = false;
  bool ShowIcon = true;

private:
  // The current state of the component's machine as an interaction state.
  BaseState* CurrentInteractionState() const;
  // The interactor's game camera zooms in to CameraFramingFOV (only ever
  // narrower) and shifts its target by CameraFramingOffset, in 1 s, or
  // 0.5 s when there is no offset to blend from or to; unframing goes back
  // to the base field of view and no offset.
  void FrameCamera(Entity* interactor);
  void UnframeCamera(Entity* interactor);

  EntityRef m_interactor;
  EntityRef m_inputTarget;
  PoolHandle m_sound;
  f32 m_interactionDistanceSquared = 4.0f;
};
