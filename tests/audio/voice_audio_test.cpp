// What voices need of the audio layer: line lengths per cue from the wave
// table, the sound properties of an event, reverb zones and the voice
// projects' cues.
#include <gtest/gtest.h>

#include "audio/audio_system.h"
#include "audio/reverb.h"
#include "audio/sound_properties.h"
#include "audio/sound_service.h"
#include "audio/wave_cache.h"
#include "tests/audio/test_audio.h"
#include "object/values/sound_cue.h"

namespace {

// Sound service and wave cache are reset on both sides of a test, so a sound group or wave length
// loaded by one is not seen by the next. Reverb state is not covered here.
class VoiceAudioTest : public testing::Test {
protected:
  void SetUp() override {
    ResetSoundService();
    ResetWaveCache();
    cue.Name = Name::Intern("VO/Lines");
  }
  void TearDown() override {
    ResetSoundService();
    ResetWaveCache();
  }
  SoundCue cue;
};

}  // namespace

TEST_F(VoiceAudioTest, ACueGivesTheLengthOfEachLineFromTheWaveTableAndZeroForWhatItDoesNotKnow) {
  TestAudio audio({{"VO/Lines", 0.5f, false, false, -1.0f, "Voice"}});
  const HandMadeWave waves[] = {{LineCode(4), 2.5f}, {LineCode(9), 120.0f}};
  ASSERT_TRUE(LoadHandMadeVoiceWaves(waves, 2));
  ASSERT_TRUE(LoadHandMadeVoiceWave(LineCode(4), 3.0f));  // a later bank's length wins
  struct Case {
    const char* cue;
    s32 line;
    f32 seconds;
  };
  // A line the table does not hold, or none, gets the event's own length.
  const Case cases[] = {{"VO/Lines", 4, 3.0f}, {"VO/Lines", 9, 120.0f}, {"VO/Lines", 5, 0.5f},
                        {"VO/Lines", -1, 0.5f}, {"VO/Other", 4, 0.0f}, {"", 4, 0.0f}};
  for (const Case& c : cases) {
    SoundCue asked;
    asked.Name = Name::Intern(c.cue);
    EXPECT_EQ(SoundCue::GetDuration(asked, c.line), c.seconds) << c.cue << " " << c.line;
  }
}

TEST_F(VoiceAudioTest, AnEventCarriesItsSoundPropertiesAndAnUnknownEventHasNone) {
  TestAudio audio({{"VO/Lines", 1.0f, false, true, 30.0f, "Voice"}});
  const SoundProperties* known = FindSoundProperties(Name::Intern("VO/Lines"));
  ASSERT_NE(known, nullptr);
  // These values come from the event's words in the project source: "3d" and "cutoff=30.000000"
  // are written, "headrelative" is not.
  EXPECT_TRUE(known->Is3D);
  EXPECT_FALSE(known->HeadRelative);
  EXPECT_EQ(known->CutoffRadius, 30.0f);
  EXPECT_EQ(FindSoundProperties(Name::Intern("VO/Other")), nullptr);
}

TEST_F(VoiceAudioTest, AReverbZoneNeedsRunningReverbAndAKnownPreset) {
  ResetReverb();
  // The preset is added once, before audio is first started, so the first case also needs it to
  // outlast InitializeAudio.
  AddReverbPreset(Name::Intern("Cave"));
  struct Case {
    const char* what;
    bool running, reverb;
    const char* preset;
    bool made;
  };
  // Each failing case changes one condition of the first, so a zone that is made by mistake points
  // at the check that let it through.
  const Case cases[] = {{"all on", true, true, "Cave", true},
                        {"audio off", false, true, "Cave", false},
                        {"reverb off", true, false, "Cave", false},
                        {"no name", true, true, "", false},
                        {"unknown preset", true, true, "Hall", false}};
  for (const Case& c : cases) {
    AppInitParams params;
    params.environmentalReverb = c.reverb;
    ConfigureAudioSystem(params);
    if (c.running) InitializeAudio();
    ReverbZone* zone = CreateReverbZone(Name::Intern(c.preset), vec3(1, 0, 2), 3.0f, 9.0f);
    EXPECT_EQ(zone != nullptr, c.made) << c.what;
    if (zone != nullptr) {
      EXPECT_EQ(zone->GetMaxDistance(), 9.0f);
      EXPECT_EQ(GetLiveReverbZoneCount(), 1u);
      zone->Release();
    }
    // Counted before ShutdownAudio, so the zero is owed to Release and not to the shutdown.
    EXPECT_EQ(GetLiveReverbZoneCount(), 0u) << c.what;
    ShutdownAudio();
  }
  ResetReverb();
}

