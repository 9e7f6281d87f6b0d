// A loaded project registers its programmer report: the report packed by
// the pack writer and mounted, the project written by kwsound under the
// read root's Win/Audio; the events' sound properties with the project's
// index, the groups and the reverb presets become known, and cues resolve
// to the kit's events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio_report.h"
#include "audio/audio_system.h"
#include "audio/sound_properties.h"
#include "audio/sound_service.h"
#include "object/values/sound_cue.h"
#include "resource/packs/rs_pack_mount.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/resource/files/resource_folder_test.h"
#include "tools/kwpack/kwpack.h"
#include "tools/kwsound/kwsound.h"

namespace {

// Builds a small sound project from source text, packs its programmer report, mounts the pack and
// starts audio, then checks what loading the project makes known. The project files go under
// Win/Audio for the kit, while the report reaches the game through the mounted pack. Loading
// "Doors" joins the two, after which sound properties, groups, reverb presets and cues can be
// looked up by name. A second project written without a report shows what is lacking when only the
// kit's half is there.
constexpr const char* kSource =
    "category FX\ngroup doors\ngroup creaky doors\n"
    "event Door/Creak FX chirp:300:200:2.5:0.3 3d min=1 max=50 group=creaky params=speed,size\n"
    "event Door/Slam FX noise:9:0.5:0.5 group=doors\n"
    "reverb hall 2 0.3 0.5\nreverb cellar 1 0.4 0.6\n";

class ReportRegistration : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterAudioReportTypes(); }
  // The order matters: the report must be written before it can be compiled, compiled before it is
  // packed, and the pack mounted before a test loads the project. Audio starts last, once its
  // settings are in place.
  void SetUp() override {
    ResourceFolderTest::SetUp();
    MakeFolder("Win");
    MakeFolder("Win/Packs");
    // The layout hashes belong to the whole process, so a test that runs after another one finds
    // them computed and skips the work.
    if (!Rs_DescriptorRegistry::LayoutHashesComputed()) ComputeLayoutHashes();
    std::string error;
    ASSERT_TRUE(kwsound::WriteSoundProjectText("Doors", kSource, Path("Win/Audio"), Path("doors.PrRpt"), &error))
        << error;
    kwpack::PackInput input;
    ASSERT_TRUE(kwpack::CompileSource(Path("doors.PrRpt"), GetAudioProgrammerReportDescriptor(), &input, &error))
        << error;
    // The pack entry is found by this resource name, made from the project's name twice and the
    // platform suffix.
    input.name = "Audio/Soundbanks/Doors/Doors_Win";
    input.type = GetAudioProgrammerReportDescriptor();
    ASSERT_TRUE(kwpack::WritePack(Path("Win/Packs/Audio.~p"), {input}, kwpack::PackOptions{}, &error)) << error;
    ASSERT_NE(MountPack(Path("Win/Packs/Audio.~p").c_str(), false), nullptr);
    AppInitParams params;
    params.soundMemoryMB = 4;
    ConfigureAudioSystem(params);
    InitializeAudio();
    ASSERT_TRUE(IsAudioSystemRunning());
  }
  void TearDown() override {
    ShutdownAudio();
    ResetSoundService();
    ResourceFolderTest::TearDown();
  }
  // Only the name is set, so the cue starts without an event id and Resolve has to look it up.
  static SoundCue Cue(const char* name) {
    SoundCue cue;
    cue.Name = Name::Intern(name, kNAME_Copy);
    return cue;
  }
};

}  // namespace

TEST_F(ReportRegistration, TheReportsEventsGroupsAndPresetsAreKnownOnceTheProjectLoads) {
  // Mounting the pack alone registers nothing; the properties appear with LoadSoundProject.
  EXPECT_EQ(FindSoundProperties(Name::Intern("Door/Creak")), nullptr);
  PreloadSoundProjectReport("Doors");
  EXPECT_TRUE(IsSoundProjectReportPreloaded("Doors"));
  ASSERT_TRUE(LoadSoundProject("Doors"));

  const SoundProperties* creak = FindSoundProperties(Name::Intern("Door/Creak"));
  ASSERT_NE(creak, nullptr);
  EXPECT_EQ(creak->ProjectIndex, 0);
  // Ids follow the order of the event lines in kSource: Door/Creak is 0 and Door/Slam is 1.
  EXPECT_EQ(creak->Id, 0);
  EXPECT_TRUE(creak->Is3D);
  EXPECT_EQ(creak->Duration, 2.5f);
  ASSERT_NE(FindSoundProperties(Name::Intern("Door/Slam")), nullptr);
  EXPECT_EQ(FindSoundProperties(Name::Intern("Door/Slam"))->Id, 1);

  const SoundGroupState creaky = GetSoundGroupState(Name::Intern("creaky"));
  EXPECT_TRUE(creaky.known);
  // Being known and being in use are separate: the group is registered although nothing has taken
  // a reference to it.
  EXPECT_EQ(creaky.refCount, 0);
  EXPECT_TRUE(GetSoundGroupState(Name::Intern("doors")).known);
  EXPECT_EQ(FindReverbPresetIndex(Name::Intern("hall")), 0);
  EXPECT_EQ(FindReverbPresetIndex(Name::Intern("cellar")), 1);
  EXPECT_EQ(FindReverbPresetIndex(Name::Intern("attic")), -1);

  // Cues resolve to the kit's event and answer from the properties.
  SoundCue cue = Cue("Door/Creak");
  ASSERT_TRUE(SoundCue::Resolve(cue));
  EXPECT_EQ(cue.EventId, 1 << 16);
  EXPECT_EQ(SoundCue::GetDuration(cue, -1), 2.5f);
  // No lookup answers -9, so the check below proves that FindParam wrote the index. The source
  // lists params=speed,size, which puts size at 1.
  s32 index = -9;
  EXPECT_EQ(SoundCue::FindParam(cue, index, Name::Intern("size")), 1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(SoundCue::FindParam(cue, Name::Intern("weight")), -1);
  SoundCue unknown = Cue("Door/Knock");
  EXPECT_FALSE(SoundCue::Resolve(unknown));
  // A cue that doesn't resolve has no properties to ask, and its duration is 0.
  EXPECT_EQ(SoundCue::GetDuration(unknown, -1), 0.0f);

  // The id stays once resolved, even when the system that gave it is gone.
  ShutdownAudio();
  EXPECT_TRUE(SoundCue::Resolve(cue));
  EXPECT_EQ(cue.EventId, 1 << 16);
}

TEST_F(ReportRegistration, AProjectWithoutItsReportLoadsAndItsCuesStayUnresolved) {
  std::string error;
  // The empty report path writes the project's files only. The kit then knows Door/Creak, but the
  // cue still fails to resolve, because that takes the properties from the report.
  ASSERT_TRUE(kwsound::WriteSoundProjectText("Bare", kSource, Path("Win/Audio"), "", &error)) << error;
  ASSERT_TRUE(LoadSoundProject("Bare"));
  SoundCue cue = Cue("Door/Creak");
  EXPECT_FALSE(SoundCue::Resolve(cue));
}
