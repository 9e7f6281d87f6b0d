// The audio kit: our own event system, projects, event groups, events,
// categories (mix buses), reverb presets, channels and directly played
// sounds, over one software mixer. The game's audio system is its only
// caller; nothing here includes an engine header, so the kit links only
// libsndfile (decoding) and builds on its own.
//
// Data: an event project is one file (kit_project_file.h) naming its
// categories, groups, events, reverb presets and the sample banks its
// events play from; a bank is one file (kit_bank_file.h) holding encoded
// sub-sounds (FLAC, Ogg Vorbis, Opus or WAV). Paths given to the kit are
// relative to the media path. A bank is read and decoded when the first
// project naming it loads; undecodable audio plays as silence.
//
// Mixing: 48,000 frames a second, stereo float. Update() is the kit's one
// clock: each call mixes exactly kFramesPerUpdate frames (1/30 s) on the
// recording output (an event started before it has its first sample in
// that block), advances the no-sound output by as much, or hands the
// voices to a device output that mixes on its own thread. Event ends and
// steals are delivered as callbacks only from inside Update(), on the
// caller's thread.
//
// Memory: a system created with a block allocates its sample data from
// that block (an arena, 16-byte aligned); without one it uses the hooks it
// was given, or malloc. Book-keeping records use the C++ heap.
//
// Threads: one thread (the owner's) calls everything; only a device output
// runs a thread of its own, which only mixes: each Update hands it the
// voices through one single-producer ring (kit_device.h) and takes back
// positions, ends and sync points through another, so callbacks still run
// only inside Update on the owner's thread.
// Failures: every call returns a Result; kOk is success. Handles are 32-bit
// {slot, generation} values that stop resolving when their object ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace audiokit {

enum Result : int {
  kOk = 0,
  kErrInvalidParam,
  kErrFile,         // a file could not be found or read
  kErrFormat,       // a file failed its checks
  kErrMemory,       // the arena or the hooks gave no memory
  kErrNotReady,     // Init has not run (or ran and failed)
  kErrInvalidHandle,
  kErrNoChannel,    // every virtual channel is taken
  kErrOutput,       // the chosen output could not open
};

const char* ResultText(Result result);

constexpr uint32_t kSampleRate = 48000;
constexpr uint32_t kFramesPerUpdate = 1600;  // 1/30 s

// Init flags.
constexpr uint32_t kInitRightHanded3D = 0x2;
constexpr uint32_t kInitOcclusionLowpass = 0x8;

// DSP unit types.
constexpr int kDspHighPass = 5;

// Channel mode bits.
constexpr uint32_t kModeLoop = 0x2;
constexpr uint32_t kMode2D = 0x8;
constexpr uint32_t kMode3D = 0x10;
constexpr uint32_t kModeHeadRelative = 0x40000;

enum OutputType : int {
  kOutputRecording = 1,  // mixes inside Update, keeps the block and its levels
  kOutputNoSound = 2,    // advances the voices, mixes nothing
  kOutputDevice = 3,     // a DeviceOutput given with SetDeviceOutput
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

struct MemoryHooks {
  void* (*alloc)(size_t size, void* user) = nullptr;
  void (*free)(void* block, void* user) = nullptr;
  void* user = nullptr;
};

class DeviceFeed;

// A device that pulls the mix on its own thread (the SDL output). The kit
// calls Open at Init and Close at Release; between them the device calls
// DeviceFeed::Render (kit_device.h) from its thread, and only that. Open
// failing makes Init fall back to the recording output; Close returns once
// the device thread has stopped calling.
class DeviceOutput {
public:
  virtual ~DeviceOutput() = default;
  virtual bool Open(DeviceFeed& feed) = 0;
  virtual void Close() = 0;
  // Why the last Open failed.
  virtual const char* Error() const { return ""; }
};

struct ProjectInfo {
  int index = -1;       // the project's index in the event system
  int eventCount = 0;
  int groupCount = 0;
  int reverbCount = 0;
  int categoryCount = 0;
  int bankCount = 0;
  const char* name = "";
};

// A group's state bits (GroupGetState).
constexpr uint32_t kGroupStateCached = 0x1;   // its events' data is kept
constexpr uint32_t kGroupStateLoading = 0x2;  // its data is still coming in

// What the kit did with a group, for callers and tests.
struct GroupInfo {
  const char* name = "";
  int fetches = 0;        // GetGroupByIndex calls that returned it
  int cachingFetches = 0; // ... of them with cacheEvents set
  int frees = 0;          // successful GroupFreeEventData calls
  uint32_t state = 0;
};

struct EventInfo {
  uint32_t systemId = 0xFFFFFFFFu;  // unique in the system: (project + 1) << 16 | event
  int projectId = -1;               // the event's index in its project
  uint32_t lengthMs = 0;            // of its sub-sound; 0 for a looping one too
  int parameterCount = 0;
  const char* name = "";
};

enum EventCallbackType : int {
  kEventEnded = 1,      // played to its end, or stopped
  kEventStolen = 2,     // ended to make room under its playback limit
  kEventSyncPoint = 3,  // the sound passed one of its sync points
};
using EventCallback = void (*)(EventCallbackType type, uint32_t eventHandle, void* user);
// A directly played channel reached its end (or was stopped).
using ChannelCallback = void (*)(int channelIndex, void* user);

struct KitStats {
  uint64_t updates = 0;
  uint64_t framesMixed = 0;  // frames the output produced (mixed or advanced)
  float lastPeak = 0;        // recording output: of the last block
  float lastRms = 0;
  int playingChannels = 0;
};

class EventSystem;

// One kit object: created empty, configured, then Init; Release frees all.
class EventSystem {
public:
  // `block` (may be null) becomes the arena for sample data; without it
  // `hooks` (may be null: malloc) serve every allocation.
  static Result Create(void* block, size_t length, const MemoryHooks* hooks, EventSystem** out);
  void Release();

  // Before Init.
  Result SetAdvancedSettings(int maxCompressedCodecs, int maxAdpcmCodecs);
  // How many voices are heard at once (the loudest); the others play on
  // unheard.
  Result SetSoftwareChannels(int count);
  Result SetOutput(OutputType type);
  // The device for kOutputDevice; owned by the caller, outlives Release.
  Result SetDeviceOutput(DeviceOutput* device);
  Result Init(int virtualChannels, uint32_t initFlags, uint32_t eventFlags);
  // The output in use after Init (a device that failed to open: recording).
  OutputType GetOutput() const;

  Result SetMediaPath(const char* path);
  // Doppler scale 0 turns the Doppler shift off; 1 is the shift of sound at
  // 340 units a second.
  Result Set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale);
  Result SetStreamBufferSize(uint32_t size, uint32_t unit);
  Result Set3DListenerAttributes(int listener, const Vec3* position, const Vec3* velocity, const Vec3* forward,
                                 const Vec3* up);

  // Loads a project file (relative to the media path) and the banks it
  // names; `outIndex` gets its index.
  Result Load(const char* path, int* outIndex);
  Result GetProjectInfo(int projectIndex, ProjectInfo* info);
  // Info of the event with that index inside the project.
  Result GetEventInfo(int projectIndex, int projectEventId, EventInfo* info);
  // The project's group with that name path ("Weapons/Bow"); its index path.
  Result GetGroupIndexPath(int projectIndex, int group, int* path, int capacity, int* depth);
  const char* GetGroupName(int projectIndex, int group);
  // Groups by index among their siblings: a top-level group of the
  // project, or a sub-group of `group`; `outGroup` gets the group's number
  // in its project (what the other group calls take). `cacheEvents` keeps
  // the group's event data (its state gets kGroupStateCached).
  Result ProjectGetGroupByIndex(int projectIndex, int index, bool cacheEvents, int* outGroup);
  Result GroupGetGroupByIndex(int projectIndex, int group, int index, bool cacheEvents, int* outGroup);
  // Drops the event data of the group and its sub-groups; fails while one
  // of their events plays (`wait` has nothing to wait for: the data is
  // decoded with the project).
  Result GroupFreeEventData(int projectIndex, int group, bool wait);
  Result GroupGetState(int projectIndex, int group, uint32_t* state);
  Result GetGroupInfo(int projectIndex, int group, GroupInfo* info);
  // Scripted loading, as a kit reading from disc would show it: the group
  // reports kGroupStateLoading for its next `polls` GroupGetState calls.
  Result GroupSimulateLoading(int projectIndex, int group, int polls);
  const char* GetReverbName(int projectIndex, int preset);
  // The file of the project's bank of that index (as the project names it).
  const char* GetProjectBankFile(int projectIndex, int bank);
  Result ReleaseProject(int projectIndex);
  // A file kept in memory under a path relative to the media path; Load
  // and the bank readers find it before the disk. Copies the bytes; an
  // empty path or a null block with a length fails.
  Result AddMemoryFile(const char* path, const void* bytes, size_t length);

  // Event instances, by system id. Start puts the event on a channel.
  Result CreateEvent(uint32_t systemId, uint32_t* outHandle);
  Result EventSet3DAttributes(uint32_t handle, const Vec3* position, const Vec3* velocity);
  Result EventSetVolume(uint32_t handle, float volume);
  Result EventSetPitch(uint32_t handle, float octaves);
  Result EventSetParameter(uint32_t handle, int index, float value);
  Result EventGetParameter(uint32_t handle, int index, float* value);
  Result EventGetVolume(uint32_t handle, float* volume);
  Result EventGetPitch(uint32_t handle, float* octaves);
  Result EventGetMute(uint32_t handle, bool* mute);
  Result EventGetPaused(uint32_t handle, bool* paused);
  Result EventSetPaused(uint32_t handle, bool paused);
  Result EventSetMute(uint32_t handle, bool mute);
  Result EventGet3DAttributes(uint32_t handle, Vec3* position, Vec3* velocity);
  // Before Start: the event plays that sound (CreateBankSound) instead of
  // its own sub-sound.
  Result EventSetSound(uint32_t handle, uint32_t sound);
  // Milliseconds played of the event's sound (0 before it starts).
  Result EventGetPosition(uint32_t handle, uint32_t* milliseconds);
  Result EventSetCallback(uint32_t handle, EventCallback callback, void* user);
  Result EventStart(uint32_t handle);
  // Frees the instance (and its channel); its end callback runs at once.
  Result EventStop(uint32_t handle);
  Result EventGetChannel(uint32_t handle, int* channelIndex);
  bool EventIsPlaying(uint32_t handle) const;
  // The playing instances of an event: up to `capacity` handles, `count`
  // gets how many there are.
  Result GetEventInstances(uint32_t systemId, uint32_t* handles, int capacity, int* count);
  // Drops what the kit keeps for an event between plays; fails while one
  // of its instances plays.
  Result FreeEventData(uint32_t systemId);

  // Sounds played directly on a channel, decoded from memory.
  Result CreateSound(const void* bytes, size_t length, uint32_t mode, uint32_t* outSound);
  Result SoundGetLength(uint32_t sound, uint32_t* lengthMs);
  Result ReleaseSound(uint32_t sound);
  Result PlaySound(uint32_t sound, bool paused, int* channelIndex);
  // One sub-sound of a bank file (relative to the media path), decoded
  // into a sound of its own. From a streaming bank ("..._Streaming.fsb")
  // the sound is decoded in pieces, one each Update, after the first: it
  // has its length at once and is opening until the last piece is in; a
  // voice that catches up with the decoding waits in silence.
  Result CreateBankSound(const char* bankFile, int subsound, uint32_t mode, uint32_t* outSound);
  // Whether the sound is still being decoded, and how much of it is.
  Result SoundGetOpenState(uint32_t sound, bool* opening, uint32_t* decodedMs);
  // Sync points: a playing event instance whose sound passes one gets a
  // kEventSyncPoint callback from the next Update.
  Result SoundAddSyncPoint(uint32_t sound, uint32_t milliseconds);
  Result SoundGetSyncPointCount(uint32_t sound, int* count);

  // Categories are shared by every project, by name ("Master" is the root;
  // "GUI/HUD" is HUD under GUI). Volume is the authored one times the user
  // one; paused and muted silence the bus and what it holds.
  Result GetCategory(const char* path, int* outCategory);
  Result CategorySetVolume(int category, float volume);
  Result CategoryGetVolume(int category, float* volume);
  Result CategorySetPaused(int category, bool paused);
  Result CategorySetMute(int category, bool mute);
  int GetCategoryCount() const;

  // The reverb preset of project `project` with index `preset` becomes the
  // ambient reverb; -1 switches the reverb off.
  Result SetReverbPreset(int project, int preset);

  // Positional reverbs (zones): a preset heard fully within the minimum
  // distance of the listener, fading out towards the maximum; the
  // strongest zone blends over the ambient reverb at each Update. A zone
  // lives until ReverbRelease (or Release).
  Result CreateReverb(uint32_t* outReverb);
  Result ReverbSetPreset(uint32_t reverb, int project, int preset);
  Result ReverbSet3DAttributes(uint32_t reverb, const Vec3* position, float minDistance, float maxDistance);
  Result ReverbRelease(uint32_t reverb);
  // The reverb the listener heard in the last Update (off: wet level 0).
  Result GetListenerReverb(float* wetLevel, float* decaySeconds);

  // DSP units. kDspHighPass is the only type: parameter 0 is its cut-off
  // in Hz. Added to a category, a unit filters what that category's bus
  // and the buses under it play, unless bypassed (the highest cut-off
  // wins). DSPRelease takes it off its bus.
  Result CreateDSPByType(int type, uint32_t* outDsp);
  Result CategoryAddDSP(int category, uint32_t dsp);
  Result DSPSetParameter(uint32_t dsp, int index, float value);
  Result DSPGetParameter(uint32_t dsp, int index, float* value);
  Result DSPSetBypass(uint32_t dsp, bool bypass);
  Result DSPGetBypass(uint32_t dsp, bool* bypass);
  Result DSPRelease(uint32_t dsp);

  // Channels, by virtual index 0 .. virtualChannels - 1; a free index
  // fails with kErrInvalidHandle.
  Result ChannelGetMode(int index, uint32_t* mode);
  Result ChannelGet3DAttributes(int index, Vec3* position, Vec3* velocity);
  Result ChannelSet3DAttributes(int index, const Vec3* position, const Vec3* velocity);
  Result ChannelSet3DOcclusion(int index, float direct, float reverb);
  Result ChannelGet3DOcclusion(int index, float* direct, float* reverb);
  Result ChannelSet3DPanLevel(int index, float level);
  Result ChannelGet3DPanLevel(int index, float* level);
  Result ChannelSetVolume(int index, float volume);
  Result ChannelSetPaused(int index, bool paused);
  Result ChannelStop(int index);
  Result ChannelSetMute(int index, bool mute);
  Result ChannelGetMute(int index, bool* mute);
  Result ChannelGetVolume(int index, float* volume);
  // Pitch as a ratio of the sound's own rate.
  Result ChannelSetPitch(int index, float ratio);
  Result ChannelGetPitch(int index, float* ratio);
  Result ChannelGetPosition(int index, uint32_t* milliseconds);
  // Loop points in milliseconds of the channel's sound; the channel then
  // loops between them.
  Result ChannelSetLoopPoints(int index, uint32_t startMs, uint32_t endMs);
  Result ChannelGetLoopPoints(int index, uint32_t* startMs, uint32_t* endMs);
  // The length of the channel's sound in milliseconds.
  Result ChannelGetSoundLength(int index, uint32_t* milliseconds);
  // The sound handle the channel plays (a direct sound, or the sound an
  // event was given); 0 for an event's own sub-sound, decoded whole with
  // its project.
  Result ChannelGetCurrentSound(int index, uint32_t* sound);
  // The end callback of a directly played channel, told from Update.
  Result ChannelSetCallback(int index, ChannelCallback callback, void* user);
  bool ChannelIsPlaying(int index) const;

  // The clock: one block of kFramesPerUpdate frames.
  Result Update();
  // The recording output's last block (stereo interleaved), or null.
  const float* GetRecordedBlock() const;
  const KitStats& GetStats() const;

  struct State;
  State* state() { return m_state.get(); }

private:
  EventSystem();
  ~EventSystem();
  std::unique_ptr<State> m_state;
};

}  // namespace audiokit
