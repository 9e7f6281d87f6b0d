// MusicSet: a set of musical pieces ("MusicSet", extension "Music"), the
// resource that ambient music, battles, cutscenes and the music script
// functions name: its named states, each the cue to play and the rule by
// which the music may leave it (at any time, on the next beat or on the
// next four-beat measure of its tempo). MusicNameTable ("MName") maps music
// wave names to the line codes of their song and artist titles.
//
// Both are attribute text, of the audio category and never unloaded; their
// hash tables list one block per entry, headed by the key.
//
// Ownership: the resource system owns each loaded record. Threads: loaded
// where the resource system builds text objects; read on the main thread.
// Failures: names that do not resolve give invalid (-16) references; an
// unknown transition rule name fails its read with the enum message.
#pragma once

#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "object/values/sound_cue.h"

template <class T>
class Array;
class Attribute;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

enum MusicTransitionRules : s32 {
  kMTR_Anytime = 0,
  kMTR_OnBeat = 1,
  kMTR_OnMeasure = 2,
};
KW_TYPE_NAME(MusicTransitionRules, "MusicTransitionRules");

// One state of a set. IsMultiChannel, SoloDuckAmount and KeyName are data
// only.
struct MusicState {
  static constexpr const char* kTypeName = "MusicState";
  static Array<Attribute*>* GetAttributes();

  SoundCue MusicCue;
  bool IsMultiChannel = false;
  bool Loops = true;  // the state starts again when its music ends
  MusicTransitionRules TransitionRule = kMTR_OnMeasure;
  u32 Tempo = 0;  // beats per minute; 0: no beat synchronisation
  f32 LeadInTime = 0.0f;  // seconds before the first beat
  Range<f32> LoopPoints{0.0f, 0.0f};    // set on the music when max - min > 0
  Range<f32> LoopInterval{0.0f, 0.0f};  // extra time drawn for the state timer
  f32 SoloDuckAmount = 1.0f;
  ::Name KeyName;
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<MusicState> : std::true_type {};
KW_TYPE_NAME(MusicState, "MusicState");

class MusicSet {
public:
  static constexpr const char* kTypeName = "MusicSet";
  static Array<Attribute*>* GetAttributes();

  f32 MinTimeBetweenStates = 30.0f;  // between beat-synchronised changes
  HashTable<Name, MusicState> MusicStates{kMEMTAG_Sound};
  bool SequenceMusicStates = false;  // an ended state moves on to the next
};

KW_TYPE_NAME(MusicSet, "MusicSet");

template <>
struct RsTypeOf<MusicSet> {
  static RsTypeDescriptor* Descriptor();
};

struct MusicNameData {
  static constexpr const char* kTypeName = "MusicNameData";
  static Array<Attribute*>* GetAttributes();

  LineCode SongLineCode;
  LineCode ArtistLineCode;
};

template <>
struct IsRelocatable<MusicNameData> : std::true_type {};
KW_TYPE_NAME(MusicNameData, "MusicNameData");

class MusicNameTable {
public:
  static constexpr const char* kTypeName = "MusicNameTable";
  static Array<Attribute*>* GetAttributes();

  HashTable<Name, MusicNameData> Names{kMEMTAG_Sound};
};

KW_TYPE_NAME(MusicNameTable, "MusicNameTable");

template <>
struct RsTypeOf<MusicNameTable> {
  static RsTypeDescriptor* Descriptor();
};

// The "MusicSet" block of a set; a missing one is the stream's null value.
void WriteMusicSetText(const void* object, OutputDataStream& stream);
// Reads into *object when it holds a set; otherwise yields none for the
// null value and else a new set filled from the block.
void ReadMusicSetText(void** object, InputDataStream& stream);
void WriteMusicNameTableText(const void* object, OutputDataStream& stream);
void ReadMusicNameTableText(void** object, InputDataStream& stream);

// The set of a resource name (invalid for the empty or an unknown name),
// resolved under the resource lock.
RsRef<MusicSet> GetMusicSetRef(const char* name);
// The loaded set of a reference, loading it (blocking) when it is not yet;
// null for an invalid reference or one that does not load.
MusicSet* GetMusicSet(RsRef<MusicSet> set);
// The state of that name in the set, or null.
const MusicState* FindMusicState(const MusicSet& set, const Name& state);

// Registers the resource types "MusicSet" and "MusicNameTable" and the
// transition rule names; a second call does nothing.
void RegisterMusicSetType();
// The names of MusicTransitionRules; a second call does nothing.
void RegisterMusicTransitionRules();
