// The kit's effect units: a high-pass filter on a category's bus takes the
// lows out of what that bus and the buses under it play, unless bypassed;
// a reverb zone gives its preset within its minimum distance of the
// listener and fades out towards its maximum.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/audiokit/audio_kit.h"
#include "platform/audiokit/kit_files.h"

using namespace audiokit;

namespace {

// Encodes a mono half-amplitude sine as FLAC. A whole second of 100 or 8000 Hz holds a whole
// number of cycles, so the end meets the start when an event loops it.
std::vector<uint8_t> Tone(float hz, float seconds) {
  std::vector<float> samples(size_t(seconds * kSampleRate));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * std::sin(6.28318530718f * hz * float(i) / kSampleRate);
  return EncodeFlac(samples.data(), samples.size(), 1, kSampleRate);
}

// A kit on its recording output with one project in memory: a low and a
// high tone on "FX/Hits", a short burst on "UI", and the preset "Hall".
class KitEffects : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(EventSystem::Create(nullptr, 0, nullptr, &m_system), kOk);
    ASSERT_EQ(m_system->Init(16, kInitRightHanded3D, 6), kOk);
    KitProjectFile project;
    // An event's category is an index into this list: 1 puts both tones on FX/Hits, 2 puts the
    // burst on UI. FX itself is not listed, yet the filter test looks it up by path and expects to
    // find it.
    project.categories = {{"Master", 1.0f}, {"FX/Hits", 1.0f}, {"UI", 1.0f}};
    project.banks = {"Fx/Fx.fsb"};
    for (int i = 0; i < 3; ++i) {
      KitEventRecord event;
      event.name = i == 0 ? "Low" : i == 1 ? "High" : "Burst";
      event.category = i < 2 ? 1 : 2;
      event.subsound = i;
      // The tones loop so that they still sound after the blocks a test throws away; the burst
      // must end, or a reverb tail could not be told from it.
      event.flags = i < 2 ? kEventLoops : 0;
      project.events.push_back(event);
    }
    project.reverbs = {{"Hall", 2.0f, 0.5f, 0.3f}};
    const std::vector<uint8_t> bank = WriteBankFile({Tone(100, 1), Tone(8000, 1), Tone(440, 0.05f)});
    const std::vector<uint8_t> file = WriteProjectFile(project);
    ASSERT_EQ(m_system->AddMemoryFile("Fx/Fx.fsb", bank.data(), bank.size()), kOk);
    ASSERT_EQ(m_system->AddMemoryFile("Fx/Fx.fev", file.data(), file.size()), kOk);
    ASSERT_EQ(m_system->Load("Fx/Fx.fev", &m_project), kOk);
  }
  void TearDown() override { m_system->Release(); }

  // Starts an event by its place in the project: 0 Low, 1 High, 2 Burst. The checks are EXPECT
  // because gtest's ASSERT cannot stand in a function that returns a value.
  uint32_t Play(int event) {
    EventInfo info;
    EXPECT_EQ(m_system->GetEventInfo(m_project, event, &info), kOk);
    uint32_t handle = 0;
    EXPECT_EQ(m_system->CreateEvent(info.systemId, &handle), kOk);
    EXPECT_EQ(m_system->EventStart(handle), kOk);
    return handle;
  }
  // RMS of the left side of the next block.
  float NextRms() {
    // Each call moves the kit on by one block, so tests also call this just to let time pass.
    m_system->Update();
    const float* block = m_system->GetRecordedBlock();
    double sum = 0;
    for (uint32_t i = 0; i < kFramesPerUpdate; ++i) sum += double(block[i * 2]) * block[i * 2];
    return float(std::sqrt(sum / kFramesPerUpdate));
  }
  int Category(const char* path) {
    int category = -1;
    EXPECT_EQ(m_system->GetCategory(path, &category), kOk);
    return category;
  }

  EventSystem* m_system = nullptr;
  int m_project = -1;
};

}  // namespace

TEST_F(KitEffects, AHighPassFilterTakesTheLowsOfItsBusAndTheBusesUnderItUnlessBypassed) {
  struct Case {
    const char* what;
    const char* bus;  // null: no filter
    float cutoff;
    bool bypass, release;
    int event;
    float kept;  // the share of the unfiltered level, within 0.1
  };
  const Case cases[] = {
      {"no filter", nullptr, 0, false, false, 0, 1.0f},
      {"100 Hz under 2 kHz on its own bus", "FX/Hits", 2000, false, false, 0, 0.05f},
      {"on the bus above", "FX", 2000, false, false, 0, 0.05f},
      {"on Master", "Master", 2000, false, false, 0, 0.05f},
      {"on another bus", "UI", 2000, false, false, 0, 1.0f},
      {"bypassed", "FX/Hits", 2000, true, false, 0, 1.0f},
      {"released", "FX/Hits", 2000, false, true, 0, 1.0f},
      {"8 kHz passes (a one-pole slope)", "FX/Hits", 2000, false, false, 1, 0.85f},
  };
  // The unfiltered level of each tone, the divisor for the ratios below, taken from its second
  // block.
  float open[2] = {0, 0};
  for (int event = 0; event < 2; ++event) {
    const uint32_t handle = Play(event);
    NextRms();
    open[event] = NextRms();
    ASSERT_EQ(m_system->EventStop(handle), kOk);
    m_system->Update();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t dsp = 0;
    if (c.bus != nullptr) {
      ASSERT_EQ(m_system->CreateDSPByType(kDspHighPass, &dsp), kOk);
      ASSERT_EQ(m_system->CategoryAddDSP(Category(c.bus), dsp), kOk);
      ASSERT_EQ(m_system->DSPSetParameter(dsp, 0, c.cutoff), kOk);
      ASSERT_EQ(m_system->DSPSetBypass(dsp, c.bypass), kOk);
      // The unit is still on its bus when released, so this case shows that a release also ends
      // its effect there.
      if (c.release) {
        ASSERT_EQ(m_system->DSPRelease(dsp), kOk);
      }
    }
    const uint32_t handle = Play(c.event);
    for (int i = 0; i < 3; ++i) NextRms();  // the filter settles
    // A one-pole filter at 2 kHz keeps about 100 / 2000 = 0.05 of a 100 Hz tone; a filter without
    // effect would give 1.0, far outside the 0.1 allowed.
    EXPECT_NEAR(NextRms() / open[c.event], c.kept, 0.1f);
    EXPECT_EQ(m_system->EventStop(handle), kOk);
    // A filter left on FX or Master would also act on the cases that follow.
    if (dsp != 0 && !c.release) {
      EXPECT_EQ(m_system->DSPRelease(dsp), kOk);
    }
    m_system->Update();
  }
}

TEST_F(KitEffects, DspCallsCheckTheirUnitTypeAndParameter) {
  uint32_t dsp = 0;
  EXPECT_EQ(m_system->CreateDSPByType(3, &dsp), kErrInvalidParam);
  ASSERT_EQ(m_system->CreateDSPByType(kDspHighPass, &dsp), kOk);
  float value = 0;
  EXPECT_EQ(m_system->DSPSetParameter(dsp, 1, 100.0f), kErrInvalidParam);
  // NaN compares false with any bound, so clamping could not bring it into range: it is refused,
  // while the finite 1e9 is accepted and held at 22000.
  EXPECT_EQ(m_system->DSPSetParameter(dsp, 0, NAN), kErrInvalidParam);
  EXPECT_EQ(m_system->DSPSetParameter(dsp, 0, 1e9f), kOk);
  EXPECT_EQ(m_system->DSPGetParameter(dsp, 0, &value), kOk);
  EXPECT_EQ(value, 22000.0f);
  EXPECT_EQ(m_system->CategoryAddDSP(99, dsp), kErrInvalidHandle);
  ASSERT_EQ(m_system->DSPRelease(dsp), kOk);
  EXPECT_EQ(m_system->DSPSetBypass(dsp, true), kErrInvalidHandle) << "a released unit's handle is dead";
  EXPECT_EQ(m_system->DSPRelease(dsp), kErrInvalidHandle);
}

TEST_F(KitEffects, AReverbZoneIsHeardWithinItsReachAndFadesTowardsItsMaximum) {
  struct Case {
    const char* what;
    float listenerX;
    bool release;
    float wet;  // the preset's 0.5 times the zone's weight
  };
  const Case cases[] = {
      {"inside the minimum", 1.0f, false, 0.5f},
      {"halfway out", 15.0f, false, 0.25f},
      {"beyond the maximum", 30.0f, false, 0.0f},
      {"released", 1.0f, true, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t zone = 0;
    ASSERT_EQ(m_system->CreateReverb(&zone), kOk);
    ASSERT_EQ(m_system->ReverbSetPreset(zone, m_project, 0), kOk);
    // The listener stands on the x axis through the zone's centre, so listenerX is the distance.
    // With a reach of 10 to 20, a distance of 15 weighs (20 - 15) / (20 - 10) = 0.5.
    const Vec3 centre{0, 0, 0}, listener{c.listenerX, 0, 0}, forward{0, 0, 1}, up{0, 1, 0};
    ASSERT_EQ(m_system->ReverbSet3DAttributes(zone, &centre, 10.0f, 20.0f), kOk);
    ASSERT_EQ(m_system->Set3DListenerAttributes(0, &listener, nullptr, &forward, &up), kOk);
    if (c.release) {
      ASSERT_EQ(m_system->ReverbRelease(zone), kOk);
    }
    // The burst lasts 0.05 s, one and a half blocks at thirty blocks a second, so two blocks take
    // in all of its direct sound.
    Play(2);
    NextRms();
    NextRms();
    float wet = -1;
    ASSERT_EQ(m_system->GetListenerReverb(&wet, nullptr), kOk);
    EXPECT_NEAR(wet, c.wet, 1e-5f);
    // The burst ended in the second block: what follows is the tail.
    const float tail = NextRms();
    EXPECT_EQ(tail > 1e-4f, c.wet > 0) << tail;
    if (!c.release) {
      EXPECT_EQ(m_system->ReverbRelease(zone), kOk);
    }
    // 150 blocks are five seconds; a tail left over would be measured in the next case, which may
    // expect silence.
    for (int i = 0; i < 150; ++i) m_system->Update();  // the tail dies out
  }
  uint32_t zone = 0;
  ASSERT_EQ(m_system->CreateReverb(&zone), kOk);
  const Vec3 centre;
  EXPECT_EQ(m_system->ReverbSetPreset(zone, m_project, 5), kErrInvalidParam);
  EXPECT_EQ(m_system->ReverbSet3DAttributes(zone, &centre, 10.0f, 5.0f), kErrInvalidParam);
}
