// The game thread's frame build: the environment copy with its weighted
// overrides, the views, shadow cascades, occluders and includers, and the
// scheduling of what the frame draws.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/threads/task_dispatcher.h"
#include "object/curves/attribute_modifier.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/device/graphics_manager.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "render/environment/co_includer.h"
#include "render/environment/co_light.h"
#include "render/environment/co_occluder.h"
#include "render/environment/weather.h"
#include "render/scene/frame/frame_memory.h"
#include "render/scene/frame/occluder_selection.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/frame/render_mesh_tasks.h"
#include "render/scene/particles/particle_manager.h"
#include "render/scene/scene_graph.h"

namespace {

// Fog and performance modifiers advance by one simulation step a frame.
constexpr f32 kEnvironmentModifierStep = 0.033f;
// The frame step without a simulation world.
constexpr f32 kFrameBuildDefaultStep = 0.033333335f;
constexpr f64 kFrameBuildClockBias = 0.00001;
constexpr f32 kFrameBuildShadowFactorScale = 1.75f;

// Bound copies of the caller's modifiers; those that cannot be bound are
// left out.
void BindEnvironmentModifiers(const Array<AttributeModifier*>* from, Array<Attribute*>* table,
                              Array<AttributeModifier*>& to) {
  if (from == nullptr || table == nullptr) return;
  for (AttributeModifier* modifier : *from) {
    if (modifier == nullptr) continue;
    if (AttributeModifier* bound = modifier->Bind(*table)) to.PushBack(bound);
  }
}

bool EnvironmentListEmpty(const Array<AttributeModifier*>* list) { return list == nullptr || list->Count() == 0; }

// Advances and applies one override's modifiers of one record with its
// share; the share it took.
f32 ApplyEnvironmentShare(Array<AttributeModifier*>& modifiers, f32 weight, f32 sum, f32 dt, bool apply,
                          void* record) {
  const f32 share = std::min(weight, 1.0f - sum);
  if (!(share > 0.0f)) return 0.0f;
  if (apply) {
    for (AttributeModifier* modifier : modifiers) {
      modifier->Update(dt);
      modifier->weight = weight * share;
      modifier->Apply(record);
    }
  }
  return share;
}

// Shortens a view's far plane: the projection's depth terms and the
// view-projection matrices follow.
void ShortenFarPlane(SceneView& view, f32 far) {
  const f32 n = view.nearPlane;
  const f32 range = std::min(n - far, -0.00001f);
  const f32 q = far / range;
  view.projection.m[2][2] = q;
  view.projection.m[3][2] = q * n;
  view.inverseProjection.m[2][3] = 1.0f / (q * n);
  view.farPlane = far;
  view.worldToClip = view.view * view.projection;
  view.camWorldToClip = view.camWorldToView * view.projection;
}

f32 ShadowFactorOf(const vec3& direction) {
  const f32 y = direction.y;
  const f32 inverse = std::fabs(y) < 1.1920929e-7f ? (y < 0.0f ? -1e9f : 1e9f) : 1.0f / y;
  const f32 horizontal = std::sqrt(direction.x * direction.x + direction.z * direction.z);
  return (-inverse * horizontal - inverse + 1.0f) * kFrameBuildShadowFactorScale;
}

// The index of a simulation world in the manager (-1 when not found).
s32 FrameBuildWorldIndex(const SimWorld* world) {
  const SimulationManager* simulation = SimulationManager::Get();
  if (simulation == nullptr || world == nullptr) return -1;
  for (u32 i = 0; i < simulation->GetWorldCount(); ++i)
    if (simulation->GetWorld(s32(i)) == world) return s32(i);
  return -1;
}

// The viewer's player values the frame keeps, with the player's distance
// from the frame's camera.
void CopyFrameReferencePositions(const SceneGraph::ReferencePositions& from, SceneFrame& frame) {
  frame.playerPosition = from.player;
  frame.playerVelocity = from.playerVelocity;
  frame.playerRadius = from.playerRadius;
  frame.playerDistance = (from.player - frame.renderView.position).Length();
}

// The sun's view: the full shadow projection (world to its clip space and
// its frustum) with the eye at the sun position, which the cascades keep
// relative to the camera.
void BuildFrameShadowView(const ShadowSetup& shadows, const SceneView& culling, SceneView& out) {
  out = SceneView();
  if (!shadows.ready) return;
  const ShadowCascade& full = shadows.cascades[kShadowCascades];
  out.position = culling.position + shadows.sunPosition;
  out.forward = vec3::SafeNormalize(shadows.sunDirection);
  out.worldToClip = full.worldViewProjection;
  out.camWorldToClip = full.viewProjection;
  out.worldToCamWorld = culling.worldToCamWorld;
  out.camWorldToWorld = culling.camWorldToWorld;
  out.worldFrustum = full.frustum;
  out.nearPlane = 0.0f;
  out.farPlane = full.depth;
  out.width = culling.width;
  out.height = culling.height;
}

}  // namespace

EnvironmentOverride::~EnvironmentOverride() {
  for (Array<AttributeModifier*>* list : {&post, &fog, &perf}) {
    for (AttributeModifier* modifier : *list) delete modifier;
    list->Free();
  }
}

void SceneGraph::AddEnvironmentOverride(const Array<AttributeModifier*>* perf, const Array<AttributeModifier*>* post,
                                        const Array<AttributeModifier*>* fog, PoolHandle& handle, f32 blend,
                                        bool cameraExempt) {
  if (EnvironmentListEmpty(perf) && EnvironmentListEmpty(post) && EnvironmentListEmpty(fog)) return;
  RemoveEnvironmentOverride(handle);
  auto* entry = new (std::nothrow) EnvironmentOverride();
  if (entry == nullptr) return;
  BindEnvironmentModifiers(post, PostSettings::GetAttributes(), entry->post);
  BindEnvironmentModifiers(fog, FogSettings::GetAttributes(), entry->fog);
  BindEnvironmentModifiers(perf, PerfSettings::GetAttributes(), entry->perf);
  entry->blend = blend;
  entry->cameraExempt = cameraExempt;
  entry->self = PoolHandle::Of(m_overridePool, m_overridePool.Insert(entry));
  m_environmentOverrides.PushBack(entry);
  handle = entry->self;
}

void SceneGraph::RemoveEnvironmentOverride(PoolHandle& handle) {
  // The handle may be the entry's own: keep a copy and reset it first.
  const PoolHandle held = handle;
  handle = PoolHandle();
  EnvironmentOverride* entry = ResolveEnvironmentOverride(held);
  if (entry == nullptr) return;
  m_overridePool.Remove(held.index);
  m_environmentOverrides.RemoveValue(entry);
  delete entry;
}

void SceneGraph::ApplyEnvironment(f32 dt, SceneFrame& frame) {
  const bool cameraOverride = m_cameraOverrideQuery != nullptr && m_cameraOverrideQuery();
  f32 postSum = 0.0f, fogSum = 0.0f, perfSum = 0.0f;
  for (u32 i = m_environmentOverrides.Count(); i-- > 0;) {
    EnvironmentOverride& entry = *m_environmentOverrides[i];
    // A weight that is not a number takes no share.
    const f32 weight = std::isnan(entry.blend) ? 0.0f : entry.blend;
    postSum += ApplyEnvironmentShare(entry.post, weight, postSum, dt, !cameraOverride || entry.cameraExempt,
                                     &frame.lighting.Post);
    fogSum += ApplyEnvironmentShare(entry.fog, weight, fogSum, kEnvironmentModifierStep, true, &frame.lighting.Fog);
    perfSum +=
        ApplyEnvironmentShare(entry.perf, weight, perfSum, kEnvironmentModifierStep, true, &frame.lighting.Perf);
  }
}

void SceneGraph::BuildFrame(const SceneViewCamera* camera) {
  SceneFrame* frame = m_buildFrame;
  if (frame == nullptr) return;
  // The frame's task dispatchers: the third, the first, the second and an
  // empty fourth slot.
  frame->dispatchers[0] = m_dispatchers[2];
  frame->dispatchers[1] = m_dispatchers[0];
  frame->dispatchers[2] = m_dispatchers[1];
  frame->dispatchers[3] = nullptr;
  const SimulationManager* simulation = SimulationManager::Get();
  const SimWorld* mainWorld =
      simulation != nullptr && simulation->GetWorldCount() != 0 ? simulation->GetWorld(0) : nullptr;
  f32 dt = kFrameBuildDefaultStep;
  if (mainWorld != nullptr) {
    const f64 now = mainWorld->GetSimulatedTime();
    const f64 previous = m_lastBuildClock >= 0.0 ? m_lastBuildClock : now;
    dt = f32(std::max(now - previous - kFrameBuildClockBias, 0.0));
    m_lastBuildClock = now;
  }

  // The settings copy, gated for this frame.
  frame->options = m_renderOptions;
  frame->lighting = m_lighting;
  std::copy(m_shadingConstants, m_shadingConstants + kShadingConstantCount, frame->shadingConstants);
  frame->quality = m_quality[0];
  frame->visibleWorlds = 0;
  for (s32 world = 0; world < kRenderWorldCount; ++world)
    if (m_renderOptions.IsWorldVisible(world)) frame->visibleWorlds |= u8(1u << world);
  GateFrameQualityOptions(frame->quality, frame->options, m_terrainLODFreeze);
  ApplyEnvironment(dt, *frame);
  UpdateFrameLights(dt);
  frame->detailCullingScale = frame->lighting.Perf.DetailCullingScale;
  frame->shaderLODScale = frame->lighting.Perf.ShaderLODScale;
  frame->qualityLOD = frame->quality.levelOfDetail != 0;
  frame->forcedLOD = frame->quality.forcedLOD;
  frame->adaptiveVSync = frame->quality.adaptiveVSync;
  frame->displayGamma = GetGamma();
  frame->camera = camera != nullptr ? camera->transform : nullptr;
  frame->fade = m_targets != nullptr ? m_targets->GetAlpha() : 0.0f;
  m_lastFade.store(frame->fade, std::memory_order_release);
  // The climate reads this sun back as the previous sun direction of its
  // next blend.
  m_savedSunDirection = m_lighting.sunDirection;
  ++m_framesBuilt;
  // The clocks even without a camera: the render thread measures the
  // latency of every frame from its build time.
  frame->worldTime = mainWorld != nullptr ? f32(mainWorld->GetSimulatedTime()) : 0.0f;
  GraphicsManager* graphics = GraphicsManager::Get();
  frame->buildTime = graphics != nullptr ? graphics->GetTime() : 0.0f;
  frame->frameTime = dt;

  if (camera == nullptr) {
    frame->options.worldRendering = 0;
    frame->GetClearColor(m_lastClearColor);
    return;
  }
  frame->GetClearColor(m_lastClearColor);

  frame->smoothDecals = m_renderOptions.smoothDecals;
  AgeDecals(dt);
  if (m_renderOptions.IsWorldVisible(0)) {
    frame->oceanState.reference = m_ocean;
    frame->oceanState.slot = -1;
    frame->oceanState.simpleFarRows = frame->quality.simpleFarOcean != 0;
  }
  if (m_serial == 0xFFFFFFFFu) ++m_serialWraps;
  frame->serial = ++m_serial;
  frame->wrapCount = m_serialWraps;

  frame->renderView.Build(*camera);
  if (frame->lighting.Perf.FarZPlane < frame->renderView.farPlane)
    ShortenFarPlane(frame->renderView, frame->lighting.Perf.FarZPlane);
  m_lastView = frame->renderView;
  CopyFrameReferencePositions(m_referencePositions, *frame);
  if (frame->quality.cameraDepthOfField != 0)
    std::copy(camera->depthOfField, camera->depthOfField + 5, frame->shadingConstants);
  frame->cullingView.Build(*camera);
  frame->shadowFactor = ShadowFactorOf(frame->lighting.shadowDirection);

  // The sun shadows of the frame. Shadows fall along the light: the
  // climate's sun direction is the way the sunlight travels (down, away
  // from the sun).
  ShadowSetup& shadows = frame->shadows;
  shadows.sunDirection = m_lighting.sunDirection;
  shadows.strength = m_lighting.ShadowMapStrength;
  shadows.colour = m_lighting.ShadowColor;
  shadows.shadowsOn = m_renderOptions.shadows != 0;
  shadows.ambientOcclusion = m_renderOptions.ssao != 0;
  shadows.sunPosition = vec3(0, 0, 0);
  shadows.ready = false;
  shadows.rangeFactor = GetShadowRangeFactor();
  SetupShadowCascades(shadows, frame->cullingView, m_renderOptions.IsWorldVisible(0));
  BuildFrameShadowView(shadows, frame->cullingView, frame->shadowView);

  if (frame->quality.occludersOff == 0) {
    SelectFrameOccluders(*frame, 0);
    // The shadow view exists only once the cascades are set up.
    if (m_quality[0].secondViewOccluders != 0 && shadows.ready) SelectFrameOccluders(*frame, 1);
  }
  if (frame->quality.includersOff == 0) GatherFrameIncluders(*frame);

  // Render components and particle systems decide in worker jobs what
  // they add; their finish steps run here before the build returns.
  u32 tasks = 0;
  ScheduleRenderMeshUpdates(frame, m_renderMeshes, tasks);
  if (frame->DrawsWorld()) {
    if (frame->quality.particleRenderRequests != 0)
      if (ParticleManager* particles = ParticleManager::Get())
        ScheduleParticleRenderRequests(*frame, particles->GetSystems(), tasks);
    if (m_renderOptions.IsWorldVisible(0))
      for (const ProjectedDecal* decal : m_decals) frame->AddDecal(DecalEntry(*decal));
    frame->ReserveLights(m_pointLights, m_projectedLights);
    GatherFrameLights(*frame);
    if (frame->quality.softShadows != 0 && m_renderOptions.softShadows != 0 &&
        frame->lighting.SoftShadowStrength != 0.0f) {
      for (SoftShadowSource* source : m_softShadows) {
        source->UpdateSpheres();
        if (source->IsVisible(*frame)) frame->AddSoftShadow(*source);
      }
    }
  }
  if (TaskDispatcher* dispatcher = frame->dispatchers[0]) dispatcher->Finish(true);
}

void SceneGraph::SelectFrameOccluders(SceneFrame& frame, u32 key) {
  // Object occluders hide from the camera, shadow occluders from the sun.
  const SceneView& view = key == 0 ? frame.cullingView : frame.shadowView;
  OccluderCandidates candidates;
  for (u32 index = 0; index < m_occluders.Count(); ++index) {
    auto* occluder = dynamic_cast<CoOccluder*>(m_occluders[index]);
    if (occluder == nullptr) continue;
    // Object occluders hide from the camera's view, shadow occluders from
    // the shadow view; one with neither flag hides in both.
    const bool neither = !occluder->ObjectOccluder && !occluder->ShadowOccluder;
    if (!neither && !(key == 0 ? occluder->ObjectOccluder : occluder->ShadowOccluder)) continue;
    Entity* owner = occluder->GetOwner();
    if (owner == nullptr || !frame.options.IsWorldVisible(FrameBuildWorldIndex(owner->GetWorld()))) continue;
    OrientedBox3 box = occluder->OBB;
    if (CoTransform* transform = owner->GetComponent<CoTransform>()) {
      mat4 world;
      transform->GetWorldMatrix(world);
      box.transform = box.transform * world;
    }
    if (!Frustum::TestBox(view.worldFrustum, Box3(Box3(-box.halfExtents, box.halfExtents), box.transform))) continue;
    candidates.Offer(box, index, OccluderScreenCoverage(box, view.worldToClip));
  }
  // The fog box lies along the camera's view whichever view it joins.
  const SceneView& culling = frame.cullingView;
  OrientedBox3 fogBox;
  if (FogOccluderBox(frame.lighting.Fog, culling, culling.farPlane, fogBox)) candidates.AddFogOccluder(fogBox);
  candidates.Emit(view.position, key == 0 ? frame.occluders : frame.shadowOccluders);
}

void SceneGraph::GatherFrameIncluders(SceneFrame& frame) {
  Array<Box3> boxes(kMEMTAG_SceneGraph);
  for (Component* component : m_includers) {
    auto* includer = dynamic_cast<CoIncluder*>(component);
    if (includer == nullptr) continue;
    Entity* owner = includer->GetOwner();
    if (owner == nullptr || !frame.options.IsWorldVisible(FrameBuildWorldIndex(owner->GetWorld()))) continue;
    mat4 world = mat4::Identity();
    if (CoTransform* transform = owner->GetComponent<CoTransform>()) transform->GetWorldMatrix(world);
    const Box3 box = includer->WorldBox(world);
    // A box that is not finite would hide everything or nothing at random:
    // it is left out.
    if (!box.min.IsFinite() || !box.max.IsFinite()) continue;
    boxes.PushBack(box);
  }
  frame.SetIncluderBoxes(boxes.Data(), boxes.Count());
  // What the culling and the light choice test against.
  for (u32 i = 0; i < frame.includerCount; ++i) frame.visibilityRegions.PushBack(frame.includerBoxes[i]);
}

void SceneGraph::UpdateFrameLights(f32 dt) {
  // Every registered light, enabled or not, in list order, before any is
  // tested: a hidden light keeps flickering.
  for (CoLight* light : m_lights) light->FrameUpdate(dt);
}

void SceneGraph::GatherFrameLights(SceneFrame& frame) {
  frame.localLights.pointLightsOn = frame.quality.localLights[0] != 0;
  frame.localLights.projectedLightsOn = frame.quality.localLights[1] != 0;
  u32 visible = 0, keptOut = 0;
  for (CoLight* light : m_lights) {
    s32 worldType = light->worldType;
    if (worldType == CoLight::kUnknownWorldType) {
      const Entity* owner = light->GetOwner();
      const SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
      if (world != nullptr) worldType = s32(world->GetWorldType());
    }
    if (!light->enabled || !frame.options.IsWorldVisible(worldType)) continue;
    if (!light->IsVisible(frame)) {
      ++keptOut;
      continue;
    }
    ++visible;
    frame.AddLight(light);
  }
  m_lastVisibleLights = visible;
  m_lastLightsKeptOut = keptOut;
}
