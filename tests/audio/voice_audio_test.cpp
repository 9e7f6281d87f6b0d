// What voices need of the audio layer: line lengths per cue, the sound
// properties of an event, instances that end when their wave runs out,
// paused worlds, pitch and speed, reverb zones and the wave cache.
#include <gtest/gtest.h>

#include "audio/audio_system.h"
#include "audio/reverb.h"
#include "audio/sound_projects.h"
#include "audio/sound_service.h"
#include "audio/wave_cache.h"
#include "object/values/sound_cue.h"

namespace {

class VoiceAudioTest : public testing::Test {
protected:
  void SetUp() override {
    ResetSoundService();
    ResetSoundProjects();
    ResetWaveCache();
    voice = AddSoundEvent("Voice", "VO/Lines", nullptr, 0);
    cue.Name = Name::Intern("VO/Lines");
  }
  void TearDown() override {
    ResetSoundService();
    ResetSoundProjects();
    ResetWaveCache();
  }
  s32 voice = -1;
  SoundCue cue;
};

}  // namespace

TEST_F(VoiceAudioTest, ACueGivesTheLengthOfEachLineAndZeroForWhatItDoesNotKnow) {
  SetSoundEventLength(voice, LineCode(4), 2.5f);
  SetSoundEventLength(voice, LineCode(9), 120.0f);
  SetSoundEventLength(voice, LineCode(4), 3.0f);  // the later length wins
  struct Case {
    const char* cue;
    s32 line;
    f32 seconds;
  };
  const Case cases[] = {{"VO/Lines", 4, 3.0f}, {"VO/Lines", 9, 120.0f}, {"VO/Lines", 5, 0.0f},
                        {"VO/Lines", -1, 0.0f}, {"VO/Other", 4, 0.0f}, {"", 4, 0.0f}};
  for (const Case& c : cases) {
    SoundCue asked;
    asked.Name = Name::Intern(c.cue);
    EXPECT_EQ(SoundCue::GetDuration(asked, c.line), c.seconds) << c.cue << " " << c.line;
  }
}

TEST_F(VoiceAudioTest, AnEventCarriesItsSoundPropertiesAndUnknownEventsTheDefaults) {
  SoundProperties properties;
  properties.Is3D = true;
  properties.CutoffRadius = 30.0f;
  SetSoundEventProperties(voice, properties);
  const SoundProperties known = GetSoundEventProperties(voice);
  EXPECT_TRUE(known.Is3D);
  EXPECT_FALSE(known.HeadRelative);
  EXPECT_EQ(known.CutoffRadius, 30.0f);
  const SoundProperties unknown = GetSoundEventProperties(77);
  EXPECT_FALSE(unknown.Is3D);
  EXPECT_EQ(unknown.CutoffRadius, -1.0f);
}

TEST_F(VoiceAudioTest, ALineInstanceEndsWhenItsWaveRunsOutUnlessPaused) {
  SetSoundEventLength(voice, LineCode(4), 0.25f);
  SoundHandle line;
  PlaySoundEventForLine(cue, 4, line, 1);
  SoundHandle endless;
  PlaySoundEvent(cue, endless);  // the cue's own sound has no known length
  SoundHandle unknown;
  PlaySoundEventForLine(cue, 5, unknown, 1);
  ASSERT_NE(ResolveSoundHandle(line), nullptr);
  EXPECT_EQ(ResolveSoundHandle(line)->GetLine(), 4);
  EXPECT_EQ(ResolveSoundHandle(endless)->GetRemaining(), -1.0f);

  SetWorldSoundsPaused(1, true);
  EXPECT_TRUE(ResolveSoundHandle(line)->IsPaused()) << "its world is paused";
  AdvanceSoundInstances(1.0f);
  EXPECT_NE(ResolveSoundHandle(line), nullptr) << "a paused world's sounds do not run out";
  SetWorldSoundsPaused(1, false);
  EXPECT_FALSE(AreWorldSoundsPaused(1));

  AdvanceSoundInstances(0.1f);
  EXPECT_NE(ResolveSoundHandle(line), nullptr);
  EXPECT_EQ(ResolveSoundHandle(unknown), nullptr) << "a wave of unknown length is empty";
  AdvanceSoundInstances(0.15f);
  EXPECT_EQ(ResolveSoundHandle(line), nullptr) << "0.25 s played";
  EXPECT_NE(ResolveSoundHandle(endless), nullptr);
}

TEST_F(VoiceAudioTest, AnInstanceKeepsItsPitchSpeedAndPause) {
  SoundHandle handle;
  PlaySoundEventAt(vec3(1, 2, 3), cue, handle, 0);
  SoundInstance* instance = ResolveSoundHandle(handle);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetPitch(), 0.0f);
  EXPECT_EQ(instance->GetSpeed(), 1.0f);
  instance->SetPitch(-0.5f);
  instance->SetSpeed(2.0f);
  instance->SetPaused(true);
  EXPECT_EQ(instance->GetPitch(), -0.5f);
  EXPECT_EQ(instance->GetSpeed(), 2.0f);
  EXPECT_TRUE(instance->IsPaused());
}

TEST_F(VoiceAudioTest, AReverbZoneNeedsRunningReverbAndAKnownPreset) {
  ResetReverb();
  AddReverbPreset(Name::Intern("Cave"));
  struct Case {
    const char* what;
    bool running, reverb;
    const char* preset;
    bool made;
  };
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
    EXPECT_EQ(GetLiveReverbZoneCount(), 0u) << c.what;
    ShutdownAudio();
  }
  ResetReverb();
}

TEST_F(VoiceAudioTest, TheWaveCacheRecordsRequestsWhileRunningAndStopAllSoundsEmptiesIt) {
  AcquireCachedWave(cue, 3);
  EXPECT_EQ(GetWaveCacheRequestCount(), 0u) << "not running";
  SetWaveCacheRunning(true);
  EXPECT_TRUE(AcquireCachedWave(cue, 3));
  RequestCachedWave(2, 8, 1234);
  RequestCachedWave(2, -1, 1234);
  ASSERT_EQ(GetWaveCacheRequestCount(), 2u);
  EXPECT_EQ(GetWaveCacheRequest(1)->project, 2);
  EXPECT_EQ(GetWaveCacheRequest(1)->tick, 1234u);
  EXPECT_TRUE(IsWaveCached(8));
  StopAllSounds();
  EXPECT_FALSE(IsWaveCached(8));
  EXPECT_FALSE(IsWaveCached(3));

  SetVoiceProjectCue(2, cue);
  ASSERT_NE(GetVoiceProjectCue(2), nullptr);
  EXPECT_EQ(GetVoiceProjectCue(2)->Name, cue.Name);
  EXPECT_EQ(GetVoiceProjectCue(1), nullptr);
  EXPECT_EQ(GetVoiceProjectCue(-1), nullptr);
}
