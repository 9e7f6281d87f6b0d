// Tests that play sounds start the audio system on the kit's no-sound
// output (voices advance, nothing is mixed) with the sounds they need made
// by hand: silent events of a given length, looping or 3D as asked, so
// that their cues resolve and their instances live as long as a real
// sound would; voice lines get silent waves of their own lengths
// (audio/hand_made_waves.h). TestAudio steps the 30 Hz update one step per call.
#pragma once

#include <initializer_list>

#include "audio/audio_system.h"
#include "audio/category_volume.h"
#include "audio/hand_made_waves.h"
#include "audio/sound_instance.h"
#include "audio/sound_projects.h"
#include "audio/sound_properties.h"
#include "audio/sound_service.h"
#include "audio/wave_cache.h"
#include "core/text/name.h"
#include "platform/audiokit/audio_kit.h"

struct TestSound {
  const char* name = "";
  f32 length = 1.0f;  // seconds
  bool loops = false;
  bool is3D = false;
  f32 cutoff = -1.0f;
  const char* project = "FX";
};

class TestAudio {
public:
  // Starts audio with the sounds (and any events the test made known
  // itself with AddSoundEvent); `silent` picks the no-sound output.
  explicit TestAudio(std::initializer_list<TestSound> sounds, bool silent = true, s32 voiceCacheMB = 8) {
    ShutdownAudio();
    ResetSoundService();
    for (const TestSound& sound : sounds) Add(sound);
    AppInitParams params;
    params.silentOutput = silent;
    params.voiceLRUMaxMB = voiceCacheMB;
    params.voiceLRUBufferMB = voiceCacheMB / 4;
    ConfigureAudioSystem(params);
    InitializeAudio();
    LoadHandMadeSoundEvents();
  }
  ~TestAudio() {
    ShutdownAudio();
    ResetSoundService();
    ResetWaveCache();
    ResetSoundProjects();
  }
  TestAudio(const TestAudio&) = delete;
  TestAudio& operator=(const TestAudio&) = delete;

  static s32 Add(const TestSound& sound) {
    const s32 event = AddSoundEvent(sound.project, sound.name, nullptr, 0);
    SoundProperties properties;
    properties.Loops = sound.loops;
    properties.Is3D = sound.is3D;
    properties.CutoffRadius = sound.cutoff;
    properties.Duration = sound.length;
    SetSoundEventProperties(event, properties);
    return event;
  }
  // Runs `steps` steps of the 30 Hz update.
  static void Step(u32 steps = 1) {
    for (u32 i = 0; i < steps; ++i) UpdateAudio(0.034f);
  }
};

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
