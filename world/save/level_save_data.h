// SaveData: a saved state of one level as a text resource ("SaveData",
// extension "SavDt"): the Name of the level's game state and a list of
// fixups, each pairing an entity Name with a prototype.
//
// The type can be loaded and written like any text resource; nothing in
// the game creates, reads or applies one, so loading a SaveData changes no
// entity. The campaign keeps its progress in its own save text.
//
// Text form:
//   SaveData{Fixups=[SaveData::Fixup{Entity=Lamp;Prototype=LampOn;},...];GameState=Night;}
// The prototype is written in the prototype-reference form (a registered
// prototype by its name, an anonymous one with its body) and is missing
// for a fixup without one.
//
// Ownership: a fixup holds one reference on its prototype; copying a fixup
// adds one, destroying it drops it. Loaded objects belong to the instance
// table's rows. Threads: those of resource loading. Failures: reading
// errors are counted by the text stream and reading goes on (a list that
// lacks its "[" is reported and read anyway); what the text does not name
// keeps its value.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/text/name.h"
#include "object/prototype/prototype_ref.h"

class Attribute;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;
template <class T>
struct RsTypeOf;

class SaveData {
public:
  static constexpr const char* kTypeName = "SaveData";

  struct Fixup {
    static constexpr const char* kTypeName = "SaveData::Fixup";
    static Array<Attribute*>* GetAttributes();

    Name Entity;
    PrototypeRef Prototype;
  };

  SaveData() = default;
  virtual ~SaveData() = default;
  SaveData(const SaveData&) = delete;
  SaveData& operator=(const SaveData&) = delete;

  static Array<Attribute*>* GetAttributes();

  Name GameState;
  Array<Fixup> Fixups{kMEMTAG_Level};
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<SaveData::Fixup> : std::true_type {};

template <>
struct RsTypeOf<SaveData> {
  static RsTypeDescriptor* Descriptor();
};

// Registers the resource type (again does nothing); with the other type
// registrations, before any resource thread starts.
void RegisterSaveDataType();

// With no object the stream's null token; otherwise the block "SaveData"
// with the saved attributes.
void WriteSaveDataText(const SaveData* data, OutputDataStream& stream);
// With an object: reads the block into it and returns it. Without one:
// null for the null token, else a new SaveData (memory tag Object, owned by
// the caller; null when it cannot be allocated) read from the block.
SaveData* ReadSaveDataText(SaveData* data, InputDataStream& stream);

// "[" one block "SaveData::Fixup" per fixup "]".
void WriteFixupList(OutputDataStream& stream, const Array<SaveData::Fixup>& fixups);
// Appends the fixups of a list to `fixups` and trims its storage to the
// count. A missing "[" is reported and the fixups are read anyway (a
// missing value is no fixup); a list that is not closed keeps what was read
// and reports the missing "]".
void ReadFixupList(InputDataStream& stream, Array<SaveData::Fixup>& fixups);
