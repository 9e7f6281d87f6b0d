// Weathers and oceans as attribute text: the defaults of a new record, the
// reciprocal-stored values, the inner records reached two ways, the list of
// world-space effects and the ocean's holder-owned height.
#include "render/environment/weather.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/enum_registry.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/any.h"
#include "object/reflection/attribute.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "render/environment/ocean_data.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/support/log_capture.h"

namespace {

// In the program's order: the ocean settings a Weather names come first.
void RegisterWeatherAndOcean() {
  // ReadWeatherBody comes through here on each call, and one test may call it several times, so
  // both registrations have to put up with being repeated in the same process.
  RegisterOceanDataType();
  RegisterWeatherType();
}

// Wraps the body in "Weather{" and "}" and reads it into a Weather that already exists, so a field
// the body doesn't name keeps its constructor value. Callers pass just the entries, such as
// "SunScale=2;".
Weather ReadWeatherBody(const std::string& body) {
  RegisterWeatherAndOcean();
  Weather weather;
  // The reader takes a pointer to the object pointer. Because it is not null here, the local
  // Weather is filled in place and there is no heap object to free afterwards.
  void* target = &weather;
  const std::string text = "Weather{" + body + "}";
  TextInputDataStream in(text.c_str(), text.size());
  ReadWeatherText(&target, in);
  return weather;
}

// Writes through a local stream and copies the characters, by explicit length, into a std::string,
// so the result outlives the stream.
std::string WeatherTextOf(const Weather& weather) {
  TextOutputDataStream out;
  WriteWeatherText(&weather, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

std::string OceanTextOf(const OceanData& ocean) {
  TextOutputDataStream out;
  WriteOceanDataText(&ocean, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

}  // namespace

TEST(WeatherText, AnEmptyBlockLeavesTheDefaultsOfANewWeather) {
  // The body is empty, so no entry sets a field: what the table checks is what the constructor
  // left.
  const Weather weather = ReadWeatherBody("");
  // Both columns are f32, so a field set to 7.623f and the literal 7.623f round to the same number
  // and the exact comparison below holds. Against the double 7.623 it would fail.
  struct Case {
    const char* name;
    f32 value, expected;
  };
  const Case cases[] = {
      {"SunDeclination", weather.SunDeclination, 30},
      {"SunRotation", weather.SunRotation, -90},
      {"SunScale", weather.GetSunScale(), 1},
      {"SkySpecularShadowFactor", weather.SkySpecularShadowFactor, 0},
      {"RimLightShadowFactor", weather.RimLightShadowFactor, 0.5f},
      {"LocalLightCelThreshold.y", weather.LocalLightCelThreshold.y, 0.3f},
      {"SSAOSampleCutoffDepthSlope", weather.SSAOSampleCutoffDepthSlope, 0.025f},
      {"CloudShadowExtent.x", weather.CloudShadowExtent.x, 1},
      {"EnvironmentMapIntensity", weather.EnvironmentMapIntensity, 0},
      {"FogRange.max", weather.Fog.FogRange.max, 1000},
      {"FogHeightFade.min", weather.Fog.FogHeightFade.min, 500},
      {"BloomRangeDelta.x", weather.Post.BloomRangeDelta.x, 0},
      {"BloomRangeDelta.y", weather.Post.BloomRangeDelta.y, 0},
      {"BloomStrengthDelta", weather.Post.BloomStrengthDelta, 0},
      {"PostDepthControl", weather.GetPostDepthControl(), 1},
      {"PostNoiseTiling.x", weather.Post.PostNoiseTiling.x, 7.623f},
      {"LensReflectionStrength", weather.Post.LensReflectionStrength, 0.055f},
      {"CelOutlineDepthRange.y", weather.Post.CelOutlineDepthRange.y, 2000},
      {"WindDirection.z", weather.WindDirection.z, 1},
      {"FarZPlane", weather.Perf.FarZPlane, 1e9f},
      {"SunLight.Intensity", weather.SunLight.Intensity, 1},
      {"SolarEffectColor.a", weather.SolarEffectColor.a, 1},
      {"SkyBoxFogAmount", weather.SkyBoxFogAmount, 1},
      {"SunIntensity", weather.SunIntensity, 1},
      {"HorizonFogAngle", weather.HorizonFogAngle, 0},
      {"SunSpecularShadowFactor", weather.SunSpecularShadowFactor, 1},
      {"SkyLight.SpecularIntensity", weather.SkyLight.SpecularIntensity, 1},
      {"RimLightIntensity", weather.RimLightIntensity, 0},
      {"RimLightWidth", weather.RimLightWidth, 1},
      {"RampLightIntensity", weather.RampLightIntensity, 1},
      {"LocalLightCelIntensity.z", weather.LocalLightCelIntensity.z, 0.4f},
      {"ShadowMapStrength", weather.ShadowMapStrength, 0},
      {"SoftShadowStrength", weather.SoftShadowStrength, 0.5f},
      {"TerrainAOStrength", weather.TerrainAOStrength, 0.6f},
      {"SSAOSampleDepth", weather.SSAOSampleDepth, 0.28f},
      {"SSAOSampleCutoff", weather.SSAOSampleCutoff, 0.33f},
      {"EnvironmentMapShadowFactor", weather.EnvironmentMapShadowFactor, 0.5f},
      {"FogBrightness", weather.Fog.FogBrightness, 1},
      {"FogDensity", weather.Fog.FogDensity, 0},
      {"FogHeightFade.max", weather.Fog.FogHeightFade.max, 600},
      {"Exposure", weather.Post.Exposure, 1},
      {"BloomColorMask.w", weather.Post.BloomColorMask.w, 1},
      {"Contrast", weather.Post.Contrast, 1},
      {"PostNoiseTiling.y", weather.Post.PostNoiseTiling.y, 4.123f},
      {"CelOutlineCosineRange.x", weather.Post.CelOutlineCosineRange.x, 0.2f},
      {"SHStrengthMultiplier", weather.Post.SHStrengthMultiplier, 1},
      {"LunarEffectDistance", weather.LunarEffectDistance, 1},
      {"PrecipitationEffectVelocityScale", weather.PrecipitationEffectVelocityScale, 0},
      {"RandomEffectInterval.max", weather.RandomEffectInterval.max, 0},
      {"RandomEffectColor.g", weather.RandomEffectColor.g, 1},
      {"WindStrength", weather.WindStrength, 0},
      {"AmbMeshDensityScale", weather.Perf.AmbMeshDensityScale, 1},
  };
  // The two getter rows also compare exactly, which works because 1 is its own reciprocal and
  // loses nothing in the conversion.
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
  EXPECT_FALSE(weather.SunLight.Gradient.IsValid());
  EXPECT_FALSE(weather.OceanData.IsValid());
  EXPECT_FALSE(weather.SnapPrecipitationToGround);
  EXPECT_EQ(weather.WorldSpaceEffects.Count(), 0u);
  EXPECT_EQ(weather.Tags.Count(), 0u);
}

// Zero must not lead to a division by zero, and very large values are limited on the way back. A
// SunScale of 0 reads back as 0.001. A PostDepthControl of 0 is stored as 1e9 and reads back as
// 1e-9, while 1e10 is stored as 1e-10 but reads back as 1e9. The sign survives: -4 is stored as
// -0.25.
TEST(WeatherText, ReciprocalValuesKeepTheirGuards) {
  struct Case {
    const char* text;
    f32 sunScale;  // read back, 0 when not set by the case
    f32 storedDepth;
    f32 depth;
  };
  // Each row sets one of the two values. The columns for the other one hold its default of 1,
  // which also shows that the two don't disturb each other.
  const Case cases[] = {
      {"SunScale=0;", 0.001f, 1, 1},
      {"SunScale=2;", 2, 1, 1},
      {"PostDepthControl=0;", 1, 1e9f, 1e-9f},
      {"PostDepthControl=-4;", 1, -0.25f, -4},
      {"PostDepthControl=10000000000;", 1, 1e-10f, 1e9f},
  };
  for (const Case& c : cases) {
    const Weather weather = ReadWeatherBody(c.text);
    // The values have been through a division, so they are compared within a few units of rounding
    // and not bit for bit.
    EXPECT_FLOAT_EQ(weather.GetSunScale(), c.sunScale) << c.text;
    EXPECT_FLOAT_EQ(weather.Post.postDepthControlInverse, c.storedDepth) << c.text;
    EXPECT_FLOAT_EQ(weather.GetPostDepthControl(), c.depth) << c.text;
  }
}

// FogDensity can be set directly on the weather or inside a FogSettings block, and both land in
// the same float. Entries apply in text order: 3 and then a block with 5 gives 5, and the reverse
// order gives 3.
TEST(WeatherText, InnerRecordsAndTheirFieldsShareStorageSoTheLaterEntryWins) {
  const Weather wholeLast = ReadWeatherBody("FogDensity=3;FogSettings=FogSettings{FogDensity=5;};");
  EXPECT_EQ(wholeLast.Fog.FogDensity, 5.0f);
  const Weather fieldLast = ReadWeatherBody("FogSettings=FogSettings{FogDensity=5;};FogDensity=3;");
  EXPECT_EQ(fieldLast.Fog.FogDensity, 3.0f);
  // The flat ShaderLODScale entry after the block changes its own field and leaves the block's
  // FarZPlane at 800.
  const Weather perf = ReadWeatherBody("PerfSettings=PerfSettings{FarZPlane=800;};ShaderLODScale=0.5;");
  EXPECT_EQ(perf.Perf.FarZPlane, 800.0f);
  EXPECT_EQ(perf.Perf.ShaderLODScale, 0.5f);
}

// A PostSettings on its own starts from other values than the one inside a new Weather: bloom
// range delta 0.95 and 10 and strength delta 0.75, where the weather has zeros. The attribute
// reads into an empty Any with no Weather involved, so the fields the text leaves out show the
// record's own defaults.
TEST(WeatherText, APostBlockReadAsAWholeValueStartsFromThePostDefaults) {
  RegisterWeatherAndOcean();
  Attribute* post = FindAttribute(Name::Intern("PostSettings"), *Weather::GetAttributes());
  ASSERT_NE(post, nullptr);
  Any value;
  TextInputDataStream in("PostSettings{Exposure=2;}");
  post->ReadValue(value, in);
  // GetExact is asked for PostSettings itself, so a null here would mean that the attribute put
  // some other type into the Any.
  const PostSettings* held = value.GetExact<PostSettings>();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Exposure, 2.0f);
  EXPECT_FLOAT_EQ(held->BloomRangeDelta.x, 0.95f);
  EXPECT_EQ(held->BloomRangeDelta.y, 10.0f);
  EXPECT_FLOAT_EQ(held->BloomStrengthDelta, 0.75f);
}

// Reads nested records, lists and flags, then checks that writing, reading and writing again gives
// the same text. Fields left out of an entry take that entry's defaults, not the values of the
// entry before it: the second effect has an interval maximum of 0 although the first one set 5.
TEST(WeatherText, WorldSpaceEffectsStartWhiteAtTheOriginAndTheWeatherReadsItsOwnText) {
  Weather weather = ReadWeatherBody(
      "WorldSpaceEffects=[WSWeatherEffect{TriggerInterval=<2,5>;},WSWeatherEffect{Position=<1,2,3>;}];"
      "Tags=[Rainy,Dark];SunLight=RSALight{Intensity=4;};SnapPrecipitationToGround=true;");
  ASSERT_EQ(weather.WorldSpaceEffects.Count(), 2u);
  const WSWeatherEffect& first = weather.WorldSpaceEffects[0];
  EXPECT_EQ(first.TriggerInterval.max, 5.0f);
  EXPECT_FALSE(first.Effect.IsValid());
  EXPECT_EQ(first.Color.r, 1.0f);
  EXPECT_EQ(first.Color.a, 1.0f);
  EXPECT_EQ(first.Orientation.y, 0.0f);
  EXPECT_EQ(weather.WorldSpaceEffects[1].Position.z, 3.0f);
  EXPECT_EQ(weather.WorldSpaceEffects[1].TriggerInterval.max, 0.0f);
  ASSERT_EQ(weather.Tags.Count(), 2u);
  EXPECT_STREQ(weather.Tags[1].Text(), "Dark");
  EXPECT_EQ(weather.SunLight.Intensity, 4.0f);
  // Naming Intensity alone must not blank the rest of the light, so its colour is still 1.
  EXPECT_EQ(weather.SunLight.Color.x, 1.0f);
  // Values other than 1 make a mix-up between a number and its reciprocal visible: a depth control
  // written out as stored would come back as 0.125 and not 8.
  weather.SetSunScale(3);
  weather.SetPostDepthControl(8);

  const std::string text = WeatherTextOf(weather);
  EXPECT_EQ(text.rfind("Weather{", 0), 0u) << text;
  // ReadWeatherBody adds the wrapper itself, so it is cut off here: 8 characters for "Weather{"
  // and 1 for the closing brace. From the 13 characters of "Weather{A=1;}", substr(8, 4) keeps
  // "A=1;".
  const Weather back = ReadWeatherBody(text.substr(8, text.size() - 9));
  EXPECT_EQ(WeatherTextOf(back), text);
  EXPECT_FLOAT_EQ(back.GetSunScale(), 3);
  EXPECT_FLOAT_EQ(back.GetPostDepthControl(), 8);
  EXPECT_TRUE(back.SnapPrecipitationToGround);
}

// With a null target the reader has to create the object itself. It does so when a value follows,
// and leaves the pointer null when the stream holds just a semicolon, so callers must check the
// pointer before using it.
TEST(WeatherText, ReaderMakesAWeatherOnlyWhenAValueIsThere) {
  RegisterWeatherAndOcean();
  void* none = nullptr;
  TextInputDataStream missing(";", 1);
  ReadWeatherText(&none, missing);
  EXPECT_EQ(none, nullptr);

  void* made = nullptr;
  TextInputDataStream in("Weather{SunRotation=15;}");
  ReadWeatherText(&made, in);
  ASSERT_NE(made, nullptr);
  auto* weather = static_cast<Weather*>(made);
  EXPECT_EQ(weather->SunRotation, 15.0f);
  EXPECT_EQ(weather->SunDeclination, 30.0f);
  // The caller owns what the reader made. The destructor runs first, while the memory still
  // exists, to release what the members hold; MemFree then returns the raw block without running
  // any destructor.
  weather->~Weather();
  MemFree(made);
}

// Applying a compiled list replaces the old one. The weather starts with two effects, the first
// with the interval 7 to 8; afterwards there is one, and its interval maximum is 0, so the reused
// slot kept no trace of its earlier contents.
TEST(WeatherText, CompiledWorldSpaceEffectsApplyAsExactlyTheirCount) {
  RegisterWeatherAndOcean();
  TextInputDataStream in("Weather{WorldSpaceEffects=[WSWeatherEffect{Position=<0,4,0>;}];}");
  CompiledAttributes record;
  ASSERT_TRUE(record.Compile(in, TypeIdentityOf<Weather>(), nullptr));
  Weather weather;
  weather.WorldSpaceEffects.PushBack(WSWeatherEffect());
  weather.WorldSpaceEffects.PushBack(WSWeatherEffect());
  weather.WorldSpaceEffects[0].TriggerInterval = Range<f32>{7, 8};
  ASSERT_TRUE(record.Apply(&weather, nullptr));
  ASSERT_EQ(weather.WorldSpaceEffects.Count(), 1u);
  EXPECT_EQ(weather.WorldSpaceEffects[0].Position.y, 4.0f);
  EXPECT_EQ(weather.WorldSpaceEffects[0].TriggerInterval.max, 0.0f);
}

TEST(WeatherTypes, EnumAndResourceTypeAreRegisteredUnderTheirNames) {
  RegisterWeatherAndOcean();
  struct Case {
    const char* name;
    s32 value;
  };
  const Case cases[] = {{"kWEATHER_Default", 0},    {"kWEATHER_Rain", 1},       {"kWEATHER_RainStorm", 2},
                        {"kWEATHER_Snow", 3},       {"kWEATHER_SnowStorm", 4},  {"kWEATHER_IntroVista", 5},
                        {"kWEATHER_Invalid", -1},   {"kWEATHER_Vortex", 6}};
  for (const Case& c : cases) {
    // 99 belongs to no enumerator in the table, so a lookup that reports success without writing
    // the value is caught, even for kWEATHER_Default, where a starting value of 0 would hide it.
    s32 value = 99;
    EXPECT_TRUE(EnumRegistry::FindValueByName(TypesOfWeatherEnum(), c.name, value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  const RsTypeDescriptor* weather = Rs_DescriptorRegistry::FindByName("Weather");
  ASSERT_NE(weather, nullptr);
  // Compares pointers: looking up by name and by C++ type must reach the same descriptor object,
  // not two equal ones.
  EXPECT_EQ(weather, RsTypeOf<Weather>::Descriptor());
  EXPECT_STREQ(weather->Extensions, "Weather,Wethr");
  EXPECT_STREQ(weather->Description, "A complete description of the atmospherics at a particular time of day");
  EXPECT_EQ(weather->CategoryMask, 0x2u);
  const RsTypeDescriptor* ocean = Rs_DescriptorRegistry::FindByName("OceanData");
  ASSERT_NE(ocean, nullptr);
  EXPECT_STREQ(ocean->Extensions, "Ocean");
  EXPECT_STREQ(ocean->Description, "Describes the ocean settings.");
  EXPECT_EQ(ocean->CategoryMask, 0x1u);
}

// Height belongs to whoever holds the ocean, so text, Assign and Clear all leave it alone, while
// the wave and colour numbers pass through each of them.
TEST(OceanDataText, HeightIsTheHoldersAndNeverWrittenCopiedOrCleared) {
  RegisterOceanDataType();
  OceanData ocean;
  ocean.Height = 12.5f;
  ocean.WaveHeight = 2;
  ocean.WaveData2 = vec4(1, 2, 3, 4);
  ocean.ShallowColor = vec3(0.1f, 0.2f, 0.3f);
  const std::string text = OceanTextOf(ocean);
  // The search includes the value because "WaveHeight=2" also contains "Height=". With 12.5 held
  // by Height alone, a match could come from no other field set here.
  EXPECT_EQ(text.find("Height=12.5"), std::string::npos) << text;

  void* read = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  ReadOceanDataText(&read, in);
  ASSERT_NE(read, nullptr);
  auto* back = static_cast<OceanData*>(read);
  // The text has no height, so the newly made ocean keeps its starting 0 and not the 12.5 of the
  // one written.
  EXPECT_EQ(back->Height, 0.0f);
  EXPECT_EQ(back->WaveData2.z, 3.0f);
  EXPECT_EQ(OceanTextOf(*back), text);

  OceanData target;
  target.Height = 3;
  // The source comes first and the destination second. The source's Height is 0, so a target still
  // at 3 proves that the field was skipped and not copied.
  OceanData::Assign(*back, target);
  EXPECT_EQ(target.Height, 3.0f);
  EXPECT_EQ(target.WaveHeight, 2.0f);
  EXPECT_FLOAT_EQ(target.ShallowColor.z, 0.3f);

  target.NormalMapTexture = RsRef<Texture>(0x51);
  // Clear zeroes the numbers but keeps the texture reference as well as Height, so it is not the
  // same as assigning a new OceanData.
  target.Clear();
  EXPECT_EQ(target.Height, 3.0f);
  EXPECT_EQ(target.NormalMapTexture.Handle(), 0x51);
  EXPECT_EQ(target.WaveHeight, 0.0f);
  EXPECT_EQ(target.ShallowColor.z, 0.0f);
  back->~OceanData();
  MemFree(read);
}

// The unknown key carries a bracketed value with a comma in it. The reader has to step over the
// whole of "<1,2>" and its semicolon to find Fresnel.
TEST(OceanDataText, UnknownKeysAreSkippedAndTheRestRead) {
  RegisterOceanDataType();
  OceanData ocean;
  void* target = &ocean;
  TextInputDataStream in("OceanData{Waves=<1,2>;Fresnel=0.5;}");
  ReadOceanDataText(&target, in);
  EXPECT_EQ(ocean.Fresnel, 0.5f);
}

TEST(OceanDataText, NumberRunsCoverEveryFieldButHeightAndTheTextures) {
  u32 runs = 0;
  const OceanNumberRun* run = OceanNumberRuns(runs);
  u32 floats = 0;
  // The sum guards against a numeric field being left out of the runs or counted twice. Adding a
  // three-float attribute, for example, should take the totals from 70 and 39 to 73 and 40.
  for (u32 i = 0; i < runs; ++i) floats += run[i].count;
  // 39 attributes: Height, three textures and 35 numeric fields of 1 to 4
  // floats, which add up to 70 floats.
  EXPECT_EQ(floats, 70u);
  EXPECT_EQ(OceanData::GetAttributes()->Count(), 39u);
}

// Copies three attributes from one weather to another through an Any: a nested record, a list and
// a value reached through conversion. The target starts at its defaults, so the intensity of 3 and
// the effect turned by 45 can have come from nowhere else.
TEST(WeatherAttributes, NestedRecordsAndEffectListsCopyThroughAnyValues) {
  RegisterWeatherAndOcean();
  const Array<Attribute*>& list = *Weather::GetAttributes();
  Weather source;
  source.SunLight.Intensity = 3;
  source.WorldSpaceEffects.PushBack(WSWeatherEffect());
  source.WorldSpaceEffects[0].Orientation = Euler(0, 45, 0);
  Weather target;
  for (const char* name : {"SunLight", "WorldSpaceEffects", "SunScale"}) {
    Attribute* attribute = FindAttribute(Name::Intern(name), list);
    ASSERT_NE(attribute, nullptr) << name;
    Any value;
    attribute->ToAny(value, &source);
    EXPECT_TRUE(attribute->FromAny(&target, value)) << name;
  }
  EXPECT_EQ(target.SunLight.Intensity, 3.0f);
  ASSERT_EQ(target.WorldSpaceEffects.Count(), 1u);
  EXPECT_EQ(target.WorldSpaceEffects[0].Orientation.y, 45.0f);
  // The list keeps its own memory tag and its own storage.
  EXPECT_EQ(target.WorldSpaceEffects.Tag(), u32(kMEMTAG_GameRsrc));
  EXPECT_NE(target.WorldSpaceEffects.Data(), source.WorldSpaceEffects.Data());
}

TEST(WeatherText, EffectListsReadIntoExactStorageWithEveryNewEntryAtItsDefaults) {
  // The spaces around the equals sign and inside the brackets are part of the check. An empty list
  // must allocate no storage, hence the zero capacity and null data.
  const Weather none = ReadWeatherBody("WorldSpaceEffects = [ ];");
  EXPECT_EQ(none.WorldSpaceEffects.Count(), 0u);
  EXPECT_EQ(none.WorldSpaceEffects.Capacity(), 0u);
  EXPECT_EQ(none.WorldSpaceEffects.Data(), nullptr);

  // The first entry moves its interval, position, orientation and colour off their defaults, so
  // anything carried over into the second, which names just an effect, would show. A colour of
  // zeros there would betray the first entry's values, since a new effect is white.
  const Weather three = ReadWeatherBody(
      "WorldSpaceEffects=[WSWeatherEffect{TriggerInterval=<1,2>;Position=<3,4,5>;Orientation=<6,7,8>;"
      "Color=<0,0,0,0>;},WSWeatherEffect{Effect=NoSuchEffect;},WSWeatherEffect{Position=<9,9,9>;}];");
  ASSERT_EQ(three.WorldSpaceEffects.Count(), 3u);
  // Capacity equals the count, so the storage was sized for three entries and not grown in larger
  // steps.
  EXPECT_EQ(three.WorldSpaceEffects.Capacity(), 3u);
  const WSWeatherEffect& second = three.WorldSpaceEffects[1];
  const f32 values[] = {second.TriggerInterval.min, second.TriggerInterval.max, second.Position.x, second.Position.y,
                        second.Position.z, second.Orientation.x, second.Orientation.y, second.Orientation.z};
  for (f32 value : values) EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(second.Color.r, 1.0f);
  EXPECT_EQ(second.Color.g, 1.0f);
  EXPECT_EQ(second.Color.b, 1.0f);
  EXPECT_EQ(second.Color.a, 1.0f);
  EXPECT_EQ(three.WorldSpaceEffects[0].Orientation.z, 8.0f);
  EXPECT_EQ(three.WorldSpaceEffects[2].Position.x, 9.0f);
}

TEST(WeatherText, AnEffectListWithoutItsBracketDoesNotCompile) {
  RegisterWeatherAndOcean();
  // The capture has to exist before Compile runs, because the message it counts is logged during
  // that call.
  LogCapture log;
  TextInputDataStream in("Weather{WorldSpaceEffects = WSWeatherEffect { };}");
  CompiledAttributes record;
  EXPECT_FALSE(record.Compile(in, TypeIdentityOf<Weather>(), nullptr));
  EXPECT_GE(log.CountContaining("expected token '[', got something else"), 1);
}

TEST(WeatherText, CompiledListsTakeOneCountWordAndColoursTheirFourFloats) {
  RegisterWeatherAndOcean();
  CompiledAttributes list;
  TextInputDataStream listText("Weather{WorldSpaceEffects=[WSWeatherEffect{},WSWeatherEffect{},WSWeatherEffect{}];}");
  ASSERT_TRUE(list.Compile(listText, TypeIdentityOf<Weather>(), nullptr));
  // The three entries set no fields and add no bytes, which leaves the 4 bytes of the u32 count.
  // Apply still makes three effects from that count.
  ASSERT_EQ(list.Bytes.Count(), 4u);
  u32 count = 0;
  std::memcpy(&count, list.Bytes.Data(), 4);
  EXPECT_EQ(count, 3u);
  Weather weather;
  ASSERT_TRUE(list.Apply(&weather, nullptr));
  EXPECT_EQ(weather.WorldSpaceEffects.Count(), 3u);

  CompiledAttributes colour;
  TextInputDataStream colourText("WSWeatherEffect{Color=<0.5,0.25,1,0.75>;}");
  ASSERT_TRUE(colour.Compile(colourText, TypeIdentityOf<WSWeatherEffect>(), nullptr));
  // Four f32 values of 4 bytes make 16, with no count or other header before them. They are copied
  // out with memcpy because the array holds plain bytes, not floats.
  ASSERT_EQ(colour.Bytes.Count(), 16u);
  f32 floats[4] = {};
  std::memcpy(floats, colour.Bytes.Data(), 16);
  EXPECT_EQ(floats[0], 0.5f);
  EXPECT_EQ(floats[1], 0.25f);
  EXPECT_EQ(floats[2], 1.0f);
  EXPECT_EQ(floats[3], 0.75f);
}

TEST(WeatherAttributes, AnOrientationIsDefaultOnlyAgainstADefaultHolderWithAllThreeAngles) {
  Attribute* orientation = FindAttribute(Name::Intern("Orientation"), *WSWeatherEffect::GetAttributes());
  ASSERT_NE(orientation, nullptr);
  struct Case {
    Euler angles;
    bool isDefault;
  };
  const Case cases[] = {{Euler(0, 0, 0), true}, {Euler(1, 0, 0), false}, {Euler(0, 1, 0), false},
                        {Euler(0, 0, 1), false}};
  // Each angle in turn is the one that differs from zero, so a comparison that overlooked y or z
  // would fail on its row.
  for (const Case& c : cases) {
    WSWeatherEffect effect;
    effect.Orientation = c.angles;
    EXPECT_EQ(orientation->IsDefault(&effect), c.isDefault) << c.angles.x << c.angles.y << c.angles.z;
  }
  // Descriptors belong to the global list, which frees them at exit.
  auto* withoutDefault = new (kMEMTAG_Attribute)
      ReferenceAttribute<Euler>(KW_ATTRIBUTE_OFFSET(WSWeatherEffect, Orientation), "Orientation");
  ASSERT_NE(withoutDefault, nullptr);
  WSWeatherEffect fresh;
  // Even an untouched effect does not count as default here: this attribute was built without a
  // default to compare with, so the answer is false whatever the angles are.
  EXPECT_FALSE(withoutDefault->IsDefault(&fresh));
}

// The expected text comes from the stream's own WriteNull, so the test checks that a null weather
// takes that path and does not depend on how null is spelled.
TEST(WeatherText, AMissingWeatherIsWrittenAsTheStreamsNullValue) {
  TextOutputDataStream expected;
  expected.WriteNull();
  TextOutputDataStream missing;
  WriteWeatherText(nullptr, missing);
  EXPECT_STREQ(missing.CopyText().CStr(), expected.CopyText().CStr());
}
