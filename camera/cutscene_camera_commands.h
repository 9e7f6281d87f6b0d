// The cutscene commands that drive the camera:
//   CcCameraFollowPath    plays a CameraPath on the override camera's
//                         CoScriptCameraController, blending in from the
//                         camera the local player looked through;
//   CcCameraSetTransform  places the override camera in cutscene space at
//                         once, or moves it there over `Length` frames on a
//                         straight line or a curve;
//   CcCameraSetNearPlane  the main camera's near plane (far 4096) until the
//                         command goes;
//   CcCameraDOF           the override camera's depth of field, kept within
//                         its clip planes (not restored);
//   CcToggleCameraShake   whether shakes act on the cutscene camera (until
//                         cutscene mode ends);
//   CcDoCameraShake       a shake of the players' cameras (the cutscene
//                         camera while it has the view) and pad rumble.
// The first two put the play into cutscene mode, switch the camera manager
// to its override camera and bring the letterbox bars in; both stay until
// the play leaves cutscene mode. Frames are 1/30 s throughout.
//
// They live beside the cameras (the cutscene library knows no cameras);
// RegisterCutsceneCameraCommands makes their type records, which reading a
// cutscene that names them needs.
//
// Threads: main thread, inside the game world's step. Failures: no
// override camera, no camera component or a path that does not load make a
// command do nothing and end at once.
#pragma once

#include "camera/camera_path.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "cutscene/cutscene_command.h"
#include "object/entity/entity_ref.h"

class CcCameraFollowPath : public CutsceneCommandClass<CcCameraFollowPath, kCC_CameraFollowPath> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcCameraFollowPath() = default;
  // A copy carries the attributes only.
  CcCameraFollowPath(const CcCameraFollowPath& other);
  ~CcCameraFollowPath() override;

  bool Preload(f32 timeUntilStart, bool blocking) override;
  void EnterShot() override;
  void LeaveShot() override;
  void Start() override;
  void Update(f32 dt) override;
  bool IsDone() override;
  void End() override;

  RsRef<::CameraPath> CameraPath;
  // Frames.
  f32 InterpolationTime = 0.0f;
  bool LeaveCameraAsHint = false;
  // Read from text, never written, never acted on.
  bool HoldLastFrame = false;

  bool IsPathReferenced() const { return m_pathReferenced; }

private:
  bool m_pathReferenced = false;
  EntityRef m_camera;
};

class CcCameraSetTransform : public CutsceneCommandClass<CcCameraSetTransform, kCC_CameraSetTransform> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcCameraSetTransform() = default;
  CcCameraSetTransform(const CcCameraSetTransform& other);

  void Start() override;
  void Update(f32 dt) override;
  bool IsDone() override { return progress >= 1.0f; }
  void End() override;

  // Euler degrees, cutscene space.
  vec3 Orientation{0.0f, 0.0f, 0.0f};
  vec3 Position{0.0f, 0.0f, 0.0f};
  // Degrees; 0 keeps the camera's.
  f32 FieldOfView = 0.0f;
  // Frames; 0 (or less) cuts at once.
  f32 Length = 0.0f;
  bool CurveInterpolation = false;
  bool LeaveCameraAsHint = false;

  quat startRotation = quat::Identity();
  vec3 startPosition{0.0f, 0.0f, 0.0f};
  f32 startFieldOfView = 45.0f;
  f32 progress = 0.0f;

private:
  EntityRef m_camera;
};

class CcCameraSetNearPlane : public CutsceneCommandClass<CcCameraSetNearPlane, kCC_CameraSetNearPlane> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcCameraSetNearPlane() = default;
  CcCameraSetNearPlane(const CcCameraSetNearPlane& other) : CutsceneCommandClass(other), NearPlane(other.NearPlane) {}
  // Puts the saved planes back.
  ~CcCameraSetNearPlane() override;

  void Start() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }

  f32 NearPlane = 0.0f;

private:
  EntityRef m_camera;
  f32 m_savedNear = 0.5f;
  f32 m_savedFar = 4096.0f;
};

class CcCameraDOF : public CutsceneCommandClass<CcCameraDOF, kCC_CameraDOF> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Start() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }

  f32 DOFNearPlane = 2.5f;
  f32 DOFFarPlane = 800.0f;
  f32 DOFFocusPlane = 8.5f;
  f32 DOFFocusRange = 0.75f;
  f32 DOFBlurScale = 0.4f;
};

class CcToggleCameraShake : public CutsceneCommandClass<CcToggleCameraShake, kCC_ToggleCameraShake> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Start() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }

  bool AllowShakes = false;
};

class CcDoCameraShake : public CutsceneCommandClass<CcDoCameraShake, kCC_DoCameraShake> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Start() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }

  f32 Strength = 0.5f;
  // Frames.
  f32 Duration = 3.0f;
  f32 FadeInTime = 0.0f;
  f32 FadeOutTime = 1.0f;
  f32 RumbleLowFreqStrength = 1.0f;
  f32 RumbleHighFreqStrength = 1.0f;
  f32 RumbleDuration = 0.0f;
};

// The type records of the six classes (and the path type they name).
void RegisterCutsceneCameraCommands();

// The script camera between plays: the override camera's path is stopped
// (a loaded, referenced path unloaded) and its handle dropped, and shakes
// no longer act on it. Entering and leaving cutscene mode call it, so that
// no play starts on the last one's path or keeps its shake setting.
// Nothing without an override camera or its CoScriptCameraController.
void StopCutsceneCamera();
