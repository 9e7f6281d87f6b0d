// CoSoftShadow: a soft contact shadow made of spheres, usually under an
// animated character's feet. One sphere per listed joint (or one sphere at
// the entity when fewer than two joints are listed) darkens what lies
// under it in the screen's shadow mask.
//
// While attached the component is registered with the scene graph's list
// of soft shadows. For every frame the scene graph builds with soft
// shadows on (and a weather whose SoftShadowStrength is not 0) it calls
// UpdateSpheres, then IsVisible, and copies the spheres of a visible one
// into the frame. HideMessage hides the shadow (no spheres are copied; it
// is still updated), UnhideMessage shows it again.
//
// The spheres are sized once, when the entity's construction ends: their
// count and radii stay as they were then, whatever AttachJoints and
// Radius become later.
//
// Ownership: the entity owns the component, which owns its arrays; the
// scene graph holds a plain pointer from attach to detach. Threads: the
// thread that steps the worlds and builds frames. Failures: a joint the
// skeleton does not know (or that its level of detail leaves out) puts its
// sphere at the entity; a sphere whose values are not finite is not seen.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "render/scene/frame/light_record.h"

class CoSoftShadow : public Component, public SoftShadowSource {
public:
  static constexpr const char* kTypeName = "CoSoftShadow";
  // "CoSoftShadow": parent Component, a factory; attributes "Strength",
  // "Radius", "AnimScale", "YScale", "YOffset", "AttachJoints".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoSoftShadow();
  ~CoSoftShadow() override;
  RTTIType* GetType() const override;

  void HandleMessage(Message* message) override;
  void OnAttached() override;
  void OnDetached() override;
  // Sizes the sphere arrays, the first time only.
  void OnPostConstruction() override;

  // SoftShadowSource.
  void UpdateSpheres() override;
  bool IsVisible(const SceneFrame& frame) const override;
  // 0 while hidden.
  u32 GetSphereCount() const override;
  void GetSphere(u32 index, SoftShadowRecord* record) const override;

  const Array<vec4>& Spheres() const { return m_spheres; }
  const Array<vec4>& BoundSpheres() const { return m_boundSpheres; }
  bool IsHidden() const { return m_hidden; }

  f32 Strength = 0.5f;
  f32 Radius = 0.3f;
  vec3 AnimScale{1.0f, 1.0f, 1.0f};
  f32 YScale = 1.0f;
  f32 YOffset = 0.0f;
  Array<Name> AttachJoints;

private:
  Array<vec4> m_spheres;
  Array<vec4> m_boundSpheres;
  bool m_hidden = false;
  // Set once the arrays were sized: later hooks (each component added to
  // a finished entity calls them all again) leave them alone.
  bool m_sized = false;
};
