// SceneView: one camera's view for one frame: the eye and its axes, the
// view and projection matrices in world space and in cam-world space
// (world coordinates moved so that the eye is at the origin, which keeps
// positions near the viewer small), the frustums, and the screen metrics
// that turn a radius over a distance into a share of the screen.
//
// The scene graph builds two per frame (the render view and the culling
// view) from a SceneViewCamera, which the camera layer fills from its
// camera component (the scene layer sits below the cameras and never sees
// them). A view is a plain value inside its frame: rebuilt at every build,
// read by the frame's jobs and the render thread, changed afterwards only
// by the render thread's projection jitter.
//
// Failures: none. A singular jittered projection keeps the identity as its
// inverse; a degenerate field of view gives a size factor of 1e9, so that
// every object counts as covering the whole screen.
#pragma once

#include "core/math/frustum.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class CoTransform;
class RenderContext;

// What a view is built from: the camera's transform, its view offset (the
// camera shake's position and rotation, identity when none), its lens and
// cached projection, its own-space frustum and the camera manager's two
// flags.
struct SceneViewCamera {
  CoTransform* transform = nullptr;
  vec3 offsetPosition{0.0f, 0.0f, 0.0f};
  quat offsetRotation = quat::Identity();
  u32 width = 0;
  u32 height = 0;
  f32 nearPlane = 0.0f;
  f32 farPlane = 0.0f;
  // The effective vertical field of view, degrees.
  f32 fieldOfView = 0.0f;
  mat4 projection = mat4::Identity();
  mat4 inverseProjection = mat4::Identity();
  Frustum cameraFrustum = Frustum::ComputeCorners(mat4::Identity());
  f32 postScale = 1.0f;
  // The camera's depth of field: near, far and focus planes, blur scale,
  // focused range (the frame takes them with the quality switch on).
  f32 depthOfField[5] = {2.5f, 450.0f, 8.0f, 0.5f, 1.5f};
  u8 overrideCamera = 0;
  u8 explicitCameraLive = 0;
};

struct SceneView {
  SceneView();

  // Fills every member from the camera (the transform is brought up to
  // date first); a null transform counts as the identity.
  void Build(const SceneViewCamera& camera);
  // Moves the projection by a clip-space offset and recomputes what
  // depends on it.
  void ApplyProjectionJitter(f32 x, f32 y);

  vec3 position{0.0f, 0.0f, 0.0f};
  vec3 forward{0.0f, 0.0f, 1.0f};
  vec3 up{0.0f, 1.0f, 0.0f};
  vec3 right{-1.0f, 0.0f, 0.0f};
  mat4 view = mat4::Identity();
  mat4 eyeToWorld = mat4::Identity();
  mat4 projection = mat4::Identity();
  mat4 inverseProjection = mat4::Identity();
  mat4 worldToClip = mat4::Identity();
  mat4 viewToCamWorld = mat4::Identity();
  mat4 camWorldToView = mat4::Identity();
  mat4 worldToCamWorld = mat4::Identity();
  mat4 camWorldToWorld = mat4::Identity();
  mat4 camWorldToClip = mat4::Identity();
  f32 fieldOfView = 0.0f;
  f32 aspect = 0.0f;
  f32 unitWidth = 0.0f;
  f32 unitHeight = 0.0f;
  f32 unitDiagonal = 0.0f;
  // 2 / unit diagonal: radius / distance times this is the share of the
  // screen diagonal a sphere covers.
  f32 sizeFactor = 1e9f;
  f32 pixelFactor = 0.0f;
  u32 width = 0;
  u32 height = 0;
  f32 nearPlane = 0.0f;
  f32 farPlane = 0.0f;
  Frustum worldFrustum;
  Frustum cameraFrustum;
  Frustum lightFrustum;
  u8 overrideCamera = 0;
  u8 explicitCameraLive = 0;
  f32 cameraPostScale = 1.0f;
};

// The supersampling jitter in clip units for n × n samples on a w × h back
// buffer: x = jitter x × 2 / w, y = ((n − 1) / n − jitter y) × 2 / h.
void ComputeProjectionJitter(u32 samplesPerAxis, f32 backWidth, f32 backHeight, f32 jitterX, f32 jitterY,
                             f32& x, f32& y);

// g_vCameraZPlanes: (near, far, far / (near − far), near × far / (near − far)).
void CameraZPlanes(const SceneView& view, f32 out[4]);
// g_vCameraUnitScreen: (unit width × 0.5, unit height × −0.5, −unit width,
// unit height).
void CameraUnitScreen(const SceneView& view, f32 out[4]);

// The camera shader constants of a view (render thread, once per frame);
// also hands the context its world ↔ cam-world matrices.
void SetViewCameraConstants(const SceneView& view, RenderContext& context);
