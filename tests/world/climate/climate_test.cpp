// Climates as attribute text and in compiled form: times, the per-type
// arrays in their list and keyed forms, variation lists, and loading a
// climate whose weathers are real resources.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/object_text.h"
#include "resource/names/rs_file.h"
#include "resource/types/prototype_resource.h"
#include "tests/support/compile_refusal.h"
#include "tests/support/log_capture.h"
#include "tests/world/world_load_support.h"
#include "world/climate/climate.h"

namespace {

// The text is copied out together with its length, so the result stays usable after the local
// stream is destroyed.
std::string ClimateTextOf(const Climate& climate) {
  TextOutputDataStream stream;
  WriteClimateText(&climate, stream);
  const String& text = stream.CopyText();
  return std::string(text.CStr(), text.Length());
}

// A climate read from `text`; the caller frees it with FreeClimateRecord.
Climate* ReadClimateRecord(const std::string& text) {
  // Starts as null, so a text that holds no climate comes back as null; callers assert on the
  // result before using it.
  void* read = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  ReadClimateText(&read, in);
  return static_cast<Climate*>(read);
}

// Accepts null. The record is released by an explicit destructor call followed by MemFree, because
// plain delete would pair with operator new rather than with MemFree. The destructor must come
// first, while the period list inside is still intact.
void FreeClimateRecord(Climate* climate) {
  if (climate == nullptr) return;
  climate->~Climate();
  MemFree(climate);
}

// One period's attributes read into a fresh period.
TimePeriod ReadClimatePeriod(const std::string& attributes) {
  // The type is registered before its attribute table is used below. Most tests here register
  // again in the same process, so repeated calls have to be harmless.
  RegisterClimateType();
  TimePeriod period;
  // Callers pass the bare attributes; the block is built around them, so StartTime="6:30:0.5"; is
  // read as TimePeriod{StartTime="6:30:0.5";}.
  const std::string text = "TimePeriod{" + attributes + "}";
  TextInputDataStream in(text.c_str(), text.size());
  ReadAttributeBlock(in, &period, *TimePeriod::GetAttributes());
  return period;
}

// Reads in binary mode so that no line ending is changed. A file that can't be opened gives an
// empty string, which callers have to test for themselves.
std::string ClimateSampleBytes(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// Copies with memcpy because compiled values are packed without alignment, for example a u32 at
// offset 1 behind a flag byte. There is no bounds check: at plus the size of T must lie within the
// record.
template <class T>
T ClimateBytesAt(const CompiledAttributes& record, u32 at) {
  T value{};
  std::memcpy(&value, record.Bytes.Data() + at, sizeof value);
  return value;
}

}  // namespace

TEST(ClimateText, TimesReadAsWrittenAndNormalise) {
  struct Case {
    const char* text;
    u32 hours, minutes;
    f32 seconds;
  };
  // Overflow carries upwards from the seconds. In 25:70:61, 61 seconds leave 1 and carry a minute,
  // 71 minutes leave 11 and carry an hour, and 26 hours wrap to 2, giving 2:11:1.
  const Case cases[] = {
      {"6:30:0.5", 6, 30, 0.5f},
      {"25:70:61", 2, 11, 1.0f},
      {"22:00:0", 22, 0, 0.0f},
      {"4:0:0", 4, 0, 0.0f},
  };
  for (const Case& c : cases) {
    const TimePeriod period = ReadClimatePeriod(std::string("StartTime=\"") + c.text + "\";");
    EXPECT_EQ(period.startTime.hours, c.hours) << c.text;
    EXPECT_EQ(period.startTime.minutes, c.minutes) << c.text;
    EXPECT_FLOAT_EQ(period.startTime.seconds, c.seconds) << c.text;
  }
}

TEST(ClimateText, PositionalArraysFillFromTypeZeroAndSurplusValuesLandInTheLast) {
  // Nine chances meet seven types. Slots 0 to 5 take 0.1 to 0.6, then 0.7, 0.8 and 0.9 are written
  // to slot 6 in turn, so the last one stays.
  const TimePeriod period = ReadClimatePeriod("WeatherChances=[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9];PossibleWeather=[@,@];");
  EXPECT_FLOAT_EQ(period.weatherChances[0], 0.1f);
  EXPECT_FLOAT_EQ(period.weatherChances[5], 0.6f);
  EXPECT_FLOAT_EQ(period.weatherChances[6], 0.9f);
  // -16 is the handle of an empty reference. The two slots read from a bare @ and the five the
  // text never mentions must look the same.
  for (const RsRef<Weather>& weather : period.possibleWeather) EXPECT_EQ(weather.Handle(), -16);

  const TimePeriod empty = ReadClimatePeriod("WeatherChances=[];");
  for (f32 chance : empty.weatherChances) EXPECT_EQ(chance, 0.0f);
}

TEST(ClimateText, KeyedArraysSetTheNamedTypeAndRejectInvalidNames) {
  // Has to exist before the read, since the message counted at the end is logged while parsing.
  LogCapture log;
  const TimePeriod period =
      ReadClimatePeriod("WeatherChances={kWEATHER_Rain=0.25;kWEATHER_Invalid=0.5;kWEATHER_Vortex=0.75;};");
  // Rain is type 1 and Vortex type 6. The 0.5 given for the invalid name must not land in any
  // slot, and reading has to go on after it for Vortex to be set.
  const f32 expected[kNumWeatherTypes] = {0, 0.25f, 0, 0, 0, 0, 0.75f};
  for (u32 i = 0; i < kNumWeatherTypes; ++i) EXPECT_EQ(period.weatherChances[i], expected[i]) << i;
  EXPECT_EQ(log.CountContaining("invalid enum value (kWEATHER_Invalid = -1, limit 7)"), 1);
}

TEST(ClimateText, WritesEveryTypePositionallyAndReadsItsOwnTextBack) {
  RegisterClimateType();
  Climate climate;
  TimePeriod night;
  night.startTime = TimeOfDay::Set(0, 22, 0);
  // Set takes minutes, then hours, then seconds, so this is 4:30:0.5, as the checks after reading
  // back confirm.
  night.endTime = TimeOfDay::Set(30, 4, 0.5f);
  night.weatherChances[kWEATHER_Snow] = 0.5f;
  night.possibleWeatherVariations[kWEATHER_Rain].PushBack(WeatherVariation{RsRef<Weather>(), 2.5f});
  climate.timesOfDay.PushBack(night);
  climate.timesOfDay.PushBack(TimePeriod());

  const std::string text = ClimateTextOf(climate);
  EXPECT_EQ(text.rfind("Climate{", 0), 0u) << text;
  // Snow is type 3, hence the fourth value; types without a chance are still written as 0 to keep
  // the positions right.
  EXPECT_NE(text.find("WeatherChances=[0,0,0,0.5,0,0,0]"), std::string::npos) << text;
  // The writer leaves out the quotes used by the hand-written texts, so the reader has to accept
  // both forms.
  EXPECT_NE(text.find("StartTime=22:0:0.000000;"), std::string::npos) << text;
  EXPECT_NE(text.find("PossibleWeather=[@,@,@,@,@,@,@]"), std::string::npos) << text;

  Climate* back = ReadClimateRecord(text);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->timesOfDay.Count(), 2u);
  const TimePeriod& first = back->timesOfDay[0];
  EXPECT_EQ(first.endTime.hours, 4u);
  EXPECT_EQ(first.endTime.minutes, 30u);
  EXPECT_FLOAT_EQ(first.endTime.seconds, 0.5f);
  EXPECT_EQ(first.weatherChances[kWEATHER_Snow], 0.5f);
  ASSERT_EQ(first.possibleWeatherVariations[kWEATHER_Rain].Count(), 1u);
  EXPECT_EQ(first.possibleWeatherVariations[kWEATHER_Rain][0].b, 2.5f);
  // Lists filled by the reader must carry the gameplay memory tag too, not just hold the right
  // values.
  EXPECT_EQ(first.possibleWeatherVariations[kWEATHER_Rain].Tag(), u32(kMEMTAG_Gameplay));
  // Writing the copy again compares everything that is written, including the second, default
  // period that has no checks of its own.
  EXPECT_EQ(ClimateTextOf(*back), text);
  FreeClimateRecord(back);
}

TEST(ClimateText, AMissingValueIsNoClimate) {
  RegisterClimateType();
  TextOutputDataStream out;
  WriteClimateText(nullptr, out);
  EXPECT_STREQ(out.CopyText().CStr(), ";");
  void* read = nullptr;
  TextInputDataStream in(";", 1);
  ReadClimateText(&read, in);
  EXPECT_EQ(read, nullptr);
}

TEST(ClimateCompiled, ArraysCarryAFormFlagAndTimesThreeWords) {
  RegisterClimateType();
  const std::string text =
      "TimePeriod{WeatherChances={kWEATHER_Snow=0.5;};PossibleWeatherVariations=[[<@,2>]];StartTime=\"6:30:0.5\";}";
  TextInputDataStream in(text.c_str(), text.size());
  CompiledAttributes record;
  ASSERT_TRUE(record.Compile(in, TypeIdentityOf<TimePeriod>(), nullptr));

  // Walks the record by hand. Only the three attributes given are stored, back to back, without
  // names or padding.
  u32 at = 0;
  // Keyed: flag 1, one entry, type 3 and its value.
  EXPECT_EQ(record.Bytes[at], 1);
  EXPECT_EQ(ClimateBytesAt<u32>(record, at + 1), 1u);
  EXPECT_EQ(ClimateBytesAt<u32>(record, at + 5), 3u);
  EXPECT_EQ(ClimateBytesAt<f32>(record, at + 9), 0.5f);
  // One flag byte, a four-byte count, a four-byte type and a four-byte value make 13.
  at += 13;
  // Positional: flag 0, one list of one (handle, weight) pair.
  EXPECT_EQ(record.Bytes[at], 0);
  EXPECT_EQ(ClimateBytesAt<u32>(record, at + 1), 1u);
  EXPECT_EQ(ClimateBytesAt<u32>(record, at + 5), 1u);
  EXPECT_EQ(ClimateBytesAt<s32>(record, at + 9), -16);
  EXPECT_EQ(ClimateBytesAt<f32>(record, at + 13), 2.0f);
  // One flag byte, the number of lists, the number of pairs in the first list, then a handle and a
  // weight: 1 + 4 * 4 = 17.
  at += 17;
  EXPECT_EQ(ClimateBytesAt<u32>(record, at), 6u);
  EXPECT_EQ(ClimateBytesAt<u32>(record, at + 4), 30u);
  EXPECT_EQ(ClimateBytesAt<f32>(record, at + 8), 0.5f);
  // 13 + 17 + 12 = 42 bytes; anything more would mean that attributes absent from the text were
  // stored as well.
  EXPECT_EQ(record.Bytes.Count(), at + 12);

  TimePeriod applied;
  ASSERT_TRUE(record.Apply(&applied, nullptr));
  EXPECT_EQ(applied.weatherChances[kWEATHER_Snow], 0.5f);
  // The positional form had a single list, so it belongs to type 0.
  ASSERT_EQ(applied.possibleWeatherVariations[0].Count(), 1u);
  EXPECT_EQ(applied.possibleWeatherVariations[0][0].b, 2.0f);
  EXPECT_EQ(applied.startTime.minutes, 30u);
}

TEST(ClimateCompiled, BadArrayFormsFailWithTheirMessages) {
  RegisterClimateType();
  // An invalid key refuses the whole record here, whereas reading the same kind of text directly
  // logs the message and carries on.
  ExpectCompileRefused<TimePeriod>({
      {"TimePeriod{WeatherChances=0.5;}", "expected token '[', got something else"},
      {"TimePeriod{PossibleWeather={kWEATHER_Invalid=@;};}", "invalid enum value (kWEATHER_Invalid = -1, limit 7)"},
  });
}

TEST(ClimateResource, TypeIsRegisteredWithItsNamesSizeAndCategory) {
  RegisterClimateType();
  const RsTypeDescriptor* type = Rs_DescriptorRegistry::FindByName("Climate");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type, RsTypeOf<Climate>::Descriptor());
  EXPECT_STREQ(type->Extensions, "Climt");
  EXPECT_STREQ(type->Description, "Describes the atmospherics and weather across different times of day");
  // Pins the size of Climate, so a change to its layout that alters the size has to be matched
  // here.
  EXPECT_EQ(type->ObjectSize, 12u);
  EXPECT_EQ(type->CategoryMask, 0x2u);
  EXPECT_EQ(type->Flags, 0u);
  // An empty or null name gives the empty reference, and fetching a climate through such a
  // reference gives null instead of failing.
  EXPECT_EQ(GetClimateRef("").Handle(), -16);
  EXPECT_EQ(GetClimateRef(nullptr).Handle(), -16);
  EXPECT_EQ(GetClimate(RsRef<Climate>()), nullptr);
}

namespace {

// Writes resource files into the test's folder and registers each one under its name, so that
// climates and weathers go through the real name lookup and loading. Teardown undoes the setup in
// reverse: the prototype hooks go before the base fixture does.
class ClimateFilesTest : public WorldFileLoadTest {
protected:
  void SetUp() override {
    WorldFileLoadTest::SetUp();
    RegisterClimateType();
    InstallPrototypeResourceHooks();
  }
  void TearDown() override {
    RemovePrototypeResourceHooks();
    WorldFileLoadTest::TearDown();
  }
  // The stored form is a four-byte length in the machine's byte order, then the text with its "1 "
  // prefix, which the length includes. Weather{SunDeclination=12;} has 27 characters, so the count
  // is 29 and the file 33 bytes.
  static std::string StoredClimateText(const std::string& body) {
    const std::string text = "1 " + body;
    const u32 count = u32(text.size());
    return std::string(reinterpret_cast<const char*>(&count), 4) + text;
  }
  // The file is written before it is registered. The handle is built from the first row shifted
  // left by four with the low bit set, so row 3 gives 49. Failure returns -16, the empty handle,
  // which callers compare against.
  s32 MountClimateFile(const std::string& name, const RsTypeDescriptor* type, const std::string& body) {
    PutFile(name, StoredClimateText(body));
    RsFile* file = CreateIndieFile(name.c_str(), type);
    return file != nullptr ? s32((file->GetFirstRow() << 4) | 1u) : -16;
  }
};

}  // namespace

TEST_F(ClimateFilesTest, AClimateLoadsWithItsWeathersResolvedAndUnknownOnesInvalid) {
  // Mounted before the climate, whose text refers to it as @Sunny, the file name without its
  // extension.
  const s32 sunny = MountClimateFile("Sunny.Wethr", RsTypeOf<Weather>::Descriptor(), "Weather{SunDeclination=12;}");
  ASSERT_NE(sunny, -16);
  const s32 handle = MountClimateFile(
      "Day.Climt", RsTypeOf<Climate>::Descriptor(),
      "Climate{TimesOfDay=[TimePeriod{PossibleWeather=[@Sunny,@Nowhere];WeatherChances=[1];"
      "PossibleWeatherVariations={kWEATHER_Rain=[<@Sunny,0.5>,<@Nowhere,1>];};"
      "StartTime=\"6:0:0\";EndTime=\"18:0:0\";}];}");
  ASSERT_NE(handle, -16);
  // Looking the climate up by name must give the same handle as the one computed from its row.
  EXPECT_EQ(GetClimateRef("Day").Handle(), handle);

  const Climate* climate = GetClimate(RsRef<Climate>(handle));
  ASSERT_NE(climate, nullptr);
  ASSERT_EQ(climate->timesOfDay.Count(), 1u);
  const TimePeriod& day = climate->timesOfDay[0];
  EXPECT_EQ(day.possibleWeather[0].Handle(), sunny);
  // A name that can't be resolved ends up like slot 2, which the list never reached; the climate
  // still loads.
  EXPECT_EQ(day.possibleWeather[1].Handle(), -16);
  EXPECT_EQ(day.possibleWeather[2].Handle(), -16);
  // The variation with the unknown weather keeps its place and only its handle is empty, so code
  // that picks from this list can meet an empty reference.
  ASSERT_EQ(day.possibleWeatherVariations[kWEATHER_Rain].Count(), 2u);
  EXPECT_EQ(day.possibleWeatherVariations[kWEATHER_Rain][0].a.Handle(), sunny);
  EXPECT_EQ(day.possibleWeatherVariations[kWEATHER_Rain][1].a.Handle(), -16);
  EXPECT_EQ(day.endTime.hours, 18u);

  const Weather* weather = GetWeather(day.possibleWeather[0]);
  ASSERT_NE(weather, nullptr);
  EXPECT_EQ(weather->SunDeclination, 12.0f);
  // The file sets only SunDeclination, so this value is the one a weather has by default.
  EXPECT_EQ(weather->SunRotation, -90.0f);
}

TEST_F(ClimateFilesTest, TheSampleLevelsClimateChangesPeriodAFewMinutesAfterTen) {
  const std::string folder = std::string(KW_DATA_FOLDER) + "/Worlds/LV_Suburbs/";
  const std::string names[] = {"Morning", "Day", "Rain", "Night"};
  // Parent folders are made before the folders inside them.
  MakeFolder("Worlds");
  MakeFolder("Worlds/LV_Suburbs");
  MakeFolder("Worlds/LV_Suburbs/Weather");
  s32 handles[4];
  // The weathers are mounted before the climate that refers to them. Their handles keep the order
  // of names, which the checks below index: 0 Morning, 1 Day, 2 Rain, 3 Night.
  for (int i = 0; i < 4; ++i) {
    const std::string bytes = ClimateSampleBytes(folder + "Weather/" + names[i] + ".Wethr");
    ASSERT_FALSE(bytes.empty()) << names[i];
    handles[i] = MountClimateFile("Worlds/LV_Suburbs/Weather/" + names[i] + ".Wethr", RsTypeOf<Weather>::Descriptor(),
                                  bytes);
  }
  const s32 handle = MountClimateFile("Worlds/LV_Suburbs/Suburbs.Climt", RsTypeOf<Climate>::Descriptor(),
                                      ClimateSampleBytes(folder + "Suburbs.Climt"));
  const Climate* climate = GetClimate(RsRef<Climate>(handle));
  ASSERT_NE(climate, nullptr);
  ASSERT_EQ(climate->timesOfDay.Count(), 3u);
  const TimePeriod& morning = climate->timesOfDay[0];
  const TimePeriod& day = climate->timesOfDay[1];
  const TimePeriod& night = climate->timesOfDay[2];
  EXPECT_EQ(morning.endTime.hours, 10u);
  EXPECT_EQ(morning.endTime.minutes, 0u);
  EXPECT_EQ(day.startTime.hours, 10u);
  // The day starts between 10:01 and 10:09 although the morning ends at 10:00, so neighbouring
  // periods need not touch.
  EXPECT_GT(day.startTime.minutes, 0u);
  EXPECT_LT(day.startTime.minutes, 10u);
  EXPECT_GT(night.startTime.hours, night.endTime.hours);  // across midnight
  EXPECT_EQ(morning.possibleWeather[kWEATHER_Default].Handle(), handles[0]);
  EXPECT_EQ(day.possibleWeather[kWEATHER_Default].Handle(), handles[1]);
  EXPECT_EQ(day.possibleWeather[kWEATHER_Rain].Handle(), handles[2]);
  EXPECT_EQ(night.possibleWeather[kWEATHER_Default].Handle(), handles[3]);
  EXPECT_EQ(night.weatherChances[kWEATHER_Default], 1.0f);
  const Weather* rain = GetWeather(day.possibleWeather[kWEATHER_Rain]);
  ASSERT_NE(rain, nullptr);
  ASSERT_EQ(rain->Tags.Count(), 1u);
  EXPECT_STREQ(rain->Tags[0].Text(), "Rain");
  EXPECT_LT(rain->Perf.FarZPlane, GetWeather(day.possibleWeather[kWEATHER_Default])->Perf.FarZPlane);
}
