// The kit's device output: the two single-producer rings between the kit's
// owner thread and a device thread that only mixes, and the kit on a fake
// device whose thread pulls blocks the way SDL's callback does. These run
// under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audiokit/audio_kit.h"
#include "platform/audiokit/kit_device.h"
#include "platform/audiokit/kit_files.h"
#include "platform/audiokit/kit_ring.h"

using namespace audiokit;

namespace {

TEST(AudioKitRing, AFullRingRefusesAndAnEmptyOneGivesNothing) {
  SpscRing<int> ring(3);
  EXPECT_EQ(ring.Capacity(), 3u);
  int out = 0;
  EXPECT_FALSE(ring.Pop(&out));
  EXPECT_TRUE(ring.Push(1));
  EXPECT_TRUE(ring.Push(2));
  EXPECT_TRUE(ring.Push(3));
  EXPECT_FALSE(ring.Push(4));
  ASSERT_TRUE(ring.Pop(&out));
  EXPECT_EQ(out, 1);
  EXPECT_TRUE(ring.Push(4));  // the freed slot, past the wrap
  for (int expected : {2, 3, 4}) {
    ASSERT_TRUE(ring.Pop(&out));
    EXPECT_EQ(out, expected);
  }
  EXPECT_FALSE(ring.Pop(&out));
}

TEST(AudioKitRing, EverythingPushedOnOneThreadArrivesOnTheOtherInOrder) {
  struct Message {
    uint64_t sequence = 0;
    uint64_t check = 0;
  };
  SpscRing<Message> ring(16);
  constexpr uint64_t kCount = 200000;
  // A side that finds the ring full or empty looks again a few times, then
  // sleeps a moment rather than yielding: on a processor shared with a busy
  // thread a yield hands that thread a whole time slice, ten thousand times
  // over.
  auto pause = [](int& looks) {
    if (++looks < 64) return;
    looks = 0;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  };
  std::thread producer([&] {
    int looks = 0;
    for (uint64_t i = 1; i <= kCount;) {
      Message* slot = ring.BeginWrite();
      if (slot == nullptr) {
        pause(looks);
        continue;
      }
      slot->sequence = i;
      slot->check = i * 2654435761u;
      ring.CommitWrite();
      ++i;
    }
  });
  uint64_t expected = 1;
  int looks = 0;
  while (expected <= kCount) {
    Message message;
    if (!ring.Pop(&message)) {
      pause(looks);
      continue;
    }
    ASSERT_EQ(message.sequence, expected);
    ASSERT_EQ(message.check, expected * 2654435761u);
    ++expected;
  }
  producer.join();
}

// A device whose thread pulls 1,024-frame blocks until closed, as SDL's
// callback thread does; it can be told to fail its Open.
class FakeDevice final : public DeviceOutput {
public:
  bool failOpen = false;
  std::atomic<uint64_t> blocks{0};
  std::atomic<float> peak{0.0f};

  bool Open(DeviceFeed& feed) override {
    if (failOpen) return false;
    m_run = true;
    m_thread = std::thread([this, &feed] {
      std::vector<float> block(1024 * 2);
      while (m_run.load()) {
        feed.Render(block.data(), 1024);
        float high = peak.load();
        for (float sample : block) high = std::max(high, std::fabs(sample));
        peak.store(high);
        blocks.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    return true;
  }
  void Close() override {
    m_run = false;
    if (m_thread.joinable()) m_thread.join();
  }
  const char* Error() const override { return failOpen ? "told to fail" : ""; }

private:
  std::atomic<bool> m_run{false};
  std::thread m_thread;
};

std::vector<uint8_t> ConstantFlac(float seconds, float value) {
  std::vector<float> samples(size_t(seconds * kSampleRate), value);
  return EncodeFlac(samples.data(), samples.size(), 1, kSampleRate);
}

struct CallbackLog {
  std::thread::id owner;
  bool inKitCall = false;
  int ends = 0, steals = 0, syncPoints = 0;
  bool wrongThread = false, outsideUpdate = false;  // outside Update or a stop
};

void Record(EventCallbackType type, uint32_t, void* user) {
  CallbackLog& log = *static_cast<CallbackLog*>(user);
  if (std::this_thread::get_id() != log.owner) log.wrongThread = true;
  if (type == kEventEnded) ++log.ends;
  if (type == kEventStolen) ++log.steals;
  if (type == kEventSyncPoint) {
    ++log.syncPoints;
    if (!log.inKitCall) log.outsideUpdate = true;
  }
  if (type == kEventEnded && !log.inKitCall) log.outsideUpdate = true;
}

class AudioKitDevice : public ::testing::Test {
protected:
  void Start() {
    ASSERT_EQ(EventSystem::Create(nullptr, 0, nullptr, &m_system), kOk);
    ASSERT_EQ(m_system->SetDeviceOutput(&m_device), kOk);
    ASSERT_EQ(m_system->SetOutput(kOutputDevice), kOk);
    ASSERT_EQ(m_system->Init(16, kInitRightHanded3D, 6), kOk);
    KitProjectFile project;
    project.categories = {{"Master", 1.0f}, {"FX", 1.0f}};
    project.banks = {"Dev/Dev.fsb"};
    KitEventRecord shortOne;
    shortOne.name = "Short";
    shortOne.category = 1;
    shortOne.subsound = 0;
    KitEventRecord limited = shortOne;
    limited.name = "Limited";
    limited.subsound = 1;
    limited.flags = kEventLoops;
    limited.maxPlaybacks = 1;
    project.events = {shortOne, limited};
    const std::vector<uint8_t> file = WriteProjectFile(project);
    const std::vector<uint8_t> bank = WriteBankFile({ConstantFlac(0.1f, 0.5f), ConstantFlac(0.5f, 0.25f)});
    ASSERT_EQ(m_system->AddMemoryFile("Dev/Dev.fev", file.data(), file.size()), kOk);
    ASSERT_EQ(m_system->AddMemoryFile("Dev/Dev.fsb", bank.data(), bank.size()), kOk);
    ASSERT_EQ(m_system->Load("Dev/Dev.fev", &m_project), kOk);
    m_log.owner = std::this_thread::get_id();
  }
  void TearDown() override {
    if (m_system != nullptr) m_system->Release();
  }

  uint32_t Play(int event) {
    EventInfo info;
    EXPECT_EQ(m_system->GetEventInfo(m_project, event, &info), kOk);
    uint32_t handle = 0;
    EXPECT_EQ(m_system->CreateEvent(info.systemId, &handle), kOk);
    EXPECT_EQ(m_system->EventSetCallback(handle, &Record, &m_log), kOk);
    EXPECT_EQ(m_system->EventStart(handle), kOk);
    return handle;
  }

  void Update() {
    m_log.inKitCall = true;
    EXPECT_EQ(m_system->Update(), kOk);
    m_log.inKitCall = false;
  }

  // Updates every 2 ms until `done` or two seconds have passed.
  template <typename Done>
  bool UpdateUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  FakeDevice m_device;
  EventSystem* m_system = nullptr;
  int m_project = -1;
  CallbackLog m_log;
};

TEST_F(AudioKitDevice, TheDeviceMixesWhatTheUpdateHandsItAndEndsComeBackOnlyInsideTheUpdate) {
  Start();
  ASSERT_EQ(m_system->GetOutput(), kOutputDevice);
  EXPECT_EQ(m_system->GetRecordedBlock(), nullptr);
  const uint32_t shortOne = Play(0);
  // The device plays nothing until an update hands the voice over.
  EXPECT_TRUE(m_system->EventIsPlaying(shortOne));
  ASSERT_TRUE(UpdateUntil([&] { return m_device.peak.load() > 0.0f; }));
  // Its position comes back while it plays; its end, 0.1 s in, only from an
  // update on this thread.
  ASSERT_TRUE(UpdateUntil([&] { return m_log.ends == 1; }));
  EXPECT_FALSE(m_system->EventIsPlaying(shortOne));
  EXPECT_FALSE(m_log.wrongThread);
  EXPECT_FALSE(m_log.outsideUpdate);
  EXPECT_GT(m_system->GetStats().framesMixed, 0u);
  EXPECT_EQ(m_system->GetStats().framesMixed % 1024, 0u);
}

TEST_F(AudioKitDevice, StealsSyncPointsAndReleasedSoundsWhileTheDeviceMixes) {
  Start();
  // A looping event with a playback limit of one: each start steals the
  // last, on this thread, while the device mixes the one before.
  for (int i = 0; i < 20; ++i) {
    Play(1);
    Update();
  }
  EXPECT_EQ(m_log.steals, 19);
  // A sound with a sync point at 20 ms played as an event's sound: the
  // point is told from an update.
  const std::vector<uint8_t> bytes = ConstantFlac(0.2f, 0.5f);
  for (int round = 0; round < 5; ++round) {
    uint32_t sound = 0;
    ASSERT_EQ(m_system->CreateSound(bytes.data(), bytes.size(), kMode2D, &sound), kOk);
    ASSERT_EQ(m_system->SoundAddSyncPoint(sound, 20), kOk);
    EventInfo info;
    ASSERT_EQ(m_system->GetEventInfo(m_project, 0, &info), kOk);
    uint32_t handle = 0;
    ASSERT_EQ(m_system->CreateEvent(info.systemId, &handle), kOk);
    ASSERT_EQ(m_system->EventSetCallback(handle, &Record, &m_log), kOk);
    ASSERT_EQ(m_system->EventSetSound(handle, sound), kOk);
    ASSERT_EQ(m_system->EventStart(handle), kOk);
    const int before = m_log.syncPoints;
    ASSERT_TRUE(UpdateUntil([&] { return m_log.syncPoints > before; }));
    // Released while the device may still be mixing it: its samples stay
    // until the device has taken a later snapshot. (The release ends the
    // event at once, inside the call.)
    m_log.inKitCall = true;
    ASSERT_EQ(m_system->ReleaseSound(sound), kOk);
    m_log.inKitCall = false;
    Update();
  }
  EXPECT_FALSE(m_log.wrongThread);
  EXPECT_FALSE(m_log.outsideUpdate);
  // Releasing the project ends what still plays; the kit then goes with the
  // device still pulling.
  m_log.inKitCall = true;
  ASSERT_EQ(m_system->ReleaseProject(m_project), kOk);
  m_log.inKitCall = false;
  Update();
}

TEST_F(AudioKitDevice, ADeviceThatDoesNotOpenLeavesTheRecordingOutput) {
  m_device.failOpen = true;
  Start();
  EXPECT_EQ(m_system->GetOutput(), kOutputRecording);
  Play(0);
  Update();
  ASSERT_NE(m_system->GetRecordedBlock(), nullptr);
  EXPECT_EQ(m_system->GetStats().framesMixed, uint64_t(kFramesPerUpdate));
  EXPECT_GT(m_system->GetStats().lastPeak, 0.0f);
}

}  // namespace

namespace {

void CountEnd(int, void* user) { ++*static_cast<int*>(user); }

// A sound of a streaming bank is decoded a piece each update, ahead of the
// voice playing it: on the recording output every block of it sounds and
// it ends on time; on a device the decoded part reaches the device thread
// with each snapshot.
TEST(AudioKitStreaming, AStreamedSoundDecodesInPiecesAheadOfItsVoice) {
  for (const bool device : {false, true}) {
    SCOPED_TRACE(device ? "device" : "recording");
    FakeDevice fake;
    EventSystem* system = nullptr;
    ASSERT_EQ(EventSystem::Create(nullptr, 0, nullptr, &system), kOk);
    if (device) {
      ASSERT_EQ(system->SetDeviceOutput(&fake), kOk);
      ASSERT_EQ(system->SetOutput(kOutputDevice), kOk);
    }
    ASSERT_EQ(system->Init(8, kInitRightHanded3D, 6), kOk);
    const std::vector<uint8_t> bank = WriteBankFile({ConstantFlac(2.0f, 0.5f)});
    ASSERT_EQ(system->AddMemoryFile("Voice_frFR/frFR_Streaming.fsb", bank.data(), bank.size()), kOk);
    ASSERT_EQ(system->AddMemoryFile("Voice_frFR/Whole.fsb", bank.data(), bank.size()), kOk);

    // A bank not named as a streaming one is decoded whole at once.
    uint32_t whole = 0;
    bool opening = true;
    uint32_t decodedMs = 0;
    ASSERT_EQ(system->CreateBankSound("Voice_frFR/Whole.fsb", 0, kMode2D, &whole), kOk);
    ASSERT_EQ(system->SoundGetOpenState(whole, &opening, &decodedMs), kOk);
    EXPECT_FALSE(opening);
    EXPECT_EQ(decodedMs, 2000u);

    uint32_t sound = 0;
    ASSERT_EQ(system->CreateBankSound("Voice_frFR/frFR_Streaming.fsb", 0, kMode2D, &sound), kOk);
    uint32_t length = 0;
    ASSERT_EQ(system->SoundGetLength(sound, &length), kOk);
    EXPECT_EQ(length, 2000u);
    ASSERT_EQ(system->SoundGetOpenState(sound, &opening, &decodedMs), kOk);
    EXPECT_TRUE(opening);
    EXPECT_GT(decodedMs, 0u);
    EXPECT_LT(decodedMs, 2000u);

    int channel = -1, ends = 0;
    ASSERT_EQ(system->PlaySound(sound, false, &channel), kOk);
    ASSERT_EQ(system->ChannelSetCallback(channel, &CountEnd, &ends), kOk);
    int updates = 0;
    uint32_t lastDecoded = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ends == 0 && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(system->Update(), kOk);
      ++updates;
      ASSERT_EQ(system->SoundGetOpenState(sound, &opening, &decodedMs), kOk);
      EXPECT_GE(decodedMs, lastDecoded);
      lastDecoded = decodedMs;
      if (!device && ends == 0) {
        // Never starved: the whole block is the sound's level.
        const float* block = system->GetRecordedBlock();
        ASSERT_NE(block, nullptr);
        ASSERT_NEAR(block[0], 0.5f * std::sqrt(0.5f), 1e-3f) << updates;
        ASSERT_NEAR(block[kFramesPerUpdate * 2 - 1], 0.5f * std::sqrt(0.5f), 1e-3f) << updates;
      }
      if (device) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(opening);
    EXPECT_EQ(decodedMs, 2000u);
    // Two seconds are sixty updates of mixing; it ends in the last.
    if (!device) {
      EXPECT_EQ(updates, 60);
    }
    if (device) {
      EXPECT_NEAR(fake.peak.load(), 0.5f * std::sqrt(0.5f), 1e-3f);
    }
    system->Release();
  }
}

}  // namespace
