/*
 * Carries out the camera commands of a cutscene: playing a path, moving to a pose, and setting the
 * near plane, depth of field and shakes. The path and move commands enter cutscene mode, take the
 * camera manager's override camera, work on its pose in the cutscene origin's space and raise the
 * override flag. Start keeps the camera in a handle, and later calls look it up again because it
 * may have gone. The script controller on that camera is shared: its idle flag marks the end of a
 * path, and its allowShakes flag outlives the command that set it.
 */
#include "camera/cutscene_camera_commands.h"

#include <cmath>

#include "camera/camera_manager.h"
#include "camera/camera_shake_data.h"
#include "camera/co_camera.h"
#include "camera/script_camera_controller.h"
#include "core/math/mat4.h"
#include "core/math/quat_from_rows.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/scene/scene_targets.h"
#include "resource/handles/rs_handle.h"

namespace {

// Command lengths are counted in frames at 30 per second, so 15 frames become 0.5 seconds.
constexpr f32 kSecondsPerFrame = 0.033333335f;
// Letterbox bars that come and go at once.
constexpr f32 kLetterboxAtOnce = 999.99994f;
// Below this aspect a camera that keeps its vertical angle shows less than
// the letterboxed picture; its angle is widened to the 16:9 one.
constexpr f32 kLetterboxAspect = 1.76f;
constexpr f32 kDegreesPerRad = 57.29578f;
constexpr f32 kRadPerDegree = 0.017453292f;

// Null both without the helpers and while they have no current cutscene; callers then fall back to
// world space or do nothing.
Cutscene* CurrentCutscene() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  return helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
}

void EnterCutsceneMode() {
  if (Cutscene* play = CurrentCutscene()) play->EnterCutsceneMode();
}

Entity* OverrideCamera() {
  CameraManager* cameras = CameraManager::Get();
  return cameras != nullptr ? cameras->GetOverrideCamera() : nullptr;
}

CoScriptCameraController* ScriptControllerOf(Entity* camera) {
  return camera != nullptr ? camera->GetComponent<CoScriptCameraController>() : nullptr;
}

// The rate is the reciprocal of a fade time: a fade of 0.5 gives 2. The flag and the letterbox are
// set independently, so a missing manager does not stop the bars from being set.
void TakeTheView(bool letterbox, f32 rate) {
  if (CameraManager* cameras = CameraManager::Get()) cameras->SetOverrideFlag(true);
  if (SceneTargets* targets = SceneTargets::Get()) targets->SetLetterbox(letterbox, rate);
}

Entity* LocalPlayerEntity() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  return helpers != nullptr ? helpers->GetLocalPlayerEntity() : nullptr;
}

// The camera's world pose in the current cutscene's space (world values
// without one).
void GetCutsceneTransform(CoTransform& transform, quat& rotation, vec3& position) {
  // A dirty transform is brought up to date first, so that the pose read next includes its pending
  // changes.
  if (transform.IsDirty()) transform.UpdateWorldTransform();
  position = transform.GetWorldPosition();
  rotation = transform.GetWorldRotation();
  const Cutscene* play = CurrentCutscene();
  if (play == nullptr) return;
  // Vectors are rows here, so the world pose comes first and the inverse origin second. With an
  // unrotated origin at (10, 0, 0), a camera at (12, 0, 0) comes out at (2, 0, 0).
  const mat4 local = mat4::FromQuatPosition(rotation, position) * mat4::Inverse(play->origin);
  position = mat4::TransformPoint3(local, vec3(0.0f, 0.0f, 0.0f));
  // Each axis is a transformed unit point minus the transformed zero point, which cancels the
  // translation and leaves the direction alone. The three axes are the rows of the rotation.
  const vec3 x = mat4::TransformPoint3(local, vec3(1.0f, 0.0f, 0.0f)) - position;
  const vec3 y = mat4::TransformPoint3(local, vec3(0.0f, 1.0f, 0.0f)) - position;
  const vec3 z = mat4::TransformPoint3(local, vec3(0.0f, 0.0f, 1.0f)) - position;
  rotation = quat::Normalize(QuatFromRows(x, y, z));
}

// The way back from GetCutsceneTransform: position and angles are in the cutscene's space and the
// helpers take them to the world. Without helpers they are used as world values.
void SetCutsceneTransform(CoTransform& transform, const vec3& position, const Euler& degrees) {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  const quat rotation = quat::FromEulerDegrees(degrees);
  if (helpers == nullptr) {
    transform.SetWorldPositionRotation(rotation, position);
    return;
  }
  transform.SetWorldPositionRotation(helpers->ToWorldRotation(rotation), helpers->ToWorldPoint(position));
}

// The game camera takes the cutscene camera's final pose as its hint.
void LeaveAsHint(Entity* camera) {
  CameraManager* cameras = CameraManager::Get();
  CameraStack* stack = cameras != nullptr ? cameras->GetLocalPlayerStack() : nullptr;
  Entity* game = stack != nullptr ? stack->GetActiveCamera() : nullptr;
  CoCameraController* controller = game != nullptr ? game->GetComponent<CoCameraController>() : nullptr;
  if (controller != nullptr && camera != nullptr) controller->CameraHintFromSourceCamera(camera, false, 1.0f);
}

// NaN fails the first comparison and gives 0.
f32 Clamp01(f32 v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Returns the attribute it was given, so that a caller can wrap the Add call and still change the
// result's flags.
Attribute* Describe(Attribute* attribute, const char* hint, const char* text) {
  DescribeCommandAttribute(attribute, hint, text);
  return attribute;
}

}  // namespace

// ---- Follow Path ---------------------------------------------------------

void CcCameraFollowPath::OwnAttributes(Array<Attribute*>& list) {
  using C = CcCameraFollowPath;
  Describe(AddReferenceAttribute<RsRef<::CameraPath>>(list, KW_ATTRIBUTE_OFFSET(C, CameraPath), "CameraPath"),
           "CamPathFilename:RsRef<CameraPath>", "The path to have the camera follow.");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, InterpolationTime), "InterpolationTime"),
           "Numeric:float", "Number of frames used to interpolate between old camera position and this camera path");
  Describe(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, LeaveCameraAsHint), "LeaveCameraAsHint"),
           "Boolean:bool", "Use the last frame of this camera path as a local player camera hint - NONDETERMINISTIC");
  Attribute* hold = Describe(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, HoldLastFrame), "HoldLastFrame"),
                             "Boolean:bool",
                             "Hold the last frame of the camera path once it is over (NOT IMPLEMENTED)");
  if (hold != nullptr) hold->Flags &= ~u32(kATTR_Flag2 | kATTR_Saved);
}

// The camera handle and m_pathReferenced are left out on purpose of the list: a copied flag would
// make two destructors release the one reference that Preload took.
CcCameraFollowPath::CcCameraFollowPath(const CcCameraFollowPath& other)
    : CutsceneCommandClass(other),
      CameraPath(other.CameraPath),
      InterpolationTime(other.InterpolationTime),
      LeaveCameraAsHint(other.LeaveCameraAsHint),
      HoldLastFrame(other.HoldLastFrame) {}

// A command destroyed in the middle of its path must not leave the controller playing, so it is
// set idle. The path reference is given back only if LeaveShot has not done so already.
CcCameraFollowPath::~CcCameraFollowPath() {
  if (started) {
    if (CoScriptCameraController* controller = ScriptControllerOf(m_camera.Get())) controller->idle = true;
  }
  if (m_pathReferenced) CameraPath.Release();
}

// True means there is nothing left to wait for, which includes a command without a path. It may be
// called repeatedly: the flag keeps the reference count at one while the load request is repeated,
// with priority 3 instead of 1 when the caller blocks.
bool CcCameraFollowPath::Preload(f32, bool blocking) {
  if (!CameraPath.IsValid()) return true;
  if (!m_pathReferenced) {
    CameraPath.AddRef();
    m_pathReferenced = true;
  }
  CameraPath.RequestLoadWithPriority(blocking ? 3 : 1);
  return CameraPath.IsLoaded() && m_pathReferenced;
}

void CcCameraFollowPath::EnterShot() {
  // Get is called for its effect, having the path loaded before Start needs it; the result is not
  // used.
  if (!skipping && CameraPath.IsValid()) CameraPath.Get();
}

void CcCameraFollowPath::LeaveShot() {
  if (m_pathReferenced) {
    CameraPath.Release();
    // Cleared so that neither a second LeaveShot nor the destructor releases again; a later
    // Preload can take a new reference.
    m_pathReferenced = false;
  }
  CameraPath.Unload();
}

void CcCameraFollowPath::Start() {
  const ::CameraPath* path = CameraPath.IsValid() ? CameraPath.Get() : nullptr;
  // While skipping, a path matters only for the final pose it leaves as a hint; without a hint the
  // camera is not touched at all.
  if (path == nullptr || (skipping && !LeaveCameraAsHint)) return;
  CameraManager* cameras = CameraManager::Get();
  // Read before cutscene mode and the override flag change the view, since the blend has to leave
  // from the camera that was showing until now.
  Entity* previous = cameras != nullptr ? cameras->GetMainCamera() : nullptr;
  EnterCutsceneMode();
  // Entering cutscene mode stops the script camera, which unloads the path
  // it last played: when that was this one, it is loaded again here.
  path = CameraPath.Get();
  if (path == nullptr) return;
  Entity* camera = OverrideCamera();
  CoCamera* lens = camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
  if (lens == nullptr) return;
  CoScriptCameraController* controller = ScriptControllerOf(camera);
  m_camera.Assign(camera);
  // The planes go back to CoCamera's own defaults, so that the path does not inherit what an
  // earlier user of the override camera set.
  lens->SetNearPlane(1.0f);
  lens->SetFarPlane(4096.0f);
  // A camera that does not keep its vertical angle is shown with letterbox bars.
  const bool letterbox = !lens->GetKeepFieldOfView();
  f32 fadeTime = 0.0f;
  if (controller != nullptr) {
    const Cutscene* play = CurrentCutscene();
    controller->StartPath(CameraPath, play != nullptr ? play->origin : mat4::Identity());
    CoCamera* before = previous != nullptr ? previous->GetComponent<CoCamera>() : nullptr;
    if (InterpolationTime > 0.0f && before != nullptr) {
      f32 fieldOfView = before->GetFieldOfView();
      if (letterbox) {
        const f32 aspect = before->GetAspectRatio();
        // The half angle's tangent times the aspect is the horizontal half extent; times 0.5625
        // (9/16) it is the vertical one of a 16:9 picture of equal width. At 4:3, 45 degrees give
        // 0.4142 * 0.75 = 0.3107, about 34.5 degrees, so the horizontal extent does not jump when
        // the bars come in.
        if (aspect < kLetterboxAspect && before->GetKeepFieldOfView())
          fieldOfView =
              2.0f * std::atan(std::tan(fieldOfView * 0.5f * kRadPerDegree) * aspect * 0.5625f) * kDegreesPerRad;
        // The bars fade in over the path's length but at most 1, so that a short path has them
        // fully in by its end: a length of 0.4 gives a rate of 2.5.
        fadeTime = path->GetLength() < 1.0f ? path->GetLength() : 1.0f;
      }
      // The path is played in the origin's space: the previous camera's
      // pose is taken there too, so that the blend leaves from where it is.
      vec3 startPosition;
      quat startRotation;
      GetCutsceneTransform(*before, startRotation, startPosition);
      controller->BlendFrom(startPosition, startRotation, InterpolationTime * kSecondsPerFrame, fieldOfView);
    }
    // IsDone reads idle as finished, so the flag is cleared once the path and its blend are set
    // up.
    controller->idle = false;
  }
  // The floor keeps the division finite. Without a blend the fade time stays 0 and the rate is
  // 1000, which brings the bars in practically at once.
  TakeTheView(letterbox, 1.0f / (fadeTime > 0.001f ? fadeTime : 0.001f));
}

void CcCameraFollowPath::Update(f32) {
  CoScriptCameraController* controller = ScriptControllerOf(m_camera.Get());
  if (controller == nullptr) return;
  // A moving origin carries the path along.
  if (const Cutscene* play = CurrentCutscene()) controller->origin = play->origin;
  if (skipping) {
    // The whole length at once, even before the first sampled step, so
    // that a hint takes the final pose.
    controller->firstSample = false;
    controller->Update(controller->length);
    // Set after the sampling, so that IsDone reports the end as soon as the final pose is in
    // place.
    controller->idle = true;
  }
}

// A missing controller counts as done; otherwise a camera destroyed during the path would keep the
// command running.
bool CcCameraFollowPath::IsDone() {
  CoScriptCameraController* controller = ScriptControllerOf(m_camera.Get());
  return controller == nullptr || controller->idle;
}

void CcCameraFollowPath::End() {
  if (LeaveCameraAsHint) LeaveAsHint(m_camera.Get());
}

// ---- Set Camera Transform ------------------------------------------------

void CcCameraSetTransform::OwnAttributes(Array<Attribute*>& list) {
  using C = CcCameraSetTransform;
  Describe(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Orientation), "Orientation"), "Vector3:vec3",
           "The orientation that the camera faces.");
  Describe(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position"), "Vector3:vec3",
           "The position in the world that the camera moves to.");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FieldOfView), "FieldOfView"), "Numeric:float",
           "Target FOV value (use 0 for no change)");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Length), "Length"), "Numeric:float",
           "Number of frames of duration for the smooth camera transition (0 for instant cut)");
  Describe(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, CurveInterpolation), "CurveInterpolation"),
           "Boolean:bool",
           "If true, constructs a smooth curve between the two cameras instead of a linear translation");
  Describe(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, LeaveCameraAsHint), "LeaveCameraAsHint"),
           "Boolean:bool", "Use the last frame of this camera path as a local player camera hint - NONDETERMINISTIC");
}

CcCameraSetTransform::CcCameraSetTransform(const CcCameraSetTransform& other)
    : CutsceneCommandClass(other),
      Orientation(other.Orientation),
      Position(other.Position),
      FieldOfView(other.FieldOfView),
      Length(other.Length),
      CurveInterpolation(other.CurveInterpolation),
      LeaveCameraAsHint(other.LeaveCameraAsHint) {}

void CcCameraSetTransform::Start() {
  EnterCutsceneMode();
  Entity* camera = OverrideCamera();
  CoCamera* lens = camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
  if (lens == nullptr) {
    // Full progress makes every later Update return at its first line.
    progress = 1.0f;
    return;
  }
  m_camera.Assign(camera);
  // The start pose is taken in the cutscene's space because Position and Orientation are given
  // there; the blend needs both ends in one space.
  GetCutsceneTransform(*lens, startRotation, startPosition);
  startFieldOfView = lens->GetFieldOfView();
  // A negative length would run the move backwards and never end: it cuts.
  if (Length > 0.0f) {
    progress = 0.0f;
  } else {
    progress = 1.0f;
    SetCutsceneTransform(*lens, Position, Euler(Orientation.x, Orientation.y, Orientation.z));
    if (FieldOfView > 0.0f) lens->SetFieldOfView(FieldOfView);
  }
  // Reached by the cut and by the smooth move alike, so the override camera is on view from the
  // first frame of either.
  TakeTheView(!lens->GetKeepFieldOfView(), kLetterboxAtOnce);
}

void CcCameraSetTransform::Update(f32 dt) {
  if (progress >= 1.0f) return;
  Entity* camera = m_camera.Get();
  CoCamera* lens = camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
  if (lens == nullptr) {
    progress = 1.0f;
    return;
  }
  // Elapsed frames over the length in frames: with Length 60, a step of 1/30 second adds 1/60, and
  // the move takes two seconds. Length is above 0 here, because Start sets progress to 1 for other
  // lengths and the test above returns.
  progress = progress + dt * 30.0f / Length;
  if (progress > 1.0f) progress = 1.0f;
  const f32 p = Clamp01(progress);
  // Smoothstep, which starts and ends with zero speed: p of 0.25 gives 2.5 * 0.0625 = 0.156, and
  // 0.5 gives 0.5. At p of 1 it is exactly 1, so the last step lands on the target without a
  // separate snap.
  const f32 e = (3.0f - 2.0f * p) * p * p;
  const quat target = quat::FromEulerDegrees(Euler(Orientation.x, Orientation.y, Orientation.z));
  const vec3 d = Position - startPosition;
  vec3 position;
  if (!CurveInterpolation) {
    position = startPosition + d * e;
  } else {
    // Leave along the start camera's side and up axes, arrive along the
    // target's.
    const vec3 side1 = quat::Rotate(startRotation, vec3(-1.0f, 0.0f, 0.0f));
    const vec3 up1 = quat::Rotate(startRotation, vec3(0.0f, 1.0f, 0.0f));
    const vec3 side2 = quat::Rotate(target, vec3(-1.0f, 0.0f, 0.0f));
    const vec3 up2 = quat::Rotate(target, vec3(0.0f, 1.0f, 0.0f));
    // Each projection drops the part of d along that camera's view axis. With equal orientations
    // the two halves add up to the straight line; the path bows only when they differ. For d =
    // (10, 0, -10), an unrotated start and a target turned 90 degrees about Y, e of 0.5 gives a =
    // (5, 0, 0) and b = (10, 0, -5) from the start, so the camera is at (7.5, 0, -2.5) instead of
    // (5, 0, -5).
    const vec3 a = startPosition + (side1 * vec3::Dot(side1, d) + up1 * vec3::Dot(up1, d)) * e;
    const vec3 b = Position - (side2 * vec3::Dot(side2, d) + up2 * vec3::Dot(up2, d)) * (1.0f - e);
    position = a * (1.0f - e) + b * e;
  }
  const quat rotation = quat::Slerp(startRotation, target, e);
  SetCutsceneTransform(*lens, position, quat::ToEulerDegrees(rotation));
  if (FieldOfView > 0.0f) {
    // The tangents of the half angles are blended, so that the visible extent changes evenly.
    // Halfway from 45 to 90 degrees the mean of 0.414 and 1 is 0.707, which is 70.5 degrees and
    // not 67.5. The weight is the plain progress, while the pose uses the eased value.
    const f32 from = std::tan(startFieldOfView * 0.5f * kRadPerDegree);
    const f32 to = std::tan(FieldOfView * 0.5f * kRadPerDegree);
    lens->SetFieldOfView(2.0f * std::atan(from * (1.0f - progress) + to * progress) * kDegreesPerRad);
  }
}

void CcCameraSetTransform::End() {
  if (LeaveCameraAsHint) LeaveAsHint(m_camera.Get());
}

// ---- Near plane, depth of field, shakes ----------------------------------

void CcCameraSetNearPlane::OwnAttributes(Array<Attribute*>& list) {
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(CcCameraSetNearPlane, NearPlane), "NearPlane"),
           "Numeric:float", "The value of the near plane.");
}

CcCameraSetNearPlane::~CcCameraSetNearPlane() {
  // The planes are restored on destruction, so the setting lasts as long as the command does.
  // Without a Start there are no saved values to put back.
  if (!started) return;
  Entity* camera = m_camera.Get();
  CoCamera* lens = camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
  if (lens == nullptr) return;
  // The setter rounds down to a power of two; the saved value came from a lens that had already
  // been through this, so it returns unchanged.
  lens->SetNearPlane(m_savedNear);
  lens->SetFarPlane(m_savedFar);
}

void CcCameraSetNearPlane::Start() {
  CameraManager* cameras = CameraManager::Get();
  // This takes the main camera, whichever is showing, and does not enter cutscene mode or raise
  // the override flag.
  Entity* camera = cameras != nullptr ? cameras->GetMainCamera() : nullptr;
  CoCamera* lens = camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
  if (lens == nullptr) return;
  m_camera.Assign(camera);
  m_savedNear = lens->GetNearPlane();
  m_savedFar = lens->GetFarPlane();
  // The lens keeps the largest power of two not above the value: 3 becomes 2, and 0 or less leaves
  // the plane as it was.
  lens->SetNearPlane(NearPlane);
  lens->SetFarPlane(4096.0f);
}

void CcCameraDOF::OwnAttributes(Array<Attribute*>& list) {
  using C = CcCameraDOF;
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DOFNearPlane), "DOFNearPlane"), "Numeric:float",
           "The the near plane for DOF.");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DOFFarPlane), "DOFFarPlane"), "Numeric:float",
           "The the far plane for DOF.");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DOFFocusPlane), "DOFFocusPlane"), "Numeric:float",
           "The the distance at which the DOF is focused.");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DOFFocusRange), "DOFFocusRange"), "Numeric:float",
           "The range from the focal plane that's kept in perfect focus.");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DOFBlurScale), "DOFBlurScale"), "Numeric:float",
           "How much to blur the scene from DOF.");
}

void CcCameraDOF::Start() {
  Entity* camera = OverrideCamera();
  CoCamera* lens = camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
  if (lens == nullptr) return;
  // The focus the lens has on entry bounds the new near and far planes, so it has to be read
  // before the fields are written.
  const f32 focus = lens->DOFFocusPlane;
  const f32 clip = lens->GetNearPlane();
  // With a focus of 8.5 and a clip plane of 1, a requested 10 becomes 8. The clip plane is applied
  // last and wins over the 0.5 gap to the focus.
  const f32 nearPlane = std::fmax(std::fmin(DOFNearPlane, focus - 0.5f), clip);
  const f32 farPlane = std::fmax(std::fmax(DOFFarPlane, focus + 0.5f), clip);
  lens->DOFNearPlane = nearPlane;
  lens->DOFFarPlane = farPlane;
  // The new focus stays at least 0.5 beyond the near plane and 0.5 short of the far one; the far
  // limit is applied last and wins if both cannot hold.
  lens->DOFFocusPlane = std::fmin(farPlane - 0.5f, std::fmax(std::fmax(DOFFocusPlane, 0.5f), nearPlane + 0.5f));
  lens->DOFFocusedRange = std::fmin(DOFFocusRange, std::fmin(nearPlane, farPlane));
  lens->DOFBlurScale = DOFBlurScale < 0.0f ? 0.0f : (DOFBlurScale > 8.0f ? 8.0f : DOFBlurScale);
  // The fields are written directly and not through the setters, so the cache has to be marked
  // here.
  lens->MarkCacheStale();
}

void CcToggleCameraShake::OwnAttributes(Array<Attribute*>& list) {
  Describe(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(CcToggleCameraShake, AllowShakes), "AllowShakes"),
           "Boolean:bool", "If true, camera shakes will affect the cutscene camera");
}

void CcToggleCameraShake::Start() {
  // The flag stays on the controller after this command ends, until another toggle or
  // StopCutsceneCamera changes it.
  if (CoScriptCameraController* controller = ScriptControllerOf(OverrideCamera())) controller->allowShakes = AllowShakes;
}

void CcDoCameraShake::OwnAttributes(Array<Attribute*>& list) {
  using C = CcDoCameraShake;
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Strength), "Strength"), "Numeric:float",
           "Strength of camera shake (0.1 - 0.5 is usually good).");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Duration), "Duration"), "Numeric:float",
           "Total duration including fade-in and fade-out (specified in frames, whole or fractional)");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeInTime), "FadeInTime"), "Numeric:float",
           "Number of frames (whole or fractional) to fade in over; included in Duration.");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeOutTime), "FadeOutTime"), "Numeric:float",
           "Number of frames (whole or fractional) to fade out over; included in Duration.");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, RumbleLowFreqStrength), "RumbleLowFreqStrength"),
           "Numeric:float", "Strength of the low frequency controller rumble.");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, RumbleHighFreqStrength), "RumbleHighFreqStrength"),
           "Numeric:float", "Strength of the high frequency controller rumble.");
  Describe(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, RumbleDuration), "RumbleDuration"), "Numeric:float",
           "Length of the controller rumble, in frames (default is 0).");
}

void CcDoCameraShake::Start() {
  CameraShakeData shake;
  shake.Strength = Strength;
  shake.Frequency = 15.0f;
  // The times are given in frames and the shake data takes seconds: 45 frames become 1.5.
  shake.Duration = Duration / 30.0f;
  shake.FadeInTime = FadeInTime / 30.0f;
  shake.FadeOutTime = FadeOutTime / 30.0f;
  shake.InnerOuterRange = Range<f32>{0.0f, 0.0f};
  shake.ControllerRumble.Duration = RumbleDuration / 30.0f;
  shake.ControllerRumble.LowFrequencyStrength = RumbleLowFreqStrength;
  shake.ControllerRumble.HighFrequencyStrength = RumbleHighFreqStrength;
  shake.ControllerRumble.Priority = 0.5f;
  CameraManager* cameras = CameraManager::Get();
  // While the override camera has the view, only its controller is shaken; otherwise the shake
  // goes to all cameras.
  if (cameras != nullptr && cameras->GetOverrideFlag()) {
    if (CoScriptCameraController* controller = ScriptControllerOf(cameras->GetOverrideCamera())) {
      // The flag is raised for this one call and then put back, so that a shake the cutscene
      // itself asks for does not depend on the toggle, while other shakes still do.
      const bool allowed = controller->allowShakes;
      controller->allowShakes = true;
      controller->StartShake(shake);
      controller->allowShakes = allowed;
    }
  } else {
    ShakeAllCamerasUniform(shake);
  }
  Entity* player = LocalPlayerEntity();
  const f32 rumble = RumbleDuration / 30.0f;
  // Rumble needs a player entity, a positive duration and at least one motor strength above 0; the
  // default duration of 0 plays none.
  if (player != nullptr && rumble > 0.0f && (RumbleLowFreqStrength > 0.0f || RumbleHighFreqStrength > 0.0f))
    RumbleData::Play(rumble, RumbleLowFreqStrength, RumbleHighFreqStrength, 0.5f, player);
}

void StopCutsceneCamera() {
  CoScriptCameraController* controller = ScriptControllerOf(OverrideCamera());
  if (controller == nullptr) return;
  // Stop runs while the controller still holds its path, because stopping unloads that path;
  // clearing the handle first would leave it nothing to unload.
  controller->Stop();
  // The handle goes too: a later play's entry must not unload the same
  // path when that play has just preloaded it.
  controller->path = RsRef<::CameraPath>();
  controller->allowShakes = false;
}

void RegisterCutsceneCameraCommands() {
  // The command base types and the path type come before the commands, whose attributes refer to
  // them. The GetStaticType calls below are made only to have the records created.
  RegisterCutsceneCommandTypes();
  RegisterCameraPathType();
  CoScriptCameraController::GetStaticType();
  CcCameraFollowPath::GetStaticType();
  CcCameraSetTransform::GetStaticType();
  CcCameraSetNearPlane::GetStaticType();
  CcCameraDOF::GetStaticType();
  CcToggleCameraShake::GetStaticType();
  CcDoCameraShake::GetStaticType();
}
