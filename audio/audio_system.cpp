/*
 * Starts, steps and stops the audio kit's event system and keeps the tables that tie sound and
 * reverb names to loaded projects. All of it shares one process-wide AudioState. Configuration and
 * output device must be set before InitializeAudio, which reads both, and projects load only while
 * audio is on. UpdateAudio takes the frame time and runs at most one fixed step per call; the
 * services in that step run with audio off too. Listener, distance and filter settings are also
 * stored while audio is off. ShutdownAudio resets the configuration, so a restart has to configure
 * again.
 */
#include "audio/audio_system.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_report.h"
#include "audio/category_volume.h"
#include "audio/music_service.h"
#include "audio/reverb.h"
#include "audio/sound_properties.h"
#include "audio/sound_instance.h"
#include "audio/sound_service.h"
#include "audio/wave_cache.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "object/values/sound_cue.h"
#include "platform/audiokit/audio_kit.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// The platform folder of the media path; the table of the other consoles'
// names is not kept.
constexpr const char* kPlatformFolder = "Win";
// One thirtieth of a second. UpdateHighPassFilters divides its rate by 30 to match, so the two
// must change together.
constexpr f32 kAudioStep = 0.033333335f;
constexpr u32 kEventInitFlags = 6;
constexpr u32 kStreamBufferSize = 16384;
constexpr u32 kStreamBufferRawBytes = 8;

// The kit and its pool belong to this state and are released by AudioFailurePath; the tables and
// lists are emptied by ShutdownAudio.
struct AudioState {
  AppInitParams config;
  bool audioOn = false;
  audiokit::EventSystem* kit = nullptr;
  // Borrowed: it is not freed here, and shutdown keeps the pointer, so the device must outlive
  // each run that uses it.
  audiokit::DeviceOutput* device = nullptr;  // the window backend's sound device
  // The arena handed to the kit at creation; it may be freed only after the kit is released.
  void* pool = nullptr;
  size_t poolSize = 0;
  HashTable<Name, SoundProperties> properties{kMEMTAG_Sound};
  HashTable<Name, s32> reverbs{kMEMTAG_Sound};
  HashTable<Name, s32> reverbProjects{kMEMTAG_Sound};
  // The high-pass filters: the category each sits on, and the kit's unit.
  std::vector<Name> highPassFilters;
  // Parallel to highPassFilters: entry i is the unit on category i. Push to and clear both lists
  // together.
  std::vector<u32> highPassUnits;
  // Each step moves the level towards the target by at most rate / 30; a level of 0 means the
  // filters are bypassed.
  f32 filterLevel = 0.0f, filterTarget = 0.0f, filterRate = 0.0f;
  std::vector<std::string> loaded;
  std::vector<std::string> preloaded;
  // In order: start, end and maximum of the occlusion, then start, end and level of the near
  // blend. With all ones both ranges are empty, which works out to occlusion 0 and pan level 1 at
  // any distance.
  f32 distance[kAudioGlobalCount] = {1, 1, 1, 1, 1, 1};
  vec3 listenerUp{0, 1, 0}, listenerForward{0, 0, 1}, listenerPosition{0, 0, 0}, listenerVelocity{0, 0, 0},
      listenerSide{-1, 0, 0};
  f32 countdown = 0.0f;
  // Counts updates made with audio on, whereas steps also counts those run with it off.
  u32 updates = 0;
  u32 steps = 0;
  u64 waveBudget = 0;
  u64 waveLowWater = 0;
  f32 peakLevel = 0.0f;
};

AudioState& Audio() {
  static AudioState state;
  return state;
}

void* KitAlloc(size_t size, void*) { return MemAlloc(size, 16, kMEMTAG_Sound); }
void KitFree(void* block, void*) { MemFree(block); }

audiokit::Vec3 KitVec(const vec3& v) { return {v.x, v.y, v.z}; }

// Also the first half of shutdown.
void AudioFailurePath() {
  AudioState& a = Audio();
  a.highPassFilters.clear();
  a.highPassUnits.clear();
  a.filterLevel = 0.0f;
  a.filterTarget = 0.0f;
  a.filterRate = 0.0f;
  // The kit goes before its arena, which is freed at the end. The null test covers a start that
  // failed before there was a kit.
  if (a.kit != nullptr) a.kit->Release();
  a.kit = nullptr;
  a.audioOn = false;
  // The wave cache is off whenever audio is (its acquires test only that).
  EmptyWaveCache();
  ConfigureWaveCache(0, 0);
  MemFree(a.pool);
  a.pool = nullptr;
  a.poolSize = 0;
}

// The name becomes part of a path, so rooted names, drive names such as "C:x" and names holding
// ".." anywhere, even "a..b", are refused.
bool ProjectNameIsSafe(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\') return false;
  if (std::strlen(name) > 1 && name[1] == ':') return false;
  return std::strstr(name, "..") == nullptr;
}

// Copies the report's contents into the audio tables while its row is locked. When no object comes
// back, the project simply adds no names; Unlock is called in that case as well.
void RegisterProjectReport(const char* name, s32 projectIndex) {
  const RsRef<AudioProgrammerReport> ref(ResolveProgrammerReport(name));
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!ref.IsValid() || table == nullptr || ref.Row() >= table->GetRowCount()) return;
  const RsTypeDescriptor* descriptor = GetAudioProgrammerReportDescriptor();
  const AudioProgrammerReport* report = static_cast<const AudioProgrammerReport*>(table->Lock(ref.Row(), descriptor));
  if (report != nullptr) {
    AudioState& a = Audio();
    for (const SoundProperties& event : report->Events) {
      a.properties.Set(event.Name, event);
      NoteSoundPropertiesChanged();
      // The index is written to the table's entry because the report is read as const and its text
      // has no such field.
      if (SoundProperties* entry = a.properties.Find(event.Name)) entry->ProjectIndex = projectIndex;
    }
    for (const ProgrammerReportGroup& group : report->Groups)
      RegisterSoundGroup(group.Name, projectIndex, group.IDs.Data(), group.IDs.Count());
    for (const Tuple<Name, s32>& reverb : report->Reverbs) {
      // Two tables share the preset's name as key: one gives the index inside the project, the
      // other the project. Both must be set, or a lookup gets half an answer.
      a.reverbs.Set(reverb.a, reverb.b);
      a.reverbProjects.Set(reverb.a, projectIndex);
    }
  }
  table->Unlock(ref.Row(), descriptor);
}

// A pinned row's object while `use` runs; nothing for a row that will not
// load.
template <class Use>
void WithLoadedRow(s32 handle, const RsTypeDescriptor* descriptor, Use use) {
  // The row sits above the low four bits of a handle and the lowest bit marks it valid: 0x51 is
  // row 5, while -16 is refused. The load comes first, then the lock that pins the object. The
  // callback must copy what it needs, since the pointer is not pinned after Unlock.
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const u32 row = u32(handle) >> 4;
  if (table == nullptr || (handle & 1) == 0 || row >= table->GetRowCount()) return;
  if (GetResourceInstance(table, row, descriptor, kRsPriority_Blocking, false, true, false) == nullptr) return;
  const void* object = table->Lock(row, descriptor);
  if (object != nullptr) use(object);
  table->Unlock(row, descriptor);
}

// A voice project's waves: for each bank it names, the wave list and the
// marker list "Audio/Soundbanks/<project>/<bank>" fill the wave table, so
// that its lines can play single waves.
void FillVoiceWaveTable(const char* name, s32 projectIndex) {
  AudioState& a = Audio();
  audiokit::ProjectInfo info;
  if (a.kit->GetProjectInfo(projectIndex, &info) != audiokit::kOk) return;
  for (int bank = 0; bank < info.bankCount; ++bank) {
    const char* file = a.kit->GetProjectBankFile(projectIndex, bank);
    if (file == nullptr) continue;
    // "banks/Voice_A.fsb" becomes "Voice_A". The folder is removed first, so a dot in a folder
    // name cannot be taken for the extension.
    std::string bankName = file;
    const size_t slash = bankName.find_last_of('/');
    if (slash != std::string::npos) bankName = bankName.substr(slash + 1);
    const size_t dot = bankName.rfind('.');
    if (dot != std::string::npos) bankName.resize(dot);
    const std::string resource = std::string("Audio/Soundbanks/") + name + "/" + bankName;
    WaveBankLists lists;
    // Keeps the file name as the kit gave it, not the shortened bank name.
    lists.bankFile = file;
    WithLoadedRow(ResolveResourceIdLocked(resource.c_str(), GetAudioWavebankDataDescriptor()),
                  GetAudioWavebankDataDescriptor(), [&](const void* object) {
                    const auto* data = static_cast<const AudioWavebankData*>(object);
                    for (u32 i = 0; i < data->WavNames.Count(); ++i) lists.waveIndices.push_back(data->WavNames[i].Index);
                    for (u32 i = 0; i < data->WavLengths.Count(); ++i) lists.lengths.push_back(data->WavLengths[i]);
                  });
    // Without waves the bank is skipped and its markers are not loaded. A missing marker list, on
    // the other hand, still fills the table, with no cues. Both lists have the same resource name
    // and differ by type.
    if (lists.waveIndices.empty()) continue;
    WithLoadedRow(ResolveResourceIdLocked(resource.c_str(), GetAudioWavbankMarkersDescriptor()),
                  GetAudioWavbankMarkersDescriptor(), [&](const void* object) {
                    const auto* markers = static_cast<const AudioWavbankMarkers*>(object);
                    for (u32 i = 0; i < markers->CueIndices.Count(); ++i) lists.cueIndices.push_back(markers->CueIndices[i]);
                    for (u32 i = 0; i < markers->CuePoints.Count(); ++i) lists.cuePoints.push_back(markers->CuePoints[i]);
                  });
    FillWaveTable(lists);
    Log::Print(kLOGCHAN_2, kLOG_Info, "audio: %s bank %s: %u waves", name, bankName.c_str(),
               u32(lists.waveIndices.size()));
  }
}

void RunDistanceEffects() {
  AudioState& a = Audio();
  const bool lowpass = a.config.distantLowpass;
  const bool blend = a.config.enableNear2DBlend;
  if (!lowpass && !blend) return;
  const f32 start = a.distance[0], end = a.distance[1], maxOcclusion = a.distance[2];
  const f32 nearStart = a.distance[3], nearEnd = a.distance[4], nearLevel = a.distance[5];
  // The inverse of each range is worked out once for all channels. An empty or reversed range
  // gives 0, which avoids the division and makes the distance drop out of the result.
  const f32 occlusionRange = end - start < 0.00001f ? 0.0f : 1.0f / (end - start);
  const f32 nearRange = nearEnd - nearStart < 0.00001f ? 0.0f : 1.0f / (nearEnd - nearStart);
  // The same count went to the kit's Init, so the loop covers its virtual channels; those that
  // give no mode or position are skipped.
  for (s32 index = 0; index < a.config.virtualChannels; ++index) {
    u32 mode = 0;
    if (a.kit->ChannelGetMode(index, &mode) != audiokit::kOk) continue;
    // A head-relative position is not in world space, so its distance from the listener would mean
    // nothing.
    if ((mode & audiokit::kMode3D) == 0 || (mode & audiokit::kModeHeadRelative) != 0) continue;
    audiokit::Vec3 position;
    if (a.kit->ChannelGet3DAttributes(index, &position, nullptr) != audiokit::kOk) continue;
    const vec3 offset = vec3(position.x, position.y, position.z) - a.listenerPosition;
    const f32 d = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
    if (lowpass) {
      // With start 10, end 50 and maximum 0.8, a sound at 30 gets 0.8 * (20 * 0.025) = 0.4.
      f32 occlusion = maxOcclusion * ((d - start) * occlusionRange);
      // Written as a negated test so that a NaN also becomes 0.
      if (!(occlusion > 0.0f)) occlusion = 0.0f;
      if (occlusion > maxOcclusion) occlusion = maxOcclusion;
      a.kit->ChannelSet3DOcclusion(index, occlusion, 0.0f);
    }
    if (blend) {
      // Rises from nearLevel at nearStart to 1 at nearEnd: with 2, 6 and level 0.2, a sound at 4
      // gets 0.2 + 0.8 * 0.5 = 0.6.
      f32 level = nearLevel + (1.0f - nearLevel) * ((d - nearStart) * nearRange);
      if (level < nearLevel) level = nearLevel;
      if (level >= 1.0f) level = 1.0f;
      a.kit->ChannelSet3DPanLevel(index, level);
    }
  }
}

// The services run before the kit's update so that their changes are already made when it runs.
// With audio off they still advance and the kit part is skipped, so each of them must cope without
// a running kit.
void RunAudioStep() {
  AudioState& a = Audio();
  ++a.steps;
  UpdateDucking();
  UpdateMusic();
  UpdateBleep();
  UpdateSoundInstances();
  UpdateRetriggerTimers();
  UpdateHighPassFilters();
  if (!a.audioOn) return;
  a.kit->Update();
  // Keeps the highest peak since the last start, for the shutdown log.
  if (a.kit->GetStats().lastPeak > a.peakLevel) a.peakLevel = a.kit->GetStats().lastPeak;
  RunDistanceEffects();
}

}  // namespace

void ConfigureAudioSystem(const AppInitParams& params) { Audio().config = params; }

void SetAudioDeviceOutput(audiokit::DeviceOutput* device) { Audio().device = device; }

const AppInitParams& GetAudioSystemConfig() { return Audio().config; }

// Each stage needs the one before it, and a failure hands over to AudioFailurePath, which undoes
// whatever was built. The numbered steps are out of order because the settings of step 1 need the
// kit that step 3 creates. A call while audio is on does nothing.
void InitializeAudio() {
  AudioState& a = Audio();
  if (a.audioOn) return;
  const AppInitParams& c = a.config;
  a.updates = 0;
  a.steps = 0;
  a.countdown = 0.0f;
  // 2: the pool, the kit's arena.
  a.poolSize = c.soundMemoryMB > 0 ? size_t(c.soundMemoryMB) * 1048576u : 0;
  // A size of zero or less asks for no arena, which is not an error. If a wanted arena cannot be
  // had, the out-of-memory handler is called and, should it return, the start goes on without one.
  a.pool = a.poolSize != 0 ? MemAlloc(a.poolSize, 16, kMEMTAG_Sound) : nullptr;
  if (a.pool == nullptr) {
    if (a.poolSize != 0) CallOutOfMemoryHandler();
    a.poolSize = 0;
  }
  const audiokit::MemoryHooks hooks{&KitAlloc, &KitFree, nullptr};
  // 3: the event system.
  if (audiokit::EventSystem::Create(a.pool, a.poolSize, &hooks, &a.kit) != audiokit::kOk) {
    AudioFailurePath();
    return;
  }
  // 1 and 4: advanced settings, channels, output.
  bool ok = a.kit->SetAdvancedSettings(c.compressedCodecs, c.adpcmCodecs) == audiokit::kOk &&
            a.kit->SetSoftwareChannels(c.realChannels) == audiokit::kOk;
  const bool wantDevice = !c.silentOutput && a.device != nullptr;
  if (ok && wantDevice) a.kit->SetDeviceOutput(a.device);
  // No-sound wins over a device, and without a device the recording output is used.
  if (ok)
    a.kit->SetOutput(c.silentOutput ? audiokit::kOutputNoSound
                                    : wantDevice ? audiokit::kOutputDevice : audiokit::kOutputRecording);
  // 5: init.
  const u32 initFlags = c.distantLowpass ? audiokit::kInitRightHanded3D | audiokit::kInitOcclusionLowpass
                                         : audiokit::kInitRightHanded3D;
  ok = ok && a.kit->Init(c.virtualChannels, initFlags, kEventInitFlags) == audiokit::kOk;
  // Init can succeed on another output than the one asked for, so the output is read back; the
  // start then goes on with a warning.
  if (ok && wantDevice && a.kit->GetOutput() != audiokit::kOutputDevice)
    Log::Print(kLOGCHAN_2, kLOG_Warning, "audio: the sound device did not open (%s); mixing on the recording output",
               a.device->Error());
  // 6: the media path under the read root.
  if (ok) {
    char folder[kMaxPath];
    std::snprintf(folder, sizeof folder, "%s/Audio/", kPlatformFolder);
    char full[kMaxPath + 1] = {};
    BuildFilePath(folder, full, kFileRoot_Read);
    std::string media = full;
    media += "/";
    ok = a.kit->SetMediaPath(media.c_str()) == audiokit::kOk;
  }
  // 7: 3D settings.
  ok = ok && a.kit->Set3DSettings(c.dopplerScale, 1.0f, 1.0f) == audiokit::kOk;
  if (!ok) {
    AudioFailurePath();
    return;
  }
  // 8: the wave cache's budget.
  a.waveBudget = u64(c.voiceLRUMaxMB > 0 ? c.voiceLRUMaxMB : 0) * 1048576u;
  // The difference is tested while still signed, as a negative one would turn into a huge unsigned
  // budget. A maximum of 64 with a buffer of 16 gives 48 MB, or 50331648 bytes; a buffer larger
  // than the maximum gives 0.
  a.waveLowWater = u64(c.voiceLRUMaxMB - c.voiceLRUBufferMB > 0 ? c.voiceLRUMaxMB - c.voiceLRUBufferMB : 0) * 1048576u;
  ConfigureWaveCache(a.waveBudget, a.waveLowWater);
  SoundCue bleep;
  bleep.Name = c.bleepCue;
  SetBleepCue(bleep);
  a.peakLevel = 0.0f;
  // 9.
  a.audioOn = true;
  // Audio already counts as on here, so a failure must go through AudioFailurePath to switch it
  // off again.
  if (a.kit->SetStreamBufferSize(kStreamBufferSize, kStreamBufferRawBytes) != audiokit::kOk) {
    AudioFailurePath();
    return;
  }
  // The listener may have been placed while audio was off; the kit learns of it here.
  const audiokit::Vec3 position = KitVec(a.listenerPosition), velocity = KitVec(a.listenerVelocity),
                       forward = KitVec(a.listenerForward), up = KitVec(a.listenerUp);
  a.kit->Set3DListenerAttributes(0, &position, &velocity, &forward, &up);
  const audiokit::OutputType output = a.kit->GetOutput();
  Log::Print(kLOGCHAN_2, kLOG_Info, "audio: started on the %s output",
             output == audiokit::kOutputNoSound ? "no-sound" : output == audiokit::kOutputDevice ? "SDL" : "recording");
}

void UpdateAudio(f32 dt) {
  AudioState& a = Audio();
  UpdatePendingSoundGroups(dt);
  if (a.audioOn) {
    ++a.updates;
    RefreshWaveCache();
  }
  // With frames of 0.02 s the countdown goes 0.0333, 0.0133, -0.0067, and a step runs on the
  // second frame. It is then reset, not topped up, so the overshoot is dropped and a long frame
  // still runs one step.
  a.countdown -= dt;
  if (!(a.countdown < 0.0f)) return;
  a.countdown = kAudioStep;
  RunAudioStep();
}

void ShutdownAudio() {
  AudioState& a = Audio();
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) table->UnloadTypes(kRSC_Audio, true);
  if (a.audioOn) {
    Log::Print(kLOGCHAN_2, kLOG_Info, "audio: %u steps run, %llu frames mixed", a.steps,
               static_cast<unsigned long long>(a.kit->GetStats().framesMixed));
    const SoundInstanceStats& instances = GetSoundInstanceStats();
    const WaveCacheStats& waves = GetWaveCacheStats();
    // A peak of 0.5 is about -6.0 dBFS. The logarithm of 0 is minus infinity, so -999 stands for
    // silence.
    const f64 peak = a.peakLevel > 0.0f ? 20.0 * std::log10(f64(a.peakLevel)) : -999.0;
    Log::Print(kLOGCHAN_2, kLOG_Info,
               "audio: %llu sound instances started, %u live, %llu dropped; %llu waves cached, %llu evicted; "
               "peak level %.1f dBFS",
               static_cast<unsigned long long>(instances.started), GetLiveSoundCount(),
               static_cast<unsigned long long>(instances.dropped), static_cast<unsigned long long>(waves.cached),
               static_cast<unsigned long long>(waves.evicted), peak);
    // Instances and waves go while the kit still exists; AudioFailurePath then releases it. The
    // figures above are read before this.
    FreeAllSoundInstances();
    UnloadVoiceWaves();
    ConfigureWaveCache(0, 0);
    AudioFailurePath();
  }
  // From here on the clean-up also runs when audio was off, since steps and
  // RegisterSoundProperties can fill these tables without a kit.
  ResetMusicService();
  ResetDucking();
  ResetReverb();
  CategoryVolume::DestroyAll();
  a.properties.Clear();
  NoteSoundPropertiesChanged();
  a.reverbs.Clear();
  a.reverbProjects.Clear();
  // Swapping with an empty vector gives the storage back; clear would keep it allocated.
  std::vector<std::string>().swap(a.loaded);
  std::vector<std::string>().swap(a.preloaded);
  std::vector<Name>().swap(a.highPassFilters);
  std::vector<u32>().swap(a.highPassUnits);
  for (f32& value : a.distance) value = 1.0f;
  a.countdown = 0.0f;
  a.config = AppInitParams();
}

bool IsAudioSystemRunning() { return Audio().audioOn; }

u32 GetAudioUpdateCount() { return Audio().updates; }

u32 GetAudioStepCount() { return Audio().steps; }

u64 GetAudioFramesMixed() { return Audio().kit != nullptr ? Audio().kit->GetStats().framesMixed : 0; }

const f32* GetRecordedAudioBlock() { return Audio().audioOn ? Audio().kit->GetRecordedBlock() : nullptr; }

bool LoadSoundProject(const char* name) {
  AudioState& a = Audio();
  if (!a.audioOn) return false;
  if (!ProjectNameIsSafe(name)) {
    Log::Print(kLOGCHAN_2, kLOG_Warning, "audio: project \"%s\" refused: not a plain name", name != nullptr ? name : "");
    return false;
  }
  // "Voice_A" loads "Voice_A/Voice_A.fev", relative to the media path set at the start.
  const std::string path = std::string(name) + "/" + name + ".fev";
  s32 index = -1;
  const audiokit::Result result = a.kit->Load(path.c_str(), &index);
  audiokit::ProjectInfo info;
  if (result != audiokit::kOk || a.kit->GetProjectInfo(index, &info) != audiokit::kOk) {
    Log::Print(kLOGCHAN_2, kLOG_Warning, "audio: project %s not loaded: %s", name, audiokit::ResultText(result));
    return false;
  }
  // Must follow the kit's load, which supplies the project index stored with each event, group and
  // reverb.
  RegisterProjectReport(name, info.index);
  if (std::strncmp(name, "Voice", 5) == 0) FillVoiceWaveTable(name, info.index);
  a.loaded.emplace_back(name);
  Log::Print(kLOGCHAN_2, kLOG_Info, "audio: project %s: %d events, %d groups, %d reverb presets", name,
             info.eventCount, info.groupCount, info.reverbCount);
  return true;
}

// The name is noted once its report resolves and a load is asked for, so
// IsSoundProjectReportPreloaded does not tell whether the load has finished.
void PreloadSoundProjectReport(const char* name) {
  const s32 handle = ResolveProgrammerReport(name);
  if (!RsRef<AudioProgrammerReport>(handle).IsValid()) return;
  PreloadProgrammerReport(handle);
  Audio().preloaded.emplace_back(name);
}

bool SoundProjectHasStreamingBank(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  // Only the first underscore splits: "Voice_A_B" has the suffix "A_B" and looks for
  // "Win/Audio/Voice_A_B/A_B_Streaming.fsb". A name without one is its own suffix.
  const char* underscore = std::strchr(name, '_');
  const char* suffix = underscore != nullptr ? underscore + 1 : name;
  // Twice the path limit, so that an overlong path shows up in the length test below instead of
  // being cut to fit.
  char relative[kMaxPath * 2];
  std::snprintf(relative, sizeof relative, "%s/Audio/%s/%s_Streaming.fsb", kPlatformFolder, name, suffix);
  if (std::strlen(relative) >= kMaxPath) return false;
  char full[kMaxPath];
  return BuildFilePath(relative, full, kFileRoot_Read) != nullptr;
}

u32 GetLoadedSoundProjectCount() { return u32(Audio().loaded.size()); }

// The text belongs to the list of loaded projects, so do not keep the pointer across a load or
// shutdown. An index past the end gives an empty string.
const char* GetLoadedSoundProject(u32 index) {
  return index < Audio().loaded.size() ? Audio().loaded[index].c_str() : "";
}

bool IsSoundProjectReportPreloaded(const char* name) {
  if (name == nullptr) return false;
  for (const std::string& entry : Audio().preloaded)
    if (entry == name) return true;
  return false;
}

// Points into the table, which later registrations and shutdown change; look the event up again
// instead of keeping the pointer.
const SoundProperties* FindSoundProperties(const Name& event) {
  if (event.IsEmpty()) return nullptr;
  return Audio().properties.Find(event);
}

s32 FindReverbPresetIndex(const Name& preset) {
  const s32* index = preset.IsEmpty() ? nullptr : Audio().reverbs.Find(preset);
  return index != nullptr ? *index : -1;
}

// Turns the project index and the event's id within that project into the kit's own system id, or
// -1 if the kit is gone or does not know the pair.
s32 ResolveKitEventId(const SoundProperties& properties) {
  AudioState& a = Audio();
  if (a.kit == nullptr) return -1;
  audiokit::EventInfo info;
  if (a.kit->GetEventInfo(properties.ProjectIndex, properties.Id, &info) != audiokit::kOk) return -1;
  return s32(info.systemId);
}

bool GetKitSoundLength(s32 sound, u32* milliseconds) {
  AudioState& a = Audio();
  return a.audioOn && a.kit->SoundGetLength(u32(sound), milliseconds) == audiokit::kOk;
}

void SetListener(const vec3& up, const vec3& forward, const vec3& position, const vec3& velocity,
                 const vec3& side) {
  AudioState& a = Audio();
  a.listenerUp = up;
  a.listenerForward = forward;
  a.listenerPosition = position;
  a.listenerVelocity = velocity;
  a.listenerSide = side;
  if (!a.audioOn) return;
  const audiokit::Vec3 p = KitVec(position), v = KitVec(velocity), f = KitVec(forward), u = KitVec(up);
  a.kit->Set3DListenerAttributes(0, &p, &v, &f, &u);
}

void SetDistanceEffectSettings(f32 start, f32 end, f32 maxOcclusion, f32 nearStart, f32 nearEnd, f32 nearLevel) {
  f32* d = Audio().distance;
  d[0] = start;
  d[1] = end;
  d[2] = maxOcclusion;
  d[3] = nearStart;
  d[4] = nearEnd;
  d[5] = nearLevel;
}

const f32* GetDistanceEffectSettings() { return Audio().distance; }

void AttachHighPassFilter(const Name& category) {
  AudioState& a = Audio();
  if (!a.audioOn || category.IsEmpty() || HasHighPassFilter(category)) return;
  u32 unit = 0;
  if (a.kit->CreateDSPByType(audiokit::kDspHighPass, &unit) != audiokit::kOk) return;
  s32 bus = -1;
  // Until the category takes the unit nothing else refers to it, so either failure has to release
  // it here.
  if (a.kit->GetCategory(category.Text(), &bus) != audiokit::kOk || a.kit->CategoryAddDSP(bus, unit) != audiokit::kOk) {
    a.kit->DSPRelease(unit);
    return;
  }
  // A new filter starts where the others stand.
  a.kit->DSPSetBypass(unit, !(a.filterLevel > 0.0f));
  if (a.filterLevel > 0.0f) a.kit->DSPSetParameter(unit, 0, a.filterLevel);
  a.highPassFilters.push_back(category);
  a.highPassUnits.push_back(unit);
}

bool HasHighPassFilter(const Name& category) {
  for (const Name& entry : Audio().highPassFilters)
    if (entry == category) return true;
  return false;
}

audiokit::EventSystem* GetAudioKit() { return Audio().audioOn ? Audio().kit : nullptr; }

void GetListenerFrame(vec3* side, vec3* up, vec3* forward, vec3* position) {
  const AudioState& a = Audio();
  if (side != nullptr) *side = a.listenerSide;
  if (up != nullptr) *up = a.listenerUp;
  if (forward != nullptr) *forward = a.listenerForward;
  if (position != nullptr) *position = a.listenerPosition;
}

// Adds one event without a project report, and works with audio off. Empty names are refused
// because FindSoundProperties does not look them up.
void RegisterSoundProperties(const SoundProperties& properties, s32 projectIndex) {
  AudioState& a = Audio();
  if (properties.Name.IsEmpty()) return;
  a.properties.Set(properties.Name, properties);
  NoteSoundPropertiesChanged();
  if (SoundProperties* entry = a.properties.Find(properties.Name)) entry->ProjectIndex = projectIndex;
}

f32 GetAudioPeakLevel() { return Audio().peakLevel; }

// The rate is in level units per second: 300 moves the level by 10 a step.
void SetHighPassFilterTarget(f32 target, f32 rate) {
  Audio().filterTarget = target;
  Audio().filterRate = rate;
}

f32 GetHighPassFilterLevel() { return Audio().filterLevel; }

void UpdateHighPassFilters() {
  AudioState& a = Audio();
  const f32 difference = a.filterTarget - a.filterLevel;
  if (std::fabs(difference) > 0.00001f) {
    const f32 step = a.filterRate / 30.0f;
    // Clamps the move to one step either way and lands exactly on the target: from 0 to 25 at rate
    // 300 the level goes 10, 20, 25. It moves with audio off too, so filters attached later start
    // at the current level.
    a.filterLevel += difference > step ? step : difference < -step ? -step : difference;
    if (a.audioOn)
      for (u32 unit : a.highPassUnits) a.kit->DSPSetParameter(unit, 0, a.filterLevel);
  }
  if (!a.audioOn) return;
  // Done on each step, even when the level stands still, so units are bypassed at level 0 and
  // active above it.
  for (u32 unit : a.highPassUnits) a.kit->DSPSetBypass(unit, !(a.filterLevel > 0.0f));
}

s32 FindReverbPresetProject(const Name& preset) {
  const s32* project = preset.IsEmpty() ? nullptr : Audio().reverbProjects.Find(preset);
  return project != nullptr ? *project : -1;
}
