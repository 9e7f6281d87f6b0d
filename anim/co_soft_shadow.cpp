/*
 * Turns an entity, or named joints of its skeleton, into shadow spheres that a scene frame can
 * copy. Each sphere is a vec4 of world centre and radius, paired by index with a wider bound
 * sphere used for culling. OnPostConstruction fixes the count and radii; UpdateSpheres then
 * rewrites the centres, and IsVisible and GetSphere read what it left, so they need an update
 * first. Hiding acts on the count alone, so centres and visibility go on being worked out.
 */
#include "anim/co_soft_shadow.h"

#include <cmath>

#include "anim/co_skeleton.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "core/math/frustum.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"

RTTIType* CoSoftShadow::GetStaticType() {
  return StaticTypeRecord<CoSoftShadow>(&Component::GetStaticType, &ClassFactory<CoSoftShadow>,
                                        &CoSoftShadow::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* CoSoftShadow::GetAttributes() {
  return ClassAttributeList<CoSoftShadow, Component>([](Array<Attribute*>& list) {
    using C = CoSoftShadow;
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Strength), "Strength")
        ->SetDescription("A value between 0 and 1 controlling the intensity of the shadow effect.");
    // Radius is read when OnPostConstruction sizes the arrays, so a later edit reaches neither the
    // spheres nor their bounds.
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Radius), "Radius")
        ->SetDescription("The radius of the shadow-casting sphere or region shadow.");
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, AnimScale), "AnimScale")
        ->SetDescription("The degree to which shadow spheres track their associated joints in x, y, and z.");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, YScale), "YScale")
        ->SetDescription("Vertically scales the shadow spheres into ellipsoids.");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, YOffset), "YOffset")
        ->SetDescription("Vertically offsets the shadow spheres with respect to their animated positions.");
    // Names are looked up on every update, so swapping one moves its sphere, but the sphere count
    // stays. With three spheres sized, cutting the list to two sends the third back to the entity,
    // and a fourth name gets no sphere.
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, AttachJoints), "AttachJoints")
        ->SetDescription("The array of joints for which shadow spheres should be rendered.");
  });
}

CoSoftShadow::CoSoftShadow()
    : AttachJoints(kMEMTAG_Container), m_spheres(kMEMTAG_Container), m_boundSpheres(kMEMTAG_Container) {
  Type = GetStaticType();
}

CoSoftShadow::~CoSoftShadow() = default;

RTTIType* CoSoftShadow::GetType() const { return Type != nullptr ? Type : GetStaticType(); }

void CoSoftShadow::HandleMessage(Message* message) {
  if (message == nullptr) return;
  const RTTIType* type = message->GetType();
  if (IsA(type, HideMessage::GetStaticType()))
    m_hidden = true;
  else if (IsA(type, UnhideMessage::GetStaticType()))
    m_hidden = false;
}

void CoSoftShadow::OnAttached() {
  Component::OnAttached();
  if (SceneGraph* scene = SceneGraph::Get()) scene->AddSoftShadow(this);
}

void CoSoftShadow::OnDetached() {
  // Undoes OnAttached in reverse: the scene graph lets go of its pointer before the base class
  // detaches.
  if (SceneGraph* scene = SceneGraph::Get()) scene->RemoveSoftShadow(this);
  Component::OnDetached();
}

void CoSoftShadow::OnPostConstruction() {
  if (m_sized) return;
  m_sized = true;
  // No joints or one give one sphere, four give four. A Radius of 0.3 makes bounds of 0.9. A
  // single listed joint is still followed by UpdateSpheres.
  const u32 n = AttachJoints.Count() > 1 ? AttachJoints.Count() : 1;
  while (m_spheres.Count() < n) m_spheres.PushBack(vec4(0.0f, 0.0f, 0.0f, Radius));
  while (m_boundSpheres.Count() < n) m_boundSpheres.PushBack(vec4(0.0f, 0.0f, 0.0f, 3.0f * Radius));
}

namespace {

// The world position of the named joint of the skeleton at the top of the
// chain `skeleton` follows; false for a name the rig does not know or one
// beyond the current level of detail. The owners' world transforms are
// read without refreshing their caches: the frame build must not change
// the dirty flags and change counts the simulation reads.
bool SoftShadowJointPosition(CoSkeleton* skeleton, const Name& name, vec3& out) {
  // An attached part is posed by the skeleton it hangs on, so the rig, the joint transform and the
  // owner transform all have to come from the top component, not from `skeleton`.
  CoSkeleton* topComponent = skeleton->GetRootComponent();
  Skeleton* top = topComponent != nullptr ? topComponent->GetSkeleton() : nullptr;
  const Rig* rig = top != nullptr ? top->GetRig() : nullptr;
  if (rig == nullptr) return false;
  const u8 joint = rig->FindJoint(name, 0, true);
  if (joint == kRigNoJoint || joint >= top->GetCurrentLevelJointCount()) return false;
  Transform owner;
  owner.position = vec3(0.0f, 0.0f, 0.0f);
  owner.rotation = quat::Identity();
  Entity* entity = topComponent->GetOwner();
  if (CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr)
    transform->ReadWorldTransform(owner.position, owner.rotation);
  out = Transform::Combine(owner, top->GetJointModelTransform(joint)).position;
  return true;
}

}  // namespace

void CoSoftShadow::UpdateSpheres() {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return;
  vec3 base;
  quat rotation;
  transform->ReadWorldTransform(base, rotation);
  CoSkeleton* skeleton = owner->GetComponent<CoSkeleton>();
  for (u32 i = 0; i < m_spheres.Count(); ++i) {
    vec3 p = base;
    vec3 joint;
    if (skeleton != nullptr && i < AttachJoints.Count() && SoftShadowJointPosition(skeleton, AttachJoints[i], joint)) {
      // Scaling acts on world axes. With base (10, 0, 5), joint (10.2, 0.1, 5.4) and AnimScale (1,
      // 0, 1), p is (10.2, 0, 5.4): the sphere follows the foot sideways but stays at the entity's
      // height.
      const vec3 reach = joint - base;
      p = base + vec3(AnimScale.x * reach.x, AnimScale.y * reach.y, AnimScale.z * reach.z);
    }
    const vec3 centre(p.x, p.y + YOffset, p.z);
    // The w kept here is the radius set at sizing; only the centre moves.
    m_spheres[i] = vec4(centre.x, centre.y, centre.z, m_spheres[i].w);
    if (i < m_boundSpheres.Count())
      m_boundSpheres[i] = vec4(centre.x, centre.y, centre.z, m_boundSpheres[i].w);
  }
}

bool CoSoftShadow::IsVisible(const SceneFrame& frame) const {
  for (const vec4& bound : m_boundSpheres) {
    // A sphere that is not a number anywhere would pass the plane tests.
    if (!std::isfinite(bound.x) || !std::isfinite(bound.y) || !std::isfinite(bound.z) || !std::isfinite(bound.w))
      continue;
    // One bound touching the culling frustum answers for the whole component; empty arrays, as
    // before sizing, answer false.
    if (Frustum::TestSphere(frame.cullingView.worldFrustum, vec3(bound.x, bound.y, bound.z), bound.w)) return true;
  }
  return false;
}

u32 CoSoftShadow::GetSphereCount() const { return m_hidden ? 0 : m_spheres.Count(); }

// A bad index or null record leaves the output untouched. Strength and YScale are read at the time
// of the call, so unlike Radius their edits show in the next copy.
void CoSoftShadow::GetSphere(u32 index, SoftShadowRecord* record) const {
  if (record == nullptr || index >= m_spheres.Count()) return;
  record->sphere = m_spheres[index];
  record->bound = index < m_boundSpheres.Count() ? m_boundSpheres[index] : m_spheres[index];
  record->strength = Strength;
  record->yScale = YScale;
}
