// CoCamera: the component that makes an entity a camera.
//
// A camera is a transform: its place and orientation are the transform's
// world position and rotation, it looks along (0, 0, -1) with (0, 1, 0) as
// its up axis. On top it holds the lens (vertical field of view, near and
// far planes, the render size), the depth-of-field values the
// post-processing reads, the view offset camera controllers write (shakes)
// and a cache of matrices and frustums.
//
// Every camera keeps two projections: the screen projection, built from
// the render size and an effective field of view that narrow screens widen
// so that they show at least the horizontal extent of the 16:9 picture,
// and the reference projection, always FieldOfView at 16:9. Drawing uses
// the screen one; game decisions (visibility tests of scripts, missions,
// cutscenes, effects) use the reference one, so that they never depend on
// the window's shape.
//
// The cache is rebuilt lazily, at most once per change of the transform
// chain (its change stamp) or of the lens: the lens setters reset the
// cached stamp to all ones. CameraViewInfo points into that cache and stays
// valid until the camera is next updated or destroyed.
//
// Ownership: the entity owns the component. Threads: the main thread (the
// simulation step and the frame build). Failures: none reported; a zero
// render size gives a degenerate but finite projection, and a near plane
// that is not a positive distance is ignored.
#pragma once

#include "core/math/frustum.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/co_transform.h"

class CoCamera;
class Entity;
struct SceneViewCamera;

// One view of a camera: pointers into the camera's cache.
struct CameraViewInfo {
  CoCamera* camera = nullptr;
  const Frustum* frustum = nullptr;
  const mat4* projection = nullptr;
  const mat4* inverseProjection = nullptr;
  const mat4* viewProjection = nullptr;
  const mat4* inverseViewProjection = nullptr;

  static bool IsBoxVisible(const CameraViewInfo& view, const Box3& box);
  static bool IsSphereInView(const Sphere& sphere, const CameraViewInfo& view);
  // In the frustum and its centre not occluded for the static camera query.
  static bool IsSphereVisible(const Sphere& sphere, const CameraViewInfo& view);
};

class CoCamera : public CoTransform {
public:
  static constexpr const char* kTypeName = "CoCamera";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The fixed aspect ratio of the reference projection.
  static constexpr f32 kReferenceAspectRatio = 16.0f / 9.0f;

  // Takes the back buffer's size (0 by 0 without one); the cache is stale.
  CoCamera();

  f32 GetAspectRatio() const;
  f32 EffectiveFieldOfView() const;
  void UpdateMatrices();
  CameraViewInfo GetView();
  CameraViewInfo GetReferenceView();

  // A hit of the static camera query between the camera and the point
  // whose entity is still alive.
  static bool IsPointOccluded(CoCamera* camera, const vec3& point);

  f32 GetFieldOfView() const { return FieldOfView; }
  void SetFieldOfView(f32 degrees);
  // The largest power of two not above the distance; a distance that is not
  // above 0 (or NaN) is ignored.
  void SetNearPlane(f32 distance);
  f32 GetNearPlane() const { return m_nearPlane; }
  void SetFarPlane(f32 distance);
  f32 GetFarPlane() const { return m_farPlane; }
  void SetRenderSize(u32 width, u32 height);
  u32 GetWidth() const { return m_width; }
  u32 GetHeight() const { return m_height; }
  void SetKeepFieldOfView(bool keep);
  bool GetKeepFieldOfView() const { return KeepFieldOfView; }

  void SetDOFNearPlane(f32 distance);
  void SetDOFFarPlane(f32 distance);
  void SetDOFFocusPlane(f32 distance);
  void FocusOnPoint(const vec3& point);

  // Every lens and depth-of-field default again (the size from the back
  // buffer), KeepFieldOfView set, the cache stale.
  void ResetToDefaults();
  // The next view rebuilds the cache.
  void MarkCacheStale() { m_cachedStamp = ~u64(0); }
  u64 GetCachedStamp() const { return m_cachedStamp; }
  // How often the cache was rebuilt.
  u32 GetRebuildCount() const { return m_rebuildCount; }

  // What the scene graph builds its views from: this transform, the view
  // offset, the lens, the screen projection and its own-space frustum, and
  // the camera manager's override flag and whether its override camera is
  // alive.
  void DescribeForScene(SceneViewCamera& out);

  // Blends the focal lengths, not the angles; linear when either is 0.
  static f32 BlendFieldOfView(f32 from, f32 to, f32 t);
  // The camera's rotation without pitch and roll, turned half a turn about
  // Y so that the camera's forward becomes +Z.
  static quat GetHeading(CoCamera* camera);
  // Stick up along the camera's horizontal forward, right along its right.
  static vec3 StickToWorldDirection(const vec2& stick, CoCamera* camera);
  static vec2 WorldToStickDirection(CoCamera* camera, const vec3& direction);

  f32 FieldOfView = 45.0f;
  f32 PostEffectWeight = 1.0f;
  f32 DOFNearPlane = 2.5f;
  f32 DOFFarPlane = 800.0f;
  f32 DOFFocusPlane = 8.5f;
  f32 DOFFocusedRange = 0.75f;
  f32 DOFBlurScale = 0.4f;
  bool KeepFieldOfView = true;
  vec3 ViewOffsetPosition;
  quat ViewOffsetRotation;

private:
  void TakeBackBufferSize();

  u32 m_width = 1280;
  u32 m_height = 720;
  f32 m_nearPlane = 1.0f;
  f32 m_farPlane = 4096.0f;
  mat4 m_projection = mat4::Identity();
  mat4 m_inverseProjection = mat4::Identity();
  mat4 m_referenceProjection = mat4::Identity();
  mat4 m_referenceInverseProjection = mat4::Identity();
  mat4 m_viewProjection = mat4::Identity();
  mat4 m_inverseViewProjection = mat4::Identity();
  mat4 m_referenceViewProjection = mat4::Identity();
  mat4 m_referenceInverseViewProjection = mat4::Identity();
  Frustum m_frustum{};
  Frustum m_viewSpaceFrustum{};
  Frustum m_referenceFrustum{};
  u64 m_cachedStamp = ~u64(0);
  u32 m_rebuildCount = 0;
};

// Orients the transform's forward axis along the direction, without roll
// (a zero direction aims along (0, 0, -1); along world up the right axis is
// (1, 0, 0)).
void AimTransformAlong(const vec3& direction, CoTransform* transform);
// The entity's transform; null for a null entity or one without.
CoTransform* TransformOf(Entity* entity);
// The back buffer's size, 0 by 0 while there is none.
void BackBufferSize(u32& width, u32& height);
// The rotation AimTransformAlong gives.
quat AimRotationAlong(const vec3& direction);
