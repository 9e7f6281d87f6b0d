#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/audiokit/audio_kit.h"
#include "platform/audiokit/kit_device.h"
#include "platform/audiokit/kit_effects.h"
#include "platform/audiokit/kit_files.h"
#include "platform/audiokit/kit_memory.h"
#include "platform/audiokit/kit_mixer.h"

namespace audiokit {

const char* ResultText(Result result) {
  switch (result) {
    case kOk: return "ok";
    case kErrInvalidParam: return "invalid parameter";
    case kErrFile: return "file not found or unreadable";
    case kErrFormat: return "file failed its checks";
    case kErrMemory: return "out of memory";
    case kErrNotReady: return "not initialised";
    case kErrInvalidHandle: return "invalid handle";
    case kErrNoChannel: return "no free channel";
    case kErrOutput: return "output failed";
  }
  return "unknown";
}

namespace {

constexpr uint32_t kMaxSlots = 0xFFFE;

uint32_t MakeHandle(uint32_t slot, uint32_t generation) { return (generation & 0xFFFFu) << 16 | (slot + 1); }
uint32_t HandleSlot(uint32_t handle) { return (handle & 0xFFFFu) - 1; }
uint32_t HandleGeneration(uint32_t handle) { return handle >> 16; }

struct Bank {
  std::string file;
  int users = 0;
  std::vector<SampleBuffer> subsounds;
};

struct Project {
  std::string name;
  KitProjectFile file;
  std::vector<int> banks;       // the system's bank slots
  std::vector<int> categories;  // the system's categories
  std::vector<int> playing;     // live instances per event
  // Per group: what was asked of it (GetGroupInfo).
  std::vector<GroupInfo> groups;
  std::vector<int> loadingPolls;
};

struct Category {
  std::string path;
  int parent = -1;
  float authored = 1.0f;
  float user = 1.0f;
  bool paused = false;
  bool muted = false;
};

struct EventInstance {
  bool live = false;
  uint32_t generation = 0;
  int project = -1;
  int event = -1;
  int channel = -1;
  Vec3 position, velocity;
  float volume = 1.0f;
  float pitch = 0.0f;
  bool paused = false;
  bool muted = false;
  uint32_t sound = 0;  // a bank sound played instead of the event's own
  std::vector<float> parameters;
  EventCallback callback = nullptr;
  void* user = nullptr;
  uint64_t startOrder = 0;
};

struct DirectSound {
  bool live = false;
  uint32_t generation = 0;
  uint32_t mode = 0;
  SampleBuffer buffer;
  std::vector<uint32_t> syncPoints;  // milliseconds
  std::unique_ptr<StreamDecoder> stream;  // while a streamed sound decodes
};

// The streaming banks ("<suffix>_Streaming.fsb") hold long sounds, decoded
// a piece each update instead of whole.
bool IsStreamingBank(const std::string& file) {
  static const std::string kSuffix = "_Streaming.fsb";
  return file.size() >= kSuffix.size() && file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

struct EventSystem::State {
  State(void* block, size_t length, const MemoryHooks* hooks) : memory(block, length, hooks) {}

  KitMemory memory;
  bool initialised = false;
  uint32_t initFlags = 0;
  int maxCompressedCodecs = 32, maxAdpcmCodecs = 32, softwareChannels = 32;
  OutputType requestedOutput = kOutputRecording;
  OutputType output = kOutputRecording;
  DeviceOutput* device = nullptr;
  std::unique_ptr<DeviceFeed> feed;  // while a device output is open
  // Sample memory the device may still be playing, and the snapshot after
  // which it no longer can.
  std::vector<std::pair<float*, uint64_t>> retired;
  uint32_t voiceSerial = 0;
  std::string mediaPath;
  float doppler = 0.0f, distanceFactor = 1.0f, rolloffScale = 1.0f;
  uint32_t streamBufferSize = 16384;
  Vec3 listenerPosition, listenerVelocity, listenerForward{0, 0, 1}, listenerUp{0, 1, 0};

  std::vector<Project*> projects;  // null once released; indices stay
  std::vector<Bank> banks;
  std::vector<Category> categories;
  std::vector<EventInstance> events;
  // A deque: playing voices point into its buffers, so adding a sound
  // must not move the others.
  std::deque<DirectSound> sounds;
  std::vector<Voice> voices;  // one per virtual channel
  std::vector<std::pair<std::string, std::vector<uint8_t>>> memoryFiles;
  uint64_t startCounter = 0;
  Mixer mixer;
  // The ambient reverb (SetReverbPreset), the zones blended over it, and
  // the DSP units on the buses (kit_effects.h).
  ReverbSettings ambientReverb;
  ReverbSettings listenerReverb;
  std::vector<ReverbZone> reverbZones;
  std::vector<DspUnit> dspUnits;
  std::vector<float> block;
  KitStats stats;

  ~State() {
    for (const auto& entry : retired) memory.Free(entry.first);
    for (Project* project : projects) delete project;
    for (Bank& bank : banks)
      for (SampleBuffer& buffer : bank.subsounds) memory.Free(buffer.samples);
    for (DirectSound& sound : sounds) memory.Free(sound.buffer.samples);
  }

  bool ReadFile(const std::string& relative, std::vector<uint8_t>* bytes) {
    for (const auto& file : memoryFiles)
      if (file.first == relative) {
        *bytes = file.second;
        return true;
      }
    const std::string path = mediaPath + relative;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bytes->clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
  }

  // Decoded into the kit's memory; undecodable audio is an empty buffer
  // (silence: the voice ends in its first block).
  Result Decode(const uint8_t* bytes, size_t length, SampleBuffer* out) {
    *out = SampleBuffer();
    DecodedAudio audio;
    if (!DecodeAudio(bytes, length, &audio) || audio.frames == 0) return kOk;
    float* samples = static_cast<float*>(memory.Alloc(audio.samples.size() * sizeof(float)));
    if (samples == nullptr) return kErrMemory;
    std::memcpy(samples, audio.samples.data(), audio.samples.size() * sizeof(float));
    out->samples = samples;
    out->frames = audio.frames;
    out->channels = audio.channels;
    out->sampleRate = audio.sampleRate;
    return kOk;
  }

  Result LoadBank(const std::string& file, int* out) {
    for (size_t i = 0; i < banks.size(); ++i)
      if (banks[i].users > 0 && banks[i].file == file) {
        ++banks[i].users;
        *out = int(i);
        return kOk;
      }
    std::vector<uint8_t> bytes;
    if (!ReadFile(file, &bytes)) return kErrFile;
    std::vector<KitBankEntry> table;
    if (!ReadBankTable(bytes.data(), bytes.size(), &table, nullptr)) return kErrFormat;
    Bank bank;
    bank.file = file;
    bank.users = 1;
    for (const KitBankEntry& entry : table) {
      SampleBuffer buffer;
      const Result result = Decode(bytes.data() + entry.offset, entry.size, &buffer);
      if (result != kOk) {
        for (SampleBuffer& done : bank.subsounds) memory.Free(done.samples);
        return result;
      }
      bank.subsounds.push_back(buffer);
    }
    for (size_t i = 0; i < banks.size(); ++i)
      if (banks[i].users == 0) {
        banks[i] = std::move(bank);
        *out = int(i);
        return kOk;
      }
    banks.push_back(std::move(bank));
    *out = int(banks.size() - 1);
    return kOk;
  }

  // Frees samples at once, or, with a device output, once the device has
  // taken a snapshot that no longer names them.
  void FreeSamples(float* samples) {
    if (samples == nullptr) return;
    if (feed == nullptr) {
      memory.Free(samples);
      return;
    }
    retired.emplace_back(samples, feed->NextSequence());
  }

  void FreeRetired() {
    if (feed == nullptr || retired.empty()) return;
    const uint64_t taken = feed->TakenSequence();
    size_t kept = 0;
    for (const auto& entry : retired) {
      if (entry.second <= taken) {
        memory.Free(entry.first);
      } else {
        retired[kept++] = entry;
      }
    }
    retired.resize(kept);
  }

  // The next piece of every streamed sound: what the stream buffer holds,
  // and never less than two updates' worth, so decoding keeps ahead of a
  // voice playing it at up to twice its rate.
  void DecodePieces() {
    for (DirectSound& sound : sounds) {
      if (!sound.live || sound.stream == nullptr) continue;
      SampleBuffer& buffer = sound.buffer;
      const size_t piece = std::max<size_t>(streamBufferSize / (sizeof(float) * buffer.channels),
                                            size_t(kFramesPerUpdate) * 2);
      const size_t want = std::min(piece, buffer.frames - buffer.ready);
      const size_t got = sound.stream->Read(buffer.samples + buffer.ready * buffer.channels, want);
      buffer.ready += got;
      if (got < want || buffer.ready >= buffer.frames) {
        // Done (or the data ended early): the sound is what was decoded.
        buffer.frames = buffer.ready;
        buffer.streaming = false;
        sound.stream.reset();
      }
    }
  }

  uint32_t NextVoiceSerial() {
    if (++voiceSerial == 0) ++voiceSerial;
    return voiceSerial;
  }

  void ReleaseBank(int index) {
    Bank& bank = banks[size_t(index)];
    if (--bank.users > 0) return;
    for (SampleBuffer& buffer : bank.subsounds) FreeSamples(buffer.samples);
    bank.subsounds.clear();
    bank.file.clear();
  }

  int FindCategory(const std::string& path) const {
    for (size_t i = 0; i < categories.size(); ++i)
      if (categories[i].path == path) return int(i);
    return -1;
  }

  // "Master" is the root; "GUI/HUD" makes GUI under the root, then HUD.
  int MakeCategory(const std::string& path, float authored) {
    if (path.empty() || path == "Master") {
      if (!path.empty()) categories[0].authored = authored;
      return 0;
    }
    int found = FindCategory(path);
    if (found < 0) {
      const size_t slash = path.rfind('/');
      const int parent = slash == std::string::npos ? 0 : MakeCategory(path.substr(0, slash), 1.0f);
      Category category;
      category.path = path;
      category.parent = parent;
      categories.push_back(category);
      found = int(categories.size() - 1);
    }
    categories[size_t(found)].authored = authored;
    return found;
  }

  EventInstance* FindEvent(uint32_t handle) {
    const uint32_t slot = HandleSlot(handle);
    if (handle == 0 || slot >= events.size()) return nullptr;
    EventInstance& instance = events[slot];
    return instance.live && (instance.generation & 0xFFFFu) == HandleGeneration(handle) ? &instance : nullptr;
  }

  DirectSound* FindSound(uint32_t handle) {
    const uint32_t slot = HandleSlot(handle);
    if (handle == 0 || slot >= sounds.size()) return nullptr;
    DirectSound& sound = sounds[slot];
    return sound.live && (sound.generation & 0xFFFFu) == HandleGeneration(handle) ? &sound : nullptr;
  }

  Voice* FindVoice(int index) {
    if (index < 0 || size_t(index) >= voices.size() || !voices[size_t(index)].active) return nullptr;
    return &voices[size_t(index)];
  }

  int FreeChannel() const {
    for (size_t i = 0; i < voices.size(); ++i)
      if (!voices[i].active) return int(i);
    return -1;
  }

  const KitEventRecord* EventRecord(int project, int event) const {
    if (project < 0 || size_t(project) >= projects.size() || projects[size_t(project)] == nullptr) return nullptr;
    const Project& p = *projects[size_t(project)];
    if (event < 0 || size_t(event) >= p.file.events.size()) return nullptr;
    return &p.file.events[size_t(event)];
  }

  const SampleBuffer* EventSound(int project, int event) const {
    const KitEventRecord* record = EventRecord(project, event);
    if (record == nullptr) return nullptr;
    const Bank& bank = banks[size_t(projects[size_t(project)]->banks[size_t(record->bank)])];
    if (size_t(record->subsound) >= bank.subsounds.size()) return nullptr;
    return &bank.subsounds[size_t(record->subsound)];
  }

  // Ends an instance: frees its channel and its slot, then tells its owner.
  void EndEvent(uint32_t handle, EventCallbackType why) {
    EventInstance* instance = FindEvent(handle);
    if (instance == nullptr) return;
    if (instance->channel >= 0) {
      Voice& voice = voices[size_t(instance->channel)];
      if (voice.eventHandle == handle) voice = Voice();
    }
    if (instance->channel >= 0 && projects[size_t(instance->project)] != nullptr)
      --projects[size_t(instance->project)]->playing[size_t(instance->event)];
    const EventCallback callback = instance->callback;
    void* user = instance->user;
    instance->live = false;
    instance->channel = -1;
    ++instance->generation;
    instance->callback = nullptr;
    if (callback != nullptr) callback(why, handle, user);
  }

  void ApplyEventToVoice(const EventInstance& instance, Voice& voice) {
    const KitEventRecord* record = EventRecord(instance.project, instance.event);
    voice.volume = record->volume * instance.volume;
    voice.pitchFactor = std::exp2(record->pitch + instance.pitch);
    voice.paused = instance.paused;
    voice.muted = instance.muted;
    voice.position3D = instance.position;
    voice.velocity3D = instance.velocity;
  }

  void PushBuses() {
    std::vector<float> gains(categories.size());
    std::vector<uint8_t> paused(categories.size());
    for (size_t i = 0; i < categories.size(); ++i) {
      float gain = 1.0f;
      bool stop = false;
      for (int at = int(i); at >= 0; at = categories[size_t(at)].parent) {
        const Category& c = categories[size_t(at)];
        gain *= c.muted ? 0.0f : c.authored * c.user;
        stop = stop || c.paused;
      }
      gains[i] = gain;
      paused[i] = stop ? 1 : 0;
    }
    mixer.SetBuses(gains, paused);
    PushHighPass();
  }

  void PushHighPass() {
    std::vector<int> parents(categories.size());
    for (size_t i = 0; i < categories.size(); ++i) parents[i] = categories[i].parent;
    mixer.SetBusHighPass(BusHighPassCutoffs(dspUnits, parents));
  }

  // The reverb the listener hears now; the mixer's only when it changed
  // (switching it on clears its tail).
  void PushReverb() {
    const ReverbSettings heard = BlendReverbZones(ambientReverb, reverbZones, listenerPosition);
    if (heard.on == listenerReverb.on && heard.decaySeconds == listenerReverb.decaySeconds &&
        heard.wetLevel == listenerReverb.wetLevel && heard.damping == listenerReverb.damping)
      return;
    listenerReverb = heard;
    mixer.SetReverb(heard);
  }

  template <class Slot>
  Slot* FindSlot(std::vector<Slot>& slots, uint32_t handle) {
    const uint32_t slot = (handle & 0xFFFFu) - 1;
    if ((handle & 0xFFFFu) == 0 || slot >= slots.size()) return nullptr;
    Slot& found = slots[slot];
    return found.live && (found.generation & 0xFFFFu) == HandleGeneration(handle) ? &found : nullptr;
  }

  template <class Slot>
  uint32_t AddSlot(std::vector<Slot>& slots) {
    size_t at = 0;
    while (at < slots.size() && slots[at].live) ++at;
    if (at == slots.size()) slots.emplace_back();
    const uint32_t generation = slots[at].generation;
    slots[at] = Slot();
    slots[at].generation = generation;
    slots[at].live = true;
    return MakeHandle(uint32_t(at), generation);
  }

  // Frees a slot; its handle, and every older one, stops resolving.
  template <class Slot>
  bool ReleaseSlot(std::vector<Slot>& slots, uint32_t handle) {
    Slot* found = FindSlot(slots, handle);
    if (found == nullptr) return false;
    const uint32_t generation = found->generation + 1;
    *found = Slot();
    found->generation = generation;
    return true;
  }
};

EventSystem::EventSystem() = default;
EventSystem::~EventSystem() = default;

Result EventSystem::Create(void* block, size_t length, const MemoryHooks* hooks, EventSystem** out) {
  if (out == nullptr) return kErrInvalidParam;
  EventSystem* system = new EventSystem();
  system->m_state = std::make_unique<State>(block, length, hooks);
  *out = system;
  return kOk;
}

void EventSystem::Release() {
  State& s = *m_state;
  // The device thread stops before anything it reads goes.
  if (s.output == kOutputDevice && s.device != nullptr && s.initialised) s.device->Close();
  s.feed.reset();
  delete this;
}

Result EventSystem::SetAdvancedSettings(int maxCompressedCodecs, int maxAdpcmCodecs) {
  if (maxCompressedCodecs < 0 || maxAdpcmCodecs < 0) return kErrInvalidParam;
  m_state->maxCompressedCodecs = maxCompressedCodecs;
  m_state->maxAdpcmCodecs = maxAdpcmCodecs;
  return kOk;
}

Result EventSystem::SetSoftwareChannels(int count) {
  if (count < 0 || m_state->initialised) return kErrInvalidParam;
  m_state->softwareChannels = count;
  return kOk;
}

Result EventSystem::SetOutput(OutputType type) {
  if (m_state->initialised || type < kOutputRecording || type > kOutputDevice) return kErrInvalidParam;
  m_state->requestedOutput = type;
  return kOk;
}

Result EventSystem::SetDeviceOutput(DeviceOutput* device) {
  if (m_state->initialised) return kErrInvalidParam;
  m_state->device = device;
  return kOk;
}

OutputType EventSystem::GetOutput() const { return m_state->output; }

Result EventSystem::Init(int virtualChannels, uint32_t initFlags, uint32_t) {
  State& s = *m_state;
  if (s.initialised || virtualChannels <= 0 || virtualChannels > int(kMaxSlots)) return kErrInvalidParam;
  s.initFlags = initFlags;
  s.voices.assign(size_t(virtualChannels), Voice());
  s.categories.clear();
  Category master;
  master.path = "Master";
  s.categories.push_back(master);
  s.mixer.Configure((initFlags & kInitRightHanded3D) != 0, (initFlags & kInitOcclusionLowpass) != 0);
  s.mixer.SetRolloffScale(s.rolloffScale);
  s.mixer.SetDopplerScale(s.doppler);
  s.mixer.SetRealChannels(s.softwareChannels);
  s.PushBuses();
  s.block.assign(size_t(kFramesPerUpdate) * 2, 0.0f);
  s.output = s.requestedOutput;
  if (s.output == kOutputDevice) {
    s.feed = std::make_unique<DeviceFeed>(s.voices.size());
    // The device starts from silence until the first Update's snapshot.
    if (s.device == nullptr || !s.device->Open(*s.feed)) {
      s.feed.reset();
      s.output = kOutputRecording;
    }
  }
  s.initialised = true;
  return kOk;
}

Result EventSystem::SetMediaPath(const char* path) {
  if (path == nullptr) return kErrInvalidParam;
  m_state->mediaPath = path;
  return kOk;
}

Result EventSystem::Set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale) {
  if (!std::isfinite(dopplerScale) || !(distanceFactor > 0.0f) || !(rolloffScale >= 0.0f)) return kErrInvalidParam;
  State& s = *m_state;
  s.doppler = dopplerScale;
  s.distanceFactor = distanceFactor;
  s.rolloffScale = rolloffScale;
  s.mixer.SetRolloffScale(rolloffScale);
  s.mixer.SetDopplerScale(dopplerScale);
  return kOk;
}

Result EventSystem::SetStreamBufferSize(uint32_t size, uint32_t) {
  if (size == 0) return kErrInvalidParam;
  m_state->streamBufferSize = size;
  return kOk;
}

Result EventSystem::Set3DListenerAttributes(int listener, const Vec3* position, const Vec3* velocity,
                                            const Vec3* forward, const Vec3* up) {
  State& s = *m_state;
  if (listener != 0) return kErrInvalidParam;
  if (position != nullptr) s.listenerPosition = *position;
  if (velocity != nullptr) s.listenerVelocity = *velocity;
  if (forward != nullptr) s.listenerForward = *forward;
  if (up != nullptr) s.listenerUp = *up;
  s.mixer.SetListener(s.listenerPosition, s.listenerForward, s.listenerUp, s.listenerVelocity);
  return kOk;
}

Result EventSystem::Load(const char* path, int* outIndex) {
  State& s = *m_state;
  if (!s.initialised) return kErrNotReady;
  if (path == nullptr || outIndex == nullptr) return kErrInvalidParam;
  std::vector<uint8_t> bytes;
  if (!s.ReadFile(path, &bytes)) return kErrFile;
  Project* project = new Project();
  if (!ReadProjectFile(bytes.data(), bytes.size(), &project->file, nullptr)) {
    delete project;
    return kErrFormat;
  }
  std::string name = path;
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  project->name = name;
  for (const std::string& bank : project->file.banks) {
    int index = -1;
    const Result result = s.LoadBank(bank, &index);
    if (result != kOk) {
      for (int loaded : project->banks) s.ReleaseBank(loaded);
      delete project;
      return result;
    }
    project->banks.push_back(index);
  }
  for (const KitCategoryRecord& category : project->file.categories)
    project->categories.push_back(s.MakeCategory(category.path, category.volume));
  project->playing.assign(project->file.events.size(), 0);
  project->groups.assign(project->file.groups.size(), GroupInfo());
  project->loadingPolls.assign(project->file.groups.size(), 0);
  s.PushBuses();
  if (s.projects.size() >= 0xFFFF) {
    for (int loaded : project->banks) s.ReleaseBank(loaded);
    delete project;
    return kErrMemory;
  }
  s.projects.push_back(project);
  *outIndex = int(s.projects.size() - 1);
  return kOk;
}

Result EventSystem::GetProjectInfo(int projectIndex, ProjectInfo* info) {
  State& s = *m_state;
  if (info == nullptr) return kErrInvalidParam;
  if (projectIndex < 0 || size_t(projectIndex) >= s.projects.size() || s.projects[size_t(projectIndex)] == nullptr)
    return kErrInvalidHandle;
  const Project& p = *s.projects[size_t(projectIndex)];
  info->index = projectIndex;
  info->eventCount = int(p.file.events.size());
  info->groupCount = int(p.file.groups.size());
  info->reverbCount = int(p.file.reverbs.size());
  info->categoryCount = int(p.file.categories.size());
  info->bankCount = int(p.file.banks.size());
  info->name = p.name.c_str();
  return kOk;
}

Result EventSystem::GetEventInfo(int projectIndex, int projectEventId, EventInfo* info) {
  State& s = *m_state;
  if (info == nullptr) return kErrInvalidParam;
  const KitEventRecord* record = s.EventRecord(projectIndex, projectEventId);
  if (record == nullptr) return kErrInvalidHandle;
  info->systemId = uint32_t(projectIndex + 1) << 16 | uint32_t(projectEventId);
  info->projectId = projectEventId;
  const SampleBuffer* sound = s.EventSound(projectIndex, projectEventId);
  info->lengthMs = sound == nullptr || sound->sampleRate == 0 || (record->flags & kEventLoops) != 0
                       ? 0
                       : uint32_t(uint64_t(sound->frames) * 1000 / sound->sampleRate);
  info->parameterCount = int(record->parameters.size());
  info->name = record->name.c_str();
  return kOk;
}

Result EventSystem::GetGroupIndexPath(int projectIndex, int group, int* path, int capacity, int* depth) {
  State& s = *m_state;
  if (projectIndex < 0 || size_t(projectIndex) >= s.projects.size() || s.projects[size_t(projectIndex)] == nullptr)
    return kErrInvalidHandle;
  const std::vector<KitGroupRecord>& groups = s.projects[size_t(projectIndex)]->file.groups;
  if (group < 0 || size_t(group) >= groups.size() || depth == nullptr) return kErrInvalidParam;
  // The path counts each level's index among its siblings, top first.
  std::vector<int> reversed;
  for (int at = group; at >= 0; at = groups[size_t(at)].parent) {
    int sibling = 0;
    for (int other = 0; other < at; ++other)
      if (groups[size_t(other)].parent == groups[size_t(at)].parent) ++sibling;
    reversed.push_back(sibling);
  }
  *depth = int(reversed.size());
  if (*depth > capacity || (path == nullptr && *depth > 0)) return kErrInvalidParam;
  for (int i = 0; i < *depth; ++i) path[i] = reversed[reversed.size() - 1 - size_t(i)];
  return kOk;
}

const char* EventSystem::GetGroupName(int projectIndex, int group) {
  State& s = *m_state;
  if (projectIndex < 0 || size_t(projectIndex) >= s.projects.size() || s.projects[size_t(projectIndex)] == nullptr)
    return nullptr;
  const std::vector<KitGroupRecord>& groups = s.projects[size_t(projectIndex)]->file.groups;
  return group >= 0 && size_t(group) < groups.size() ? groups[size_t(group)].name.c_str() : nullptr;
}

namespace {

// The project's group that is the `index`th child of `parent` (-1: the
// top level), or -1.
int KitChildGroup(const KitProjectFile& file, int parent, int index) {
  if (index < 0) return -1;
  int sibling = 0;
  for (size_t at = 0; at < file.groups.size(); ++at)
    if (file.groups[at].parent == parent && sibling++ == index) return int(at);
  return -1;
}

bool KitGroupIsUnder(const KitProjectFile& file, int group, int under) {
  for (int at = group; at >= 0; at = file.groups[size_t(at)].parent)
    if (at == under) return true;
  return false;
}

Result FetchKitGroup(std::vector<Project*>& projects, int projectIndex, int parent, int index, bool cacheEvents,
                         int* outGroup) {
  if (outGroup == nullptr) return kErrInvalidParam;
  *outGroup = -1;
  if (projectIndex < 0 || size_t(projectIndex) >= projects.size() || projects[size_t(projectIndex)] == nullptr)
    return kErrInvalidHandle;
  Project& p = *projects[size_t(projectIndex)];
  if (parent != -1 && (parent < 0 || size_t(parent) >= p.file.groups.size())) return kErrInvalidHandle;
  const int group = KitChildGroup(p.file, parent, index);
  if (group < 0) return kErrInvalidParam;
  GroupInfo& info = p.groups[size_t(group)];
  ++info.fetches;
  if (cacheEvents) {
    ++info.cachingFetches;
    info.state |= kGroupStateCached;
  }
  *outGroup = group;
  return kOk;
}

}  // namespace

Result EventSystem::ProjectGetGroupByIndex(int projectIndex, int index, bool cacheEvents, int* outGroup) {
  return FetchKitGroup(m_state->projects, projectIndex, -1, index, cacheEvents, outGroup);
}

Result EventSystem::GroupGetGroupByIndex(int projectIndex, int group, int index, bool cacheEvents, int* outGroup) {
  if (group < 0) {
    if (outGroup != nullptr) *outGroup = -1;
    return kErrInvalidHandle;
  }
  return FetchKitGroup(m_state->projects, projectIndex, group, index, cacheEvents, outGroup);
}

Result EventSystem::GroupFreeEventData(int projectIndex, int group, bool) {
  State& s = *m_state;
  if (projectIndex < 0 || size_t(projectIndex) >= s.projects.size() || s.projects[size_t(projectIndex)] == nullptr)
    return kErrInvalidHandle;
  Project& p = *s.projects[size_t(projectIndex)];
  if (group < 0 || size_t(group) >= p.file.groups.size()) return kErrInvalidHandle;
  for (size_t event = 0; event < p.file.events.size(); ++event)
    if (p.playing[event] > 0 && KitGroupIsUnder(p.file, p.file.events[event].group, group)) return kErrInvalidParam;
  for (size_t at = 0; at < p.file.groups.size(); ++at)
    if (KitGroupIsUnder(p.file, int(at), group)) p.groups[at].state &= ~kGroupStateCached;
  ++p.groups[size_t(group)].frees;
  return kOk;
}

Result EventSystem::GroupGetState(int projectIndex, int group, uint32_t* state) {
  State& s = *m_state;
  if (state == nullptr) return kErrInvalidParam;
  if (projectIndex < 0 || size_t(projectIndex) >= s.projects.size() || s.projects[size_t(projectIndex)] == nullptr)
    return kErrInvalidHandle;
  Project& p = *s.projects[size_t(projectIndex)];
  if (group < 0 || size_t(group) >= p.file.groups.size()) return kErrInvalidHandle;
  *state = p.groups[size_t(group)].state;
  if (p.loadingPolls[size_t(group)] > 0) {
    --p.loadingPolls[size_t(group)];
    *state |= kGroupStateLoading;
  }
  return kOk;
}

Result EventSystem::GetGroupInfo(int projectIndex, int group, GroupInfo* info) {
  State& s = *m_state;
  if (info == nullptr) return kErrInvalidParam;
  if (projectIndex < 0 || size_t(projectIndex) >= s.projects.size() || s.projects[size_t(projectIndex)] == nullptr)
    return kErrInvalidHandle;
  const Project& p = *s.projects[size_t(projectIndex)];
  if (group < 0 || size_t(group) >= p.file.groups.size()) return kErrInvalidHandle;
  *info = p.groups[size_t(group)];
  info->name = p.file.groups[size_t(group)].name.c_str();
  return kOk;
}

Result EventSystem::GroupSimulateLoading(int projectIndex, int group, int polls) {
  State& s = *m_state;
  if (projectIndex < 0 || size_t(projectIndex) >= s.projects.size() || s.projects[size_t(projectIndex)] == nullptr)
    return kErrInvalidHandle;
  Project& p = *s.projects[size_t(projectIndex)];
  if (group < 0 || size_t(group) >= p.file.groups.size() || polls < 0) return kErrInvalidParam;
  p.loadingPolls[size_t(group)] = polls;
  return kOk;
}

const char* EventSystem::GetReverbName(int projectIndex, int preset) {
  State& s = *m_state;
  if (projectIndex < 0 || size_t(projectIndex) >= s.projects.size() || s.projects[size_t(projectIndex)] == nullptr)
    return nullptr;
  const std::vector<KitReverbRecord>& reverbs = s.projects[size_t(projectIndex)]->file.reverbs;
  return preset >= 0 && size_t(preset) < reverbs.size() ? reverbs[size_t(preset)].name.c_str() : nullptr;
}

Result EventSystem::ReleaseProject(int projectIndex) {
  State& s = *m_state;
  if (projectIndex < 0 || size_t(projectIndex) >= s.projects.size() || s.projects[size_t(projectIndex)] == nullptr)
    return kErrInvalidHandle;
  for (size_t i = 0; i < s.events.size(); ++i)
    if (s.events[i].live && s.events[i].project == projectIndex)
      s.EndEvent(MakeHandle(uint32_t(i), s.events[i].generation), kEventEnded);
  Project* project = s.projects[size_t(projectIndex)];
  for (int bank : project->banks) s.ReleaseBank(bank);
  delete project;
  s.projects[size_t(projectIndex)] = nullptr;
  return kOk;
}

Result EventSystem::CreateEvent(uint32_t systemId, uint32_t* outHandle) {
  State& s = *m_state;
  if (!s.initialised) return kErrNotReady;
  if (outHandle == nullptr) return kErrInvalidParam;
  *outHandle = 0;
  const int project = int(systemId >> 16) - 1;
  const int event = int(systemId & 0xFFFFu);
  const KitEventRecord* record = s.EventRecord(project, event);
  if (record == nullptr) return kErrInvalidHandle;
  size_t slot = 0;
  while (slot < s.events.size() && s.events[slot].live) ++slot;
  if (slot == s.events.size()) {
    if (slot >= kMaxSlots) return kErrMemory;
    s.events.emplace_back();
  }
  EventInstance& instance = s.events[slot];
  const uint32_t generation = instance.generation;
  instance = EventInstance();
  instance.generation = generation;
  instance.live = true;
  instance.project = project;
  instance.event = event;
  instance.parameters.assign(record->parameters.size(), 0.0f);
  *outHandle = MakeHandle(uint32_t(slot), generation);
  return kOk;
}

Result EventSystem::EventSet3DAttributes(uint32_t handle, const Vec3* position, const Vec3* velocity) {
  State& s = *m_state;
  EventInstance* instance = s.FindEvent(handle);
  if (instance == nullptr) return kErrInvalidHandle;
  if (position != nullptr) instance->position = *position;
  if (velocity != nullptr) instance->velocity = *velocity;
  if (instance->channel >= 0) s.ApplyEventToVoice(*instance, s.voices[size_t(instance->channel)]);
  return kOk;
}

Result EventSystem::EventSetVolume(uint32_t handle, float volume) {
  State& s = *m_state;
  EventInstance* instance = s.FindEvent(handle);
  if (instance == nullptr) return kErrInvalidHandle;
  if (!std::isfinite(volume)) return kErrInvalidParam;
  instance->volume = std::max(volume, 0.0f);
  if (instance->channel >= 0) s.ApplyEventToVoice(*instance, s.voices[size_t(instance->channel)]);
  return kOk;
}

Result EventSystem::EventSetPitch(uint32_t handle, float octaves) {
  State& s = *m_state;
  EventInstance* instance = s.FindEvent(handle);
  if (instance == nullptr) return kErrInvalidHandle;
  if (!std::isfinite(octaves)) return kErrInvalidParam;
  instance->pitch = std::clamp(octaves, -4.0f, 4.0f);
  if (instance->channel >= 0) s.ApplyEventToVoice(*instance, s.voices[size_t(instance->channel)]);
  return kOk;
}

Result EventSystem::EventSetParameter(uint32_t handle, int index, float value) {
  EventInstance* instance = m_state->FindEvent(handle);
  if (instance == nullptr) return kErrInvalidHandle;
  if (index < 0 || size_t(index) >= instance->parameters.size() || !std::isfinite(value)) return kErrInvalidParam;
  instance->parameters[size_t(index)] = value;
  return kOk;
}

Result EventSystem::EventSetPaused(uint32_t handle, bool paused) {
  State& s = *m_state;
  EventInstance* instance = s.FindEvent(handle);
  if (instance == nullptr) return kErrInvalidHandle;
  instance->paused = paused;
  if (instance->channel >= 0) s.voices[size_t(instance->channel)].paused = paused;
  return kOk;
}

Result EventSystem::EventSetCallback(uint32_t handle, EventCallback callback, void* user) {
  EventInstance* instance = m_state->FindEvent(handle);
  if (instance == nullptr) return kErrInvalidHandle;
  instance->callback = callback;
  instance->user = user;
  return kOk;
}

Result EventSystem::EventStart(uint32_t handle) {
  State& s = *m_state;
  EventInstance* instance = s.FindEvent(handle);
  if (instance == nullptr) return kErrInvalidHandle;
  if (instance->channel >= 0) return kOk;
  Project& project = *s.projects[size_t(instance->project)];
  const KitEventRecord& record = project.file.events[size_t(instance->event)];
  // Over its playback limit an event steals the oldest of its instances.
  if (record.maxPlaybacks != 0 && project.playing[size_t(instance->event)] >= int(record.maxPlaybacks)) {
    uint32_t oldest = 0;
    uint64_t order = UINT64_MAX;
    for (size_t i = 0; i < s.events.size(); ++i) {
      const EventInstance& other = s.events[i];
      if (other.live && other.channel >= 0 && other.project == instance->project && other.event == instance->event &&
          other.startOrder < order) {
        order = other.startOrder;
        oldest = MakeHandle(uint32_t(i), other.generation);
      }
    }
    s.EndEvent(oldest, kEventStolen);
    instance = s.FindEvent(handle);
  }
  const int channel = s.FreeChannel();
  if (channel < 0) return kErrNoChannel;
  Voice& voice = s.voices[size_t(channel)];
  voice = Voice();
  voice.active = true;
  voice.sound = s.EventSound(instance->project, instance->event);
  if (const DirectSound* own = s.FindSound(instance->sound)) {
    voice.sound = &own->buffer;
    voice.soundHandle = instance->sound;
  }
  voice.mode = (record.flags & kEvent3D) != 0 ? kMode3D : kMode2D;
  if ((record.flags & kEventHeadRelative) != 0) voice.mode |= kModeHeadRelative;
  if ((record.flags & kEventLoops) != 0) voice.mode |= kModeLoop;
  voice.minDistance = record.minDistance;
  voice.maxDistance = record.maxDistance;
  voice.category = project.categories[size_t(record.category)];
  voice.eventHandle = handle;
  voice.serial = s.NextVoiceSerial();
  s.ApplyEventToVoice(*instance, voice);
  instance->channel = channel;
  instance->startOrder = ++s.startCounter;
  ++project.playing[size_t(instance->event)];
  return kOk;
}

Result EventSystem::EventStop(uint32_t handle) {
  State& s = *m_state;
  if (s.FindEvent(handle) == nullptr) return kErrInvalidHandle;
  s.EndEvent(handle, kEventEnded);
  return kOk;
}

Result EventSystem::EventGetChannel(uint32_t handle, int* channelIndex) {
  EventInstance* instance = m_state->FindEvent(handle);
  if (instance == nullptr || channelIndex == nullptr) return kErrInvalidHandle;
  *channelIndex = instance->channel;
  return instance->channel >= 0 ? kOk : kErrNoChannel;
}

bool EventSystem::EventIsPlaying(uint32_t handle) const {
  EventInstance* instance = m_state->FindEvent(handle);
  return instance != nullptr && instance->channel >= 0;
}

Result EventSystem::CreateSound(const void* bytes, size_t length, uint32_t mode, uint32_t* outSound) {
  State& s = *m_state;
  if (!s.initialised) return kErrNotReady;
  if (outSound == nullptr || (bytes == nullptr && length != 0)) return kErrInvalidParam;
  *outSound = 0;
  size_t slot = 0;
  while (slot < s.sounds.size() && s.sounds[slot].live) ++slot;
  if (slot == s.sounds.size()) {
    if (slot >= kMaxSlots) return kErrMemory;
    s.sounds.emplace_back();
  }
  SampleBuffer buffer;
  const Result result = s.Decode(static_cast<const uint8_t*>(bytes), length, &buffer);
  if (result != kOk) return result;
  DirectSound& sound = s.sounds[slot];
  sound.live = true;
  sound.mode = mode;
  sound.buffer = buffer;
  *outSound = MakeHandle(uint32_t(slot), sound.generation);
  return kOk;
}

Result EventSystem::SoundGetLength(uint32_t handle, uint32_t* lengthMs) {
  DirectSound* sound = m_state->FindSound(handle);
  if (sound == nullptr || lengthMs == nullptr) return kErrInvalidHandle;
  *lengthMs = sound->buffer.sampleRate == 0 ? 0
                                            : uint32_t(uint64_t(sound->buffer.frames) * 1000 / sound->buffer.sampleRate);
  return kOk;
}

Result EventSystem::ReleaseSound(uint32_t handle) {
  State& s = *m_state;
  DirectSound* sound = s.FindSound(handle);
  if (sound == nullptr) return kErrInvalidHandle;
  for (Voice& voice : s.voices) {
    if (!voice.active || voice.soundHandle != handle) continue;
    if (voice.eventHandle != 0) {
      s.EndEvent(voice.eventHandle, kEventEnded);
    } else {
      const ChannelCallback callback = voice.channelCallback;
      void* user = voice.channelUser;
      const int index = int(&voice - s.voices.data());
      voice = Voice();
      if (callback != nullptr) callback(index, user);
    }
  }
  for (EventInstance& instance : s.events)
    if (instance.sound == handle) instance.sound = 0;
  sound = s.FindSound(handle);
  s.FreeSamples(sound->buffer.samples);
  sound->stream.reset();
  sound->buffer = SampleBuffer();
  sound->syncPoints.clear();
  sound->live = false;
  ++sound->generation;
  return kOk;
}

Result EventSystem::PlaySound(uint32_t handle, bool paused, int* channelIndex) {
  State& s = *m_state;
  DirectSound* sound = s.FindSound(handle);
  if (sound == nullptr) return kErrInvalidHandle;
  const int channel = s.FreeChannel();
  if (channel < 0) return kErrNoChannel;
  Voice& voice = s.voices[size_t(channel)];
  voice = Voice();
  voice.active = true;
  voice.paused = paused;
  voice.sound = &sound->buffer;
  voice.mode = sound->mode != 0 ? sound->mode : kMode2D;
  voice.soundHandle = handle;
  voice.serial = s.NextVoiceSerial();
  if (channelIndex != nullptr) *channelIndex = channel;
  return kOk;
}

Result EventSystem::GetCategory(const char* path, int* outCategory) {
  State& s = *m_state;
  if (!s.initialised) return kErrNotReady;
  if (path == nullptr || outCategory == nullptr) return kErrInvalidParam;
  const int found = std::string(path) == "Master" ? 0 : s.FindCategory(path);
  if (found < 0) return kErrInvalidHandle;
  *outCategory = found;
  return kOk;
}

Result EventSystem::CategorySetVolume(int category, float volume) {
  State& s = *m_state;
  if (category < 0 || size_t(category) >= s.categories.size()) return kErrInvalidHandle;
  if (!std::isfinite(volume)) return kErrInvalidParam;
  s.categories[size_t(category)].user = std::clamp(volume, 0.0f, 1.0f);
  s.PushBuses();
  return kOk;
}

Result EventSystem::CategoryGetVolume(int category, float* volume) {
  State& s = *m_state;
  if (category < 0 || size_t(category) >= s.categories.size() || volume == nullptr) return kErrInvalidHandle;
  *volume = s.categories[size_t(category)].user;
  return kOk;
}

Result EventSystem::CategorySetPaused(int category, bool paused) {
  State& s = *m_state;
  if (category < 0 || size_t(category) >= s.categories.size()) return kErrInvalidHandle;
  s.categories[size_t(category)].paused = paused;
  s.PushBuses();
  return kOk;
}

Result EventSystem::CategorySetMute(int category, bool mute) {
  State& s = *m_state;
  if (category < 0 || size_t(category) >= s.categories.size()) return kErrInvalidHandle;
  s.categories[size_t(category)].muted = mute;
  s.PushBuses();
  return kOk;
}

int EventSystem::GetCategoryCount() const { return int(m_state->categories.size()); }

Result EventSystem::SetReverbPreset(int project, int preset) {
  State& s = *m_state;
  ReverbSettings settings;
  if (project == -1 || preset == -1) {
    settings.on = false;
    s.ambientReverb = settings;
    s.PushReverb();
    return kOk;
  }
  if (project < 0 || size_t(project) >= s.projects.size() || s.projects[size_t(project)] == nullptr)
    return kErrInvalidHandle;
  const std::vector<KitReverbRecord>& reverbs = s.projects[size_t(project)]->file.reverbs;
  if (preset < 0 || size_t(preset) >= reverbs.size()) return kErrInvalidParam;
  const KitReverbRecord& record = reverbs[size_t(preset)];
  settings.on = true;
  settings.decaySeconds = record.decaySeconds;
  settings.wetLevel = record.wetLevel;
  settings.damping = record.damping;
  s.ambientReverb = settings;
  s.PushReverb();
  return kOk;
}

Result EventSystem::CreateReverb(uint32_t* outReverb) {
  State& s = *m_state;
  if (!s.initialised) return kErrNotReady;
  if (outReverb == nullptr) return kErrInvalidParam;
  if (s.reverbZones.size() >= kMaxListCount) return kErrMemory;
  *outReverb = s.AddSlot(s.reverbZones);
  return kOk;
}

Result EventSystem::ReverbSetPreset(uint32_t reverb, int project, int preset) {
  State& s = *m_state;
  ReverbZone* zone = s.FindSlot(s.reverbZones, reverb);
  if (zone == nullptr) return kErrInvalidHandle;
  if (project < 0 || size_t(project) >= s.projects.size() || s.projects[size_t(project)] == nullptr)
    return kErrInvalidHandle;
  const std::vector<KitReverbRecord>& reverbs = s.projects[size_t(project)]->file.reverbs;
  if (preset < 0 || size_t(preset) >= reverbs.size()) return kErrInvalidParam;
  zone->hasPreset = true;
  zone->preset.on = true;
  zone->preset.decaySeconds = reverbs[size_t(preset)].decaySeconds;
  zone->preset.wetLevel = reverbs[size_t(preset)].wetLevel;
  zone->preset.damping = reverbs[size_t(preset)].damping;
  return kOk;
}

Result EventSystem::ReverbSet3DAttributes(uint32_t reverb, const Vec3* position, float minDistance,
                                          float maxDistance) {
  State& s = *m_state;
  ReverbZone* zone = s.FindSlot(s.reverbZones, reverb);
  if (zone == nullptr) return kErrInvalidHandle;
  if (!(minDistance >= 0.0f) || !(maxDistance >= minDistance)) return kErrInvalidParam;
  if (position != nullptr) zone->position = *position;
  zone->minDistance = minDistance;
  zone->maxDistance = maxDistance;
  return kOk;
}

Result EventSystem::ReverbRelease(uint32_t reverb) {
  State& s = *m_state;
  return s.ReleaseSlot(s.reverbZones, reverb) ? kOk : kErrInvalidHandle;
}

Result EventSystem::GetListenerReverb(float* wetLevel, float* decaySeconds) {
  const ReverbSettings& heard = m_state->listenerReverb;
  if (wetLevel != nullptr) *wetLevel = heard.on ? heard.wetLevel : 0.0f;
  if (decaySeconds != nullptr) *decaySeconds = heard.decaySeconds;
  return kOk;
}

Result EventSystem::CreateDSPByType(int type, uint32_t* outDsp) {
  State& s = *m_state;
  if (!s.initialised) return kErrNotReady;
  if (outDsp == nullptr || type != kDspHighPass) return kErrInvalidParam;
  if (s.dspUnits.size() >= kMaxListCount) return kErrMemory;
  *outDsp = s.AddSlot(s.dspUnits);
  s.FindSlot(s.dspUnits, *outDsp)->type = type;
  return kOk;
}

Result EventSystem::CategoryAddDSP(int category, uint32_t dsp) {
  State& s = *m_state;
  DspUnit* unit = s.FindSlot(s.dspUnits, dsp);
  if (unit == nullptr || category < 0 || size_t(category) >= s.categories.size()) return kErrInvalidHandle;
  unit->category = category;
  s.PushHighPass();
  return kOk;
}

Result EventSystem::DSPSetParameter(uint32_t dsp, int index, float value) {
  State& s = *m_state;
  DspUnit* unit = s.FindSlot(s.dspUnits, dsp);
  if (unit == nullptr) return kErrInvalidHandle;
  if (index != 0 || !std::isfinite(value)) return kErrInvalidParam;
  // The cut-off's range: 10 Hz to 22 kHz.
  unit->parameter0 = std::clamp(value, 10.0f, 22000.0f);
  s.PushHighPass();
  return kOk;
}

Result EventSystem::DSPGetParameter(uint32_t dsp, int index, float* value) {
  DspUnit* unit = m_state->FindSlot(m_state->dspUnits, dsp);
  if (unit == nullptr) return kErrInvalidHandle;
  if (index != 0 || value == nullptr) return kErrInvalidParam;
  *value = unit->parameter0;
  return kOk;
}

Result EventSystem::DSPSetBypass(uint32_t dsp, bool bypass) {
  State& s = *m_state;
  DspUnit* unit = s.FindSlot(s.dspUnits, dsp);
  if (unit == nullptr) return kErrInvalidHandle;
  if (unit->bypass != bypass) {
    unit->bypass = bypass;
    s.PushHighPass();
  }
  return kOk;
}

Result EventSystem::DSPGetBypass(uint32_t dsp, bool* bypass) {
  DspUnit* unit = m_state->FindSlot(m_state->dspUnits, dsp);
  if (unit == nullptr) return kErrInvalidHandle;
  if (bypass == nullptr) return kErrInvalidParam;
  *bypass = unit->bypass;
  return kOk;
}

Result EventSystem::DSPRelease(uint32_t dsp) {
  State& s = *m_state;
  if (!s.ReleaseSlot(s.dspUnits, dsp)) return kErrInvalidHandle;
  s.PushHighPass();
  return kOk;
}

Result EventSystem::ChannelGetMode(int index, uint32_t* mode) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr || mode == nullptr) return kErrInvalidHandle;
  *mode = voice->mode;
  return kOk;
}

Result EventSystem::ChannelGet3DAttributes(int index, Vec3* position, Vec3* velocity) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  if (position != nullptr) *position = voice->position3D;
  if (velocity != nullptr) *velocity = voice->velocity3D;
  return kOk;
}

Result EventSystem::ChannelSet3DAttributes(int index, const Vec3* position, const Vec3* velocity) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  if (position != nullptr) voice->position3D = *position;
  if (velocity != nullptr) voice->velocity3D = *velocity;
  return kOk;
}

Result EventSystem::ChannelSet3DOcclusion(int index, float direct, float reverb) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  if (!std::isfinite(direct) || !std::isfinite(reverb)) return kErrInvalidParam;
  voice->occlusionDirect = std::clamp(direct, 0.0f, 1.0f);
  voice->occlusionReverb = std::clamp(reverb, 0.0f, 1.0f);
  return kOk;
}

Result EventSystem::ChannelGet3DOcclusion(int index, float* direct, float* reverb) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  if (direct != nullptr) *direct = voice->occlusionDirect;
  if (reverb != nullptr) *reverb = voice->occlusionReverb;
  return kOk;
}

Result EventSystem::ChannelSet3DPanLevel(int index, float level) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  if (!std::isfinite(level)) return kErrInvalidParam;
  voice->panLevel = std::clamp(level, 0.0f, 1.0f);
  return kOk;
}

Result EventSystem::ChannelGet3DPanLevel(int index, float* level) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr || level == nullptr) return kErrInvalidHandle;
  *level = voice->panLevel;
  return kOk;
}

Result EventSystem::ChannelSetVolume(int index, float volume) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  if (!std::isfinite(volume)) return kErrInvalidParam;
  voice->volume = std::max(volume, 0.0f);
  return kOk;
}

Result EventSystem::ChannelSetPaused(int index, bool paused) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  voice->paused = paused;
  return kOk;
}

Result EventSystem::ChannelStop(int index) {
  State& s = *m_state;
  Voice* voice = s.FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  if (voice->eventHandle != 0) {
    s.EndEvent(voice->eventHandle, kEventEnded);
  } else {
    const ChannelCallback callback = voice->channelCallback;
    void* user = voice->channelUser;
    *voice = Voice();
    if (callback != nullptr) callback(index, user);
  }
  return kOk;
}

bool EventSystem::ChannelIsPlaying(int index) const { return m_state->FindVoice(index) != nullptr; }

Result EventSystem::Update() {
  State& s = *m_state;
  if (!s.initialised) return kErrNotReady;
  s.DecodePieces();
  s.PushReverb();
  switch (s.output) {
    case kOutputRecording: {
      s.mixer.Render(s.voices.data(), s.voices.size(), s.block.data(), kFramesPerUpdate);
      float peak = 0.0f;
      double sum = 0.0;
      for (float sample : s.block) {
        peak = std::max(peak, std::fabs(sample));
        sum += double(sample) * sample;
      }
      s.stats.lastPeak = peak;
      s.stats.lastRms = float(std::sqrt(sum / double(s.block.size())));
      s.stats.framesMixed += kFramesPerUpdate;
      break;
    }
    case kOutputNoSound:
      s.mixer.Advance(s.voices.data(), s.voices.size(), kFramesPerUpdate);
      s.stats.framesMixed += kFramesPerUpdate;
      break;
    case kOutputDevice: {
      // The device mixes on its own thread; what it played since the last
      // update comes back here.
      for (Voice& voice : s.voices) {
        voice.ended = false;
        voice.lastPosition = voice.position;
      }
      VoiceReport report;
      while (s.feed->PopReport(&report)) {
        if (report.channel >= s.voices.size()) continue;
        Voice& voice = s.voices[report.channel];
        if (!voice.active || voice.serial != report.serial) continue;
        voice.position = report.position;
        if (report.ended) {
          voice.active = false;
          voice.ended = true;
        }
      }
      s.stats.framesMixed = s.feed->FramesRendered();
      break;
    }
  }
  ++s.stats.updates;
  // Sync points passed in this block, then the ends; told only here, on the
  // caller's thread.
  for (size_t i = 0; i < s.voices.size(); ++i) {
    Voice& voice = s.voices[i];
    if ((!voice.active && !voice.ended) || voice.eventHandle == 0 || voice.soundHandle == 0) continue;
    const DirectSound* sound = s.FindSound(voice.soundHandle);
    if (sound == nullptr || sound->syncPoints.empty() || sound->buffer.sampleRate == 0) continue;
    const uint32_t event = voice.eventHandle;
    const double from = voice.lastPosition, to = voice.ended ? double(sound->buffer.frames) + 1.0 : voice.position;
    std::vector<uint32_t> points = sound->syncPoints;
    for (uint32_t ms : points) {
      const double frame = double(ms) * sound->buffer.sampleRate / 1000.0;
      if (frame < from || frame >= to) continue;
      EventInstance* instance = s.FindEvent(event);
      if (instance == nullptr) break;
      if (instance->callback != nullptr) instance->callback(kEventSyncPoint, event, instance->user);
    }
  }
  int playing = 0;
  for (size_t i = 0; i < s.voices.size(); ++i) {
    Voice& voice = s.voices[i];
    if (voice.ended) {
      const uint32_t handle = voice.eventHandle;
      const ChannelCallback callback = voice.channelCallback;
      void* user = voice.channelUser;
      voice = Voice();
      if (handle != 0) {
        s.EndEvent(handle, kEventEnded);
      } else if (callback != nullptr) {
        callback(int(i), user);
      }
    } else if (voice.active) {
      ++playing;
    }
  }
  s.stats.playingChannels = playing;
  if (s.feed != nullptr) {
    s.feed->Publish(s.mixer.Settings(), s.voices);
    s.FreeRetired();
  }
  return kOk;
}

const float* EventSystem::GetRecordedBlock() const {
  return m_state->output == kOutputRecording && m_state->initialised ? m_state->block.data() : nullptr;
}

const KitStats& EventSystem::GetStats() const { return m_state->stats; }

Result EventSystem::AddMemoryFile(const char* path, const void* bytes, size_t length) {
  State& s = *m_state;
  if (path == nullptr || path[0] == '\0' || (bytes == nullptr && length != 0)) return kErrInvalidParam;
  const uint8_t* at = static_cast<const uint8_t*>(bytes);
  std::vector<uint8_t> copy(at, at + length);
  for (auto& file : s.memoryFiles)
    if (file.first == path) {
      file.second = std::move(copy);
      return kOk;
    }
  s.memoryFiles.emplace_back(path, std::move(copy));
  return kOk;
}

Result EventSystem::EventSetMute(uint32_t handle, bool mute) {
  State& s = *m_state;
  EventInstance* instance = s.FindEvent(handle);
  if (instance == nullptr) return kErrInvalidHandle;
  instance->muted = mute;
  if (instance->channel >= 0) s.voices[size_t(instance->channel)].muted = mute;
  return kOk;
}

Result EventSystem::EventGet3DAttributes(uint32_t handle, Vec3* position, Vec3* velocity) {
  EventInstance* instance = m_state->FindEvent(handle);
  if (instance == nullptr) return kErrInvalidHandle;
  if (position != nullptr) *position = instance->position;
  if (velocity != nullptr) *velocity = instance->velocity;
  return kOk;
}

Result EventSystem::EventSetSound(uint32_t handle, uint32_t sound) {
  State& s = *m_state;
  EventInstance* instance = s.FindEvent(handle);
  if (instance == nullptr) return kErrInvalidHandle;
  if (instance->channel >= 0 || (sound != 0 && s.FindSound(sound) == nullptr)) return kErrInvalidParam;
  instance->sound = sound;
  return kOk;
}

Result EventSystem::EventGetPosition(uint32_t handle, uint32_t* milliseconds) {
  State& s = *m_state;
  EventInstance* instance = s.FindEvent(handle);
  if (instance == nullptr || milliseconds == nullptr) return kErrInvalidHandle;
  *milliseconds = 0;
  if (instance->channel < 0) return kOk;
  const Voice& voice = s.voices[size_t(instance->channel)];
  const uint32_t rate = voice.sound != nullptr ? voice.sound->sampleRate : kSampleRate;
  *milliseconds = rate == 0 ? 0 : uint32_t(voice.position * 1000.0 / rate);
  return kOk;
}

Result EventSystem::GetEventInstances(uint32_t systemId, uint32_t* handles, int capacity, int* count) {
  State& s = *m_state;
  if (count == nullptr || capacity < 0 || (handles == nullptr && capacity > 0)) return kErrInvalidParam;
  const int project = int(systemId >> 16) - 1;
  const int event = int(systemId & 0xFFFFu);
  if (s.EventRecord(project, event) == nullptr) return kErrInvalidHandle;
  int found = 0;
  for (size_t i = 0; i < s.events.size(); ++i) {
    const EventInstance& instance = s.events[i];
    if (!instance.live || instance.channel < 0 || instance.project != project || instance.event != event) continue;
    if (found < capacity) handles[found] = MakeHandle(uint32_t(i), instance.generation);
    ++found;
  }
  *count = found;
  return kOk;
}

Result EventSystem::FreeEventData(uint32_t systemId) {
  State& s = *m_state;
  const int project = int(systemId >> 16) - 1;
  const int event = int(systemId & 0xFFFFu);
  if (s.EventRecord(project, event) == nullptr) return kErrInvalidHandle;
  // The samples stay with their bank; only a playing instance refuses.
  return s.projects[size_t(project)]->playing[size_t(event)] > 0 ? kErrInvalidParam : kOk;
}

Result EventSystem::CreateBankSound(const char* bankFile, int subsound, uint32_t mode, uint32_t* outSound) {
  State& s = *m_state;
  if (!s.initialised) return kErrNotReady;
  if (bankFile == nullptr || outSound == nullptr || subsound < 0) return kErrInvalidParam;
  *outSound = 0;
  std::vector<uint8_t> bytes;
  if (!s.ReadFile(bankFile, &bytes)) return kErrFile;
  std::vector<KitBankEntry> table;
  if (!ReadBankTable(bytes.data(), bytes.size(), &table, nullptr)) return kErrFormat;
  if (size_t(subsound) >= table.size()) return kErrInvalidParam;
  const KitBankEntry& entry = table[size_t(subsound)];
  if (!IsStreamingBank(bankFile)) return CreateSound(bytes.data() + entry.offset, entry.size, mode, outSound);
  // Streamed: the sound exists at once with its full length, its samples
  // come a piece at a time (the first piece now). Audio that will not open
  // is silence, as for any sound.
  auto stream = std::make_unique<StreamDecoder>();
  const uint8_t* at = bytes.data() + entry.offset;
  if (!stream->Open(std::vector<uint8_t>(at, at + entry.size))) return CreateSound(nullptr, 0, mode, outSound);
  float* samples = static_cast<float*>(s.memory.Alloc(stream->Frames() * stream->Channels() * sizeof(float)));
  if (samples == nullptr) return kErrMemory;
  const Result result = CreateSound(nullptr, 0, mode, outSound);
  if (result != kOk) {
    s.memory.Free(samples);
    return result;
  }
  DirectSound& sound = *s.FindSound(*outSound);
  sound.buffer.samples = samples;
  sound.buffer.frames = stream->Frames();
  sound.buffer.channels = stream->Channels();
  sound.buffer.sampleRate = stream->SampleRate();
  sound.buffer.streaming = true;
  sound.buffer.ready = 0;
  sound.stream = std::move(stream);
  s.DecodePieces();
  return kOk;
}

Result EventSystem::SoundAddSyncPoint(uint32_t sound, uint32_t milliseconds) {
  DirectSound* found = m_state->FindSound(sound);
  if (found == nullptr) return kErrInvalidHandle;
  found->syncPoints.push_back(milliseconds);
  return kOk;
}

Result EventSystem::SoundGetOpenState(uint32_t sound, bool* opening, uint32_t* decodedMs) {
  DirectSound* found = m_state->FindSound(sound);
  if (found == nullptr) return kErrInvalidHandle;
  const SampleBuffer& buffer = found->buffer;
  const size_t decoded = buffer.streaming ? buffer.ready : buffer.frames;
  if (opening != nullptr) *opening = buffer.streaming;
  if (decodedMs != nullptr)
    *decodedMs = buffer.sampleRate == 0 ? 0 : uint32_t(uint64_t(decoded) * 1000 / buffer.sampleRate);
  return kOk;
}

Result EventSystem::SoundGetSyncPointCount(uint32_t sound, int* count) {
  DirectSound* found = m_state->FindSound(sound);
  if (found == nullptr || count == nullptr) return kErrInvalidHandle;
  *count = int(found->syncPoints.size());
  return kOk;
}

Result EventSystem::ChannelSetMute(int index, bool mute) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  voice->muted = mute;
  return kOk;
}

Result EventSystem::ChannelGetMute(int index, bool* mute) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr || mute == nullptr) return kErrInvalidHandle;
  *mute = voice->muted;
  return kOk;
}

Result EventSystem::ChannelGetVolume(int index, float* volume) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr || volume == nullptr) return kErrInvalidHandle;
  *volume = voice->volume;
  return kOk;
}

Result EventSystem::ChannelSetPitch(int index, float ratio) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  if (!std::isfinite(ratio) || !(ratio > 0.0f)) return kErrInvalidParam;
  voice->pitchFactor = std::clamp(ratio, 1.0f / 16.0f, 16.0f);
  return kOk;
}

Result EventSystem::ChannelGetPitch(int index, float* ratio) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr || ratio == nullptr) return kErrInvalidHandle;
  *ratio = voice->pitchFactor;
  return kOk;
}

Result EventSystem::ChannelGetPosition(int index, uint32_t* milliseconds) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr || milliseconds == nullptr) return kErrInvalidHandle;
  const uint32_t rate = voice->sound != nullptr ? voice->sound->sampleRate : kSampleRate;
  *milliseconds = rate == 0 ? 0 : uint32_t(voice->position * 1000.0 / rate);
  return kOk;
}

Result EventSystem::ChannelSetLoopPoints(int index, uint32_t startMs, uint32_t endMs) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  const uint32_t rate = voice->sound != nullptr ? voice->sound->sampleRate : kSampleRate;
  const size_t length = voice->sound != nullptr ? voice->sound->frames : 0;
  const size_t start = size_t(uint64_t(startMs) * rate / 1000), end = size_t(uint64_t(endMs) * rate / 1000);
  if (start >= end || end > length + rate / 1000 + 1) return kErrInvalidParam;
  voice->loopStart = start;
  voice->loopEnd = std::min(end, length);
  return kOk;
}

Result EventSystem::ChannelGetLoopPoints(int index, uint32_t* startMs, uint32_t* endMs) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  const uint32_t rate = voice->sound != nullptr && voice->sound->sampleRate != 0 ? voice->sound->sampleRate : kSampleRate;
  if (startMs != nullptr) *startMs = uint32_t(uint64_t(voice->loopStart) * 1000 / rate);
  if (endMs != nullptr) *endMs = uint32_t(uint64_t(voice->loopEnd) * 1000 / rate);
  return kOk;
}

Result EventSystem::ChannelGetCurrentSound(int index, uint32_t* sound) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr || sound == nullptr) return kErrInvalidHandle;
  *sound = voice->soundHandle;
  return kOk;
}

Result EventSystem::ChannelGetSoundLength(int index, uint32_t* milliseconds) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr || milliseconds == nullptr) return kErrInvalidHandle;
  const SampleBuffer* sound = voice->sound;
  *milliseconds = sound == nullptr || sound->sampleRate == 0 ? 0 : uint32_t(uint64_t(sound->frames) * 1000 / sound->sampleRate);
  return kOk;
}

Result EventSystem::ChannelSetCallback(int index, ChannelCallback callback, void* user) {
  Voice* voice = m_state->FindVoice(index);
  if (voice == nullptr) return kErrInvalidHandle;
  voice->channelCallback = callback;
  voice->channelUser = user;
  return kOk;
}

Result EventSystem::EventGetParameter(uint32_t handle, int index, float* value) {
  EventInstance* instance = m_state->FindEvent(handle);
  if (instance == nullptr || value == nullptr) return kErrInvalidHandle;
  if (index < 0 || size_t(index) >= instance->parameters.size()) return kErrInvalidParam;
  *value = instance->parameters[size_t(index)];
  return kOk;
}

Result EventSystem::EventGetVolume(uint32_t handle, float* volume) {
  EventInstance* instance = m_state->FindEvent(handle);
  if (instance == nullptr || volume == nullptr) return kErrInvalidHandle;
  *volume = instance->volume;
  return kOk;
}

Result EventSystem::EventGetPitch(uint32_t handle, float* octaves) {
  EventInstance* instance = m_state->FindEvent(handle);
  if (instance == nullptr || octaves == nullptr) return kErrInvalidHandle;
  *octaves = instance->pitch;
  return kOk;
}

Result EventSystem::EventGetMute(uint32_t handle, bool* mute) {
  EventInstance* instance = m_state->FindEvent(handle);
  if (instance == nullptr || mute == nullptr) return kErrInvalidHandle;
  *mute = instance->muted;
  return kOk;
}

Result EventSystem::EventGetPaused(uint32_t handle, bool* paused) {
  EventInstance* instance = m_state->FindEvent(handle);
  if (instance == nullptr || paused == nullptr) return kErrInvalidHandle;
  *paused = instance->paused;
  return kOk;
}

const char* EventSystem::GetProjectBankFile(int projectIndex, int bank) {
  State& s = *m_state;
  if (projectIndex < 0 || size_t(projectIndex) >= s.projects.size() || s.projects[size_t(projectIndex)] == nullptr)
    return nullptr;
  const std::vector<std::string>& banks = s.projects[size_t(projectIndex)]->file.banks;
  return bank >= 0 && size_t(bank) < banks.size() ? banks[size_t(bank)].c_str() : nullptr;
}

}  // namespace audiokit
