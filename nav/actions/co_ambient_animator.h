// CoAmbientAnimator: makes an entity animate on its own. It keeps its idle
// animation looping at kAP_Breathe and, whenever its action queue is quiet,
// plays one of its active animations picked at random at kAP_AIAnim,
// followed by a random pause drawn from SleepRange (a draw below 0 pauses
// 0 s, so every pause ends). With
// AllowIdleInterruption clear the idle is not looped underneath: idle and
// active animations take turns as queued actions, each played once. Every
// draw comes from the random generator of the entity's world, so a replay
// animates the same way. SetEnabled (the script function
// "EnableAmbientAnimator") switches it off (queue cleared, layer-1 nodes
// faded out) and on (a new idle started at once).
//
// Records: "CoAmbientAnimator" (parent Component, a factory, the four
// attributes below), "CoAmbientAnimator::BaseState" (abstract) and
// "CoAmbientAnimator::Idle" (a factory); the component lives in Idle from
// its attachment on.
//
// Ownership: the entity owns the component; the blend stack owns the idle
// nodes. Threads: the thread that steps the worlds. Failures: an entity
// without a skeleton component plays and stops nothing; an invalid
// IdleAnimation starts no idle (logged once per process).
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "object/entity/component.h"
#include "object/simulation/state_machine.h"

class AnimResource;

class CoAmbientAnimator : public Component {
public:
  static constexpr const char* kTypeName = "CoAmbientAnimator";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState : public KW::State {
  public:
    static constexpr const char* kTypeName = "CoAmbientAnimator::BaseState";
    static RTTIType* GetStaticType();

  protected:
    BaseState() { Type = GetStaticType(); }
  };

  class Idle : public BaseState {
  public:
    static constexpr const char* kTypeName = "CoAmbientAnimator::Idle";
    static RTTIType* GetStaticType();
    static Array<Attribute*>* GetAttributes();

    Idle() { Type = GetStaticType(); }
    // Starts the idle when it may be interrupted.
    void Enter() override;
    // Runs only while the queue is quiet: queues the next active animation
    // and the pause (or the idle) after it.
    void PostUpdate(f32 dt) override;
  };

  CoAmbientAnimator();
  ~CoAmbientAnimator() override;

  void OnAttached() override;
  void SetEnabled(bool on);
  bool IsEnabled() const { return m_enabled; }
  // Adds a looping idle node to layer 1 of the root skeleton's stack.
  void StartIdle();

  RsRef<AnimResource> IdleAnimation;
  Array<RsRef<AnimResource>> ActiveAnimations{kMEMTAG_Container};
  Range<f32> SleepRange{1.0f, 2.0f};
  bool AllowIdleInterruption = true;

private:
  bool m_enabled = true;
};
