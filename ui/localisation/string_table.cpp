/*
 * Describes three text resources to the resource system and gives the line database typed access
 * to them. RegisterStringTableTypes hands over each type's descriptor, attribute list, writer and
 * reader. At run time a handle is checked by RowIsThere and its row is then looked up in
 * Rs_InstanceMgr. Stories and character names are fetched by a blocking load, while string tables
 * are locked and must be unlocked again after use.
 */
#include "ui/localisation/string_table.h"

#include "core/text/language.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

// Keeps everything of ArrayValueKind except Read, so the stricter opening applies to LanguageList
// fields and plain arrays read as before. It must stand ahead of LanguageData::GetAttributes,
// which uses the kind for its lists.
template <class T>
struct ValueKind<LanguageList<T>> : ArrayValueKind<T> {
  static void Read(InputDataStream& stream, Array<T>& value) {
    if (!stream.IsListStart()) {
      ReportAttributeError(stream, "expected token '[', got something else");
      // Skipping the bad value lets reading go on with what follows it; the list keeps what it
      // held.
      stream.SkipValue();
      return;
    }
    ArrayValueKind<T>::Read(stream, value);
  }
};

namespace {

RsObjectManager<StringTable> g_stringTableManager;
RsObjectManager<CharacterNames> g_characterNamesManager;
RsObjectManager<Story> g_storyManager;

// The objects' sizes in the stored layout; each seeds the type hash of
// the type's resource names.
constexpr u32 kStringTableObjectSize = 16;
constexpr u32 kCharacterNamesObjectSize = 20;
constexpr u32 kStoryObjectSize = 248;

// The one descriptor of the three with kRSF_Unloadable, which is why string tables are reached
// through a pin and not through Fetch. The size is the stored-layout constant, not sizeof, so a
// change to the C++ class must not be carried over to it: the type hash would change.
RsTypeDescriptor g_stringTableDescriptor{"StringTable",
                                         "STbl",
                                         "The String table that contains linecode data and text",
                                         kStringTableObjectSize,
                                         kRSC_Interface,
                                         kRSF_Unloadable,
                                         0,
                                         kRSK_Text,
                                         &g_stringTableManager};
RsTypeDescriptor g_storyDescriptor{"Story",
                                   "Story",
                                   "The language data for a story.",
                                   kStoryObjectSize,
                                   kRSC_Interface,
                                   0,
                                   0,
                                   kRSK_Text,
                                   &g_storyManager};
RsTypeDescriptor g_characterNamesDescriptor{"CharacterNames",
                                            "ChrNm",
                                            "Character to LineCode mappings.",
                                            kCharacterNamesObjectSize,
                                            kRSC_Interface,
                                            0,
                                            0,
                                            kRSK_Text,
                                            &g_characterNamesManager};

// A usable handle has its lowest bit set and its row from bit 4 up. 0x51 is odd and names row 5,
// so it needs at least 6 rows; 0 fails the bit test. The cast to unsigned before the shift keeps a
// negative handle from giving a negative row.
bool RowIsThere(Rs_InstanceMgr* table, s32 handle) {
  return table != nullptr && (handle & 1) != 0 && (u32(handle) >> 4) < table->GetRowCount();
}

// The cast is unchecked, so T and the descriptor must belong to the same type; the typed wrappers
// below keep them paired.
template <class T>
T* Fetch(s32 handle, RsTypeDescriptor* descriptor) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!RowIsThere(table, handle)) return nullptr;
  return static_cast<T*>(
      GetResourceInstance(table, u32(handle) >> 4, descriptor, kRsPriority_Blocking, false, true, false));
}

}  // namespace

StringTable::StringTable() : Lines(kMEMTAG_Localization) {}

void StringTable::Insert(LineCode code, const LineCodeData& record) { Lines.Insert(code, record); }

// The text form knows the field Lines as "LineCodeData". Renaming the field is harmless, but
// changing the string would make existing tables unreadable.
Array<Attribute*>* StringTable::GetAttributes() {
  return ClassAttributeList<StringTable>([](Array<Attribute*>& list) {
    AddReferenceAttribute<SortedArray<LineCode, LineCodeData>>(list, KW_ATTRIBUTE_OFFSET(StringTable, Lines),
                                                                "LineCodeData");
  });
}

CharacterNames::CharacterNames() : CharNames(kMEMTAG_Localization) {}

Array<Attribute*>* CharacterNames::GetAttributes() {
  return ClassAttributeList<CharacterNames>([](Array<Attribute*>& list) {
    AddReferenceAttribute<HashTable<String, LineCode>>(list, KW_ATTRIBUTE_OFFSET(CharacterNames, CharNames),
                                                       "CharNames");
  });
}

LanguageData::LanguageData() = default;

// The list fields are declared here as LanguageList, not Array, which selects the reader above
// that insists on an opening bracket. The type given for a field must match its declaration, since
// the attribute reaches it by offset.
Array<Attribute*>* LanguageData::GetAttributes() {
  return ClassAttributeList<LanguageData>([](Array<Attribute*>& list) {
    using D = LanguageData;
    AddReferenceAttribute<LanguageList<RsRef<StringTable>>>(list, KW_ATTRIBUTE_OFFSET(D, StringTables),
                                                            "StringTables");
    AddReferenceAttribute<LanguageList<String>>(list, KW_ATTRIBUTE_OFFSET(D, AudioProjects), "AudioProjects");
    AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(D, LocalizedLanguageCode), "LocalizedLanguageCode");
    AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(D, VideoSoundIndex), "VideoSoundIndex");
  });
}

Story::Story() = default;

Array<Attribute*>* Story::GetAttributes() {
  return ClassAttributeList<Story>([](Array<Attribute*>& list) {
    AddReferenceAttribute<::Name>(list, KW_ATTRIBUTE_OFFSET(Story, StoryName), "StoryName");
    // Languages is a fixed array inside the object, so it takes an ArrayAttribute with its length.
    // The enum supplies the kLANG_ names that can key the entries, so its order must agree with
    // the array's indices.
    AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<LanguageData>(
                           kLanguages, "Languages", Language::EnumType(), KW_ATTRIBUTE_OFFSET(Story, Languages)));
    AddReferenceAttribute<RsRef<CharacterNames>>(list, KW_ATTRIBUTE_OFFSET(Story, CharacterNameMap),
                                                 "CharacterNameMap");
  });
}

// The descriptors are local to this file; these accessors are how code elsewhere gets from a
// resource type to its descriptor.
RsTypeDescriptor* RsTypeOf<StringTable>::Descriptor() { return &g_stringTableDescriptor; }
RsTypeDescriptor* RsTypeOf<CharacterNames>::Descriptor() { return &g_characterNamesDescriptor; }
RsTypeDescriptor* RsTypeOf<Story>::Descriptor() { return &g_storyDescriptor; }

// These wrappers give the templates the untyped signature the registry takes. The readers receive
// a pointer to the object pointer because they may have to create the object.
void WriteStringTableText(const void* object, OutputDataStream& stream) { WriteRecordResourceText<StringTable>(object, stream); }
void ReadStringTableText(void** object, InputDataStream& stream) { ReadRecordResourceText<StringTable>(object, stream); }
void WriteCharacterNamesText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<CharacterNames>(object, stream);
}
void ReadCharacterNamesText(void** object, InputDataStream& stream) { ReadRecordResourceText<CharacterNames>(object, stream); }
void WriteStoryText(const void* object, OutputDataStream& stream) { WriteRecordResourceText<Story>(object, stream); }
void ReadStoryText(void** object, InputDataStream& stream) { ReadRecordResourceText<Story>(object, stream); }

// Gives a handle only; FetchStory or PreloadStoryResource starts the load. Null and empty names
// return before the resolver, so they never take the resource lock.
RsRef<Story> GetStoryRef(const char* name) {
  if (name == nullptr || name[0] == '\0') return RsRef<Story>();
  return RsRef<Story>(ResolveResourceIdLocked(name, &g_storyDescriptor));
}

Story* FetchStory(RsRef<Story> handle) { return Fetch<Story>(handle.Handle(), &g_storyDescriptor); }

CharacterNames* FetchCharacterNames(RsRef<CharacterNames> handle) {
  return Fetch<CharacterNames>(handle.Handle(), &g_characterNamesDescriptor);
}

// A table obtained here needs one UnpinStringTable with the same handle once its records have been
// copied.
StringTable* PinStringTable(RsRef<StringTable> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!RowIsThere(table, handle.Handle())) return nullptr;
  return static_cast<StringTable*>(table->Lock(handle.Row(), &g_stringTableDescriptor));
}

void UnpinStringTable(RsRef<StringTable> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The same test as in the pin, so a handle turned away there is passed over here too.
  // LoadStoryLanguage relies on this, as it unpins even after a null result.
  if (!RowIsThere(table, handle.Handle())) return;
  table->Unlock(handle.Row(), &g_stringTableDescriptor);
}

void PreloadStoryResource(RsRef<Story> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!RowIsThere(table, handle.Handle())) return;
  // Differs from Fetch in one flag, true there and false here, which separates waiting from
  // queueing. The result is dropped; a later FetchStory gets the object.
  GetResourceInstance(table, handle.Row(), &g_storyDescriptor, kRsPriority_Blocking, false, false, false);
}

void RegisterStringTableTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The enum goes first because Story::GetAttributes asks for Language::EnumType().
  Language::RegisterEnum();
  // LineCodeData and LanguageData are values inside the resources, not resources themselves, so
  // their attributes are set up here but they have no descriptor to register below.
  LineCodeData::GetAttributes();
  LanguageData::GetAttributes();
  StringTable::GetAttributes();
  CharacterNames::GetAttributes();
  Story::GetAttributes();
  // The writers and readers take void pointers, so the compiler would not notice one paired with
  // another type's descriptor; keep the four arguments of a call on one type.
  Rs_DescriptorRegistry::Register(&g_stringTableDescriptor, &StringTable::GetAttributes, &WriteStringTableText,
                                  &ReadStringTableText);
  Rs_DescriptorRegistry::Register(&g_storyDescriptor, &Story::GetAttributes, &WriteStoryText, &ReadStoryText);
  Rs_DescriptorRegistry::Register(&g_characterNamesDescriptor, &CharacterNames::GetAttributes,
                                  &WriteCharacterNamesText, &ReadCharacterNamesText);
}
