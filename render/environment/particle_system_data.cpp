/*
 * Defines the particle system resource: the attribute tables for its text form, its starting
 * values and the numbers worked out from the text after loading. Reading ends in ReadExtraData,
 * which finishes the attributes and then either derives everything or, when the text already
 * carries the counts, only the cone cosines and buffer flags. The spawn count and average lifetime
 * come from sampling the rate and lifetime curves over the system's duration, so those attributes
 * must be read before they are computed. Shader names pass through the shared name table, and
 * ParticleSystemRef::Get turns a handle into a loaded record.
 */
#include "render/environment/particle_system_data.h"

#include <cmath>
#include <cstring>

#include "core/text/string.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/device/materials/material.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture_ref.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"

// The frame's snapshot record of a system is this size.
static_assert(sizeof(ParticleSystemData) <= ParticleSystemData::kObjectSize, "particle system data outgrew 3584 bytes");

namespace {

// What a holder of a shader name stores for the empty name: the table
// hands out no entry for it.
ShaderId g_emptyShaderName{"", 0xFFFFFFFFu};

// The spawn clock's step and the lifetime sampling rate.
constexpr f32 kSpawnStep = 1.0f / 30.0f;
// Just under 30, so that whole seconds give whole sample counts: one second gives 29.999998 + 1,
// cut down to 30 samples, where an exact 30 would give 31.
constexpr f32 kLifetimeRate = 29.999998f;
// At most as many lifetime samples as the spawn clock can take before its
// single-precision time stops growing (2^20 s at 30 a second): a huge or
// infinite duration would otherwise never finish.
constexpr f64 kMaxLifetimeSamples = 1048576.0 * 30.0;
// Pi / 180, because std::cos takes radians and DirectionCone is held in degrees.
constexpr f32 kDegreesToRadians = 0.017453292f;

template <class T>
Attribute* AddParticleAttribute(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

// T comes from the value alone, not from the attribute, so the value must have exactly the
// attribute's type. For an f32 attribute pass 1.0f; a plain 1 would store an int as the default.
template <class T>
void SetParticleDefault(Attribute* attribute, const T& value) {
  if (attribute != nullptr) attribute->Default = Any::From<T>(value);
}

// Default flags plus 0x1, without 0x2: what the post-load step derives.
void MarkParticleDerived(Attribute* attribute) {
  if (attribute != nullptr) attribute->Flags = (attribute->Flags | kATTR_ReadOnly) & ~u32(kATTR_Flag2);
}

// Describes the technique record that is nested in each particle system. The Uses... flags are
// missing on purpose from the list, since UpdateBufferFlags works them out from the strengths
// registered at the end.
void TechniqueTable(Array<Attribute*>& list) {
  using T = ParticleTechniqueProperties;
  using namespace ShaderVars;
  // Defaults are read from a freshly built record, so they follow the member initialisers by
  // themselves. Changing an initialiser therefore also changes the default registered for that
  // attribute.
  const T d;
  // Opaque, BlendMode, AnimAlphaRampWidth and TopDownMixLighting register
  // no default: they are always written.
  AddParticleAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(T, Opaque), "Opaque");
  SetParticleDefault(AddParticleAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(T, EdgeAlpha), "EdgeAlpha"), d.EdgeAlpha);
  SetParticleDefault(AddParticleAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(T, BottomPivot), "BottomPivot"),
                     d.BottomPivot);
  SetParticleDefault(AddParticleAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(T, NormalMapped), "NormalMapped"),
                     d.NormalMapped);
  SetParticleDefault(AddParticleAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(T, SoftParticle), "SoftParticle"),
                     d.SoftParticle);
  AddParticleAttribute<BlendModes>(list, KW_ATTRIBUTE_OFFSET(T, BlendMode), "BlendMode");
  SetParticleDefault(AddParticleAttribute<ParticleBillboardOrientation>(
                         list, KW_ATTRIBUTE_OFFSET(T, BillboardOrientation), "BillboardOrientation"),
                     d.BillboardOrientation);
  SetParticleDefault(AddParticleAttribute<ParticleRibbonOrientation>(list, KW_ATTRIBUTE_OFFSET(T, RibbonOrientation),
                                                                     "RibbonOrientation"),
                     d.RibbonOrientation);
  SetParticleDefault(AddParticleAttribute<ParticleLightingNormal>(list, KW_ATTRIBUTE_OFFSET(T, LightingNormal),
                                                                  "LightingNormal"),
                     d.LightingNormal);
  SetParticleDefault(
      AddParticleAttribute<ParticleLightingModel>(list, KW_ATTRIBUTE_OFFSET(T, LightingModel), "LightingModel"),
      d.LightingModel);
  SetParticleDefault(
      AddParticleAttribute<ParticleAnimationType>(list, KW_ATTRIBUTE_OFFSET(T, AnimationType), "AnimationType"),
      d.AnimationType);
  SetParticleDefault(AddParticleAttribute<ParticleUVDisplacementType>(
                         list, KW_ATTRIBUTE_OFFSET(T, UVDisplacementType), "UVDisplacementType"),
                     d.UVDisplacementType);
  SetParticleDefault(AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(T, AnimTimeScale), "AnimTimeScale"),
                     d.AnimTimeScale);
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(T, AnimAlphaRampWidth), "AnimAlphaRampWidth");
  AddParticleAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(T, TopDownMixLighting), "TopDownMixLighting");
  SetParticleDefault(AddParticleAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(T, UVDisplacementScrollRate),
                                                "UVDisplacementScrollRate"),
                     d.UVDisplacementScrollRate);
  SetParticleDefault(
      AddParticleAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(T, UVDisplacementTileRate), "UVDisplacementTileRate"),
      d.UVDisplacementTileRate);
  SetParticleDefault(AddParticleAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(T, UVDisplacementMag), "UVDisplacementMag"),
                     d.UVDisplacementMag);
  SetParticleDefault(AddParticleAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(T, DiffuseColor), "DiffuseColor"),
                     d.DiffuseColor);
  SetParticleDefault(AddParticleAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(T, SpecularColor), "SpecularColor"),
                     d.SpecularColor);
  SetParticleDefault(AddParticleAttribute<vec4>(list, KW_ATTRIBUTE_OFFSET(T, UserVec), "UserVec"), d.UserVec);
  SetParticleDefault(
      AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(T, SceneImageStrength), "SceneImageStrength"),
      d.SceneImageStrength);
  SetParticleDefault(
      AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(T, LightBloomStrength), "LightBloomStrength"),
      d.LightBloomStrength);
  SetParticleDefault(AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(T, InkBloomStrength), "InkBloomStrength"),
                     d.InkBloomStrength);
}

// Unlike the technique table, this one registers few defaults: only SoftParticleScale and
// DurationType have one, both given as constants here and not read from a built record. The
// constructor's curve values are not registered as defaults either.
void ParticleSystemTable(Array<Attribute*>& list) {
  using P = ParticleSystemData;
  using C = AttributeCurve;
  // The nested record is a single attribute here, and its fields come from TechniqueTable.
  AddParticleAttribute<ParticleTechniqueProperties>(list, KW_ATTRIBUTE_OFFSET(P, TechniqueProperties),
                                                    "TechniqueProperties");
  // Rate, lifetime and Duration are the inputs of _SpawnCount and _AvgLifetime; the other curves
  // play no part in those two numbers.
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, ParticleRate), "ParticleRate");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, ParticleLifetime), "ParticleLifetime");
  AddParticleAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(P, Albedo), "Albedo");
  AddParticleAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(P, Normal), "Normal");
  AddParticleAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(P, Sparkle), "Sparkle");
  // The member is a pointer to a name table entry, not a string, so the text goes through a getter
  // and setter pair instead of an offset.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<String, P>("ShaderName", &P::GetShaderNameText, &P::SetShaderNameText));
  SetParticleDefault(AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, SoftParticleScale), "SoftParticleScale"),
                     1.0f);
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, Warmup), "Warmup");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, Duration), "Duration");
  SetParticleDefault(AddParticleAttribute<EmitterDuration>(list, KW_ATTRIBUTE_OFFSET(P, DurationType), "DurationType"),
                     kDURATION_Limited);
  // The key differs from the member here: the member is Emitter, the text says EmitterType.
  AddParticleAttribute<EmitterType>(list, KW_ATTRIBUTE_OFFSET(P, Emitter), "EmitterType");
  AddParticleAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, EffectsPass), "EffectsPass");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, EmitterLength), "EmitterLength");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, EmitterWidth), "EmitterWidth");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, EmitterHeight), "EmitterHeight");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, RagdollAreaRate), "RagdollAreaRate");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, UseEmitterNormal), "UseEmitterNormal");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, MaxEmitPerMeter), "MaxEmitPerMeter");
  // Angles in degrees. DeriveShapeValues keeps their cosines in DirectionConeCos, which has no
  // attribute and so must be computed after every load.
  AddParticleAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(P, DirectionCone), "DirectionCone");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GlobalForceX), "GlobalForceX");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GlobalForceY), "GlobalForceY");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GlobalForceZ), "GlobalForceZ");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GlobalDragX), "GlobalDragX");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GlobalDragY), "GlobalDragY");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GlobalDragZ), "GlobalDragZ");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, User), "User");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, InitialSpeed), "InitialSpeed");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, Incandescence), "Incandescence");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, Alpha), "Alpha");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, ScaleX), "ScaleX");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, ScaleY), "ScaleY");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, RotationSpeed), "RotationSpeed");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, ColorR), "ColorR");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, ColorG), "ColorG");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, ColorB), "ColorB");
  AddParticleAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(P, InitRotation), "InitRotation");
  AddParticleAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, SmoothOrient), "SmoothOrient");
  AddParticleAttribute<vec4>(list, KW_ATTRIBUTE_OFFSET(P, SmoothTCBX), "SmoothTCBX");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, InheritTransformScale), "InheritTransformScale");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, InheritOrientationScale), "InheritOrientationScale");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, InheritTransformFalloff), "InheritTransformFalloff");
  AddParticleAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(P, InheritVelocity), "InheritVelocity");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, BoundingBoxSortScale), "BoundingBoxSortScale");
  AddParticleAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(P, ProportionalVelocity), "ProportionalVelocity");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, ThreeDRotation), "ThreeDRotation");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, FogAmount), "FogAmount");
  AddParticleAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(P, FarCullRange), "FarCullRange");
  AddParticleAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(P, NearCullRange), "NearCullRange");
  AddParticleAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(P, DistanceCull), "DistanceCull");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GoalSeekPos), "GoalSeekPos");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GoalSeekOri), "GoalSeekOri");
  AddParticleAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(P, GoalOffset), "GoalOffset");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, GoalKillRadius), "GoalKillRadius");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GoalSplineT), "GoalSplineT");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GoalSplineX), "GoalSplineX");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GoalSplineY), "GoalSplineY");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, GoalSplineZ), "GoalSplineZ");
  AddParticleAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(P, NoiseParam), "NoiseParam");
  AddParticleAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(P, NoiseResolution), "NoiseResolution");
  AddParticleAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(P, NoiseGain), "NoiseGain");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, NoiseForce), "NoiseForce");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, NoiseAccel), "NoiseAccel");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, NoiseRotation), "NoiseRotation");
  AddParticleAttribute<C>(list, KW_ATTRIBUTE_OFFSET(P, NoiseMagnitude), "NoiseMagnitude");
  AddParticleAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, HeightfieldCollision), "HeightfieldCollision");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, CollisionTolerance), "CollisionTolerance");
  AddParticleAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(P, CollisionRestitution), "CollisionRestitution");
  AddParticleAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, Ribbon), "Ribbon");
  AddParticleAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, RibbonToEmitter), "RibbonToEmitter");
  AddParticleAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(P, RibbonLength), "RibbonLength");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, RibbonTailLength), "RibbonTailLength");
  AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, CameraOffset), "CameraOffset");
  // _Cached is registered along with the two counts because ReadExtraData uses it to tell whether
  // those counts were in the text.
  MarkParticleDerived(AddParticleAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(P, _Cached), "_Cached"));
  MarkParticleDerived(AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, _SpawnCount), "_SpawnCount"));
  MarkParticleDerived(AddParticleAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, _AvgLifetime), "_AvgLifetime"));
}

// Works out the powers of u that the curve evaluation takes: u = 0.5 passes 0.5, 0.25, 0.125 and
// 0.0625. The callers below use k = 1, 0 and -1 for the curve's high, mean and low values.
f32 EvaluateCurveAt(const AttributeCurve& curve, f32 u, f32 k) {
  const f32 u2 = u * u;
  return AttributeCurve::Evaluate(curve, u, u2, u2 * u, u2 * u2, k);
}

}  // namespace

// The comparison is strict, so a strength exactly at the threshold leaves its flag off. The flags
// are not kept in step by themselves: after changing a strength in code, call this again.
void ParticleTechniqueProperties::UpdateBufferFlags() {
  UsesSceneImage = SceneImageStrength > kBufferThreshold;
  UsesLightBloom = LightBloomStrength > kBufferThreshold;
  UsesInkBloom = InkBloomStrength > kBufferThreshold;
}

Array<Attribute*>* ParticleTechniqueProperties::GetAttributes() {
  return ClassAttributeList<ParticleTechniqueProperties>(&TechniqueTable);
}

// Sets all the curves to zero except GoalSplineT, which gets a linear setup of its own. A curve
// member added later has to join the loop if it is to start from zero like the others.
ParticleSystemData::ParticleSystemData() {
  Type = GetStaticType();
  for (AttributeCurve* curve :
       {&ParticleRate, &ParticleLifetime, &EmitterLength, &EmitterWidth, &EmitterHeight, &GlobalForceX, &GlobalForceY,
        &GlobalForceZ, &GlobalDragX, &GlobalDragY, &GlobalDragZ, &User, &InitialSpeed, &Incandescence, &Alpha,
        &ScaleX, &ScaleY, &RotationSpeed, &ColorR, &ColorG, &ColorB, &GoalSeekPos, &GoalSeekOri, &GoalSplineX,
        &GoalSplineY, &GoalSplineZ, &NoiseMagnitude})
    *curve = AttributeCurve::Zero();
  GoalSplineT.SetLinear(0.0f, 1.0f, 0.0f, 0.0f);
}

RTTIType* ParticleSystemData::GetStaticType() {
  return StaticTypeRecord<ParticleSystemData>(&RTTIObject::GetStaticType, &ClassFactory<ParticleSystemData>,
                                              &ParticleSystemData::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* ParticleSystemData::GetAttributes() {
  return ClassAttributeList<ParticleSystemData, RTTIObject>(&ParticleSystemTable);
}

// Both ways out of this function leave the cone cosines and buffer flags fresh; only the path
// without _Cached samples the curves.
void ParticleSystemData::ReadExtraData(InputDataStream& stream) {
  // A key the reader does not know arrives here before the block's end:
  // the rest of the block is read first, so that the derived values see
  // every attribute.
  ReadRemainingAttributes(stream, AttributeBase(), *GetAttributes());
  // With _Cached set, the stored _SpawnCount and _AvgLifetime are kept as they are, even if the
  // rate, lifetime or duration in the same text has been edited since. Removing _Cached from the
  // text makes them be computed again.
  if (_Cached) {
    // The counts came with the data; the cone cosines and buffer flags
    // have no attribute to come with, and text written after a first
    // derivation says _Cached: they are taken from the text again.
    DeriveShapeValues();
    return;
  }
  DeriveValues();
}

// Computes every derived value from the current attributes, whatever _Cached said before. Setting
// _Cached marks the two counts as present, so that a later read of text written from this record
// skips the sampling.
void ParticleSystemData::DeriveValues() {
  _Cached = true;
  _AvgLifetime = ComputeAverageLifetime(ParticleLifetime, Duration);
  _SpawnCount = ComputeSpawnCount(ParticleRate, Duration);
  DeriveShapeValues();
}

// Cheap enough to run on every load. A DirectionCone of (0, 60) gives the cosines 1 and 0.5; the
// larger angle has the smaller cosine, so comparisons against these values run the other way round
// from comparisons of angles.
void ParticleSystemData::DeriveShapeValues() {
  DirectionConeCos[0] = std::cos(DirectionCone.x * kDegreesToRadians);
  DirectionConeCos[1] = std::cos(DirectionCone.y * kDegreesToRadians);
  TechniqueProperties.UpdateBufferFlags();
}

// Adds up the peak spawn rate over the duration in steps of 1/30 second, giving an upper estimate
// of the particles spawned and not the mean. With a constant rate of 30 and a duration of 0.05,
// the samples at 0 and 0.033 each add 1, and the result is 2.5.
f32 ParticleSystemData::ComputeSpawnCount(const AttributeCurve& rate, f32 duration) {
  f64 sum = 0.0;
  f32 t = 0.0f;
  // The end point counts, so a duration of 0 still takes one sample: a rate of 12 then gives 0.4 +
  // 0.5 = 0.9. A negative or non-numeric duration takes none and gives 0.5.
  while (t <= duration) {
    f32 u = t / duration;
    if (!(u >= 0.0f)) u = 0.0f;  // 0/0 and other non-numbers
    if (u > 1.0f) u = 1.0f;
    // Starting from 0 makes a negative rate count as no spawning instead of taking particles away
    // from the sum. All three values are compared because the one called high need not be the
    // largest.
    f32 m = 0.0f;
    const f32 high = EvaluateCurveAt(rate, u, 1.0f);
    if (high > m) m = high;
    const f32 mean = EvaluateCurveAt(rate, u, 0.0f);
    if (mean > m) m = mean;
    const f32 low = EvaluateCurveAt(rate, u, -1.0f);
    if (low > m) m = low;
    // The sum is kept in double precision, since a long duration adds up a great many small parts.
    sum += f64(m) * (1.0 / 30.0);
    // From 2^20 s on, adding a thirtieth no longer moves a float: stop
    // there instead of counting the same instant for ever.
    const f32 next = t + kSpawnStep;
    if (!(next > t)) break;
    t = next;
  }
  // The half is added but the fraction is not cut off here, so the result is generally not a whole
  // number.
  return f32(sum + 0.5);
}

// Averages the longest lifetime the curve gives at evenly spaced points, at about 30 samples per
// second of duration. The points start at u = 0 and stop one step short of 1: a duration of one
// second samples 0, 1/30 and so on up to 29/30.
f32 ParticleSystemData::ComputeAverageLifetime(const AttributeCurve& lifetime, f32 duration) {
  // A negative or non-numeric duration would give no samples (and a
  // division by zero): one sample at u = 0 instead.
  const f64 samples = std::trunc(f64(duration * kLifetimeRate + 1.0f));
  // One sample is the fallback, and it also covers a non-numeric count, for which both comparisons
  // below are false. The upper limit is tested first because converting a double too large for u32
  // is undefined.
  u32 n = 1;
  if (samples >= kMaxLifetimeSamples)
    n = u32(kMaxLifetimeSamples);
  else if (samples > 1.0)
    n = u32(samples);
  const f64 step = 1.0 / f64(n);
  f64 s = 0.0;
  f64 sum = 0.0;
  for (u32 i = 0; i < n; ++i) {
    // The position is a running sum of rounded steps, so it is held to the range 0 to 1 before the
    // curve sees it.
    f32 u = f32(s);
    if (u < 0.0f) u = 0.0f;
    if (u > 1.0f) u = 1.0f;
    const f32 a = EvaluateCurveAt(lifetime, u, -1.0f);
    const f32 b = EvaluateCurveAt(lifetime, u, 0.0f);
    const f32 c = EvaluateCurveAt(lifetime, u, 1.0f);
    // Takes the largest of the three values. Unlike the spawn count there is no floor at 0, so a
    // curve that is negative throughout gives a negative average.
    f32 m = c > b ? c : b;
    m = m > a ? m : a;
    sum += f64(m);
    s += step;
  }
  // n is at least 1, so the division is always defined.
  return f32(sum / f64(n));
}

// Gives an empty string while no shader name has been set, so the writer never has to deal with a
// null entry.
String ParticleSystemData::GetShaderNameText() const {
  return String(m_shaderName != nullptr && m_shaderName->name != nullptr ? m_shaderName->name : "");
}

void ParticleSystemData::SetShaderNameText(const String& text) { SetShaderName(text.CStr()); }

// Leaves m_shaderName pointing at an entry and never at null, whatever the input. A name for which
// the table returns nothing gets the same shared entry as the empty name, so it reads back as
// empty and the original text is lost.
void ParticleSystemData::SetShaderName(const char* text) {
  // Fewer than two stored characters (the terminator alone) is the empty
  // name, which the table does not hold.
  if (text == nullptr || text[0] == '\0') text = "";
  // The entry is not owned by the record: it belongs to the name table or is the static empty one,
  // so records may share it and must not free it.
  const ShaderId* entry = InternShaderName(text, false);
  m_shaderName = entry != nullptr ? entry : &g_emptyShaderName;
}

// Loads the record at blocking priority if needed. An invalid handle, a missing instance table or
// a row beyond the table's end gives null, so callers have to check the result before using it.
ParticleSystemData* ParticleSystemRef::Get(RsRef<ParticleSystemData> reference) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!reference.IsValid() || table == nullptr || reference.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<ParticleSystemData*>(GetResourceInstance(table, reference.Row(),
                                                              RsTypeOf<ParticleSystemData>::Descriptor(),
                                                              kRsPriority_Blocking, false, true, false));
}
