// The audio data resources: the programmer report of an event project
// ("AudioProgrammerReport", "PrRpt": its events' sound properties, its
// event groups with their index paths and its reverb presets), the wave
// list of a wave bank ("AudioWavebankData", "WvDta") and its marker list
// ("AudioWavbankMarkers", "WvCue"). All three are attribute text; their
// arrays keep their storage under memory tag 21, the objects under Game
// Rsrc. The audio system reads the report of every project it loads;
// nothing reads the wave and marker lists yet, they are named, loaded and
// written like any resource.
//
// Ownership: the resource system owns the loaded objects (category 0x10,
// unloaded when no longer referenced). Threads: loaded where the resource
// system builds text objects; read on the main thread while pinned.
// Failures: a list that does not open with "[" fails its read with
// "expected token '[', got something else" (the stream counts the error).
#pragma once

#include "audio/sound_properties.h"
#include "core/containers/array.h"
#include "core/containers/tuple.h"
#include "core/memory/memory.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/types.h"

class Attribute;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

struct ProgrammerReportGroup {
  static constexpr const char* kTypeName = "ProgrammerReportGroup";
  static Array<Attribute*>* GetAttributes();

  ::Name Name;
  // The top-level group's index, then each subgroup's down to this one.
  Array<s32> IDs{kMEMTAG_Sound};
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<ProgrammerReportGroup> : std::true_type {};

class AudioProgrammerReport {
public:
  static constexpr const char* kTypeName = "AudioProgrammerReport";
  static Array<Attribute*>* GetAttributes();

  Array<SoundProperties> Events{kMEMTAG_Sound};
  Array<ProgrammerReportGroup> Groups{kMEMTAG_Sound};
  Array<Tuple<Name, s32>> Reverbs{kMEMTAG_Sound};
};

class AudioWavebankData {
public:
  static constexpr const char* kTypeName = "AudioWavebankData";
  static Array<Attribute*>* GetAttributes();

  Array<LineCode> WavNames{kMEMTAG_Sound};
  Array<f32> WavLengths{kMEMTAG_Sound};
};

class AudioWavbankMarkers {
public:
  static constexpr const char* kTypeName = "AudioWavbankMarkers";
  static Array<Attribute*>* GetAttributes();

  Array<u16> CueIndices{kMEMTAG_Sound};
  Array<u16> CuePoints{kMEMTAG_Sound};
};

// Text forms: the class name and a block of the attributes; a missing
// object is the stream's null value. Reading fills *object when it holds
// one (its lists replaced), else makes one (none for the null value).
void WriteAudioProgrammerReportText(const void* object, OutputDataStream& stream);
void ReadAudioProgrammerReportText(void** object, InputDataStream& stream);
void WriteAudioWavebankDataText(const void* object, OutputDataStream& stream);
void ReadAudioWavebankDataText(void** object, InputDataStream& stream);
void WriteAudioWavbankMarkersText(const void* object, OutputDataStream& stream);
void ReadAudioWavbankMarkersText(void** object, InputDataStream& stream);

const RsTypeDescriptor* GetAudioProgrammerReportDescriptor();
const RsTypeDescriptor* GetAudioWavebankDataDescriptor();
const RsTypeDescriptor* GetAudioWavbankMarkersDescriptor();

// "Audio/Soundbanks/<project>/<project>_Win".
void FormatProgrammerReportName(const char* project, char* out, u32 size);
// The report's resource handle (invalid, -16, for an empty name or one the
// resource system does not know), resolved under the resource lock.
s32 ResolveProgrammerReport(const char* project);
// Queues a load at priority 1000 without waiting; nothing for an invalid
// handle.
void PreloadProgrammerReport(s32 handle);

// Registers the three types; a second call does nothing.
void RegisterAudioReportTypes();
