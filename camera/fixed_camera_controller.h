// CoFixedCameraController: a camera placed in a level that stays where it
// is and keeps looking at a target entity plus LookTargetOffset. Until a
// script activates it ("SetCustomCamera", camera_script.h) it is an
// ordinary entity; activation puts it into the local player's custom
// camera slot, optionally slowing the game, effects and arena worlds (the
// debug world keeps its pace), and "RemoveCustomCamera" ends it and puts
// the pace back.
//
// Activation copies the lens of the camera the local player looks through
// so that the cut does not change the picture's framing; without an active
// camera the fixed camera keeps its own lens.
//
// Ownership: the entity owns the component; the look target is a counted
// reference. Threads: the thread that steps the worlds and runs scripts.
// Failures: none; a look target that is gone or has no transform is not
// aimed at.
#pragma once

#include "camera/camera_controller.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class Entity;

class CoFixedCameraController : public CoCameraController {
public:
  static constexpr const char* kTypeName = "CoFixedCameraController";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoFixedCameraController();

  // Shakes, then aims.
  void Update(f32 dt) override;
  // Slows worlds 0, 1 and 3 by the time scale, turns the camera half a turn
  // about Y, aims at the target (null: none), copies the local player's
  // lens and becomes the local player's custom camera.
  void Activate(f32 timeScale, Entity* target, const vec3& offset);
  // Faces the look target's position plus the offset.
  void Aim();

  Entity* GetLookTarget() { return m_lookTarget.Get(); }

  // The step scale of the game, effects and arena worlds (not the debug
  // world), taken at each world's next step.
  static void SetWorldTimeScale(f32 scale);

  vec3 LookTargetOffset;

private:
  EntityRef m_lookTarget;
};
