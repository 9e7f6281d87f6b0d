// The cutscene's lighting overrides: six commands that edit the values the
// climate has just blended into the scene graph's lighting environment,
// through an update hook of the climate manager that runs after every
// blend. Nothing is faded: an override holds from the first climate update
// after its start until it is released, and the update after the release
// shows the plain blend again (the environment is rebuilt every update).
//
//   CcOverrideSunDirection  puts the sun where Direction points;
//   CcOverrideSunParams     clamps the sun light's intensity, specular
//                           intensity and specular shadow factor;
//   CcOverrideSkyParams     the same for the sky light;
//   CcOverrideRimParams     clamps the rim light's intensity, width and
//                           shadow factor;
//   CcOverridePostEffects   scales, offsets and clamps post-processing
//                           values and may replace its two colours;
//   CcOverrideFogSettings   may replace the fog's colour and ranges, clamps
//                           its density and lightens or darkens its colour.
// Clamps take the minimum first and then the maximum, so a minimum above
// the maximum gives the maximum.
//
// Registration: each command counts its reasons to be hooked; its hook is
// in the climate manager's list exactly while the count is positive. Start
// (not when skipping) adds one; ReplacePrevious first takes one from every
// command of the same class that started strictly earlier; leaving the
// command's shot with CurrentShotOnly takes its own one back and gives the
// suspended commands theirs (they re-register at the end of the list). The
// destructor unregisters the hook whatever the count. Several active
// overrides of one class all apply in list order.
//
// Ownership: the command owns its hook; the climate manager only lists it.
// Threads: main thread (the timeline and the climate update both run on
// the game thread). Failures: without a climate manager nothing is hooked;
// without a scene graph a hook edits nothing.
#pragma once

#include "core/math/vector.h"
#include "cutscene/cutscene_command.h"
#include "world/climate/climate_manager.h"

struct LightingEnvironment;

class CutsceneClimateCheat : public CutsceneCommand {
public:
  CutsceneClimateCheat() : m_hook(*this) {}
  // Copies the two switches; the count starts at 0.
  CutsceneClimateCheat(const CutsceneClimateCheat& other)
      : CutsceneCommand(other), CurrentShotOnly(other.CurrentShotOnly), ReplacePrevious(other.ReplacePrevious),
        m_hook(*this) {}
  // The hook leaves the climate manager with its member.
  ~CutsceneClimateCheat() override = default;

  void Update(f32) override {}
  // The command ends at once; its hook stays registered.
  bool IsDone() override { return true; }
  void Start() override;
  void LeaveShot() override;

  // Edits the freshly blended values (dt is not used).
  virtual void ApplyOverride(LightingEnvironment& environment) = 0;

  ClimateUpdateHook* GetHook() { return &m_hook; }
  s32 GetRegistrationCount() const { return registrations; }

  // The group's ActorName pseudo-attribute, CurrentShotOnly, and
  // ReplacePrevious unless its offset is negative (a class without it).
  static void AddSwitchAttributes(Array<Attribute*>& list, s32 currentShotOnly, s32 replacePrevious);

  s32 registrations = 0;
  // Start got past the skipping test (only such a command releases at its
  // shot's end).
  bool applied = false;
  bool CurrentShotOnly = false;
  bool ReplacePrevious = false;

private:
  class Hook final : public ClimateUpdateHook {
  public:
    explicit Hook(CutsceneClimateCheat& owner) : m_owner(owner) {}
    void Update(f32 stepTime) override;

  private:
    CutsceneClimateCheat& m_owner;
  };

  void AddRegistration();
  void RemoveRegistration();
  // The running cutscene's commands of this one's class that started
  // strictly before it.
  void FindEarlier(Array<CutsceneCommand*>& out) const;

  Hook m_hook;
};

// Sun, sky and rim: three clamped pairs.
struct CutsceneLightLimits {
  f32 IntensityMax = 10.0f;
  f32 IntensityMin = 0.0f;
  f32 SpecularIntensityMax = 10.0f;
  f32 SpecularIntensityMin = 0.0f;
  f32 SpecularShadowFactorMax = 1.0f;
  f32 SpecularShadowFactorMin = 0.0f;
};

class CcOverrideSunDirection
    : public CutsceneCommandClass<CcOverrideSunDirection, kCC_OverrideSunDirection, CutsceneCommand, CutsceneClimateCheat> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void ApplyOverride(LightingEnvironment& environment) override;
  // The angles and vectors of a sun that shines from `direction`, with
  // the scene graph's last drawn direction as the previous one.
  static void PlaceSun(LightingEnvironment& environment, const vec3& direction, const vec3& lastDrawnDirection);

  // From the origin towards the sun, of any length.
  vec3 Direction{0.0f, 1.0f, 0.0f};
};

class CcOverrideSunParams
    : public CutsceneCommandClass<CcOverrideSunParams, kCC_OverrideSunParams, CutsceneCommand, CutsceneClimateCheat>,
      public CutsceneLightLimits {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void ApplyOverride(LightingEnvironment& environment) override;
};

class CcOverrideSkyParams
    : public CutsceneCommandClass<CcOverrideSkyParams, kCC_OverrideSkyParams, CutsceneCommand, CutsceneClimateCheat>,
      public CutsceneLightLimits {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void ApplyOverride(LightingEnvironment& environment) override;
};

// The second pair limits the rim width, the third its shadow factor.
class CcOverrideRimParams
    : public CutsceneCommandClass<CcOverrideRimParams, kCC_OverrideRimParams, CutsceneCommand, CutsceneClimateCheat>,
      public CutsceneLightLimits {
public:
  CcOverrideRimParams() { SpecularIntensityMax = 2.0f; }
  static void OwnAttributes(Array<Attribute*>& list);
  void ApplyOverride(LightingEnvironment& environment) override;
};

class CcOverridePostEffects
    : public CutsceneCommandClass<CcOverridePostEffects, kCC_OverridePostEffects, CutsceneCommand, CutsceneClimateCheat> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void ApplyOverride(LightingEnvironment& environment) override;

  f32 BloomRangeDelta = 0.0f;
  f32 BloomStrengthMultiplier = 1.0f;
  f32 DOFBlurMultiplier = 1.0f;
  f32 DOFFarPlaneOffset = 0.0f;
  f32 DOFNearPlaneOffset = 0.0f;
  f32 ImageBrightnessMin = -1.0f;
  f32 ImageBrightnessMax = 1.0f;
  f32 ImageContrastMin = 0.0f;
  f32 ImageContrastMax = 2.0f;
  f32 ImageSaturationMin = -1.0f;
  f32 ImageSaturationMax = 1.0f;
  vec3 PostColor{1.0f, 1.0f, 1.0f};
  vec3 PostColorBalance{0.0f, 0.0f, 0.0f};
  bool PostColorEnabled = false;
  bool PostColorBalanceEnabled = false;
};

class CcOverrideFogSettings
    : public CutsceneCommandClass<CcOverrideFogSettings, kCC_OverrideFogSettings, CutsceneCommand, CutsceneClimateCheat> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void ApplyOverride(LightingEnvironment& environment) override;
  // Lightness d: above 0 (at most 1) towards white, c (1 - d) + d; else
  // towards black, c x max(d + 1, 0).
  static vec3 ApplyLightness(const vec3& colour, f32 delta);

  vec3 Color{1.0f, 1.0f, 1.0f};
  vec2 DistanceRange{0.0f, 5000.0f};
  vec2 HeightFadeRange{10.0f, 400.0f};
  f32 HeightFadeMinStrength = 1.0f;
  f32 DensityMax = 0.4f;
  f32 DensityMin = 0.0f;
  f32 LightnessDelta = 0.0f;
  bool ColorEnabled = false;
  bool DistanceEnabled = false;
  bool HeightFadeEnabled = false;
};

// clamp(v, min, max): the minimum first, then the maximum.
inline f32 CutsceneClamp(f32 value, f32 minimum, f32 maximum) {
  const f32 raised = value < minimum ? minimum : value;
  return raised > maximum ? maximum : raised;
}
