// CoModelViewController: the developer camera for inspecting one entity.
// The camera orbits the entity at a radius: dragging with the right mouse
// button turns the camera around it, dragging with the left button turns
// the entity itself, the wheel zooms in or out by a tenth of the radius
// per notch (never below 0.1). Both drags use a virtual trackball
// (Arcball) over the back buffer.
//
// The inspected entity is the target entity of the camera's tracker
// (GetTracker().SetTargetEntity, from code; no script or data names it).
// Without one, or while no input arrived since the last update, the update
// leaves both the camera and the entity where they are.
//
// Ownership: the entity owns the component; the tracker holds a counted
// reference to the inspected entity. Threads: the main thread. Failures:
// none; a drag that starts outside the screen is ignored.
#pragma once

#include "camera/camera_target.h"
#include "camera/debug_camera_controller.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

// A virtual trackball: a drag on the screen turns a unit sphere that fills
// `radius` of the half screen around the screen centre (shifted by the
// offset); the rotation is the turn from the point first grabbed to the
// point under the cursor, added to the rotation the drag started with.
struct Arcball {
  vec2 offset;
  f32 radius = 0.9f;
  quat startRotation;
  quat rotation;
  bool dragging = false;
  vec3 startPoint;
  vec3 currentPoint;

  // The point on the ball under the screen position (x right, y down);
  // outside the ball, the nearest point on its rim.
  vec3 ScreenToBall(f32 x, f32 y, f32 width, f32 height) const;
  // Starts a drag when the position lies on the screen.
  void BeginDrag(f32 x, f32 y, f32 width, f32 height);
  void MoveDrag(f32 x, f32 y, f32 width, f32 height);
  void EndDrag() { dragging = false; }
};

class CoModelViewController : public CoDebugCameraController {
public:
  static constexpr const char* kTypeName = "CoModelViewController";
  static RTTIType* GetStaticType();

  CoModelViewController();

  // While dirty and the inspected entity exists: zooms, places the camera
  // on its orbit and turns the entity by the left-button drag.
  void Update(f32 dt) override;
  // The base placement, then the orbit takes over the view and distance.
  void LookAt(const vec3& eye, const vec3& target, const vec3& up) override;
  void SetDistance(f32 distance) override;
  bool HandleInputEvent(const InputEvent& event) override;

  CameraTarget& GetTracker() { return m_tracker; }
  f32 GetRadius() const { return m_radius; }
  bool IsDirty() const { return m_dirty; }
  void MarkDirty() { m_dirty = true; }
  const Arcball& GetWorldArcball() const { return m_worldArcball; }
  const Arcball& GetViewArcball() const { return m_viewArcball; }

private:
  CameraTarget m_tracker;
  Arcball m_worldArcball;
  Arcball m_viewArcball;
  mat4 m_lastWorldRotation = mat4::Identity();
  mat4 m_worldMatrix = mat4::Identity();
  u32 m_worldRotationMask = 1u;
  u32 m_zoomMask = 8u;
  u32 m_cameraRotationMask = 4u;
  f32 m_radius = 10.0f;
  f32 m_minRadius = 0.1f;
  f32 m_maxRadius = 3.4028235e38f;
  bool m_dirty = true;
};
