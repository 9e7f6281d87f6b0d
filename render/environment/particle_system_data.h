// ParticleSystemData: the particle system resource ("ParticleSystemData",
// extension "Prtcl"): one emitter's shape, rate, duration and forces, how
// each particle behaves over its life (curves over the emitter's or the
// particle's normalised life) and how the particles are drawn
// (ParticleTechniqueProperties, textures, the shader technique's name).
//
// Authored as attribute text; shipped in the compact binary form of
// ParticleRsManager (render/environment/particles/particle_rs_manager.h).
// After a text read the post-load step (ReadExtraData) derives, once, the
// spawn count, the average lifetime, the cone cosines and the technique's
// buffer flags; data that says _Cached keeps the counts it carries (the
// cosines and flags, which no attribute carries, are derived all the
// same), and the binary form carries every derived value.
//
// Copies are bitwise: the texture handles and the shader-name entry are
// copied without references, so a copy (the scene frame's snapshot) must
// not outlive the object it was taken from.
//
// Ownership: the resource table owns loaded objects (memory tag Particle
// when made by the manager); every running system shares one read-only.
// Threads: built by the resource thread; read-only afterwards, on any
// thread. Failures: an invalid reference or a failed load resolves to
// null; a failed allocation calls the out-of-memory handler and gives no
// object.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/curves/attribute_curve.h"
#include "object/reflection/rtti_object.h"
#include "render/environment/particles/particle_enums.h"

class Attribute;
class InputDataStream;
class RenderContext;
class String;
class Texture;
struct ShaderId;
enum BlendModes : s32;

// How a system's particles are drawn: a plain record, always written (as
// its class name and block) and read into a record that starts from the
// defaults below.
struct ParticleTechniqueProperties {
  static constexpr const char* kTypeName = "ParticleTechniqueProperties";
  static Array<Attribute*>* GetAttributes();

  // Strengths above this feed their buffer.
  static constexpr f32 kBufferThreshold = 0.00001f;
  // The three derived buffer flags from their strengths.
  void UpdateBufferFlags();

  bool Opaque = false;
  bool EdgeAlpha = false;
  bool BottomPivot = false;
  bool NormalMapped = false;
  bool SoftParticle = false;  // ignored when Opaque
  // Derived from the strengths below, no attributes.
  bool UsesSceneImage = true;
  bool UsesLightBloom = false;
  bool UsesInkBloom = false;
  BlendModes BlendMode = BlendModes(0);
  ShaderVars::ParticleBillboardOrientation BillboardOrientation = ShaderVars::BILLBOARDORIENTATION_None;
  ShaderVars::ParticleRibbonOrientation RibbonOrientation = ShaderVars::RIBBONORIENTATION_EmitterUp;
  ShaderVars::ParticleLightingNormal LightingNormal = ShaderVars::LIGHTINGNORMAL_None;
  ShaderVars::ParticleLightingModel LightingModel = ShaderVars::LIGHTINGMODEL_None;
  ShaderVars::ParticleAnimationType AnimationType = ShaderVars::ANIMATION_None;
  ShaderVars::ParticleUVDisplacementType UVDisplacementType = ShaderVars::UVDISPLACEMENT_None;
  f32 AnimTimeScale = 1.0f;
  f32 AnimAlphaRampWidth = 0.1f;
  vec2 TopDownMixLighting{0.0f, 1.0f};
  vec2 UVDisplacementScrollRate{0.0f, 1.0f};
  vec2 UVDisplacementTileRate{1.0f, 1.0f};
  vec2 UVDisplacementMag{1.0f, 1.0f};
  vec3 DiffuseColor{1.0f, 1.0f, 1.0f};
  vec3 SpecularColor{0.0f, 0.0f, 0.0f};
  f32 SceneImageStrength = 1.0f;
  f32 LightBloomStrength = 0.0f;
  f32 InkBloomStrength = 0.0f;
  vec4 UserVec{0.0f, 0.0f, 0.0f, 0.0f};
};

class ParticleSystemData : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ParticleSystemData";
  // The size the resource system reports for one object (and which the
  // frame's snapshot record holds), whatever sizeof says.
  static constexpr u32 kObjectSize = 3584;

  ParticleSystemData();
  ParticleSystemData(const ParticleSystemData& source) = default;
  ParticleSystemData& operator=(const ParticleSystemData& source) = default;
  ~ParticleSystemData() override = default;

  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The post-load step after a text read: nothing when _Cached, else the
  // derived values (DeriveValues). Keys the text reader hands over before
  // the block's end are read as attributes first.
  void ReadExtraData(InputDataStream& stream) override;
  // Sets _Cached and computes _AvgLifetime, _SpawnCount, the cone cosines
  // and the technique's buffer flags.
  void DeriveValues();
  // The cone cosines and the buffer flags alone (no attribute carries
  // them, so a text read computes them even when _Cached).
  void DeriveShapeValues();

  // Upper bound of the particles ParticleRate emits over `duration`
  // seconds, plus 0.5: the rate's largest of mean, high and low (and 0)
  // sampled every 1/30 s while the time still grows.
  static f32 ComputeSpawnCount(const AttributeCurve& rate, f32 duration);
  // Mean over the emitter's life of the largest lifetime ParticleLifetime
  // allows; at least one sample whatever the duration.
  static f32 ComputeAverageLifetime(const AttributeCurve& lifetime, f32 duration);

  // The shader technique's name: empty when there is none.
  String GetShaderNameText() const;
  // Stores the shader-name table's entry for the text (added when new); an
  // empty text stores the entry of the empty name.
  void SetShaderNameText(const String& text);
  void SetShaderName(const char* text);
  const ShaderId* GetShaderName() const { return m_shaderName; }
  // The stored entry as it is (the binary reader's and the copy's form).
  void SetShaderNameEntry(const ShaderId* entry) { m_shaderName = entry; }

  // Hands the textures, switches, lighting, displacement and fog to the
  // shader variables of `context` and makes ShaderName its technique
  // (render/environment/particles/particle_shading.cpp). Render thread.
  // True when a colour texture (the system's own or the fallback) is bound.
  bool ApplyShaderParams(RenderContext& context, f32 time, const vec3& viewer) const;

  ParticleTechniqueProperties TechniqueProperties;
  AttributeCurve ParticleRate;
  AttributeCurve ParticleLifetime;
  RsRef<Texture> Albedo;
  RsRef<Texture> Normal;
  RsRef<Texture> Sparkle;
  f32 SoftParticleScale = 1.0f;
  f32 Warmup = 0.0f;
  f32 Duration = 0.0f;
  EmitterDuration DurationType = kDURATION_Limited;
  EmitterType Emitter = kEMITTER_Point;  // attribute "EmitterType"
  bool EffectsPass = false;

private:
  // Here rather than last: it fills the padding before the curves, which
  // keeps the object within the 3584 bytes a frame's snapshot holds.
  const ShaderId* m_shaderName = nullptr;

public:
  AttributeCurve EmitterLength;
  AttributeCurve EmitterWidth;
  AttributeCurve EmitterHeight;
  f32 RagdollAreaRate = 1.0f;
  f32 UseEmitterNormal = 0.0f;
  f32 MaxEmitPerMeter = -1.0f;
  vec2 DirectionCone{0.0f, 0.0f};
  // Derived: cos of the two cone angles.
  f32 DirectionConeCos[2] = {1.0f, 1.0f};
  AttributeCurve GlobalForceX;
  AttributeCurve GlobalForceY;
  AttributeCurve GlobalForceZ;
  AttributeCurve GlobalDragX;
  AttributeCurve GlobalDragY;
  AttributeCurve GlobalDragZ;
  AttributeCurve User;
  AttributeCurve InitialSpeed;
  AttributeCurve Incandescence;
  AttributeCurve Alpha;
  AttributeCurve ScaleX;
  AttributeCurve ScaleY;
  AttributeCurve RotationSpeed;
  AttributeCurve ColorR;
  AttributeCurve ColorG;
  AttributeCurve ColorB;
  vec2 InitRotation{0.0f, 0.0f};
  bool SmoothOrient = false;
  vec4 SmoothTCBX{-1.0f, 0.0f, 0.0f, 0.7f};
  f32 InheritTransformScale = 0.0f;
  f32 InheritOrientationScale = 1.0f;
  f32 InheritTransformFalloff = 10.0f;
  vec3 InheritVelocity{0.0f, 0.0f, 0.0f};
  f32 BoundingBoxSortScale = 0.0f;
  vec2 ProportionalVelocity{1.0f, 1.0f};
  f32 ThreeDRotation = 0.0f;
  f32 FogAmount = 1.0f;
  vec2 FarCullRange{-1.0f, -1.0f};
  vec2 NearCullRange{0.4f, 0.6f};
  vec2 DistanceCull{300.0f, 350.0f};
  AttributeCurve GoalSeekPos;
  AttributeCurve GoalSeekOri;
  vec3 GoalOffset{0.0f, 0.0f, 0.0f};
  f32 GoalKillRadius = 0.0f;
  AttributeCurve GoalSplineT;
  AttributeCurve GoalSplineX;
  AttributeCurve GoalSplineY;
  AttributeCurve GoalSplineZ;
  vec3 NoiseParam{1.0f, 0.0f, 0.0f};
  vec3 NoiseResolution{1.0f, 1.0f, 1.0f};
  vec3 NoiseGain{1.0f, 1.0f, 1.0f};
  f32 NoiseForce = 1.0f;
  f32 NoiseAccel = 0.0f;
  f32 NoiseRotation = 0.0f;
  AttributeCurve NoiseMagnitude;
  bool HeightfieldCollision = false;
  f32 CollisionTolerance = 0.1f;
  vec3 CollisionRestitution{0.95f, 0.92f, 0.95f};
  bool Ribbon = false;
  bool RibbonToEmitter = false;
  u32 RibbonLength = 0;
  f32 RibbonTailLength = 2.0f;
  f32 CameraOffset = 0.0f;
  bool _Cached = false;
  f32 _SpawnCount = 0.0f;
  f32 _AvgLifetime = 0.0f;
};

template <>
struct RsTypeOf<ParticleSystemData> {
  static RsTypeDescriptor* Descriptor();
};

namespace ParticleSystemRef {
// The loaded data of a reference: null for an invalid handle; the resident
// object; otherwise the result of a blocking load (priority 1000), null
// when it fails.
ParticleSystemData* Get(RsRef<ParticleSystemData> reference);
}  // namespace ParticleSystemRef
