/*
 * Keeps weather choices stable between steps by remembering period indices. A layer draws a
 * weather only when the clock's current or next period differs from the stored index, so a setter
 * that wants a fresh draw resets the indices to -1 through SetClimate and leaves the drawing to
 * the next Evaluate. Update moves the clock, evaluates the layers, blends them into the scene and
 * then tells the hooks, in that order. Resources stay resident through clumps that
 * HoldClimateClump pins and DropClimateClump releases. Stack layers are reached from outside
 * through pool handles, so a layer must leave the pool before it is deleted.
 */
#include "world/climate/climate_manager.h"

#include <new>

#include "core/memory/memory.h"
#include "core/random/random.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "render/environment/weather.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_graph.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "world/climate/climate.h"
#include "world/climate/climate_blend.h"

namespace {

ClimateManager* g_climateManager = nullptr;

// The program-wide generator every weather choice draws from.
Random& ClimateRandom() { return GlobalRandom(0); }

// Hours and minutes count as unsigned whole seconds, then the float
// seconds are added.
f32 ClimateSecondsOf(const TimeOfDay& time) { return f32(time.hours * 3600u + time.minutes * 60u) + time.seconds; }

// The preload clump of a climate: an empty clump named after the resource
// (the climate's own data needs nothing more streamed in).
Clump* NewClimateClump(RsRef<Climate> ref) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const char* name = table != nullptr ? table->GetResourceName(ref.Row()) : nullptr;
  // The block is allocated here rather than by a Clump factory, which is why climate clumps must
  // be dropped with ownStorage true.
  void* storage = MemNew(sizeof(Clump), kMEMTAG_RsrcSystem);
  if (storage == nullptr) return nullptr;
  Clump* clump = static_cast<Clump*>(storage);
  Clump::InitNamed(name, clump);
  return clump;
}

// Gives up the clump's reference and pin and deletes it. A climate clump
// lives in storage of its own, which goes with it.
void DropClimateClump(Clump*& clump, bool ownStorage) {
  // Undoes HoldClimateClump, then deletes. Only a block from NewClimateClump also needs the
  // explicit destructor and MemFree. The caller's pointer ends up null, so dropping it twice does
  // nothing.
  if (clump == nullptr) return;
  Clump::AdjustReference(-1, clump);
  ResidencyManager::ReleaseRefs(clump);
  Clump::Delete(clump);
  if (ownStorage) {
    clump->~Clump();
    MemFree(clump);
  }
  clump = nullptr;
}

// Counterpart of DropClimateClump: one reference and one pin each, so the two calls must stay
// paired. Null is accepted because a reference that does not resolve has no clump.
void HoldClimateClump(Clump* clump) {
  if (clump == nullptr) return;
  Clump::AdjustReference(1, clump);
  Clump::Preload(clump, 1);
  ResidencyManager::AddRefs(clump);
}

}  // namespace

// --- weather choice -----------------------------------------------------------

RsRef<Weather> PickWeather(const TimePeriod& period, s32 type) {
  // The number is drawn before the type is checked, so even an invalid type consumes one draw from
  // the shared generator.
  const f32 u = ClimateRandom().NextUnit();
  if (type < 0 || u32(type) >= kNumWeatherTypes) return RsRef<Weather>();
  f32 sum = 0.0f;
  for (const auto& variation : period.possibleWeatherVariations[type]) {
    // Ranges are half open and laid end to end. With weights 0.25 and 0.5, a draw of 0.6 falls in
    // [0.25, 0.75) and takes the second variation, while 0.8 is past both and falls back to the
    // period's plain weather. A weight of 0 gives an empty range and cannot be picked.
    if (sum <= u && u < sum + variation.b) return variation.a;
    sum += variation.b;
  }
  return period.possibleWeather[type];
}

WeatherChoice ChooseWeather(s32 forcedType, const TimePeriod& period) {
  // -1 means nothing is forced. A forced type for which this period has no weather is not an
  // error: the choice goes on to the chance walk.
  if (forcedType != -1) {
    const RsRef<Weather> forced = PickWeather(period, forcedType);
    if (forced.IsValid()) return {forcedType, forced};
  }
  const f32 u = ClimateRandom().NextUnit();
  f32 sum = 0.0f;
  for (u32 k = 0; k < kNumWeatherTypes; ++k) {
    const f32 chance = period.weatherChances[k];
    if (sum <= u && u < sum + chance) {
      const RsRef<Weather> drawn = PickWeather(period, s32(k));
      if (drawn.IsValid()) return {s32(k), drawn};
      // The drawn type has no weather here, so the walk stops and the search below takes over
      // instead of trying the later types with the same number.
      break;
    }
    sum += chance;
  }
  // Each attempt calls PickWeather and so draws again; the number of draws a choice consumes
  // depends on the period's data.
  for (u32 k = 0; k < kNumWeatherTypes; ++k) {
    const RsRef<Weather> first = PickWeather(period, s32(k));
    if (first.IsValid()) return {s32(k), first};
  }
  return {0, PickWeather(period, 0)};
}

// --- ClimateUpdateHook -----------------------------------------------------

ClimateUpdateHook::~ClimateUpdateHook() {
  if (ClimateManager* manager = ClimateManager::Get()) manager->RemoveUpdateHook(this);
}

// --- ClimateLayer ----------------------------------------------------------------

ClimateLayer::ClimateLayer(s32 world) : worldIndex(world) {}

ClimateLayer::~ClimateLayer() {
  StopEffects();
  ReleaseEffectClumps();
  DropClimateClump(climateClump, true);
  DropClimateClump(currentWeatherClump, false);
  DropClimateClump(nextWeatherClump, false);
}

// Being noexcept, a null return makes the new expression yield null without running the
// constructor, which is what lets NewLayer and SetOverrideClimate test the result.
void* ClimateLayer::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Gameplay); }

void ClimateLayer::operator delete(void* block) noexcept { MemDelete(block); }

void ClimateLayer::SetClimateRef(RsRef<Climate> value) {
  Clump* clump = nullptr;
  if (GetClimate(value) != nullptr) clump = NewClimateClump(value);
  // The new clump is held before the old one is dropped, so setting the same climate again leaves
  // no moment without a hold on it.
  HoldClimateClump(clump);
  DropClimateClump(climateClump, true);
  climate = value;
  climateClump = clump;
}

namespace {
// The reference is taken by value because callers pass the layer's own fields, such as
// currentWeather for the next slot. It is stored even when it does not resolve; the clump is then
// null. Hold comes before drop, as in SetClimateRef.
void StoreLayerWeather(RsRef<Weather>& ref, Clump*& clump, RsRef<Weather> value) {
  Clump* made = nullptr;
  if (GetWeather(value) != nullptr) made = Clump::CreateFromRef(value.Handle());
  HoldClimateClump(made);
  DropClimateClump(clump, false);
  ref = value;
  clump = made;
}
}  // namespace

void ClimateLayer::SetCurrentWeatherRef(RsRef<Weather> value) {
  StoreLayerWeather(currentWeather, currentWeatherClump, value);
}

void ClimateLayer::SetNextWeatherRef(RsRef<Weather> value) { StoreLayerWeather(nextWeather, nextWeatherClump, value); }

void ClimateLayer::SetClimate(RsRef<Climate> value, bool force) {
  if (!force && climate == value) return;
  SetClimateRef(value);
  // An index of -1 matches no period, so the next Evaluate draws both slots anew. With a valid
  // climate the old weather references stay in place until then.
  currentType = -1;
  nextType = -1;
  currentPeriod = -1;
  nextPeriod = -1;
  worldEffectTimers.Free();
  if (!value.IsValid()) {
    SetCurrentWeatherRef(RsRef<Weather>());
    SetNextWeatherRef(RsRef<Weather>());
    StopEffects();
  }
}

bool ClimateLayer::Evaluate(f32 stepTime, f32 secondsOfDay, s32 forcedType, RsRef<Effect>* precipitationOverride,
                            RsRef<Effect>* randomOverride) {
  if (!climate.IsValid()) return false;
  const Climate* record = GetClimate(climate);
  if (record == nullptr) return false;

  // Period selection. Times compare as floats; a period whose start is not
  // before its end runs across midnight.
  const Array<TimePeriod>& periods = record->timesOfDay;
  const s32 n = s32(periods.Count());
  s32 current = -1;
  s32 next = -1;
  if (n > 0) {
    const f32 t = secondsOfDay;
    for (s32 i = 0; i < n; ++i) {
      const f32 s = ClimateSecondsOf(periods[u32(i)].startTime);
      const f32 e = ClimateSecondsOf(periods[u32(i)].endTime);
      const s32 j = (i + 1) % n;
      const f32 nextStart = ClimateSecondsOf(periods[u32(j)].startTime);
      // The second half handles periods across midnight. For 22:00 to 05:00 (79200 to 18000),
      // 23:00 passes as t >= s and 02:00 as t <= e. A period whose start equals its end holds the
      // whole day. The first match in list order wins.
      if ((s <= t && t <= e) || (s >= e && (t <= e || t >= s))) {
        current = i;
        next = i;
        transition = 0.0f;
        break;
      }
      // In the gap between two periods the layer blends from one to the other. With an end at
      // 10:00 (36000), a next start at 12:00 (43200) and the clock at 11:30 (41400), share is 1800
      // / 7200 = 0.25 and transition 0.75. The test itself keeps the divisor above zero.
      if (e < t && t < nextStart) {
        current = i;
        next = j;
        f32 share = (nextStart - t) / (nextStart - e);
        share = share < 0.0f ? 0.0f : (share > 1.0f ? 1.0f : share);
        transition = 1.0f - share;
        break;
      }
    }
    if (current == -1) {
      // No period holds the clock: blend from the last towards the first,
      // the transition as it was.
      current = n - 1;
      next = 0;
    }
  }

  if (current != -1) {
    if (current != currentPeriod) {
      // Entering the period that was being blended towards: its weather moves into the current
      // slot without a draw, so the sky does not jump. From a gap with periods 0 and 1, reaching
      // period 1 takes this path.
      if (next == nextPeriod) {
        currentType = nextType;
        SetCurrentWeatherRef(nextWeather);
      } else {
        const WeatherChoice choice = ChooseWeather(forcedType, periods[u32(current)]);
        currentType = choice.type;
        SetCurrentWeatherRef(choice.weather);
      }
      currentPeriod = current;
      if (const Weather* weather = GetWeather(currentWeather)) {
        const u32 count = weather->WorldSpaceEffects.Count();
        // One countdown per world-space effect, started at a random point of its interval. This
        // happens only when the current period changes, not on each step.
        worldEffectTimers.SetCount(count);
        for (u32 i = 0; i < count; ++i) {
          const auto& interval = weather->WorldSpaceEffects[i].TriggerInterval;
          worldEffectTimers[i] = ClimateRandom().NextInRange(interval.min, interval.max);
        }
      }
    }
    if (next != nextPeriod) {
      // currentPeriod was already updated above, so this order matters: inside a period both
      // indices are equal and the next slot copies the current weather. On entering a gap they
      // differ, and the coming weather is drawn there, at the start of the blend.
      if (next == currentPeriod) {
        nextType = currentType;
        SetNextWeatherRef(currentWeather);
      } else {
        const WeatherChoice choice = ChooseWeather(forcedType, periods[u32(next)]);
        nextType = choice.type;
        SetNextWeatherRef(choice.weather);
      }
      nextPeriod = next;
    }
  }
  // Runs after the weathers are settled, so effects follow this step's choice.
  UpdateEffects(stepTime, precipitationOverride, randomOverride);
  return currentPeriod != -1;
}

// --- ClimateManager ------------------------------------------------------------

void ClimateManager::Init() {
  if (g_climateManager == nullptr) g_climateManager = new ClimateManager;
}

void ClimateManager::Shutdown() {
  delete g_climateManager;
  g_climateManager = nullptr;
}

ClimateManager* ClimateManager::Get() { return g_climateManager; }

void* ClimateManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Gameplay); }

void ClimateManager::operator delete(void* block) noexcept { MemDelete(block); }

ClimateManager::ClimateManager() {
  // The first layer becomes stack element 0, the default layer, and has no climate until
  // SetDefaultClimate gives it one.
  ClimateLayer* layer = NewLayer();
  if (layer != nullptr) stack.PushBack(layer);
  InitAudio();
}

ClimateManager::~ClimateManager() {
  for (ClimateLayer* layer : stack) {
    FreeLayerSlot(layer);
    delete layer;
  }
  stack.Free();
  DestroyOverride();
  ShutdownAudio();
  hooks.Free();
  // Hooks outlive the manager: they find no manager to leave afterwards.
  if (g_climateManager == this) g_climateManager = nullptr;
}

ClimateLayer* ClimateManager::NewLayer() {
  ClimateLayer* layer = new ClimateLayer(worldIndex);
  if (layer == nullptr) return nullptr;
  layer->self = PoolHandle::Of(layerPool, layerPool.Insert(layer));
  return layer;
}

void ClimateManager::FreeLayerSlot(ClimateLayer* layer) {
  if (layer == nullptr) return;
  // The slot is removed only while it still resolves to this layer, so a stale handle cannot free
  // a slot that now belongs to another.
  if (Resolve(layer->self) == layer) layerPool.Remove(layer->self.index);
  layer->self = PoolHandle();
}

void ClimateManager::DestroyOverride() {
  delete override;
  override = nullptr;
}

ClimateLayer* ClimateManager::Resolve(const PoolHandle& handle) const {
  // Audio entries use the same handle type with their own pool; without this check one of their
  // handles could be cast to a ClimateLayer.
  if (handle.pool != &layerPool) return nullptr;
  return static_cast<ClimateLayer*>(PoolHandle::Resolve(handle));
}

ClimateLayer* ClimateManager::GetTopLayer() const {
  if (override != nullptr) return override;
  return stack.Count() > 0 ? stack.Back() : nullptr;
}

s32 ClimateManager::TopType() const {
  const ClimateLayer* top = GetTopLayer();
  return top != nullptr ? top->currentType : -1;
}

f32 ClimateManager::GetSecondsOfDay() const { return ClimateSecondsOf(clock); }

void ClimateManager::SetTimeOfDay(const TimeOfDay& time) {
  clock = time;
  // The climates do not change, so force is needed to get past SetClimate's early return. Periods
  // and weathers are found again at the next Evaluate.
  if (override != nullptr) override->SetClimate(override->climate, true);
  for (ClimateLayer* layer : stack) layer->SetClimate(layer->climate, true);
}

void ClimateManager::SetDefaultClimate(RsRef<Climate> value) {
  ClimateLayer* layer = GetDefaultLayer();
  if (layer != nullptr && layer->climate != value) layer->SetClimate(value, true);
  // A zero step refreshes the lighting at once without moving the clock.
  Evaluate(0.0f);
}

void ClimateManager::PushClimate(PoolHandle& handle, RsRef<Climate> value, f32 weight) {
  if (!value.IsValid()) return;
  if (ClimateLayer* held = Resolve(handle)) {
    // Pushing the same climate again keeps the existing layer and its old weight; the new weight
    // is ignored.
    if (held->climate == value) return;
    RemoveClimate(handle);
  }
  // Read before the new layer joins the stack. Passed as the forced type below, it makes the new
  // climate start with the weather type already showing, if its period has one.
  const s32 type = TopType();
  ClimateLayer* layer = NewLayer();
  if (layer == nullptr) return;
  layer->SetClimate(value, true);
  layer->weight = weight;
  stack.PushBack(layer);
  layer->Evaluate(0.0f, GetSecondsOfDay(), type, nullptr, nullptr);
  handle = layer->self;
}

void ClimateManager::RemoveClimate(PoolHandle& handle) {
  // The handle may be the layer's own: keep a copy and reset it first.
  const PoolHandle held = handle;
  handle = PoolHandle();
  // A handle to the default layer comes back reset even though that layer stays.
  ClimateLayer* layer = Resolve(held);
  // The default layer stays for the manager's whole life.
  if (layer == nullptr || layer == GetDefaultLayer()) return;
  layerPool.Remove(held.index);
  layer->self = PoolHandle();
  const s32 at = stack.Find(layer);
  if (at >= 0) stack.RemoveAt(u32(at));
  delete layer;
}

void ClimateManager::SetOverrideClimate(RsRef<Climate> value, f32 weight) {
  if (override != nullptr && override->climate == value) return;
  if (!value.IsValid()) {
    DestroyOverride();
    return;
  }
  // Must be read before the override is created, because an empty override would answer -1.
  const s32 type = TopType();
  // The override gets no pool slot, so no handle names it; it is replaced or destroyed only
  // through the manager's override pointer.
  if (override == nullptr) override = new ClimateLayer(worldIndex);
  if (override == nullptr) return;
  override->SetClimate(value, true);
  override->weight = weight;
  override->Evaluate(0.0f, GetSecondsOfDay(), type, nullptr, nullptr);
}

void ClimateManager::ForceWeather(s32 type) {
  forcedWeather = type;
  if (override != nullptr) override->SetClimate(override->climate, true);
  // Without an override, a top layer already showing this type keeps its weather, and the stored
  // forcedWeather applies from the next draw.
  if (TopType() == type) return;
  for (ClimateLayer* layer : stack) layer->SetClimate(layer->climate, true);
  Evaluate(0.0f);
}

void ClimateManager::ResetClimates() {
  forcedWeather = -1;
  DestroyOverride();
  // Starts at 1 because the default layer is kept; it only loses its climate below, which also
  // clears its weathers and stops its effects.
  for (u32 i = 1; i < stack.Count(); ++i) {
    FreeLayerSlot(stack[i]);
    delete stack[i];
  }
  if (stack.Count() > 1) stack.SetCount(1, true);
  if (ClimateLayer* layer = GetDefaultLayer())
    if (layer->climate.IsValid()) layer->SetClimate(RsRef<Climate>(), false);
}

const Array<Name>& ClimateManager::GetCurrentWeatherTags() {
  static const Array<Name> kNoTags;
  if (stack.Count() == 0) return kNoTags;
  const ClimateLayer* top = stack.Back();
  // Above 0.5 the next weather dominates; exactly 0.5 still counts as the current one.
  const RsRef<Weather> dominant = top->transition > 0.5f ? top->nextWeather : top->currentWeather;
  if (!dominant.IsLoaded()) return kNoTags;
  const Weather* weather = GetWeather(dominant);
  return weather != nullptr ? weather->Tags : kNoTags;
}

const Array<Name>& ClimateManager::GetActiveWeatherTags() {
  static const Array<Name> kNoTags;
  if (stack.Count() == 0) return kNoTags;
  const ClimateLayer* top = stack.Back();
  const RsRef<Weather> dominant = top->transition > 0.5f ? top->nextWeather : top->currentWeather;
  const Weather* weather = dominant.IsValid() ? GetWeather(dominant) : nullptr;
  return weather != nullptr ? weather->Tags : kNoTags;
}

void ClimateManager::AddUpdateHook(ClimateUpdateHook* hook) {
  // Adding a hook twice has no effect, so it is told once per step.
  if (hooks.Find(hook) < 0) hooks.PushBack(hook);
}

void ClimateManager::RemoveUpdateHook(ClimateUpdateHook* hook) {
  // With the cursor at 2, hook 1 is being told. If it removes itself, hook 2 moves down to index 1
  // and the cursor drops to 1, so that hook is still told this step.
  const s32 at = hooks.Find(hook);
  if (at < 0) return;
  hooks.RemoveAt(u32(at));
  // The cursor points past the hook being told: one standing before it
  // moves the rest down by one.
  if (u32(at) < hookCursor) --hookCursor;
}

void ClimateManager::Update(f32 stepTime) {
  // With timeScale 60, a step of 0.5 s moves the clock by 30 s. This call takes minutes before
  // hours. A paused clock still lets the layers evaluate, so effects keep running.
  if (!paused) clock = TimeOfDay::Set(clock.minutes, clock.hours, clock.seconds + timeScale * stepTime);
  Evaluate(stepTime);
  if (GetSessionHooks().HasLocalPlayer()) {
    UpdateBackgroundSounds();
    UpdateAmbientMusic();
  }
  // The count is read again on each pass, so a hook added by another hook's Update is told in the
  // same step. Advancing the cursor before the call lets a hook remove itself.
  while (hookCursor < hooks.Count()) {
    ClimateUpdateHook* hook = hooks[hookCursor];
    ++hookCursor;
    hook->Update(stepTime);
  }
  hookCursor = 0;
}

void ClimateManager::Evaluate(f32 stepTime) {
  InlineArray<ClimateLayer*, kInlineLayers> layers(kMEMTAG_Container);
  // Bottom to top with the override last is the order BlendClimates expects, since it takes
  // weights from the end.
  for (ClimateLayer* layer : stack) layers.PushBack(layer);
  if (override != nullptr) layers.PushBack(override);
  // A null pointer tells the layers that no replacement effect is set.
  RsRef<Effect>* precipitation = overridePrecipitation ? &precipitationOverride : nullptr;
  RsRef<Effect>* random = overrideRandomEffect ? &randomEffectOverride : nullptr;
  const f32 secondsOfDay = GetSecondsOfDay();
  bool any = false;
  for (ClimateLayer* layer : layers)
    if (layer->Evaluate(stepTime, secondsOfDay, forcedWeather, precipitation, random)) any = true;
  SceneGraph* scene = SceneGraph::Get();
  // Without a scene the layers have still advanced; only the blend is skipped.
  if (scene == nullptr) return;
  // When no layer has a period, the environment goes back to its defaults instead of keeping the
  // last blend.
  if (any)
    BlendClimates(layers.Data(), layers.Count(), secondsOfDay, *scene);
  else
    scene->GetLightingEnvironment().SetDefaults();
}
