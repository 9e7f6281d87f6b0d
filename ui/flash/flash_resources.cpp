/*
 * Makes the two interface record types known to the resource system and turns a loaded font
 * configuration into the flat alias list the kit takes. Registration passes on each type's
 * descriptor, attribute list and text functions; the lookups then use the same descriptors to get
 * from a name to a handle and from a handle to an object. Every handle is checked against the
 * instance table before a load is asked for. Font resolution works on the fetched object, or on
 * null, and falls back on a built-in set, so its callers have no failure to handle.
 */
#include "ui/flash/flash_resources.h"

#include <algorithm>
#include <cstring>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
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

// Chosen by the FlashList type and otherwise the plain array kind. It has to stand before the
// attribute list that first uses FlashList<FontMapper>.
template <class T>
struct ValueKind<FlashList<T>> : ArrayValueKind<T> {
  static void Read(InputDataStream& stream, Array<T>& value) {
    if (!stream.IsListStart()) {
      ReportAttributeError(stream, "expected token '[', got something else");
      // Steps over the bad value so that reading can go on behind it. The list keeps what it held;
      // if that was nothing, ResolveFontConfiguration ends in the built-in fonts.
      stream.SkipValue();
      return;
    }
    ArrayValueKind<T>::Read(stream, value);
  }
};

// Defined here and not in the header, so it is instantiated where this body is visible:
// FlashConfig's defaulted constructor below does that for FontMapper.
template <class T>
FlashList<T>::FlashList() : Array<T>(kMEMTAG_Flash) {}

namespace {

RsObjectManager<DUIMovie> g_duiMovieManager;
RsObjectManager<FlashConfig> g_flashConfigManager;

// The objects' sizes in the stored layout; each seeds the type hash of
// the type's resource names.
constexpr u32 kDUIMovieObjectSize = 20;
// Stays a literal: with sizeof, a new member in the struct would change the seed and with it the
// hash.
constexpr u32 kFlashConfigObjectSize = 40;

RsTypeDescriptor g_duiMovieDescriptor{"DUIMovie", "dui", "DUIMovie", kDUIMovieObjectSize, kRSC_Interface, 0, 0,
                                      kRSK_Text, &g_duiMovieManager};
RsTypeDescriptor g_flashConfigDescriptor{"FlashConfig",
                                         "Flcfg",
                                         "Flash configuration info",
                                         kFlashConfigObjectSize,
                                         kRSC_Interface,
                                         0,
                                         0,
                                         kRSK_Text,
                                         &g_flashConfigManager};

// The position is the enum value (MFF_Bold is at 2), so the order must match MapFontFlags.
constexpr const char* kMapFontFlagNames[] = {"MFF_Normal", "MFF_Italic", "MFF_Bold", "MFF_BoldItalic",
                                             "MFF_Original"};

// Bit 0 must be set and the row sits above the low four bits: 0x31 is row 3 and needs a table of
// at least four rows, while 0x30 is refused. The cast to unsigned keeps the shift from dragging in
// a sign bit.
bool FlashRowIsThere(Rs_InstanceMgr* table, s32 handle) {
  return table != nullptr && (handle & 1) != 0 && (u32(handle) >> 4) < table->GetRowCount();
}

// T and descriptor must belong together, as the cast from the instance is unchecked.
template <class T>
T* FetchFlashObject(s32 handle, RsTypeDescriptor* descriptor) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!FlashRowIsThere(table, handle)) return nullptr;
  return static_cast<T*>(
      GetResourceInstance(table, u32(handle) >> 4, descriptor, kRsPriority_Blocking, false, true, false));
}

// The aliases are pushed in text order already, because this path skips the sort in
// ResolveFontConfiguration. Their style stays at the default, MFF_Normal.
FontConfiguration BuiltInFonts() {
  FontConfiguration fonts;
  fonts.builtIn = true;
  fonts.sharedFontFile.SetText(kBuiltInFontFile);
  FontAlias fancy;
  fancy.alias.SetText("$Fancy");
  fancy.font.SetText("Schreibweise");
  fonts.aliases.PushBack(fancy);
  FontAlias menu;
  menu.alias.SetText("$Menu");
  menu.font.SetText("Trade Gothic LT Std Extended");
  fonts.aliases.PushBack(menu);
  return fonts;
}

}  // namespace

DUIMovie::DUIMovie() : Textures(kMEMTAG_Flash) {}

// The quoted names are the keys in the resource text; changing one cuts off data written with the
// old key.
Array<Attribute*>* DUIMovie::GetAttributes() {
  return ClassAttributeList<DUIMovie>([](Array<Attribute*>& list) {
    AddReferenceAttribute<::Name>(list, KW_ATTRIBUTE_OFFSET(DUIMovie, FlashFile), "FlashFile");
    AddReferenceAttribute<Array<RsRef<Texture>>>(list, KW_ATTRIBUTE_OFFSET(DUIMovie, Textures), "Textures");
  });
}

FontMapper::FontMapper() : FontMap(kMEMTAG_Flash) {}

Array<Attribute*>* FontMapper::GetAttributes() {
  return ClassAttributeList<FontMapper>([](Array<Attribute*>& list) {
    AddReferenceAttribute<HashTable<String, Tuple<String, MapFontFlags>>>(
        list, KW_ATTRIBUTE_OFFSET(FontMapper, FontMap), "FontMap");
    AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(FontMapper, SharedFontFile), "SharedFontFile");
  });
}

FlashConfig::FlashConfig() = default;

Array<Attribute*>* FlashConfig::GetAttributes() {
  return ClassAttributeList<FlashConfig>([](Array<Attribute*>& list) {
    // A fixed C array needs its length and its key enum given here; the enum is what lets the text
    // name entries by language.
    AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<u32>(kLanguages, "FontIndexMap", Language::EnumType(),
                                                                   KW_ATTRIBUTE_OFFSET(FlashConfig, FontIndexMap)));
    // Registered as FlashList, not Array, so that the reader with the "[" check is picked.
    AddReferenceAttribute<FlashList<FontMapper>>(list, KW_ATTRIBUTE_OFFSET(FlashConfig, FontMapping),
                                                 "FontMapping");
  });
}

RsTypeDescriptor* RsTypeOf<DUIMovie>::Descriptor() { return &g_duiMovieDescriptor; }
RsTypeDescriptor* RsTypeOf<FlashConfig>::Descriptor() { return &g_flashConfigDescriptor; }

void WriteDUIMovieText(const void* object, OutputDataStream& stream) { WriteRecordResourceText<DUIMovie>(object, stream); }
void ReadDUIMovieText(void** object, InputDataStream& stream) { ReadRecordResourceText<DUIMovie>(object, stream); }
void WriteFlashConfigText(const void* object, OutputDataStream& stream) { WriteRecordResourceText<FlashConfig>(object, stream); }
void ReadFlashConfigText(void** object, InputDataStream& stream) { ReadRecordResourceText<FlashConfig>(object, stream); }

void RegisterFlashResourceTypes() {
  static bool registered = false;
  if (registered) return;
  // Set before the work, so a second caller returns at once even if the first has not finished.
  registered = true;
  Language::RegisterEnum();
  for (s32 i = 0; i < s32(sizeof kMapFontFlagNames / sizeof kMapFontFlagNames[0]); ++i)
    EnumRegistry::Register(EnumKeyOf<MapFontFlags>(), kMapFontFlagNames[i], i);
  DUIMovie::GetAttributes();
  // FontMapper gets no descriptor below: it is a value nested in FlashConfig, not a resource with
  // a name.
  FontMapper::GetAttributes();
  FlashConfig::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_duiMovieDescriptor, &DUIMovie::GetAttributes, &WriteDUIMovieText,
                                  &ReadDUIMovieText);
  Rs_DescriptorRegistry::Register(&g_flashConfigDescriptor, &FlashConfig::GetAttributes, &WriteFlashConfigText,
                                  &ReadFlashConfigText);
}

RsRef<DUIMovie> GetDUIMovieRef(const char* name) {
  if (name == nullptr || name[0] == '\0') return RsRef<DUIMovie>();
  return RsRef<DUIMovie>(ResolveResourceIdLocked(name, &g_duiMovieDescriptor));
}

RsRef<FlashConfig> GetFlashConfigRef(const char* name) {
  if (name == nullptr || name[0] == '\0') return RsRef<FlashConfig>();
  return RsRef<FlashConfig>(ResolveResourceIdLocked(name, &g_flashConfigDescriptor));
}

DUIMovie* FetchDUIMovie(RsRef<DUIMovie> handle) { return FetchFlashObject<DUIMovie>(handle.Handle(), &g_duiMovieDescriptor); }

FlashConfig* FetchFlashConfig(RsRef<FlashConfig> handle) {
  return FetchFlashObject<FlashConfig>(handle.Handle(), &g_flashConfigDescriptor);
}

void RequestFlashConfig(RsRef<FlashConfig> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!FlashRowIsThere(table, handle.Handle())) return;
  // The result is dropped; FetchFlashConfig is the call that hands out the object.
  GetResourceInstance(table, handle.Row(), &g_flashConfigDescriptor, 100, false, false, false);
}

FontConfiguration ResolveFontConfiguration(const FlashConfig* config, u32 language) {
  if (config == nullptr) return BuiltInFonts();
  // Checked first because language indexes FontIndexMap next.
  if (language >= FlashConfig::kLanguages) {
    Log::Print(kLOGCHAN_2, kLOG_Warning, "ui: no font set for text language %u; using the built-in fonts", language);
    return BuiltInFonts();
  }
  const u32 index = config->FontIndexMap[language];
  // Also catches an empty FontMapping, where even index 0 is out of range. With two sets, index 1
  // passes and index 2 falls back.
  if (index >= config->FontMapping.Count()) {
    Log::Print(kLOGCHAN_2, kLOG_Warning,
               "ui: font set %u of %s is not in FontMapping (%u sets); using the built-in fonts", index,
               LanguageName(language), config->FontMapping.Count());
    return BuiltInFonts();
  }
  // The table is iterated through a copy: its iteration is not const.
  FontMapper set = config->FontMapping[index];
  FontConfiguration fonts;
  fonts.sharedFontFile = set.SharedFontFile;
  for (auto& slot : set.FontMap) {
    FontAlias alias;
    // An entry "$Menu"=<"Liberation Sans",MFF_Bold> gives alias "$Menu", font "Liberation Sans"
    // and style MFF_Bold.
    alias.alias = slot.key;
    alias.font = slot.value.a;
    alias.style = slot.value.b;
    fonts.aliases.PushBack(alias);
  }
  // Slot order depends on the table's history; aliases go in text order
  // so the log and the kit see the same order every run.
  std::sort(fonts.aliases.begin(), fonts.aliases.end(),
            [](const FontAlias& a, const FontAlias& b) { return std::strcmp(a.alias.CStr(), b.alias.CStr()) < 0; });
  return fonts;
}

// The built-in set gives "ui: fonts EnglishFonts: $Fancy -> Schreibweise, $Menu -> Trade Gothic LT
// Std Extended". Without aliases the line ends at the colon.
String DescribeFontConfiguration(const FontConfiguration& fonts) {
  const char* path = fonts.sharedFontFile.CStr();
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  // Searched from the file name on, so dots in folder names do not count. The first dot ends the
  // name: "EnglishFonts.gfx" is cut to 12 characters, and "a.b.gfx" would give "a".
  const char* dot = std::strchr(base, '.');
  String line;
  line.SetText("ui: fonts ");
  line.AppendText(base, dot != nullptr ? s32(dot - base) : -1);
  line.AppendText(":");
  for (u32 i = 0; i < fonts.aliases.Count(); ++i) {
    line.AppendText(i == 0 ? " " : ", ");
    line.AppendString(fonts.aliases[i].alias);
    line.AppendText(" -> ");
    line.AppendString(fonts.aliases[i].font);
  }
  return line;
}
