// The audio system on the kit: start-up and its failure path, the 30 Hz
// step gate, the distance effects on the kit's channels, project loading
// and its refusals, the streaming-bank test and the cues' answers.
#include "audio/audio_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio/sound_properties.h"
#include "audio/sound_service.h"
#include "object/values/sound_cue.h"
#include "platform/audiokit/audio_kit.h"
#include "resource/files/file_roots.h"
#include "tests/support/log_capture.h"
#include "tools/kwsound/kwsound.h"

namespace {

// A read root holding Win/Audio/Test: one 3D event and one 2D event.
class AudioSystemTest : public testing::Test {
protected:
  // The root folder carries the running test's name, so different tests do not share files, and it
  // is deleted first in case an earlier run ended without cleaning up. The project lists Near
  // before Flat, which fixes the event indices 0 and 1 that the tests pass to PlayAt.
  void SetUp() override {
    m_root = std::filesystem::temp_directory_path() /
             ("kw_audio_system_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(m_root);
    std::string error;
    ASSERT_TRUE(kwsound::WriteSoundProjectText(
        "Test", "category FX\ngroup g\nevent Near FX tone:440:2:0.5 3d min=1 max=100 group=g\n"
                "event Flat FX tone:220:0.5:0.5\nreverb hall 2 0.3 0.5\n",
        (m_root / "Win/Audio").string(), "", &error))
        << error;
    // The read root is global, so its old value is copied into a string here and put back in
    // TearDown.
    m_oldRoot = GetFileRoot(kFileRoot_Read);
    ASSERT_TRUE(SetFileRoot(kFileRoot_Read, m_root.string().c_str()));
  }
  void TearDown() override {
    // A failed ASSERT leaves a test early with audio still running, so the shutdown is repeated
    // here. It must therefore accept being called when audio is already off. It comes before the
    // root is restored and the files are deleted, while the loaded project's folder still exists.
    ShutdownAudio();
    ResetSoundService();
    SetFileRoot(kFileRoot_Read, m_oldRoot.c_str());
    std::filesystem::remove_all(m_root);
  }
  // The parameters are taken by value, so lowering the sound memory from the default 32 MB to 4
  // does not touch the caller's copy. Configuring has to come before InitializeAudio, which starts
  // up with those settings.
  static void Start(AppInitParams params = AppInitParams()) {
    params.soundMemoryMB = 4;
    ConfigureAudioSystem(params);
    InitializeAudio();
  }
  // Starts an event of the loaded test project at a position; its channel.
  static int PlayAt(int event, const vec3& at) {
    // Looks the event up in project 0, so audio must be running and the test project must be the
    // first one loaded. The index is turned into a system id, the id into an event handle, and the
    // handle into a channel once the event has started.
    audiokit::EventSystem* kit = GetAudioKit();
    audiokit::EventInfo info;
    EXPECT_EQ(kit->GetEventInfo(0, event, &info), audiokit::kOk);
    uint32_t handle = 0;
    EXPECT_EQ(kit->CreateEvent(info.systemId, &handle), audiokit::kOk);
    const audiokit::Vec3 position{at.x, at.y, at.z};
    // The position is set before the start so that the sound is already in place when its channel
    // is first updated.
    kit->EventSet3DAttributes(handle, &position, nullptr);
    EXPECT_EQ(kit->EventStart(handle), audiokit::kOk);
    int channel = -1;
    kit->EventGetChannel(handle, &channel);
    return channel;
  }
  std::filesystem::path m_root;
  std::string m_oldRoot;
};

}  // namespace

TEST_F(AudioSystemTest, AStepRunsAtMostOnceAFrameAndTheCountdownRestartsAtAThirtiethOfASecond) {
  // The step counter must behave the same without a running audio system, so both passes use the
  // same expectations; only the checks on mixed output depend on the flag.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "audio on" : "audio off");
    if (on) Start();
    // Two long frames: a step each, never two in one.
    const u32 first = GetAudioStepCount();
    // A step period is about 0.0333 s. The two frames add up to 0.1 s, which is three periods, yet
    // the count rises by 2, because time left over from a long frame is not made up later.
    UpdateAudio(0.05f);
    UpdateAudio(0.05f);
    EXPECT_EQ(GetAudioStepCount() - first, 2u);
    // The shutdown puts the countdown back to 0 in both passes. Without that, the remainder from
    // the long frames would decide when the first short frame steps.
    ShutdownAudio();
    if (on) Start();
    const u32 before = GetAudioStepCount();
    // The countdown starts at 0: the first frame steps; then twelve frames
    // of 0.003 s pass before the next step, in the thirteenth.
    for (int frame = 1; frame <= 13; ++frame) {
      // Frame 1 steps and restarts the countdown at about 0.0333 s. Frames 2 to 12 take off 11 x
      // 0.003 = 0.033 s, just short of it, and frame 13 brings the sum to 0.036 s.
      UpdateAudio(0.003f);
      const u32 expected = frame < 13 ? 1u : 2u;
      EXPECT_EQ(GetAudioStepCount() - before, expected) << "frame " << frame;
    }
    if (on) {
      // Only the two steps since the restart are counted; the steps before the shutdown left
      // nothing in this total.
      EXPECT_EQ(GetAudioFramesMixed(), 2u * audiokit::kFramesPerUpdate);
      EXPECT_NE(GetRecordedAudioBlock(), nullptr);
    }
    ShutdownAudio();
  }
}

TEST_F(AudioSystemTest, StartUpSetsAudioOnAndAFailingKitCallLeavesItOff) {
  struct Case {
    const char* what;
    s32 virtualChannels;
    bool silent;
    bool on;
  };
  const Case cases[] = {{"defaults", 256, false, true},
                        {"silent output", 256, true, true},
                        {"no channels: the kit's init fails", 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppInitParams params;
    params.virtualChannels = c.virtualChannels;
    params.silentOutput = c.silent;
    Start(params);
    EXPECT_EQ(IsAudioSystemRunning(), c.on);
    EXPECT_EQ(GetAudioKit() != nullptr, c.on);
    // Called in the failing case as well, so an update without a kit has to be harmless. The 0.1 s
    // frame again gives a single step, hence one block of frames in the total below.
    UpdateAudio(0.1f);
    // The no-sound output mixes nothing but keeps the clock.
    EXPECT_EQ(GetRecordedAudioBlock() != nullptr, c.on && !c.silent);
    EXPECT_EQ(GetAudioFramesMixed(), c.on ? u64(audiokit::kFramesPerUpdate) : 0u);
    EXPECT_EQ(LoadSoundProject("Test"), c.on);
    ShutdownAudio();
    EXPECT_FALSE(IsAudioSystemRunning());
  }
  // A new object is used because the ones above were changed by the cases and by Start.
  const AppInitParams fresh;
  EXPECT_EQ(fresh.soundMemoryMB, 32);
  EXPECT_EQ(fresh.voiceLRUMaxMB, 0);
  EXPECT_EQ(fresh.virtualChannels, 256);
  EXPECT_EQ(fresh.realChannels, 32);
  EXPECT_TRUE(fresh.soundEnabled);
  EXPECT_FALSE(fresh.distantLowpass || fresh.environmentalReverb || fresh.enableNear2DBlend || fresh.silentOutput);
  EXPECT_EQ(fresh.dopplerScale, 0.0f);
  EXPECT_TRUE(fresh.bleepCue.IsEmpty());
}

TEST_F(AudioSystemTest, TheDistanceEffectsSetOcclusionAndPanLevelOnThe3DChannels) {
  struct Case {
    const char* what;
    f32 start, end, maxOcclusion, nearStart, nearEnd, nearLevel;
    f32 distance;
    f32 occlusion, panLevel;
  };
  // Occlusion rises linearly from 0 at start to the maximum at end: at 15 it is (15 - 10) / (20 -
  // 10) x 0.8 = 0.4. The pan level rises from nearLevel to 1 over the near range: at 5 it is 0.25
  // + 0.75 x 0.5 = 0.625. Both are clamped outside their range. When start equals end there is no
  // width to divide by, and the fraction counts as 0, so even at distance 30 the results are 0 and
  // 0.25.
  const Case cases[] = {
      {"within the start", 10, 20, 0.8f, 0, 10, 0.25f, 5, 0.0f, 0.625f},
      {"half way", 10, 20, 0.8f, 0, 10, 0.25f, 15, 0.4f, 1.0f},
      {"beyond the end", 10, 20, 0.8f, 0, 10, 0.25f, 30, 0.8f, 1.0f},
      {"at the listener", 10, 20, 0.8f, 0, 10, 0.25f, 0, 0.0f, 0.25f},
      {"start = end: no range", 10, 10, 0.8f, 5, 5, 0.25f, 30, 0.0f, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppInitParams params;
    params.distantLowpass = true;
    params.enableNear2DBlend = true;
    // The system is started again for each case, so the channels and settings of one case cannot
    // carry over into the next.
    Start(params);
    ASSERT_TRUE(LoadSoundProject("Test"));
    SetDistanceEffectSettings(c.start, c.end, c.maxOcclusion, c.nearStart, c.nearEnd, c.nearLevel);
    // The listener is at the origin, so the z coordinate given to PlayAt is the distance itself.
    SetListener(vec3(0, 1, 0), vec3(0, 0, 1), vec3(0, 0, 0), vec3(0, 0, 0), vec3(-1, 0, 0));
    const int near = PlayAt(0, vec3(0, 0, c.distance));
    const int flat = PlayAt(1, vec3(0, 0, c.distance));
    // The effects are applied during the audio step. As the countdown starts at 0 after Start,
    // this one update is enough to reach it.
    UpdateAudio(0.05f);
    // No expected result is -1, so a getter that leaves its output untouched is noticed.
    f32 occlusion = -1, reverb = -1, level = -1;
    audiokit::EventSystem* kit = GetAudioKit();
    ASSERT_EQ(kit->ChannelGet3DOcclusion(near, &occlusion, &reverb), audiokit::kOk);
    ASSERT_EQ(kit->ChannelGet3DPanLevel(near, &level), audiokit::kOk);
    EXPECT_NEAR(occlusion, c.occlusion, 1e-5f);
    EXPECT_EQ(reverb, 0.0f);
    EXPECT_NEAR(level, c.panLevel, 1e-5f);
    // A 2D channel is left alone.
    ASSERT_EQ(kit->ChannelGet3DOcclusion(flat, &occlusion, nullptr), audiokit::kOk);
    ASSERT_EQ(kit->ChannelGet3DPanLevel(flat, &level), audiokit::kOk);
    EXPECT_EQ(occlusion, 0.0f);
    EXPECT_EQ(level, 1.0f);
    ShutdownAudio();
  }
}

TEST_F(AudioSystemTest, LoadSoundProjectRefusesUnsafeNamesAndProjectsThatWillNotLoad) {
  std::filesystem::create_directories(m_root / "Win/Audio/Bad");
  // The file exists but is only five bytes long. It can be opened and then fails its checks, which
  // separates this case from Missing, where there is no file to read.
  std::ofstream(m_root / "Win/Audio/Bad/Bad.fev", std::ios::binary) << "KWEP\x01";
  EXPECT_FALSE(LoadSoundProject("Test"));  // audio off: no message
  Start();
  struct Case {
    const char* name;
    bool loads;
    const char* line;
  };
  const Case cases[] = {
      {"Test", true, "audio: project Test: 2 events, 1 groups, 1 reverb presets"},
      {"", false, "audio: project \"\" refused: not a plain name"},
      {"/etc/Test", false, "audio: project \"/etc/Test\" refused: not a plain name"},
      {"../Test", false, "audio: project \"../Test\" refused: not a plain name"},
      {"Missing", false, "audio: project Missing not loaded: file not found or unreadable"},
      {"Bad", false, "audio: project Bad not loaded: file failed its checks"},
  };
  for (const Case& c : cases) {
    // A new capture for each case makes the count of one line apply to that load alone, whether it
    // succeeds or is refused.
    LogCapture log;
    EXPECT_EQ(LoadSoundProject(c.name), c.loads) << c.name;
    ASSERT_EQ(log.lines.size(), 1u) << c.name;
    EXPECT_NE(log.lines[0].find(c.line), std::string::npos) << log.lines[0];
  }
  // The five failures after the first load neither added an entry nor removed the project already
  // loaded.
  EXPECT_EQ(GetLoadedSoundProjectCount(), 1u);
  EXPECT_STREQ(GetLoadedSoundProject(0), "Test");
}

TEST_F(AudioSystemTest, AStreamingBankIsLookedForUnderTheReadRoot) {
  // Audio is never started in this test, as the answer depends on files alone. The bank's file
  // name uses the part of the project name after "_", so Voice_frFR is looked for as
  // frFR_Streaming.fsb inside the folder Voice_frFR.
  EXPECT_FALSE(SoundProjectHasStreamingBank("Voice_frFR"));
  std::filesystem::create_directories(m_root / "Win/Audio/Voice_frFR");
  std::ofstream(m_root / "Win/Audio/Voice_frFR/frFR_Streaming.fsb") << "x";
  EXPECT_TRUE(SoundProjectHasStreamingBank("Voice_frFR"));
  EXPECT_FALSE(SoundProjectHasStreamingBank("Voice_deDE"));
  // A name without "_" is its own suffix.
  std::filesystem::create_directories(m_root / "Win/Audio/Music");
  std::ofstream(m_root / "Win/Audio/Music/Music_Streaming.fsb") << "x";
  EXPECT_TRUE(SoundProjectHasStreamingBank("Music"));
}

TEST_F(AudioSystemTest, CuesResolveOnceAndAnswerDurationAndParameters) {
  // An empty name never resolves; a known id is kept as it is.
  SoundCue empty;
  EXPECT_FALSE(SoundCue::Resolve(empty));
  EXPECT_EQ(SoundCue::GetDuration(empty, -1), 0.0f);
  SoundCue kept;
  kept.Name = Name::Intern("Nowhere");
  // No project is loaded, so the name could not be found; resolving succeeds because an id that is
  // already set is accepted without a lookup.
  kept.EventId = 77;
  EXPECT_TRUE(SoundCue::Resolve(kept));
  EXPECT_EQ(kept.EventId, 77);

  // A direct cue resolves while its sound handle is not 0; its parameter
  // search answers 1 and leaves the index at -1.
  SoundCue direct;
  direct.DirectSound = 1;
  // For a direct cue EventId holds the sound handle, so 0 means there is no sound while 5 is taken
  // as valid.
  direct.EventId = 0;
  EXPECT_FALSE(SoundCue::Resolve(direct));
  direct.EventId = 5;
  // Starts at a value that is not a possible answer here, so the -1 below shows that FindParam
  // wrote it. The result 1 alone does not mean a parameter was found; a caller has to look at the
  // index too.
  s32 index = 9;
  EXPECT_EQ(SoundCue::FindParam(direct, index, Name::Intern("speed")), 1);
  EXPECT_EQ(index, -1);
  SoundCue unknown;
  unknown.Name = Name::Intern("Nowhere");
  index = 9;
  // This cue has neither an id nor a name that can be found, so resolving fails and the answer is
  // 0, with the index still set to -1.
  EXPECT_EQ(SoundCue::FindParam(unknown, index, Name::Intern("speed")), 0);
  EXPECT_EQ(index, -1);
}
