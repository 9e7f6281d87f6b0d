// MusicSet: a set of musical pieces ("MusicSet", extension "Music"), the
// resource that ambient music, battles, cutscenes and the music script
// functions name. The music side of the audio system does not play sets
// from their records yet: for now the type exists so that references to
// music sets resolve by name and load; the record holds nothing, and the
// attributes of a set's text are skipped when read.
//
// Ownership: the resource system owns each loaded record. Threads: loaded
// where the resource system builds text objects. Failures: names that do
// not resolve give invalid (-16) references.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"

template <class T>
class Array;
class Attribute;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

class MusicSet {
public:
  static constexpr const char* kTypeName = "MusicSet";
  static Array<Attribute*>* GetAttributes();
};

KW_TYPE_NAME(MusicSet, "MusicSet");

template <>
struct RsTypeOf<MusicSet> {
  static RsTypeDescriptor* Descriptor();
};

// The "MusicSet" block of a set; a missing one is the stream's null value.
void WriteMusicSetText(const void* object, OutputDataStream& stream);
// Reads into *object when it holds a set; otherwise yields none for the
// null value and else a new set filled from the block.
void ReadMusicSetText(void** object, InputDataStream& stream);

// Registers the resource type "MusicSet"; a second call does nothing.
void RegisterMusicSetType();
