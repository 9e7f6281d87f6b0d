// The audio system: one process-wide service over the audio kit
// (platform/audiokit). It starts from its settings record, owns the kit and
// the kit's memory pool, registers the programmer report of every project
// it loads (sound properties, groups, reverb presets), and runs the kit and
// the distance effects at a fixed 30 Hz step from the per-frame update.
//
// AppInitParams is also the first part of the game's settings record; its
// defaults are those of a new record. ConfigureAudioSystem copies it into
// the system; InitializeAudio starts the kit with it (the application calls
// it only when `soundEnabled` is set); ShutdownAudio unloads the audio
// resources, releases the kit and frees the tables.
//
// Every audio operation tests the audio-on flag first and does nothing
// (false, null, 0) while it is clear; only a complete start-up sets it. A
// failed start-up leaves audio off for the rest of the run, silently.
//
// Output: the sound device the application hands over (SDL2 audio, when
// the window is SDL's), mixing on the device's own thread; the kit's
// recording output (1,600 frames at 48 kHz each step, the block readable
// with GetRecordedAudioBlock) without one, or when it does not open (one
// WARN); the no-sound output when `silentOutput` is set.
//
// Each step runs ducking, the censor bleep, the sound instances, the
// retrigger timers and the high-pass level, then the kit; every frame
// refreshes the voice-wave cache. At shutdown the log tells how many
// sound instances were started, live and dropped, the waves cached and
// evicted and the peak level of the mix.
//
// Threads: main thread only; no locks. The report is resolved under the
// resource system's lock and read while pinned.
#pragma once

#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"

struct SoundProperties;

struct AppInitParams {
  void* window = nullptr;  // the application's window record, set before start
  s32 soundMemoryMB = 32;
  s32 rsxMemoryMB = 0;
  s32 voiceLRUMaxMB = 0;
  s32 voiceLRUBufferMB = 0;
  s32 virtualChannels = 256;
  s32 realChannels = 32;
  s32 pcmCodecs = 16;
  s32 adpcmCodecs = 32;
  s32 compressedCodecs = 32;
  bool soundEnabled = true;  // "disableSoundSystem", stored inverted
  bool distantLowpass = false;
  bool environmentalReverb = false;
  bool enableNear2DBlend = false;
  bool soundAuditioning = false;
  bool soundProfiling = false;
  bool soundFsCallbacks = false;
  bool engineFlag40 = false;  // copy of engine flag 0x40
  bool silentOutput = false;  // the kit's no-sound output; no settings key
  f32 dopplerScale = 0.0f;
  Name bleepCue;
  s32 bleepEventId = -1;
  bool bleepFlag = false;
};

void ConfigureAudioSystem(const AppInitParams& params);
// The sound device InitializeAudio opens (null: none, the recording
// output). Owned by the caller; it outlives ShutdownAudio.
namespace audiokit {
class DeviceOutput;
}
void SetAudioDeviceOutput(audiokit::DeviceOutput* device);
const AppInitParams& GetAudioSystemConfig();

// Start-up steps 1-9: the pool ("soundMemoryMB" MiB, tag 21, 16-aligned; a
// failed allocation calls the out-of-memory handler and goes on without),
// the kit with its codecs, channels and output, init flags 2 (10 with
// distant lowpass), the media path "Win/Audio/" under the read root, the
// 3D settings, the wave budget, audio on, the stream buffer.
void InitializeAudio();
// Group unloads and the wave refresh every frame, then the step gate: the
// countdown falls by dt and, below zero, is set to 1/30 s and one step
// runs (never two a frame): the stand-in upkeep, then with audio on the
// kit update and the distance effects.
void UpdateAudio(f32 dt);
// Unloads the unpinned audio resources (even with audio off); with audio
// on, releases the filters, the kit and the pool and frees the tables.
void ShutdownAudio();
// The audio-on flag.
bool IsAudioSystemRunning();
// Frames updated and 30 Hz steps run since start-up.
u32 GetAudioUpdateCount();
u32 GetAudioStepCount();
// Frames the kit's output produced since start-up.
u64 GetAudioFramesMixed();
// The last step's mix (1,600 stereo frames, interleaved) on the recording
// output; null otherwise.
const f32* GetRecordedAudioBlock();

// Loads "<name>/<name>.fev" under the media path and registers its report
// "Audio/Soundbanks/<name>/<name>_Win". False with audio off, for a name
// that is empty, absolute or holds "..", or a project that will not load
// (one WARN each). A project without its report loads; its cues stay
// unresolved.
bool LoadSoundProject(const char* name);
// Asks for the project's report at priority 1000 without waiting.
void PreloadSoundProjectReport(const char* name);
// Whether "Win/Audio/<name>/<suffix>_Streaming.fsb" exists under the read
// root; the suffix is what follows the name's first "_" (a name without
// one is its own suffix).
bool SoundProjectHasStreamingBank(const char* name);
u32 GetLoadedSoundProjectCount();
const char* GetLoadedSoundProject(u32 index);
bool IsSoundProjectReportPreloaded(const char* name);

// The registered properties of an event, or null.
const SoundProperties* FindSoundProperties(const Name& event);
// The reverb preset index of a registered preset name, or -1.
s32 FindReverbPresetIndex(const Name& preset);
// The project whose report named the preset, or -1.
s32 FindReverbPresetProject(const Name& preset);
// The kit's event id of a registered event (project and id from its
// properties), or -1 with audio off or when the kit has no such event.
s32 ResolveKitEventId(const SoundProperties& properties);
// A directly played sound's length in milliseconds; false for a handle the
// kit does not know.
bool GetKitSoundLength(s32 sound, u32* milliseconds);

// The listener frame; the kit gets listener 0's position, velocity,
// forward and up while audio is on. The side vector is only kept.
void SetListener(const vec3& up, const vec3& forward, const vec3& position, const vec3& velocity,
                 const vec3& side);

// The six distance-effect floats: distant lowpass start, end and maximum
// occlusion; near-2D blend start, end and level.
enum : u32 { kAudioGlobalCount = 6 };
void SetDistanceEffectSettings(f32 start, f32 end, f32 maxOcclusion, f32 nearStart, f32 nearEnd, f32 nearLevel);
const f32* GetDistanceEffectSettings();

// A high-pass filter on the category's bus (the kit's DSP unit; none when
// the kit has no such category). The level, the filters' cut-off in Hz,
// moves towards its target by at most rate/30 a step, and the filters are
// bypassed while it is 0. Nothing in the game sets a target, so they stay
// bypassed; SetHighPassFilterTarget is there for whoever needs them.
void AttachHighPassFilter(const Name& category);
bool HasHighPassFilter(const Name& category);
void SetHighPassFilterTarget(f32 target, f32 rate);
f32 GetHighPassFilterLevel();
void UpdateHighPassFilters();

// The listener frame as last set (side, up, forward, position).
void GetListenerFrame(vec3* side, vec3* up, vec3* forward, vec3* position);
// Makes an event's properties known as a loaded project's report would.
void RegisterSoundProperties(const SoundProperties& properties, s32 projectIndex);
// The highest sample of any step's mix since start-up (recording output).
f32 GetAudioPeakLevel();

// For tests: the kit, to play events and read channels directly; null with
// audio off.
namespace audiokit {
class EventSystem;
}
audiokit::EventSystem* GetAudioKit();
