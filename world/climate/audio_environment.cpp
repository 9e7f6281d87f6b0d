// Placeholder: the resource type is filled in by its own change.
#include "world/climate/audio_environment.h"

AudioEnvironment::AudioEnvironment() = default;
Array<Attribute*>* AudioEnvironment::GetAttributes() { return nullptr; }
void WriteAudioEnvironmentText(const void*, OutputDataStream&) {}
void ReadAudioEnvironmentText(void** object, InputDataStream&) { (void)object; }
RsRef<AudioEnvironment> GetAudioEnvironmentRef(const char*) { return RsRef<AudioEnvironment>(); }
AudioEnvironment* GetAudioEnvironment(RsRef<AudioEnvironment>) { return nullptr; }
void RegisterAudioEnvironmentType() {}
