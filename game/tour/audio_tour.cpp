// The mix as a file: each 30 Hz audio step's block of the recording output
// (1,600 stereo frames at 48 kHz) is streamed into "Lanternvale.wav" in the
// write folder, beside "Lanternvale.png", as 32-bit float WAV. The header
// is written first with empty sizes and patched at the end, so a run of
// any length keeps no mix in memory. The run prints the file's path and
// length, and the blocks a listener of the file looks for: the first one
// mixed with the player in the level, and the one in which each voice line
// started (the frame its "voice:" line was printed); then the first block
// with the music playing and the blocks in which the listener stood
// beside a lamp's hum, and the first block with the climate's sky effect
// sounding (from the step its climate layer starts it). With audio off or
// the no-sound output there is no file. At the end of the round the log
// tells the music set and its state, the sound groups loaded and waiting
// to unload and the emitters playing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_system.h"
#include "audio/music_service.h"
#include "audio/sound_components.h"
#include "audio/sound_service.h"
#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/text/line_code.h"
#include "effects/effect_instance.h"
#include "effects/events/sound_event.h"
#include "game/mission/voice/voice_line.h"
#include "game/wisp_app.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "platform/audiokit/audio_kit.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "world/climate/climate_manager.h"

namespace {

constexpr const char* kMixName = "Lanternvale.wav";
constexpr uint32_t kChannels = 2;
constexpr uint32_t kHeaderBytes = 44;
// The humming lamps the world objects' step places (the lamp over the
// square, heard from the start, and the lantern post that stands once the
// sample quest is done), and how near a hum the listener counts as beside it
// (inside the hum's loudest distance).
constexpr const char* kHummingPosts[] = {"SquareLamp_Hum", "LanternPost_01"};
constexpr float kBesideHum = 3.0f;

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

void PutU16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

// RIFF/WAVE, format 3 (IEEE float), stereo, 48 kHz, 32 bits.
void MakeHeader(uint8_t* header, uint32_t dataBytes) {
  std::memcpy(header, "RIFF", 4);
  PutU32(header + 4, 36 + dataBytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutU32(header + 16, 16);
  PutU16(header + 20, 3);
  PutU16(header + 22, kChannels);
  PutU32(header + 24, audiokit::kSampleRate);
  PutU32(header + 28, audiokit::kSampleRate * kChannels * 4);
  PutU16(header + 32, kChannels * 4);
  PutU16(header + 34, 32);
  std::memcpy(header + 36, "data", 4);
  PutU32(header + 40, dataBytes);
}

class AudioTourStep : public TourStep {
public:
  const char* GetName() const override { return "audio"; }
  ~AudioTourStep() override {
    if (m_file != nullptr) std::fclose(m_file);
  }

  void OnStarted(TourContext&) override {
    const char* root = GetFileRoot(kFileRoot_Write);
    if (root == nullptr || GetRecordedAudioBlock() == nullptr) return;
    m_path = std::string(root) + "/" + kMixName;
    m_file = std::fopen(m_path.c_str(), "wb");
    uint8_t header[kHeaderBytes];
    MakeHeader(header, 0);
    if (m_file == nullptr || std::fwrite(header, 1, kHeaderBytes, m_file) != kHeaderBytes) {
      Fail();
      return;
    }
    m_seenSteps = GetAudioStepCount();
  }

  void OnFrame(TourContext& context) override {
    TakeAudioState();
    if (m_file == nullptr) return;
    const u32 steps = GetAudioStepCount();
    const float* block = GetRecordedAudioBlock();
    // At most one step a frame: its block is the one the kit holds now.
    if (steps == m_seenSteps || block == nullptr) return;
    m_seenSteps = steps;
    const size_t samples = size_t(audiokit::kFramesPerUpdate) * kChannels;
    if (std::fwrite(block, sizeof(float), samples, m_file) != samples) {
      Fail();
      return;
    }
    ++m_blocks;
    NoteBlocks(context);
  }

  void OnFinishing(TourContext& context) override {
    LogAudioAtTheEnd();
    if (m_file == nullptr) return;
    const uint64_t frames = uint64_t(m_blocks) * audiokit::kFramesPerUpdate;
    uint8_t header[kHeaderBytes];
    MakeHeader(header, uint32_t(frames * kChannels * 4));
    const bool ok = std::fseek(m_file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, kHeaderBytes, m_file) == kHeaderBytes;
    if (std::fclose(m_file) != 0 || !ok) {
      m_file = nullptr;
      Fail();
      return;
    }
    m_file = nullptr;
    std::fprintf(context.out, "Mix of the run (%u steps, %llu frames at 48 kHz, %.2f s): %s\n", m_blocks,
                 static_cast<unsigned long long>(frames), double(frames) / audiokit::kSampleRate, m_path.c_str());
    std::fprintf(context.out, "Mix blocks: the player from %d; voice lines from%s\n", m_playerBlock,
                 m_voiceBlocks.empty() ? " none" : m_voiceBlocks.c_str());
    std::fprintf(context.out, "Mix blocks: the music from %d; beside the lamp post's hum from %d to %d\n", m_musicBlock,
                 m_humFirst, m_humLast);
    std::fprintf(context.out, "Mix blocks: the sky effect's sound from %d\n", m_skyBlock);
  }

private:
  // The block just written is the first with the player when she is
  // there now; a voice line that is new in this frame started its sound
  // in it (the sound's first samples are mixed by the update that follows
  // its start, which is this frame's).
  void NoteBlocks(TourContext& context) {
    const s32 block = s32(m_blocks) - 1;
    if (m_playerBlock < 0 && context.app.GetLocalPlayerEntity() != nullptr) m_playerBlock = block;
    const Array<VoiceLine*>& lines = ActiveVoiceLines();
    std::vector<std::pair<const VoiceLine*, s32>> now;
    for (u32 i = 0; i < lines.Count(); ++i) {
      const VoiceLine* line = lines[i];
      if (line == nullptr) continue;
      // Known by address and line, as the "voice:" lines are.
      now.emplace_back(line, line->line.Index);
      bool seen = false;
      for (const auto& old : m_seenLines) seen = seen || old == now.back();
      if (seen || !line->playing) continue;
      const char* code = LineCode::GetName(line->line);
      m_voiceBlocks += " " + std::to_string(block) + " " + (code != nullptr && code[0] != '\0' ? code : "(no line)");
    }
    m_seenLines.swap(now);
    if (m_musicBlock < 0 && IsMusicPlaying()) m_musicBlock = block;
    if (HumDistance() <= kBesideHum) {
      if (m_humFirst < 0) m_humFirst = block;
      m_humLast = block;
    }
    if (m_skyBlock < 0 && IsSkySounding()) m_skyBlock = block;
  }

  // True when a sound event of the level climate's sky effect has a sound
  // playing.
  static bool IsSkySounding() {
    ClimateManager* climate = ClimateManager::Get();
    ClimateLayer* layer = climate != nullptr ? climate->GetDefaultLayer() : nullptr;
    EffectInstance* sky = layer != nullptr ? EffectInstance::Resolve(layer->sky.handle) : nullptr;
    if (sky == nullptr) return false;
    for (u32 i = 0; i < sky->GetEventCount(); ++i) {
      EventInstance* event = sky->GetEventInstance(i);
      if (event == nullptr || event->GetType() != SoundEventInstance::GetStaticType()) continue;
      const SoundInstance* sound = SoundInstance::Resolve(static_cast<SoundEventInstance*>(event)->sound);
      if (sound != nullptr && sound->HasHandle()) return true;
    }
    return false;
  }

  // From the listener to where the nearest playing hum sits; far without
  // one.
  static float HumDistance() {
    SimulationManager* simulation = SimulationManager::Get();
    float nearest = 1e30f;
    for (const char* name : kHummingPosts) {
      Entity* post = simulation != nullptr ? simulation->FindEntityByName(Name::Intern(name, kNAME_Find)) : nullptr;
      CoSoundEmitter* emitter = post != nullptr ? post->GetComponent<CoSoundEmitter>() : nullptr;
      const SoundInstance* hum = emitter != nullptr ? SoundInstance::Resolve(emitter->Handle) : nullptr;
      if (hum == nullptr) continue;
      const vec3 d = hum->position - GetAudioListener().position;
      nearest = std::min(nearest, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    }
    return nearest;
  }

  // What the last played frame heard. The sample round's continue reloads
  // the level after that frame, which clears the music and the emitters
  // until the next update brings them back, so the state at the very end
  // would always read as silence.
  void TakeAudioState() {
    if (!IsAudioSystemRunning()) return;
    const MusicPlayback& music = GetMusicPlayback();
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    const char* set = music.currentSet.IsValid() && table != nullptr && music.currentSet.Row() < table->GetRowCount()
                          ? table->GetResourceName(music.currentSet.Row())
                          : nullptr;
    m_state.musicSet = set != nullptr && set[0] != '\0' ? set : "none";
    m_state.musicState = music.currentState.IsEmpty() ? "none" : music.currentState.Text();
    m_state.groupsLoaded = GetLoadedSoundGroupCount();
    m_state.groupsPending = GetPendingSoundGroupCount();
    m_state.emittersPlaying = GetPlayingSoundEmitterCount();
    m_state.emitters = GetSoundEmitterCount();
    m_state.taken = true;
  }

  void LogAudioAtTheEnd() {
    if (!m_state.taken) TakeAudioState();
    if (!m_state.taken) return;
    Log::Print(kLOGCHAN_2, kLOG_Info,
               "audio: music set %s, state %s; %u sound groups loaded, %u waiting to unload; %u of %u sound emitters "
               "playing",
               m_state.musicSet.c_str(), m_state.musicState.c_str(), m_state.groupsLoaded, m_state.groupsPending,
               m_state.emittersPlaying, m_state.emitters);
  }

  void Fail() {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "%s: the mix could not be written", m_path.c_str());
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
    std::remove(m_path.c_str());
  }

  struct AudioState {
    std::string musicSet;
    std::string musicState;
    u32 groupsLoaded = 0;
    u32 groupsPending = 0;
    u32 emittersPlaying = 0;
    u32 emitters = 0;
    bool taken = false;
  };

  std::FILE* m_file = nullptr;
  std::string m_path;
  AudioState m_state;
  u32 m_seenSteps = 0;
  u32 m_blocks = 0;
  s32 m_playerBlock = -1;
  s32 m_musicBlock = -1;
  s32 m_humFirst = -1;
  s32 m_humLast = -1;
  s32 m_skyBlock = -1;
  std::string m_voiceBlocks;
  std::vector<std::pair<const VoiceLine*, s32>> m_seenLines;
};

}  // namespace

TourStep* MakeAudioTourStep() { return new AudioTourStep; }
