#include "effects/post_event.h"

#include <algorithm>

#include "object/curves/attribute_modifier.h"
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
  handle = PoolHandle();
}

}  // namespace

PostEvent::~PostEvent() {
  for (AttributeModifier* modifier : PostModifiers) delete modifier;
  for (AttributeModifier* modifier : FogModifiers) delete modifier;
}

PostEventInstance::PostEventInstance(const PostEvent& event, f32 durationScale, const vec3& position)
    : m_event(event),
      m_position(position),
      m_duration(event.Duration < 0.0f ? event.Duration : event.Duration * durationScale),
      m_unbounded(event.Duration < 0.0f),
      m_distanceTest(event.Distance.min > 0.0f),
      m_facingTest(event.FacingRange.max > -1.0f) {}

PostEventInstance::~PostEventInstance() { RemovePostOverride(m_override); }

f32 PostEventInstance::TimeWeight() const {
  const f32 e = m_elapsed;
  if (e < m_event.FadeInTime) return e / m_event.FadeInTime;
  if (m_unbounded) return 1.0f;
  const f32 fadeOut = m_event.FadeOutTime;
  if (e > m_duration - fadeOut) return fadeOut >= kPostEventRangeEpsilon ? (m_duration - e) / fadeOut : 0.0f;
  return 1.0f;
}

f32 PostEventInstance::DistanceWeight(const PostEventCamera* camera) const {
  if (!m_distanceTest || camera == nullptr) return 1.0f;
  const Range<f32>& range = m_event.Distance;
  const f32 h = ((camera->position - m_position).Length() - range.min) / (range.max - range.min + kPostEventRangeEpsilon);
  return h > 0.0f ? 1.0f - std::min(h, 1.0f) : 1.0f;
}

f32 PostEventInstance::FacingWeight(const PostEventCamera* camera) const {
  if (!m_facingTest || camera == nullptr) return 1.0f;
  const Range<f32>& range = m_event.FacingRange;
  const vec3 toCamera = vec3::SafeNormalize(camera->position - m_position);
  const f32 facing = vec3::Dot(camera->zAxis, toCamera);
  return std::clamp((facing - range.min) / (range.max - range.min + kPostEventRangeEpsilon), 0.0f, 1.0f);
}

s32 PostEventInstance::Start(const PostEventCamera* camera) {
  if (!m_unbounded && (m_distanceTest || m_facingTest) && camera != nullptr) {
    const f32 far = m_event.Distance.max;
    if (m_distanceTest && (camera->position - m_position).LengthSquared() >= far * far) return m_state = kEnded;
    if (m_facingTest && camera->sphereInView != nullptr &&
        !camera->sphereInView(camera->user, m_position, kPostEventFacingRadius))
      return m_state = kEnded;
  }
  // No perf modifiers; the weight grows from 0 with the updates.
  const Array<AttributeModifier*> noPerf(kMEMTAG_Effect);
  if (SceneGraph* scene = SceneGraph::Get())
    scene->AddEnvironmentOverride(&noPerf, &m_event.PostModifiers, &m_event.FogModifiers, m_override, 0.0f, true);
  return m_state = ResolvePostOverride(m_override) != nullptr ? kApplying : kEnded;
}

s32 PostEventInstance::Update(f32 dt, const PostEventCamera* camera) {
  if (m_state != kApplying) return m_state;
  EnvironmentOverride* found = ResolvePostOverride(m_override);
  if (found != nullptr && (m_elapsed <= m_duration || m_unbounded)) {
    found->blend = DistanceWeight(camera) * FacingWeight(camera) * TimeWeight();
  } else {
    RemovePostOverride(m_override);
    m_state = kEnded;
  }
  m_elapsed += dt;
  return m_state;
}

void PostEventInstance::Stop() {
  RemovePostOverride(m_override);
  m_state = kEnded;
}

void PostEventInstance::Release() {
  if (m_unbounded) {
    m_unbounded = false;
    m_duration = m_event.FadeInTime + m_event.FadeOutTime;
  }
  m_elapsed = m_duration - m_event.FadeOutTime;
}
