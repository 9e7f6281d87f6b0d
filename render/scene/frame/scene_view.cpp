/*
 * Turns a SceneViewCamera into the matrices, axes, frustums and screen measures of one view, and
 * sends them to the shaders. Matrices act on row vectors, so a product reads left to right: view *
 * projection applies the view first. Build fills the whole view; ApplyProjectionJitter may then
 * shift the projection and refreshes the matrices derived from it. SetViewCameraConstants reads
 * the projection as it stands, so a jitter has to come before it. The cam-world matrices hold the
 * rotation alone, the eye's position being kept apart in two translations.
 */
#include "render/scene/frame/scene_view.h"

#include <cmath>

#include "core/math/scalar.h"
#include "object/entity/co_transform.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"

namespace {

mat4 Translation(const vec3& t) {
  mat4 m = mat4::Identity();
  m.m[3][0] = t.x;
  m.m[3][1] = t.y;
  m.m[3][2] = t.z;
  return m;
}

// The rotation of q⁻¹ = conjugate / |q|².
quat InverseRotation(const quat& q) {
  // Dividing by |q|² also inverts a quaternion that is not of unit length; a zero one gives the
  // identity instead of a division by zero.
  const f32 n = quat::Dot(q, q);
  const quat c = quat::Conjugate(q);
  return n > 0.0f ? quat(c.x / n, c.y / n, c.z / n, c.w / n) : quat::Identity();
}

}  // namespace

SceneView::SceneView()
    : worldFrustum(Frustum::ComputeCorners(mat4::Identity())),
      cameraFrustum(worldFrustum),
      lightFrustum(worldFrustum) {}

void SceneView::Build(const SceneViewCamera& camera) {
  // The offset is the eye's placement inside the camera; O is its inverse.
  const quat& offsetRotation = camera.offsetRotation;
  const mat4 offset = mat4::FromQuatPosition(offsetRotation, camera.offsetPosition);
  const mat4 inverseOffset = mat4::RigidInverse(offset);

  mat4 world = mat4::Identity();
  mat4 cameraView = mat4::Identity();
  quat worldRotation = quat::Identity();
  if (camera.transform != nullptr) {
    worldRotation = camera.transform->GetWorldRotation();
    camera.transform->GetWorldMatrix(world);
    camera.transform->GetViewMatrix(cameraView);
  }

  // The eye sits at the offset position inside the camera's own space, so the world matrix carries
  // it into the world.
  position = mat4::TransformPoint3(world, camera.offsetPosition);
  // The offset rotation goes first, in camera space, then the camera's own; swapping them would
  // turn the shake about the world axes.
  auto axis = [&](const vec3& v) { return quat::Rotate(worldRotation, quat::Rotate(offsetRotation, v)); };
  forward = axis({0.0f, 0.0f, -1.0f});
  up = axis({0.0f, 1.0f, 0.0f});
  right = axis({1.0f, 0.0f, 0.0f});

  width = camera.width;
  height = camera.height;
  nearPlane = camera.nearPlane;
  farPlane = camera.farPlane;
  aspect = f32(width) / f32(height);
  fieldOfView = camera.fieldOfView;

  // The inverse of eyeToWorld below: world to camera, then camera to eye.
  view = cameraView * inverseOffset;
  eyeToWorld = offset * world;
  projection = camera.projection;
  inverseProjection = camera.inverseProjection;
  worldToClip = view * projection;

  cameraFrustum = camera.cameraFrustum;
  worldFrustum = Frustum::Transform(eyeToWorld, cameraFrustum);
  lightFrustum = Frustum::Slice(worldFrustum, 0.0f, farPlane + 0.01f);

  const quat eye = quat::Multiply(worldRotation, offsetRotation);
  viewToCamWorld = mat4::FromQuatPosition(eye, {0.0f, 0.0f, 0.0f});
  camWorldToView = mat4::FromQuatPosition(InverseRotation(eye), {0.0f, 0.0f, 0.0f});
  worldToCamWorld = Translation(-position);
  camWorldToWorld = Translation(position);
  camWorldToClip = camWorldToView * projection;

  // 0.017453292 turns degrees into radians. At 90 degrees the height at distance 1 is 2 × tan 45°
  // = 2; with an aspect of 1.5 the width is 3, the diagonal about 3.61 and the size factor about
  // 0.55.
  unitHeight = std::tan(fieldOfView * 0.5f * 0.017453292f) * 2.0f;
  unitWidth = unitHeight * aspect;
  unitDiagonal = std::sqrt(unitWidth * unitWidth + unitHeight * unitHeight);
  // A screen without a size (no back buffer yet) has no aspect: its
  // diagonal is not a number, which counts as degenerate too rather than
  // spreading NaN into every object's screen share.
  sizeFactor = !(std::fabs(unitDiagonal) >= Math::kDivisionGuard) ? Math::kLarge : 2.0f / unitDiagonal;
  // A zero width, or a zero height that makes the aspect infinite, gives 0 here.
  pixelFactor = width != 0 && std::isfinite(unitWidth) ? unitWidth * unitHeight / (f32(width) * f32(width)) : 0.0f;

  overrideCamera = camera.overrideCamera;
  explicitCameraLive = camera.explicitCameraLive;
  cameraPostScale = camera.postScale;
}

void SceneView::ApplyProjectionJitter(f32 x, f32 y) {
  // Multiplied after the projection, the translation is scaled by the clip w, so after the divide
  // each point moves by the same x and y at any depth. A second call adds to the first.
  projection = projection * Translation({x, y, 0.0f});
  // mat4::Inverse answers the identity for a singular matrix.
  inverseProjection = mat4::Inverse(projection);
  worldToClip = view * projection;
  camWorldToClip = camWorldToView * projection;
}

void ComputeProjectionJitter(u32 samplesPerAxis, f32 backWidth, f32 backHeight, f32 jitterX, f32 jitterY,
                             f32& x, f32& y) {
  // Zero samples count as one. With n = 2, a height of 1080 and a jitter y of 0, y is 0.5 × 2 /
  // 1080, about 0.00093.
  const f32 n = f32(samplesPerAxis == 0 ? 1 : samplesPerAxis);
  x = jitterX * 2.0f / backWidth;
  y = ((n - 1.0f) / n - jitterY) * 2.0f / backHeight;
}

void CameraZPlanes(const SceneView& view, f32 out[4]) {
  const f32 n = view.nearPlane, f = view.farPlane;
  out[0] = n;
  // With these terms (z × out[2] + out[3]) / −z is 0 at z = −near and 1 at z = −far. The planes
  // must differ, or both divide by zero.
  out[1] = f;
  out[2] = f / (n - f);
  out[3] = n * f / (n - f);
}

void CameraUnitScreen(const SceneView& view, f32 out[4]) {
  out[0] = view.unitWidth * 0.5f;
  out[1] = view.unitHeight * -0.5f;
  // The second pair is the first times −2, so xy + t × zw runs from one screen edge at t = 0 to
  // the opposite one at t = 1.
  out[2] = -view.unitWidth;
  out[3] = view.unitHeight;
}

void SetViewCameraConstants(const SceneView& view, RenderContext& context) {
  context.SetShaderVec3(GetShaderVar(kSV_g_vCameraPosition), &view.position.x);
  context.SetShaderVec3(GetShaderVar(kSV_g_vCameraView), &view.forward.x);
  context.SetShaderVec3(GetShaderVar(kSV_g_vCameraUp), &view.up.x);
  context.SetShaderVec3(GetShaderVar(kSV_g_vCameraRight), &view.right.x);
  f32 planes[4], unitScreen[4];
  CameraZPlanes(view, planes);
  CameraUnitScreen(view, unitScreen);
  context.SetShaderVec4(GetShaderVar(kSV_g_vCameraZPlanes), planes);
  context.SetShaderVec4(GetShaderVar(kSV_g_vCameraUnitScreen), unitScreen);
  context.SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToView), view.camWorldToView);
  context.SetShaderMatrix(GetShaderVar(kSV_g_mViewToCamWorld), view.viewToCamWorld);
  context.SetShaderMatrix(GetShaderVar(kSV_g_mViewToWorld), view.viewToCamWorld * view.camWorldToWorld);
  context.SetShaderMatrix(GetShaderVar(kSV_g_mViewToProject), view.projection);
  context.SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), view.camWorldToClip);
  context.cameraWorld = view.worldToCamWorld;
  context.camWorldToWorld = view.camWorldToWorld;
}
