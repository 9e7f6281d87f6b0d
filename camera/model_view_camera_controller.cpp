/*
 * Turns mouse drags into an orbiting camera and a turning entity. Input events only feed the two
 * arcballs and set m_dirty; Update does the work, placing the camera from the view arcball and the
 * radius, then turning the entity by what the world arcball gained since the last update. The
 * camera comes first because the entity's turn is expressed in the new camera's axes. LookAt and
 * SetDistance overwrite the orbit state, and the next Update with a tracked entity applies it.
 */
#include "camera/model_view_camera_controller.h"

#include <cmath>

#include "app/input_devices.h"
#include "camera/co_camera.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"

namespace {

mat4 RotationMatrix(const quat& rotation) { return mat4::FromQuatPosition(rotation, vec3(0.0f, 0.0f, 0.0f)); }

// Multiplies v as a row vector by the upper 3x3 part, so the translation in row 3 has no effect.
vec3 RotateDirection(const mat4& m, const vec3& v) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

void SetRow(mat4& m, int row, const vec3& v) {
  m.m[row][0] = v.x;
  m.m[row][1] = v.y;
  m.m[row][2] = v.z;
}

}  // namespace

// --- Arcball -------------------------------------------------------------------

vec3 Arcball::ScreenToBall(f32 x, f32 y, f32 width, f32 height) const {
  const f32 halfWidth = width * 0.5f;
  const f32 halfHeight = height * 0.5f;
  // x is mirrored, y is not. With a zero offset, radius 0.9 and an 800 by 600 screen, (400, 300)
  // becomes (0, 0, -1) and (760, 300) becomes (-1, 0, 0) on the rim.
  vec3 v(-(x - offset.x - halfWidth) / (radius * halfWidth), (y - offset.y - halfHeight) / (radius * halfHeight),
         0.0f);
  const f32 square = v.x * v.x + v.y * v.y;
  if (square > 1.0f) {
    const f32 scale = 1.0f / std::sqrt(square);
    v.x *= scale;
    v.y *= scale;
  } else {
    v.z = -std::sqrt(1.0f - square);
  }
  return v;
}

void Arcball::BeginDrag(f32 x, f32 y, f32 width, f32 height) {
  if (!(x >= offset.x && x < offset.x + width && y >= offset.y && y < offset.y + height)) return;
  dragging = true;
  // Moves are measured from this snapshot instead of being added up, so rounding does not build up
  // during a drag and returning to the grabbed point restores the rotation.
  startRotation = rotation;
  startPoint = ScreenToBall(x, y, width, height);
}

void Arcball::MoveDrag(f32 x, f32 y, f32 width, f32 height) {
  if (!dragging) return;
  currentPoint = ScreenToBall(x, y, width, height);
  // For unit vectors the cross and dot products carry the sine and cosine of the angle between
  // them, which as a quaternion means a turn by twice that angle: points 45 degrees apart turn the
  // ball by 90.
  const quat turn(vec3::Cross(startPoint, currentPoint), vec3::Dot(startPoint, currentPoint));
  rotation = quat::Multiply(startRotation, turn);
}

// --- CoModelViewController -----------------------------------------------------

RTTIType* CoModelViewController::GetStaticType() {
  return StaticTypeRecord<CoModelViewController>(&CoDebugCameraController::GetStaticType,
                                                 &ClassFactory<CoModelViewController>,
                                                 &CoCameraController::GetAttributes, kMEMTAG_Object);
}

CoModelViewController::CoModelViewController() { Type = GetStaticType(); }

bool CoModelViewController::HandleInputEvent(const InputEvent& event) {
  const bool consumed = CoDebugCameraController::HandleInputEvent(event);
  if (event.deviceKind != kINPUTDEVICE_Mouse) return consumed;
  u32 width = 0, height = 0;
  BackBufferSize(width, height);
  const f32 w = f32(width), h = f32(height);
  const f32 x = event.value[0], y = event.value[1];
  if (event.type == kINPUTEVENT_Button) {
    const u32 bit = ButtonBitOfCode(event.code);
    const bool pressed = event.action == kINPUTACTION_Pressed;
    if ((bit & m_worldRotationMask) != 0) {
      if (pressed)
        m_worldArcball.BeginDrag(x, y, w, h);
      else
        m_worldArcball.EndDrag();
    }
    if ((bit & m_cameraRotationMask) != 0) {
      if (pressed)
        m_viewArcball.BeginDrag(x, y, w, h);
      else
        m_viewArcball.EndDrag();
    }
  } else if (event.type == kINPUTEVENT_Move) {
    m_worldArcball.MoveDrag(x, y, w, h);
    m_viewArcball.MoveDrag(x, y, w, h);
  }
  m_dirty = true;
  return consumed;
}

void CoModelViewController::Update(f32 dt) {
  Component::Update(dt);
  Entity* inspected = m_tracker.GetTargetEntity();
  // m_dirty stays set while there is no entity, so the pending change is applied once one is
  // tracked.
  if (inspected == nullptr || !m_dirty) return;
  m_dirty = false;

  // The rates are kept for the record only; the orbit follows the arcball.
  if (m_buttonMask != 0) {
    ClearRates();
    MouseLookStep(dt);
  }
  if (m_wheelDelta != 0 && m_zoomMask == 8u) {
    // A wheel delta of 2 takes a radius of 10 to 8. A delta of 10 or more would reach zero or
    // below, which the clamp after this turns into m_minRadius.
    m_radius -= f32(m_wheelDelta) * m_radius * 0.1f;
    m_wheelDelta = 0;
  }
  m_radius = std::fmin(std::fmax(m_radius, m_minRadius), m_maxRadius);

  // The arcball holds the world-to-camera rotation, as LookAt stores it, so its inverse carries
  // the camera's up and -z axes into the world.
  const mat4 toWorld = mat4::Inverse(RotationMatrix(m_viewArcball.rotation));
  const vec3 up = RotateDirection(toWorld, vec3(0.0f, 1.0f, 0.0f));
  const vec3 ahead = RotateDirection(toWorld, vec3(0.0f, 0.0f, -1.0f));
  const vec3 lookAt = m_tracker.GetTargetPoint();
  const vec3 eye = lookAt - ahead * m_radius;
  const mat4 view = mat4::LookAt(eye, lookAt, up);
  const mat4 cameraWorld = mat4::Inverse(view);
  if (CoTransform* transform = TransformOf(GetOwner())) transform->SetWorldMatrix(cameraWorld);

  // The left-button drag since the last update, turned from camera space
  // into the world, turns the entity.
  mat4 cameraRotation = cameraWorld;
  SetRow(cameraRotation, 3, vec3(0.0f, 0.0f, 0.0f));
  const mat4 current = RotationMatrix(m_worldArcball.rotation);
  // Read from left to right: into camera space, undo the drag already applied, apply the present
  // one, back to world axes. Without a new drag the middle pair cancels and the entity keeps its
  // rotation. The translation that view brings in is overwritten below with row 3.
  const mat4 change = view * mat4::Inverse(m_lastWorldRotation) * current * cameraRotation;
  m_worldMatrix = m_worldMatrix * change;
  m_lastWorldRotation = current;

  // Rounding drifts the product away from a rotation; square it up again.
  vec3 x = m_worldMatrix.Row3(0);
  x.Normalize();
  vec3 y = vec3::Cross(m_worldMatrix.Row3(2), x);
  y.Normalize();
  const vec3 z = vec3::Cross(x, y);
  SetRow(m_worldMatrix, 0, x);
  SetRow(m_worldMatrix, 1, y);
  SetRow(m_worldMatrix, 2, z);
  SetRow(m_worldMatrix, 3, lookAt);

  if (CoTransform* transform = TransformOf(inspected))
    transform->SetWorldRotation(quat::Normalize(QuatFromMatrixRotation(m_worldMatrix)));
}

void CoModelViewController::LookAt(const vec3& eye, const vec3& target, const vec3& up) {
  CoCameraController::LookAt(eye, target, up);
  m_viewArcball.rotation = quat::Normalize(QuatFromMatrixRotation(mat4::LookAt(eye, target, up)));
  SetDistance((target - eye).Length());
  m_dirty = true;
}

void CoModelViewController::SetDistance(f32 distance) {
  m_radius = distance;
  m_dirty = true;
}
