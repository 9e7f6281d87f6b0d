// The resources that carry localised lines:
//   StringTable     ("STbl")  line code -> LineCodeData, sorted by index;
//                             unloaded when unreferenced (the line
//                             database copies what it needs)
//   CharacterNames  ("ChrNm") speaker key -> line code of the shown name
//   Story           ("Story") per language (six, kLANG_ order): the string
//                             tables and voice audio projects that make it
//                             up, and the story's character-name map
// All three are attribute text, category 0x20 (text and interface):
//   StringTable{LineCodeData={PEN_HELLO_01=LineCodeData{Text="Hi";};};}
//   CharacterNames{CharNames={Penhallow=CHAR_NAME_PENHALLOW;};}
//   Story{StoryName=Lanternvale;CharacterNameMap=StringTable/Names;
//         Languages={kLANG_enUS=LanguageData{StringTables=[...];};};}
// Reading a string table sorts its entries by line-code index when the
// text lists them out of order, and of two entries with the same code
// keeps the later. `Languages` is read as a list in index order (extras
// land in the last entry) or as a block keyed by kLANG_ names (a name
// outside the enum fails with "invalid enum value (%s = %d, limit %u)").
//
// Ownership: the resource system owns loaded objects (tag Game Rsrc);
// their lists use the Localization tag. Threads: loaded where the resource
// system builds text objects, read afterwards on the main thread.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/containers/sorted_array.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "ui/localisation/line_code_data.h"

class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

// Line codes order by index.
template <>
struct Less<LineCode> {
  bool operator()(const LineCode& a, const LineCode& b) const { return a.Index < b.Index; }
};

class StringTable {
public:
  static constexpr const char* kTypeName = "StringTable";
  static Array<Attribute*>* GetAttributes();

  StringTable();

  // Replaces the record of `code` with a copy of `record`, or inserts a
  // copy at its place.
  void Insert(LineCode code, const LineCodeData& record);

  SortedArray<LineCode, LineCodeData> Lines;  // attribute "LineCodeData"
};

class CharacterNames {
public:
  static constexpr const char* kTypeName = "CharacterNames";
  static Array<Attribute*>* GetAttributes();

  CharacterNames();

  HashTable<String, LineCode> CharNames;
};

// A list of a language's data: an Array whose text must open with "[" (a
// value that does not is reported as "expected token '[', got something
// else" and skipped).
template <class T>
class LanguageList : public Array<T> {
public:
  LanguageList() : Array<T>(kMEMTAG_Container) {}
};

template <class T>
struct TypeNameOf<LanguageList<T>> : TypeNameOf<Array<T>> {};
template <class T>
struct IsRelocatable;
template <class T>
struct IsRelocatable<LanguageList<T>> : std::true_type {};

struct LanguageData {
  static constexpr const char* kTypeName = "LanguageData";
  static Array<Attribute*>* GetAttributes();

  LanguageData();

  LanguageList<RsRef<StringTable>> StringTables;
  LanguageList<String> AudioProjects;
  LineCode LocalizedLanguageCode;
  u32 VideoSoundIndex = 0;
};

struct Story {
  static constexpr const char* kTypeName = "Story";
  static constexpr u32 kLanguages = 6;
  static Array<Attribute*>* GetAttributes();

  Story();

  ::Name StoryName;
  LanguageData Languages[kLanguages];
  RsRef<CharacterNames> CharacterNameMap;
};

KW_TYPE_NAME(StringTable, "StringTable");
KW_TYPE_NAME(CharacterNames, "CharacterNames");
KW_TYPE_NAME(LanguageData, "LanguageData");
KW_TYPE_NAME(Story, "Story");

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<LanguageData> : std::true_type {};

template <>
struct RsTypeOf<StringTable> {
  static RsTypeDescriptor* Descriptor();
};
template <>
struct RsTypeOf<CharacterNames> {
  static RsTypeDescriptor* Descriptor();
};
template <>
struct RsTypeOf<Story> {
  static RsTypeDescriptor* Descriptor();
};

// The text writers and readers the resource system calls: a missing
// object writes the null value; reading fills the object present, or
// makes one unless the value is null.
void WriteStringTableText(const void* object, OutputDataStream& stream);
void ReadStringTableText(void** object, InputDataStream& stream);
void WriteCharacterNamesText(const void* object, OutputDataStream& stream);
void ReadCharacterNamesText(void** object, InputDataStream& stream);
void WriteStoryText(const void* object, OutputDataStream& stream);
void ReadStoryText(void** object, InputDataStream& stream);

// The handle of a story name, resolved under the resource lock (invalid
// for null, "" or an unknown name).
RsRef<Story> GetStoryRef(const char* name);

// The loaded object of a handle, loading it at priority 1000 and waiting;
// null for an invalid handle, without a resource table or when the load
// fails. Pin/Unpin keep a string table resident while it is copied.
Story* FetchStory(RsRef<Story> handle);
CharacterNames* FetchCharacterNames(RsRef<CharacterNames> handle);
StringTable* PinStringTable(RsRef<StringTable> handle);
void UnpinStringTable(RsRef<StringTable> handle);
// Queues a load of the story at priority 1000 without waiting.
void PreloadStoryResource(RsRef<Story> handle);

// Registers the three types and the language enum (a second call does
// nothing).
void RegisterStringTableTypes();
