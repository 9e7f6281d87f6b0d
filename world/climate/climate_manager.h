// ClimateManager: the game world's clock and its climate. It owns the time
// of day, a stack of climate layers (each plays one Climate resource), an
// optional override layer above the stack, a forced weather type and the
// update hooks; once per game-world step it advances the clock, lets every
// layer find its time period and weather, and blends the layers into the
// scene graph's lighting environment.
//
// Layers pushed by callers are named by weak handles (PoolHandle into
// layerPool): the caller keeps the handle and removes its layer with it; a
// stale or reset handle resolves to nothing. Stack element 0 is the default
// layer (the level's climate) and lives as long as the manager.
//
// Weather choices draw from the program-wide generator (GlobalRandom(0)).
// Each layer keeps its weather's effects running around the viewer
// (weather_effects.cpp). Beside the layers the manager keeps a stack of
// audio environments (climate_audio.cpp): element 0 is the default entry
// (the level's environment, which sets the reverb), the top entry's
// background sounds and ambient music play.
//
// Lifetime: Init creates the one global manager (memory tag Gameplay) when
// none exists; Shutdown destroys it. Get() is null outside.
// Threads: main thread only; nothing locks.
// Failures: climates and weathers are fetched with waiting; one that does
// not resolve leaves its layer without a period or without a weather. A
// failed allocation calls the out-of-memory handler.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/values/sound_cue.h"
#include "audio/sound_service.h"
#include "core/time/timer.h"
#include "core/types.h"

class AudioEnvironment;
class Climate;
class Clump;
class Effect;
struct Weather;
struct TimePeriod;

// Told after the climate has written the lighting environment, each step.
// A hook unregisters itself when destroyed.
class ClimateUpdateHook {
public:
  virtual ~ClimateUpdateHook();
  virtual void Update(f32 stepTime) = 0;
};

// One effect of a layer's weather that follows the viewer: the wanted
// effect, its colour, the running instance and its preload clump.
struct WeatherEffectSlot {
  RsRef<Effect> effect;
  f32 colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  PoolHandle handle;
  Clump* clump = nullptr;

  // True when it started the effect this call; otherwise preloads the
  // clump and requests the effect's load (priority index 2).
  static bool Start(WeatherEffectSlot& slot, const vec3& position, s32 worldIndex);
  // Moves the running instance and gives it the slot colour with alpha
  // times weight.
  static void Place(WeatherEffectSlot& slot, const vec3& position, const quat& orientation, f32 weight);
};

// A replaced effect that still runs (released: it emits no more) and
// follows the viewer at the offset it had when it was replaced.
struct FadingWeatherEffect {
  PoolHandle handle;
  f32 colour[4];
  vec3 offset;
  quat orientation;
};

// The point the weather effects follow.
struct ClimateViewer {
  vec3 position{0, 0, 0};
  vec3 velocity{0, 0, 0};
};
// False when no game with a human player runs or it has no viewer entity
// yet (an empty player list or a dead entity: the effects then stand
// still).
bool GetClimateViewer(ClimateViewer& out);

// One climate played on the stack (or as the override).
class ClimateLayer {
public:
  explicit ClimateLayer(s32 world);
  ~ClimateLayer();
  ClimateLayer(const ClimateLayer&) = delete;
  ClimateLayer& operator=(const ClimateLayer&) = delete;

  // Nothing when the layer already plays `value` and force is false.
  // Otherwise the period state is cleared so that the next evaluation
  // finds the period and draws weathers afresh; an invalid climate also
  // clears both weathers.
  void SetClimate(RsRef<Climate> value, bool force);
  // Finds the clock's period and the weathers; true when the layer has a
  // current period. The overrides are for the weather effects.
  bool Evaluate(f32 stepTime, f32 secondsOfDay, s32 forcedType, RsRef<Effect>* precipitationOverride,
                RsRef<Effect>* randomOverride);
  // Stops the four slot effects and every fading effect at once; the slot
  // references become none. Slot clumps and the random state stay.
  void StopEffects();
  // The effect step of Evaluate: keeps the current weather's effects
  // running around the viewer, or stops them when the weather is not
  // loaded or the layer had no weight in the last blend.
  void UpdateEffects(f32 stepTime, RsRef<Effect>* precipitationOverride, RsRef<Effect>* randomOverride);
  // Deletes the slot clumps and the random effect's clump (the layer is
  // going).
  void ReleaseEffectClumps();

  // Store a reference with its preload clump (pinned while held).
  void SetClimateRef(RsRef<Climate> value);
  void SetCurrentWeatherRef(RsRef<Weather> value);
  void SetNextWeatherRef(RsRef<Weather> value);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  RsRef<Climate> climate;
  Clump* climateClump = nullptr;
  s32 currentType = -1;
  s32 nextType = -1;
  s32 currentPeriod = -1;
  s32 nextPeriod = -1;
  RsRef<Weather> currentWeather;
  RsRef<Weather> nextWeather;
  Clump* currentWeatherClump = nullptr;
  Clump* nextWeatherClump = nullptr;
  WeatherEffectSlot sky;
  WeatherEffectSlot precipitation;
  WeatherEffectSlot solar;
  WeatherEffectSlot lunar;
  RsRef<Effect> randomEffect;
  Clump* randomClump = nullptr;
  f32 randomTimer = 0.0f;
  Array<f32> worldEffectTimers{kMEMTAG_Container};
  Array<FadingWeatherEffect> fadingEffects{kMEMTAG_Gameplay};
  f32 weight = 1.0f;
  f32 transition = 0.0f;
  f32 effectiveWeight = 1.0f;
  s32 worldIndex = 0;
  PoolHandle self;
};

// The weather type and weather a period shows, drawn from the program-wide
// generator: the forced type first (one draw), then the chance walk (one
// draw, then one for the pick), then the first type with a weather; type 0
// with no weather when none has one.
struct WeatherChoice {
  s32 type;
  RsRef<Weather> weather;
};
WeatherChoice ChooseWeather(s32 forcedType, const TimePeriod& period);
// One draw: the variation whose weight range holds it, else the period's
// weather of that type.
RsRef<Weather> PickWeather(const TimePeriod& period, s32 type);

// One entry of the audio-environment stack.
struct AudioEnvironmentEntry {
  RsRef<AudioEnvironment> environment;
  PoolHandle self;
  f32 weight = 1.0f;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

// Fetches the environment (waiting) and loads its sound groups.
void PreloadAudioEnvironment(RsRef<AudioEnvironment> environment);
// Drops one load of each of the entry's sound groups (a group at 0 unloads
// 5 s later); the entry's environment becomes none.
void ReleaseAudioEnvironment(AudioEnvironmentEntry& entry);

class ClimateManager {
public:
  static constexpr u32 kInlineLayers = 8;

  static void Init();
  static void Shutdown();
  static ClimateManager* Get();

  ClimateManager();
  ~ClimateManager();
  ClimateManager(const ClimateManager&) = delete;
  ClimateManager& operator=(const ClimateManager&) = delete;

  // Clock.
  void SetTimeOfDay(const TimeOfDay& time);
  const TimeOfDay& GetTimeOfDay() const { return clock; }
  f32 GetSecondsOfDay() const;

  // Climates.
  void SetDefaultClimate(RsRef<Climate> value);
  void PushClimate(PoolHandle& handle, RsRef<Climate> value, f32 weight);
  void RemoveClimate(PoolHandle& handle);
  void SetOverrideClimate(RsRef<Climate> value, f32 weight);
  void ForceWeather(s32 type);
  void ResetClimates();
  // The Tags of the weather that dominates the top stack layer; an empty
  // list when it is not loaded.
  const Array<Name>& GetCurrentWeatherTags();
  // The same, loading the dominant weather (waiting) when it is not loaded
  // yet; the override layer is not consulted.
  const Array<Name>& GetActiveWeatherTags();

  // Audio environments.
  void SetDefaultAudioEnvironment(RsRef<AudioEnvironment> environment);
  void PushAudioEnvironment(RsRef<AudioEnvironment> environment, PoolHandle& handle, f32 weight);
  void RemoveAudioEnvironment(PoolHandle& handle);
  void ResetAudioEnvironments();
  void ApplyAudioEnvironment(AudioEnvironmentEntry& entry, bool force);
  void UpdateBackgroundSounds();
  void UpdateAmbientMusic();
  // The entry of a handle, or null when it is stale or reset.
  AudioEnvironmentEntry* ResolveAudio(const PoolHandle& handle) const;
  AudioEnvironmentEntry* GetDefaultAudioEntry() const { return audioStack.Count() > 0 ? audioStack[0] : nullptr; }

  // Hooks.
  void AddUpdateHook(ClimateUpdateHook* hook);
  void RemoveUpdateHook(ClimateUpdateHook* hook);

  // Per step.
  void Update(f32 stepTime);
  void Evaluate(f32 stepTime);

  // The layer of a handle, or null when it is stale or reset.
  ClimateLayer* Resolve(const PoolHandle& handle) const;
  // The override, else the last stack layer.
  ClimateLayer* GetTopLayer() const;
  ClimateLayer* GetDefaultLayer() const { return stack.Count() > 0 ? stack[0] : nullptr; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Other subsystems set several of these directly (cutscenes, the battle).
  HandlePool layerPool{kMEMTAG_Gameplay};
  Array<ClimateLayer*> stack{kMEMTAG_Gameplay};
  ClimateLayer* override = nullptr;
  Array<ClimateUpdateHook*> hooks{kMEMTAG_Gameplay};
  u32 hookCursor = 0;
  u32 skyVariation = 0;
  s32 forcedWeather = -1;
  s32 audioWeatherType = -1;
  TimeOfDay clock;
  f32 timeScale = 60.0f;
  bool paused = false;
  bool overridePrecipitation = false;
  bool overrideRandomEffect = false;
  RsRef<Effect> precipitationOverride;
  RsRef<Effect> randomEffectOverride;
  s32 worldIndex = 0;

  // Audio environments.
  HandlePool audioPool{kMEMTAG_Gameplay};
  Array<AudioEnvironmentEntry*> audioStack{kMEMTAG_Gameplay};
  RsRef<AudioEnvironment> currentAudio;
  SoundCue persistentCue;
  SoundCue weatherCue;
  PoolHandle persistentSound;
  s32 persistentHeightParam = -1;
  s32 persistentTimeParam = -1;
  PoolHandle weatherSound;
  s32 weatherHeightParam = -1;
  s32 weatherTimeParam = -1;
  bool ambientEnabled = true;

private:
  // The default audio entry (made with the manager) and the teardown of
  // every entry.
  void InitAudio();
  void ShutdownAudio();
  // A new entry in audioPool with its self handle, appended as the top.
  AudioEnvironmentEntry* NewAudioEntry(RsRef<AudioEnvironment> environment, f32 weight);
  void FreeAudioSlot(AudioEnvironmentEntry* entry);

  ClimateLayer* NewLayer();
  void FreeLayerSlot(ClimateLayer* layer);
  void DestroyOverride();
  s32 TopType() const;
};
