// A perspective camera for the scene tests: the picture's size in pixels,
// the near and far planes and the vertical field of view in degrees, with
// the projection and its inverse for the picture's aspect.
#pragma once

#include "render/scene/frame/scene_view.h"

inline SceneViewCamera PerspectiveTestCamera(u32 width, u32 height, f32 nearPlane, f32 farPlane, f32 fieldOfView) {
  SceneViewCamera camera;
  camera.width = width;
  camera.height = height;
  camera.nearPlane = nearPlane;
  camera.farPlane = farPlane;
  camera.fieldOfView = fieldOfView;
  const f32 aspect = f32(width) / f32(height);
  camera.projection = mat4::Perspective(fieldOfView, aspect, nearPlane, farPlane);
  camera.inverseProjection = mat4::PerspectiveInverse(fieldOfView, aspect, nearPlane, farPlane);
  return camera;
}
