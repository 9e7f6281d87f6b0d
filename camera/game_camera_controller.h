// CoGameCameraController: the third-person camera that follows the player.
// It sits on the "GameCamera" entity beside the CoCamera it moves.
//
// Profiles: 19 slots, one per CameraPriorities value, each a copy of a
// CameraSettings with its target entities and fallback points. Gameplay
// activates a slot with settings and a target and keeps the returned slot
// index as its handle; the highest active slot frames the picture.
// Activation only switches upwards; deactivating the current slot falls
// back to the highest one still active.
//
// Every world step the current state (State_Chase, or State_Hover for
// hovering) moves the eye on a sphere around the followed target point in
// steps of at most 0.1 s: the spherical solver (spherical_solver.h) pulls
// radius, azimuth and altitude towards their ideals, the stick turns them,
// collision (game_camera_collision.h) pulls the eye in, and the eye stays
// above the water and never nearer than 0.25 to the target.
//
// Hints (game_camera_hints.cpp) take the camera over for a while: they
// switch on the current profile's immediate ideals, may replace the
// followed target by the hint tracker or hold the camera at a place.
// SnapToIdeal puts the camera where its ideals want it at once.
//
// Field of view: SetFieldOfView sets it or blends it (ease curve 2); the
// player controller keeps `baseFieldOfView` up to date and writes the lens
// directly while `atBaseFieldOfView` is set and no blend runs. An
// interaction that frames the camera zooms in through SetFieldOfView and
// blends the followed tracker's framing offset (BlendTargetOffset), and
// undoes both when it stops.
//
// Ownership: the entity owns the component; the component owns its sweep
// object, its trackers and profile copies (which hold counted entity
// references). Threads: the thread that steps the worlds. Failures: none
// reported; null settings give the handle -1, missing targets leave the
// trackers at their fallback points.
#pragma once

#include "camera/camera_controller.h"
#include "camera/camera_settings.h"
#include "camera/camera_target.h"
#include "camera/spherical_solver.h"
#include "core/math/spring.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/state_machine.h"

class LinearCastShape;

// A running camera hint.
struct CameraHintRecord {
  bool active = false;
  EntityRef entity;
  // Where the camera should look from behind the target (useTo: the
  // point it looks at instead of the target).
  vec3 lookPosition;
  bool hasEntity = false;
  // Where the camera is held (useFrom).
  vec3 placePosition;
  bool replaceTarget = false;
  bool usePlacePosition = false;
  bool placeReached = false;
  bool interruptible = false;
  bool onTarget = false;
  CameraTarget tracker;
};

class CoGameCameraController : public CoCameraController {
public:
  static constexpr const char* kTypeName = "CoGameCameraController";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The states hold nothing of their own: everything lives in the
  // controller they belong to.
  class BaseState : public KW::State {
  public:
    static constexpr const char* kTypeName = "CoGameCameraController::BaseState";
    static RTTIType* GetStaticType();
    static Array<Attribute*>* GetAttributes();
    CoGameCameraController* Controller() const { return static_cast<CoGameCameraController*>(GetOwner()); }
  };
  class State_Chase : public BaseState {
  public:
    static constexpr const char* kTypeName = "CoGameCameraController::State_Chase";
    static RTTIType* GetStaticType();
    static Array<Attribute*>* GetAttributes();
    State_Chase() { Type = GetStaticType(); }
    void Exit() override;
    void Update(f32 dt) override;
  };
  class State_Hover : public State_Chase {
  public:
    static constexpr const char* kTypeName = "CoGameCameraController::State_Hover";
    static RTTIType* GetStaticType();
    static Array<Attribute*>* GetAttributes();
    State_Hover() { Type = GetStaticType(); }
    void Update(f32 dt) override;
  };

  CoGameCameraController();
  ~CoGameCameraController() override;

  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  // The game camera ignores look-at requests.
  void LookAt(const vec3& eye, const vec3& target, const vec3& up) override;
  void SnapToIdeal() override;
  void HandleGamepad(const VirtualGamepad* gamepad) override;
  bool AllowsCameraShake() override;
  void CameraHintFromSourceCamera(Entity* source, bool flag, f32 blendTime) override;
  void CameraHint(Entity* target, const vec3& toPosition, const vec3& fromPosition, bool useTo, bool useFrom,
                  f32 fieldOfView, bool flag) override;
  void CameraHintClear() override;

  // --- profiles ---------------------------------------------------------------
  // Copies the settings into the slot, marks it active with the target as
  // its primary target and switches to it when it is above the current
  // one. Answers the slot (the caller's handle), -1 for null settings or a
  // slot outside the 19.
  static s32 ActivateProfile(CameraSettings* settings, CoGameCameraController* controller, s32 slot, Entity* target,
                             bool snap);
  // Deactivates the handle's slot (-1 is ignored) and sets it to -1.
  static void DeactivateProfile(CoGameCameraController* controller, s32* handle);
  static void SetProfileTarget(CoGameCameraController* controller, s32* handle, Entity* entity);
  void SwitchToProfile(s32 slot, bool snap);

  // --- field of view ------------------------------------------------------------
  static void SetFieldOfView(CoGameCameraController* controller, f32 fieldOfView, f32 blendTime);
  // The player's field of view of this tick: kept as the base, and written
  // into the lens at once while the camera shows its base and no blend runs.
  void SetBaseFieldOfView(f32 fieldOfView);
  // The blend's end during a blend, else the camera's current one.
  f32 GetTargetFieldOfView() const;

  // --- interaction framing ------------------------------------------------------
  // An interaction that frames the camera shifts the point it looks at by
  // the followed tracker's framing offset: this is the camera's current
  // target offset, and the blend moves it to `offset` over `seconds`.
  vec3 GetTargetOffset() { return FollowedTracker().framingOffset; }
  void BlendTargetOffset(const vec3& offset, f32 seconds) { FollowedTracker().StartFramingBlend(offset, seconds); }

  // --- stick ------------------------------------------------------------------------
  void ApplyStickInput(bool active, f32 x, f32 y);
  // sign(c)·|c|^n; a zero component stays 0 for every n.
  static f32 StickResponse(f32 c, s32 n);

  // --- movement ------------------------------------------------------------------
  // One bounded step of the chase state (steps of at most 0.1 s).
  void ChaseUpdate(f32 dt);
  void HoverUpdate(f32 dt);
  void UpdateTargets(f32 step, bool snap);
  void PlaceCamera(const vec3& eye, const vec3& target);
  // Hint ideals and the ideal test (game_camera_hints.cpp).
  void ComputeHintIdeals();
  bool AtIdeal();

  // The tracker the camera looks at, and its target point.
  CameraTarget& FollowedTracker();
  vec3 GetFollowedTargetPoint() { return FollowedTracker().GetTargetPoint(); }
  // The current profile, or null.
  CameraSettings* GetCurrentProfile();
  s32 GetCurrentProfileIndex() const { return m_currentProfile; }
  f32 GetTimeInProfile() const { return m_solver.timeInProfile; }
  CameraSettings& GetProfile(s32 slot) { return m_profiles[slot]; }
  CameraTarget& GetTracker(s32 which) { return m_trackers[which]; }
  const CameraHintRecord& GetHint() const { return m_hint; }
  SphericalCameraSolver& GetSolver() { return m_solver; }
  LinearCastShape* GetSweep() const { return m_sweep; }
  // The eye never goes below this (the water's surface plus its waves).
  static f32 SceneFloorHeight();

  // The attribute "NamedCameraSettings".
  NamedCameraSettings namedSettings;
  f32 StoppingFactor = 0.5f;
  f32 SoftLockFactor = 0.5f;
  f32 CameraHintAzimuthSpeed = 0.5f;
  f32 CameraHintAltitudeSpeed = 0.5f;
  f32 CameraHintAzimuthTolerance = 10.0f;
  f32 CameraHintAltitudeTolerance = 10.0f;
  f32 CameraHintTargetSpringK = 50.0f;
  f32 InputHoldTime = 2.0f;

  // Field of view.
  f32 baseFieldOfView = 45.0f;
  bool atBaseFieldOfView = true;
  bool fieldOfViewBlendActive = false;
  EaseRamp fieldOfViewBlend;
  // 1 / tan(field of view / 2) at the blend's ends.
  f32 zoomAtBlendStart = 2.4142135f;
  f32 zoomAtBlendEnd = 2.4142135f;

private:
  SphericalSolverContext MakeContext();
  void StartHint(const CameraHintRecord& record);
  void SwitchImmediateIdealsOff();
  void PlaceAtIdeal();
  void AdvanceFieldOfViewBlend(f32 dt);

  CameraTarget m_trackers[2];
  CameraHintRecord m_hint;
  SphericalCameraSolver m_solver;
  LinearCastShape* m_sweep = nullptr;
  CameraSettings m_profiles[kCP_Num];
  s32 m_currentProfile = -1;
};
