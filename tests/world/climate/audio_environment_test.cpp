// Audio environments as attribute text: the defaults of a new record, the
// weather-indexed backgrounds in their list and keyed forms, the null
// value, reading into a record that is already there, and loading the
// sample level's environment with its music set through the resource
// system.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/music_set.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/any.h"
#include "object/reflection/attribute.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/container_kinds.h"
#include "object/values/compound_value_kinds.h"
#include "resource/types/prototype_resource.h"
#include "tests/support/compile_refusal.h"
#include "tests/support/log_capture.h"
#include "tests/world/world_load_support.h"
#include "world/climate/audio_environment.h"

namespace {

// A null environment is accepted and gives the null token. The characters are copied out by length
// into a std::string, so the result does not depend on the local stream.
std::string AudioEnvTextOf(const AudioEnvironment* environment) {
  TextOutputDataStream stream;
  WriteAudioEnvironmentText(environment, stream);
  const String& text = stream.CopyText();
  return std::string(text.CStr(), text.Length());
}

// A record read from `text` into an empty place; free it with
// FreeAudioEnvRecord.
AudioEnvironment* ReadAudioEnvRecord(const std::string& text) {
  RegisterAudioEnvironmentType();
  // Starting from a null place makes the reader create the record itself. A place that already
  // points at a record is filled instead, as the held-record test shows.
  void* read = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  ReadAudioEnvironmentText(&read, in);
  return static_cast<AudioEnvironment*>(read);
}

// The reader creates the record in raw memory, so it is destroyed by hand and then released with
// MemFree. Do not pass a record that lives on the stack. Null is accepted, so a failed read needs
// no check before this call.
void FreeAudioEnvRecord(AudioEnvironment* environment) {
  if (environment == nullptr) return;
  environment->~AudioEnvironment();
  MemFree(environment);
}

// An unset cue gives "" rather than a null pointer, so the tables of expected names can use "" for
// an empty slot and compare with EXPECT_STREQ.
const char* AudioEnvCueText(const SoundCue& cue) { return cue.Name.IsEmpty() ? "" : cue.Name.Text(); }

// Sets the name alone; the other fields keep what the SoundCue constructor gave them.
SoundCue AudioEnvCue(const char* name) {
  SoundCue cue;
  cue.Name = Name::Intern(name);
  return cue;
}

// The attribute list is asked for after registration, and callers check the result for null before
// using it.
const Attribute* AudioEnvBackgroundsAttribute() {
  RegisterAudioEnvironmentType();
  return FindAttribute(Name::Intern("Backgrounds"), *AudioEnvironment::GetAttributes());
}

// An untouched cue has three marks: no name, event id -1 and DirectSound 0. `where` tells which
// text or object failed, since the callers run this in loops.
void ExpectEmptyAudioEnvCue(const SoundCue& cue, const char* where) {
  EXPECT_TRUE(cue.Name.IsEmpty()) << where;
  EXPECT_EQ(cue.EventId, -1) << where;
  EXPECT_EQ(cue.DirectSound, 0) << where;
}

}  // namespace

TEST(AudioEnvironmentResource, TypesAreRegisteredWithTheirNamesAndCategory) {
  RegisterAudioEnvironmentType();
  const RsTypeDescriptor* type = Rs_DescriptorRegistry::FindByName("AudioEnvironment");
  ASSERT_NE(type, nullptr);
  // The lookup by name and the lookup by C++ type must reach the same descriptor object, not two
  // equal ones.
  EXPECT_EQ(type, RsTypeOf<AudioEnvironment>::Descriptor());
  EXPECT_STREQ(type->Extensions, "AEnv");
  EXPECT_STREQ(type->Description, "Data that describes an audio environment.");
  EXPECT_EQ(type->CategoryMask, 0x10u);
  EXPECT_EQ(type->Flags, 0u);
  EXPECT_EQ(type->Kind, u32(kRSK_Text));
  // -16 is the handle of no resource. In the form MountAudioEnvFile builds, (row << 4) | 1, it
  // equals row -1 shifted by four with the low bit clear, so it cannot equal the handle of a real
  // row.
  EXPECT_EQ(GetAudioEnvironmentRef("").Handle(), -16);
  EXPECT_EQ(GetAudioEnvironmentRef(nullptr).Handle(), -16);
  EXPECT_EQ(GetAudioEnvironment(RsRef<AudioEnvironment>()), nullptr);

  // The music set it names is a resource type of its own.
  const RsTypeDescriptor* music = Rs_DescriptorRegistry::FindByName("MusicSet");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music, RsTypeOf<MusicSet>::Descriptor());
  EXPECT_STREQ(music->Extensions, "Music");
  EXPECT_STREQ(music->Description, "Describes a set of musical pieces.");
  EXPECT_EQ(music->CategoryMask, 0x10u);
}

TEST(AudioEnvironmentText, ARecordReadWithoutThoseAttributesHoldsTheDefaults) {
  // Whatever the text names, the rest keeps the construction defaults.
  const char* texts[] = {"AudioEnvironment{}", "AudioEnvironment{PersistantBackground=street_hum;}",
                         "AudioEnvironment{Unknown=5;}"};
  // The three texts cover an empty body, a body naming a different attribute, and one naming an
  // attribute the type does not have. The last must still produce a record instead of failing the
  // read.
  for (const char* text : texts) {
    AudioEnvironment* environment = ReadAudioEnvRecord(text);
    ASSERT_NE(environment, nullptr) << text;
    for (u32 i = 0; i < kNumWeatherTypes; ++i) ExpectEmptyAudioEnvCue(environment->Backgrounds[i], text);
    EXPECT_TRUE(environment->ReverbPreset.IsEmpty()) << text;
    EXPECT_EQ(environment->SoundGroups.Count(), 0u) << text;
    // Zero capacity and a null data pointer show that an unset array has allocated nothing, while
    // its memory tag is already in place for later growth.
    EXPECT_EQ(environment->SoundGroups.Capacity(), 0u) << text;
    EXPECT_EQ(environment->SoundGroups.Data(), nullptr) << text;
    EXPECT_EQ(environment->SoundGroups.Tag(), u32(kMEMTAG_Container)) << text;
    EXPECT_EQ(environment->AmbientMusic.Handle(), -16) << text;
    FreeAudioEnvRecord(environment);
  }
  AudioEnvironment* named = ReadAudioEnvRecord("AudioEnvironment{PersistantBackground=street_hum;}");
  ASSERT_NE(named, nullptr);
  EXPECT_STREQ(AudioEnvCueText(named->PersistantBackground), "street_hum");
  // Reading a cue fills in its name and leaves the event id at -1; the name is not looked up as an
  // event here.
  EXPECT_EQ(named->PersistantBackground.EventId, -1);
  FreeAudioEnvRecord(named);

  // The same defaults must come from plain construction, without the text reader taking part.
  AudioEnvironment made;
  ExpectEmptyAudioEnvCue(made.PersistantBackground, "constructed");
  EXPECT_EQ(made.AmbientMusic.Handle(), -16);
}

TEST(AudioEnvironmentText, ListedBackgroundsFillSlotsInOrderAndSurplusOnesLandInTheLast) {
  AudioEnvironment* environment =
      ReadAudioEnvRecord("AudioEnvironment{Backgrounds=[c1,c2,c3,c4,c5,c6,c7,c8,c9];}");
  ASSERT_NE(environment, nullptr);
  // Nine names meet seven slots: c1 to c6 fill slots 0 to 5, then c7, c8 and c9 all go to slot 6,
  // where the last one written stays.
  const char* expected[kNumWeatherTypes] = {"c1", "c2", "c3", "c4", "c5", "c6", "c9"};
  for (u32 i = 0; i < kNumWeatherTypes; ++i) EXPECT_STREQ(AudioEnvCueText(environment->Backgrounds[i]), expected[i]);

  // A shorter list read into the same record leaves the later slots alone.
  void* place = environment;
  TextInputDataStream in("AudioEnvironment{Backgrounds=[n1,n2];}");
  ReadAudioEnvironmentText(&place, in);
  // The second read reuses the record, so both pointers name one object and it is freed once. Only
  // slots 0 and 1 change; slot 2 still holds c3 and slot 6 still holds c9.
  EXPECT_EQ(place, environment);
  EXPECT_STREQ(AudioEnvCueText(environment->Backgrounds[1]), "n2");
  EXPECT_STREQ(AudioEnvCueText(environment->Backgrounds[2]), "c3");
  EXPECT_STREQ(AudioEnvCueText(environment->Backgrounds[6]), "c9");
  FreeAudioEnvRecord(environment);
}

TEST(AudioEnvironmentText, KeyedBackgroundsFillTheNamedSlotAndReportNamesOfNoSlot) {
  // The capture has to exist before the read, because the bad key is reported while the text is
  // being parsed.
  LogCapture log;
  AudioEnvironment* environment = ReadAudioEnvRecord(
      "AudioEnvironment{Backgrounds={kWEATHER_Vortex=swirl;kWEATHER_Invalid=lost;kWEATHER_Sunny=gone;"
      "kWEATHER_Rain=drops;};ReverbPreset=hall;}");
  ASSERT_NE(environment, nullptr);
  // Keys may come in any order: Vortex is slot 6 and Rain slot 1. The values of the two bad keys,
  // "lost" and "gone", must not turn up in any slot.
  const char* expected[kNumWeatherTypes] = {"", "drops", "", "", "", "", "swirl"};
  for (u32 i = 0; i < kNumWeatherTypes; ++i) EXPECT_STREQ(AudioEnvCueText(environment->Backgrounds[i]), expected[i]);
  // Reading goes on after the bad entries.
  EXPECT_STREQ(environment->ReverbPreset.Text(), "hall");
  // kWEATHER_Invalid is a known enum name, so the message can show its value, -1, which lies
  // outside the slots 0 to 6.
  EXPECT_EQ(log.CountContaining("invalid enum value (kWEATHER_Invalid = -1, limit 7)"), 1);
  FreeAudioEnvRecord(environment);
}

TEST(AudioEnvironmentText, CompiledBackgroundsRefuseAValueThatIsNoListOrAKeyOfNoSlot) {
  RegisterAudioEnvironmentType();
  // Compiling is stricter than reading text: the kWEATHER_Invalid key that the text reader reports
  // and passes over makes the compile fail here. Each pair holds the source text and the message
  // expected for it.
  ExpectCompileRefused<AudioEnvironment>({
      {"AudioEnvironment{Backgrounds=rain;}", "expected token '[', got something else"},
      {"AudioEnvironment{Backgrounds={kWEATHER_Invalid=rain;};}", "invalid enum value (kWEATHER_Invalid = -1, limit 7)"},
  });
}

TEST(AudioEnvironmentText, BackgroundsAsAnyAreSevenCuesAndSurplusOnesSetTheLast) {
  const Attribute* attribute = AudioEnvBackgroundsAttribute();
  ASSERT_NE(attribute, nullptr);
  AudioEnvironment environment;
  environment.Backgrounds[kWEATHER_Snow] = AudioEnvCue("flakes");
  Any value;
  attribute->ToAny(value, &environment);
  // GetExact asks for precisely this array type, so the test fixes the type that the Any carries
  // as well as its contents.
  const Array<SoundCue>* cues = value.GetExact<Array<SoundCue>>();
  ASSERT_NE(cues, nullptr);
  // Every slot is copied, empty ones included, so an index into the array is still a weather type.
  ASSERT_EQ(cues->Count(), kNumWeatherTypes);
  EXPECT_STREQ(AudioEnvCueText((*cues)[kWEATHER_Snow]), "flakes");

  Array<SoundCue> nine(kMEMTAG_Container);
  const char* names[] = {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"};
  for (const char* name : names) nine.PushBack(AudioEnvCue(name));
  // Surplus cues are not an error: FromAny reports success and follows the list rule of the text
  // form. a1 to a6 go to slots 0 to 5, and a9 replaces a7 and a8 in slot 6.
  ASSERT_TRUE(attribute->FromAny(&environment, Any::From<Array<SoundCue>>(nine)));
  EXPECT_STREQ(AudioEnvCueText(environment.Backgrounds[0]), "a1");
  EXPECT_STREQ(AudioEnvCueText(environment.Backgrounds[5]), "a6");
  EXPECT_STREQ(AudioEnvCueText(environment.Backgrounds[6]), "a9");

  // Written from the Any as from the record: the list of seven names.
  TextOutputDataStream out;
  Any again;
  // The second Any is taken from the changed record, so it has seven cues again and the written
  // list goes from a6 straight to a9.
  attribute->ToAny(again, &environment);
  attribute->WriteAny(again, out);
  EXPECT_STREQ(out.CopyText().CStr(), "[a1,a2,a3,a4,a5,a6,a9]");
}

TEST(AudioEnvironmentText, NoRecordIsWrittenAsTheNullTokenAndReadsBackAsNone) {
  RegisterAudioEnvironmentType();
  const std::string text = AudioEnvTextOf(nullptr);
  EXPECT_EQ(text, ";");
  // The place starts null and must stay null, which shows that the null token creates no record,
  // unlike "AudioEnvironment{}".
  void* place = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  ReadAudioEnvironmentText(&place, in);
  EXPECT_EQ(place, nullptr);
}

TEST(AudioEnvironmentText, ReadingIntoAHeldRecordFillsThatRecord) {
  RegisterAudioEnvironmentType();
  AudioEnvironment held;
  held.ReverbPreset = Name::Intern("cave");
  held.Backgrounds[kWEATHER_Snow] = AudioEnvCue("flakes");
  // The record is on the stack and the reader fills it in place, so it must not go to
  // FreeAudioEnvRecord.
  void* place = &held;
  TextInputDataStream in("AudioEnvironment{PersistantBackground=wind;SoundGroups=[one,two];}");
  ReadAudioEnvironmentText(&place, in);
  EXPECT_EQ(place, &held);
  EXPECT_STREQ(AudioEnvCueText(held.PersistantBackground), "wind");
  ASSERT_EQ(held.SoundGroups.Count(), 2u);
  EXPECT_STREQ(held.SoundGroups[1].Text(), "two");
  // Attributes the text does not name keep their earlier values. They are not put back to the
  // defaults, so reading over a record merges into it.
  EXPECT_STREQ(held.ReverbPreset.Text(), "cave");
  EXPECT_STREQ(AudioEnvCueText(held.Backgrounds[kWEATHER_Snow]), "flakes");
}

namespace {

class AudioEnvironmentFilesTest : public WorldFileLoadTest {
protected:
  void SetUp() override {
    WorldFileLoadTest::SetUp();
    RegisterAudioEnvironmentType();
    // The hooks go in after the base fixture is up and come out before it is torn down, so they
    // are installed only while the base set-up stands.
    InstallPrototypeResourceHooks();
  }
  void TearDown() override {
    RemovePrototypeResourceHooks();
    WorldFileLoadTest::TearDown();
  }
  // Stores the text as the text manager does and registers the file; the
  // row's handle, or -16.
  s32 MountAudioEnvFile(const std::string& name, const RsTypeDescriptor* type, const std::string& body) {
    // The stored form is a four-byte count followed by "1 " and the body, and the count includes
    // that prefix. For "MusicSet{}", ten characters, it is 12.
    const std::string text = "1 " + body;
    const u32 count = u32(text.size());
    // The count is written as its raw bytes in the machine's own order. The explicit length of 4
    // keeps zero bytes, which would otherwise end the string early.
    PutFile(name, std::string(reinterpret_cast<const char*>(&count), 4) + text);
    RsFile* file = CreateIndieFile(name.c_str(), type);
    // The row sits above the low four bits and the lowest bit is set: row 3 gives 49. Such a
    // handle is odd, so it cannot be mistaken for the failure value -16.
    return file != nullptr ? s32((file->GetFirstRow() << 4) | 1u) : -16;
  }
  static std::string AudioEnvSampleBytes(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives an empty string, which the caller turns into a test
    // failure. Binary mode keeps the bytes exactly as they are on disk.
    if (f == nullptr) return bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
  }
};

}  // namespace

TEST_F(AudioEnvironmentFilesTest, WrittenTextReadsBackWithTheSameCuesPresetGroupsAndMusic) {
  // The music file is mounted before the environment is written and read back, so that the
  // reference in the text has a registered resource to lead to.
  const s32 music = MountAudioEnvFile("Calm.Music", RsTypeOf<MusicSet>::Descriptor(), "MusicSet{}");
  ASSERT_NE(music, -16);
  AudioEnvironment environment;
  environment.PersistantBackground = AudioEnvCue("hum");
  environment.Backgrounds[kWEATHER_Default] = AudioEnvCue("birds");
  environment.Backgrounds[kWEATHER_Vortex] = AudioEnvCue("swirl");
  environment.ReverbPreset = Name::Intern("open_street");
  environment.SoundGroups.PushBack(Name::Intern("amb"));
  environment.SoundGroups.PushBack(Name::Intern("wet"));
  environment.AmbientMusic = RsRef<MusicSet>(music);

  const std::string text = AudioEnvTextOf(&environment);
  EXPECT_EQ(text.rfind("AudioEnvironment{", 0), 0u) << text;
  EXPECT_NE(text.find("PersistantBackground=hum;"), std::string::npos) << text;
  AudioEnvironment* back = ReadAudioEnvRecord(text);
  ASSERT_NE(back, nullptr) << text;
  EXPECT_STREQ(AudioEnvCueText(back->PersistantBackground), "hum");
  // All slots are compared, including the five never set, which give "" on both sides.
  for (u32 i = 0; i < kNumWeatherTypes; ++i)
    EXPECT_STREQ(AudioEnvCueText(back->Backgrounds[i]), AudioEnvCueText(environment.Backgrounds[i])) << i;
  EXPECT_EQ(back->ReverbPreset, environment.ReverbPreset);
  ASSERT_EQ(back->SoundGroups.Count(), 2u);
  EXPECT_STREQ(back->SoundGroups[0].Text(), "amb");
  EXPECT_STREQ(back->SoundGroups[1].Text(), "wet");
  EXPECT_EQ(back->AmbientMusic.Handle(), music);
  // Writing the copy again must give the identical text, which also catches differences in fields
  // the checks above do not look at.
  EXPECT_EQ(AudioEnvTextOf(back), text);
  FreeAudioEnvRecord(back);
}

TEST_F(AudioEnvironmentFilesTest, TheSampleLevelsEnvironmentLoadsWithItsMusicSetResolved) {
  const std::string folder = std::string(KW_DATA_FOLDER) + "/Worlds/LV_Suburbs/";
  // Parent folders are made before their children, one level per call.
  MakeFolder("Worlds");
  MakeFolder("Worlds/LV_Suburbs");
  MakeFolder("Worlds/LV_Suburbs/Music");
  const std::string musicBytes = AudioEnvSampleBytes(folder + "Music/Ambient.Music");
  ASSERT_FALSE(musicBytes.empty());
  const s32 music =
      MountAudioEnvFile("Worlds/LV_Suburbs/Music/Ambient.Music", RsTypeOf<MusicSet>::Descriptor(), musicBytes);
  const std::string bytes = AudioEnvSampleBytes(folder + "Suburbs.AEnv");
  ASSERT_FALSE(bytes.empty());
  const s32 handle =
      MountAudioEnvFile("Worlds/LV_Suburbs/Suburbs.AEnv", RsTypeOf<AudioEnvironment>::Descriptor(), bytes);
  ASSERT_NE(handle, -16);
  // The reference is looked up by path without the extension, although the file was mounted with
  // ".AEnv".
  EXPECT_EQ(GetAudioEnvironmentRef("Worlds/LV_Suburbs/Suburbs").Handle(), handle);

  const AudioEnvironment* environment = GetAudioEnvironment(RsRef<AudioEnvironment>(handle));
  ASSERT_NE(environment, nullptr);
  EXPECT_FALSE(environment->PersistantBackground.Name.IsEmpty());
  EXPECT_FALSE(environment->Backgrounds[kWEATHER_Default].Name.IsEmpty());
  EXPECT_FALSE(environment->Backgrounds[kWEATHER_Rain].Name.IsEmpty());
  EXPECT_FALSE(environment->ReverbPreset.IsEmpty());
  EXPECT_GT(environment->SoundGroups.Count(), 0u);
  // The environment's text refers to its music by name, so equal handles show that the name led to
  // the set mounted above.
  EXPECT_EQ(environment->AmbientMusic.Handle(), music);
  // A matching handle does not prove that the set can be loaded, so the instance is fetched too.
  // Blocking priority is asked for because the result is used on the next line.
  const auto* set = static_cast<const MusicSet*>(GetResourceInstance(
      table, environment->AmbientMusic.Row(), RsTypeOf<MusicSet>::Descriptor(), kRsPriority_Blocking, true, true, false));
  ASSERT_NE(set, nullptr);
  // The street's music and its calm, each with its cue.
  for (const char* state : {"Normal", "Calm"}) {
    const MusicState* found = FindMusicState(*set, Name::Intern(state, kNAME_Copy));
    ASSERT_NE(found, nullptr) << state;
    EXPECT_FALSE(found->MusicCue.Name.IsEmpty()) << state;
    // The tempo comes from the sample file, so editing that music means changing this number as
    // well.
    EXPECT_EQ(found->Tempo, 90u) << state;
  }
}
