// Cues resolve against the events of the loaded projects and find their
// parameters; the listener frame is kept.
#include <gtest/gtest.h>

#include <memory>

#include "audio/audio_system.h"
#include "audio/sound_properties.h"
#include "audio/sound_service.h"
#include "object/values/sound_cue.h"
#include "tests/audio/test_audio.h"

namespace {

// Checks how a SoundCue finds its event and parameters among the loaded sounds, and how the
// service stores the listener. SetUp looks up the id of "Amb/Wind" through its properties, a
// second route to the id that the tests compare with what SoundCue::Resolve writes into the cue.
// The tests differ in whether audio is still running when they ask.
class SoundEventsTest : public testing::Test {
protected:
  void SetUp() override {
    audio = std::make_unique<TestAudio>(std::initializer_list<TestSound>{
        {"Amb/Wind", 1.0f, true, false, -1.0f, "FX", "params=Height,TimeOfDay"}, {"Vo/Hello", 1.0f, false, false, -1.0f, "Voice"}});
    const SoundProperties* properties = FindSoundProperties(Name::Intern("Amb/Wind"));
    ASSERT_NE(properties, nullptr);
    wind = ResolveKitEventId(*properties);
    ASSERT_NE(wind, -1);
  }
  void TearDown() override { audio.reset(); }
  static SoundCue Cue(const char* name) {
    SoundCue cue;
    cue.Name = Name::Intern(name, kNAME_Copy);
    return cue;
  }
  std::unique_ptr<TestAudio> audio;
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
    // A fresh cue for each case, because a resolved id stays in the cue and would hide a failed
    // lookup.
    SoundCue cue = Cue(c.cue);
    EXPECT_EQ(SoundCue::Resolve(cue), c.resolves) << c.cue;
    EXPECT_EQ(cue.EventId != -1, c.resolves) << c.cue;
  }
  SoundCue cue = Cue("Amb/Wind");
  ASSERT_TRUE(SoundCue::Resolve(cue));
  EXPECT_EQ(cue.EventId, wind);
  // The id stays, whatever happens to the events behind it.
  ShutdownAudio();
  EXPECT_TRUE(SoundCue::Resolve(cue));
  EXPECT_EQ(cue.EventId, wind);
}

TEST_F(SoundEventsTest, FindParamGivesTheParameterIndexOrMinusOne) {
  SoundCue cue = Cue("Amb/Wind");
  // Indices follow the order of the params list in SetUp: Height is 0 and TimeOfDay is 1.
  EXPECT_EQ(SoundCue::FindParam(cue, Name::Intern("Height", kNAME_Copy)), 0);
  EXPECT_EQ(SoundCue::FindParam(cue, Name::Intern("TimeOfDay", kNAME_Copy)), 1);
  EXPECT_EQ(SoundCue::FindParam(cue, Name::Intern("Speed", kNAME_Copy)), -1);
  SoundCue unknown = Cue("Amb/Rain");
  EXPECT_EQ(SoundCue::FindParam(unknown, Name::Intern("Height", kNAME_Copy)), -1);
}

TEST_F(SoundEventsTest, TheListenerKeepsItsFrameUntilTheServiceIsReset) {
  // The components checked below hold different values (20, 2, 1 and -1), so vectors passed on in
  // the wrong order would show.
  SetListener3D(vec3(0, 1, 0), vec3(1, 0, 0), vec3(10, 20, 30), vec3(0, 0, 2), vec3(0, 0, -1));
  EXPECT_EQ(GetAudioListener().position.y, 20.0f);
  EXPECT_EQ(GetAudioListener().velocity.z, 2.0f);
  EXPECT_EQ(GetAudioListener().forward.x, 1.0f);
  EXPECT_EQ(GetAudioListener().right.z, -1.0f);
  ResetSoundService();
  EXPECT_EQ(GetAudioListener().position.y, 0.0f);
}
