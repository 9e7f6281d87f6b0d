// The global reverb takes a preset only while audio runs with environmental
// reverb on, and every request shows as one log line.
#include "audio/reverb.h"

#include <gtest/gtest.h>

#include "audio/audio_system.h"
#include "tests/support/log_capture.h"

namespace {

// Applies and clears reverb presets with audio running or stopped and environmental reverb on or
// off, comparing GetReverbState and the captured log each time. RunAudio sets the option before it
// starts audio, and TearDown shuts audio down before resetting the reverb state.
class ReverbTest : public testing::Test {
protected:
  void TearDown() override {
    ShutdownAudio();
    ResetReverb();
  }
  static void RunAudio(bool reverb) {
    AppInitParams params;
    params.environmentalReverb = reverb;
    ConfigureAudioSystem(params);
    InitializeAudio();
  }
};

}  // namespace

TEST_F(ReverbTest, PresetsTakeEffectOnlyWithAudioRunningAndReverbOn) {
  struct Case {
    bool running, reverb, applied;
    const char* line;
  };
  const Case cases[] = {
      {true, true, true, "audio: reverb preset Cavern"},
      {true, false, false, "audio: reverb preset Cavern not applied: environmental reverb is off"},
      {false, true, false, "audio: reverb preset Cavern not applied: environmental reverb is off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Ends the audio of the previous row, which also clears the preset that row applied.
    ShutdownAudio();
    if (c.running) RunAudio(c.reverb);
    else {
      // Sets the option without starting audio, so the third row has reverb wanted but nothing
      // running. It is refused with the same line as when reverb is off.
      AppInitParams params;
      params.environmentalReverb = c.reverb;
      ConfigureAudioSystem(params);
    }
    // Starts after the audio setup, so that start-up lines don't count towards the single line
    // expected.
    LogCapture log;
    ApplyReverbPreset(Name::Intern("Cavern", kNAME_Copy));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], c.line);
    EXPECT_EQ(GetReverbState().on, c.applied);
    EXPECT_STREQ(GetReverbState().preset.IsEmpty() ? "" : GetReverbState().preset.Text(), c.applied ? "Cavern" : "");
  }
}

TEST_F(ReverbTest, SwitchingOffClearsThePresetAndLogsOneLine) {
  RunAudio(true);
  ApplyReverbPreset(Name::Intern("Cavern", kNAME_Copy));
  LogCapture log;
  SetReverbOff();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "audio: reverb off");
  EXPECT_FALSE(GetReverbState().on);
  EXPECT_TRUE(GetReverbState().preset.IsEmpty());
  // The preset counts as one change and switching off as the second.
  EXPECT_EQ(GetReverbState().changes, 2u);
  // Audio shutdown leaves no reverb behind.
  ApplyReverbPreset(Name::Intern("Hall", kNAME_Copy));
  ShutdownAudio();
  EXPECT_FALSE(GetReverbState().on);
}
