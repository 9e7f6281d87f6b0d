// CoScriptCameraController: the controller of the script camera that
// cutscenes take over (the camera manager's override camera). It plays a
// CameraPath relative to a cutscene origin at 30 path frames a second,
// optionally blending in from where the previous camera was, and writes
// the pose, field of view, clip planes and auxiliary value to the camera.
//
// Idle until a caller starts a path and clears `idle`; idle again when the
// path's time reaches its length (that update still applies the last
// frame) or on Stop. Shakes act on it only while `allowShakes` is set.
//
// Ownership: the entity owns the component; the controller holds the
// path's handle only (whoever plays a path keeps its reference). Threads:
// the main thread; getting the path may wait for the resource threads.
// Failures: a path that does not load leaves the camera where it is; no
// camera component leaves the controller doing nothing.
#pragma once

#include "camera/camera_controller.h"
#include "camera/camera_path.h"
#include "core/containers/rs_ref.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class CoScriptCameraController : public CoCameraController {
public:
  static constexpr const char* kTypeName = "CoScriptCameraController";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoScriptCameraController();
  ~CoScriptCameraController() override;

  // Shakes age; then, unless idle, one path step (see the header).
  void Update(f32 dt) override;
  bool AllowsCameraShake() override { return allowShakes; }

  // Takes the path and the origin, jumps the camera to the first frame and
  // leaves the controller idle.
  void StartPath(RsRef<CameraPath> path, const mat4& origin);
  // The pose and field of view the path blends in from over `blendTime`
  // seconds; the camera is placed at once.
  void BlendFrom(const vec3& position, const quat& rotation, f32 blendTime, f32 fieldOfView);
  // Idle; a loaded, referenced path is unloaded.
  void Stop();

  RsRef<CameraPath> path;
  bool firstSample = false;
  bool idle = true;
  bool allowShakes = false;
  f32 time = 0.0f;
  f32 length = -1.0f;
  vec3 sampledPosition{0.0f, 0.0f, 0.0f};
  quat sampledRotation = quat::Identity();
  f32 channels[CameraPath::kChannelCount] = {0.0f, 1.0f, 0.5f, 4096.0f, 2.5f, 800.0f, 0.6f};
  f32 blendTime = 0.0f;
  vec3 startPosition{0.0f, 0.0f, 0.0f};
  quat startRotation = quat::Identity();
  f32 startFieldOfView = 0.0f;
  mat4 origin = mat4::Identity();

private:
  void Step(f32 dt);
};
