/*
 * Plays a camera path by sampling it at a running time and writing the result to the camera.
 * StartPath resets the playback state, BlendFrom may then add a pose to blend from, and Update
 * advances the time through Step, which does all the sampling, blending and writing. The idle flag
 * gates Step, so the two setup calls lift it briefly to place the camera at once.
 */
#include "camera/script_camera_controller.h"

#include "camera/co_camera.h"
#include "object/entity/co_transform.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "resource/handles/rs_handle.h"

namespace {

// The path's first channel holds twice the field of view.
constexpr f32 kFieldOfViewChannelScale = 0.5f;

}  // namespace

RTTIType* CoScriptCameraController::GetStaticType() {
  return StaticTypeRecord<CoScriptCameraController>(&CoCameraController::GetStaticType,
                                                    &ClassFactory<CoScriptCameraController>,
                                                    &CoScriptCameraController::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoScriptCameraController::GetAttributes() {
  return ClassAttributeList<CoScriptCameraController, CoCameraController>([](Array<Attribute*>&) {});
}

CoScriptCameraController::CoScriptCameraController() { Type = GetStaticType(); }

CoScriptCameraController::~CoScriptCameraController() = default;

void CoScriptCameraController::StartPath(RsRef<CameraPath> handle, const mat4& pathOrigin) {
  const CameraPath* loaded = handle.Get();
  path = handle;
  origin = pathOrigin;
  firstSample = true;
  length = loaded != nullptr ? loaded->GetLength() : 0.0f;
  time = 0.0f;
  startPosition = vec3(0.0f, 0.0f, 0.0f);
  startRotation = quat::Identity();
  startFieldOfView = 0.0f;
  blendTime = 0.0f;
  idle = false;
  // A zero-length step places the camera on the first frame. After it idle is set again, so
  // playback starts only when the caller clears the flag.
  Step(0.0f);
  idle = true;
}

// Has to follow StartPath, which resets the blend. At time 0 the blend weight is 0, so with a
// positive blend time the camera lands on the given pose.
void CoScriptCameraController::BlendFrom(const vec3& position, const quat& rotation, f32 seconds, f32 fieldOfView) {
  startPosition = position;
  startRotation = rotation;
  blendTime = seconds;
  startFieldOfView = fieldOfView;
  const bool wasIdle = idle;
  idle = false;
  Step(0.0f);
  idle = wasIdle;
}

void CoScriptCameraController::Stop() {
  idle = true;
  if (path.IsValid() && path.IsLoaded()) path.Unload();
}

void CoScriptCameraController::Update(f32 dt) {
  CoCameraController::Update(dt);
  Step(dt);
}

void CoScriptCameraController::Step(f32 dt) {
  CoCamera* camera = GetCamera();
  if (camera == nullptr || idle) return;
  const CameraPath* loaded = path.Get();
  if (loaded == nullptr) return;
  // The first update with a positive dt still shows time 0; the zero-length steps of StartPath and
  // BlendFrom do not use this up.
  if (firstSample && dt > 0.0f) {
    firstSample = false;
    dt = 0.0f;
  }
  time = time + dt < length ? time + dt : length;
  loaded->Sample(time, sampledPosition, sampledRotation, channels);
  if (time >= length) idle = true;

  vec3 position = sampledPosition;
  quat rotation = sampledRotation;
  if (time < blendTime) {
    f32 s = time / blendTime;
    if (!(s > 0.0f)) s = 0.0f;
    if (s > 1.0f) s = 1.0f;
    // Smoothstep, flat at both ends: s = 0.25 gives 2.5 * 0.0625, about 0.156.
    const f32 e = (3.0f - 2.0f * s) * s * s;
    position = startPosition * (1.0f - e) + sampledPosition * e;
    rotation = quat::Slerp(startRotation, sampledRotation, e);
    // The start field of view in the channel's units, so that the blend
    // leaves from the previous camera's picture.
    channels[0] = startFieldOfView / kFieldOfViewChannelScale * (1.0f - e) + channels[0] * e;
  }

  // A parented camera takes the pose as local to its parent, and origin plays no part.
  if (camera->GetParent() != nullptr) {
    camera->SetLocalTransform(position, rotation);
  } else {
    camera->SetWorldMatrix(mat4::FromQuatPosition(rotation, position) * origin);
  }
  GetShakeOffset(camera->ViewOffsetPosition, camera->ViewOffsetRotation);
  camera->SetFieldOfView(channels[0] * kFieldOfViewChannelScale);
  camera->SetNearPlane(channels[2]);
  camera->SetFarPlane(channels[3]);
  camera->PostEffectWeight = channels[1];
  camera->MarkCacheStale();
}
