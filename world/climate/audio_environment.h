// AudioEnvironment: how an area of the world sounds ("AudioEnvironment",
// extension "AEnv"): a background sound that always plays, one background
// for each weather type, a reverb preset, the sound groups that must be
// loaded and the ambient music. Levels name a default one; the climate
// manager's audio-environment stack plays them.
//
// `Backgrounds` is indexed by TypesOfWeather. It reads as a list (filling
// slots 0, 1, ...; entries past the seventh all land in slot 6, the last
// winning) or as a block keyed by TypesOfWeather names; a key that names no
// slot fails the read. The attribute keeps its stored spelling
// `PersistantBackground`.
//
// Ownership: the resource system owns each loaded record (memory tag
// Object). Threads: loaded where the resource system builds text objects,
// read afterwards on the main thread. Failures: the text reader counts
// errors in the stream; names that do not resolve give invalid (-16)
// references.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/values/sound_cue.h"
#include "render/environment/weather.h"
#include "world/climate_refs.h"

class Attribute;
class InputDataStream;
class OutputDataStream;
class MusicSet;

class AudioEnvironment {
public:
  static constexpr const char* kTypeName = "AudioEnvironment";
  static Array<Attribute*>* GetAttributes();

  AudioEnvironment();

  SoundCue PersistantBackground;
  SoundCue Backgrounds[kNumWeatherTypes];
  Name ReverbPreset;
  Array<Name> SoundGroups{kMEMTAG_Container};
  RsRef<MusicSet> AmbientMusic;
};

// The "AudioEnvironment" block of a record; a missing one is the stream's
// null value.
void WriteAudioEnvironmentText(const void* object, OutputDataStream& stream);
// Reads into *object when it holds a record; otherwise yields none for the
// null value and else a new record filled from the block.
void ReadAudioEnvironmentText(void** object, InputDataStream& stream);

// The handle of an audio environment name; invalid (-16) for an empty or
// unknown name.
RsRef<AudioEnvironment> GetAudioEnvironmentRef(const char* name);
// The loaded record of a handle, loading it (priority 1000) and waiting
// when needed; null for an invalid handle or a failed load.
AudioEnvironment* GetAudioEnvironment(RsRef<AudioEnvironment> handle);

// Registers the attribute list and the resource type "AudioEnvironment";
// a second call does nothing.
void RegisterAudioEnvironmentType();
