/*
 * Checks that start-up registration makes types reachable by name, and that the data paths built
 * on those names work. Enum tables are queried through the registry by type key and enumerator
 * name. The unmunged list is parsed from text into name and type pairs, which needs the named
 * resource type to be registered first. The last test sends a build stamp through the type's own
 * writer, a pack on disk and a mount, then loads it as the data build version. That version is
 * process-wide state, so the test resets it on both sides.
 */
#include "app/type_registration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/music_set.h"
#include "app/build_info.h"
#include "core/text/enum_registry.h"
#include "object/prototype/prototype.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_world.h"
#include "object/curves/attribute_modifier.h"
#include "render/environment/weather.h"
#include "resource/files/file_roots.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/app/script/script_test_support.h"

TEST(TypeRegistration, EngineEnumsAreRegisteredWithTheirValues) {
  RegisterEngineTypes();
  RegisterEngineTypes();  // a second start-up changes nothing
  const struct {
    EnumTypeKey type;
    const char* name;
    s32 value;
  } cases[] = {
      {EnumKeyOf<AttributeModifierMode>(), "kAMM_Alpha", 3},
      {EnumKeyOf<AttributeAnimationMode>(), "kAAM_FadeOut", 5},
      {TypeIdentityOf<WorldType>(), "WORLD_Anvilworks", 3},
      {EnumKeyOf<TargetSlot>(), "kTARGET_Primary", 0},
      {EnumKeyOf<TargetSlot>(), "kTARGET_Secondary", 1},
      {EnumKeyOf<ShotFraming>(), "kSTB_LineUp", 0},
      {EnumKeyOf<ShotFraming>(), "kSTB_FrameBoth", 1},
      {EnumKeyOf<CameraAxis>(), "kCAMAXIS_Radius", 0},
      {EnumKeyOf<CameraAxis>(), "kCAMAXIS_Altitude", 2},
      {EnumKeyOf<TransformAxis>(), "kTRANSFORMAXIS_Z", 2},
      {EnumKeyOf<ControllerVolumeType>(), "kCVT_TargetBarrier", 0},
      {EnumKeyOf<TerrainTilingType>(), "kTTT_RecenterOrigin", 1},
      {EnumKeyOf<MotionType>(), "kMT_Fixed", 1},
      {EnumKeyOf<SlopeHand>(), "kSLPH_NONE", 0},
      {EnumKeyOf<SlopeHand>(), "kSLPH_RIGHT", 2},
      {EnumKeyOf<MusicTransitionRules>(), "kMTR_OnMeasure", 2},
      {EnumKeyOf<TypesOfWeather>(), "kWEATHER_Invalid", -1},
      {EnumKeyOf<TypesOfWeather>(), "kWEATHER_Vortex", 6},
  };
  for (const auto& c : cases) {
    // The start value matches no expected value, not even the -1 of kWEATHER_Invalid, so a lookup
    // that reports success without writing its result still fails the comparison.
    s32 value = -100;
    EXPECT_TRUE(EnumRegistry::FindValueByName(c.type, c.name, value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  // Each value keeps one name: every table lists exactly its enumerators.
  const struct {
    EnumTypeKey type;
    // The count catches an extra or missing enumerator that the spot checks above would not
    // notice. TypesOfWeather, for example, runs from -1 to 6, which makes 8 names.
    u32 count;
  } sizes[] = {{EnumKeyOf<TargetSlot>(), 2},    {EnumKeyOf<CameraAxis>(), 3},
               {EnumKeyOf<SlopeHand>(), 3},     {EnumKeyOf<MusicTransitionRules>(), 3},
               {EnumKeyOf<ControllerVolumeType>(), 1}, {EnumKeyOf<TypesOfWeather>(), 8}};
  for (const auto& s : sizes) {
    Array<String> names;
    EnumRegistry::ListNames(s.type, names);
    EXPECT_EQ(names.Count(), s.count);
  }
  ASSERT_NE(GetBaseEntityPrototype(), nullptr);
  EXPECT_NE(RTTIType::FindByName(Name::Intern("Domain")), nullptr);
}

TEST(TypeRegistration, UnmungedLinesGiveNameAndTypeOnlyForKnownTypes) {
  // A line whose type word is not a registered type is dropped, so without this call the good
  // lines below would give no entries either.
  RegisterBuildStampType();
  const RsTypeDescriptor* stamp = RsTypeOf<ResourceBuildStamp>::Descriptor();
  const struct {
    const char* text;
    const char* name;  // null: no pair
  } cases[] = {
      {"Textures/Foo ResourceBuildStamp # c", "Textures/Foo"},
      {"  \tStamp\tResourceBuildStamp\r", "Stamp"},
      {"Lined   ResourceBuildStamp", "Lined"},
      {"# c", nullptr},
      {"Foo", nullptr},
      {"Foo # ResourceBuildStamp", nullptr},
      {"X NoSuchType", nullptr},
      {"X ResourceBuildStamp extra", nullptr},
      {"", nullptr},
  };
  // A line must hold exactly two words once the part from '#' on is cut off. "Foo #
  // ResourceBuildStamp" is therefore left with one word and gives nothing, and a third word
  // rejects the line instead of being ignored. Tabs, runs of spaces and a trailing carriage return
  // merely separate words.
  for (const auto& c : cases) {
    std::vector<UnmungedEntry> entries = ParseUnmungedList(c.text, std::strlen(c.text));
    if (c.name == nullptr) {
      EXPECT_TRUE(entries.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << c.text;
    EXPECT_EQ(entries[0].name, c.name);
    EXPECT_EQ(entries[0].type, stamp);
  }
  // Several lines; a zero byte ends the text.
  const char text[] = "A ResourceBuildStamp\n\nB ResourceBuildStamp\nC ResourceBuildStamp\0D ResourceBuildStamp\n";
  // The length passed covers the embedded zero and the D line behind it; only the literal's own
  // terminator is taken off. Three entries thus show that parsing stops at the zero byte before
  // the given length is reached, and that the blank line adds none.
  std::vector<UnmungedEntry> entries = ParseUnmungedList(text, sizeof(text) - 1);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, "C");
}

namespace {

class TypeRegistrationDataTest : public scripttest::ScriptResourceTest {};

}  // namespace

TEST_F(TypeRegistrationDataTest, TheUnmungedListIsReadOnlyWithIntermediateData) {
  RegisterBuildStampType();
  PutFile("Data/Config/Unmunged.cfg", "Stamp ResourceBuildStamp\nOther NoSuchType\n");
  // The file exists at this point, so the empty result comes from the flag and not from a missing
  // list.
  EXPECT_TRUE(ReadUnmungedList(false).empty());
  std::vector<UnmungedEntry> entries = ReadUnmungedList(true);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Stamp");
  std::remove(Path("Data/Config/Unmunged.cfg").c_str());
  // With the flag set but the file gone, the reader answers with an empty list.
  EXPECT_TRUE(ReadUnmungedList(true).empty());
}

TEST_F(TypeRegistrationDataTest, TheStampInAPackBecomesTheDataBuildUnlessIntermediateDataIsUsed) {
  RegisterBuildStampType();
  RsTypeDescriptor* type = RsTypeOf<ResourceBuildStamp>::Descriptor();
  ResourceBuildStamp written;
  written.PerforceChange = 4242;
  MemFile* compiled = MemFile::CreateGrowable("stamp");
  RsCacheHelper helper(-16);
  u8 params[16];
  // The stamp is serialized by the manager of its own resource type, so the bytes put in the pack
  // have the form the loader expects.
  ASSERT_TRUE(type->Manager->Write(helper, type, nullptr, &written, params, nullptr, compiled));
  kwpack::PackInput in;
  in.name = "Stamp";
  in.type = type;
  // The bytes are copied into the pack input here, which is what allows the memory file to be
  // deleted before the pack is written.
  in.main.assign(compiled->GetBuffer(), compiled->GetBuffer() + compiled->GetSize());
  delete compiled;
  std::string error;
  ASSERT_TRUE(kwpack::WritePack(Path("Win/Packs/Base.~p"), {in}, kwpack::PackOptions{}, &error)) << error;
  ASSERT_NE(MountPack(Path("Win/Packs/Base.~p").c_str(), false), nullptr);

  ResetDataBuildStamp();
  // The pack is already mounted, yet asking with intermediate data in use must report false and
  // leave the version at 0. The second call differs only in its flag and brings in 4242.
  EXPECT_FALSE(LoadDataBuildStamp(true));
  EXPECT_EQ(GetDataBuildVersion(), 0u);
  EXPECT_TRUE(LoadDataBuildStamp(false));
  EXPECT_EQ(GetDataBuildVersion(), 4242u);
  ResetDataBuildStamp();
}
