#include "audio/reverb.h"

#include "audio/audio_system.h"
#include "core/log/log.h"

namespace {

ReverbState& Reverb() {
  static ReverbState state;
  return state;
}

bool ReverbEnabled() { return IsAudioSystemRunning() && GetAudioSystemConfig().environmentalReverb; }

}  // namespace

void ApplyReverbPreset(const Name& preset) {
  const char* text = preset.IsEmpty() ? "(none)" : preset.Text();
  if (!ReverbEnabled()) {
    Log::Print(kLOGCHAN_2, kLOG_Info, "audio: reverb preset %s not applied: environmental reverb is off", text);
    return;
  }
  ReverbState& state = Reverb();
  state.preset = preset;
  state.on = true;
  ++state.changes;
  Log::Print(kLOGCHAN_2, kLOG_Info, "audio: reverb preset %s", text);
}

void SetReverbOff() {
  Log::Print(kLOGCHAN_2, kLOG_Info, "audio: reverb off");
  if (!ReverbEnabled()) return;
  ReverbState& state = Reverb();
  state.preset = Name();
  state.on = false;
  ++state.changes;
}

const ReverbState& GetReverbState() { return Reverb(); }

void ResetReverb() { Reverb() = ReverbState{}; }
