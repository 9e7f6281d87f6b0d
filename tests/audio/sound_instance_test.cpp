// Sound instances on the running kit: the handles, the play path's limits
// (retrigger time, cutoff, retrigger radius, delay, the three voice waves),
// the 30 Hz upkeep, mute groups and the controls of a live instance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/audiokit/kit_files.h"
#include "tests/audio/test_audio.h"

namespace {

// Plays cues on the running kit and follows each SoundInstance from its start to the update that
// drops it. PlaySoundEvent returns a PoolHandle, also written to its out argument, and
// SoundInstance::Resolve turns it into a pointer, or null once the instance is gone. Time passes
// only through TestAudio::Step, so timers, placeholders and drops depend on the number of steps
// taken. Controls act on the resolved instance, and the tests read the effect back from the kit or
// from the instance's flags.
SoundCue Cue(const char* name) {
  SoundCue cue;
  cue.Name = Name::Intern(name, kNAME_Copy);
  return cue;
}

void ListenAt(const vec3& position) {
  SetListener3D(vec3(0, 1, 0), vec3(0, 0, 1), position, vec3(0, 0, 0), vec3(-1, 0, 0));
}

// Gives false for a null instance or one without a kit handle, so a false result alone does not
// prove that a sound is audible.
bool KitMuted(const SoundInstance* instance) {
  bool muted = false;
  if (instance != nullptr && instance->HasHandle()) GetAudioKit()->EventGetMute(instance->handle, &muted);
  return muted;
}

class SoundInstanceTest : public testing::Test {
protected:
  // Each test's TestAudio is a local and is already destroyed here. The service, the wave cache
  // and the listener are shared state, so they are reset to keep mute groups, timers and positions
  // out of the next test.
  void TearDown() override {
    ShutdownAudio();
    ResetSoundService();
    ResetWaveCache();
    ListenAt(vec3(0, 0, 0));
  }
};

}  // namespace

TEST_F(SoundInstanceTest, HandlesNameTheirSlotAndGenerationAndStopResolvingOnceDropped) {
  TestAudio audio({{"Short", 0.1f}});
  PoolHandle out;
  // A refused play also overwrites out: index and generation become -1, so an old handle left
  // there cannot be mistaken for the new sound.
  EXPECT_EQ(PlaySoundEvent(Cue("Nothing"), out).pool, nullptr) << "an unknown cue";
  EXPECT_EQ(out.index, -1);
  EXPECT_EQ(out.generation, -1);
  const PoolHandle first = PlaySoundEvent(Cue("Short"), out);
  ASSERT_EQ(first.pool, &GetSoundInstancePool());
  EXPECT_EQ(first.index, out.index);
  // The top bit stays clear, so a real generation is never negative and cannot equal the -1 of an
  // empty handle.
  EXPECT_EQ(u32(first.generation) & 0x80000000u, 0u);
  const SoundInstance* instance = SoundInstance::Resolve(first);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->flags & SoundInstance::kNothingToRelease, 0) << "cleared once it has a handle";
  EXPECT_EQ(instance->muteGroup, -1);
  EXPECT_EQ(instance->duckingId, -1);
  EXPECT_EQ(instance->poolSlot, first.index);
  // The countdown is in milliseconds and starts at one of 256 values, 896 to 1151. The upper end
  // is the 1.15 s within which a placeholder below must react.
  EXPECT_GE(instance->countdown, 896);
  EXPECT_LE(instance->countdown, 1151);
  // The 0.1 s sound takes about three steps to end; the others leave room for the update that
  // notices it and frees the slot.
  TestAudio::Step(5);  // the sound ends, then the update drops it
  EXPECT_EQ(SoundInstance::Resolve(first), nullptr);
  const PoolHandle second = PlaySoundEvent(Cue("Short"), out);
  EXPECT_EQ(second.index, first.index) << "the slot is reused";
  EXPECT_NE(second.generation, first.generation);
  // The slot is occupied again, so only the generation keeps the old handle from reaching the new
  // sound.
  EXPECT_EQ(SoundInstance::Resolve(first), nullptr);
  EXPECT_GE(GetSoundInstanceStats().dropped, 1u);
  ShutdownAudio();
  EXPECT_EQ(PlaySoundEvent(Cue("Short"), out).pool, nullptr) << "audio off";
}

TEST_F(SoundInstanceTest, ThePlayPathKeepsItsLimits) {
  TestAudio audio({{"Retrigger", 1.0f, false, false, -1.0f, "FX", "minretrigger=0.5"},
                   {"Cutoff", 1.0f, true, true, 10.0f},
                   {"Crowd", 5.0f, false, true, -1.0f, "FX", "retrigger=5 maxretrigger=2"},
                   {"Delayed", 1.0f, false, false, -1.0f, "FX", "delay=1"}});
  PoolHandle out;

  // A minimum retrigger time of 0.5 s: a replay 0.3 s later is refused.
  EXPECT_NE(PlaySoundEvent(Cue("Retrigger"), out).pool, nullptr);
  EXPECT_TRUE(HasRetriggerTimer(Name::Intern("Retrigger")));
  TestAudio::Step(9);
  EXPECT_EQ(PlaySoundEvent(Cue("Retrigger"), out).pool, nullptr) << "0.3 s later";
  // Sixteen steps since the first play are about 0.53 s, past the 0.5 s limit. The refused replay
  // did not restart the timer, or only 0.23 s would have passed.
  TestAudio::Step(7);
  EXPECT_FALSE(HasRetriggerTimer(Name::Intern("Retrigger")));
  EXPECT_NE(PlaySoundEvent(Cue("Retrigger"), out).pool, nullptr) << "once the timer is gone";

  // Beyond its cutoff a persistent sound is a silent placeholder; it starts
  // within 1.15 s of the listener coming inside and stops again when the
  // listener leaves.
  const PoolHandle far = PlaySoundEventAt(vec3(20, 0, 0), Cue("Cutoff"), out);
  SoundInstance* placeholder = SoundInstance::Resolve(far);
  ASSERT_NE(placeholder, nullptr);
  EXPECT_FALSE(placeholder->HasHandle());
  EXPECT_NE(placeholder->flags & SoundInstance::kPersistent, 0) << "a looping event is persistent";
  ListenAt(vec3(15, 0, 0));
  // At distance 5 the sound may start at its next countdown: 35 steps of 33 ms are 1155 ms, just
  // over the longest countdown of 1151.
  TestAudio::Step(35);
  EXPECT_TRUE(IsSoundPlaying(far)) << "started inside the radius";
  ListenAt(vec3(0, 0, 0));
  TestAudio::Step(35);
  EXPECT_FALSE(IsSoundPlaying(far)) << "stopped outside";
  ASSERT_NE(SoundInstance::Resolve(far), nullptr);
  EXPECT_NE(SoundInstance::Resolve(far)->flags & SoundInstance::kPersistent, 0) << "and waits again";

  // Two neighbours within the radius let a third start, three refuse a fourth.
  std::vector<bool> started;
  // The spots at x = 0 to 3 all lie within the radius of 5, so the fourth play counts three
  // neighbours, above the maximum of 2.
  for (int i = 0; i < 4; ++i) started.push_back(PlaySoundEventAt(vec3(f32(i), 0, 0), Cue("Crowd"), out).pool != nullptr);
  EXPECT_EQ(started, (std::vector<bool>{true, true, true, false}));

  // A delay of 1.0 s starts the sound after 31 steps of 33 ms.
  const PoolHandle later = PlaySoundEvent(Cue("Delayed"), out);
  ASSERT_NE(SoundInstance::Resolve(later), nullptr);
  EXPECT_EQ(SoundInstance::Resolve(later)->countdown, 1000);
  EXPECT_NE(SoundInstance::Resolve(later)->flags & SoundInstance::kDelayed, 0);
  // Thirty steps take 990 of the 1000 ms and leave 10; the next step brings the countdown below
  // zero.
  TestAudio::Step(30);
  EXPECT_FALSE(IsSoundPlaying(later)) << "after 30 steps";
  TestAudio::Step(1);
  EXPECT_TRUE(IsSoundPlaying(later)) << "after 31 steps";
}

// Group mute and owner mute are separate bits, and the kit's sound is muted while either is set.
// Clearing one must therefore look at the other before unmuting.
TEST_F(SoundInstanceTest, MuteGroupsAndTheOwnerMuteHoldTogetherAcrossRestarts) {
  TestAudio audio({{"Hum", 1.0f, true}, {"Cutoff", 1.0f, true, true, 10.0f}});
  PoolHandle out;
  const PoolHandle playing = PlaySoundEvent(Cue("Hum"), out, 3);
  SoundInstance* hum = SoundInstance::Resolve(playing);
  ASSERT_NE(hum, nullptr);
  EXPECT_FALSE(KitMuted(hum));
  SetMuteGroupMuted(3, true);
  EXPECT_TRUE(KitMuted(hum));
  EXPECT_NE(hum->flags & SoundInstance::kGroupMuted, 0);
  SoundInstance* late = SoundInstance::Resolve(PlaySoundEvent(Cue("Hum"), out, 3));
  EXPECT_TRUE(KitMuted(late)) << "started while the group is muted";
  SoundInstance::SetOwnerMuted(hum, true);
  SetMuteGroupMuted(3, false);
  EXPECT_TRUE(KitMuted(hum)) << "still owner-muted";
  EXPECT_FALSE(KitMuted(late));
  SoundInstance::SetOwnerMuted(hum, false);
  EXPECT_FALSE(KitMuted(hum));

  // The muted list keeps two groups inline and more beside them.
  for (s32 group : {1, 2, 5, 7}) SetMuteGroupMuted(group, true);
  // Taking out one of four groups must leave the other three findable, whether they are kept
  // inline or beside.
  SetMuteGroupMuted(1, false);
  for (s32 group : {2, 5, 7}) EXPECT_TRUE(IsMuteGroupMuted(group)) << group;
  EXPECT_FALSE(IsMuteGroupMuted(1));
  for (s32 group : {2, 5, 7}) SetMuteGroupMuted(group, false);

  // A placeholder that starts while its group is muted starts muted.
  const PoolHandle far = PlaySoundEventAt(vec3(20, 0, 0), Cue("Cutoff"), out, 4);
  // The placeholder has no kit handle to mute at this point, so the mute has to be applied when
  // the sound starts.
  SetMuteGroupMuted(4, true);
  ListenAt(vec3(15, 0, 0));
  TestAudio::Step(35);
  ASSERT_TRUE(IsSoundPlaying(far));
  EXPECT_TRUE(KitMuted(SoundInstance::Resolve(far))) << "a restart keeps the group's mute";
}

TEST_F(SoundInstanceTest, StopAllSoundsStopsEverythingAndTheUpdateDropsIt) {
  TestAudio audio({{"Hum", 1.0f, true}, {"Bell", 1.0f}});
  PoolHandle out;
  const PoolHandle hum = PlaySoundEvent(Cue("Hum"), out);
  const PoolHandle bell = PlaySoundEvent(Cue("Bell"), out);
  s32 ducking = -1;
  const Name fx = Name::Intern("FX");
  const f32 level = 0.5f;
  // Passing the instance's own duckingId ties the entry to the sound, so stopping the sound
  // releases it. The entry in the local variable has no such owner and stays until ReleaseDucking.
  DuckCategories(SoundInstance::Resolve(bell)->duckingId, &fx, &level, 1, -1.0f);
  DuckCategories(ducking, &fx, &level, 1, -1.0f);
  EXPECT_EQ(GetDuckingCount(), 2u);
  StopAllSounds();
  EXPECT_FALSE(IsSoundPlaying(hum));
  EXPECT_FALSE(IsSoundPlaying(bell));
  // The instance still resolves after the stop. With the persistent bit cleared, the update drops
  // it and does not keep it as a placeholder waiting to restart.
  EXPECT_EQ(SoundInstance::Resolve(hum)->flags & SoundInstance::kPersistent, 0);
  EXPECT_EQ(GetDuckingCount(), 1u) << "the instance's entry goes, the script's stays";
  TestAudio::Step();
  EXPECT_EQ(GetLiveSoundCount(), 0u);
  ReleaseDucking(ducking);
  EXPECT_EQ(ducking, -1);
}

TEST_F(SoundInstanceTest, ControlsReachTheKitAndAnInstanceWithoutAHandleIgnoresThem) {
  TestAudio audio({{"Engine", 3.0f, true, false, -1.0f, "FX", "params=Speed"}});
  PoolHandle out;
  SoundInstance* engine = SoundInstance::Resolve(PlaySoundEvent(Cue("Engine"), out));
  ASSERT_NE(engine, nullptr);
  audiokit::EventSystem* kit = GetAudioKit();
  struct Case {
    f32 ratio;
    f32 octaves;
  };
  // The kit takes pitch in octaves, the base-2 logarithm of the ratio: 2 gives 1 and 0.5 gives -1.
  // The ratio 1 comes last so that the sound runs at normal speed for the position check below.
  for (const Case& c : {Case{2.0f, 1.0f}, Case{0.5f, -1.0f}, Case{1.0f, 0.0f}}) {
    SoundInstance::SetPitch(engine, c.ratio);
    // Starts at a value that no case expects, so a read that fails cannot pass by chance.
    f32 octaves = 99.0f;
    kit->EventGetPitch(engine->handle, &octaves);
    EXPECT_FLOAT_EQ(octaves, c.octaves) << c.ratio;
  }
  SoundInstance::SetParameter(engine, 0, 0.7f);
  // Index -1 is what FindParam gives for a missing parameter; it must be ignored and leave the 0.7
  // in place.
  SoundInstance::SetParameter(engine, -1, 0.2f);
  EXPECT_FLOAT_EQ(SoundParameter(engine, 0), 0.7f);
  SoundInstance::SetVolume(engine, 0.25f);
  EXPECT_FLOAT_EQ(SoundVolume(engine), 0.25f);
  SoundInstance::SetPaused(engine, true);
  bool paused = false;
  kit->EventGetPaused(engine->handle, &paused);
  EXPECT_TRUE(paused);
  SoundInstance::SetPaused(engine, false);
  // Fifteen steps at 30 Hz are 0.5 s of playback, counted only because the pause was lifted first.
  TestAudio::Step(15);
  EXPECT_NEAR(SoundInstance::GetPosition(engine), 0.5f, 0.05f);
  EXPECT_FALSE(SoundInstance::IsOpening(engine));

  // Loop points in ms, truncated; -1 is the sound's end.
  int channel = -1;
  ASSERT_EQ(kit->EventGetChannel(engine->handle, &channel), audiokit::kOk);
  struct Loop {
    f32 start, end;
    u32 startMs, endMs;
  };
  // For the 3 s sound an end of -1 becomes its last millisecond, 2999. The end is compared with a
  // tolerance of 1 ms, the start exactly.
  for (const Loop& l : {Loop{0.5f, -1.0f, 500, 2999}, Loop{0.5f, 2.0f, 500, 2000}}) {
    SoundInstance::SetLoopPoints(engine, l.start, l.end);
    u32 start = 0, end = 0;
    kit->ChannelGetLoopPoints(channel, &start, &end);
    EXPECT_EQ(start, l.startMs) << l.end;
    EXPECT_NEAR(f32(end), f32(l.endMs), 1.0f) << l.end;
  }

  // Stopped, it keeps its slot until the update, and ignores every control.
  SoundInstance::Stop(engine, true);
  ASSERT_FALSE(engine->HasHandle());
  SoundInstance::SetVolume(engine, 0.9f);
  SoundInstance::SetPitch(engine, 2.0f);
  SoundInstance::SetParameter(engine, 0, 1.0f);
  SoundInstance::SetLoopPoints(engine, 0.1f, 0.2f);
  EXPECT_EQ(SoundInstance::GetPosition(engine), 0.0f);
  SoundInstance::SetOwnerMuted(engine, true);
  EXPECT_NE(engine->flags & SoundInstance::kOwnerMuted, 0) << "the bit alone";
}

TEST_F(SoundInstanceTest, AFourthVoiceWaveIsRefused) {
  TestAudio audio({{"VO/Lines", 1.0f, false, false, -1.0f, "Voice"}});
  // All four waves are loaded, so the fourth refusal comes from the limit of three and not from a
  // missing wave.
  for (s32 line = 1; line <= 4; ++line) LoadHandMadeVoiceWave(LineCode(line), 2.0f);
  PoolHandle out;
  std::vector<bool> started;
  for (s32 line = 1; line <= 4; ++line) started.push_back(PlaySoundEvent(Cue("VO/Lines"), out, -1, true, line).pool != nullptr);
  EXPECT_EQ(started, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(GetPlayingWaveCount(), 3);
  const SoundInstance* wave = SoundInstance::Resolve(PlaySoundEvent(Cue("VO/Lines"), out));
  ASSERT_NE(wave, nullptr) << "the event without a wave still plays";
  EXPECT_EQ(wave->flags & SoundInstance::kWaveBacked, 0);
  EXPECT_EQ(PlaySoundEvent(Cue("VO/Lines"), out, -1, false, 99).pool, nullptr) << "a wave outside the table";
  // Sixty-two steps are about 2.07 s, enough for the 2 s waves to end and be taken off the count.
  TestAudio::Step(62);
  EXPECT_EQ(GetPlayingWaveCount(), 0) << "the waves ended";
}

TEST_F(SoundInstanceTest, AStreamedSoundIsOpeningUntilItsLastPieceIsDecoded) {
  TestAudio audio({{"Engine", 3.0f, true}});
  audiokit::EventSystem* kit = GetAudioKit();
  // Three seconds in a bank named as a streaming one: decoded a piece each
  // kit update.
  const std::vector<float> samples(size_t(audiokit::kSampleRate) * 3, 0.25f);
  const std::vector<uint8_t> bank =
      audiokit::WriteBankFile({audiokit::EncodeFlac(samples.data(), samples.size(), 1, audiokit::kSampleRate)});
  ASSERT_EQ(kit->AddMemoryFile("Stream/Stream_Streaming.fsb", bank.data(), bank.size()), audiokit::kOk);
  u32 sound = 0;
  ASSERT_EQ(kit->CreateBankSound("Stream/Stream_Streaming.fsb", 0, audiokit::kMode2D, &sound), audiokit::kOk);
  SoundCue direct;
  // With DirectSound set, EventId holds the kit's sound number and not an event's, so the cue
  // needs no name.
  direct.DirectSound = 1;
  direct.EventId = s32(sound);
  PoolHandle out;
  SoundInstance* streamed = SoundInstance::Resolve(PlaySoundEvent(direct, out));
  ASSERT_NE(streamed, nullptr);
  EXPECT_NE(streamed->flags & SoundInstance::kDirect, 0);
  EXPECT_TRUE(SoundInstance::IsOpening(streamed));
  SoundInstance* engine = SoundInstance::Resolve(PlaySoundEvent(Cue("Engine"), out));
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(SoundInstance::IsOpening(engine)) << "an event's own sound is decoded with its project";
  u32 steps = 0;
  // Limited to 90 steps, three seconds, so a sound that never finishes opening fails the check
  // below and does not hang the test.
  while (SoundInstance::IsOpening(streamed) && steps < 90) {
    TestAudio::Step();
    ++steps;
  }
  // More than one step shows that the decoding was really spread over several updates.
  EXPECT_GT(steps, 1u);
  EXPECT_FALSE(SoundInstance::IsOpening(streamed)) << "decoded within three seconds of updates";
  SoundInstance::Stop(streamed, true);
  EXPECT_FALSE(SoundInstance::IsOpening(streamed)) << "no handle";
}
