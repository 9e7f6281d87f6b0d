// The particle system resource: its attributes and defaults, the text
// form, the derived values of the post-load step, the shader name and the
// resolution of a reference.
#include "render/environment/particle_system_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/any.h"
#include "object/reflection/attribute.h"
#include "render/device/shaders/shader_names.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// Registers the type first, since the text is read through its descriptor. The object pointer
// starts at null, so ReadText has to supply the object, and the returned pointer then owns it. A
// read error is reported together with the text but does not stop the test, so callers check the
// result for null before they use it.
std::unique_ptr<ParticleSystemData> ReadSystemText(const std::string& text) {
  RegisterParticleSystemType();
  void* object = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  RsTypeOf<ParticleSystemData>::Descriptor()->ReadText(&object, in);
  EXPECT_FALSE(in.HasErrors()) << text;
  return std::unique_ptr<ParticleSystemData>(static_cast<ParticleSystemData*>(object));
}

// Does not register the type itself, unlike ReadSystemText, so the caller has to do it first.
std::string SystemText(const ParticleSystemData& data) {
  TextOutputDataStream out;
  RsTypeOf<ParticleSystemData>::Descriptor()->WriteText(&data, out);
  return out.CopyText().CStr();
}

// Equal values and variances at both ends make the curve independent of the time it is sampled at,
// which keeps the expected sums easy to work out.
AttributeCurve Constant(f32 value, f32 variance = 0.0f) {
  AttributeCurve curve;
  curve.SetLinear(value, value, variance, variance);
  return curve;
}

// Compares by text and returns the first match, or null when the list has none.
const Attribute* FindIn(const Array<Attribute*>& list, const char* name) {
  for (const Attribute* a : list)
    if (std::strcmp(a->Name.Text(), name) == 0) return a;
  return nullptr;
}

TEST(ParticleSystemData, TheAttributeTablesNameEveryFieldAndRegisterOnlyTheirDefaults) {
  RegisterParticleSystemType();
  const Array<Attribute*>& system = *ParticleSystemData::GetAttributes();
  const Array<Attribute*>& technique = *ParticleTechniqueProperties::GetAttributes();
  // The counts are exact, so adding or removing an attribute means changing them here as well.
  EXPECT_EQ(system.Count(), 76u);
  EXPECT_EQ(technique.Count(), 24u);
  for (const Attribute* a : system) {
    const std::string name = a->Name.Text();
    // A leading underscore marks stored results such as _SpawnCount. Those must be read-only and
    // lack kATTR_Flag2; for the other attributes both conditions are reversed.
    const bool derived = name[0] == '_';
    EXPECT_EQ((a->Flags & kATTR_ReadOnly) != 0, derived) << name;
    EXPECT_EQ((a->Flags & kATTR_Flag2) == 0, derived) << name;
    // An attribute without a registered default need not start at zero: MaxEmitPerMeter is not one
    // of these two names, yet it is -1 in a new system.
    EXPECT_EQ(!a->Default.IsEmpty(), name == "SoftParticleScale" || name == "DurationType") << name;
  }
  for (const Attribute* a : technique) {
    const std::string name = a->Name.Text();
    // For the technique the list works the other way round and names the attributes without a
    // registered default.
    const bool none = name == "Opaque" || name == "BlendMode" || name == "AnimAlphaRampWidth" ||
                      name == "TopDownMixLighting";
    EXPECT_EQ(a->Default.IsEmpty(), none) << name;
  }
  // Stops the test on a missing attribute, because the next line reads its flags through the
  // pointer.
  ASSERT_NE(FindIn(system, "ShaderName"), nullptr);
  EXPECT_NE(FindIn(system, "ShaderName")->Flags & kATTR_Accessor, 0u);
  EXPECT_NE(FindIn(system, "EmitterType"), nullptr);
}

TEST(ParticleSystemData, ANewSystemHoldsTheDefaults) {
  const ParticleSystemData data;
  const AttributeCurve zero = AttributeCurve::Zero();
  // Compares raw bytes, so a difference in a part of the curve that Evaluate would not show still
  // fails.
  EXPECT_EQ(std::memcmp(&data.ParticleRate, &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&data.NoiseMagnitude, &zero, sizeof zero), 0);
  AttributeCurve ramp;
  ramp.SetLinear(0.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(std::memcmp(&data.GoalSplineT, &ramp, sizeof ramp), 0);
  EXPECT_EQ(data.GoalSplineT.Evaluate(0.25f, 0.0f), 0.25f);
  EXPECT_EQ(data.SoftParticleScale, 1.0f);
  EXPECT_EQ(data.DurationType, kDURATION_Limited);
  EXPECT_EQ(data.Duration, 0.0f);
  EXPECT_EQ(data.Emitter, kEMITTER_Point);
  EXPECT_EQ(data.MaxEmitPerMeter, -1.0f);
  EXPECT_EQ(data.SmoothTCBX, vec4(-1, 0, 0, 0.7f));
  EXPECT_EQ(data.NearCullRange, vec2(0.4f, 0.6f));
  EXPECT_EQ(data.CollisionRestitution, vec3(0.95f, 0.92f, 0.95f));
  EXPECT_FALSE(data.Albedo.IsValid());
  // A new system has no shader entry at all, while one set to the empty name has an entry whose
  // name is empty. The text is empty in both cases.
  EXPECT_EQ(data.GetShaderName(), nullptr);
  EXPECT_EQ(std::string(data.GetShaderNameText().CStr()), "");
  const ParticleTechniqueProperties& t = data.TechniqueProperties;
  EXPECT_EQ(t.AnimAlphaRampWidth, 0.1f);
  EXPECT_EQ(t.TopDownMixLighting, vec2(0, 1));
  EXPECT_EQ(t.UVDisplacementScrollRate, vec2(0, 1));
  EXPECT_EQ(t.DiffuseColor, vec3(1, 1, 1));
  EXPECT_EQ(t.SceneImageStrength, 1.0f);
}

// Each expected number is the sum of the largest rates times 1/30, plus 0.5. With the spread that
// is 30 samples x 33 / 30 + 0.5 = 33.5, and for a single sample 30 / 30 + 0.5 = 1.5. A rate below
// zero counts as zero and a negative duration takes no sample, so both leave just the 0.5.
TEST(ParticleSystemData, TheSpawnCountSumsTheLargestRateEveryThirtiethOfASecond) {
  const struct {
    const char* what;
    AttributeCurve rate;
    f32 duration;
    f32 expected;
  } cases[] = {
      // Thirty single-precision steps of 1/30 pass 1.0: 30 samples.
      {"a constant 30 over one second", Constant(30.0f), 1.0f, 30.5f},
      {"one sample at u = 0 for a duration of 0", Constant(30.0f), 0.0f, 1.5f},
      {"the high value of the spread", Constant(30.0f, 3.0f), 1.0f, 33.5f},
      {"a rate below zero everywhere", Constant(-5.0f), 1.0f, 0.5f},
      {"a negative duration", Constant(30.0f), -1.0f, 0.5f},
  };
  // The sum builds up in single precision, so it is compared within a few units in the last place.
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(ParticleSystemData::ComputeSpawnCount(c.rate, c.duration), c.expected) << c.what;
}

TEST(ParticleSystemData, TheSpawnCountEndsWhereTheTimeStopsGrowing) {
  // From 2^20 s on adding 1/30 leaves a float unchanged; the count stops
  // there rather than never.
  for (f32 duration : {2097152.0f, INFINITY}) {
    // At 2^20 neighbouring floats are 0.125 apart, so 1/30 is less than half a gap and rounds
    // away. Just below 2^20 the gap is 0.0625 and half of it, 0.03125, is still less than 1/30, so
    // the time moves on until it gets there. Both durations lie beyond that point.
    const f32 count = ParticleSystemData::ComputeSpawnCount(Constant(1.0f), duration);
    EXPECT_TRUE(std::isfinite(count)) << duration;
    // The exact count depends on how each step rounds, so only a loose lower bound is asked for.
    EXPECT_GT(count, 1000.0f) << duration;
  }
}

// The result is a mean of samples 1/30 s apart, not a sum. The ramp adds up i / 30 for i from 0 to
// 29, which is 14.5, and 14.5 / 30 = 29 / 60. Unlike the spawn count, it takes one sample even for
// a negative duration, so there is always something to divide by, and it does not raise a negative
// value to zero.
TEST(ParticleSystemData, TheAverageLifetimeTakesTheLargestOfItsThreeValuesAtLeastOnce) {
  AttributeCurve ramp;
  ramp.SetLinear(0.0f, 1.0f, 0.0f, 0.0f);
  const struct {
    const char* what;
    AttributeCurve lifetime;
    f32 duration;
    f32 expected;
  } cases[] = {
      {"a constant with a spread", Constant(2.0f, 0.5f), 1.0f, 2.5f},
      // Thirty samples at u = i/30, u = 1 left out.
      {"a ramp over one second", ramp, 1.0f, 29.0f / 60.0f},
      {"one sample at u = 0 for a duration of 0", Constant(3.0f), 0.0f, 3.0f},
      {"one sample for a negative duration", Constant(3.0f), -4.0f, 3.0f},
      {"one sample for a duration that is no number", Constant(3.0f), NAN, 3.0f},
      {"a negative lifetime is kept", Constant(-1.0f), 1.0f, -1.0f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(ParticleSystemData::ComputeAverageLifetime(c.lifetime, c.duration), c.expected) << c.what;
}

TEST(ParticleSystemData, ReadingTextDerivesTheValuesUnlessTheyCameWithIt) {
  // A single keyframe of 30 acts as a constant rate, so one second gives the same 30.5 as in the
  // spawn count test.
  const std::string curve = "AttributeCurve{Timeline=[CurveKeyframe{Time=0;Value=30;Tangent=0;Variance=0;}];}";
  const std::unique_ptr<ParticleSystemData> derived =
      ReadSystemText("ParticleSystemData{ParticleRate=" + curve + ";Duration=1;DirectionCone=<60,90>;"
                     "TechniqueProperties=ParticleTechniqueProperties{SceneImageStrength=0;InkBloomStrength=0.5;};}");
  ASSERT_NE(derived, nullptr);
  EXPECT_TRUE(derived->_Cached);
  EXPECT_FLOAT_EQ(derived->_SpawnCount, 30.5f);
  // The cone is written in degrees: cos 60 is 0.5 and cos 90 is 0, the latter only nearly so in
  // floating point.
  EXPECT_NEAR(derived->DirectionConeCos[0], 0.5f, 1e-6f);
  EXPECT_NEAR(derived->DirectionConeCos[1], 0.0f, 1e-6f);
  // SceneImageStrength defaults to 1, so this flag is false only if it is worked out after the 0
  // has been read.
  EXPECT_FALSE(derived->TechniqueProperties.UsesSceneImage);
  EXPECT_FALSE(derived->TechniqueProperties.UsesLightBloom);
  EXPECT_TRUE(derived->TechniqueProperties.UsesInkBloom);

  const std::unique_ptr<ParticleSystemData> cached =
      ReadSystemText("ParticleSystemData{ParticleRate=" + curve + ";Duration=1;_Cached=1;_SpawnCount=12;"
                     "DirectionCone=<60,90>;TechniqueProperties=ParticleTechniqueProperties{LightBloomStrength=1;};}");
  ASSERT_NE(cached, nullptr);
  // With _Cached set the stored 12 stays, where deriving from the curve would give 30.5.
  EXPECT_EQ(cached->_SpawnCount, 12.0f);
  EXPECT_EQ(cached->_AvgLifetime, 0.0f);
  // What no attribute carries is taken from the text all the same.
  EXPECT_NEAR(cached->DirectionConeCos[0], 0.5f, 1e-6f);
  EXPECT_TRUE(cached->TechniqueProperties.UsesLightBloom);
}

TEST(ParticleSystemData, ATechniqueReadFromTextStartsFromItsDefaults) {
  const std::unique_ptr<ParticleSystemData> data =
      ReadSystemText("ParticleSystemData{TechniqueProperties=ParticleTechniqueProperties{Opaque=1;};}");
  ASSERT_NE(data, nullptr);
  const ParticleTechniqueProperties& t = data->TechniqueProperties;
  EXPECT_TRUE(t.Opaque);
  // This attribute registers no default, so the 0.1 has to come from the way a technique is
  // constructed.
  EXPECT_EQ(t.AnimAlphaRampWidth, 0.1f);
  EXPECT_EQ(t.UVDisplacementScrollRate, vec2(0, 1));
  EXPECT_EQ(t.BlendMode, BlendModes(0));
}

TEST(ParticleSystemData, TheTextFormAlwaysHoldsTheTechniqueAndEveryCurve) {
  RegisterParticleSystemType();
  ParticleSystemData data;
  data.SetShaderName("RenderParticleAdvanced");
  data.TechniqueProperties.BlendMode = BlendModes(4);
  data.TechniqueProperties.LightingModel = ShaderVars::LIGHTINGMODEL_TopDownMix;
  const std::string text = SystemText(data);
  EXPECT_NE(text.find("TechniqueProperties"), std::string::npos) << text;
  EXPECT_NE(text.find("ParticleTechniqueProperties"), std::string::npos) << text;
  // A zero curve is written all the same.
  EXPECT_NE(text.find("EmitterLength"), std::string::npos) << text;
  // The enum is written by its name, not by its number.
  EXPECT_NE(text.find("LIGHTINGMODEL_TopDownMix"), std::string::npos) << text;
  EXPECT_NE(text.find("RenderParticleAdvanced"), std::string::npos) << text;

  const std::unique_ptr<ParticleSystemData> back = ReadSystemText(text);
  ASSERT_NE(back, nullptr);
  // Shader names are interned, so the same name read back must give the very same entry and the
  // pointers can be compared.
  EXPECT_EQ(back->GetShaderName(), data.GetShaderName());
  EXPECT_EQ(back->TechniqueProperties.BlendMode, BlendModes(4));
  EXPECT_EQ(back->TechniqueProperties.LightingModel, ShaderVars::LIGHTINGMODEL_TopDownMix);
}

TEST(ParticleSystemData, AnEmptyShaderNameStoresTheEntryOfTheEmptyName) {
  ParticleSystemData data;
  // Starts from a real name, so that clearing it below is a visible change.
  data.SetShaderName("RenderParticleAdvanced");
  EXPECT_EQ(data.GetShaderName(), InternShaderName("RenderParticleAdvanced", false));
  // A null name is treated like an empty one.
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    data.SetShaderName(empty);
    ASSERT_NE(data.GetShaderName(), nullptr);
    EXPECT_STREQ(data.GetShaderName()->name, "");
    EXPECT_EQ(std::string(data.GetShaderNameText().CStr()), "");
  }
  data.SetShaderNameText(String("ParticleTestTechnique"));
  // The lookup comes after the setter, which is what puts this name among the interned ones.
  EXPECT_EQ(data.GetShaderName(), FindInternedShaderName("ParticleTestTechnique"));
}

TEST(ParticleSystemData, ACopyIsBitwiseAndTakesNoReferences) {
  ParticleSystemData source;
  // Row 4 is only a number here: the test sets up no instance table and compares the handles
  // without resolving them.
  source.Albedo = RsRef<Texture>::FromRow(4);
  source.SetShaderName("RenderParticleAdvanced");
  source.Duration = 3.0f;
  source.ParticleRate = Constant(7.0f);
  const ParticleSystemData copy(source);
  EXPECT_EQ(copy.Albedo, source.Albedo);
  EXPECT_EQ(copy.GetShaderName(), source.GetShaderName());
  EXPECT_EQ(copy.Duration, 3.0f);
  EXPECT_EQ(std::memcmp(&copy.ParticleRate, &source.ParticleRate, sizeof(AttributeCurve)), 0);
  EXPECT_EQ(copy.GetType(), ParticleSystemData::GetStaticType());
}

TEST(ParticleSystemRef, AReferenceResolvesToItsResidentSystemAndAnInvalidOneToNull) {
  RegisterParticleSystemType();
  // Get is handed nothing but the reference, so it finds the table by itself. The table therefore
  // has to exist before the first reference is resolved.
  Rs_InstanceMgr table;
  ParticleSystemData resident;
  const RsRef<ParticleSystemData> reference = RsRef<ParticleSystemData>::FromRow(
      table.AddExternalInstance(RsTypeOf<ParticleSystemData>::Descriptor(), &resident));
  EXPECT_EQ(ParticleSystemRef::Get(reference), &resident);
  EXPECT_EQ(ParticleSystemRef::Get(RsRef<ParticleSystemData>()), nullptr);
  // The table never gave out row 4000, so a row outside it must give null too.
  EXPECT_EQ(ParticleSystemRef::Get(RsRef<ParticleSystemData>::FromRow(4000)), nullptr);
}

TEST(ParticleResourceType, TheTypeIsRegisteredWithItsNameExtensionAndManager) {
  RegisterParticleSystemType();
  const RsTypeDescriptor* type = RsTypeOf<ParticleSystemData>::Descriptor();
  EXPECT_STREQ(type->TypeName, "ParticleSystemData");
  EXPECT_STREQ(type->Extensions, "Prtcl");
  EXPECT_STREQ(type->Description, "Particle System");
  EXPECT_EQ(type->CategoryMask, 0x1u);
  EXPECT_EQ(type->Flags, 0x300u);
  // The size is fixed here and again for the created object below, so a field added to
  // ParticleSystemData changes both numbers.
  EXPECT_EQ(type->ObjectSize, 3584u);
  ASSERT_NE(type->Manager, nullptr);
  // The manager that creates the object also destroys it, so the raw pointer must not be deleted
  // by hand.
  void* made = type->Manager->CreateObject(type);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(type->Manager->GetMemorySize(made), 3584u);
  type->Manager->DestroyObject(type, made);
}

}  // namespace
