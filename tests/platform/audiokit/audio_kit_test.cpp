// The audio kit on its recording output: what one update mixes, the
// project and bank readers' refusals, and event ends and steals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audiokit/audio_kit.h"
#include "platform/audiokit/kit_files.h"

using namespace audiokit;

namespace {

constexpr float kTau = 6.28318530718f;

// The sample count is the length times kSampleRate, cut to a whole number. The sine starts at
// phase zero, so the first sample is 0; a test that looks at the very first frame needs Constant
// instead.
std::vector<uint8_t> Tone(float hz, float seconds, float amplitude) {
  std::vector<float> samples(size_t(seconds * kSampleRate));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * std::sin(kTau * hz * float(i) / kSampleRate);
  return EncodeFlac(samples.data(), samples.size(), 1, kSampleRate);
}

// A level that is non-zero from its first sample to its last, so the exact frames where a sound
// begins and ends can be read off the recorded block.
std::vector<uint8_t> Constant(float seconds, float value) {
  std::vector<float> samples(size_t(seconds * kSampleRate), value);
  return EncodeFlac(samples.data(), samples.size(), 1, kSampleRate);
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The default category 1 is "FX" in the fixture's project, the bus whose volume the mix test
// changes. A project with a single category must pass 0, or the reader refuses the event's index.
// The distances 1 and 100 are the roll-off limits that the expected levels are worked out from.
KitEventRecord Event(const char* name, int subsound, uint32_t flags, int category = 1) {
  KitEventRecord event;
  event.name = name;
  event.category = category;
  event.bank = 0;
  event.subsound = subsound;
  event.flags = flags;
  event.minDistance = 1.0f;
  event.maxDistance = 100.0f;
  return event;
}

// A media folder holding one project, "Test/Test.fev", and its bank.
class AudioKit : public ::testing::Test {
protected:
  // Writes the files only; the system is made later by Start, so a test can choose its init flags
  // or start several systems over the same folder. The test's name is part of the folder's name,
  // which keeps tests of this fixture out of each other's files.
  void SetUp() override {
    m_media = std::filesystem::temp_directory_path() /
              ("kw_audiokit_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_media / "Test");
    // The sub-sound order is what the events below refer to: 0 is 440 Hz, 1 is 8 kHz, 2 is the
    // short burst. The last, five plain bytes, is no FLAC stream, yet the project still loads; it
    // matters only once event 4 plays it.
    WriteBytes(m_media / "Test/Test.fsb", WriteBankFile({Tone(440, 1, 0.5f), Tone(8000, 1, 0.5f),
                                                         Constant(0.05f, 0.5f), {1, 2, 3, 4, 5}}));
    KitProjectFile project;
    project.categories = {{"Master", 1.0f}, {"FX", 1.0f}, {"GUI/HUD", 1.0f}};
    project.banks = {"Test/Test.fsb"};
    project.groups = {{"Tones", -1}, {"Far", 0}};
    // Tests name events by their place in this list, 0 to 5, so a new event belongs at the end.
    // Moving one would also shift the maxPlaybacks line below and the event count that the project
    // info test expects.
    project.events = {Event("Tone2D", 0, 0), Event("Tone3D", 0, kEvent3D), Event("High3D", 1, kEvent3D),
                      Event("Burst", 2, 0), Event("Broken", 3, 0), Event("Limited", 0, kEventLoops)};
    project.events[5].maxPlaybacks = 1;
    project.reverbs = {{"Hall", 2.0f, 0.5f, 0.3f}};
    WriteBytes(m_media / "Test/Test.fev", WriteProjectFile(project));
  }
  // m_system is still set here if a test ended early on a failed ASSERT, or if it never released
  // the system itself. Tests that release inside a loop must set it back to nullptr, or this would
  // release it a second time.
  void TearDown() override {
    if (m_system != nullptr) m_system->Release();
    std::filesystem::remove_all(m_media);
  }

  // The calls build on each other: Load finds "Test/Test.fev" through the media path, and Play
  // needs the m_project that Load fills in. The listener sits at the origin looking along +z, so a
  // position given to Play is also the offset from the listener.
  void Start(uint32_t initFlags) {
    ASSERT_EQ(EventSystem::Create(nullptr, 0, nullptr, &m_system), kOk);
    ASSERT_EQ(m_system->Init(64, initFlags, 6), kOk);
    ASSERT_EQ(m_system->SetMediaPath((m_media.string() + "/").c_str()), kOk);
    ASSERT_EQ(m_system->Load("Test/Test.fev", &m_project), kOk);
    const Vec3 origin, forward{0, 0, 1}, up{0, 1, 0};
    ASSERT_EQ(m_system->Set3DListenerAttributes(0, &origin, &origin, &forward, &up), kOk);
  }

  // Turns an event's place in the project into its system id, then creates, places and starts an
  // instance. Nothing is mixed until the next Update. The checks are EXPECT because ASSERT returns
  // without a value and cannot be used in a function that returns one.
  uint32_t Play(int event, const Vec3& position = Vec3()) {
    EventInfo info;
    EXPECT_EQ(m_system->GetEventInfo(m_project, event, &info), kOk);
    uint32_t handle = 0;
    EXPECT_EQ(m_system->CreateEvent(info.systemId, &handle), kOk);
    EXPECT_EQ(m_system->EventSet3DAttributes(handle, &position, nullptr), kOk);
    EXPECT_EQ(m_system->EventStart(handle), kOk);
    return handle;
  }

  // RMS of each side of the last block.
  void Levels(float* left, float* right) const {
    const float* block = m_system->GetRecordedBlock();
    double l = 0, r = 0;
    for (uint32_t i = 0; i < kFramesPerUpdate; ++i) {
      l += double(block[i * 2]) * block[i * 2];
      r += double(block[i * 2 + 1]) * block[i * 2 + 1];
    }
    *left = float(std::sqrt(l / kFramesPerUpdate));
    *right = float(std::sqrt(r / kFramesPerUpdate));
  }

  std::filesystem::path m_media;
  EventSystem* m_system = nullptr;
  int m_project = -1;
};

// A 0.5 sine has an RMS of 0.3536; a centred mono voice gets 0.7071 a side.
struct MixCase {
  const char* what;
  uint32_t initFlags;
  int event;
  Vec3 position;
  float occlusion;
  float fxVolume;
  float left, right;  // expected RMS of the second block
};

// The centred level is 0.3536 * 0.7071 = 0.25 a side, and the other rows scale from it: 4 away
// with a minimum of 1 gives 0.25 / 4 = 0.0625, and 400 away is held at the maximum of 100, giving
// 0.25 / 100 = 0.0025. Occlusion of 0.5 and a bus at 0.5 each halve it to 0.125. A voice fully to
// one side puts the whole 0.3536 there.
TEST_F(AudioKit, OneUpdateMixesLevelBalanceRollOffOcclusionAndBusVolume) {
  const MixCase cases[] = {
      {"a 2D voice, centred", 2, 0, {}, 0.0f, 1.0f, 0.25f, 0.25f},
      // Facing +z with +y up in right-handed coordinates, -x is the right.
      {"a 3D voice on the right", 2, 1, {-1, 0, 0}, 0.0f, 1.0f, 0.0f, 0.3536f},
      {"a 3D voice on the left", 2, 1, {1, 0, 0}, 0.0f, 1.0f, 0.3536f, 0.0f},
      {"a 3D voice 4 ahead, minimum 1: a quarter", 2, 1, {0, 0, 4}, 0.0f, 1.0f, 0.0625f, 0.0625f},
      {"beyond the maximum distance it stays at the maximum's level", 2, 1, {0, 0, 400}, 0.0f, 1.0f, 0.0025f,
       0.0025f},
      {"occlusion without the low-pass flag lowers the level", 2, 1, {0, 0, 1}, 0.5f, 1.0f, 0.125f, 0.125f},
      {"the bus at half", 2, 0, {}, 0.0f, 0.5f, 0.125f, 0.125f},
      {"the bus silenced", 2, 0, {}, 0.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const MixCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a system of its own, so no voice or bus volume carries over and framesMixed
    // counts just this case's two updates.
    Start(c.initFlags);
    int fx = -1;
    ASSERT_EQ(m_system->GetCategory("FX", &fx), kOk);
    ASSERT_EQ(m_system->CategorySetVolume(fx, c.fxVolume), kOk);
    const uint32_t handle = Play(c.event, c.position);
    int channel = -1;
    ASSERT_EQ(m_system->EventGetChannel(handle, &channel), kOk);
    ASSERT_EQ(m_system->ChannelSet3DOcclusion(channel, c.occlusion, 0.0f), kOk);
    ASSERT_EQ(m_system->Update(), kOk);
    ASSERT_EQ(m_system->Update(), kOk);
    float left, right;
    Levels(&left, &right);
    // The margin is a flat 0.004 plus 2% of the expected level, so 0.25 may be off by 0.009. Some
    // slack is needed because a block of 1,600 frames holds 14 2/3 cycles of 440 Hz, and its RMS
    // differs slightly from that of whole cycles.
    EXPECT_NEAR(left, c.left, 0.004f + c.left * 0.02f);
    EXPECT_NEAR(right, c.right, 0.004f + c.right * 0.02f);
    EXPECT_EQ(m_system->GetStats().framesMixed, 2u * kFramesPerUpdate);
    m_system->Release();
    m_system = nullptr;
  }
}

// Plays each tone open and then occluded at 0.8, and compares the two levels. A plain drop in gain
// would give both tones the same ratio, so the bounds of above 0.3 and below 0.1 can only both
// hold if the damping depends on frequency.
TEST_F(AudioKit, OcclusionWithTheLowPassFlagDampsHighsMoreThanLows) {
  float ratio[2];
  const int events[2] = {1, 2};  // 440 Hz and 8 kHz
  for (int i = 0; i < 2; ++i) {
    float open = 0, shut = 0, unused;
    for (float occlusion : {0.0f, 0.8f}) {
      Start(kInitRightHanded3D | kInitOcclusionLowpass);
      // At distance 1, the event's minimum, there is no roll-off, so occlusion is the only thing
      // that changes between the two runs.
      const uint32_t handle = Play(events[i], {0, 0, 1});
      int channel = -1;
      ASSERT_EQ(m_system->EventGetChannel(handle, &channel), kOk);
      ASSERT_EQ(m_system->ChannelSet3DOcclusion(channel, occlusion, 0.0f), kOk);
      m_system->Update();
      m_system->Update();
      Levels(occlusion == 0.0f ? &open : &shut, &unused);
      m_system->Release();
      m_system = nullptr;
    }
    // Guards the division below: a silent open run would make the ratio meaningless. The expected
    // level is about 0.25.
    ASSERT_GT(open, 0.2f);
    ratio[i] = shut / open;
  }
  EXPECT_GT(ratio[0], 0.3f);
  EXPECT_LT(ratio[1], 0.1f);
}

TEST_F(AudioKit, AnEventsFirstSampleLandsInTheUpdateThatStartedIt) {
  Start(2);
  Play(3);
  ASSERT_EQ(m_system->Update(), kOk);
  // This pointer is read again after the second Update, which relies on the output recording each
  // block into the same storage.
  const float* block = m_system->GetRecordedBlock();
  EXPECT_NEAR(block[0], 0.5f * 0.70710678f, 1e-3f);
  EXPECT_NEAR(block[1], 0.5f * 0.70710678f, 1e-3f);
  // 0.05 s is 2,400 frames: the second block holds its last 800.
  ASSERT_EQ(m_system->Update(), kOk);
  // Index 799 * 2 is the left sample of the burst's last frame and 800 * 2 that of the first frame
  // after it: 1,600 frames in the first block plus 800 make 2,400.
  EXPECT_NE(block[799 * 2], 0.0f);
  EXPECT_EQ(block[800 * 2], 0.0f);
}

TEST_F(AudioKit, AReverbPresetLeavesATailAfterTheSoundEnds) {
  for (bool reverb : {false, true}) {
    SCOPED_TRACE(reverb ? "with the preset" : "without");
    Start(2);
    // Project -1 with preset -1 selects no reverb; otherwise it is preset 0 of the loaded project.
    // The run without one shows that the third block is exactly zero by itself, so the level in
    // the other run can only come from the reverb.
    ASSERT_EQ(m_system->SetReverbPreset(reverb ? m_project : -1, reverb ? 0 : -1), kOk);
    Play(3);
    m_system->Update();
    m_system->Update();
    m_system->Update();  // the burst ended in the second block
    float left, right;
    Levels(&left, &right);
    if (reverb) {
      EXPECT_GT(left, 1e-3f);
      EXPECT_GT(right, 1e-3f);
    } else {
      EXPECT_EQ(left, 0.0f);
      EXPECT_EQ(right, 0.0f);
    }
    m_system->Release();
    m_system = nullptr;
  }
}

// Keeps the calls in the order they arrive. It is a local of the test and is gone before TearDown
// releases the system, so a handle still playing at the end should not carry a pointer to it; both
// handles given one here have ended by then.
struct EndLog {
  std::vector<std::pair<EventCallbackType, uint32_t>> calls;
};

void RecordEnd(EventCallbackType type, uint32_t handle, void* user) {
  static_cast<EndLog*>(user)->calls.emplace_back(type, handle);
}

TEST_F(AudioKit, EndsAndStealsAreToldFromTheUpdateAndTheStart) {
  Start(2);
  EndLog log;
  // Undecodable audio plays as silence and ends in its first update.
  const uint32_t broken = Play(4);
  // Setting the callback after the start is early enough, since an end is told from Update and
  // none has run yet.
  ASSERT_EQ(m_system->EventSetCallback(broken, RecordEnd, &log), kOk);
  EXPECT_TRUE(log.calls.empty());
  m_system->Update();
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].first, kEventEnded);
  EXPECT_EQ(log.calls[0].second, broken);
  EXPECT_EQ(m_system->GetStats().lastPeak, 0.0f);
  EXPECT_FALSE(m_system->EventIsPlaying(broken));
  // An ended event's handle is no longer valid, so stopping it is an error rather than a silent
  // success.
  EXPECT_EQ(m_system->EventStop(broken), kErrInvalidHandle);

  // A playback limit of one: the second start steals the first.
  const uint32_t first = Play(5);
  ASSERT_EQ(m_system->EventSetCallback(first, RecordEnd, &log), kOk);
  const uint32_t second = Play(5);
  // No Update has run since the second Play, so the steal was told from inside that call.
  ASSERT_EQ(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[1].first, kEventStolen);
  EXPECT_EQ(log.calls[1].second, first);
  EXPECT_TRUE(m_system->EventIsPlaying(second));
  // A looping event goes on over many updates.
  for (int i = 0; i < 40; ++i) m_system->Update();
  EXPECT_TRUE(m_system->EventIsPlaying(second));
}

TEST_F(AudioKit, ProjectInfoCountsAndGroupIndexPaths) {
  Start(2);
  ProjectInfo info;
  ASSERT_EQ(m_system->GetProjectInfo(m_project, &info), kOk);
  EXPECT_EQ(info.eventCount, 6);
  EXPECT_EQ(info.groupCount, 2);
  EXPECT_EQ(info.reverbCount, 1);
  EXPECT_STREQ(info.name, "Test");
  int path[4], depth = 0;
  // Group 1, "Far", is a child of group 0. The path runs from the root down and holds places among
  // siblings, not group indexes: "Far" is the first child of "Tones", so its last step is 0 and
  // not 1.
  ASSERT_EQ(m_system->GetGroupIndexPath(m_project, 1, path, 4, &depth), kOk);
  ASSERT_EQ(depth, 2);
  EXPECT_EQ(path[0], 0);
  EXPECT_EQ(path[1], 0);
  int hud = -1;
  EXPECT_EQ(m_system->GetCategory("GUI/HUD", &hud), kOk);
  EXPECT_EQ(m_system->GetCategoryCount(), 4);  // Master, FX, GUI, GUI/HUD
  EventInfo event;
  ASSERT_EQ(m_system->GetEventInfo(m_project, 0, &event), kOk);
  EXPECT_EQ(event.lengthMs, 1000u);
  // The project's index plus one sits above the low 16 bits, so project 0 gives 65,536 for its
  // event 0. Adding one keeps that id from being zero.
  EXPECT_EQ(event.systemId, uint32_t(m_project + 1) << 16);
}

TEST(AudioKitFiles, AFileFailingItsChecksIsRefusedWhole) {
  KitProjectFile project;
  project.categories = {{"Master", 1.0f}};
  project.banks = {"b.fsb"};
  project.events = {Event("E", 0, 0, 0)};
  const std::vector<uint8_t> good = WriteProjectFile(project);
  KitProjectFile read;
  std::string error;
  // The untouched bytes must read back first; otherwise the refusals below would prove nothing
  // about the one change made in each case.
  ASSERT_TRUE(ReadProjectFile(good.data(), good.size(), &read, &error)) << error;
  ASSERT_EQ(read.events.size(), 1u);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.end() - 3)});
  std::vector<uint8_t> magic = good;
  magic[0] = 'X';
  cases.push_back({"wrong magic", magic});
  std::vector<uint8_t> version = good;
  version[4] = 9;
  cases.push_back({"unknown version", version});
  // The count at offset 8 comes right after the magic at 0 and the version at 4. The reader has to
  // weigh it against the bytes that remain before it reads that many records.
  std::vector<uint8_t> count = good;
  count[8] = 0xFF;
  count[9] = 0xFF;
  cases.push_back({"a count beyond the bytes left", count});
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  cases.push_back({"bytes after the end", trailing});
  // These last three are changed in the project before it is encoded, so the layout stays well
  // formed and only a value is wrong: category 3 where only 0 exists, group 0 naming itself as
  // parent where a root has -1, and a maximum distance of 0.5 below the minimum of 1.
  KitProjectFile badIndex = project;
  badIndex.events[0].category = 3;
  cases.push_back({"an event's category is not there", WriteProjectFile(badIndex)});
  KitProjectFile badGroup = project;
  badGroup.groups = {{"Loop", 0}};
  cases.push_back({"a group is its own parent", WriteProjectFile(badGroup)});
  KitProjectFile badDistance = project;
  badDistance.events[0].maxDistance = 0.5f;
  cases.push_back({"distances out of order", WriteProjectFile(badDistance)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadProjectFile(c.bytes.data(), c.bytes.size(), &read, &error));
    EXPECT_FALSE(error.empty());
  }

  const std::vector<uint8_t> bank = WriteBankFile({{1, 2, 3}, {4}});
  std::vector<KitBankEntry> table;
  ASSERT_TRUE(ReadBankTable(bank.data(), bank.size(), &table, &error));
  ASSERT_EQ(table.size(), 2u);
  // Offsets count from the start of the bank file, so the entry leads straight to the second
  // sub-sound's only byte, which is 4.
  EXPECT_EQ(bank[table[1].offset], 4);
  std::vector<uint8_t> outside = bank;
  outside[16] = 0x40;  // the first sub-sound's size
  EXPECT_FALSE(ReadBankTable(outside.data(), outside.size(), &table, &error));
  std::vector<uint8_t> many = bank;
  many[8] = 0xFF;
  EXPECT_FALSE(ReadBankTable(many.data(), many.size(), &table, &error));
}

TEST_F(AudioKit, LoadRefusesMissingAndMalformedProjects) {
  Start(2);
  int index = -1;
  EXPECT_EQ(m_system->Load("Nope/Nope.fev", &index), kErrFile);
  // The file ends one byte into its first count. It can be opened, so the error is about its
  // format and not about the file.
  WriteBytes(m_media / "Test/Bad.fev", {'K', 'W', 'E', 'P', 1, 0, 0, 0, 0xFF});
  EXPECT_EQ(m_system->Load("Test/Bad.fev", &index), kErrFormat);
  KitProjectFile noBank;
  noBank.categories = {{"Master", 1.0f}};
  noBank.banks = {"Test/Missing.fsb"};
  WriteBytes(m_media / "Test/NoBank.fev", WriteProjectFile(noBank));
  // The project itself is well formed, but Load also opens the banks it names, and a missing one
  // fails the load as a file error.
  EXPECT_EQ(m_system->Load("Test/NoBank.fev", &index), kErrFile);
}

// The project has no events, so the bank alone makes the difference. Create and Init must succeed
// even in the 64 KiB arena, which puts the shortage in Load, where it comes back as kErrMemory;
// the same files load in 1 MiB.
TEST(AudioKitMemory, AnArenaTooSmallForABankRefusesTheLoad) {
  const std::filesystem::path media = std::filesystem::temp_directory_path() / "kw_audiokit_arena";
  std::filesystem::create_directories(media);
  WriteBytes(media / "b.fsb", WriteBankFile({Tone(440, 1, 0.5f)}));
  KitProjectFile project;
  project.categories = {{"Master", 1.0f}};
  project.banks = {"b.fsb"};
  WriteBytes(media / "p.fev", WriteProjectFile(project));
  std::vector<uint8_t> small(64 * 1024), large(1024 * 1024);
  for (std::vector<uint8_t>* arena : {&small, &large}) {
    EventSystem* system = nullptr;
    ASSERT_EQ(EventSystem::Create(arena->data(), arena->size(), nullptr, &system), kOk);
    ASSERT_EQ(system->Init(8, 2, 6), kOk);
    system->SetMediaPath((media.string() + "/").c_str());
    int index = -1;
    EXPECT_EQ(system->Load("p.fev", &index), arena == &small ? kErrMemory : kOk);
    // The system works in memory that the vectors own, so it is released while both are still
    // alive.
    system->Release();
  }
  std::filesystem::remove_all(media);
}

}  // namespace
