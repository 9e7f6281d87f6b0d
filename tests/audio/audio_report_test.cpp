// The audio data resources' text forms: the programmer report with its
// sound properties, groups and reverb pairs, the wave list and the marker
// list; and the three types as the resource system knows them.
#include "audio/audio_report.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/line_code.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/any.h"
#include "object/reflection/attribute.h"
#include "object/reflection/attribute_table.h"
#include "object/reflection/object_text.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"

namespace {

Name N(const char* text) { return Name::Intern(text, kNAME_Copy); }

// The writer takes an untyped pointer, so the compiler cannot check that T is the type it expects;
// the caller has to pair the two correctly. The text is copied into the returned std::string
// before the temporary from CopyText is destroyed.
template <class T>
std::string WriteText(void (*writer)(const void*, OutputDataStream&), const T* object) {
  TextOutputDataStream out;
  writer(object, out);
  return out.CopyText().CStr();
}

AudioProgrammerReport SampleReport() {
  AudioProgrammerReport report;
  // PushBackSlot hands out a place in the array, and the record is constructed there before its
  // fields are set. The pointer refers into the array's storage, so it should not be kept across a
  // later push to the same array.
  SoundProperties* event = report.Events.PushBackSlot();
  ::new (event) SoundProperties();
  event->Id = 3;
  event->Is3D = true;
  event->Duration = 2.5f;
  event->Name = N("door_creak");
  event->Params.Set(N("speed"), 0);
  event->CategoriesToDuck.PushBack(N("music"));
  event->DuckingVolumes.PushBack(0.5f);
  ProgrammerReportGroup* group = report.Groups.PushBackSlot();
  ::new (group) ProgrammerReportGroup();
  group->Name = N("doors");
  group->IDs.PushBack(1);
  group->IDs.PushBack(0);
  report.Reverbs.PushBack(Tuple<Name, s32>{N("open_street"), 2});
  return report;
}

}  // namespace

TEST(AudioReport, AFreshSoundPropertiesRecordHoldsTheDefaults) {
  const SoundProperties fresh;
  EXPECT_EQ(fresh.ProjectIndex, -1);
  EXPECT_EQ(fresh.Id, -1);
  EXPECT_FALSE(fresh.Is3D || fresh.HeadRelative || fresh.Loops || fresh.UnloadOnSilence);
  EXPECT_EQ(fresh.Duration, 0.0f);
  EXPECT_EQ(fresh.RetriggerRadius, -1.0f);
  EXPECT_EQ(fresh.CutoffRadius, -1.0f);
  EXPECT_EQ(fresh.MaxRetriggerInstances, 1);
  EXPECT_EQ(fresh.MinRetriggerTime, 0.0f);
  EXPECT_EQ(fresh.SoundDelayTime, 0.0f);
  EXPECT_TRUE(fresh.Name.IsEmpty());
  EXPECT_EQ(fresh.CategoriesToDuck.Tag(), u32(kMEMTAG_Sound));
  TextOutputDataStream out;
  // ProjectIndex does not appear in the written text although the record has it. The field order
  // is part of the expected string, so reordering the type's attributes breaks this comparison.
  WriteRecordText(out, fresh);
  EXPECT_STREQ(out.CopyText().CStr(),
               "SoundProperties{Is3D=0;Id=-1;CategoriesToDuck=[];SoundDelayTime=0;Name=;HeadRelative=0;"
               "MinRetriggerTime=0;Params={};Loops=0;UnloadOnSilence=0;CutoffRadius=-1;Duration=0;"
               "RetriggerRadius=-1;MaxRetriggerInstances=1;DuckingVolumes=[];}");
}

TEST(AudioReport, AReportKeepsItsEventsGroupsAndReverbPairsThroughAWriteAndARead) {
  const AudioProgrammerReport report = SampleReport();
  const std::string text = WriteText(&WriteAudioProgrammerReportText, &report);
  // A null object pointer asks the reader to create the report itself. The caller then owns it,
  // which is why the test ends with an explicit destructor call followed by MemFree instead of
  // delete.
  void* object = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  ReadAudioProgrammerReportText(&object, in);
  ASSERT_FALSE(in.HasErrors()) << text;
  ASSERT_NE(object, nullptr);
  AudioProgrammerReport* read = static_cast<AudioProgrammerReport*>(object);
  ASSERT_EQ(read->Events.Count(), 1u);
  const SoundProperties& event = read->Events[0];
  EXPECT_EQ(event.Id, 3);
  EXPECT_TRUE(event.Is3D);
  EXPECT_EQ(event.Duration, 2.5f);
  EXPECT_EQ(event.Name, N("door_creak"));
  EXPECT_EQ(event.CutoffRadius, -1.0f);  // untouched defaults come back
  // This field is not in the text form, so -1 can only come from the default of the newly built
  // record.
  EXPECT_EQ(event.ProjectIndex, -1);
  ASSERT_NE(event.Params.Find(N("speed")), nullptr);
  EXPECT_EQ(*event.Params.Find(N("speed")), 0);
  ASSERT_EQ(event.CategoriesToDuck.Count(), 1u);
  EXPECT_EQ(event.DuckingVolumes[0], 0.5f);
  ASSERT_EQ(read->Groups.Count(), 1u);
  EXPECT_EQ(read->Groups[0].Name, N("doors"));
  ASSERT_EQ(read->Groups[0].IDs.Count(), 2u);
  EXPECT_EQ(read->Groups[0].IDs[0], 1);
  ASSERT_EQ(read->Reverbs.Count(), 1u);
  EXPECT_EQ(read->Reverbs[0].a, N("open_street"));
  EXPECT_EQ(read->Reverbs[0].b, 2);
  // Writing the read report again and comparing whole texts also covers the written fields that
  // have no check of their own above, such as the ducked category's name and the second group id.
  EXPECT_EQ(WriteText(&WriteAudioProgrammerReportText, read), text);
  read->~AudioProgrammerReport();
  MemFree(read);
}

TEST(AudioReport, ReadingIntoAReportReplacesItsListsAndEmptyListsStayEmpty) {
  AudioProgrammerReport report = SampleReport();
  // A second event makes the old list longer than the one in the text. Ending with a count and a
  // capacity of 1 then shows that the array was rebuilt to fit, not overwritten in place or
  // appended to.
  report.Events.PushBack(report.Events[0]);
  const char* text = "AudioProgrammerReport{Events=[SoundProperties{Name=bell;}];Groups=[];Reverbs=[];}";
  // With a pointer to an existing object the reader fills that object and leaves the pointer as it
  // was. The report lives on the stack here, so nothing is freed by hand.
  void* object = &report;
  TextInputDataStream in(text);
  ReadAudioProgrammerReportText(&object, in);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(object, &report);
  ASSERT_EQ(report.Events.Count(), 1u);
  EXPECT_EQ(report.Events[0].Name, N("bell"));
  EXPECT_EQ(report.Events[0].Id, -1);  // a fresh record, not the old first one
  EXPECT_EQ(report.Events.Capacity(), 1u);
  EXPECT_EQ(report.Groups.Count(), 0u);
  EXPECT_EQ(report.Reverbs.Count(), 0u);
  const std::string written = WriteText(&WriteAudioProgrammerReportText, &report);
  // An empty list is still written, as a pair of brackets, so reading the text back clears the
  // list explicitly.
  EXPECT_NE(written.find("Reverbs=[]"), std::string::npos) << written;
}

TEST(AudioReport, AListThatDoesNotOpenWithABracketFailsToCompile) {
  LogCapture log;
  // The list attribute is fetched by name and compiled on its own, so the failure comes from the
  // list parser and not from the record around it.
  const Attribute* attribute = FindAttribute(N("CueIndices"), *AudioWavbankMarkers::GetAttributes());
  ASSERT_NE(attribute, nullptr);
  Array<Any> values;
  Array<u8> bytes;
  TextInputDataStream in("4");
  EXPECT_FALSE(attribute->Compile(values, bytes, in));
  // The capture was created before the compile so that it receives the message; a count of exactly
  // 1 also rules out repeated reports for the same token.
  EXPECT_EQ(log.CountContaining("expected token '[', got something else"), 1);
}

TEST(AudioReport, WaveListsAndMarkersKeepTheirValuesAndTheMissingLineIsAnEmptyText) {
  // Line codes are indices into a shared table, so it is reserved before the first Intern and
  // cleared at the end of the test.
  LineCode::ReserveTable();
  AudioWavebankData waves;
  waves.WavNames.PushBack(LineCode::Intern("VO_HELLO"));
  // Index -1 stands for no line. It is written as nothing between two commas, and the reader must
  // turn that gap back into an entry with index -1; dropping it would shift VO_BYE from position 2
  // to 1 and detach it from data kept by position.
  waves.WavNames.PushBack(LineCode(-1));
  waves.WavNames.PushBack(LineCode::Intern("VO_BYE"));
  // Three names go with a single length here: the lists are written and read independently, and
  // nothing makes their counts agree.
  waves.WavLengths.PushBack(1.25f);
  const std::string text = WriteText(&WriteAudioWavebankDataText, &waves);
  EXPECT_NE(text.find("WavNames=[VO_HELLO,,VO_BYE]"), std::string::npos) << text;
  void* object = nullptr;
  TextInputDataStream in(text.c_str(), text.size());
  ReadAudioWavebankDataText(&object, in);
  ASSERT_NE(object, nullptr);
  AudioWavebankData* read = static_cast<AudioWavebankData*>(object);
  ASSERT_EQ(read->WavNames.Count(), 3u);
  EXPECT_EQ(read->WavNames[1].Index, -1);
  // Interning the same text again gives the index it already has, so equal indices mean the same
  // line.
  EXPECT_EQ(read->WavNames[2].Index, LineCode::Intern("VO_BYE").Index);
  EXPECT_EQ(read->WavLengths[0], 1.25f);
  read->~AudioWavebankData();
  MemFree(read);

  AudioWavbankMarkers markers;
  // The largest unsigned 16-bit value; passing through a signed 16-bit number on the way would
  // bring it back as -1.
  markers.CueIndices.PushBack(65535);
  markers.CuePoints.PushBack(7);
  const std::string markerText = WriteText(&WriteAudioWavbankMarkersText, &markers);
  AudioWavbankMarkers again;
  object = &again;
  TextInputDataStream markerIn(markerText.c_str(), markerText.size());
  ReadAudioWavbankMarkersText(&object, markerIn);
  EXPECT_FALSE(markerIn.HasErrors());
  ASSERT_EQ(again.CueIndices.Count(), 1u);
  EXPECT_EQ(again.CueIndices[0], 65535);
  EXPECT_EQ(again.CuePoints[0], 7);
  LineCode::ClearTable();
}

TEST(AudioReport, TheThreeTypesAreAudioUnloadableTextTypes) {
  struct Case {
    const RsTypeDescriptor* descriptor;
    const char* name;
    const char* extension;
    const char* description;
  };
  const Case cases[] = {
      {GetAudioProgrammerReportDescriptor(), "AudioProgrammerReport", "PrRpt", "FMOD Programmer report"},
      {GetAudioWavebankDataDescriptor(), "AudioWavebankData", "WvDta", "FMOD wavebank list data"},
      {GetAudioWavbankMarkersDescriptor(), "AudioWavbankMarkers", "WvCue", "FMOD wavebank marker list"},
  };
  // The extension and type name are matched as exact text, since a change to either would alter
  // how the resource is identified. The mask, the unloadable flag and the text kind are the same
  // for the three types, so they are checked here and not listed in the table.
  for (const Case& c : cases) {
    EXPECT_STREQ(c.descriptor->TypeName, c.name);
    EXPECT_STREQ(c.descriptor->Extensions, c.extension);
    EXPECT_STREQ(c.descriptor->Description, c.description);
    EXPECT_EQ(c.descriptor->CategoryMask, 0x10u);
    EXPECT_TRUE(c.descriptor->HasFlag(kRSF_Unloadable));
    EXPECT_EQ(c.descriptor->Kind, u32(kRSK_Text));
  }
  char name[128];
  // The bank name is used twice, once as the folder and once as the start of the file name, which
  // then gets the platform suffix.
  FormatProgrammerReportName("Voice", name, sizeof name);
  EXPECT_STREQ(name, "Audio/Soundbanks/Voice/Voice_Win");
}
