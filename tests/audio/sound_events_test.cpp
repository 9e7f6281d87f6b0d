// The stand-in events made known by hand: cues resolve against them,
// instances carry their event's parameters, a world index and flags, stop
// at once or after a fade, and held ones outlive the end of their event.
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

TEST_F(SoundEventsTest, PositionedInstancesKeepWorldEventParametersAndMoveWhenAsked) {
  SoundHandle handle;
  PlaySoundEventAt(vec3(1, 2, 3), Cue("Amb/Wind"), handle, 3);
  SoundInstance* instance = ResolveSoundHandle(handle);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetWorldIndex(), 3);
  EXPECT_EQ(instance->GetEventId(), wind);
  ASSERT_EQ(instance->GetParameterCount(), 2u);
  instance->SetParameter(1, 18.5f);
  instance->SetParameter(2, 9.0f);  // the event has no third parameter
  instance->SetParameter(-1, 9.0f);
  EXPECT_EQ(instance->GetParameter(0), 0.0f);
  EXPECT_EQ(instance->GetParameter(1), 18.5f);
  EXPECT_EQ(instance->GetParameter(2), 0.0f);
  instance->SetPosition(vec3(4, 5, 6));
  EXPECT_EQ(instance->GetPosition().z, 6.0f);

  // A bare cue plays without an event; a 2D sound stays where it is.
  SoundHandle flat;
  PlaySoundEvent(Cue("Ui/Click"), flat);
  SoundInstance* click = ResolveSoundHandle(flat);
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->GetEventId(), -1);
  EXPECT_EQ(click->GetParameterCount(), 0u);
  click->SetPosition(vec3(4, 5, 6));
  EXPECT_EQ(click->GetPosition().z, 0.0f);
}

TEST_F(SoundEventsTest, StopAtOnceFreesTheSlotWhileAStopLaterFadesUntilTheNextUpdate) {
  SoundHandle now, later;
  PlaySoundEventAt(vec3(0, 0, 0), Cue("Amb/Wind"), now, 0);
  PlaySoundEventAt(vec3(0, 0, 0), Cue("Amb/Wind"), later, 0);
  StopSoundInstance(now, true);
  StopSoundInstance(later, false);
  EXPECT_EQ(ResolveSoundHandle(now), nullptr);
  ASSERT_NE(ResolveSoundHandle(later), nullptr);
  EXPECT_TRUE(ResolveSoundHandle(later)->IsStopping());
  EXPECT_TRUE(ResolveSoundHandle(later)->IsPlaying());
  EXPECT_EQ(GetLiveSoundCount(), 1u);

  // The running audio system's update ends the fade.
  InitializeAudio();
  UpdateAudio(0.1f);
  ShutdownAudio();
  EXPECT_EQ(ResolveSoundHandle(later), nullptr);
  EXPECT_EQ(GetLiveSoundCount(), 0u);
}

TEST_F(SoundEventsTest, TheEndOfAnEventKeepsHeldInstancesOnlyAndStopAllFreesThemToo) {
  SoundHandle held, plain;
  PlaySoundEventAt(vec3(0, 0, 0), Cue("Amb/Wind"), held, 0);
  PlaySoundEventAt(vec3(0, 0, 0), Cue("Amb/Wind"), plain, 0);
  ResolveSoundHandle(held)->AddFlags(kSoundInstanceHeld);
  FinishSoundInstance(held);
  FinishSoundInstance(plain);
  EXPECT_EQ(ResolveSoundHandle(plain), nullptr);
  ASSERT_NE(ResolveSoundHandle(held), nullptr);
  EXPECT_FALSE(ResolveSoundHandle(held)->IsPlaying());
  EXPECT_EQ(ResolveSoundHandle(held)->GetFlags(), kSoundInstanceHeld);
  // A new sound does not take the kept instance's slot.
  SoundHandle next;
  PlaySoundEvent(Cue("Amb/Wind"), next);
  EXPECT_NE(next.index, held.index);
  StopAllSounds();
  EXPECT_EQ(ResolveSoundHandle(held), nullptr);
  EXPECT_EQ(GetLiveSoundCount(), 0u);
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
