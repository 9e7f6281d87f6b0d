// The events made known by hand: cues resolve against them and find their
// parameters; the listener frame is kept.
#include <gtest/gtest.h>

#include "audio/audio_system.h"
#include "audio/sound_projects.h"
#include "audio/sound_service.h"
#include "object/values/sound_cue.h"

namespace {

class SoundEventsTest : public testing::Test {
protected:
  void SetUp() override {
    ResetSoundService();
    ResetSoundProjects();
    const char* windParams[] = {"Height", "TimeOfDay"};
    wind = AddSoundEvent("Ambience", "Amb/Wind", windParams, 2);
    AddSoundEvent("Voices", "Vo/Hello", nullptr, 0);
  }
  void TearDown() override {
    ResetSoundService();
    ResetSoundProjects();
  }
  static SoundCue Cue(const char* name) {
    SoundCue cue;
    cue.Name = Name::Intern(name, kNAME_Copy);
    return cue;
  }
  s32 wind = -1;
};

}  // namespace

TEST_F(SoundEventsTest, CuesResolveToKnownEventsAndKeepTheirIdOnceResolved) {
  struct Case {
    const char* cue;
    bool resolves;
  };
  const Case cases[] = {{"Amb/Wind", true}, {"Vo/Hello", true}, {"Amb/Rain", false}, {"", false}};
  for (const Case& c : cases) {
    SoundCue cue = Cue(c.cue);
    EXPECT_EQ(SoundCue::Resolve(cue), c.resolves) << c.cue;
    EXPECT_EQ(cue.EventId != -1, c.resolves) << c.cue;
  }
  SoundCue cue = Cue("Amb/Wind");
  ASSERT_TRUE(SoundCue::Resolve(cue));
  EXPECT_EQ(cue.EventId, wind);
  // The id stays, whatever happens to the events behind it.
  ResetSoundProjects();
  EXPECT_TRUE(SoundCue::Resolve(cue));
  EXPECT_EQ(cue.EventId, wind);
}

TEST_F(SoundEventsTest, FindParamGivesTheParameterIndexOrMinusOne) {
  SoundCue cue = Cue("Amb/Wind");
  EXPECT_EQ(SoundCue::FindParam(cue, Name::Intern("Height", kNAME_Copy)), 0);
  EXPECT_EQ(SoundCue::FindParam(cue, Name::Intern("TimeOfDay", kNAME_Copy)), 1);
  EXPECT_EQ(SoundCue::FindParam(cue, Name::Intern("Speed", kNAME_Copy)), -1);
  SoundCue unknown = Cue("Amb/Rain");
  EXPECT_EQ(SoundCue::FindParam(unknown, Name::Intern("Height", kNAME_Copy)), -1);
}

TEST_F(SoundEventsTest, TheListenerKeepsItsFrameUntilTheServiceIsReset) {
  SetListener3D(vec3(0, 1, 0), vec3(1, 0, 0), vec3(10, 20, 30), vec3(0, 0, 2), vec3(0, 0, -1));
  EXPECT_EQ(GetAudioListener().position.y, 20.0f);
  EXPECT_EQ(GetAudioListener().velocity.z, 2.0f);
  EXPECT_EQ(GetAudioListener().forward.x, 1.0f);
  EXPECT_EQ(GetAudioListener().right.z, -1.0f);
  ResetSoundService();
  EXPECT_EQ(GetAudioListener().position.y, 0.0f);
}
