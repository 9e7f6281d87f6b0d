/*
 * Checks the animation enums' names and values in both directions and through text streams. Each
 * test calls RegisterAll first, so it can run alone, then looks names up through NameOf and values
 * through ValueOf. Both go through the static EnumRegistry with the enum's key, so what one test
 * registers is shared with the others in the process.
 */
#include <gtest/gtest.h>

#include <string>

#include "anim/anim_enums.h"
#include "core/text/data_stream.h"
#include "core/text/enum_registry.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/enum_kinds.h"

namespace {

// Repeats for each test run in the same process, so the registrations must bear being called
// again.
void RegisterAll() {
  RegisterAnimationPriorityEnum();
  RegisterAnimCompressionEnums();
  RegisterAnimQuantizationEnum();
}

// Null covers two cases, an enum without a table and a value without a name. Find answers a
// pointer to the stored name, hence the second dereference.
template <class E>
const char* NameOf(s32 value) {
  EnumRegistry::ValueTable* table = EnumRegistry::FindValueTable(EnumKeyOf<E>());
  if (table == nullptr) return nullptr;
  const char* const* name = table->Find(value);
  return name != nullptr ? *name : nullptr;
}

template <class E>
bool ValueOf(const char* name, s32& value) {
  return EnumRegistry::FindValueByName(EnumKeyOf<E>(), name, value);
}

TEST(AnimEnums, EveryPriorityHasItsNameExceptNineteen) {
  RegisterAll();
  // The position is the value: kAP_Gib is 21, and the null entry marks 19, the value that must
  // have no name.
  const char* names[kAnimationPriorityCount] = {
      "kAP_AnimSimulation", "kAP_Breathe",  "kAP_Idle",         "kAP_Turn",           "kAP_Movement",
      "kAP_Gesture",        "kAP_Overlay",  "kAP_AIAnim",       "kAP_FaceAnim",       "kAP_FootIK",
      "kAP_SecondaryIK",    "kAP_HeadLook", "kAP_LeftEye",      "kAP_RightEye",       "kAP_EyeBlink",
      "kAP_RootAdjust",     "kAP_Simulation", "kAP_Cinematic",  "kAP_CinematicOverlay", nullptr,
      "kAP_CinematicLipsync", "kAP_Gib"};
  for (s32 value = 0; value < kAnimationPriorityCount; ++value) {
    const char* name = NameOf<AnimationPriority>(value);
    if (names[value] == nullptr) {
      EXPECT_EQ(name, nullptr);
      continue;
    }
    ASSERT_NE(name, nullptr) << value;
    EXPECT_STREQ(name, names[value]);
    // Starts at -1, which no priority uses, so a lookup that reports success without writing is
    // noticed.
    s32 back = -1;
    EXPECT_TRUE(ValueOf<AnimationPriority>(names[value], back));
    EXPECT_EQ(back, value);
  }
  Array<String> listed(kMEMTAG_Container);
  EnumRegistry::ListNames(EnumKeyOf<AnimationPriority>(), listed);
  // The array's 22 entries less the null one. The count also catches names registered for values
  // the loop does not visit.
  EXPECT_EQ(listed.Count(), 21u);
}

TEST(AnimEnums, TheClipSettingsEnumsReadAndWriteByName) {
  RegisterAll();
  struct Case {
    const char* name;
    s32 value;
    bool quantization;
  };
  // The flag picks the enum, since both number from 0: kSpline and kFloat are each 0.
  const Case cases[] = {
      {"kSpline", 0, false}, {"kWavelet", 1, false}, {"kDelta", 2, false}, {"kUncompressed", 3, false},
      {"kPiecewise", 4, false}, {"kFloat", 0, true}, {"kHalf", 1, true}, {"kBitpack", 2, true},
      {"kSmallest3", 3, true}, {"kOptimal", 4, true},
  };
  for (const Case& c : cases) {
    s32 value = -1;
    const bool found = c.quantization ? ValueOf<AnimQuantizationType>(c.name, value)
                                      : ValueOf<AnimCompressionType>(c.name, value);
    EXPECT_TRUE(found) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_STREQ(c.quantization ? NameOf<AnimQuantizationType>(c.value) : NameOf<AnimCompressionType>(c.value), c.name);
  }
  // Each enum keeps its own names.
  s32 value = -1;
  // The value of kHalf, 1, exists here too, but as kWavelet.
  EXPECT_FALSE(ValueOf<AnimCompressionType>("kHalf", value));
}

TEST(AnimEnums, ChannelEncodingsCarryTheAnimPrefixAndTheirOwnValues) {
  RegisterAll();
  // These numbers differ from AnimQuantizationType's: bitpacking is 4 here and 2 there, so values
  // cannot be passed from one enum to the other.
  const std::pair<const char*, s32> cases[] = {{"Anim::kACT_None", 0},
                                               {"Anim::kACT_Half", 1},
                                               {"Anim::kACT_Smallest3_48", 2},
                                               {"Anim::kACT_Smallest3_32", 3},
                                               {"Anim::kACT_Bitpacked", 4}};
  for (const auto& c : cases) {
    s32 value = -1;
    EXPECT_TRUE(ValueOf<Anim::CompressionType>(c.first, value)) << c.first;
    EXPECT_EQ(value, c.second) << c.first;
    EXPECT_STREQ(NameOf<Anim::CompressionType>(c.second), c.first);
  }
  s32 value = -1;
  // The bare name must fail, as the prefix is part of the registered text.
  EXPECT_FALSE(ValueOf<Anim::CompressionType>("kACT_None", value));
}

TEST(AnimEnums, PriorityValuesTravelAsTextAndNineteenIsReportedWhenRead) {
  RegisterAll();
  TextOutputDataStream out;
  WriteEnumValue(out, EnumKeyOf<AnimationPriority>(), kAP_CinematicLipsync);
  const std::string written = out.CopyText().CStr();
  // Searched for as a part, so the check does not depend on what the writer puts around the name.
  EXPECT_NE(written.find("kAP_CinematicLipsync"), std::string::npos) << written;

  // Length 0 makes the stream look for the terminator.
  TextInputDataStream in("kAP_CinematicLipsync", 0);
  EXPECT_EQ(EnumRegistry::ReadValue(in, EnumKeyOf<AnimationPriority>()), 20);
  EXPECT_FALSE(in.HasErrors());
  TextInputDataStream unknown("kAP_19", 0);
  // The fallback 0 is also the value of kAP_AnimSimulation, so only the stream's error state tells
  // a failed read from a real one.
  EXPECT_EQ(EnumRegistry::ReadValue(unknown, EnumKeyOf<AnimationPriority>()), 0);
  EXPECT_TRUE(unknown.HasErrors());
}

}  // namespace
