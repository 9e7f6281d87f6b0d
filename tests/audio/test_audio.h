// Tests that play sounds start the audio system on the kit's no-sound
// output (voices advance, nothing is mixed) with the sounds they need as a
// small project that kwsound's library writes into the kit's memory:
// silent events of a given length, looping or 3D as asked, so that their
// cues resolve and their instances live as long as a real sound would;
// voice lines get silent waves of their own lengths
// (audio/hand_made_waves.h). TestAudio steps the 30 Hz update one step per
// call.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/category_volume.h"
#include "audio/hand_made_waves.h"
#include "audio/sound_instance.h"
#include "audio/sound_properties.h"
#include "audio/sound_service.h"
#include "audio/wave_cache.h"
#include "core/text/name.h"
#include "platform/audiokit/audio_kit.h"
#include "tools/kwsound/kwsound.h"

struct TestSound {
  const char* name = "";
  f32 length = 1.0f;  // seconds
  bool loops = false;
  bool is3D = false;
  f32 cutoff = -1.0f;
  const char* category = "FX";
  // More of the event's words in kwsound's source ("params=Speed",
  // "delay=1", "headrelative").
  const char* words = "";
};

// The kwsound source of a project of the sounds.
inline std::string TestSoundSource(const std::vector<TestSound>& sounds) {
  std::vector<std::string> categories = {"FX", "Voice", "music", "UI", "GUI/HUD"};
  for (const TestSound& sound : sounds) {
    bool known = false;
    for (const std::string& category : categories) known = known || category == sound.category;
    if (!known) categories.emplace_back(sound.category);
  }
  std::string source;
  for (const std::string& category : categories) source += "category " + category + "\n";
  for (const TestSound& sound : sounds) {
    source += std::string("event ") + sound.name + " " + sound.category + " tone:440:" + std::to_string(sound.length) +
              ":0";
    if (sound.loops) source += " loops";
    if (sound.is3D) source += " 3d";
    if (sound.cutoff != -1.0f) source += " cutoff=" + std::to_string(sound.cutoff);
    if (sound.words[0] != '\0') source += std::string(" ") + sound.words;
    source += "\n";
  }
  return source;
}

// Loads the sounds as a project of their own into the running audio
// system (a test fails when it does not load); each call makes a project
// with a new name.
inline bool LoadTestSounds(const std::vector<TestSound>& sounds) {
  static u32 loads = 0;
  const std::string name = "TestSounds" + std::to_string(loads++);
  std::string error;
  const bool loaded = kwsound::LoadSoundProjectText(name, TestSoundSource(sounds), &error);
  EXPECT_TRUE(loaded) << error;
  return loaded;
}

class TestAudio {
public:
  // Starts audio with the sounds in the categories "FX", "Voice", "music",
  // "UI" and "GUI/HUD" (and any other a sound names); `silent` picks the
  // no-sound output.
  explicit TestAudio(std::initializer_list<TestSound> sounds, bool silent = true, s32 voiceCacheMB = 8) {
    ShutdownAudio();
    ResetSoundService();
    AppInitParams params;
    params.silentOutput = silent;
    params.voiceLRUMaxMB = voiceCacheMB;
    params.voiceLRUBufferMB = voiceCacheMB / 4;
    ConfigureAudioSystem(params);
    InitializeAudio();
    // Even without sounds: the project makes the usual categories known.
    LoadTestSounds(std::vector<TestSound>(sounds));
  }
  ~TestAudio() {
    ShutdownAudio();
    ResetSoundService();
    ResetWaveCache();
  }
  TestAudio(const TestAudio&) = delete;
  TestAudio& operator=(const TestAudio&) = delete;

  // Runs `steps` steps of the 30 Hz update.
  static void Step(u32 steps = 1) {
    for (u32 i = 0; i < steps; ++i) UpdateAudio(0.034f);
  }
};

// A sound group the tests load and release without kit data behind it
// (its project is none: the kit is never asked).
inline void RegisterTestSoundGroup(const char* name) {
  const s32 path[] = {0};
  RegisterSoundGroup(Name::Intern(name, kNAME_Copy), -1, path, 1);
}

// The handle names an instance that holds a kit sound (a stopped or
// finished one stays in the pool, silent, until the next step drops it).
inline bool IsSoundPlaying(const PoolHandle& handle) {
  const SoundInstance* instance = SoundInstance::Resolve(handle);
  return instance != nullptr && instance->HasHandle();
}

// The value of an event parameter of a playing instance (0 otherwise).
inline f32 SoundParameter(const SoundInstance* instance, s32 index) {
  f32 value = 0.0f;
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit != nullptr && instance != nullptr && instance->HasHandle()) kit->EventGetParameter(instance->handle, index, &value);
  return value;
}

// The volume of a playing instance's event or channel (0 otherwise).
inline f32 SoundVolume(const SoundInstance* instance) {
  f32 value = 0.0f;
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr || instance == nullptr || !instance->HasHandle()) return value;
  if ((instance->flags & SoundInstance::kDirect) != 0) {
    kit->ChannelGetVolume(instance->Channel(), &value);
  } else {
    kit->EventGetVolume(instance->handle, &value);
  }
  return value;
}
