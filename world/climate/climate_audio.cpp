// Placeholder: the audio-environment stack is filled in by its own change.
#include <new>

#include "core/memory/memory.h"
#include "world/climate/climate_manager.h"

void* AudioEnvironmentEntry::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Gameplay); }
void AudioEnvironmentEntry::operator delete(void* block) noexcept { MemDelete(block); }

void PreloadAudioEnvironment(RsRef<AudioEnvironment>) {}
void ReleaseAudioEnvironment(AudioEnvironmentEntry& entry) { entry.environment = RsRef<AudioEnvironment>(); }

void ClimateManager::InitAudio() {}
void ClimateManager::ShutdownAudio() {}
void ClimateManager::SetDefaultAudioEnvironment(RsRef<AudioEnvironment>) {}
void ClimateManager::PushAudioEnvironment(RsRef<AudioEnvironment>, PoolHandle&, f32) {}
void ClimateManager::RemoveAudioEnvironment(PoolHandle& handle) { handle = PoolHandle(); }
void ClimateManager::ResetAudioEnvironments() {}
void ClimateManager::ApplyAudioEnvironment(AudioEnvironmentEntry&, bool) {}
void ClimateManager::UpdateBackgroundSounds() {}
void ClimateManager::UpdateAmbientMusic() {}
AudioEnvironmentEntry* ClimateManager::ResolveAudio(const PoolHandle&) const { return nullptr; }
