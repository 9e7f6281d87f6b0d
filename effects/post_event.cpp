/*
 * Lays authored post and fog modifiers over the scene and steers their strength by time and
 * camera. StartWith tests the camera, registers an override with the scene graph and keeps its
 * handle; each UpdateWith resolves that handle again and stores the product of three weights as
 * the override's blend. Stop and the destructor take the override away, while Release only moves
 * the clock to the fade-out and leaves the ending to later updates. The instance refers to its
 * event throughout, so the event must outlive it.
 */
#include "effects/post_event.h"

#include <algorithm>

#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "core/math/bounds.h"
#include "effects/events/material_event.h"
#include "effects/events/time_event.h"
#include "object/curves/attribute_modifier.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "render/scene/scene_graph.h"

namespace {

constexpr f32 kPostEventRangeEpsilon = 0.00001f;
constexpr f32 kPostEventFacingRadius = 1.0f;

EnvironmentOverride* ResolvePostOverride(const PoolHandle& handle) {
  SceneGraph* scene = SceneGraph::Get();
  return scene != nullptr ? scene->ResolveEnvironmentOverride(handle) : nullptr;
}

void RemovePostOverride(PoolHandle& handle) {
  if (SceneGraph* scene = SceneGraph::Get()) scene->RemoveEnvironmentOverride(handle);
  // Cleared even without a scene graph, so a destructor that runs after Stop no longer names the
  // old override.
  handle = PoolHandle();
}

// Replaces an owned modifier list; modifiers no longer listed are deleted.
void ReplacePostModifiers(Array<AttributeModifier*>& held, const Array<AttributeModifier*>& value) {
  // Deletion has to come before the assignment, which drops the old list. With A and B held and B
  // and C given, A is deleted, B lives on and C is now owned; setting the same list again deletes
  // nothing.
  for (AttributeModifier* modifier : held)
    if (value.Find(modifier) < 0) delete modifier;
  held = value;
}

void PostEventTable(Array<Attribute*>& list) {
  using C = PostEvent;
  // The two lists go through their setters because replacing one must also delete the modifiers
  // that drop out; the plain values below are reached by offset.
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<AttributeModifier*>, C>(
                         "PostModifiers", &C::GetPostModifiers, &C::SetPostModifiers));
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<AttributeModifier*>, C>(
                         "FogModifiers", &C::GetFogModifiers, &C::SetFogModifiers));
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Duration), "Duration");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeInTime), "FadeInTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeOutTime), "FadeOutTime");
  AddReferenceAttribute<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(C, Distance), "Distance");
  AddReferenceAttribute<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(C, FacingRange), "FacingRange");
}

bool PostCameraSphereInView(const void* user, const vec3& centre, f32 radius) {
  // `user` must be the CoCamera that GetPostEventCamera stored beside this function; the view is
  // taken at the time of the call.
  auto* camera = static_cast<CoCamera*>(const_cast<void*>(user));
  const CameraViewInfo view = camera->GetReferenceView();
  return CameraViewInfo::IsSphereInView(Sphere{centre, radius}, view);
}

}  // namespace

bool GetPostEventCamera(PostEventCamera& out) {
  CameraManager* cameras = CameraManager::Get();
  Entity* main = cameras != nullptr ? cameras->GetMainCamera() : nullptr;
  CoCamera* camera = main != nullptr ? main->GetComponent<CoCamera>() : nullptr;
  CoTransform* place = main != nullptr ? main->GetComponent<CoTransform>() : nullptr;
  if (camera == nullptr || place == nullptr) return false;
  out.position = place->GetWorldPosition();
  out.zAxis = camera->GetZAxis();
  out.sphereInView = &PostCameraSphereInView;
  // A bare pointer to the component, good only while that component lives; Start and Update keep
  // it for a single call.
  out.user = camera;
  return true;
}

// --- PostEvent -------------------------------------------------------------------------------

RTTIType* PostEvent::GetStaticType() {
  return StaticTypeRecord<PostEvent>(&Event::GetStaticType, &ClassFactory<PostEvent>, &PostEvent::GetAttributes,
                                     kMEMTAG_Object);
}

Array<Attribute*>* PostEvent::GetAttributes() { return ClassAttributeList<PostEvent, Event>(&PostEventTable); }

PostEvent::PostEvent() { Type = GetStaticType(); }

PostEvent::~PostEvent() {
  // Each list deletes its own entries, so a modifier may stand in only one of them.
  for (AttributeModifier* modifier : PostModifiers) delete modifier;
  for (AttributeModifier* modifier : FogModifiers) delete modifier;
}

void PostEvent::SetPostModifiers(const Array<AttributeModifier*>& list) { ReplacePostModifiers(PostModifiers, list); }

void PostEvent::SetFogModifiers(const Array<AttributeModifier*>& list) { ReplacePostModifiers(FogModifiers, list); }

EventInstance* PostEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform,
                                         f32, s32 world, Entity* owner) {
  if ((u32(mask) & kEVK_Post) == 0) return nullptr;
  const f32 scale = effect != nullptr ? effect->GetDurationScale() : 1.0f;
  return new PostEventInstance(*this, scale, transform, owner, effect, index, world);
}

// --- PostEventInstance -------------------------------------------------------------------------

RTTIType* PostEventInstance::GetStaticType() {
  return StaticTypeRecord<PostEventInstance>(&EventInstance::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                             kMEMTAG_Effect);
}

// A negative duration marks an unbounded event and is kept unscaled. The facing value is a dot
// product of directions, which does not go below -1, so the default FacingRange maximum of -1
// serves as "no test".
PostEventInstance::PostEventInstance(const PostEvent& event, f32 durationScale, const Transform& transform_,
                                     Entity* owner_, const EffectInstance* effect_, s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_),
      m_event(event),
      m_duration(event.Duration < 0.0f ? event.Duration : event.Duration * durationScale),
      m_fadeIn(event.FadeInTime),
      m_fadeOut(event.FadeOutTime),
      m_distance(event.Distance),
      m_facing(event.FacingRange),
      m_unbounded(event.Duration < 0.0f),
      m_distanceTest(event.Distance.min > 0.0f),
      m_facingTest(event.FacingRange.max > -1.0f) {
  Type = GetStaticType();
  SetTransform(transform_);
}

PostEventInstance::~PostEventInstance() { RemovePostOverride(m_override); }

void PostEventInstance::SetTransform(const Transform& value) {
  transform = Transform::Combine(value, Transform{m_event.Position, m_event.Orientation});
}

f32 PostEventInstance::TimeWeight() const {
  const f32 e = m_elapsed;
  if (e < m_fadeIn) return e / m_fadeIn;
  // Must come before the fade-out test. An unbounded event has a negative duration: with -1, a
  // fade-out of 1 and elapsed 3, the next line would give (-1 - 3) / 1 = -4.
  if (m_unbounded) return 1.0f;
  if (e > m_duration - m_fadeOut) return m_fadeOut >= kPostEventRangeEpsilon ? (m_duration - e) / m_fadeOut : 0.0f;
  return 1.0f;
}

f32 PostEventInstance::DistanceWeight(const PostEventCamera* camera) const {
  if (!m_distanceTest || camera == nullptr) return 1.0f;
  const f32 h = ((camera->position - transform.position).Length() - m_distance.min) /
                (m_distance.max - m_distance.min + kPostEventRangeEpsilon);
  return h > 0.0f ? 1.0f - std::min(h, 1.0f) : 1.0f;
}

f32 PostEventInstance::FacingWeight(const PostEventCamera* camera) const {
  if (!m_facingTest || camera == nullptr) return 1.0f;
  const vec3 toCamera = vec3::SafeNormalize(camera->position - transform.position);
  const f32 facing = vec3::Dot(camera->zAxis, toCamera);
  // With FacingRange 0.5 to 0.9, a facing of 0.7 gives 0.2 / 0.4, about 0.5; at or below 0.5 the
  // weight is 0.
  return std::clamp((facing - m_facing.min) / (m_facing.max - m_facing.min + kPostEventRangeEpsilon), 0.0f, 1.0f);
}

void PostEventInstance::Start() {
  PostEventCamera camera;
  StartWith(GetPostEventCamera(camera) ? &camera : nullptr);
}

s32 PostEventInstance::Update(f32 dt) {
  if (m_state != kApplying) return m_state;
  PostEventCamera camera;
  return UpdateWith(dt, GetPostEventCamera(camera) ? &camera : nullptr);
}

s32 PostEventInstance::StartWith(const PostEventCamera* camera) {
  // An unbounded event skips the start tests: it may begin out of range or out of view, and its
  // weights then follow the camera at each update.
  if (!m_unbounded && (m_distanceTest || m_facingTest) && camera != nullptr) {
    const f32 far = m_distance.max;
    if (m_distanceTest && (camera->position - transform.position).LengthSquared() >= far * far)
      return m_state = kEnded;
    // This asks whether a small sphere around the event is in view; FacingRange itself counts only
    // in FacingWeight. A camera without the callback passes.
    if (m_facingTest && camera->sphereInView != nullptr &&
        !camera->sphereInView(camera->user, transform.position, kPostEventFacingRadius))
      return m_state = kEnded;
  }
  // No perf modifiers; the weight grows from 0 with the updates.
  const Array<AttributeModifier*> noPerf(kMEMTAG_Effect);
  if (SceneGraph* scene = SceneGraph::Get())
    scene->AddEnvironmentOverride(&noPerf, &m_event.PostModifiers, &m_event.FogModifiers, m_override, 0.0f, true);
  // Resolving the handle shows whether the registration took. Without a scene graph, or when no
  // override was made, the event ends here.
  return m_state = ResolvePostOverride(m_override) != nullptr ? kApplying : kEnded;
}

s32 PostEventInstance::UpdateWith(f32 dt, const PostEventCamera* camera) {
  if (m_state != kApplying) return m_state;
  EnvironmentOverride* found = ResolvePostOverride(m_override);
  // A missing override means that someone else removed it, which ends the event just as running
  // out of time does.
  if (found != nullptr && (m_elapsed <= m_duration || m_unbounded)) {
    found->blend = DistanceWeight(camera) * FacingWeight(camera) * TimeWeight();
  } else {
    RemovePostOverride(m_override);
    m_state = kEnded;
  }
  // Added last, so the first update uses elapsed 0. With duration 1 and steps of 0.4 the blend is
  // written at 0, 0.4 and 0.8, and the update at 1.2 ends the event.
  m_elapsed += dt;
  return m_state;
}

void PostEventInstance::Stop() {
  RemovePostOverride(m_override);
  m_state = kEnded;
}

void PostEventInstance::Release() {
  if (m_unbounded) {
    // While this flag is set the time weight stays at 1 after the fade-in and the duration is
    // ignored, so the fade-out needs it cleared. With fades of 1 and 2 the duration becomes 3 and
    // elapsed 1: the weight starts from full and falls to 0 over 2 seconds.
    m_unbounded = false;
    m_duration = m_fadeIn + m_fadeOut;
  }
  m_elapsed = m_duration - m_fadeOut;
}

void RegisterViewEventKinds() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The results are dropped because the calls are made for their registration; an event kind added
  // to this group needs its own pair here, event and instance.
  PostEvent::GetStaticType();
  PostEventInstance::GetStaticType();
  TimeEvent::GetStaticType();
  TimeEventInstance::GetStaticType();
  MaterialEvent::GetStaticType();
  MaterialEventInstance::GetStaticType();
}
