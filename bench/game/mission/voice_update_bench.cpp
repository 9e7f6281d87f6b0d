// 200 voices of a game world, each saying a long 3D line, updated as the
// world's component tick updates them (the line's sound follows the
// speaker's head, its time counts down), against a plain loop doing the
// same per line: resolve the sound handle, move it to the head computed
// from a kept position and rotation, count the time down. main checks
// that a steady update allocates nothing (CheckVoiceUpdateAllocations).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/sound_service.h"
#include "audio/wave_cache.h"
#include "bench/core/paired_bench.h"
#include "bench/support/allocation_count.h"
#include "core/math/quat.h"
#include "core/math/scalar.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/voice/co_voice.h"
#include "game/mission/voice/voice_line.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "tools/kwsound/kwsound.h"
#include "ui/localisation/line_database.h"

namespace {

constexpr int kVoiceCount = 200;
// So small that no line runs out however long the benchmark runs.
constexpr f32 kVoiceBenchDt = 1e-6f;

class BenchHumans : public SessionHooks {
public:
  u32 GetNumHumanPlayers() override { return 1; }
};

struct PlainLine {
  PoolHandle sound;
  vec3 position;
  quat rotation;
  f32 remaining;
};

struct VoiceBenchSetup {
  SimulationManager manager;
  BenchHumans humans;
  std::vector<CoVoice*> voices;
  std::vector<PlainLine> plain;

  VoiceBenchSetup() {
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    manager.AddWorld(new SimWorld(WORLD_Game));
    SimulationManager::SetGlobal(&manager);
    SetSessionHooks(&humans);
    // The voice project's cue, from a project of one 3D event on the kit's
    // no-sound output.
    AppInitParams params;
    params.silentOutput = true;
    ConfigureAudioSystem(params);
    InitializeAudio();
    std::string error;
    if (!kwsound::LoadSoundProjectText("BenchVoice", "category Voice\nevent VO/Bench Voice tone:440:1:0 3d cutoff=1000\n",
                                       &error))
      std::fprintf(stderr, "voice bench: %s\n", error.c_str());
    SoundCue cue;
    cue.Name = Name::Intern("VO/Bench");
    const LineCode line = LineCode::Intern("BENCH_LINE");
    LineCodeData record;
    record.SetSoundCue(cue);
    LineDatabase::Get()->Set(line, record);
    // The line's wave in the wave table: 89 s.
    WaveTableEntry wave;
    wave.length = FloatToHalf(89.0f);
    SetWaveTableEntry(line.Index, wave);
    for (int i = 0; i < kVoiceCount; ++i) {
      Entity* entity = Entity::Create(Name::Intern("Thing"), manager.GetWorld(0), GetKnownDomain(kKD_Player));
      auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
      transform->SetWorldPosition(vec3(f32(i % 20), 0.0f, f32(i / 20)));
      auto* voice = static_cast<CoVoice*>(entity->AddComponentOfType(CoVoice::GetStaticType()));
      voice->SayLine(line, kSLP_ScriptDefault, kSLPH_NONE, Name(), vec2(0, 0), false);
      voices.push_back(voice);
      PoolHandle handle;
      PlaySoundEventAt(transform->GetWorldPosition(), cue, handle, 0, false, line.Index);
      plain.push_back(PlainLine{handle, transform->GetWorldPosition(), transform->GetWorldRotation(), 89.1f});
    }
  }

  void UpdateVoices() {
    for (CoVoice* voice : voices) voice->Update(kVoiceBenchDt);
  }
  void PlainUpdate() {
    for (PlainLine& line : plain) {
      if (SoundInstance* sound = SoundInstance::Resolve(line.sound))
        SoundInstance::SetPosition(sound, line.position + quat::Rotate(line.rotation, vec3(0.0f, 1.5f, 0.0f)));
      line.remaining -= kVoiceBenchDt;
      benchmark::DoNotOptimize(line.remaining <= 0.0f && SoundInstance::Resolve(line.sound) == nullptr);
    }
  }
  bool AllSpeaking() const {
    for (CoVoice* voice : voices)
      if (!voice->HasActiveVoiceLine()) return false;
    return true;
  }
};

VoiceBenchSetup& VoiceBench() {
  static VoiceBenchSetup* setup = new VoiceBenchSetup;
  return *setup;
}

void BM_VoiceUpdateVersusPlainLineLoop(benchmark::State& state) {
  VoiceBenchSetup& setup = VoiceBench();
  if (!setup.AllSpeaking()) {
    state.SkipWithError("a voice has no line");
    return;
  }
  RunPairedBenchmark(
      state, double(kVoiceCount), [&] { setup.UpdateVoices(); }, [&] { setup.PlainUpdate(); });
}
BENCHMARK(BM_VoiceUpdateVersusPlainLineLoop)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace

// Ten steady updates of the 200 voices; the blocks they asked for.
std::int64_t CheckVoiceUpdateAllocations() {
  VoiceBenchSetup& setup = VoiceBench();
  setup.UpdateVoices();
  StartCountingAllocations();
  for (int i = 0; i < 10; ++i) setup.UpdateVoices();
  const std::int64_t allocations = StopCountingAllocations();
  std::printf("voice update of %d voices with active lines: %s\n", kVoiceCount, AllocationVerdict(allocations));
  return setup.AllSpeaking() ? allocations : 1;
}
