// The cutscene's commands on local lights and shadows:
//   CcDisableAllLights             switches every light of the play's world
//                                  off at its start (also when skipping) and
//                                  every light of that world on again when
//                                  it is destroyed; lights made after its
//                                  start stay on; it stays active until the
//                                  cutscene ends;
//   CcPointLightSetProperties      moves the actor of a point light (when
//                                  Position is set) and writes every listed
//                                  light setting;
//   CcProjectedLightSetProperties  the same for a projected light, whose
//                                  projection is then rebuilt;
//   CcSetShadowRange               sets the scene graph's shadow range
//                                  factor as given (not clamped); cutscene
//                                  mode puts it back to 1.0.
// The light and shadow commands are instant, ignore the skipping flag and
// restore nothing: light settings stay as they were left.
//
// Threads: main thread. Failures: a name that resolves to nothing, an
// actor without the light of the command's kind or without a transform
// change nothing, not even the position; no current cutscene, world or
// scene graph: nothing happens.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene_command.h"

class Texture;

class CcDisableAllLights : public CutsceneCommandClass<CcDisableAllLights, kCC_DisableAllLights> {
public:
  CcDisableAllLights() = default;
  // A clone has not switched anything off.
  CcDisableAllLights(const CcDisableAllLights& other) : CutsceneCommandClass(other) {}
  ~CcDisableAllLights() override;
  void Update(f32) override {}
  bool IsDone() override { return false; }
  void Start() override;

  // Sets the enabled flag of every light of the current play's world; the
  // number of lights set.
  static u32 SetAllLights(bool enabled);

  bool lightsDisabled = false;
  // How many lights Start switched off.
  u32 disabledCount = 0;
};

// A Position whose largest magnitude is below 1e-5 leaves the actor where
// it is; another is taken in cutscene space.
bool CutsceneLightPositionIsSet(const vec3& position);

class CcPointLightSetProperties
    : public CutsceneCommandClass<CcPointLightSetProperties, kCC_PointLightSetProperties> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  Name ActorName;
  vec3 Position{0.0f, 0.0f, 0.0f};
  vec3 Color{1.0f, 1.0f, 1.0f};
  f32 Brightness = 1.0f;
  vec3 InnerColor{1.0f, 1.0f, 1.0f};
  f32 InnerRadius = 0.0f;
  f32 OuterRadius = 10.0f;
  f32 InnerBrightness = 1.0f;
  f32 FlickerRate = 0.0f;
  f32 FlickerScale = 0.0f;
  f32 SpecularIntensity = 0.0f;
  f32 ShadowAttenuation = 1.0f;
  bool AffectStaticOnly = false;
};

class CcProjectedLightSetProperties
    : public CutsceneCommandClass<CcProjectedLightSetProperties, kCC_ProjectedLightSetProperties> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  Name ActorName;
  vec3 Position{0.0f, 0.0f, 0.0f};
  RsRef<::Texture> Texture;
  vec3 Color{1.0f, 1.0f, 1.0f};
  f32 Brightness = 1.0f;
  vec3 ProjectionVector{0.0f, -1.0f, 0.0f};
  vec3 UpVector{0.0f, 0.0f, -1.0f};
  f32 Diameter = 1.0f;
  f32 FarDistance = 1000.0f;
  // The same as FarDistance, not 0.
  f32 NearDistance = 1000.0f;
  f32 FadeInDistance = 1.0f;
  // Degrees: 0 directional, above 0 a spot.
  f32 FieldOfView = 0.0f;
  f32 SpecularIntensity = 0.0f;
  bool AllowSubtractiveBlend = false;
  bool AffectStaticOnly = false;
};

class CcSetShadowRange : public CutsceneCommandClass<CcSetShadowRange, kCC_SetShadowRange> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  f32 ShadowRange = 0.1f;
};
