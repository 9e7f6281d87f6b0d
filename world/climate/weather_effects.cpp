// The effects of a layer's weather around the viewer: sky and precipitation
// travel with the viewer, the sun and moon effects stand in the sun's
// direction and away from it, random effects drop onto the ground nearby,
// world-space effects fire at fixed places. Replaced effects are released
// and keep following the viewer until they end.
#include <cmath>

#include "camera/camera_manager.h"
#include "core/math/mat4.h"
#include "core/math/scalar.h"
#include "core/random/random.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "effects/resource_load_request.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "physics/physics_world.h"
#include "render/environment/weather.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_graph.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "world/climate/climate_manager.h"

namespace {

// Preload levels of the weather effects: slot effects stream in at level 2,
// random and world-space effects at level 1.
constexpr u32 kSlotEffectLevel = 2;
constexpr u32 kPlacedEffectLevel = 1;
// The sky effect's variation steps through four values, 2000 apart.
constexpr u32 kSkyVariations = 4;
constexpr f32 kSkyVariationStep = 2000.0f;
constexpr f32 kMinSunDirectionLength = 0.00001f;

Random& WeatherEffectsRandom() { return GlobalRandom(0); }

Color WeatherEffectColour(const f32 (&colour)[4], f32 weight) {
  return Color{colour[0], colour[1], colour[2], colour[3] * weight};
}
Color WeatherEffectColour(const Color& colour, f32 weight) { return Color{colour.r, colour.g, colour.b, colour.a * weight}; }

void CopyWeatherColour(f32 (&out)[4], const Color& colour) {
  out[0] = colour.r;
  out[1] = colour.g;
  out[2] = colour.b;
  out[3] = colour.a;
}

PhysicsWorld* WeatherPhysicsWorld(s32 worldIndex) {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* world = manager != nullptr ? manager->GetWorld(worldIndex) : nullptr;
  return world != nullptr ? world->GetPhysicsWorld() : nullptr;
}

// The point moved onto the ground below it, when there is ground.
void DropOntoGround(vec3& point, s32 worldIndex, bool allowCasts) {
  PhysicsWorld* physics = WeatherPhysicsWorld(worldIndex);
  f32 ground = 0.0f;
  if (physics != nullptr && physics->GetGroundHeight(point, &ground, !allowCasts, kQUERY_Static))
    point.y = ground;
}

void PlaceInstance(EffectInstance* instance, const vec3& position, const quat& orientation, const Color& colour) {
  instance->SetTransform(orientation, position);
  instance->SetColor(colour);
}

// The direction from the viewer towards the sun: the sun's frame from the
// unfolded clock angle, so the disc keeps going round below the horizon.
vec3 SunDirectionOf(const LightingEnvironment& environment) {
  const mat4 sun = ComputeSunVisualsMatrix(environment);
  vec3 d(-sun.m[2][0], -sun.m[2][1], -sun.m[2][2]);
  const f32 length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (length >= kMinSunDirectionLength) d = vec3(d.x / length, d.y / length, d.z / length);
  return d;
}

const LightingEnvironment& CurrentLightingEnvironment() {
  static const LightingEnvironment kDefaultEnvironment;
  SceneGraph* scene = SceneGraph::Get();
  return scene != nullptr ? scene->GetLightingEnvironment() : kDefaultEnvironment;
}

// Starts an untracked effect (random and world-space effects) and colours
// it when it runs.
void FireWeatherEffect(RsRef<Effect> effect, const vec3& position, const quat& orientation, s32 worldIndex,
                       const Color& colour, f32 weight) {
  PoolHandle handle;
  PlayEffect(EffectManager::Get(), handle, effect, position, 1.0f, orientation, worldIndex, nullptr, -1, 1.0f, true);
  if (EffectInstance* instance = EffectInstance::Resolve(handle))
    instance->SetColor(WeatherEffectColour(colour, weight));
}

}  // namespace

bool GetClimateViewer(ClimateViewer& out) {
  SessionHooks& session = GetSessionHooks();
  if (!session.HasLocalPlayer() || session.GetNumHumanPlayers() < 1) return false;
  // While a level loads the rules have no players yet; a player whose
  // entity is gone or going is no viewer either.
  if (session.GetPlayerCount() == 0) return false;
  Entity* viewer = session.GetPlayerEntity(0);
  if (viewer == nullptr || viewer->IsDeleteQueued()) return false;

  CoTransform* body = viewer->GetComponent<CoTransform>();
  Entity* camera = CameraManager::Get() != nullptr ? CameraManager::Get()->GetViewerCamera(viewer) : nullptr;
  CoTransform* view = camera != nullptr && !camera->IsDeleteQueued() ? camera->GetComponent<CoTransform>() : nullptr;
  if (view == nullptr) view = body;
  if (view == nullptr) return false;

  out.position = view->GetWorldPosition();
  out.velocity = vec3(0, 0, 0);
  // The outermost physical transform carries the viewer: its velocity wins.
  const RTTIType* physicsType = CoPhysics::GetStaticType();
  for (CoTransform* at = body; at != nullptr; at = at->GetParent())
    if (IsA(at->GetType(), physicsType)) out.velocity = static_cast<CoPhysics*>(at)->GetVelocity();
  return true;
}

bool WeatherEffectSlot::Start(WeatherEffectSlot& slot, const vec3& position, s32 worldIndex) {
  if (!slot.effect.IsValid()) return false;
  if (slot.clump == nullptr) slot.clump = Clump::CreateFromRef(slot.effect.Handle());
  if (slot.effect.IsLoaded() && EffectInstance::Resolve(slot.handle) == nullptr &&
      (slot.clump == nullptr || Clump::IsLoaded(slot.clump))) {
    PlayEffectOnEntity(nullptr, worldIndex, slot.handle, slot.effect, position, quat::Identity());
    return true;
  }
  if (slot.clump != nullptr) Clump::PreloadFiltered(slot.clump, kSlotEffectLevel);
  RequestResourceLoad(slot.effect, kSlotEffectLevel);
  return false;
}

void WeatherEffectSlot::Place(WeatherEffectSlot& slot, const vec3& position, const quat& orientation, f32 weight) {
  if (EffectInstance* instance = EffectInstance::Resolve(slot.handle))
    PlaceInstance(instance, position, orientation, WeatherEffectColour(slot.colour, weight));
}

void ClimateLayer::StopEffects() {
  for (WeatherEffectSlot* slot : {&sky, &precipitation, &solar, &lunar}) {
    EffectHandle::Stop(slot->handle, false);
    slot->handle = PoolHandle();
    slot->effect.Reset();
  }
  for (const FadingWeatherEffect& fading : fadingEffects) EffectHandle::Stop(fading.handle, false);
  fadingEffects.Free();
}

void ClimateLayer::ReleaseEffectClumps() {
  for (WeatherEffectSlot* slot : {&sky, &precipitation, &solar, &lunar}) {
    Clump::Delete(slot->clump);
    slot->clump = nullptr;
  }
  Clump::Delete(randomClump);
  randomClump = nullptr;
}

namespace {

// Steps a and b of a slot whose wanted effect changed: the running effect
// is released and fades at its offset from `base`; the slot takes the new
// effect and colour.
void ReplaceSlotEffect(ClimateLayer& layer, WeatherEffectSlot& slot, RsRef<Effect> wanted, const Color& colour,
                       const vec3& base) {
  if (EffectInstance* instance = EffectInstance::Resolve(slot.handle)) {
    EffectInstance::Release(instance);
    FadingWeatherEffect fading;
    fading.handle = slot.handle;
    for (int i = 0; i < 4; ++i) fading.colour[i] = slot.colour[i];
    fading.offset = instance->GetTransform().position - base;
    fading.orientation = instance->GetTransform().rotation;
    layer.fadingEffects.PushBack(fading);
  }
  Clump::Delete(slot.clump);
  slot.clump = nullptr;
  slot.handle = PoolHandle();
  slot.effect = wanted;
  CopyWeatherColour(slot.colour, colour);
}

// The random effect's preload clump: its clump definition, else a clump of
// its own with the effect as the only member.
Clump* NewRandomEffectClump(RsRef<Effect> effect) {
  Clump* clump = Clump::CreateFromRef(effect.Handle());
  if (clump == nullptr) {
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    const bool named = table != nullptr && effect.Row() < table->GetRowCount();
    clump = Clump::CreateNamed(named ? table->GetResourceName(effect.Row()) : nullptr);
    if (clump != nullptr) Clump::AddResource(effect.Handle(), clump);
  }
  if (clump != nullptr) {
    Clump::AdjustReference(1, clump);
    Clump::Preload(clump, kPlacedEffectLevel);
  }
  return clump;
}

}  // namespace

void ClimateLayer::UpdateEffects(f32 stepTime, RsRef<Effect>* precipitationOverride, RsRef<Effect>* randomOverride) {
  const Weather* weather = currentWeather.IsValid() ? GetWeather(currentWeather) : nullptr;
  if (weather == nullptr || !(effectiveWeight > 0.0f)) {
    StopEffects();
    return;
  }
  ClimateViewer viewer;
  // Without a viewer the effects stand where they are.
  if (!GetClimateViewer(viewer)) return;
  const f32 a = effectiveWeight;
  const vec3 pos = viewer.position;

  // 1. Precipitation runs ahead of the viewer by its velocity.
  vec3 p = pos + viewer.velocity * stepTime * weather->PrecipitationEffectVelocityScale;
  if (weather->SnapPrecipitationToGround) DropOntoGround(p, worldIndex, true);

  // 2. The wanted effects.
  const RsRef<Effect> wantedPrecipitation =
      precipitationOverride != nullptr ? *precipitationOverride : weather->PrecipitationEffect;
  const RsRef<Effect> wantedRandom = randomOverride != nullptr ? *randomOverride : weather->RandomEffect;

  // 3. Each slot replaces a changed effect and (re)starts one not running.
  struct SlotStep {
    WeatherEffectSlot& slot;
    RsRef<Effect> wanted;
    const Color& colour;
    const vec3& base;
  };
  const SlotStep steps[] = {
      {precipitation, wantedPrecipitation, weather->PrecipitationEffectColor, p},
      {sky, weather->SkyEffect, weather->SkyEffectColor, pos},
      {solar, weather->SolarEffect, weather->SolarEffectColor, pos},
      {lunar, weather->LunarEffect, weather->LunarEffectColor, pos},
  };
  for (const SlotStep& step : steps) {
    if (step.wanted != step.slot.effect) ReplaceSlotEffect(*this, step.slot, step.wanted, step.colour, step.base);
    if (!WeatherEffectSlot::Start(step.slot, step.base, worldIndex) || &step.slot != &sky) continue;
    EffectInstance* started = EffectInstance::Resolve(sky.handle);
    ClimateManager* manager = ClimateManager::Get();
    if (started == nullptr || manager == nullptr) continue;
    manager->skyVariation = (manager->skyVariation + 1) % kSkyVariations;
    started->SetUserValue(f32(manager->skyVariation) * kSkyVariationStep);
  }

  // 4. Placement: the solar effect towards the sun, the lunar one away
  // from it, both facing the viewer.
  const vec3 d = SunDirectionOf(CurrentLightingEnvironment());
  const vec3 up(0, 1, 0);
  WeatherEffectSlot::Place(precipitation, p, quat::Identity(), a);
  WeatherEffectSlot::Place(sky, pos, quat::Identity(), a);
  WeatherEffectSlot::Place(solar, pos + d * weather->SolarEffectDistance, quat::LookRotation(-d, up), a);
  WeatherEffectSlot::Place(lunar, pos - d * weather->LunarEffectDistance, quat::LookRotation(d, up), a);

  // 5. Random effects dropped around the viewer.
  if (wantedRandom != randomEffect) {
    randomEffect = wantedRandom;
    Clump* made = wantedRandom.IsValid() ? NewRandomEffectClump(wantedRandom) : nullptr;
    Clump::Delete(randomClump);
    randomClump = made;
  }
  if (randomEffect.IsValid()) {
    randomTimer -= stepTime;
    if (!randomEffect.IsLoaded()) {
      RequestResourceLoad(randomEffect, kPlacedEffectLevel);
    } else if (randomTimer <= 0.0f) {
      Random& random = WeatherEffectsRandom();
      const Range<f32>& distances = weather->RandomEffectDistance;
      const f32 distance = random.NextInRange(distances.min, distances.max);
      const f32 angle = random.NextUnit() * 360.0f * Math::kDegToRad;
      vec3 point(pos.x + std::cos(angle) * distance, pos.y, pos.z + std::sin(angle) * distance);
      DropOntoGround(point, worldIndex, false);
      FireWeatherEffect(randomEffect, point, quat::Identity(), worldIndex, weather->RandomEffectColor, a);
      const Range<f32>& interval = weather->RandomEffectInterval;
      randomTimer = random.NextInRange(interval.min, interval.max);
    }
  }

  // 6. World-space effects at their fixed places. The timers were drawn
  // for this weather when it became current.
  const Array<WSWeatherEffect>& placed = weather->WorldSpaceEffects;
  const u32 placedCount = placed.Count() < worldEffectTimers.Count() ? placed.Count() : worldEffectTimers.Count();
  for (u32 i = 0; i < placedCount; ++i) {
    const WSWeatherEffect& entry = placed[i];
    worldEffectTimers[i] -= stepTime;
    if (!entry.Effect.IsValid()) continue;
    if (!entry.Effect.IsLoaded()) {
      RequestResourceLoad(entry.Effect, kPlacedEffectLevel);
      continue;
    }
    if (!(worldEffectTimers[i] < 0.0f)) continue;
    FireWeatherEffect(entry.Effect, entry.Position, quat::FromEulerDegrees(entry.Orientation), worldIndex, entry.Color,
                      a);
    worldEffectTimers[i] = WeatherEffectsRandom().NextInRange(entry.TriggerInterval.min, entry.TriggerInterval.max);
  }

  // 7. Replaced effects follow the viewer until they end; an ended one
  // gives its place to the last.
  for (u32 i = 0; i < fadingEffects.Count();) {
    FadingWeatherEffect& fading = fadingEffects[i];
    if (EffectInstance* instance = EffectInstance::Resolve(fading.handle)) {
      PlaceInstance(instance, pos + fading.offset, fading.orientation, WeatherEffectColour(fading.colour, a));
      ++i;
    } else {
      fadingEffects.RemoveAtSwap(i);
    }
  }
}
