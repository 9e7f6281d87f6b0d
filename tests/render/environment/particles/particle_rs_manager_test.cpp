// The compiled particle form: its bytes, the swap for a big-endian target,
// a save and load that loses nothing, and what damaged data does.
#include "render/environment/particles/particle_rs_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/device/shaders/shader_names.h"
#include "render/environment/particle_system_data.h"
#include "resource/names/rs_cache_helper.h"
#include "tests/support/log_capture.h"

namespace {

// Bytes of the second stream: the technique (129 bytes with its tag), 28
// curves of 116, three empty texture names of 4 and 250 bytes of values.
constexpr u32 kSecondStreamSize = 129 + 28 * 116 + 3 * 4 + 250;
// The technique ends here: a tag of 4 bytes, five booleans and thirty words of 4, so 4 + 5 + 120 =
// 129. The curve that follows is ParticleRate.
constexpr u32 kFirstCurveAt = 129;

// The two halves of one saved system. The first holds the version and the shader name, the second
// the technique, curves, texture names and values.
struct Streams {
  Array<u8> first, second;
};

// Each call makes its own helper, so nothing recorded in it carries over to another save or load.
Streams Save(const ParticleSystemData& data, bool bigEndian = false) {
  Streams out;
  RsCacheHelper helper(-16);
  WriteParticleSystemBinary(data, bigEndian, helper, out.first, out.second);
  return out;
}

// Takes ownership of the system the loader returns. A failed load gives null, so tests that expect
// success assert the pointer before using it.
std::unique_ptr<ParticleSystemData> Load(const std::vector<u8>& first, const std::vector<u8>& second) {
  RsCacheHelper helper(-16);
  return std::unique_ptr<ParticleSystemData>(
      LoadParticleSystemBinary(first.data(), u32(first.size()), second.data(), u32(second.size()), helper));
}

std::vector<u8> Bytes(const Array<u8>& array) { return std::vector<u8>(array.begin(), array.end()); }

// Overwrites four bytes in place and never grows the vector, so at + 4 must not pass its end. A
// copy is used because `at` need not be aligned: the end tag starts at 3639 - 4 = 3635.
void PutU32(std::vector<u8>& bytes, size_t at, u32 value) { std::memcpy(bytes.data() + at, &value, 4); }

// A system with a value off its default in every group of the form.
ParticleSystemData SampleSystem() {
  ParticleSystemData data;
  // This name has 22 characters; the byte-order test relies on that for its stored count of 23.
  data.SetShaderName("RenderParticleAdvanced");
  ParticleTechniqueProperties& t = data.TechniqueProperties;
  t.SoftParticle = true;
  t.BlendMode = BlendModes(4);
  t.LightingModel = ShaderVars::LIGHTINGMODEL_TopDownMix;
  t.UVDisplacementMag = vec2(2, 3);
  t.UserVec = vec4(1, 2, 3, 0.5f);
  t.LightBloomStrength = 0.25f;
  data.ParticleRate.SetLinear(30.0f, 10.0f, 2.0f, 1.0f);
  data.ParticleLifetime.SetLinear(1.0f, 2.0f, 0.5f, 0.0f);
  data.Duration = 2.5f;
  data.DurationType = kDURATION_Burst;
  data.Emitter = kEMITTER_Cylinder;
  data.EffectsPass = true;
  data.DirectionCone = vec2(10, 45);
  data.ColorB.SetLinear(0.25f, 0.75f, 0.0f, 0.125f);
  data.SmoothOrient = true;
  data.GoalOffset = vec3(1, 2, 3);
  data.NoiseMagnitude.SetLinear(1.0f, 0.0f, 0.0f, 0.0f);
  data.Ribbon = true;
  data.RibbonLength = 17;
  data.CameraOffset = 0.75f;
  // Has to follow the last assignment, because the round-trip test compares the values worked out
  // here with those of the loaded system.
  data.DeriveValues();
  return data;
}

TEST(ParticleCompiledForm, ASavedSystemLoadsBackWithEveryValueAndTheDerivedOnes) {
  RegisterParticleSystemType();
  const ParticleSystemData data = SampleSystem();
  const Streams saved = Save(data);
  // 129 + 3248 + 12 + 250 = 3639 bytes. A field added to the form or dropped from it stops the
  // test here, before the comparisons.
  ASSERT_EQ(saved.second.Count(), kSecondStreamSize);
  const std::unique_ptr<ParticleSystemData> back = Load(Bytes(saved.first), Bytes(saved.second));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetShaderName(), data.GetShaderName());
  // The test does not call DeriveValues on the loaded system, so the cosines, spawn count and
  // average lifetime must already be filled in when the loader returns.
  EXPECT_EQ(back->DirectionConeCos[0], data.DirectionConeCos[0]);
  EXPECT_EQ(back->DirectionConeCos[1], data.DirectionConeCos[1]);
  EXPECT_EQ(back->_SpawnCount, data._SpawnCount);
  EXPECT_EQ(back->_AvgLifetime, data._AvgLifetime);
  EXPECT_TRUE(back->_Cached);
  EXPECT_TRUE(back->TechniqueProperties.UsesLightBloom);
  EXPECT_EQ(back->TechniqueProperties.BlendMode, BlendModes(4));
  EXPECT_EQ(back->RibbonLength, 17u);
  // Compares the curve bit for bit, including its packed 16-bit part.
  EXPECT_EQ(std::memcmp(&back->ColorB, &data.ColorB, sizeof(AttributeCurve)), 0);
  // Everything else: saved again, the same bytes.
  const Streams again = Save(*back);
  // A value lost while loading would return to its default and change these bytes, which works
  // because the sample moves values off their defaults.
  EXPECT_EQ(Bytes(again.first), Bytes(saved.first));
  EXPECT_EQ(Bytes(again.second), Bytes(saved.second));
}

TEST(ParticleCompiledForm, TheFirstStreamHoldsTheVersionAndTheCountedShaderName) {
  RegisterParticleSystemType();
  ParticleSystemData data;
  // Version 0, a count of 1, then the terminator: a system without a name is stored as an empty
  // string, and the count includes the terminator.
  const std::vector<u8> none = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(Save(data).first), none);
  // An entry whose text is null is a different case from an empty name: the count is 0 and no
  // character follows, eight bytes in total.
  ShaderId withoutText{nullptr, 500};
  data.SetShaderNameEntry(&withoutText);
  EXPECT_EQ(Bytes(Save(data).first), std::vector<u8>({0, 0, 0, 0, 0, 0, 0, 0}));
  data.SetShaderName("Glow");
  // Four letters and the terminator give a count of 5.
  EXPECT_EQ(Bytes(Save(data).first), std::vector<u8>({0, 0, 0, 0, 5, 0, 0, 0, 'G', 'l', 'o', 'w', 0}));
  const std::vector<u8> second = Bytes(Save(data).second);
  // "prtp" and "prtc" as little-endian words.
  EXPECT_EQ(std::vector<u8>(second.begin(), second.begin() + 4), std::vector<u8>({'p', 't', 'r', 'p'}));
  EXPECT_EQ(std::vector<u8>(second.end() - 4, second.end()), std::vector<u8>({'c', 't', 'r', 'p'}));
}

TEST(ParticleCompiledForm, ABigEndianTargetSwapsEveryWordAndCurveValueButNoSingleByte) {
  RegisterParticleSystemType();
  const ParticleSystemData data = SampleSystem();
  const Streams little = Save(data, false);
  const Streams big = Save(data, true);
  const std::vector<u8> l = Bytes(little.second), b = Bytes(big.second);
  ASSERT_EQ(l.size(), b.size());
  // Both streams have the same layout, so one offset serves for both. For width 4, byte `at` of
  // the little stream must equal byte at + 3 of the big one.
  auto swapped = [&](size_t at, size_t width) {
    for (size_t i = 0; i < width; ++i)
      if (l[at + i] != b[at + width - 1 - i]) return false;
    return true;
  };
  EXPECT_TRUE(swapped(0, 4));                                      // the technique tag
  for (size_t at = 4; at < 9; ++at) EXPECT_EQ(l[at], b[at]) << at;  // its five booleans
  for (size_t at = 9; at < kFirstCurveAt; at += 4) EXPECT_TRUE(swapped(at, 4)) << at;
  // The first curve: its size word and twenty floats, then sixteen 16-bit
  // words each swapped on its own.
  for (size_t at = kFirstCurveAt; at < kFirstCurveAt + 84; at += 4) EXPECT_TRUE(swapped(at, 4)) << at;
  // 4 + 20 * 4 = 84 bytes come before the sixteen short words, and 84 + 32 = 116 ends the record.
  // Swapping them as 32-bit words would also exchange neighbours.
  for (size_t at = kFirstCurveAt + 84; at < kFirstCurveAt + 116; at += 2) EXPECT_TRUE(swapped(at, 2)) << at;
  EXPECT_TRUE(swapped(b.size() - 4, 4));  // the end tag
  const std::vector<u8> head = Bytes(big.first);
  // The count of 23 is written high byte first; version 0 looks the same in either order.
  EXPECT_EQ(std::vector<u8>(head.begin(), head.begin() + 8), std::vector<u8>({0, 0, 0, 0, 0, 0, 0, 23}));
}

TEST(ParticleCompiledForm, DamagedDataFailsWithAWarningAndNeverReadsPastAStream) {
  RegisterParticleSystemType();
  const Streams saved = Save(SampleSystem());
  const std::vector<u8> first = Bytes(saved.first), second = Bytes(saved.second);
  // A case damages one stream and leaves the other whole, so a failure points at that damage.
  struct Case {
    const char* what;
    std::vector<u8> first, second;
  };
  std::vector<Case> cases;
  {
    std::vector<u8> versioned = first;
    PutU32(versioned, 0, 1);
    cases.push_back({"version 1", versioned, second});
  }
  cases.push_back({"no end tag", first, std::vector<u8>(second.begin(), second.end() - 4)});
  cases.push_back({"cut in half", first, std::vector<u8>(second.begin(), second.begin() + second.size() / 2)});
  cases.push_back({"an empty second stream", first, {}});
  cases.push_back({"an empty first stream", {}, second});
  {
    std::vector<u8> longName = first;
    // The count follows the version word. It claims over two thousand million characters, so it
    // has to be checked against the bytes left before any are read.
    PutU32(longName, 4, 0x7FFFFFFF);
    cases.push_back({"a name longer than the stream", longName, second});
  }
  {
    std::vector<u8> wrongTag = second;
    // This word is the technique's own tag, bytes p t r p. A tag that is valid elsewhere must
    // still be refused at the end.
    PutU32(wrongTag, second.size() - 4, 0x70727470);
    cases.push_back({"the technique tag at the end", first, wrongTag});
  }
  {
    // A curve's size word of 112 where the technique's tag belongs: the
    // technique keeps its defaults, the values after it come from the
    // wrong place and the end tag is not where it should be.
    std::vector<u8> untagged = second;
    // The tag is cleared but the 125 technique bytes behind it stay, so the curves are read from
    // byte 4 instead of 129. The next test removes those bytes as well, and there the load
    // succeeds.
    PutU32(untagged, 0, 0);
    cases.push_back({"no technique tag", first, untagged});
  }
  for (const Case& c : cases) {
    // A new capture for each case, so the single warning counted belongs to this load.
    LogCapture quiet;
    EXPECT_EQ(Load(c.first, c.second), nullptr) << c.what;
    EXPECT_EQ(quiet.CountContaining("ParticleSystemData"), 1) << c.what;
  }
}

TEST(ParticleCompiledForm, AMissingTechniqueOrACurveOfAnotherSizeKeepsTheDefaultsAndReadsOn) {
  RegisterParticleSystemType();
  const ParticleSystemData data = SampleSystem();
  const Streams saved = Save(data);
  const std::vector<u8> first = Bytes(saved.first), second = Bytes(saved.second);

  // A word that is not the tag, and no technique after it.
  std::vector<u8> withoutTechnique = {0, 0, 0, 0};
  // The curves follow the four bytes directly: the loader uses up the word it does not recognise
  // and goes on from there.
  withoutTechnique.insert(withoutTechnique.end(), second.begin() + kFirstCurveAt, second.end());
  const std::unique_ptr<ParticleSystemData> plain = Load(first, withoutTechnique);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->TechniqueProperties.BlendMode, BlendModes(0));
  EXPECT_EQ(plain->TechniqueProperties.UVDisplacementMag, vec2(1, 1));
  // This value lies behind the technique, so it is right only if the reader stayed in step.
  EXPECT_EQ(plain->RibbonLength, 17u);

  // The rate's record without its block and with a size word of 0.
  std::vector<u8> shortRate(second.begin(), second.begin() + kFirstCurveAt);
  shortRate.insert(shortRate.end(), {0, 0, 0, 0});
  // Leaves out the whole 116-byte rate record. With the size word put in above, the stream is 112
  // bytes shorter, and a size of 0 leaves no block to skip.
  shortRate.insert(shortRate.end(), second.begin() + kFirstCurveAt + 116, second.end());
  const std::unique_ptr<ParticleSystemData> keptRate = Load(first, shortRate);
  ASSERT_NE(keptRate, nullptr);
  const AttributeCurve zero = AttributeCurve::Zero();
  EXPECT_EQ(std::memcmp(&keptRate->ParticleRate, &zero, sizeof zero), 0);
  // The next curve is intact, so reading resumed at the right byte after the rate fell back to
  // zero.
  EXPECT_EQ(std::memcmp(&keptRate->ParticleLifetime, &data.ParticleLifetime, sizeof zero), 0);
  EXPECT_EQ(keptRate->CameraOffset, 0.75f);
}

TEST(ParticleCompiledForm, AShaderNameOf300CharactersIsStoredAsItsFirst255) {
  RegisterParticleSystemType();
  ParticleSystemData data;
  const std::string name(300, 'q');
  data.SetShaderName(name.c_str());
  const Streams saved = Save(data);
  const std::unique_ptr<ParticleSystemData> back = Load(Bytes(saved.first), Bytes(saved.second));
  ASSERT_NE(back, nullptr);
  // A name that is too long is shortened and does not fail the load.
  EXPECT_EQ(std::string(back->GetShaderNameText().CStr()), name.substr(0, 255));
}

}  // namespace
