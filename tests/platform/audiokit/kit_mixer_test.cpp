// The kit's mixer on its own: Doppler shift and the real-channel limit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/audiokit/kit_mixer.h"

using namespace audiokit;

namespace {

struct DopplerCase {
  const char* what;
  float scale;
  uint32_t mode;
  Vec3 source, sourceVelocity, listenerVelocity;
  float factor;
};

TEST(AudioKitMixer, DopplerShiftsThePitchByTheSpeedsAlongTheLineBetweenSourceAndListener) {
  const float c = kSpeedOfSound;
  const DopplerCase cases[] = {
      {"scale 0: no shift", 0.0f, kMode3D, {10, 0, 0}, {34, 0, 0}, {}, 1.0f},
      {"a 2D voice never shifts", 1.0f, kMode2D, {10, 0, 0}, {34, 0, 0}, {}, 1.0f},
      {"the source moving off", 1.0f, kMode3D, {10, 0, 0}, {34, 0, 0}, {}, c / (c + 34)},
      {"the source coming closer", 1.0f, kMode3D, {10, 0, 0}, {-34, 0, 0}, {}, c / (c - 34)},
      {"the listener closing in", 1.0f, kMode3D, {10, 0, 0}, {}, {34, 0, 0}, (c + 34) / c},
      {"a sideways speed does nothing", 1.0f, kMode3D, {10, 0, 0}, {0, 0, 50}, {0, 50, 0}, 1.0f},
      {"the scale multiplies the speeds", 2.0f, kMode3D, {10, 0, 0}, {17, 0, 0}, {}, c / (c + 34)},
      {"head-relative: the listener's speed does not count", 1.0f, kMode3D | kModeHeadRelative, {10, 0, 0},
       {34, 0, 0}, {340, 0, 0}, c / (c + 34)},
      {"faster than sound stays within two octaves", 1.0f, kMode3D, {10, 0, 0}, {-1000, 0, 0}, {}, 4.0f},
  };
  for (const DopplerCase& test : cases) {
    SCOPED_TRACE(test.what);
    Mixer mixer;
    mixer.Configure(true, false);
    mixer.SetDopplerScale(test.scale);
    mixer.SetListener({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, test.listenerVelocity);
    std::vector<float> samples(48000, 0.25f);
    const SampleBuffer buffer{samples.data(), samples.size(), 1, kSampleRate};
    Voice voice;
    voice.active = true;
    voice.sound = &buffer;
    voice.mode = test.mode;
    voice.position3D = test.source;
    voice.velocity3D = test.sourceVelocity;
    voice.maxDistance = 1000.0f;
    EXPECT_NEAR(mixer.DopplerFactor(voice), test.factor, 1e-4f);
    // The voice plays that much faster: one block moves it 1,600 x factor.
    std::vector<float> block(kFramesPerUpdate * 2);
    mixer.Render(&voice, 1, block.data(), kFramesPerUpdate);
    EXPECT_NEAR(voice.position, kFramesPerUpdate * test.factor, 0.05);
  }
}

TEST(AudioKitMixer, OverTheRealChannelsOnlyTheLoudestAreHeardAndTheOthersPlayOnUnheard) {
  Mixer mixer;
  mixer.Configure(true, false);
  mixer.SetRealChannels(1);
  // Loudness is what the voice's gains make of it, not its samples.
  std::vector<float> samples(48000, 0.5f);
  const SampleBuffer buffer{samples.data(), samples.size(), 1, kSampleRate};
  Voice voices[2];
  voices[0].active = voices[1].active = true;
  voices[0].sound = voices[1].sound = &buffer;
  voices[0].volume = 0.2f;
  std::vector<float> block(kFramesPerUpdate * 2);
  const float centre = std::sqrt(0.5f);
  mixer.Render(voices, 2, block.data(), kFramesPerUpdate);
  // Only the loud one sounds; both move on.
  EXPECT_NEAR(block[0], 0.5f * centre, 1e-5f);
  EXPECT_NEAR(block[kFramesPerUpdate * 2 - 1], 0.5f * centre, 1e-5f);
  EXPECT_EQ(voices[0].position, double(kFramesPerUpdate));
  EXPECT_EQ(voices[1].position, double(kFramesPerUpdate));

  // Turned down below the other, the loud one goes virtual; the quiet one
  // comes in from silence, ramped over the block.
  voices[1].volume = 0.1f;
  mixer.Render(voices, 2, block.data(), kFramesPerUpdate);
  EXPECT_NEAR(block[0], 0.0f, 1e-5f);
  EXPECT_NEAR(block[kFramesPerUpdate * 2 - 2], 0.1f * centre, 1e-3f);
  EXPECT_EQ(voices[1].position, 2.0 * kFramesPerUpdate);

  // No real channels: nothing is heard, everything plays on.
  mixer.SetRealChannels(0);
  mixer.Render(voices, 2, block.data(), kFramesPerUpdate);
  for (float sample : block) ASSERT_EQ(sample, 0.0f);
  EXPECT_EQ(voices[0].position, 3.0 * kFramesPerUpdate);
}

// The passes that skip bounds tests inside a run must still end, wrap and
// loop exactly where a sample-by-sample mix would.
TEST(AudioKitMixer, RunsEndWrapAndLoopAtTheSoundsEdges) {
  struct EdgeCase {
    const char* what;
    size_t length;
    uint32_t mode;
    float pitch;
    size_t loopStart, loopEnd;
    bool ended;
    double position;
  };
  const EdgeCase cases[] = {
      {"a short one-shot ends in its block", 1000, kMode2D, 1.0f, 0, 0, true, 1000.0},
      {"a one-frame sound ends", 1, kMode2D, 1.0f, 0, 0, true, 1.0},
      {"a looping sound wraps", 1000, kMode2D | kModeLoop, 1.0f, 0, 0, false, 600.0},
      {"loop points wrap inside the sound", 1000, kMode2D | kModeLoop, 1.0f, 100, 500, false, 100.0 + 1500 % 400},
      {"a slowed sound reaches less far", 48000, kMode2D, 0.5f, 0, 0, false, 800.0},
  };
  for (const EdgeCase& test : cases) {
    SCOPED_TRACE(test.what);
    Mixer mixer;
    std::vector<float> samples(test.length);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 7) * 0.1f;
    const SampleBuffer buffer{samples.data(), samples.size(), 1, kSampleRate};
    Voice voice;
    voice.active = true;
    voice.sound = &buffer;
    voice.mode = test.mode;
    voice.pitchFactor = test.pitch;
    voice.loopStart = test.loopStart;
    voice.loopEnd = test.loopEnd;
    std::vector<float> block(kFramesPerUpdate * 2);
    mixer.Render(&voice, 1, block.data(), kFramesPerUpdate);
    EXPECT_EQ(voice.ended, test.ended);
    EXPECT_EQ(voice.active, !test.ended);
    if (!test.ended) {
      EXPECT_NEAR(voice.position, test.position, 1e-6);
    }
    // Every mixed frame is the sound's own sample times the centre gain.
    const float centre = std::sqrt(0.5f);
    size_t at = 0;
    for (uint32_t i = 0; i < kFramesPerUpdate; ++i) {
      if (test.ended && i >= test.length) {
        ASSERT_EQ(block[i * 2], 0.0f) << i;
        continue;
      }
      if (test.pitch != 1.0f) break;
      if (test.loopEnd > test.loopStart && at >= test.loopEnd) at = test.loopStart;
      if (at >= test.length) at = 0;
      ASSERT_NEAR(block[i * 2], samples[at] * centre, 1e-5f) << i;
      ++at;
    }
  }
}

}  // namespace
