// Camera settings text, their enums, the named-settings table and the
// camera volume component.
#include "camera/camera_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "camera/co_camera_volume.h"
#include "core/text/enum_registry.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/reflection/attribute.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_type.h"
#include "tests/support/log_capture.h"

namespace {

// Wraps the body in the type's name and braces, which the descriptor's reader expects. ReadText
// takes the address of an object pointer, and by passing one that points at a default-constructed
// object, fields the text does not mention keep their defaults.
CameraSettings ReadSettings(const std::string& body) {
  RegisterCameraSettingsTypes();
  CameraSettings settings;
  void* target = &settings;
  const std::string text = "CameraSettings{" + body + "}";
  TextInputDataStream in(text.c_str(), text.size());
  RsTypeOf<CameraSettings>::Descriptor()->ReadText(&target, in);
  return settings;
}

// Goes through the same descriptor as ReadSettings, so the result starts with the type's name and
// has outer braces.
std::string TextOf(const CameraSettings& settings) {
  RegisterCameraSettingsTypes();
  TextOutputDataStream out;
  RsTypeOf<CameraSettings>::Descriptor()->WriteText(&settings, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

// Passes the text on as it stands, without a wrapper, so that tests can also give lists that are
// badly formed.
NamedCameraSettings ReadNamed(const std::string& text) {
  RegisterCameraSettingsTypes();
  NamedCameraSettings named;
  TextInputDataStream in(text.c_str(), text.size());
  NamedCameraSettings::Read(in, named);
  return named;
}

// Unlike the overload above, this does not register the types; the tests that use it have called
// ReadNamed before.
std::string TextOf(const NamedCameraSettings& named) {
  TextOutputDataStream out;
  NamedCameraSettings::Write(out, named);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

// Gives null for a key the table does not hold. The result belongs to the table, so it must not be
// used after `named` is gone.
const CameraSettings* Find(const NamedCameraSettings& named, const char* key) {
  return named.table.Find(Name::Intern(key));
}

TEST(CameraSettingsText, OnlyAFieldOfViewLeavesEveryOtherDefault) {
  const CameraSettings s = ReadSettings("FieldOfView = 60;");
  EXPECT_EQ(s.FieldOfView, 60.0f);
  struct Case {
    const char* name;
    f32 value, expected;
  };
  // Values are converted to f32 so that one table serves all the fields, and compared exactly
  // because defaults are stored and not computed.
  const Case cases[] = {
      {"MinAltitude", s.MinAltitude, -60},
      {"MaxAltitude", s.MaxAltitude, 40},
      {"YawClamp", s.YawClamp, -1},
      {"RotationSensitivity", s.RotationSensitivity, -1},
      {"AccuracyAdjustment", f32(s.AccuracyAdjustment), 4},
      {"StrafingFactor", s.StrafingFactor, 0.4f},
      {"StrafingLerpFacingRange.min", s.StrafingLerpFacingRange.min, -0.2f},
      {"StrafingLerpFacingRange.max", s.StrafingLerpFacingRange.max, 0.5f},
      {"MaxTargetWorldOffsets[0]", s.MaxTargetWorldOffsets[0], 2.5f},
      {"MaxTargetWorldOffsets[1]", s.MaxTargetWorldOffsets[1], 2.5f},
      {"HMDPitchRange.min", s.HMDPitchRange.min, -40},
      {"HMDPitchRange.max", s.HMDPitchRange.max, 40},
      {"TargetSpringK", s.TargetSpringK, 1000},
      {"MaxSphericalAccel.x", s.MaxSphericalAccel.x, 8.5f},
      {"MaxSphericalAccel.z", s.MaxSphericalAccel.z, 6},
      {"MaxSphericalVelocity.x", s.MaxSphericalVelocity.x, 10},
      {"MaxSphericalVelocity.y", s.MaxSphericalVelocity.y, 500},
      {"natural radius", s.NaturalIdealSettings[kCAMAXIS_Radius].Ideal, 5},
      {"natural radius speed", s.NaturalIdealSettings[kCAMAXIS_Radius].Speed, 1},
      {"natural azimuth speed", s.NaturalIdealSettings[kCAMAXIS_Azimuth].Speed, 0.1f},
      {"natural altitude", s.NaturalIdealSettings[kCAMAXIS_Altitude].Ideal, -10},
      {"natural altitude speed", s.NaturalIdealSettings[kCAMAXIS_Altitude].Speed, 0.2f},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
  EXPECT_TRUE(s.NaturalIdealSettings[kCAMAXIS_Radius].Enabled);
  EXPECT_FALSE(s.NaturalIdealSettings[kCAMAXIS_Azimuth].Enabled);
  EXPECT_TRUE(s.NaturalIdealSettings[kCAMAXIS_Altitude].Enabled);
  // The springs and the immediate ideals have the same defaults on all three axes, unlike the
  // natural ideals checked one by one above.
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_TRUE(s.SphericalSprings[axis].Enabled);
    EXPECT_EQ(s.SphericalSprings[axis].Strength, 100.0f);
    EXPECT_FALSE(s.ImmediateIdealSettings[axis].Enabled);
    EXPECT_EQ(s.ImmediateIdealSettings[axis].Ideal, 0.0f);
    EXPECT_EQ(s.ImmediateIdealSettings[axis].Speed, 0.25f);
  }
  EXPECT_TRUE(s.EnableTargetSpring && s.VerticalOnlyTargetSpring && s.EnableCollision && s.EnableHeavyMetalDisc);
  EXPECT_FALSE(s.CollideWithObscuringObjects || s.AlwaysSnap || s.HeavyMetalDiscAffectsRadius);
}

TEST(CameraSettingsText, ArraysAreNamedByTheirIndexEnumAndABadNameIsReported) {
  // Shows both ways to write an array. Braces name the elements by the index enum and may skip
  // some; square brackets go by position, so the single spring lands on the first axis, the
  // radius.
  const CameraSettings s = ReadSettings(
      "NaturalIdealSettings = { kCAMAXIS_Azimuth = IdealSpherical { Enabled = 1; Ideal = 90; }; };"
      "TargetOffsets = { kTARGET_Secondary = <1, 2, 3>; };"
      "SphericalSprings = [ CameraSpring { Strength = 7; } ];");
  EXPECT_TRUE(s.NaturalIdealSettings[kCAMAXIS_Azimuth].Enabled);
  EXPECT_EQ(s.NaturalIdealSettings[kCAMAXIS_Azimuth].Ideal, 90.0f);
  // The azimuth's default speed in the settings is 0.1, but a named element replaces the old one
  // whole. A speed the text leaves out therefore becomes 0.25, the default of a new
  // IdealSpherical.
  EXPECT_EQ(s.NaturalIdealSettings[kCAMAXIS_Azimuth].Speed, 0.25f) << "a named element is read as a new one";
  EXPECT_EQ(s.NaturalIdealSettings[kCAMAXIS_Altitude].Ideal, -10.0f) << "other elements untouched";
  EXPECT_EQ(s.TargetOffsets[kTARGET_Secondary].z, 3.0f);
  EXPECT_EQ(s.TargetOffsets[kTARGET_Primary].z, 0.0f);
  EXPECT_EQ(s.SphericalSprings[kCAMAXIS_Radius].Strength, 7.0f);
  EXPECT_EQ(s.SphericalSprings[kCAMAXIS_Azimuth].Strength, 100.0f);

  LogCapture log;
  // An unknown name is looked up as -1, which lies outside 0 to 2. The element is reported and
  // dropped, and no axis takes its strength of 1.
  const CameraSettings bad = ReadSettings("SphericalSprings = { kCAMAXIS_Roll = CameraSpring { Strength = 1; }; };");
  EXPECT_EQ(log.CountContaining("invalid enum value (kCAMAXIS_Roll = -1, limit 3)"), 1);
  for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(bad.SphericalSprings[axis].Strength, 100.0f);
}

TEST(CameraSettingsText, NonFiniteNumbersAreRefusedWithAWarning) {
  LogCapture log;
  // 1e999 is too large for a float and reads as infinity. The refusal works on single components:
  // x of the vector takes its 1 while y keeps its default of 8.5, and reading goes on to
  // TargetSpringK. Two refused numbers make two warnings.
  const CameraSettings s = ReadSettings("FieldOfView = 1e999; MaxSphericalAccel = <1, -1e999, 3>; TargetSpringK = 9;");
  EXPECT_EQ(s.FieldOfView, 45.0f);
  EXPECT_EQ(s.MaxSphericalAccel.x, 1.0f);
  EXPECT_EQ(s.MaxSphericalAccel.y, 8.5f);
  EXPECT_EQ(s.TargetSpringK, 9.0f);
  EXPECT_EQ(log.CountContaining("WARN"), 2);
  EXPECT_EQ(log.CountContaining("FieldOfView is not a finite number"), 1);
}

// A lens that does not open, or an altitude "range" upside down, is no
// more usable than an infinite number: the defaults stand, with a WARN.
TEST(CameraSettingsText, AFieldOfViewOrAltitudesOutsideTheirRangesFallBackToTheDefaults) {
  // A null warning means that the text is accepted without any WARN. The field of view must lie
  // strictly between 0 and 180, whereas the altitudes may touch -90 and 90 and may be equal.
  struct Case {
    const char* text;
    f32 fov, minAltitude, maxAltitude;
    const char* warning;
  };
  // The altitudes are judged as a pair after reading. MinAltitude = -95 is checked against the
  // default maximum of 40, and when the pair fails both go back to -60 and 40, even if one of them
  // was usable by itself.
  const Case cases[] = {
      {"FieldOfView = -1e30;", 45, -60, 40, "FieldOfView -1e+30 is not between 0 and 180 degrees, keeping 45"},
      {"FieldOfView = 0;", 45, -60, 40, "FieldOfView 0 is not between 0 and 180 degrees"},
      {"FieldOfView = 180;", 45, -60, 40, "FieldOfView 180 is not between 0 and 180 degrees"},
      {"MinAltitude = 50; MaxAltitude = 10;", 45, -60, 40,
       "the altitudes 50 to 10 are not a range within -90 to 90 degrees, keeping -60 to 40"},
      {"MinAltitude = -95;", 45, -60, 40, "the altitudes -95 to 40 are not a range"},
      {"FieldOfView = 179; MinAltitude = -90; MaxAltitude = 90;", 179, -90, 90, nullptr},
      {"MinAltitude = 20; MaxAltitude = 20;", 45, 20, 20, nullptr},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that warnings from an earlier text do not count towards this
    // one.
    LogCapture log;
    const CameraSettings s = ReadSettings(c.text);
    EXPECT_EQ(s.FieldOfView, c.fov) << c.text;
    EXPECT_EQ(s.MinAltitude, c.minAltitude) << c.text;
    EXPECT_EQ(s.MaxAltitude, c.maxAltitude) << c.text;
    EXPECT_EQ(log.CountContaining("WARN"), c.warning != nullptr ? 1 : 0) << c.text;
    if (c.warning != nullptr) {
      EXPECT_EQ(log.CountContaining(c.warning), 1) << c.text;
    }
  }
}

TEST(CameraSettingsText, WrittenSettingsReadBackTheSame) {
  CameraSettings s = ReadSettings(
      "FieldOfView = 50; AccuracyAdjustment = 2; HMDRadiusOffsets = <-1, 2>; AlwaysSnap = 1;"
      "ImmediateIdealSettings = { kCAMAXIS_Altitude = TransientIdealSpherical { Enabled = 1; Ideal = 12; }; };");
  const std::string text = TextOf(s);
  EXPECT_EQ(text.rfind("CameraSettings", 0), 0u) << text;
  // ReadSettings adds the type's name and the outer braces itself, so they are cut off here. The
  // search for the closing brace runs from the end, as nested structures have closing braces of
  // their own.
  const std::string body = text.substr(text.find('{') + 1, text.rfind('}') - text.find('{') - 1);
  const CameraSettings again = ReadSettings(body);
  // Comparing the texts covers all the written fields at once; the two checks after it confirm
  // that values differing from the defaults were really carried over.
  EXPECT_EQ(TextOf(again), text);
  EXPECT_EQ(again.ImmediateIdealSettings[kCAMAXIS_Altitude].Ideal, 12.0f);
  EXPECT_TRUE(again.AlwaysSnap);
}

TEST(CameraSettingsType, DescriptorAttributesAndDescriptionsAreTheGamesOwn) {
  RegisterCameraSettingsTypes();
  RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::FindByName("CameraSettings");
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor, RsTypeOf<CameraSettings>::Descriptor());
  EXPECT_STREQ(descriptor->Extensions, "CamSt");
  EXPECT_STREQ(descriptor->Description, "Camera settings for a given game state");

  const Array<Attribute*>& list = *CameraSettings::GetAttributes();
  // Starts at 1 because each attribute is compared with the one before it.
  for (u32 i = 1; i < list.Count(); ++i)
    EXPECT_TRUE(AttributeNameLess(list[i - 1]->Name, list[i]->Name)) << "sorted by name";
  struct Case {
    const char* name;
    const char* description;
  };
  // Descriptions are compared letter for letter, so a changed spelling in the type's texts has to
  // be made here too. Null in this table accepts a missing description as well as an empty one.
  const Case cases[] = {
      {"FieldOfView", nullptr},
      {"StrafingFactor",
       "Determines how much the camera pans as opposed to rotating. 1.0 means if always faces the current direction"},
      {"MaxTargetWorldOffsets",
       "If using screenspace offset, target is still kept within these world offsets to prevent crazyness"},
      {"CollideWithObscuringObjects",
       "If true the camera collides with all objects between the target at the camera, if false only with objects "
       "that intersect the camera itself"},
      {"UpHillHMDPitchScale",
       "The HMD pitch gets multiplied with this scalar before applied the pitch is negative."},
      {"SphericalSprings", nullptr},
  };
  for (const Case& c : cases) {
    Attribute* attribute = FindAttribute(Name::Intern(c.name), list);
    ASSERT_NE(attribute, nullptr) << c.name;
    const char* description = attribute->Description;
    if (c.description == nullptr)
      EXPECT_TRUE(description == nullptr || *description == '\0') << c.name;
    else
      EXPECT_STREQ(description, c.description) << c.name;
  }
  EXPECT_EQ(GetCameraSettings(RsRef<CameraSettings>()), nullptr) << "an invalid handle has no settings";
}

TEST(CameraSettingsEnums, NamesAndValuesAreRegistered) {
  RegisterCameraSettingsTypes();
  struct Case {
    EnumTypeKey type;
    const char* name;
    s32 value;
  };
  const Case cases[] = {
      {EnumKeyOf<CameraPriorities>(), "kCP_Exploration", 0},
      {EnumKeyOf<CameraPriorities>(), "kCP_ZTargetingOverride", 5},
      {EnumKeyOf<CameraPriorities>(), "kCP_CoopZTargeting", 13},
      {EnumKeyOf<CameraPriorities>(), "kCP_Death", 18},
      {EnumKeyOf<CameraPriorities>(), "kCP_Num", 19},
      {EnumKeyOf<CameraAxis>(), "kCAMAXIS_Altitude", 2},
      {EnumKeyOf<CameraTargetType>(), "kTARGET_Secondary", 1},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that a failed lookup cannot pass for kCP_Exploration, whose value is 0.
    s32 value = -1;
    EXPECT_TRUE(EnumRegistry::FindValueByName(c.type, c.name, value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  // The priorities run from 0 to 18, which makes 19, and kCP_Num is registered as a name too.
  EXPECT_EQ(EnumRegistry::FindNameTable(EnumKeyOf<CameraPriorities>())->Count(), 20u);
}

TEST(NamedCameraSettings, ARepeatedKeyKeepsTheSecondValueAndTheTableWritesBack) {
  LogCapture log;
  // "Close" appears twice, so three entries leave two keys. The later entry replaces the earlier
  // one as a whole and is not merged into it.
  const NamedCameraSettings named = ReadNamed(
      "[Close, CameraSettings { FieldOfView = 30; }, Wide, CameraSettings { FieldOfView = 70; },"
      " Close, CameraSettings { FieldOfView = 35; MinAltitude = -20; }]");
  EXPECT_EQ(named.table.Count(), 2u);
  ASSERT_NE(Find(named, "Close"), nullptr);
  EXPECT_EQ(Find(named, "Close")->FieldOfView, 35.0f);
  EXPECT_EQ(Find(named, "Close")->MinAltitude, -20.0f);
  EXPECT_EQ(Find(named, "Wide")->FieldOfView, 70.0f);
  EXPECT_EQ(Find(named, "Wide")->MinAltitude, -60.0f) << "each entry starts from the defaults";

  const std::string text = TextOf(named);
  EXPECT_EQ(text.front(), '[');
  EXPECT_NE(text.find("CameraSettings"), std::string::npos);
  // The written list is read again and written once more. Equal texts mean that neither names nor
  // settings are lost, whatever order the table writes them in.
  const NamedCameraSettings again = ReadNamed(text);
  EXPECT_EQ(TextOf(again), text);
  EXPECT_EQ(Find(again, "Close")->MinAltitude, -20.0f);
  // Neither the repeated key nor the round trip may log anything. The streamed front() is
  // evaluated only when the check fails, so it is not called on an empty list.
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST(NamedCameraSettings, AMissingListOpenerIsReportedAndReadsNothing) {
  LogCapture log;
  // Without the opening bracket the reader gives up at the first token, so the table stays empty
  // even though a complete settings object follows.
  const NamedCameraSettings named = ReadNamed("Close CameraSettings { FieldOfView = 30; }");
  EXPECT_EQ(named.table.Count(), 0u);
  EXPECT_EQ(log.CountContaining("expected token '[', got something else"), 1);
}

TEST(NamedCameraSettings, AnEntryWithoutANameIsDroppedAndNeverWritten) {
  LogCapture log;
  // The comma right after the bracket leaves the first name empty. Its settings still have to be
  // read past, or the reader would not find "Kept" in the right place.
  const NamedCameraSettings named = ReadNamed("[,CameraSettings{FieldOfView=30;},Kept,CameraSettings{FieldOfView=40;}]");
  EXPECT_EQ(log.CountContaining("camera settings without a name"), 1);
  EXPECT_EQ(named.table.Count(), 1u);
  ASSERT_NE(Find(named, "Kept"), nullptr);

  NamedCameraSettings unnamed;
  // Puts an empty name into the table directly, which the reader would have refused. The writer
  // skips it, so the text equals that of an empty table.
  unnamed.table.Set(Name(), CameraSettings());
  EXPECT_EQ(TextOf(unnamed), TextOf(NamedCameraSettings()));
}

TEST(NamedCameraSettings, CopiesCountTheirTargetEntities) {
  Entity* entity = new Entity();
  // The probe keeps a reference of its own, so the handle stays in use and its count can still be
  // read after the inner block has ended.
  EntityRef probe = EntityRef::FromEntity(entity);
  const s32 handle = probe.GetHandle();
  // Taken after the probe was made, so that the probe's own reference is part of the base and the
  // checks below see just the added ones.
  const s32 before = EntityHandleTable::Get().GetCount(handle);
  {
    NamedCameraSettings named;
    CameraSettings settings;
    settings.TargetEntities[kTARGET_Primary].Assign(entity);
    named.table.Set(Name::Intern("Follow"), settings);
    NamedCameraSettings copy(named);
    EXPECT_EQ(copy.table.Capacity(), named.table.Capacity());
    EXPECT_EQ(copy.table.Find(Name::Intern("Follow"))->TargetEntities[kTARGET_Primary].Get(), entity);
    // Three holders exist at this point: the local settings, the entry in `named` and the entry in
    // `copy`. Leaving the block must give back all three, or the count would not return to the
    // base.
    EXPECT_EQ(EntityHandleTable::Get().GetCount(handle), before + 3) << "settings, table entry and copy";
  }
  EXPECT_EQ(EntityHandleTable::Get().GetCount(handle), before);
  // The last reference is given up before the entity it names is deleted.
  probe.Release();
  delete entity;
}

TEST(CameraVolume, ABareVolumeIsAnActiveUnitBarrierAndItsTypeReadsByName) {
  RegisterCameraVolumeTypes();
  CoCameraVolume volume;
  // Half extents of 0.5 make a box with sides of length 1. The transform is checked at one
  // diagonal element and one element of its last row.
  EXPECT_EQ(volume.OBB.halfExtents.x, 0.5f);
  EXPECT_EQ(volume.OBB.halfExtents.z, 0.5f);
  EXPECT_EQ(volume.OBB.transform.m[0][0], 1.0f);
  EXPECT_EQ(volume.OBB.transform.m[3][1], 0.0f);
  EXPECT_TRUE(volume.Active);
  EXPECT_EQ(volume.VolumeType, kCVT_TargetBarrier);

  Attribute* type = FindAttribute(Name::Intern("VolumeType"), *CoCameraVolume::GetAttributes());
  ASSERT_NE(type, nullptr);
  // Set to another value first; otherwise the default, which is the same kCVT_TargetBarrier, would
  // pass even if nothing were read.
  volume.VolumeType = CameraVolumeType(5);
  // 18 is the length of the name without the terminating zero.
  TextInputDataStream in("kCVT_TargetBarrier", 18);
  // Attributes address their members from AttributeBase(), so reading and writing must both be
  // given that pointer.
  type->ReadMember(volume.AttributeBase(), in);
  EXPECT_EQ(volume.VolumeType, kCVT_TargetBarrier);
  TextOutputDataStream out;
  type->WriteValue(volume.AttributeBase(), out);
  const String& text = out.CopyText();
  // Searches for the name instead of comparing the whole text, so anything the writer puts around
  // it does not matter.
  EXPECT_NE(std::string(text.CStr(), text.Length()).find("kCVT_TargetBarrier"), std::string::npos);
}

}  // namespace
