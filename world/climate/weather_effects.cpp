// Placeholder: the weather effects are filled in by their own change.
#include "world/climate/climate_manager.h"

bool GetClimateViewer(ClimateViewer&) { return false; }
bool WeatherEffectSlot::Start(WeatherEffectSlot&, const vec3&, s32) { return false; }
void WeatherEffectSlot::Place(WeatherEffectSlot&, const vec3&, const quat&, f32) {}
void ClimateLayer::StopEffects() {}
void ClimateLayer::UpdateEffects(f32, RsRef<Effect>*, RsRef<Effect>*) {}
