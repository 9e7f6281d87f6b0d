#include "audio/audio_system.h"

#include "audio/category_volume.h"
#include "audio/reverb.h"
#include "audio/sound_service.h"

namespace {
AppInitParams g_audioConfig;
bool g_audioRunning = false;
u32 g_audioUpdates = 0;
}  // namespace

void ConfigureAudioSystem(const AppInitParams& params) { g_audioConfig = params; }

const AppInitParams& GetAudioSystemConfig() { return g_audioConfig; }

void StartAudioSystem() {
  if (g_audioRunning) return;
  g_audioRunning = true;
  g_audioUpdates = 0;
}

void UpdateAudioSystem(f32 dt) {
  if (!g_audioRunning) return;
  ++g_audioUpdates;
  UpdateSoundInstances();
  AdvanceSoundInstances(dt);
}

void ShutdownAudioSystem() {
  g_audioRunning = false;
  ResetReverb();
  CategoryVolume::DestroyAll();
  g_audioConfig = AppInitParams();
}

bool IsAudioSystemRunning() { return g_audioRunning; }

u32 GetAudioUpdateCount() { return g_audioUpdates; }
